// Routing: where a message awaiting forwarding (status $) goes. DISTRIB.SYS
// lines (type, to, at, neighbour [, maximum size]) put it into partner
// queues: a personal message into the first that takes it, a bulletin into
// every one until a "don't forward" line (to pattern "^...") matches. The
// at address QNNET and node addresses (a callsign with SSID) go into node
// queues, addresses in the amateur IP network to the e-mail gateway.
#pragma once
#include <cstdio>

#include "base/util.h"

struct Mbuf;
struct PmsMessage;

// The at text of the network of nodes running this software.
constexpr const char* PMS_NODE_NET = "QNNET";
// The amateur-radio IP network's domain.
constexpr const char* PMS_AMPR_DOMAIN = ".ampr.org";

void pms_route(PmsMessage* msg, int log_system, int session);
// 1 when the message is for this mailbox: no at, or an at whose first
// element is the mailbox call (or the node's or the mailbox's full
// callsign with its SSID) or alias, or the node's domain.
int pms_msg_is_local(PmsMessage* msg);
// False for a personal message awaiting forwarding that routing would put
// nowhere a forwarding run or a partner takes it from: a node address that
// is no FWD.SYS partner, or an address no DISTRIB.SYS line takes. Local
// mail, bulletins and mail for the node network or the e-mail gateway are
// forwardable.
bool pms_msg_forwardable(const PmsMessage* msg);
// N for a local message, $ otherwise.
char pms_msg_initial_status(PmsMessage* msg);
// 0 when an at field matches a DISTRIB.SYS pattern.
int pms_at_match(const char* pattern, const char* at);
// Completes the at field of a personal message a user entered.
void pms_address_complete(PmsMessage* msg);
// 1 when some line of the open file would take the message.
int pms_distrib_routes(const PmsMessage* msg, FILE* f);
// Appends "T at" lines for the (type, at) pairs no line routes: 0, or -1
// without DISTRIB.SYS.
int pms_unroutable_list(Mbuf** list);
// The next DISTRIB.SYS line, upper-cased, split into words (at least 4):
// the count, or -1 at the end of the file. buffer holds 256 bytes.
int pms_distrib_read_line(FILE* f, char* buffer, ArgWords<5>& words);
// A node in the node table that announces a mailbox.
bool pms_node_offers_mail(const char* name);

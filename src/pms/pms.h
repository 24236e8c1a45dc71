// Mailbox and e-mail: the entry points the rest of the node calls. The
// store's own interface (messages, MIDs, counts) is in pms_store.h, the
// session's in pms_session.h.
#pragma once
#include <cstdint>

#include "pms/pms_store.h"
#include "pms/pms_unproto.h"

struct Port;
struct Ax25Header;
struct Session;

// Start-up (after AX.25 and NET/ROM): 0, or -1 with the reason in the
// shared error text. Nothing while the MODE word has no mailbox.
int pms_init();
// Clean-up: everything freed, every setting back to its default.
void pms_reset();
// Every 42 seconds.
void pms_tick();
// Housekeeping as the tick runs it once per HousekeepInterval, and the
// renumbering of the store to 1..N it may include.
void pms_housekeeping();
void pms_renumber();
// Messages from a file of "S..." proposals, subjects, texts and "/EX"
// lines: the count stored, -2 without memory, -10 when the file cannot be
// opened. A message the file ends inside stays in the file for next time.
int pms_import_file(const char* path, int session);
// The mailbox entered the node table and NET/ROM listeners at start-up.
bool pms_node_registered();


// The top-level keywords of the mailbox.
struct CfgMainRow;
extern const CfgMainRow g_pms_cfg_rows[];

// The mailbox's unproto call as text (the call resync requests go to);
// empty while the FBB features are off.
const char* pms_unproto_call();
// The receive hook of the AX.25 layer: a UI frame to the unproto call is a
// resync request (1: taken), any other frame is not (0).
int pms_unproto_receive(Port* port, const Ax25Header* hdr, const uint8_t* data, int len);
// Registers the mailbox's receiver of text UI frames (the resync requests
// above) with the link layer.
void pms_pid_install();

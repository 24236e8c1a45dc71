// The rate at which a stranger's address may open connections to the
// node's listeners, on the host's stack and on the node's own. Each
// address is held to its own rate; while the node is busy, also to its
// share of what the node lets in, which the addresses of its /24 share.
#pragma once
#include <cstdint>

// Usually a burst of connections, then so many a second: more than a
// browser fetching a page's pieces or a script asking page after page
// needs, far fewer than a flood of connections opened and reset at once.
constexpr int32_t ACCEPT_BURST = 400;
constexpr int32_t ACCEPT_PER_S = 100;
// While connections come faster than the node takes them, the node lets
// in so many a second in all, a share for each /24 that asks again and of
// that a share for each of its addresses that do (one asking for the first
// time comes with its own burst and takes no share). An address that keeps within
// its share is never held back, whoever else floods; a crowd of addresses
// that each stay below the usual rate is held to the pace of an honest
// client, who opens a connection or two a second, so that it does not
// fill the listen queue for everybody else. However large its share, an
// address opens no more than a burst of connections at once: a browser
// loading a page of a dozen pieces, each on a connection of its own as the
// web pages answer HTTP/1.0, lost a third of them to a burst of eight.
//
// Within a crowd, an address that asks no more than a burst's worth in a
// second (light: a few users behind one address, a small NAT making its
// rounds of several services) gets what it asks beyond the honest pace out
// of what the crowd's flooding addresses, which ask for more than two
// bursts' worth, give up: each gives up only what light ones take, and
// never so much that it keeps less than ACCEPT_BUSY_HEAVY_PER_S (a gateway
// asking a little beyond a burst gives nothing). A crowd flooding flat out
// thus does not hold a shared address's users to one client's pace, yet
// every connection let in is paid for out of some address's honest pace:
// the crowd lets in no more in all than at the honest pace, however many
// its addresses or however they time their tries. Light addresses that
// ask more than the flooding ones give up share what there is, and are
// held to the honest pace when nobody gives.
constexpr int32_t ACCEPT_BUSY_ALL_PER_S = 100;
constexpr int32_t ACCEPT_BUSY_BURST = 16;
constexpr int32_t ACCEPT_BUSY_PER_S = 4;
constexpr int32_t ACCEPT_BUSY_HEAVY_PER_S = 3;
// The node is busy while connections come faster than it takes them. The
// sign, on the host's stack: a pass of the main loop could not take every
// connection waiting at a listener, so that one coming now waits behind
// the rest. Several waiting at once are none: a browser opens six
// connections together, and a node held up a moment finds a few users'
// connections waiting, which the pass takes all the same. (The node's own
// stack takes a connection as its handshake completes: there, more than
// ACCEPT_BUSY_ALL_PER_S completed in a second.) It counts as busy for so
// long after the last sign.
constexpr uint32_t ACCEPT_BUSY_MS = 2000;
// Addresses followed at once.
constexpr int ACCEPT_RATE_SLOTS = 8192;

// True when the address may open one more connection at now_ms (the
// millisecond tick); a refusal is counted for the next report. Trusted
// addresses (loopback, ACCESS.SYS) are not held to it.
bool accept_rate_allows(uint32_t addr, uint32_t now_ms);
// A sign that the node is busy (see above): the busy pace
// applies for ACCEPT_BUSY_MS from now_ms.
void accept_rate_busy(uint32_t now_ms);
// Every ten seconds: lines for the refusals since the last, by address
// (a few of each /24), by /24 for the rest, and for the other addresses.
void accept_rate_report(uint32_t now_ms);
// Forgets every address and count.
void accept_rate_clear();

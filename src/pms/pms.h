// Mailbox and e-mail: the entry points the rest of the node calls.
#pragma once

int pms_init();
void pms_reset();
void pms_tick();
int smtp_init();
void smtp_cleanup();
void smtp_tick();
// The top-level keywords of the mailbox.
struct CfgMainRow;
extern const CfgMainRow g_pms_cfg_rows[];

// Unread personal messages for a callsign (for the sysop also those to
// "SYSOP"); 0 until the mailbox exists.
int pms_count_unread(const char* call);
// Posts a personal message (from a callsign base, to a callsign, subject,
// one text line) for the session number: 0, or -1 with the reason in the
// shared error text.
int pms_post_personal(const char* from, const char* to, const char* subject, const char* text,
                      int session);
// FBB unproto resync requests heard on a port (UI frames to the mailbox's
// unproto-broadcast call; data after the PID byte). The result ends the
// receive processing.
#include <cstdint>
struct Port;
int pms_fbb_resync(Port* port, const uint8_t* source, const uint8_t* data, int len);
// The mailbox's unproto-broadcast call as text; empty when it has none.
const char* pms_unproto_call();
// The receive hook of the AX.25 layer: a UI frame to the unproto-broadcast
// call is a resync request (1: taken), any other frame is not (0).
struct Ax25Header;
int pms_unproto_receive(Port* port, const Ax25Header* hdr, const uint8_t* data, int len);
// Registers the mailbox's receiver of text UI frames (the resync requests
// above) with the link layer.
void pms_pid_install();

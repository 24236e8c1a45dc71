// The mailbox on the air without a connection: FBB unproto list lines to
// "MAIL" for new messages, the "Mail for:" beacon of callsigns with unread
// mail, and answers to FBB resync requests (UI frames to the mailbox call
// asking for the list from a message number), sent to "FBB" one frame
// every five seconds.
#pragma once
#include <cstdint>

struct Port;
struct PmsMessage;
struct Ax25Header;

// Longest list line.
constexpr int PMS_FBB_LINE_MAX = 200;
// Frames waiting in the resync queue, in all.
constexpr int PMS_UNPROTO_QUEUE_MAX = 200;

void pms_unproto_broadcast(const char* text);
void pms_unproto_send(Port* port, const char* dest, const char* text);
// 0, or -1 without memory or when the queue is full.
int pms_unproto_queue(int port, const char* dest, const char* text, const char* requester);
void pms_unproto_drop_port(int port);
void pms_unproto_free();
int pms_unproto_queued();
int pms_fbb_line(char* buffer, const PmsMessage* msg);
int pms_fbb_line_for(char* buffer, unsigned number);
void pms_mail_for_beacon();
// A new message: its list line when FBB unprotos are on.
void pms_unproto_new_message(const PmsMessage* msg);
// A resync request heard on a port; 1 when it was one (taken).
int pms_fbb_resync(Port* port, const uint8_t* source, const uint8_t* data, int len);

// SMS between node operators: one thread file per other node under SMS/
// of fixed 176-byte records, the delivery queue rebuilt from them at start,
// the line protocol with its keyed-hash authentication, the server for
// other nodes' circuits, the forwarding client "SMSD" and the sms command.
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>

#include "base/list.h"

struct Session;
struct Out;

constexpr int SMS_RECORD_SIZE = 176;
constexpr int SMS_TEXT_MAX = 160;
constexpr int SMS_NODE_MAX = 9;
// Record flags.
constexpr uint32_t SMS_RECEIVED = 0x01, SMS_READ = 0x02, SMS_RECEIPT_SENT = 0x04,
                   SMS_DELIVERED = 0x08, SMS_NO_RECEIPT = 0x10;

struct SmsRecord {
    uint32_t stamp;
    uint32_t read_time;
    uint32_t flags;
    char text[164];
};
// The record as it is stored: little-endian fields, the text NUL-padded.
void sms_record_pack(const SmsRecord* r, uint8_t out[SMS_RECORD_SIZE]);
void sms_record_unpack(const uint8_t in[SMS_RECORD_SIZE], SmsRecord* r);
inline bool sms_unread(const SmsRecord& r) {
    return (r.flags & SMS_RECEIVED) && !(r.flags & SMS_READ);
}

struct SmsOutMessage {
    ListNode links;
    int32_t kind; // 'S' message, 'R' read receipt
    uint32_t stamp;
    int32_t attempts;
    char text[164];
};

struct SmsNodeQueue {
    ListNode links;
    char node[12];
    SmsOutMessage* jobs;
    int32_t failures;
};

struct SmsState {
    SmsNodeQueue* queues;
    int32_t unread;
    bool running;
};
extern SmsState g_sms;

// "SMS/<NODE>.SMS"; false for a node that is no callsign.
bool sms_thread_path(const char* node, char* out, size_t size);
int sms_queue(const char* node, int kind, uint32_t stamp, const char* text);
int sms_queue_message(const char* node, uint32_t stamp, const char* text);
int sms_queue_receipt(const char* node, uint32_t stamp, uint32_t read_time);
bool sms_thread_exists(const char* node);
int sms_record_append(const SmsRecord* r, const char* path);
// Whether the thread holds a record of that stamp in that direction
// (received: SMS_RECEIVED set).
bool sms_stamp_exists(const char* node, uint32_t stamp, bool received);
void sms_mark_delivered(const char* node, uint32_t stamp, bool received);
// The other node's read receipt: the read time of our record of the stamp.
void sms_set_read_time(const char* node, uint32_t stamp, uint32_t read_time);
// Marks an unread received record read (offset in the file) and queues the
// receipt.
void sms_mark_read(const char* node, long offset, SmsRecord* r);
// Stores, queues and reports a message written here to os (null: to
// nobody): 0, or -1.
int sms_send_local(Out* os, const char* node, const char* text);
void sms_thread_delete(const char* node);
bool sms_thread_archive(const char* node);
int sms_unread_count();
// The records of a thread (at most max), in file order; their count.
int sms_read_thread(const char* node, SmsRecord* out, int max);
int sms_thread_size(const char* node);

// The authentication response to a challenge.
void sms_auth_response(const char* user, const char* node, uint32_t challenge, char out[31]);
bool sms_auth_check(const char* user, uint32_t challenge, const char* token);

int sms_service_server(Session* s);
int sms_client_start();
int sms_cmd(CmdCtx& ctx, int argc, char** argv);

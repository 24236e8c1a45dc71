// SMS thread files and the delivery queue: records of 176 bytes written
// little-endian by hand, one file per other node, the queue of messages and
// receipts still to deliver (rebuilt from the files at start), and the
// unread count.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/dir.h"
#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "chat/chat.h"
#include "chat/chat_internal.h"
#include "chat/sms.h"
#include "platform/platform.h"

SmsState g_sms;

namespace {
constexpr int TEXT_FIELD = 164;

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

FILE* open_file(const char* path, const char* mode) {
    char p[300];
    plat_path(p, sizeof p, path);
    return std::fopen(p, mode);
}

bool read_record(FILE* f, SmsRecord* r) {
    uint8_t raw[SMS_RECORD_SIZE];
    if (std::fread(raw, 1, sizeof raw, f) != sizeof raw) return false;
    sms_record_unpack(raw, r);
    return true;
}

bool write_record_at(FILE* f, long offset, const SmsRecord* r) {
    uint8_t raw[SMS_RECORD_SIZE];
    sms_record_pack(r, raw);
    return std::fseek(f, offset, SEEK_SET) == 0 &&
           std::fwrite(raw, 1, sizeof raw, f) == sizeof raw && std::fflush(f) == 0;
}

// Calls f(record, offset) for each record of a thread; stops when f says so.
template <typename F> void each_record(const char* node, const char* mode, F f) {
    char path[48];
    if (!sms_thread_path(node, path, sizeof path)) return;
    FILE* file = open_file(path, mode);
    if (!file) return;
    SmsRecord r;
    long offset = 0;
    while (read_record(file, &r)) {
        if (!f(file, r, offset)) break;
        offset += SMS_RECORD_SIZE;
    }
    std::fclose(file);
}

SmsNodeQueue* queue_of(const char* node, bool make) {
    for (SmsNodeQueue* q = g_sms.queues; q; q = list_next(q))
        if (strcasecmp(q->node, node) == 0) return q;
    if (!make) return nullptr;
    SmsNodeQueue* q = mem_new<SmsNodeQueue>();
    if (!q) return nullptr;
    util_strncpy(q->node, node, SMS_NODE_MAX);
    list_append(&g_sms.queues, q);
    return q;
}

// A new stamp for a message to the node: never one its thread has used for
// a message sent from here, so two in one second are still two.
uint32_t next_stamp(const char* node) {
    uint32_t stamp = chat_now();
    each_record(node, "rb", [&](FILE*, const SmsRecord& r, long) {
        if (!(r.flags & SMS_RECEIVED) && r.stamp >= stamp) stamp = r.stamp + 1;
        return true;
    });
    return stamp;
}
} // namespace

void sms_record_pack(const SmsRecord* r, uint8_t out[SMS_RECORD_SIZE]) {
    std::memset(out, 0, SMS_RECORD_SIZE);
    put32(out, r->stamp);
    put32(out + 4, r->read_time);
    put32(out + 8, r->flags);
    size_t n = strnlen(r->text, SMS_TEXT_MAX);
    std::memcpy(out + 12, r->text, n);
}

void sms_record_unpack(const uint8_t in[SMS_RECORD_SIZE], SmsRecord* r) {
    r->stamp = get32(in);
    r->read_time = get32(in + 4);
    r->flags = get32(in + 8);
    std::memcpy(r->text, in + 12, TEXT_FIELD);
    r->text[SMS_TEXT_MAX] = 0;
}

bool sms_thread_path(const char* node, char* out, size_t size) {
    char name[SMS_NODE_MAX + 1];
    if (!node || std::strlen(node) > SMS_NODE_MAX) return false;
    size_t n = 0;
    for (const char* p = node; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The name of a file under SMS/: a callsign and nothing that could
        // leave the folder.
        if (!std::isalnum(c) && c != '-') return false;
        name[n++] = static_cast<char>(std::toupper(c));
    }
    name[n] = 0;
    if (!n || !ax25_callsign_valid(util_call_base(name))) return false;
    std::snprintf(out, size, "SMS/%s.SMS", name);
    return true;
}

int sms_queue(const char* node, int kind, uint32_t stamp, const char* text) {
    char path[48];
    if (!sms_thread_path(node, path, sizeof path) || !text || std::strlen(text) > SMS_TEXT_MAX)
        return -1;
    SmsNodeQueue* q = queue_of(node, true);
    SmsOutMessage* m = q ? mem_new<SmsOutMessage>() : nullptr;
    if (!m) return -1;
    m->kind = kind;
    m->stamp = stamp;
    util_strncpy(m->text, text, SMS_TEXT_MAX);
    list_append(&q->jobs, m);
    return 0;
}

int sms_queue_message(const char* node, uint32_t stamp, const char* text) {
    return sms_queue(node, 'S', stamp, text);
}

int sms_queue_receipt(const char* node, uint32_t stamp, uint32_t read_time) {
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(read_time));
    return sms_queue(node, 'R', stamp, text);
}

bool sms_thread_exists(const char* node) {
    char path[48], host[300];
    if (!sms_thread_path(node, path, sizeof path)) return false;
    plat_path(host, sizeof host, path);
    FILE* f = std::fopen(host, "r+b");
    if (!f) return false;
    std::fclose(f);
    return true;
}

int sms_record_append(const SmsRecord* r, const char* path) {
    plat_mkdir("SMS");
    FILE* f = open_file(path, "ab");
    if (!f) return -1;
    uint8_t raw[SMS_RECORD_SIZE];
    sms_record_pack(r, raw);
    bool ok = std::fwrite(raw, 1, sizeof raw, f) == sizeof raw;
    return std::fclose(f) == 0 && ok ? 0 : -1;
}

bool sms_stamp_exists(const char* node, uint32_t stamp, bool received) {
    bool found = false;
    each_record(node, "rb", [&](FILE*, const SmsRecord& r, long) {
        found = r.stamp == stamp && ((r.flags & SMS_RECEIVED) != 0) == received;
        return !found;
    });
    return found;
}

void sms_mark_delivered(const char* node, uint32_t stamp, bool received) {
    each_record(node, "r+b", [&](FILE* f, const SmsRecord& r, long offset) {
        if (r.stamp != stamp || ((r.flags & SMS_RECEIVED) != 0) != received) return true;
        SmsRecord changed = r;
        changed.flags |= received ? SMS_RECEIPT_SENT : SMS_DELIVERED;
        write_record_at(f, offset, &changed);
        return false;
    });
}

void sms_set_read_time(const char* node, uint32_t stamp, uint32_t read_time) {
    each_record(node, "r+b", [&](FILE* f, const SmsRecord& r, long offset) {
        if (r.stamp != stamp || (r.flags & SMS_RECEIVED)) return true;
        SmsRecord changed = r;
        changed.read_time = read_time;
        write_record_at(f, offset, &changed);
        return false;
    });
}

void sms_mark_read(const char* node, long offset, SmsRecord* r) {
    if (!sms_unread(*r)) return;
    char path[48];
    if (!sms_thread_path(node, path, sizeof path)) return;
    FILE* f = open_file(path, "r+b");
    if (!f) return;
    r->read_time = chat_now();
    r->flags |= SMS_READ;
    bool written = write_record_at(f, offset, r);
    std::fclose(f);
    if (!written) return;
    if (g_sms.unread > 0) g_sms.unread--;
    if (!(r->flags & SMS_NO_RECEIPT)) {
        sms_queue_receipt(node, r->stamp, r->read_time);
        sms_kick();
    }
}

int sms_send_local(Out* os, const char* node, const char* text) {
    char path[48];
    if (!sms_thread_path(node, path, sizeof path)) return -1;
    SmsRecord r{};
    r.stamp = next_stamp(node);
    util_strncpy(r.text, text ? text : "", SMS_TEXT_MAX);
    if (sms_record_append(&r, path) < 0) {
        txt_printf(os, TXT_ERROR_CODE, errno);
        return -1;
    }
    sms_queue_message(node, r.stamp, r.text);
    out_puts_colour(os, COL_INFO, "Message queued\r\r");
    sms_kick();
    return 0;
}

int sms_read_thread(const char* node, SmsRecord* out, int max) {
    int n = 0;
    each_record(node, "rb", [&](FILE*, const SmsRecord& r, long) {
        if (n < max) out[n] = r;
        n++;
        return true;
    });
    return n < max ? n : max;
}

int sms_thread_size(const char* node) {
    int n = 0;
    each_record(node, "rb", [&](FILE*, const SmsRecord&, long) {
        n++;
        return true;
    });
    return n;
}

void sms_thread_delete(const char* node) {
    char path[48], host[300];
    if (!sms_thread_path(node, path, sizeof path)) return;
    each_record(node, "rb", [&](FILE*, const SmsRecord& r, long) {
        if (sms_unread(r) && g_sms.unread > 0) g_sms.unread--;
        return true;
    });
    plat_path(host, sizeof host, path);
    std::remove(host);
}

bool sms_thread_archive(const char* node) {
    char path[48];
    if (!sms_thread_path(node, path, sizeof path)) return false;
    char archive[64];
    std::snprintf(archive, sizeof archive, "SMS/%.*s-archive.txt",
                  static_cast<int>(std::strlen(path) - 8), path + 4);
    FILE* out = open_file(archive, "a");
    if (!out) return false;
    each_record(node, "rb", [&](FILE*, const SmsRecord& r, long) {
        bool received = (r.flags & SMS_RECEIVED) != 0;
        char when[40];
        util_strncpy(when, util_fmt_date_time(static_cast<time_t>(r.stamp)), sizeof when - 1);
        std::fprintf(out, "Sent: %s %s\n%s: %s\n", when, sms_unread(r) ? "(new)" : "",
                     received ? "From" : "  To", node);
        if (!received && r.read_time)
            std::fprintf(out, "Read: %s\n", util_fmt_date_time(static_cast<time_t>(r.read_time)));
        std::fprintf(out, "Text: %s\n\n", r.text);
        return true;
    });
    std::fclose(out);
    sms_thread_delete(node);
    return true;
}

int sms_unread_count() {
    return g_sms.unread;
}

void sms_load() {
    plat_mkdir("SMS");
    DirList* list = dir_open("SMS/*.SMS", 0);
    if (!list) return;
    for (const DirEntry* e = list->entries; e; e = list_next(e)) {
        char node[SMS_NODE_MAX + 1];
        size_t n = std::strcspn(e->name, ".");
        if (n == 0 || n > SMS_NODE_MAX) continue;
        std::memcpy(node, e->name, n);
        node[n] = 0;
        each_record(node, "rb", [&](FILE*, const SmsRecord& r, long) {
            if (r.flags & SMS_RECEIVED) {
                if (sms_unread(r))
                    g_sms.unread++;
                else if (!(r.flags & (SMS_RECEIPT_SENT | SMS_NO_RECEIPT)))
                    sms_queue_receipt(node, r.stamp, r.read_time);
            } else if (!(r.flags & SMS_DELIVERED)) {
                sms_queue_message(node, r.stamp, r.text);
            }
            return true;
        });
    }
    dir_close(list);
}

void sms_cleanup() {
    while (SmsNodeQueue* q = g_sms.queues) {
        list_free_all(&q->jobs);
        list_remove(&g_sms.queues, q);
        mem_free(q);
    }
    g_sms.unread = 0;
}

void sms_kick() {
    if (g_sms.queues) sms_client_start();
}

#include "pms/pms_unproto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/log.h"
#include "base/mem.h"
#include "base/timer.h"
#include "base/util.h"
#include "link/ax25_header.h"
#include "link/ax25_tx.h"
#include "link/port.h"
#include "pms/pms_settings.h"
#include "pms/pms_store.h"

namespace {
// TXOK bits: ports that carry the mailbox's broadcasts (both), and the
// ports that may answer resync requests.
constexpr uint8_t TXOK_MAIL = 0x01, TXOK_FBB = 0x08;
constexpr uint32_t SPACING_MS = 5000;

struct UnprotoFrame {
    ListNode links;
    int port;
    char dest[12];
    char requester[10];
    char* text;
};

UnprotoFrame* s_queue;
int s_queued;
Timer s_timer;

void frame_free(UnprotoFrame* f) {
    mem_free(f->text);
    mem_free(f);
}

void send_next(void*) {
    UnprotoFrame* f = static_cast<UnprotoFrame*>(list_pop(&s_queue));
    if (!f) return;
    s_queued--;
    if (Port* p = port_find(f->port)) pms_unproto_send(p, f->dest, f->text);
    frame_free(f);
    if (s_queue) timer_start(&s_timer);
}

void arm_timer() {
    if (s_timer.state == TIMER_RUNNING) return;
    s_timer.duration = ms_to_ticks(SPACING_MS);
    s_timer.callback = send_next;
    s_timer.arg = nullptr;
    timer_start(&s_timer);
}

// The frames of an earlier answer to the same station on the same port
// give way to the new one.
void drop_answer(int port, const char* requester) {
    for (UnprotoFrame* f = s_queue; f;) {
        UnprotoFrame* next = list_next(f);
        if (f->port == port && strcasecmp(f->requester, requester) == 0) {
            list_remove(&s_queue, f);
            frame_free(f);
            s_queued--;
        }
        f = next;
    }
}
} // namespace

void pms_unproto_send(Port* port, const char* dest, const char* text) {
    if (!port || !text || !text[0]) return;
    Ax25SockAddr to{}, from{};
    if (ax25_sockaddr_from_text(&to, dest, nullptr) < 0 ||
        ax25_sockaddr_from_text(&from, pms_call_base(), nullptr) < 0)
        return;
    ax25_send_ui_text(port, &to, &from, reinterpret_cast<const uint8_t*>(text),
                      static_cast<int>(std::strlen(text)));
}

void pms_unproto_broadcast(const char* text) {
    if (!text || !text[0]) return;
    for (Port* p = g_ports; p; p = list_next(p))
        if ((p->txok & (TXOK_MAIL | TXOK_FBB)) == (TXOK_MAIL | TXOK_FBB))
            pms_unproto_send(p, "MAIL", text);
}

int pms_unproto_queue(int port, const char* dest, const char* text, const char* requester) {
    if (s_queued >= PMS_UNPROTO_QUEUE_MAX) return -1;
    UnprotoFrame* f = static_cast<UnprotoFrame*>(mem_alloc(sizeof(UnprotoFrame)));
    if (!f) return -1;
    f->text = mem_strdup(text);
    if (!f->text) {
        mem_free(f);
        return -1;
    }
    f->port = port;
    util_strncpy(f->dest, dest, sizeof f->dest - 1);
    util_strncpy(f->requester, requester ? requester : "", sizeof f->requester - 1);
    list_append(&s_queue, f);
    s_queued++;
    arm_timer();
    return 0;
}

void pms_unproto_drop_port(int port) {
    for (UnprotoFrame* f = s_queue; f;) {
        UnprotoFrame* next = list_next(f);
        if (f->port == port) {
            list_remove(&s_queue, f);
            frame_free(f);
            s_queued--;
        }
        f = next;
    }
}

void pms_unproto_free() {
    timer_stop(&s_timer);
    while (UnprotoFrame* f = static_cast<UnprotoFrame*>(list_pop(&s_queue)))
        frame_free(f);
    s_queued = 0;
}

int pms_unproto_queued() {
    return s_queued;
}

int pms_fbb_line(char* buffer, const PmsMessage* msg) {
    if (std::strcmp(msg->to, "WP") == 0)
        return std::snprintf(buffer, PMS_FBB_LINE_MAX, "%u #\r", msg->number);
    int n = std::snprintf(
        buffer, PMS_FBB_LINE_MAX, "%-6u %c %6u %-6s@%-6s %-6s %s %s\r", msg->number, msg->type,
        static_cast<unsigned>(msg->size), msg->to, msg->at[0] ? msg->at : pms_call_base(),
        msg->from, util_fmt_ddmmyy(pms_now()), msg->type == PMS_TYPE_B ? msg->subject : "***");
    return n < PMS_FBB_LINE_MAX ? n : PMS_FBB_LINE_MAX - 1;
}

int pms_fbb_line_for(char* buffer, unsigned number) {
    const PmsMessage* msg = pms_msg_find(number);
    if (!msg) return std::snprintf(buffer, PMS_FBB_LINE_MAX, "%u #\r", number);
    return pms_fbb_line(buffer, msg);
}

void pms_unproto_new_message(const PmsMessage* msg) {
    if (!g_pms_cfg.fbb_features || !g_pms_cfg.fbb_unprotos) return;
    char line[PMS_FBB_LINE_MAX];
    pms_fbb_line(line, msg);
    pms_unproto_broadcast(line);
}

void pms_mail_for_beacon() {
    constexpr int MAX_CALLS = 50, PER_LINE = 10;
    char calls[MAX_CALLS][PMS_CALL_MAX + 1];
    int n = 0;
    for (const PmsMessage* m = g_pms.messages; m && n < MAX_CALLS; m = list_next(m)) {
        if (m->type != PMS_TYPE_P || m->status != PMS_ST_NEW) continue;
        bool seen = false;
        for (int i = 0; i < n && !seen; i++)
            seen = std::strcmp(calls[i], m->to) == 0;
        if (!seen) std::snprintf(calls[n++], sizeof calls[0], "%s", m->to);
    }
    if (!n) return;
    std::qsort(calls, static_cast<size_t>(n), sizeof calls[0], [](const void* a, const void* b) {
        return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
    });
    for (int first = 0; first < n; first += PER_LINE) {
        char line[128] = "Mail for:";
        int used = static_cast<int>(std::strlen(line));
        for (int i = first; i < n && i < first + PER_LINE; i++)
            util_appendf(line, sizeof line, &used, " %s", calls[i]);
        pms_unproto_broadcast(line);
    }
}

namespace {
// A valid request: '?', one character, eight hexadecimal digits of the
// number, two of the checksum (the sum of the number's bytes).
bool parse_request(const uint8_t* data, int len, uint32_t* number) {
    if (!data || len < 12 || data[0] != '?') return false;
    char digits[9];
    std::memcpy(digits, data + 2, 8);
    digits[8] = 0;
    if (!util_is_hex(digits)) return false;
    char sum_text[3] = {static_cast<char>(data[10]), static_cast<char>(data[11]), 0};
    int sum = util_hex_byte(sum_text);
    if (sum < 0) return false;
    uint32_t n = static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
    uint32_t check = ((n >> 24) + (n >> 16) + (n >> 8) + n) & 0xFF;
    if (check != static_cast<uint32_t>(sum)) return false;
    *number = n;
    return true;
}
} // namespace

int pms_fbb_resync(Port* port, const uint8_t* source, const uint8_t* data, int len) {
    uint32_t requested = 0;
    if (!g_pms_cfg.fbb_features || !port || !parse_request(data, len, &requested)) return 1;
    char requester[12];
    ax25_addr_to_text(source, requester);
    log_printf(LOG_PMS, LVL_INFO, "FBB resync request for msg# %u from %s, port %d", requested,
               requester, port->number);
    if (!(port->txok & TXOK_FBB)) {
        log_printf(LOG_PMS, LVL_INFO, "Resync prevented by TXOK flags");
        return 1;
    }
    uint32_t highest = static_cast<uint32_t>(g_pms.highest);
    char line[PMS_FBB_LINE_MAX];
    if (g_pms_cfg.max_unprotos <= 0) {
        log_printf(LOG_PMS, LVL_INFO, "Resync refused - MaxUnproto=0");
        std::snprintf(line, sizeof line, "%u / %s\r", highest, requester);
        pms_unproto_send(port, "FBB", line);
        return 1;
    }
    if (requested > highest) {
        log_printf(LOG_PMS, LVL_INFO, "Resync refused - last msg# is %u", highest);
        std::snprintf(line, sizeof line, "%u !!\r", highest);
        pms_unproto_send(port, "FBB", line);
        return 1;
    }
    // A station asks again while its last answer is still going out: only
    // the newer answer is sent.
    drop_answer(port->number, requester);
    uint32_t max = static_cast<uint32_t>(g_pms_cfg.max_unprotos);
    // A window reaching back past the first message starts at the first.
    uint32_t start = highest > max ? highest - max : 0;
    if (requested < start) {
        requested = start;
        std::snprintf(line, sizeof line, "%u ! %s\r", start, requester);
        pms_unproto_queue(port->number, "FBB", line, requester);
    }
    log_printf(LOG_PMS, LVL_INFO, "Resyncing from msg# %u", requested);
    int paclen = port->paclen;
    char frame[PMS_FBB_LINE_MAX * 2 + 512];
    int used = 0;
    int room = paclen > 0 && paclen < static_cast<int>(sizeof frame)
                   ? paclen
                   : static_cast<int>(sizeof frame) - 1;
    for (uint32_t n = requested + 1; n <= highest; n++) {
        int l = pms_fbb_line_for(line, n);
        if (used > 0 && (paclen == 0 || used + l > room)) {
            frame[used] = 0;
            if (pms_unproto_queue(port->number, "FBB", frame, requester) < 0) {
                log_printf(LOG_PMS, LVL_NOTICE, "Resync queue full");
                return 1;
            }
            used = 0;
        }
        int take = l < room ? l : room;
        std::memcpy(frame + used, line, static_cast<size_t>(take));
        used += take;
    }
    if (used > 0) {
        frame[used] = 0;
        if (pms_unproto_queue(port->number, "FBB", frame, requester) < 0)
            log_printf(LOG_PMS, LVL_NOTICE, "Resync queue full");
    }
    return 1;
}

// KISS byte level: the receive decoder, byte stuffing, CONFIG strings and the
// monitor's view of a frame. The link state (ACK queues, polling, the slave
// queue) is in kiss_link.cpp.
#include "link/kiss.h"

#include <cstdio>
#include <cstring>

#include "base/check.h"
#include "base/util.h"

const char* kiss_cmd_name(int command) {
    switch (command) {
    case KISS_CMD_DATA: return "DATA";
    case KISS_CMD_TXDELAY: return "TXDELAY";
    case KISS_CMD_PERSIST: return "PERSIST";
    case KISS_CMD_SLOTTIME: return "SLOTTIME";
    case KISS_CMD_TXTAIL: return "TXTAIL";
    case KISS_CMD_FULLDUP: return "FULLDUP";
    case KISS_CMD_HARDWARE: return "HARDWARE";
    case KISS_CMD_ACK: return "ACK";
    case KISS_CMD_POLL: return "POLL";
    case KISS_CMD_DATA_ACKRQST: return "DATA+ACKRQST";
    default: return "unknown";
    }
}

void kiss_decoder_init(KissDecoder* dec, int size) {
    dec->size = size < 1 || size > KISS_RXBUF_MAX ? KISS_RXBUF_MAX : size;
    dec->len = 0;
    dec->escaped = 0;
    dec->discard = 0;
}

namespace {

// The frame being collected is lost: nothing more of it is stored, so the
// bytes behind the fault cannot turn into a frame of their own.
int drop_frame(KissDecoder* dec) {
    dec->len = 0;
    dec->escaped = 0;
    dec->discard = 1;
    return 0;
}

} // namespace

int kiss_decode_byte(KissDecoder* dec, uint8_t byte, bool polled) {
    if (byte == KISS_FEND) {
        dec->escaped = 0;
        dec->discard = 0;
        int n = dec->len;
        dec->len = 0;
        return n;
    }
    if (dec->discard) return 0;
    if (byte == KISS_FESC) {
        if (!dec->escaped) {
            dec->escaped = 1;
            return 0;
        }
        ++dec->bad_frames; // FESC FESC is no valid escape either
        return drop_frame(dec);
    }
    if (polled && dec->len == 0 && !dec->escaped && (byte & 0x0F) == KISS_CMD_POLL) {
        dec->buf[0] = byte; // a POLL answer needs no closing FEND
        return 1;
    }
    if (dec->escaped) {
        dec->escaped = 0;
        if (byte == KISS_TFEND) byte = KISS_FEND;
        else if (byte == KISS_TFESC) byte = KISS_FESC;
        else {
            ++dec->bad_frames;
            return drop_frame(dec);
        }
    }
    if (dec->len >= dec->size) {
        ++dec->overruns;
        return drop_frame(dec);
    }
    QN_ASSERT(dec->len >= 0 && dec->size <= KISS_RXBUF_MAX);
    dec->buf[dec->len++] = byte;
    return 0;
}

int kiss_decode_run(KissDecoder* dec, const uint8_t* data, int length, bool polled, int* used) {
    int k = 0;
    // Where the next FEND at or after k is (length: none in the run); found
    // once with memchr and kept until k passes it, so a frame with many
    // escapes does not scan the rest of the run again for each of them.
    int fend = -1;
    auto next_fend = [&]() {
        if (fend < k) {
            const void* end = std::memchr(data + k, KISS_FEND, static_cast<size_t>(length - k));
            fend = end ? static_cast<int>(static_cast<const uint8_t*>(end) - data) : length;
        }
        return fend;
    };
    while (k < length) {
        // Frame ends, escapes, a frame's first byte (a POLL answer may end
        // there) and a full buffer take the byte path.
        if (dec->discard) {
            k = next_fend();
            if (k >= length) break;
        }
        uint8_t b = data[k];
        if (b == KISS_FEND || b == KISS_FESC || dec->escaped || dec->len == 0 ||
            dec->len >= dec->size) {
            ++k;
            int n = kiss_decode_byte(dec, b, polled);
            if (n > 0) {
                *used = k;
                return n;
            }
            continue;
        }
        // Plain bytes up to the next FEND or FESC, or to the buffer's limit,
        // are copied whole; data[k] is neither, so the span is not empty.
        int room = dec->size - dec->len;
        int stop = next_fend();
        if (stop - k > room) stop = k + room;
        const void* esc = std::memchr(data + k, KISS_FESC, static_cast<size_t>(stop - k));
        int run = esc ? static_cast<int>(static_cast<const uint8_t*>(esc) - data) : stop;
        std::memcpy(dec->buf + dec->len, data + k, static_cast<size_t>(run - k));
        dec->len += run - k;
        k = run;
    }
    *used = length;
    return 0;
}

int kiss_stuff(const uint8_t* frame, int length, uint8_t* out, int size) {
    if (length < 0 || (length > 0 && !frame) || !out) return -1;
    int n = 0;
    auto put = [&](uint8_t b) {
        if (n >= size) return false;
        out[n++] = b;
        return true;
    };
    if (!put(KISS_FEND)) return -1;
    for (int i = 0; i < length; ++i) {
        uint8_t b = frame[i];
        bool ok = b == KISS_FEND   ? put(KISS_FESC) && put(KISS_TFEND)
                  : b == KISS_FESC ? put(KISS_FESC) && put(KISS_TFESC)
                                   : put(b);
        if (!ok) return -1;
    }
    if (!put(KISS_FEND)) return -1;
    return n;
}

bool kiss_frame_complete(const uint8_t* buf, int length) {
    return buf && length >= 2 && buf[0] == KISS_FEND && buf[length - 1] == KISS_FEND;
}

int kiss_config_unescape(const char* text, uint8_t* out, int size) {
    int n = 0;
    if (!text || !out) return 0;
    for (const char* p = text; *p && n < size; ++p) {
        if (*p != '\\') {
            out[n++] = static_cast<uint8_t>(*p);
            continue;
        }
        ++p;
        if (!*p) break; // a backslash at the end sends nothing
        switch (*p) {
        case '\\':
        case 'e': out[n++] = 27; break;
        case 'n': out[n++] = '\n'; break;
        case 'r': out[n++] = '\r'; break;
        case 'x': {
            int v = 0;
            for (int i = 0; i < 2 && util_hex_value(p[1]) >= 0; ++i) v = v * 16 + util_hex_value(*++p);
            out[n++] = static_cast<uint8_t>(v);
            break;
        }
        default: out[n++] = static_cast<uint8_t>(*p); break;
        }
    }
    return n;
}

int kiss_frame_info(const uint8_t* frame, int length, bool checksum, KissFrameInfo* info) {
    if (!frame || length < 1) return -1;
    *info = KissFrameInfo{};
    info->channel = frame[0] >> 4;
    info->command = frame[0] & 0x0F;
    info->frame_type = info->command;
    info->value = -1;
    info->frame_id = -1;
    info->payload_off = 1;
    if (info->command >= KISS_CMD_TXDELAY && info->command <= KISS_CMD_FULLDUP) {
        // A parameter frame cut short has no value byte to read.
        if (length >= 2) info->value = frame[1];
        info->payload_off = 2;
    } else if (info->command == KISS_CMD_ACK) {
        if (length > 3) info->frame_type = KISS_CMD_DATA_ACKRQST;
        if (length >= 3) info->frame_id = frame[1] | frame[2] << 8;
        info->payload_off = 3;
    }
    info->payload_len = length > info->payload_off ? length - info->payload_off : 0;
    if (checksum && (info->command == KISS_CMD_DATA || info->command == KISS_CMD_ACK)) {
        int x = 0;
        for (int i = 0; i < length; ++i)
            if (info->command != KISS_CMD_ACK || (i != 1 && i != 2)) x ^= frame[i];
        info->check_xor = x;
        if (info->frame_type == KISS_CMD_DATA && info->payload_len > 0) --info->payload_len;
    }
    return 0;
}

int kiss_monitor_line(const uint8_t* frame, int length, bool checksum, uint32_t mask, char* out,
                      int size) {
    KissFrameInfo fi;
    if (!out || size <= 0 || kiss_frame_info(frame, length, checksum, &fi) < 0) return 0;
    if (!(mask & KISS_MON_MASK_KISS)) return 0;
    if (fi.command == KISS_CMD_POLL && !(mask & KISS_MON_MASK_PASSALL)) return 0;
    int n = 0;
    auto add = [&](const char* fmt, auto... args) {
        if (n >= size - 1) return;
        int w = std::snprintf(out + n, static_cast<size_t>(size - n), fmt, args...);
        if (w > 0) n = w < size - n ? n + w : size - 1;
    };
    add("KISS: Channel=%c Len=%d Type=", 'A' + fi.channel, length);
    switch (fi.command) {
    case KISS_CMD_DATA: add("%s", "DATA"); break;
    case KISS_CMD_TXDELAY: case KISS_CMD_PERSIST: case KISS_CMD_SLOTTIME:
    case KISS_CMD_TXTAIL: case KISS_CMD_FULLDUP:
        if (fi.value >= 0) add("TNCPARAM #%d, value=%d", fi.command, fi.value);
        else add("TNCPARAM #%d", fi.command);
        break;
    case KISS_CMD_ACK: add("%s", length < 4 ? "ACK" : "DATA ACKRQST"); break;
    case KISS_CMD_POLL: add("%s", "POLL"); break;
    default: add("%s", "unknown"); break;
    }
    bool carries_data = fi.command == KISS_CMD_DATA || (fi.command == KISS_CMD_ACK && length >= 4);
    if (checksum && carries_data && fi.check_xor) add(" - bad chksum [%d]", fi.check_xor);
    if (mask & KISS_MON_MASK_HEX) {
        add("%s", "\r ");
        for (int i = 0; i < length; ++i) add("%02X ", frame[i]);
    }
    add("%s", "\r");
    return n;
}

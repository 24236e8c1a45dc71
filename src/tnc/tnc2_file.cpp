// The TNC2 emulator's settings file TNC<interface>.SYS: 76 bytes, little
// endian: MYcall (family 3, callsign, digipeater count 0), three zero bytes,
// the port number (32 bits), the flags (16 bits), and the unproto address
// (family 3, destination, digipeater count, room for seven digipeaters).
// The file is read at start only when every field is sound, so a damaged
// or foreign file cannot give the emulator a bad path.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "base/log.h"
#include "base/output.h"
#include "link/iface.h"
#include "tnc/tnc2.h"

namespace {
constexpr int MYCALL_AT = 0, PORT_AT = 12, FLAGS_AT = 16, UNPROTO_AT = 18;

void file_name(const Interface* i, char* out, size_t size) {
    std::snprintf(out, size, "TNC%d.SYS", i->number);
}

void put_le(uint8_t* out, uint32_t value, int bytes) {
    for (int b = 0; b < bytes; b++)
        out[b] = static_cast<uint8_t>(value >> (8 * b));
}

uint32_t get_le(const uint8_t* in, int bytes) {
    uint32_t v = 0;
    for (int b = bytes - 1; b >= 0; b--)
        v = v << 8 | in[b];
    return v;
}

bool call_sound(const uint8_t* call) {
    return ax25_addr_valid(call) == 0 && call[0] != (' ' << 1);
}
} // namespace

void tnc_record_encode(const Tnc2State* st, uint8_t* out) {
    std::memset(out, 0, TNC_FILE_SIZE);
    out[MYCALL_AT] = AX25_SOCKADDR_FAMILY;
    std::memcpy(out + MYCALL_AT + 1, st->mycall.call, AX25_ADDR_LEN);
    put_le(out + PORT_AT, static_cast<uint32_t>(st->port), 4);
    put_le(out + FLAGS_AT, st->flags, 2);
    const Ax25SockAddr& u = st->unproto;
    int count = u.count > TNC_UNPROTO_DIGIS ? TNC_UNPROTO_DIGIS : u.count;
    out[UNPROTO_AT] = AX25_SOCKADDR_FAMILY;
    std::memcpy(out + UNPROTO_AT + 1, u.call, AX25_ADDR_LEN);
    out[UNPROTO_AT + 8] = static_cast<uint8_t>(count);
    std::memcpy(out + UNPROTO_AT + 9, u.digis, static_cast<size_t>(count) * AX25_ADDR_LEN);
}

int tnc_record_decode(Tnc2State* st, const uint8_t* in, int length) {
    if (length != TNC_FILE_SIZE) return -1;
    if (in[MYCALL_AT] != AX25_SOCKADDR_FAMILY || in[MYCALL_AT + 8] != 0 ||
        !call_sound(in + MYCALL_AT + 1))
        return -1;
    int32_t port = static_cast<int32_t>(get_le(in + PORT_AT, 4));
    uint16_t flags = static_cast<uint16_t>(get_le(in + FLAGS_AT, 2));
    if (port < 0 || (flags & ~TNC_FLAGS_KNOWN)) return -1;
    const uint8_t* u = in + UNPROTO_AT;
    int count = u[8];
    if (u[0] != AX25_SOCKADDR_FAMILY || count > TNC_UNPROTO_DIGIS || !call_sound(u + 1)) return -1;
    for (int d = 0; d < count; d++)
        if (!call_sound(u + 9 + d * AX25_ADDR_LEN)) return -1;
    st->mycall = Ax25SockAddr{};
    st->mycall.family = AX25_SOCKADDR_FAMILY;
    std::memcpy(st->mycall.call, in + MYCALL_AT + 1, AX25_ADDR_LEN);
    st->port = port;
    st->flags = flags;
    st->unproto = Ax25SockAddr{};
    st->unproto.family = AX25_SOCKADDR_FAMILY;
    std::memcpy(st->unproto.call, u + 1, AX25_ADDR_LEN);
    st->unproto.count = static_cast<uint8_t>(count);
    std::memcpy(st->unproto.digis, u + 9, static_cast<size_t>(count) * AX25_ADDR_LEN);
    return 0;
}

void tnc_file_write(const Interface* i) {
    const Tnc2State* st = tnc_state(i);
    if (!st) return;
    uint8_t record[TNC_FILE_SIZE];
    tnc_record_encode(st, record);
    char name[24];
    file_name(i, name, sizeof name);
    FILE* f = plat_rewrite_open(name, "wb");
    if (!f) return;
    std::fwrite(record, 1, sizeof record, f);
    plat_rewrite_close(f, name);
}

int tnc_file_read(Interface* i) {
    Tnc2State* st = tnc_state(i);
    if (!st) return -1;
    char name[24];
    file_name(i, name, sizeof name);
    FILE* f = util_fopen_read(name);
    if (!f) return -1;
    uint8_t record[TNC_FILE_SIZE + 1];
    int n = static_cast<int>(std::fread(record, 1, sizeof record, f));
    std::fclose(f);
    if (tnc_record_decode(st, record, n) < 0) {
        log_printf(LOG_SYST, LVL_WARNING, "%s is damaged or not a TNC2 settings file: not used",
                   name);
        return -1;
    }
    return 0;
}

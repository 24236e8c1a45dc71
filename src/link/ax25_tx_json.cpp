// One AX.25 frame described by a flat JSON object (the REST API's frame POST
// and the MQTT put command), for example
//   {"port":1,"from":"Q8RTN","to":"ID","type":"UI","pid":240,"data":"hello"}
// Every field that comes from outside is checked before the frame is built.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/json.h"
#include "base/mem.h"
#include "link/ax25_tx.h"
#include "link/port.h"

namespace {
constexpr int JSON_PAIRS_MAX = 20;
constexpr int JSON_BAD_FIELD = -12;

struct Fields {
    JsonPair pairs[JSON_PAIRS_MAX];
    int count;
    const char* get(const char* name) const { return json_pair_lookup(name, count, pairs); }
};

// A whole decimal number within lo..hi; false for anything else. The pair
// reader leaves the closing brace on the last unquoted value of a message.
bool number_in(const char* text, long lo, long hi, long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || (*end && std::strcmp(end, "}") != 0) || n < lo || n > hi) return false;
    *out = n;
    return true;
}

// A callsign that parses and holds only valid characters. Addresses are
// binary members like the data: escapes are the bytes they name.
bool call_from(uint8_t* addr, const char* text) {
    if (!text) return false;
    char call[64];
    int n = json_unescape_bytes(text, call, sizeof call);
    // Cut short, or a NUL inside: not the callsign that was sent.
    if (n >= static_cast<int>(sizeof call) - 1 || std::strlen(call) != static_cast<size_t>(n))
        return false;
    return ax25_addr_from_text(addr, call) && ax25_addr_valid(addr) == 0;
}

// The control field from "type" (or a raw "ctrl"), "modulo", "rseq",
// "tseq" and "pf"; sets hdr->control, hdr->modulo and the P/F bit of crpf.
int control_from(const Fields& f, Ax25Header* hdr) {
    const char* type = f.get("type");
    long raw;
    if (!type) {
        // A raw control byte as given: modulo 8.
        if (!number_in(f.get("ctrl"), 0, 255, &raw)) return -1;
        hdr->control = static_cast<uint16_t>(raw);
        hdr->modulo = 8;
        if (ax25_ctrl_pf(hdr->control, 8)) hdr->crpf |= AX25_CRPF_PF;
        return 0;
    }
    int code = ax25_ctrl_parse(type);
    if (code < 0) return JSON_BAD_FIELD;
    long modulo = 8;
    if (f.get("modulo") && (!number_in(f.get("modulo"), 8, 128, &modulo) || (modulo != 8 && modulo != 128)))
        return JSON_BAD_FIELD;
    const char* pf = f.get("pf");
    bool poll = pf && strcasecmp(pf, "P") == 0;
    long nr = 0, ns = 0;
    if (code != AX25_CTL_UI && !number_in(f.get("rseq"), 0, modulo - 1, &nr)) return JSON_BAD_FIELD;
    if (code == 0 && !number_in(f.get("tseq"), 0, modulo - 1, &ns)) return JSON_BAD_FIELD;
    auto c = static_cast<uint16_t>(code);
    if (ax25_ctrl_is_i(c))
        hdr->control = ax25_ctrl_i(static_cast<int>(ns), static_cast<int>(nr), poll, static_cast<int>(modulo));
    else if (ax25_ctrl_is_s(c))
        hdr->control = ax25_ctrl_s(c, static_cast<int>(nr), poll, static_cast<int>(modulo));
    else
        hdr->control = ax25_ctrl_u(c, poll);
    hdr->modulo = static_cast<uint8_t>(modulo);
    if (poll) hdr->crpf |= AX25_CRPF_PF;
    return 0;
}

int send_described(const Fields& f) {
    long number;
    Port* port = number_in(f.get("port"), 1, 255, &number) ? port_find(static_cast<int>(number)) : nullptr;
    Ax25Header hdr{};
    if (!port || !call_from(hdr.source, f.get("from")) || !call_from(hdr.dest, f.get("to"))) return -1;
    int rc = control_from(f, &hdr);
    if (rc < 0) return rc;
    bool with_info = ax25_ctrl_is_i(hdr.control) || ax25_ctrl_type(hdr.control) == AX25_CTL_UI;
    if (const char* cr = f.get("cr"))
        hdr.crpf |= strcasecmp(cr, "C") == 0 ? AX25_CR_COMMAND : AX25_CR_RESPONSE;
    else if (with_info)
        hdr.crpf |= AX25_CR_COMMAND;
    ax25_hdr_set_reserved_bits(&hdr, hdr.modulo == 128);
    if (!with_info) return ax25_send_frame(port, &hdr, nullptr, 0);

    const char* data = f.get("data");
    long pid = PID_NO_L3;
    if (!data || (f.get("pid") && !number_in(f.get("pid"), 0, 255, &pid))) return JSON_BAD_FIELD;
    auto* info = static_cast<uint8_t*>(mem_alloc(AX25_INFO_MAX + 1));
    if (!info) return AX25_ERR_NOMEM;
    info[0] = static_cast<uint8_t>(pid);
    int n = json_unescape_bytes(data, reinterpret_cast<char*>(info + 1), AX25_INFO_MAX);
    rc = ax25_send_frame(port, &hdr, info, n + 1);
    mem_free(info);
    return rc;
}
} // namespace

int ax25_json_send_frame(const char* text) {
    if (!text) return -1;
    char* copy = mem_strdup(text);
    if (!copy) return AX25_ERR_NOMEM;
    Fields f{};
    char* p = copy;
    while (f.count < JSON_PAIRS_MAX) {
        char *key, *value;
        p = json_next_pair(p, &key, &value);
        if (!key) break;
        f.pairs[f.count++] = JsonPair{key, value};
        if (!p) break;
    }
    int rc = send_described(f);
    mem_free(copy);
    return rc;
}

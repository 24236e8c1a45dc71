// AX.25 addresses both ways: the input as a received frame (address field
// and control decoded under each modulo, the monitor's text of it, its JSON
// form) and as text (callsigns, paths, socket addresses, ARP addresses,
// callsign lists). Checked: a decoded header encodes to a frame that decodes
// to the same header, and a path of valid callsigns survives a trip through
// its text.
//
// Input: [monitor options] bytes... (the same bytes serve as frame and text)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/json.h"
#include "base/mem.h"
#include "console/monitor.h"
#include "link/ax25_header.h"
#include "link/ax25_trace.h"
#include "support.h"

namespace {

const uint8_t k_no_filter[MON_FILTER_LEN] = {};

bool same_address(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, AX25_ADDR_LEN) == 0;
}

// Frame -> header -> frame -> header: the second header is the first. Both
// C bits set is the old form, which is sent with neither.
void check_header_round_trip(const uint8_t* frame, int len, int modulo) {
    Ax25Header h;
    int hlen = ax25_hdr_parse(&h, frame, len, modulo);
    if (hlen < 0) return;
    if (hlen > len) std::abort();
    Ax25Header sent = h;
    uint8_t out[AX25_HEADER_MAX + 2048];
    int n = ax25_frame_encode(&sent, frame + hlen, len - hlen, out, sizeof out);
    if (n < 0) return; // longer than any frame the node sends
    Ax25Header back;
    if (n != len || ax25_hdr_parse(&back, out, n, modulo) != hlen) std::abort();
    uint8_t cr = h.crpf & AX25_CR_MASK;
    uint8_t want_crpf = static_cast<uint8_t>(cr == AX25_CR_MASK ? h.crpf & ~AX25_CR_MASK : h.crpf);
    if (back.count != h.count || back.control != h.control || back.crpf != want_crpf ||
        back.modulo != h.modulo)
        std::abort();
    // Addresses match but for the C bits (set from crpf) and the extension bit.
    constexpr uint8_t kept = static_cast<uint8_t>(~(AX25_SSID_CH | AX25_SSID_EXT));
    auto same_but_flags = [&](const uint8_t* a, const uint8_t* b) {
        return std::memcmp(a, b, 6) == 0 && (a[6] & kept) == (b[6] & kept);
    };
    if (!same_but_flags(back.dest, h.dest) || !same_but_flags(back.source, h.source)) std::abort();
    for (int i = 0; i < h.count; i++)
        if (!same_address(back.digis[i], h.digis[i])) std::abort();
}

void frame_views(const uint8_t* frame, int len, uint8_t options) {
    for (int modulo : {0, 8, 128})
        check_header_round_trip(frame, len, modulo);
    g_mon_view = MonView{static_cast<uint16_t>(0x03FF | ((options & 1) ? MON_L_HEX : 0)),
                         static_cast<uint32_t>(options >> 1), k_no_filter, k_no_filter,
                         options & 0x80 ? 1 : 0};
    ax25_monitor_text(nullptr, frame, len);
    Ax25Header h;
    int hlen = ax25_hdr_parse(&h, frame, len, options & 0x40 ? 128 : 0);
    if (hlen < 0) return;
    JsonNode* tree = json_new_object();
    if (tree) {
        ax25_frame_json(tree, nullptr, &h, frame + hlen, len - hlen);
        json_free(tree);
    }
    ax25_frmr_text(nullptr, options & 0x40 ? 127 : 7, h.crpf, frame + hlen, len - hlen);
}

// Names of 1..6 letters and digits with an optional SSID of 1..2 digits:
// the texts that must come back the same from their addresses (the reader
// also takes blanks, an empty call before an SSID, and more behind it).
bool plain_names(const char* text) {
    const char* alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (const char* p = text;; p++) {
        size_t call = std::strspn(p, alnum);
        if (call < 1 || call > 6) return false;
        p += call;
        if (*p == '-') {
            size_t digits = std::strspn(++p, "0123456789");
            if (digits < 1 || digits > 2) return false;
            p += digits;
        }
        if (*p == 0) return true;
        if (*p != ',') return false;
    }
}

void text_views(const char* text) {
    uint8_t addr[AX25_ADDR_LEN];
    char buf[AX25_PATH_TEXT_MAX + 16];
    if (ax25_addr_from_text(addr, text) == 1) ax25_addr_to_text(addr, buf);
    ax25_callsign_valid(text);
    ax25_ctrl_parse(text);

    Ax25Path path;
    if (ax25_path_from_text(&path, text) == 0) {
        if (path.count > AX25_MAX_DIGIS) std::abort();
        ax25_path_to_text(&path, buf, sizeof buf);
        Ax25Path back;
        if (plain_names(text) &&
            (ax25_path_from_text(&back, buf) != 0 || std::memcmp(&back, &path, sizeof path) != 0))
            std::abort();
        ax25_via_text(path.digis, path.count, buf, sizeof buf);
    }
    Ax25SockAddr sa;
    if (ax25_sockaddr_from_line(&sa, text) == 0 && sa.count > AX25_MAX_DIGIS) std::abort();
    uint8_t arp[AX25_MAX_DIGIS * AX25_ADDR_LEN] = {};
    int n = ax25_arp_parse(arp, text);
    if (n > static_cast<int>(sizeof arp)) std::abort();
    if (n > 0) ax25_arp_format(buf, sizeof buf, arp);

    CallListEntry* list = nullptr;
    for (const char* p = text; *p;) {
        ax25_calllist_add(p, &list);
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    ax25_calllist_text(list, buf, sizeof buf);
    ax25_calllist_free(&list);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    fuzz::start_output_sink();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    uint8_t options = in.u8();
    // libFuzzer's input block ends where the input does: a read past the
    // frame is caught.
    frame_views(in.p, static_cast<int>(in.n), options);
    auto* text = static_cast<char*>(mem_alloc(in.n + 1)); // zero-filled: NUL-terminated
    if (!text) return 0;
    std::memcpy(text, in.p, in.n);
    text_views(text);
    mem_free(text);
    return 0;
}

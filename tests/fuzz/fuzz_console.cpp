// What reaches the operator console from outside: remote console datagrams
// (attach, keep-alive and keys, from the attached client's address or a
// stranger's, for any page number, of any length) driving the companion
// pages (session monitor, status page, two operator consoles), and the key
// bytes a terminal sends, decoded into key codes. Console lines cannot start
// a session here (there is no session pool), so typed commands wait in the
// console's bounded queue and never run.
//
// Input: [bit 0: terminal key bytes, else datagrams]
//   datagrams: records [page offset from 7300] [bit 0: a stranger's address;
//              bits 1..2: length 0..3; bit 3: the node's key follows the
//              bytes, bit 4 with its first character changed] bytes...
//   key bytes: [bit 0 of each pass: the wait for more bytes is over] bytes...
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/con_console.h"
#include "console/con_page.h"
#include "console/con_term.h"
#include "console/console.h"
#include "console/remote.h"
#include "support.h"

namespace {
void datagrams(fuzz::Input& in) {
    while (!in.empty()) {
        int page = in.u8() % 16;
        uint8_t how = in.u8();
        size_t len;
        const uint8_t* bytes = in.take((how >> 1) & 3, &len);
        uint8_t d[3 + REMOTE_KEY_LEN];
        if (len) std::memcpy(d, bytes, len);
        if (how & 8) {
            std::memcpy(d + len, con_remote_key(), REMOTE_KEY_LEN);
            if (how & 16) d[len] ^= 1;
            len += REMOTE_KEY_LEN;
        }
        uint32_t from = how & 1 ? 0x7F000009u : 0x7F000005u;
        con_viewer_datagram(d, static_cast<int>(len), from,
                            static_cast<uint16_t>(REMOTE_BASE_PORT + page));
        for (int i = 0; i < con_page_count(); i++)
            con_remote_flush(i, false);
    }
}

void key_bytes(fuzz::Input& in) {
    // Decoded as the terminal's reader does: a queue of 64 bytes, one key a
    // pass; once the wait is over every byte must be taken.
    uint8_t queue[64];
    int count = 0;
    while (!in.empty() || count > 0) {
        bool timed_out = in.empty() || (in.u8() & 1);
        while (count < static_cast<int>(sizeof queue) && !in.empty())
            queue[count++] = in.u8();
        if (count == 0) break;
        int used = -1;
        key_decode(queue, count, timed_out, &used);
        if (used < 0 || used > count || (timed_out && used == 0)) std::abort();
        count -= used;
        for (int k = 0; k < count; k++)
            queue[k] = queue[k + used];
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    if (in.u8() & 1) {
        key_bytes(in);
        return 0;
    }
    con_close_all();
    con_config_reset();
    if (con_remote_key_make() < 0 || std::strlen(con_remote_key()) != REMOTE_KEY_LEN) std::abort();
    if (con_pages_create() < 0 || con_create_all(2) < 0) std::abort();
    datagrams(in);
    con_pages_destroy();
    con_close_all();
    return 0;
}

// QUARNEL.CFG as start-up reads it: keyword lines, text blocks and the
// numbered blocks (INTERFACE, PORT, APPL, CONSOLE, RADIO) with their
// interfaces and ports started, then the node position from LATITUDE,
// LONGITUDE, LOCATOR or the APRS position in IDTEXT. Everything the reading
// allocates must be freed again by cfg_free.
//
// A configuration can name devices and network services: an interface type
// whose driver opens something (serial line, socket, capture) or a keyword
// that listens on a TCP port at once would make the fuzzer touch the
// machine. Inputs naming those are skipped before they are read; only
// loopback and the types without a driver come up.
//
// Input: the file's text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "link/iface.h"
#include "support.h"

namespace {
int32_t s_live_after_free;

// The keyword and value of a line as the reader splits them.
void split(char* line, const char** keyword, const char** value) {
    char* p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    char* v = p;
    while (*v && *v != ' ' && *v != '\t' && *v != '=')
        v++;
    if (*v) *v++ = 0;
    if (char* semi = std::strchr(v, ';')) *semi = 0;
    size_t n = std::strlen(v);
    while (n > 0 && static_cast<unsigned char>(v[n - 1]) <= ' ')
        v[--n] = 0;
    *keyword = p;
    *value = v;
}

bool touches_the_machine(const char* keyword, const char* value) {
    if (strcasecmp(keyword, "hamlibport") == 0 || strcasecmp(keyword, "rigsrvport") == 0)
        return true;
    if (strcasecmp(keyword, "type") != 0) return false;
    int t = iface_type_lookup(value);
    return t != IF_LOOPBACK && g_iface_types[t].open != nullptr;
}

// Reads the text in the reader's own line pieces and looks at every line.
bool safe_to_read(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f) return false;
    char buf[CFG_LINE_MAX + 1];
    bool safe = true;
    while (safe && std::fgets(buf, sizeof buf, f)) {
        const char *keyword, *value;
        split(buf, &keyword, &value);
        safe = !touches_the_machine(keyword, value);
    }
    std::fclose(f);
    return safe;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    g_cfg_position_pause_ms = 0;
    cfg_free();
    s_live_after_free = g_mem.live;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || !safe_to_read(data, size)) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f) return 0;
    {
        fuzz::InScratchDir here; // CTEXT and other files are looked up here
        g_startup_flag = 0;      // a failure reports and returns
        g_cfg_line_number = 0;
        if (cfg_read_main(f, "QUARNEL.CFG") == 0 && cfg_block_state() == CFG_TOP)
            cfg_apply_position();
        cfg_free();
    }
    std::fclose(f);
    if (g_mem.live != s_live_after_free) {
        std::fprintf(stderr, "fuzz: cfg_free left %d blocks of the reading\n",
                     g_mem.live - s_live_after_free);
        std::abort();
    }
    return 0;
}

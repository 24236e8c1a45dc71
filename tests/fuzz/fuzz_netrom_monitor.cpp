// NET/ROM frames described for people and programs, and frames programs
// put into the router: the protocol monitor's text of a frame carried with
// PID 0xCF (routing broadcasts, INP3 entries, layer 3 and 4 headers, record
// route), its JSON members (which must print and read back) and the same as
// text members of a trace (which must read back, whole or cut short by the
// buffer), and the MQTT puts of frames described in JSON (layer 3 and 4).
//
// Input: [kind: 0 monitor text, 1 JSON members, 2 layer 3 put, 3 layer 4
//        put] [monitor options] bytes...
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/json.h"
#include "base/mem.h"
#include "base/runtime.h"
#include "link/mon_tap.h"
#include "link/port.h"
#include "netrom/netrom.h"
#include "netrom/nr.h"
#include "netrom/nr_l4.h"
#include "base/output.h"
#include "support.h"

namespace {
const char* const k_config =
    FUZZ_NODE "INTERFACE 1\nTYPE loopback\nPROTOCOL ax25\nMTU 256\nENDINTERFACE\n"
              "PORT 1\nID link 1\nINTERFACENUM 1\nQUALITY 200\nMINQUAL 10\nENDPORT\n";
const uint8_t k_no_filter[MON_FILTER_LEN] = {};
Out* s_out; // the output sink's target

// The node's own parser must read the text.
void read_back(char* text) {
    JsonNode* tree = json_parse(text);
    if (!tree) std::abort();
    json_free(tree);
}

// The members must serialise into text the node's own parser reads.
void check_json(const uint8_t* bytes, int len, int nodes_form) {
    JsonNode* o = json_new_object();
    if (!o) return;
    if (l3_frame_json(o, bytes, len, nodes_form) < 0) {
        json_free(o);
        return;
    }
    int n = json_length(o, 1);
    std::vector<char> text(static_cast<size_t>(n) + 1);
    if (json_print(o, text.data()) != n) std::abort();
    json_free(o);
    read_back(text.data());
}

// The text members, in a buffer small or large, read back as an object and
// describe no more bytes than there are.
void check_text(const uint8_t* bytes, int len, size_t size) {
    std::vector<char> text(size, 0);
    const int described = l3_frame_json_text(text.data(), size, bytes, len);
    if (described < 0 || described > len) std::abort();
    std::vector<char> object{'{'};
    if (text[0])
        object.insert(object.end(), text.begin() + 2, text.begin() + std::strlen(text.data()));
    object.push_back('}');
    object.push_back(0);
    read_back(object.data());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, k_config);
    fuzz::publish_all_feeds();
    g_save_nodes = 0;
    s_out = fuzz::start_output_sink();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const int kind = in.u8() & 3;
    const uint8_t options = in.u8();
    size_t got = 0;
    const uint8_t* bytes = in.take(in.n, &got);
    const int len = static_cast<int>(got);
    nr_cleanup();
    if (nr_init() != 0) std::abort();
    Port* port = port_find(1);
    uint8_t neighbour[AX25_ADDR_LEN];
    ax25_addr_from_text(neighbour, "Q3NBR");
    route_heard(neighbour, port, HEARD_NODES);
    switch (kind) {
    case 0: {
        const uint16_t layers = MON_L_NETROM | MON_L_AX25 | ((options & 1) ? MON_L_DATA : 0) |
                                ((options & 2) ? MON_L_HEX : 0);
        g_mon_view =
            MonView{layers, (options & 4) ? MON_OPT_NOFILTER : 0u, k_no_filter, k_no_filter, 0};
        l3_monitor_text(s_out, layers, bytes, len);
        break;
    }
    case 1:
        check_json(bytes, len, options & 1);
        check_text(bytes, len, (options & 2) ? 48 : 1024);
        break;
    default: {
        // The puts read a NUL-terminated text.
        char* text = static_cast<char*>(mem_alloc(got + 1));
        if (!text) return 0;
        if (got) std::memcpy(text, bytes, got);
        text[got] = 0;
        int rc = kind == 2 ? l3_mqtt_put_json(text) : l4_mqtt_put_json(text);
        if (rc > 0) std::abort(); // results are 0 or negative
        mem_free(text);
        break;
    }
    }
    return 0;
}

// What the protocol monitor shows of NET/ROM frames: NODES broadcasts and
// polls, INP3 routing information, layer 3 headers with record route and
// layer 4 frames, and frames it cannot read.
#include <string>

#include "link/mon_tap.h"
#include "netrom/nr_l4.h"
#include "nr_fixture.h"
#include "support/rt_capture.h"

namespace nrtest {
namespace {

const uint8_t k_none[MON_FILTER_LEN] = {};

std::string monitor(const Bytes& d, uint16_t layers = MON_L_NETROM, uint32_t options = 0) {
    rt::CaptureSession cs;
    g_mon_view = MonView{layers, options, k_none, k_none, 0};
    l3_monitor_text(cs.out(), layers, d.data(), static_cast<int>(d.size()));
    std::string t = cs.text();
    for (char& c : t)
        if (c == '\r') c = '\n';
    return t;
}

TEST(NrMonitor, FramesByKind) {
    Bytes l4info = cat({Bytes{1, 2, 3, 4, 5}, text_of("hi\r")});
    Bytes connreq =
        cat({Bytes{0x34, 0x12, 0, 0, 1, 4}, addr_of("Q5USR"), addr_of("Q5FAR"), Bytes{0x78, 0x00}});
    Bytes nrr = cat({Bytes{0x00, 0x01, 0x00, 0x07, 0x00}, addr_of("Q5FAR"), Bytes{25},
                     addr_of("Q3NBR"), Bytes{24 | 0x80}});
    Bytes rif = cat({Bytes{0xFF}, addr_of("Q5FAR"),
                     Bytes{2, 0x01, 0x2C, 5, 0, 'F', 'A', 'R', 4, 19, 0x17, 0x70, 0},
                     addr_of("Q5BAD"), Bytes{1, 0x00, 0x64, 9, 0}});
    struct Case {
        const char* name;
        Bytes frame;
        uint16_t layers;
        const char* text;
        uint32_t options = 0;
    } cases[] = {
        {"nodes",
         cat({Bytes{0xFF}, text_of("NBR   "), nodes_entry("Q5FAR", "FAR", "Q3NBR", 150),
              nodes_entry("Q5TWO", "TWO", "Q5TWO", 90)}),
         MON_L_NETROM,
         "NODES broadcast from NBR len = 48\n  Q5FAR:FAR via Q3NBR qlty=150\n"
         "  Q5TWO:TWO via Q5TWO qlty=90\n"},
        {"nodes without entries", cat({Bytes{0xFF}, text_of("NBR   ")}), MON_L_NETROM,
         "NODES broadcast from NBR len = 6\n"},
        {"poll", cat({Bytes{0xFE}, text_of("NBR   ")}), MON_L_NETROM, "  Routing poll from NBR\n"},
        {"bad poll", Bytes{0xFE}, MON_L_NETROM, "  Routing poll (bad)\n"},
        // The second entry's option runs past the end: it stops there.
        {"inp3", rif, MON_L_NETROM,
         "INP3 routing unicast:\nQ5FAR     hp=2   tt=300    Alias=FAR TCP=6000\n"
         "Q5BAD     hp=1   tt=100   \n"},
        {"info", l3_frame("Q5FAR", "Q1NODE", 7, l4info), MON_L_NETROM | MON_L_DATA,
         "NTRM: Q5FAR to Q1NODE ttl=7 cct=0102 <INFO S3 R4> ilen=3:\n  hi\n\n"},
        {"connect request", l3_frame("Q5FAR", "Q1NODE", 7, connreq), MON_L_NETROM,
         "NTRM: Q5FAR to Q1NODE ttl=7 <CONN REQ> myCct=3412 w=4\n         Q5USR at Q5FAR "
         "t/o=120\n"},
        {"record route reply", l3_frame("Q1NODE", "Q5FAR", 7, nrr), MON_L_NETROM,
         "NTRM: Q1NODE to Q5FAR ttl=7 Record Route Reply from Q1NODE, id=7\n  Q5FAR Q3NBR*\n"},
        {"record route request", l3_frame("Q5FAR", "Q1NODE", 7, nrr), MON_L_NETROM,
         "NTRM: Q5FAR to Q1NODE ttl=7 Record Route Request from Q5FAR, id=7\n  Q5FAR Q3NBR*\n"},
        {"short", cat({addr_of("Q5FAR"), addr_of("Q1NODE"), Bytes{7, 1, 2}}), MON_L_NETROM,
         "NTRM: Q5FAR to Q1NODE ttl=7  (Bad L4 header)\n"},
        {"text where the layer 4 header belongs",
         l3_frame("Q5FAR", "Q1NODE", 7, text_of("HELLO there")), MON_L_NETROM,
         "  (Malformed L3/L4 from (X)net)\n"},
        {"not shown without the layer", l3_frame("Q5FAR", "Q1NODE", 7, l4info), MON_L_IP, ""},
        // The short form: headings only.
        {"nodes, short",
         cat({Bytes{0xFF}, text_of("NBR   "), nodes_entry("Q5FAR", "FAR", "Q3NBR", 150)}),
         MON_L_NETROM, "NODES broadcast from NBR len = 27\n", MON_OPT_NOFILTER},
        {"info, short", l3_frame("Q5FAR", "Q1NODE", 7, l4info), MON_L_NETROM,
         "Q5FAR to Q1NODE ttl=7 cct=0102 <INFO S3 R4> ilen=3:\n", MON_OPT_NOFILTER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monitor(c.frame, c.layers, c.options), c.text) << c.name;
}

} // namespace
} // namespace nrtest

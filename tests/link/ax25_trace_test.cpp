#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "support/rt_capture.h"
#include "support/ax25_fixture.h"
#include "console/monitor.h"
#include "base/json.h"
#include "base/netutil.h"
#include "link/ax25_trace.h"

namespace {

using ax25test::Bytes;
using ax25test::make_frame;
using ax25test::ui_frame;

const uint8_t k_none[MON_FILTER_LEN] = {};

// A view as a session starts with: every layer, I/UI and S/U frames.
void set_view(uint16_t layers = 0x03FF, uint32_t options = 12, const uint8_t* to = k_none,
              const uint8_t* from = k_none, int dir = 0) {
    g_mon_view = MonView{layers, options, to, from, dir};
}

std::string monitor(const Bytes& frame, uint16_t layers = 0x03FF, uint32_t options = 12,
                    const uint8_t* to = k_none, const uint8_t* from = k_none, int dir = 0) {
    rt::CaptureSession cs;
    set_view(layers, options, to, from, dir);
    ax25_monitor_text(cs.out(), frame.data(), static_cast<int>(frame.size()));
    return cs.text();
}

std::string ctrl_text(uint16_t control, uint8_t crpf, int mask) {
    rt::CaptureSession cs;
    ax25_ctrl_text(cs.out(), control, crpf, mask);
    return cs.text();
}

constexpr uint8_t CMD = AX25_CR_COMMAND, RSP = AX25_CR_RESPONSE, PF = AX25_CRPF_PF;

TEST(Ax25Trace, ControlTextNamesTypeCommandPollAndSequence) {
    struct Case {
        uint16_t control;
        uint8_t crpf;
        int mask;
        const char* want;
    } cases[] = {
        {ax25_ctrl_u(AX25_CTL_SABM, 1), CMD | PF, 7, " <C C P>"},
        {ax25_ctrl_u(AX25_CTL_UA, 1), RSP | PF, 7, " <UA R F>"},
        {ax25_ctrl_s(AX25_CTL_RR, 5, 1, 8), RSP | PF, 7, " <RR R F R5>"},
        {ax25_ctrl_i(7, 2, 0, 8), CMD, 7, " <I C R2 S7>"},
        {ax25_ctrl_u(AX25_CTL_UI, 0), 0, 7, " <UI V1>"},
        {ax25_ctrl_u(AX25_CTL_UI, 0), CMD | RSP, 7, " <UI V1>"},
        {ax25_ctrl_s(AX25_CTL_REJ, 3, 0, 8), CMD, 7, " <REJ C R3>"},
        {0x07, CMD, 7, " <ctrl=7 C>"},
        {ax25_ctrl_i(100, 90, 1, 128), CMD | PF, 127, " <I C P R90 S100>"},
        {ax25_ctrl_s(AX25_CTL_SREJ, 77, 0, 128), RSP, 127, " <SREJ R R77>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ctrl_text(c.control, c.crpf, c.mask), c.want) << std::hex << c.control;
}

TEST(Ax25Trace, FrmrTextReportsShortFieldsAndReasons) {
    struct Case {
        int mask;
        Bytes info;
        const char* want;
    } cases[] = {
        {7, {0x10, 0xA6}, "{corrupt frmr, dlen=2}"},
        {127, {0x00, 0x00, 0x02, 0x04}, "{corrupt frmr, dlen=4}"},
        {7, {}, "{corrupt frmr, dlen=0}"},
        // Rejected I frame N(S)=0 N(R)=0; V(S)=3, V(R)=5; invalid control and N(R).
        {7, {0x00, 0xA6, 0x09}, "{ <I R R0 S0> Vs=3 Vr=5 Invalid ctrl Invalid R seq}"},
        {7, {0x01, 0x00, 0x06}, "{ <RR R R0> Vs=0 Vr=0 Unallowed I I too long}"},
        // Modulo 128: control in two bytes, V(S) and V(R) a byte each.
        {127, {0x00, 0x20, 0x0A, 0xC8, 0x08}, "{ <I R R16 S0> Vs=5 Vr=100 Invalid R seq}"},
    };
    for (const Case& c : cases) {
        rt::CaptureSession cs;
        ax25_frmr_text(cs.out(), c.mask, RSP, c.info.data(), static_cast<int>(c.info.size()));
        EXPECT_EQ(cs.text(), c.want);
    }
}

TEST(Ax25Trace, NamesOfPartsAndTheirReverse) {
    EXPECT_STREQ(ax25_cr_name(CMD), "C");
    EXPECT_STREQ(ax25_cr_name(RSP), "R");
    EXPECT_STREQ(ax25_cr_name(0), "V1");
    EXPECT_STREQ(ax25_pf_name(CMD), "");
    EXPECT_STREQ(ax25_pf_name(CMD | PF), "P");
    EXPECT_STREQ(ax25_pf_name(RSP | PF), "F");
    EXPECT_STREQ(ax25_pid_name(0xF0), "DATA");
    EXPECT_STREQ(ax25_pid_name(0xCF), "NET/ROM");
    EXPECT_STREQ(ax25_pid_name(0xCC), "IP");
    EXPECT_STREQ(ax25_pid_name(0x08), "SEG");
    EXPECT_STREQ(ax25_pid_name(0xCE), "FLEXNET");
    EXPECT_STREQ(ax25_pid_name(0x01), "?");
    EXPECT_EQ(ax25_ctrl_parse("sabme"), 111);
    EXPECT_EQ(ax25_ctrl_parse("SABM"), -1);
}

Bytes with_info(std::initializer_list<uint8_t> bytes) {
    return Bytes(bytes);
}

// Marks the first n digipeaters as repeated (H bit).
Bytes repeated(Bytes f, int n) {
    for (int i = 0; i < n; i++)
        f[static_cast<size_t>((2 + i) * AX25_ADDR_LEN + 6)] |= AX25_SSID_CH;
    return f;
}

TEST(Ax25Trace, MonitorTextOfFrames) {
    Bytes frmr = make_frame("Q8RTN", "ID", nullptr, ax25_ctrl_u(AX25_CTL_FRMR, 1), RSP | PF,
                            with_info({0x00, 0xA6, 0x01}));
    Bytes mod128 = make_frame("Q8RTN", "QB7XX", nullptr, ax25_ctrl_i(5, 9, 0, 128), CMD,
                              with_info({0xF0, 'x'}), 128);
    Bytes dama = ui_frame("Q8RTN", "ID", 0xF0, "d");
    dama[13] &= static_cast<uint8_t>(~0x20);
    struct Case {
        const char* what;
        Bytes frame;
        const char* want;
    } cases[] = {
        {"UI text", ui_frame("Q8RTN", "ID", 0xF0, "hello"),
         "AX25: Q8RTN>ID <UI C> ilen=5 pid=240 DATA:\rhello\n\r"},
        {"text ending in CR", ui_frame("Q8RTN", "ID", 0xF0, "hi\r"),
         "AX25: Q8RTN>ID <UI C> ilen=3 pid=240 DATA:\rhi\r\n"},
        {"I frame",
         make_frame("Q8RTN-1", "QB7XX", nullptr, ax25_ctrl_i(7, 2, 0, 8), CMD,
                    with_info({0xF0, 'a'})),
         "AX25: Q8RTN-1>QB7XX <I C R2 S7> ilen=1 pid=240 DATA:\ra\n\r"},
        {"eight digipeaters, H bits",
         repeated(ui_frame("Q8RTN", "APRS", 0xF0, "p", "D1,D2,D3,D4,D5,D6,D7,D8-15"), 2),
         "AX25: Q8RTN>APRS,D1*,D2*,D3,D4,D5,D6,D7,D8-15 <UI C> ilen=1 pid=240 DATA:\rp\n\r"},
        {"SABM", make_frame("Q8RTN", "QB7XX", nullptr, ax25_ctrl_u(AX25_CTL_SABM, 1), CMD | PF),
         "AX25: Q8RTN>QB7XX <C C P>\r"},
        {"RR", make_frame("QB7XX", "Q8RTN", nullptr, ax25_ctrl_s(AX25_CTL_RR, 5, 1, 8), RSP | PF),
         "AX25: QB7XX>Q8RTN <RR R F R5>\r"},
        {"FRMR", frmr, "AX25: Q8RTN>ID <FRMR R F>{ <I R F R0 S0> Vs=3 Vr=5 Invalid ctrl}\r"},
        {"TEST with text",
         make_frame("Q8RTN", "ID", nullptr, ax25_ctrl_u(AX25_CTL_TEST, 1), CMD | PF,
                    with_info({'p', 'i', 'n', 'g'})),
         "AX25: Q8RTN>ID <TEST C P>ping\n\r"},
        {"UI without information has no PID", make_frame("Q8RTN", "ID", nullptr, AX25_CTL_UI, CMD),
         "AX25: Q8RTN>ID <UI C>\r"},
        {"first segment",
         make_frame("A", "B", nullptr, AX25_CTL_UI, CMD, with_info({0x08, 0x81, 0xF0, 'a', 'b'})),
         "AX25: A>B <UI C> [first segment: (1 left)] ilen=2 pid=240 DATA:\rab\n\r"},
        {"later segment",
         make_frame("A", "B", nullptr, AX25_CTL_UI, CMD, with_info({0x08, 0x01, 'x'})),
         "AX25: A>B <UI C> [segment: (1 left)] ilen=1 pid=8 SEG:\r"},
        {"segment without segment byte",
         make_frame("A", "B", nullptr, AX25_CTL_UI, CMD, with_info({0x08})),
         "AX25: A>B <UI C> [segment: (bad len)]\r"},
        {"first segment without PID",
         make_frame("A", "B", nullptr, AX25_CTL_UI, CMD, with_info({0x08, 0x85})),
         "AX25: A>B <UI C> [segment: (bad len)]\r"},
        {"unknown PID", make_frame("A", "B", nullptr, AX25_CTL_UI, CMD, with_info({0x01, 'z'})),
         "AX25: A>B <UI C> ilen=1 pid=1\r"},
        {"modulo 128", mod128, "EAX25: Q8RTN>QB7XX <I C R9 S5> ilen=1 pid=240 DATA:\rx\n\r"},
        {"DAMA", dama, "AX25: Q8RTN>ID <UI C> [DAMA] ilen=1 pid=240 DATA:\rd\n\r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monitor(c.frame), c.want) << c.what;
}

TEST(Ax25Trace, ViewOptionsChooseWhatIsShown) {
    Bytes iframe =
        make_frame("Q8RTN", "QB7XX", nullptr, ax25_ctrl_i(0, 0, 0, 8), CMD, with_info({0xF0, 'a'}));
    Bytes rr = make_frame("QB7XX", "Q8RTN", nullptr, ax25_ctrl_s(AX25_CTL_RR, 1, 0, 8), RSP);
    Bytes nodes = make_frame("QB7XX", "NODES", nullptr, AX25_CTL_UI, CMD,
                             with_info({0xCF, 0xFF, 'X', 'Y', ' ', ' ', ' ', ' '}));
    Bytes text = ui_frame("Q8RTN", "ID", 0xF0, "hi");
    EXPECT_EQ(monitor(iframe, 0x03FF, 12 | MON_OPT_UI_ONLY), "");
    EXPECT_NE(monitor(text, 0x03FF, 12 | MON_OPT_UI_ONLY), "");
    EXPECT_EQ(monitor(rr, 0x03FF, 0x08), "");
    EXPECT_EQ(monitor(nodes, 0x03FF, 0x04), "");
    EXPECT_EQ(
        monitor(nodes, 0x03FF, 0x0C),
        "AX25: QB7XX>NODES <UI C> ilen=7 pid=207 NET/ROM\r  NODES broadcast from XY len = 6\r");
    // Short form: no length and PID, no " DATA".
    EXPECT_EQ(monitor(text, 0x03FF, 12 | MON_OPT_NOFILTER), "AX25: Q8RTN>ID <UI C>:\rhi\n\r");
    // Without DATA the text stays out; without AX25 nothing of the frame is written.
    EXPECT_EQ(monitor(text, 0x03FF & ~MON_L_DATA), "AX25: Q8RTN>ID <UI C> ilen=2 pid=240 DATA:\r");
    EXPECT_EQ(monitor(text, 0x03FF & ~MON_L_AX25), "");
    // HEX dumps the payload after the text.
    EXPECT_EQ(monitor(text, 0x03FF | MON_L_HEX),
              "AX25: Q8RTN>ID <UI C> ilen=2 pid=240 DATA:\rhi\n\r\r 68 69 \r");
}

TEST(Ax25Trace, UndecodableFramesOnlyWithPassall) {
    Bytes shortframe = {0x82, 0x84, 0x86};
    Bytes badcall = ui_frame("Q8RTN", "ID", 0xF0, "x");
    badcall[0] = 0x21 << 1 | 0; // '!' is no callsign character
    EXPECT_EQ(monitor(shortframe), "");
    EXPECT_EQ(monitor(shortframe, 0x03FF | MON_L_PASSALL), "AX25: (bad len)\r");
    EXPECT_EQ(monitor(badcall, 0x03FF | MON_L_PASSALL), "AX25: Bad or missing callsign\r");
    EXPECT_EQ(monitor(shortframe, 0x03FF | MON_L_PASSALL | MON_L_HEX),
              "AX25: (bad len)\r\r 82 84 86 \r");
}

uint8_t* call_filter(uint8_t* f, const char* call) {
    std::memset(f, 0, MON_FILTER_LEN);
    f[0] = 3;
    EXPECT_EQ(ax25_addr_from_text(f + 1, call), 1);
    return f;
}

TEST(Ax25Trace, AddressFiltersByDirection) {
    uint8_t a[MON_FILTER_LEN], b[MON_FILTER_LEN], ip[MON_FILTER_LEN] = {2};
    Bytes ab = ui_frame("Q8RTN", "QB7XX", 0xF0, "1");
    Bytes ba = ui_frame("QB7XX", "Q8RTN", 0xF0, "2");
    Bytes other = ui_frame("Q8RTN-2", "QB7XX", 0xF0, "3");
    call_filter(a, "QB7XX"); // to
    call_filter(b, "Q8RTN"); // from
    EXPECT_NE(monitor(ab, 0x03FF, 12, a, b, 1), "");
    EXPECT_EQ(monitor(ba, 0x03FF, 12, a, b, 1), "");
    EXPECT_NE(monitor(ba, 0x03FF, 12, a, b, 2), "");
    EXPECT_NE(monitor(ba, 0x03FF, 12, a, b, 0), "");
    EXPECT_EQ(monitor(other, 0x03FF, 12, a, b, 0), ""); // SSID differs
    EXPECT_NE(monitor(other, 0x03FF, 12 | MON_OPT_NOFILTER, a, b, 0), "");
    EXPECT_EQ(monitor(ab, 0x03FF, 12, ip, k_none, 0), ""); // an IP filter passes no AX.25 frame
    EXPECT_EQ(ax25_mon_filter(ab.data(), -1, a), 1);       // undecoded frames pass
    EXPECT_EQ(ax25_mon_filter(ab.data(), 16, k_none), 1);
}

TEST(Ax25Trace, HexDumpSixteenBytesPerLine) {
    rt::CaptureSession cs;
    uint8_t data[17];
    for (int i = 0; i < 17; i++)
        data[i] = static_cast<uint8_t>(i);
    out_hex_dump(cs.out(), data, 17);
    EXPECT_EQ(cs.text(), "\r 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r 10 \r");
}

// ---- JSON ----

struct Tree {
    JsonNode* t = json_new_object();
    ~Tree() { json_free(t); }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (JsonNode* n = t->children; n; n = list_next(n))
            k.push_back(n->name ? n->name : "");
        return k;
    }
};

Ax25Header parse(const Bytes& f, const uint8_t** info, int* len, int modulo = 8) {
    Ax25Header h;
    int hl = ax25_hdr_parse(&h, f.data(), static_cast<int>(f.size()), modulo);
    EXPECT_GT(hl, 0);
    *info = f.data() + hl;
    *len = static_cast<int>(f.size()) - hl;
    return h;
}

TEST(Ax25TraceJson, FrameJsonMembersInOrder) {
    Bytes f = repeated(ui_frame("Q8RTN", "ID", 0xF0, "hi", "D1,D2"), 1);
    const uint8_t* info;
    int len;
    Ax25Header h = parse(f, &info, &len);
    Port port{};
    port.number = 4;
    Tree t;
    EXPECT_EQ(ax25_frame_json(t.t, &port, &h, info, len), AX25_CTL_UI);
    std::vector<std::string> want = {"time",   "port", "from", "to",  "digis", "ctrl", "type",
                                     "modulo", "cr",   "ilen", "pid", "ptcl",  "data"};
    EXPECT_EQ(t.keys(), want);
    EXPECT_STREQ(json_get_value(t.t, "type"), "UI");
    EXPECT_STREQ(json_get_value(t.t, "ptcl"), "DATA");
    EXPECT_STREQ(json_get_value(t.t, "ilen"), "2");
    JsonNode* digis = json_find(t.t, "digis");
    ASSERT_NE(digis, nullptr);
    ASSERT_NE(digis->children, nullptr);
    EXPECT_STREQ(json_get_value(digis->children, "callsign"), "D1");
    EXPECT_NE(json_find(digis->children, "repeated"), nullptr);
    EXPECT_EQ(json_find(list_next(digis->children), "repeated"), nullptr);
}

TEST(Ax25TraceJson, FrmrMembersOnlyWhenLongEnough) {
    Bytes good = make_frame("A", "B", nullptr, ax25_ctrl_u(AX25_CTL_FRMR, 0), RSP,
                            with_info({0x00, 0xA6, 0x01}));
    Bytes bad =
        make_frame("A", "B", nullptr, ax25_ctrl_u(AX25_CTL_FRMR, 0), RSP, with_info({0x00, 0xA6}));
    const uint8_t* info;
    int len;
    Ax25Header h = parse(good, &info, &len);
    Tree t1;
    ax25_frame_json(t1.t, nullptr, &h, info, len);
    EXPECT_STREQ(json_get_value(t1.t, "frmrVs"), "3");
    EXPECT_STREQ(json_get_value(t1.t, "frmrVr"), "5");
    h = parse(bad, &info, &len);
    Tree t2;
    ax25_frame_json(t2.t, nullptr, &h, info, len);
    EXPECT_EQ(json_find(t2.t, "frmrVs"), nullptr);
}

TEST(Ax25TraceJson, L2TraceCarriesInfoForUiAndCrcForI) {
    Port port{};
    port.number = 2;
    port.has_radio = 1;
    const uint8_t* info;
    int len;
    Bytes ui = ui_frame("Q8RTN", "ID", 0xF0, "hello");
    Ax25Header h = parse(ui, &info, &len);
    Tree t1;
    ASSERT_EQ(l2_trace_json(t1.t, &port, &h, info, len, 1), 0);
    std::vector<std::string> want = {"@type", "reportFrom", "serial", "time", "port",   "isRF",
                                     "dirn",  "srce",       "dest",   "ctrl", "l2Type", "modulo",
                                     "cr",    "ilen",       "pid",    "ptcl", "info"};
    EXPECT_EQ(t1.keys(), want);
    EXPECT_STREQ(json_get_value(t1.t, "port"), "2");
    EXPECT_STREQ(json_get_value(t1.t, "dirn"), "sent");
    EXPECT_STREQ(json_get_value(t1.t, "info"), "hello");

    Bytes i = make_frame("Q8RTN", "QB7XX", nullptr, ax25_ctrl_i(3, 4, 1, 8), CMD | PF,
                         with_info({0xF0, 'h', 'e', 'l', 'l', 'o'}));
    h = parse(i, &info, &len);
    Tree t2;
    ASSERT_EQ(l2_trace_json(t2.t, &port, &h, info, len, 0), 0);
    EXPECT_EQ(json_find(t2.t, "info"), nullptr);
    EXPECT_EQ(json_find(t2.t, "data"), nullptr);
    const char* crc = json_get_value(t2.t, "icrc");
    ASSERT_NE(crc, nullptr);
    EXPECT_EQ(std::stoi(crc), net_crc16_fcs(reinterpret_cast<const uint8_t*>("hello"), 5));
    EXPECT_STREQ(json_get_value(t2.t, "rseq"), "4");
    EXPECT_STREQ(json_get_value(t2.t, "tseq"), "3");
    EXPECT_STREQ(json_get_value(t2.t, "pf"), "P");

    // An I frame with nothing after the control field has no PID members.
    Bytes empty = make_frame("Q8RTN", "QB7XX", nullptr, ax25_ctrl_i(0, 0, 0, 8), CMD);
    h = parse(empty, &info, &len);
    Tree t3;
    ASSERT_EQ(l2_trace_json(t3.t, &port, &h, info, len, 0), 0);
    EXPECT_EQ(json_find(t3.t, "pid"), nullptr);
    EXPECT_EQ(json_find(t3.t, "ilen"), nullptr);
}

// The report sent per frame is written as text without a tree: it reads
// exactly as the tree form printed, for every kind of frame, and a buffer
// too small for it gives no report rather than a cut one.
TEST(Ax25TraceJson, L2TraceTextIsTheTreePrinted) {
    Port port{};
    port.number = 3;
    struct {
        const char* name;
        Bytes frame;
        int modulo;
    } cases[] = {
        {"UI with digipeaters", repeated(ui_frame("Q8RTN", "ID", 0xF0, "he\"llo\x01", "D1,D2"), 1),
         8},
        {"I with P",
         make_frame("Q8RTN", "QB7XX", nullptr, ax25_ctrl_i(3, 4, 1, 8), CMD | PF,
                    with_info({0xF0, 'h', 'i'})),
         8},
        {"FRMR",
         make_frame("Q8RTN", "ID", nullptr, ax25_ctrl_u(AX25_CTL_FRMR, 1), RSP | PF,
                    with_info({0x00, 0xA6, 0x01})),
         8},
        {"RR modulo 128",
         make_frame("Q8RTN", "QB7XX", nullptr, ax25_ctrl_s(AX25_CTL_RR, 100, 1, 128), RSP | PF, {},
                    128),
         128},
        {"I without PID", make_frame("Q8RTN", "QB7XX", nullptr, ax25_ctrl_i(0, 0, 0, 8), CMD), 8},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* info;
        int len;
        Ax25Header h = parse(c.frame, &info, &len, c.modulo);
        Tree t;
        ASSERT_EQ(l2_trace_json(t.t, &port, &h, info, len, 1), 0);
        std::string printed(static_cast<size_t>(json_length(t.t, 1)), '\0');
        json_print(t.t, printed.data());
        char text[2048];
        int n = l2_trace_text(text, sizeof text, &port, &h, info, len, 1);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(text, static_cast<size_t>(n)), printed);
        EXPECT_EQ(l2_trace_text(text, n, &port, &h, info, len, 1), -1) << "one byte short";
        EXPECT_LT(std::strlen(text), static_cast<size_t>(n)) << "what was written stays terminated";
    }
}

} // namespace

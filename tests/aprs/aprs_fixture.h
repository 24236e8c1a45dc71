// APRS tests: ports whose frames are recorded (the AX.25 fixture), the APRS
// tables started as at start-up, the node's identity and position, and
// helpers to build received headers and read sent frames.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aprs/amsg.h"
#include "aprs/aprs.h"
#include "aprs/aprs_decode.h"
#include "aprs/aprs_dx.h"
#include "aprs/aprs_line.h"
#include "base/settings.h"
#include "base/timer.h"
#include "link/ax25_header.h"
#include "support/ax25_fixture.h"
#include "session/session.h"
#include "support/fake_stream.h"
#include "support/node_identity.h"

namespace aprstest {

// "SRC", "DST" and digipeaters, '*' marking one that has repeated.
inline Ax25Header header(const char* source, const char* dest,
                         std::vector<std::string> digis = {}) {
    Ax25Header h{};
    ax25_addr_from_text(h.source, source);
    ax25_addr_from_text(h.dest, dest);
    for (std::string d : digis) {
        bool used = !d.empty() && d.back() == '*';
        if (used) d.pop_back();
        ax25_addr_from_text(h.digis[h.count], d.c_str());
        if (used) h.digis[h.count][6] |= AX25_SSID_CH;
        h.count++;
    }
    return h;
}

inline int receive(Port* port, const Ax25Header& h, const std::string& info) {
    return aprs_rx_frame(port, &h, reinterpret_cast<const uint8_t*>(info.data()),
                         static_cast<int>(info.size()));
}

// A frame the fixture's driver was given, as "SRC>DST,DIGI*:info" (the '*'
// after a digipeater whose repeated bit is set).
inline std::string monitor_text(const ax25test::Bytes& frame) {
    Ax25Header h{};
    int n = ax25_hdr_parse(&h, frame.data(), static_cast<int>(frame.size()));
    if (n < 0) return "<bad frame>";
    char call[AX25_CALL_TEXT_MAX];
    std::string s = ax25_addr_to_text(h.source, call);
    s += ">";
    s += ax25_addr_to_text(h.dest, call);
    for (int i = 0; i < h.count; i++) {
        s += ",";
        s += ax25_addr_to_text(h.digis[i], call);
        if (h.digis[i][6] & AX25_SSID_CH) s += "*";
    }
    s += ":";
    // Behind the address field and control: the PID.
    s.append(reinterpret_cast<const char*>(frame.data()) + n + 1,
             frame.size() - static_cast<size_t>(n) - 1);
    return s;
}

inline std::vector<std::string> sent_texts() {
    std::vector<std::string> out;
    for (const ax25test::Sent& s : ax25test::g_sent)
        out.push_back(monitor_text(s.frame));
    return out;
}

class AprsPorts : public ax25test::Ax25Ports {
  protected:
    testsupport::NodeIdentity node{"Q1NODE", "NODE"};
    GeoPos saved_pos = g_node_pos;
    uint8_t saved_known = g_node_pos_known;
    char saved_aprscall[sizeof g_aprscall];
    CfgSettings saved_cfg = g_cfg;

    void SetUp() override {
        Ax25Ports::SetUp();
        std::memcpy(saved_aprscall, g_aprscall, sizeof saved_aprscall);
        std::snprintf(g_aprscall, sizeof g_aprscall, "Q1NODE");
        timer_init_clock_at(clock_ms);
        ASSERT_EQ(aprs_init(), 0);
        g_node_pos = {51 * 6000, 0};
        g_node_pos_known = 1;
    }
    void TearDown() override {
        aprs_reset();
        aprs_heard_clear();
        g_node_pos = saved_pos;
        g_node_pos_known = saved_known;
        std::memcpy(g_aprscall, saved_aprscall, sizeof saved_aprscall);
        g_cfg = saved_cfg;
        Ax25Ports::TearDown();
    }
    uint32_t clock_ms = 0;
    // Runs the timer service on, tick by tick, for the given milliseconds.
    void advance_ms(uint32_t ms) {
        for (uint32_t done = 0; done < ms; done += TICK_MS)
            timer_poll_at(clock_ms += TICK_MS);
    }
};

// The same with a session pool and scripted connections of both kinds the
// APRS sessions use: AX.25 users at the node prompt and TCP clients.
class AprsSessions : public AprsPorts {
  protected:
    FakeTransport ax{SK_L2};
    FakeTransport tcp{SK_TCP};
    void SetUp() override {
        AprsPorts::SetUp();
        sess_shutdown();
        g_cfg.max_sessions = 6;
        g_node_time = 1000000;
        ASSERT_EQ(sess_pool_init(), 0);
    }
    void TearDown() override {
        sess_shutdown();
        AprsPorts::TearDown();
    }
    static FakeConn& conn(Session* s) { return FakeTransport::conns[s->uplink.handle]; }
    // What the session's user received since the last call, after a pass.
    static std::string output(Session* s) {
        sess_poll_all();
        std::string out = conn(s).sent;
        conn(s).sent.clear();
        return out;
    }
    static void input(Session* s, const std::string& text) {
        conn(s).input.push_back(text);
        sess_poll_all();
    }
};

} // namespace aprstest

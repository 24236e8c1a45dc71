// The broker's frame machine: two clients' bytes, in the pieces the
// transport hands over, through frame assembly (one to four length bytes,
// the heap buffer for long frames), CONNECT, SUBSCRIBE, UNSUBSCRIBE and
// PUBLISH with retained messages and the node's request topics. The second
// client has subscribed to "#" first, so every distributed message is
// queued to it. Put topics are refused (no credentials), so nothing leaves
// the node. Every session ends and is freed within the input.
//
// Input: records [bit 7: second client; bits 0..6 ignored] [length] bytes...
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/runtime.h"
#include "base/settings.h"
#include "mqtt/mqtt.h"
#include "session/session.h"
#include "support.h"
#include "support/fake_stream.h"

namespace {
FakeTransport* s_tcp;

const char k_connect[] = "\x10\x0d\x00\x04MQTT\x04\x02\x00\x3c\x00\x01q";
const char k_subscribe_all[] = "\x82\x06\x00\x01\x00\x01#\x01";
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start_node(argc, argv, FUZZ_NODE);
    s_tcp = new FakeTransport(SK_TCP);
    g_cfg.max_sessions = 8;
    g_cfg.sess_limit = 32767;
    g_cfg.sess_idle_time = 900;
    if (sess_pool_init() != 0) std::abort();
    mqtt_install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::InScratchDir here;
    for (FakeConn& c : FakeTransport::conns)
        c = FakeConn{};
    int h[2];
    Session* s[2];
    int number[2];
    for (int i = 0; i < 2; i++) {
        h[i] = FakeTransport::add("127.0.0.1:4000" + std::to_string(i));
        FakeTransport::conns[h[i]].input.emplace_back(k_connect, sizeof k_connect - 1);
        if (i == 1)
            FakeTransport::conns[h[i]].input.emplace_back(k_subscribe_all,
                                                          sizeof k_subscribe_all - 1);
        s[i] = sess_create(SV_MQTT, SK_TCP, h[i]);
        if (!s[i]) std::abort();
        number[i] = s[i]->number;
    }
    sess_poll_all();
    while (!in.empty()) {
        int who = in.u8() >> 7;
        size_t len;
        const uint8_t* bytes = in.take(in.u8(), &len);
        if (sess_find(number[who]) != s[who]) continue;
        FakeTransport::conns[h[who]].input.emplace_back(reinterpret_cast<const char*>(bytes), len);
        sess_poll_all();
        for (int i : h)
            FakeTransport::conns[i].sent.clear();
    }
    for (int i = 0; i < 2; i++)
        FakeTransport::conns[h[i]].link_state = LS_NONE;
    for (int k = 0; k < 20; k++)
        sess_poll_all();
    for (int i = 0; i < 2; i++)
        if (sess_find(number[i]) == s[i]) sess_close(s[i]);
    for (int k = 0; k < 3; k++)
        sess_poll_all();
    // With every client gone no feed is left switched on.
    if (g_mqtt_feed_flags != 0 || g_mqtt_counters.frames_queued != 0) std::abort();
    mqtt_retained_free_all();
    return 0;
}

#include "support.h"

#include "node/node_wire.h"
#include "base/transport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/config.h"
#include "base/errtext.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mbuf.h"
#include "base/mem.h"
#include "base/publish.h"
#include "base/runtime.h"
#include "base/timer.h"
#include "link/ax25.h"
#include "link/ax25_link.h"
#include "link/ax25_tx.h"
#include "link/digipeat.h"
#include "link/heard.h"
#include "link/iface.h"
#include "link/port.h"
#include "session/session.h"

namespace fuzz {

namespace {
char s_dir[256];

void remove_scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
}

int drop_output(Mbuf* b, int) {
    mbuf_free(b);
    return 0;
}
int output_status(int, int code, void* data) {
    if (code == STATUS_GET && data) static_cast<StreamStatus*>(data)->packet_length = 256;
    return 0;
}
constexpr StreamOps k_output_ops = {nullptr, nullptr, nullptr, drop_output, nullptr, output_status};
Session s_output_session;

void check_published(const char* topic, const void* data, int length, int) {
    if (!std::strstr(topic, "mon/") && !std::strstr(topic, "L2Trace")) return;
    auto* text = static_cast<char*>(mem_alloc(static_cast<size_t>(length) + 1));
    if (!text) return;
    std::memcpy(text, data, static_cast<size_t>(length));
    JsonNode* tree = json_parse(text);
    if (!tree) {
        std::fprintf(stderr, "fuzz: %s published JSON that does not read back (%s): %.*s\n", topic,
                     g_error_text, length, static_cast<const char*>(data));
        std::abort();
    }
    json_free(tree);
    mem_free(text);
}

int s_session_requests;
int stub_session(int, int, int) {
    return ++s_session_requests % 2 ? 0 : -1;
}

int drop_bytes(Interface*, const uint8_t*, int) {
    return 0;
}
} // namespace

void quiet_with_scratch_dir(int* argc, char*** argv) {
    // The layers wired together as start-up wires them: keyword rows, texts,
    // the session output sink, receivers.
    node_wire();
    static std::vector<char*> args;
    static std::string flag;
    bool named = false;
    for (int i = 1; i < *argc; i++)
        named = named || std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0 ||
                std::strncmp((*argv)[i], "-exact_artifact_path=", 21) == 0;
    char here[4096];
    if (!named && getcwd(here, sizeof here)) {
        flag = std::string("-artifact_prefix=") + here + "/";
        args.assign(*argv, *argv + *argc);
        args.push_back(flag.data());
        args.push_back(nullptr);
        *argc += 1;
        *argv = args.data();
    }
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    const char* tmp = std::getenv("TMPDIR");
    int n = std::snprintf(s_dir, sizeof s_dir, "%s/qn_fuzz_XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (n <= 0 || n >= static_cast<int>(sizeof s_dir) || !mkdtemp(s_dir)) std::abort();
    std::atexit(remove_scratch_dir);
}

InScratchDir::InScratchDir() : saved(open(".", O_RDONLY | O_DIRECTORY)) {
    if (saved < 0 || chdir(s_dir) != 0) std::abort();
}

InScratchDir::~InScratchDir() {
    if (fchdir(saved) != 0) std::abort();
    close(saved);
}

void configure(const char* text) {
    cfg_free();
    timer_reset();
    timer_init_clock_at(0);
    g_startup_flag = 0;
    g_cfg_line_number = 0;
    util_set_error("");
    FILE* f = fmemopen(const_cast<char*>(text), std::strlen(text), "r");
    int rc = f ? cfg_read_main(f, "QUARNEL.CFG") : -1;
    if (f) std::fclose(f);
    if (rc < 0 || cfg_block_state() != CFG_TOP) {
        std::fprintf(stderr, "fuzz fixture: configuration refused at line %d: %s\n",
                     g_cfg_line_number, g_error_text);
        std::abort();
    }
    g_log_disk_ok = 0;
    g_log_flags = 0x7DFF; // all but frame capture, at debug level
    log_apply_flags();
}

void start_ax25() {
    if (ax25_init() < 0) {
        std::fprintf(stderr, "fuzz fixture: AX.25 start failed: %s\n", g_error_text);
        std::abort();
    }
    transport_session_start_set(stub_session);
}

void reset_ax25() {
    if (l2_init() < 0) std::abort();
    mh_all_free();
    for (Port* p = g_ports; p; p = list_next(p))
        mh_port_clear(p);
    ax25_digi_dupes_clear();
    ax25_loop_clear();
    s_session_requests = 0;
}

void publish_all_feeds() {
    g_mqtt_publisher = check_published;
    g_mqtt_feed_flags = ~0u;
}

Out* start_output_sink() {
    s_output_session.level = LEVEL_CONSOLE;
    s_output_session.uplink.ops = &k_output_ops;
    return sess_out(&s_output_session);
}

void start_node(int* argc, char*** argv, const char* config) {
    quiet_with_scratch_dir(argc, argv);
    configure(config);
    start_ax25();
    silence_interfaces();
}

void silence_interfaces() {
    for (Interface* i = g_ifaces; i; i = list_next(i))
        if (i->ops.send) i->ops.send = drop_bytes;
}

void write_file(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

} // namespace fuzz

// Ports on the fake interfaces of ax25_fixture.h plus one session at the
// node prompt over a scripted transport: tests run command lines of the node
// table and compare what the user sees.
#pragma once
#include <sstream>

#include "support/fake_stream.h"
#include "support/ax25_fixture.h"
#include "base/json.h"
#include "base/output.h"
#include "base/settings.h"
#include "session/command.h"
#include "session/session.h"
#include "support/words.h"

namespace ax25test {

// A JSON tree as the serialiser writes it (with layout); the tree is freed.
inline std::string json_text(JsonNode* tree) {
    std::vector<char> buf(static_cast<size_t>(json_length(tree, 1)) + 1);
    json_print(tree, buf.data());
    json_free(tree);
    return buf.data();
}

class NodeCommands : public Ax25Ports {
  protected:
    FakeTransport ax{SK_L2};
    Session* s = nullptr;
    int32_t saved_max_sessions = g_cfg.max_sessions;

    void SetUp() override {
        Ax25Ports::SetUp();
        for (Interface& i : iface)
            i.type = IF_UDP;
        sess_shutdown();
        g_cfg.max_sessions = 10;
        ASSERT_EQ(sess_pool_init(), 0);
        int h = FakeTransport::add("Q8ABC-3");
        s = sess_create(SV_AX25, SK_L2, h);
        ASSERT_NE(s, nullptr);
        s->kind = KD_CMD;
        s->level = LEVEL_SYSOP;
        std::snprintf(s->uplink.name, sizeof s->uplink.name, "Q8ABC-3");
    }
    void TearDown() override {
        sess_shutdown();
        g_cfg.max_sessions = saved_max_sessions;
        Ax25Ports::TearDown();
    }
    // What the user sees for one command line run through the node table.
    std::string run(const std::string& line) { return execute(line, nullptr); }
    // The same for a line handed straight to a handler, no command row running.
    std::string call(CommandHandler handler, const std::string& line) {
        return execute(line, handler);
    }

  private:
    std::string execute(const std::string& line, CommandHandler handler) {
        testsupport::Words words(line);
        std::vector<char*>& argv = words.argv;
        FakeConn& c = FakeTransport::conns[s->uplink.handle];
        c.sent.clear();
        // Handlers of other areas still print to the current session.
        CmdCtx ctx = cmd_ctx_session(s);
        int argc = static_cast<int>(argv.size());
        handler ? handler(ctx, argc, argv.data())
                : cmd_execute(ctx, g_node_commands, argc, argv.data());
        out_flush(ctx.out);
        return c.sent;
    }
};

} // namespace ax25test

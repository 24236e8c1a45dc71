#include <gtest/gtest.h>

#include <string>

#include "base/mem.h"
#include "link/listener.h"

namespace {

int receive(const void*, const uint8_t*, int, const void*, Port*, uintptr_t, int) { return 0; }

struct Call {
    uint8_t b[AX25_ADDR_LEN];
};
Call call(const char* text) {
    Call c;
    EXPECT_EQ(ax25_addr_from_text(c.b, text), 1) << text;
    return c;
}

// Every test leaves no record behind once the registry is freed.
class Ax25Listen : public ::testing::Test {
protected:
    ListenerCall* reg = nullptr;
    int32_t live = g_mem.live;
    void TearDown() override {
        ax25_listen_free_all(&reg);
        EXPECT_EQ(reg, nullptr);
        EXPECT_EQ(g_mem.live, live);
    }
    ListenerCall* find(const char* text) { return ax25_listen_find(reg, call(text).b); }
};

TEST_F(Ax25Listen, ExactSsidOrAnySsid) {
    ASSERT_EQ(ax25_listen_add(&reg, call("QB7ABC-1").b, LISTEN_CONNECT, 1, nullptr, 0, 0x06), 0);
    ASSERT_EQ(ax25_listen_add(&reg, call("ABCNOD").b, LISTEN_CONNECT, 1, nullptr, 0, 0x07), 0);
    struct Case {
        const char* text;
        const char* found;  // call of the entry found, or null
    } cases[] = {
        {"QB7ABC-1", "QB7ABC-1"}, {"QB7ABC", nullptr},   {"QB7ABC-2", nullptr},
        {"ABCNOD", "ABCNOD"},     {"ABCNOD-9", "ABCNOD"}, {"ABCNOE", nullptr},
    };
    for (const Case& c : cases) {
        ListenerCall* e = find(c.text);
        if (!c.found) {
            EXPECT_EQ(e, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_STREQ(ax25_addr_text(e->call), c.found);
    }
    // C and H bits on a frame's address do not matter.
    Call with_c = call("QB7ABC-1");
    with_c.b[6] |= 0xE1;
    EXPECT_NE(ax25_listen_find(reg, with_c.b), nullptr);
}

TEST_F(Ax25Listen, OwnCallsForDigipeating) {
    ASSERT_EQ(ax25_listen_add(&reg, call("QB7ABC").b, LISTEN_CONNECT, 1, nullptr, 0, 0x06), 0);
    ASSERT_EQ(ax25_listen_add(&reg, call("HOST").b, LISTEN_AGW, 31, nullptr, 0, 0), 0);
    EXPECT_NE(ax25_listen_own_find(reg, call("QB7ABC").b), nullptr);
    EXPECT_EQ(ax25_listen_own_find(reg, call("HOST").b), nullptr);
    EXPECT_EQ(ax25_listen_own_find(reg, call("OTHER").b), nullptr);
}

TEST_F(Ax25Listen, ListenerJoinsAnAnySsidEntryAndKeepsItsFlags) {
    ASSERT_EQ(ax25_listen_add(&reg, call("NOCALL").b, LISTEN_CONNECT, 1, nullptr, 0, 0x07), 0);
    ASSERT_EQ(ax25_listen_add(&reg, call("NOCALL-5").b, LISTEN_DATAGRAM_PID, 0xCC, receive, 42, 0),
              0);
    ASSERT_EQ(list_count(reg), 1);
    EXPECT_EQ(reg->flags, 0x07);
    ASSERT_EQ(list_count(reg->listeners), 2);
    ListenerEntry* l = ax25_listen_entry_find(reg->listeners, LISTEN_DATAGRAM_PID, 0xCC);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->callback, &receive);
    EXPECT_EQ(l->value, 42u);
    EXPECT_EQ(ax25_listen_entry_find(reg->listeners, LISTEN_DATAGRAM_PID, 0xCD), nullptr);
    EXPECT_EQ(ax25_listen_entry_find(reg->listeners, LISTEN_DATAGRAM, 0xCC), nullptr);
}

// A host program's listener for every SSID of a call (flag 0x01 alone)
// and another's of one SSID of it, registered in either order: the one
// SSID goes to its own listener, every other SSID to the first; either
// goes without taking the other's with it.
TEST_F(Ax25Listen, OneSsidComesBeforeEverySsidInEitherOrder) {
    for (const char* one : {"Q1USR-6", "Q1USR"}) {
        for (bool any_first : {true, false}) {
            SCOPED_TRACE(std::string(one) +
                         (any_first ? ", every SSID first" : ", one SSID first"));
            auto add_any = [&] {
                ASSERT_EQ(ax25_listen_add(&reg, call("Q1USR").b, LISTEN_CONNECT, 60, nullptr, 0,
                                          LISTEN_ANY_SSID),
                          0);
            };
            auto add_one = [&] {
                ASSERT_EQ(ax25_listen_add(&reg, call(one).b, LISTEN_AGW, 31, nullptr, 0, 0), 0);
            };
            if (any_first) add_any();
            add_one();
            if (!any_first) add_any();
            ASSERT_EQ(list_count(reg), 2);
            ListenerCall* exact = find(one);
            ASSERT_NE(exact, nullptr);
            EXPECT_EQ(exact->flags, 0);
            EXPECT_EQ(exact->listeners->kind, LISTEN_AGW);
            EXPECT_EQ(ax25_listen_exact_find(reg, call(one).b), exact);
            ListenerCall* other = find("Q1USR-7");
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->flags, LISTEN_ANY_SSID);
            EXPECT_EQ(ax25_listen_exact_find(reg, call("Q1USR-7").b), nullptr);
            // The one SSID's listener goes: the listener of every SSID takes it.
            ax25_listen_remove(&reg, call(one).b, LISTEN_AGW, 31);
            ASSERT_EQ(find(one), other);
            add_one();
            // The listener of every SSID goes: the one SSID stays taken.
            ax25_listen_remove(&reg, call("Q1USR").b, LISTEN_CONNECT, 60);
            EXPECT_EQ(find("Q1USR-7"), nullptr);
            ASSERT_NE(find(one), nullptr);
            EXPECT_EQ(find(one)->listeners->kind, LISTEN_AGW);
            ax25_listen_remove(&reg, call(one).b, LISTEN_AGW, 31);
            EXPECT_EQ(reg, nullptr);
        }
    }
}

// What a listener of another SSID adds under the node's own alias stays
// the node's: the alias's flags hold for it, and it goes from there.
TEST_F(Ax25Listen, AListenerUnderTheNodesAliasJoinsIt) {
    ASSERT_EQ(ax25_listen_add(&reg, call("QNODE").b, LISTEN_CONNECT, 1, nullptr, 0, 0x07), 0);
    ASSERT_EQ(ax25_listen_add(&reg, call("QNODE-5").b, LISTEN_DATAGRAM_PID, 0xF0, receive, 0, 0),
              0);
    ASSERT_EQ(list_count(reg), 1);
    EXPECT_NE(ax25_listen_own_find(reg, call("QNODE-5").b), nullptr);
    ax25_listen_remove(&reg, call("QNODE-5").b, LISTEN_DATAGRAM_PID, 0xF0);
    EXPECT_EQ(list_count(reg->listeners), 1);
}

TEST_F(Ax25Listen, DuplicateIsRefusedWithoutLeakingTheListener) {
    ASSERT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_RAW, 0, receive, 1, 0), 0);
    int32_t before = g_mem.live;
    EXPECT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_RAW, 0, receive, 2, 0), -9);
    EXPECT_EQ(g_mem.live, before);
    EXPECT_EQ(list_count(reg), 1);
    ASSERT_EQ(list_count(reg->listeners), 1);
    EXPECT_EQ(reg->listeners->value, 1u);
    // Another kind or number under the same call is fine.
    EXPECT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_RAW, 1, receive, 3, 0), 0);
    EXPECT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_DATAGRAM, 0, receive, 4, 0), 0);
    EXPECT_EQ(list_count(reg->listeners), 3);
}

TEST_F(Ax25Listen, MemoryShortageLeavesNothingBehind) {
    int32_t before = g_mem.live;
    mem_fail_next(1);
    EXPECT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_CONNECT, 1, nullptr, 0, 0), -2);
    EXPECT_EQ(reg, nullptr);
    EXPECT_EQ(g_mem.live, before);

    ASSERT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_CONNECT, 1, nullptr, 0, 0), 0);
    before = g_mem.live;
    mem_fail_next(1);
    EXPECT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_RAW, 0, receive, 0, 0), -2);
    EXPECT_EQ(g_mem.live, before);
    EXPECT_EQ(list_count(reg->listeners), 1);
}

TEST_F(Ax25Listen, RemoveLastListenerRemovesTheCall) {
    ASSERT_EQ(ax25_listen_add(&reg, call("AAA").b, LISTEN_CONNECT, 1, nullptr, 0, 0), 0);
    ASSERT_EQ(ax25_listen_add(&reg, call("BBB").b, LISTEN_CONNECT, 2, nullptr, 0, 0), 0);
    ASSERT_EQ(ax25_listen_add(&reg, call("BBB").b, LISTEN_RAW, 0, receive, 0, 0), 0);
    // Missing call or missing listener: nothing happens.
    ax25_listen_remove(&reg, call("CCC").b, LISTEN_CONNECT, 1);
    ax25_listen_remove(&reg, call("BBB").b, LISTEN_CONNECT, 9);
    EXPECT_EQ(list_count(reg), 2);

    ax25_listen_remove(&reg, call("BBB").b, LISTEN_CONNECT, 2);
    ASSERT_NE(find("BBB"), nullptr);
    EXPECT_EQ(list_count(find("BBB")->listeners), 1);
    ax25_listen_remove(&reg, call("BBB").b, LISTEN_RAW, 0);
    EXPECT_EQ(find("BBB"), nullptr);
    ax25_listen_remove(&reg, call("AAA").b, LISTEN_CONNECT, 1);
    EXPECT_EQ(reg, nullptr);
    EXPECT_EQ(find("AAA"), nullptr);
}

TEST_F(Ax25Listen, SessionEntryIsTheFirstWithoutCallback) {
    EXPECT_EQ(ax25_listen_session_entry(nullptr), nullptr);
    ASSERT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_RAW, 0, receive, 0, 0), 0);
    EXPECT_EQ(ax25_listen_session_entry(reg), nullptr);
    ASSERT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_CONNECT, 100, nullptr, 0, 0), 0);
    ASSERT_EQ(ax25_listen_add(&reg, call("Q4ABC").b, LISTEN_CONNECT, 101, nullptr, 0, 0), 0);
    ListenerEntry* s = ax25_listen_session_entry(reg);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, LISTEN_CONNECT);
    EXPECT_EQ(s->number, 100);
}

}  // namespace

// Name services: message parsing, the cache, DOMAIN.SYS, the server on the
// node's own stack (raw-IP ports whose output is recorded) and the
// resolver against a fake upstream server on a loopback address.
#include "support/ip_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "base/mem.h"
#include "base/process.h"
#include "base/runtime.h"
#include "ip/dns.h"
#include "ip/icmp.h"
#include "ip/namewait.h"
#include "support/work_dir.h"

using namespace iptest;

namespace {
const uint32_t CLIENT = addr(10, 44, 0, 1);

Bytes name_bytes(const std::string& dotted) {
    Bytes b(300);
    int n = dns_encode_name(dotted.c_str(), b.data(), static_cast<int>(b.size()));
    EXPECT_GT(n, 0) << dotted;
    b.resize(static_cast<size_t>(n > 0 ? n : 0));
    return b;
}

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

Bytes query(uint16_t id, const std::string& name, uint16_t type = DNS_T_A,
            uint16_t flags = DNS_F_RD) {
    Bytes m;
    put16(m, id);
    put16(m, flags);
    put16(m, 1);
    put16(m, 0);
    put16(m, 0);
    put16(m, 0);
    Bytes n = name_bytes(name);
    m.insert(m.end(), n.begin(), n.end());
    put16(m, type);
    put16(m, DNS_C_IN);
    return m;
}

struct Rr {
    std::string name;
    uint16_t type;
    uint32_t ttl;
    uint32_t a;         // A
    std::string target; // CNAME
};

// A reply to a question with answer records (names written out, no compression).
Bytes reply(uint16_t id, const std::string& qname, int rcode, const std::vector<Rr>& answers) {
    Bytes m = query(id, qname);
    m[2] = 0x81;
    m[3] = static_cast<uint8_t>(0x80 | rcode);
    m[7] = static_cast<uint8_t>(answers.size());
    for (const Rr& r : answers) {
        Bytes n = name_bytes(r.name);
        m.insert(m.end(), n.begin(), n.end());
        put16(m, r.type);
        put16(m, DNS_C_IN);
        put32(m, r.ttl);
        if (r.type == DNS_T_A) {
            put16(m, 4);
            put32(m, r.a);
        } else {
            Bytes t = name_bytes(r.target);
            put16(m, static_cast<uint16_t>(t.size()));
            m.insert(m.end(), t.begin(), t.end());
        }
    }
    return m;
}

// The decoded reply the node sent to a client: header, question, answer address.
struct Answer {
    DnsHeader h{};
    DnsQuestion q{};
    uint32_t addr = 0, ttl = 0;
};

Answer decode_answer(const Bytes& d) {
    Answer a;
    IpHeader ip = header_of(d);
    int hl = 20 + ip.option_length;
    const uint8_t* msg = d.data() + hl + 8;
    int len = static_cast<int>(d.size()) - hl - 8;
    EXPECT_EQ(dns_parse_header(&a.h, msg, len), 12);
    int pos = 12;
    EXPECT_EQ(dns_parse_question(&a.q, msg, len, &pos), 0);
    if (a.h.ancount) {
        DnsRecord r;
        EXPECT_EQ(dns_parse_record(&r, msg, len, &pos), 1);
        a.addr = r.addr;
        a.ttl = r.ttl;
    }
    return a;
}

// A name server on a loopback address of its own at port 53, which the test
// reads and answers by hand.
struct FakeServer {
    int fd = -1;
    uint32_t address = 0;
    FakeServer() {
        std::random_device rd;
        for (int attempt = 0; attempt < 20 && fd < 0; attempt++) {
            address = addr(127, 100 + static_cast<int>(rd() % 100),
                           static_cast<int>(rd() % 250) + 1, static_cast<int>(rd() % 250) + 1);
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(53);
            sa.sin_addr.s_addr = htonl(address);
            if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
                fd = s;
            else
                close(s);
        }
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~FakeServer() {
        if (fd >= 0) close(fd);
    }
    // The next query that arrived (empty when none within the time-out).
    Bytes next(bool wait = true) {
        Bytes b(1024);
        ssize_t n = recv(fd, b.data(), b.size(), wait ? 0 : MSG_DONTWAIT);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
};

uint16_t id_of(const Bytes& m) {
    return static_cast<uint16_t>(m[0] << 8 | m[1]);
}

class Dns : public IpStack {
  protected:
    WorkDir dir;
    int32_t saved_dcache = g_cfg.dcache;
    time_t saved_time = g_node_time;
    char saved_domain[sizeof g_cfg.domain]{};
    void SetUp() override {
        // The resolver's queries are processes, all stopped at the end: one
        // another test left running (a shell command's poller) is no part
        // of this test's memory.
        proc_stop_all();
        live = g_mem.live;
        IpStack::SetUp();
        g_node_time = time(nullptr);
        g_dns_replies_refused = 0;
        std::memcpy(saved_domain, g_cfg.domain, sizeof saved_domain);
        std::snprintf(g_cfg.domain, sizeof g_cfg.domain, "ampr.org");
        g_cfg.dcache = 10;
        ASSERT_EQ(dns_init(), 0);
    }
    void TearDown() override {
        dns_deinit();
        proc_stop_all();
        g_cfg.dcache = saved_dcache;
        g_node_time = saved_time;
        std::memcpy(g_cfg.domain, saved_domain, sizeof saved_domain);
        IpStack::TearDown();
    }
    // A query from the client on port 1; the node's answers recorded.
    void ask(const Bytes& q, uint16_t sport = 3333) {
        g_out.clear();
        receive(0, datagram({.src = CLIENT, .dst = addr(10, 44, 0, 2), .proto = IP_PROTO_UDP},
                            udp(CLIENT, addr(10, 44, 0, 2), sport, 53, q)));
    }
    void server_says(uint32_t from, const Bytes& m) {
        dns_udp_input(from, 53, m.data(), static_cast<int>(m.size()), 0, nullptr);
    }
    // Runs the resolver's processes through the ticks up to tick t.
    void run_to_tick(uint32_t t) {
        for (uint32_t k = g_ticks; k <= t; k++) {
            timer_poll_at(k * TICK_MS);
            proc_poll();
        }
    }
    static DnsRecord a_record(const char* name, uint32_t address, uint32_t ttl) {
        DnsRecord r{};
        std::snprintf(r.name, sizeof r.name, "%s", name);
        r.type = DNS_T_A;
        r.cls = DNS_C_IN;
        r.ttl = ttl;
        r.addr = address;
        return r;
    }
};
} // namespace

TEST(DnsMessage, NamesDecodeWithBoundedBackwardPointers) {
    struct Case {
        const char* what;
        Bytes msg;
        int start;
        int result;
        const char* name;
        int end;
    };
    // Offsets: 12-byte header of zeroes first, the name bytes after it.
    Bytes head(12, 0);
    auto with = [&](Bytes tail) {
        Bytes m = head;
        m.insert(m.end(), tail.begin(), tail.end());
        return m;
    };
    const Case cases[] = {
        {"plain", with({2, 'g', 'w', 4, 'a', 'm', 'p', 'r', 0}), 12, 0, "gw.ampr.", 21},
        {"root", with({0}), 12, 0, ".", 13},
        {"pointer back", with({4, 'a', 'm', 'p', 'r', 0, 2, 'g', 'w', 0xC0, 12}), 18, 0, "gw.ampr.",
         23},
        {"pointer to itself", with({0xC0, 12}), 12, -1, nullptr, 0},
        {"pointer forwards", with({0xC0, 14, 0}), 12, -1, nullptr, 0},
        {"two pointers in a loop", with({0xC0, 14, 0xC0, 12}), 14, -1, nullptr, 0},
        {"label past the end", with({5, 'a', 'b'}), 12, -1, nullptr, 0},
        {"no end", with({1, 'a'}), 12, -1, nullptr, 0},
        {"pointer cut off", with({0xC0}), 12, -1, nullptr, 0},
        {"reserved label kind", with({0x40, 'a', 0}), 12, -1, nullptr, 0},
        {"control byte in a label", with({2, 'a', '\n', 0}), 12, -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        int pos = c.start;
        char out[DNS_NAME_MAX + 1] = "";
        EXPECT_EQ(dns_decode_name(c.msg.data(), static_cast<int>(c.msg.size()), &pos, out),
                  c.result)
            << c.what;
        if (c.result == 0) {
            EXPECT_STREQ(out, c.name) << c.what;
            EXPECT_EQ(pos, c.end) << c.what;
        }
    }
    // A name longer than the node keeps is refused, not cut.
    Bytes longname = head;
    for (int i = 0; i < 7; i++) {
        longname.push_back(9);
        for (int k = 0; k < 9; k++)
            longname.push_back('x');
    }
    longname.push_back(0);
    int pos = 12;
    char out[DNS_NAME_MAX + 1];
    EXPECT_EQ(dns_decode_name(longname.data(), static_cast<int>(longname.size()), &pos, out), -1);
}

TEST(DnsMessage, QualifyAddsTheDomainOnlyToSingleWords) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"gw1", "gw1.ampr.org."},
        {"gw1.example.net", "gw1.example.net."},
        {"gw1.example.net.", "gw1.example.net."},
    };
    char out[DNS_NAME_MAX + 1];
    for (const Case& c : cases) {
        ASSERT_EQ(dns_qualify(c.in, "ampr.org", out), 0) << c.in;
        EXPECT_STREQ(out, c.out);
    }
    EXPECT_EQ(dns_qualify(std::string(60, 'x').c_str(), "ampr.org", out), -1);
}

TEST_F(Dns, DottedQuadsNeedNoQueryAndZeroFails) {
    EXPECT_EQ(dns_resolve("10.0.0.1"), static_cast<int32_t>(addr(10, 0, 0, 1)));
    EXPECT_EQ(dns_resolve("[10.0.0.1"), static_cast<int32_t>(addr(10, 0, 0, 1)));
    EXPECT_EQ(dns_resolve("0.0.0.0"), -1);
    EXPECT_EQ(dns_query_count(), 0);
}

TEST_F(Dns, CacheKeepsTheNewestRecordsAndAgesThem) {
    for (int i = 0; i < 11; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "h%d.ampr.org.", i);
        DnsRecord r = a_record(name, addr(44, 0, 0, static_cast<uint8_t>(i + 1)), 100);
        dns_cache_add(&r);
    }
    EXPECT_EQ(dns_cache_count(), 10);
    uint32_t a, ttl;
    EXPECT_EQ(dns_cache_lookup("h0.ampr.org.", &a, &ttl), -1) << "the oldest went";
    ASSERT_EQ(dns_cache_lookup("H10.AMPR.ORG.", &a, &ttl), 0);
    EXPECT_EQ(a, addr(44, 0, 0, 11));

    // Time to live: one record runs out exactly, one never expires.
    dns_cache_clear();
    DnsRecord brief = a_record("brief.ampr.org.", addr(44, 1, 1, 1), 5);
    DnsRecord forever = a_record("forever.ampr.org.", addr(44, 1, 1, 2), 0);
    dns_cache_add(&brief);
    dns_cache_add(&forever);
    run_to_tick(18 * 4);
    ASSERT_EQ(dns_cache_lookup("brief.ampr.org.", &a, &ttl), 0);
    EXPECT_EQ(ttl, 1u);
    run_to_tick(18 * 5);
    EXPECT_EQ(dns_cache_lookup("brief.ampr.org.", &a, &ttl), -1) << "a TTL aged to 0 is gone";
    run_to_tick(18 * 100);
    ASSERT_EQ(dns_cache_lookup("forever.ampr.org.", &a, &ttl), 0);
    EXPECT_EQ(ttl, 0u);
}

TEST_F(Dns, AliasChainsResolveAndLoopsEnd) {
    auto cname = [](const char* name, const char* target) {
        DnsRecord r{};
        std::snprintf(r.name, sizeof r.name, "%s", name);
        std::snprintf(r.data, sizeof r.data, "%s", target);
        r.type = DNS_T_CNAME;
        r.cls = DNS_C_IN;
        r.ttl = 100;
        return r;
    };
    DnsRecord www = cname("www.ampr.org.", "gw.ampr.org.");
    DnsRecord gw = a_record("gw.ampr.org.", addr(44, 2, 2, 2), 100);
    DnsRecord loop1 = cname("l1.ampr.org.", "l2.ampr.org.");
    DnsRecord loop2 = cname("l2.ampr.org.", "l1.ampr.org.");
    for (DnsRecord* r : {&www, &gw, &loop1, &loop2})
        dns_cache_add(r);
    EXPECT_EQ(dns_resolve("www"), static_cast<int32_t>(addr(44, 2, 2, 2)));
    uint32_t a, ttl;
    EXPECT_EQ(dns_cache_lookup("l1.ampr.org.", &a, &ttl), -1);
    // DOMAIN.SYS: the same chains in the file.
    WorkDir::write("DOMAIN.SYS", "z1 IN CNAME z2\nz2 IN CNAME z1\nmail IN MX 10 44.3.3.3\n"
                                 "alias IN CNAME mail\n");
    EXPECT_EQ(dns_zone_lookup("z1.ampr.org.", &a, &ttl), -1);
    ASSERT_EQ(dns_zone_lookup("alias.ampr.org.", &a, &ttl), 0);
    EXPECT_EQ(a, addr(44, 3, 3, 3));
}

TEST_F(Dns, ZoneFileAgesItsRecordsByTheFilesAge) {
    WorkDir::write("DOMAIN.SYS", "; hand-written\n"
                                 "old 3600 IN A 44.4.4.1\n"
                                 "fresh 5000 IN A 44.4.4.2\n"
                                 "forever IN A 44.4.4.3\n"
                                 "mx1 IN MX mail.example.net.\n"
                                 "text IN TXT kept as it is\n");
    // Written 4000 s ago.
    time_t written = g_node_time - 4000;
    timespec times[2] = {{written, 0}, {written, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "DOMAIN.SYS", times, 0), 0);
    uint32_t a, ttl;
    EXPECT_EQ(dns_zone_lookup("old.ampr.org.", &a, &ttl), -1);
    ASSERT_EQ(dns_zone_lookup("fresh.ampr.org.", &a, &ttl), 0);
    EXPECT_NEAR(static_cast<double>(ttl), 1000, 5);
    ASSERT_EQ(dns_zone_lookup("forever.ampr.org.", &a, &ttl), 0);
    EXPECT_EQ(ttl, 0u);
    // A rewrite: what the cache learned first, the used-up record dropped, the
    // rest with the age taken off, comments and unread lines as they were.
    DnsRecord learned = a_record("learned.example.net.", addr(44, 5, 5, 5), 300);
    dns_cache_add(&learned);
    dns_cache_add_negative("gone.example.net.", DNS_C_IN, DNS_T_A, 600);
    ASSERT_EQ(dns_save_domain(true), 0);
    std::string t = WorkDir::read("DOMAIN.SYS");
    std::string fresh_line = t.substr(t.find("fresh.ampr.org."));
    EXPECT_EQ(
        t.substr(0, t.find("; hand")),
        "learned.example.net.\t300\tIN\tA\t44.5.5.5\ngone.example.net.\t600\tIN\tA\t0.0.0.0\n");
    EXPECT_EQ(t.find("old.ampr.org."), std::string::npos) << t;
    EXPECT_NE(t.find("forever.ampr.org.\t0\tIN\tA\t44.4.4.3\n"), std::string::npos) << t;
    EXPECT_NE(t.find("mx1.ampr.org.\t0\tIN\tMX\t0\tmail.example.net.\n"), std::string::npos) << t;
    EXPECT_NE(t.find("text IN TXT kept as it is\n"), std::string::npos) << t;
    unsigned long fresh_ttl =
        std::strtoul(fresh_line.c_str() + fresh_line.find('\t') + 1, nullptr, 10);
    EXPECT_NEAR(static_cast<double>(fresh_ttl), 1000, 5);
    EXPECT_TRUE(WorkDir::exists("DOMAIN.BAK"));
    // The negative record in the file answers -1 at once.
    dns_cache_clear();
    EXPECT_EQ(dns_resolve("gone.example.net"), -1);
}

namespace {
// Dates a file at a whole second long enough ago that the zone may trust
// it; its records without a TTL never age.
time_t date_back(const char* path) {
    time_t then = time(nullptr) - 60;
    timespec times[2] = {{then, 0}, {then, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
    return then;
}

uint32_t zone_addr(const char* name) {
    uint32_t a = 0, ttl;
    return dns_zone_lookup(name, &a, &ttl) == 0 ? a : 0;
}
} // namespace

TEST_F(Dns, ZoneIsReadOnceAndAgainWhenTheFileChanges) {
    WorkDir::write("DOMAIN.SYS", "gw1 IN A 44.9.0.1\ngw2 IN A 44.9.0.2\n");
    // Written this moment, it is read at every lookup: where the file
    // system's clock is coarse, another write of the same size within its
    // tick would leave every stamp as it is.
    uint32_t reads = dns_zone_reads();
    EXPECT_EQ(zone_addr("gw1.ampr.org."), addr(44, 9, 0, 1));
    EXPECT_EQ(zone_addr("gw1.ampr.org."), addr(44, 9, 0, 1));
    EXPECT_EQ(dns_zone_reads(), reads + 2);
    // Still for a while: read once.
    date_back("DOMAIN.SYS");
    reads = dns_zone_reads();
    EXPECT_EQ(zone_addr("gw1.ampr.org."), addr(44, 9, 0, 1));
    EXPECT_EQ(zone_addr("gw2.ampr.org."), addr(44, 9, 0, 2));
    EXPECT_EQ(zone_addr("gw3.ampr.org."), 0u);
    EXPECT_EQ(dns_zone_reads(), reads + 1) << "one reading answers every lookup";

    // Edited in place to the same size: the next lookup sees it, and so does
    // the one after a second edit of the same size in the same moment.
    WorkDir::write("DOMAIN.SYS", "gw1 IN A 44.9.0.7\ngw2 IN A 44.9.0.2\n");
    EXPECT_EQ(zone_addr("gw1.ampr.org."), addr(44, 9, 0, 7));
    WorkDir::write("DOMAIN.SYS", "gw1 IN A 44.9.0.8\ngw2 IN A 44.9.0.2\n");
    EXPECT_EQ(zone_addr("gw1.ampr.org."), addr(44, 9, 0, 8));

    // Replaced by another file of the same size and the same date to the
    // nanosecond, as an editor that saves beside and renames may leave it.
    time_t then = date_back("DOMAIN.SYS");
    EXPECT_EQ(zone_addr("gw1.ampr.org."), addr(44, 9, 0, 8));
    WorkDir::write("DOMAIN.NEW", "gw1 IN A 44.9.0.9\ngw2 IN A 44.9.0.2\n");
    timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "DOMAIN.NEW", times, 0), 0);
    ASSERT_EQ(std::rename("DOMAIN.NEW", "DOMAIN.SYS"), 0);
    EXPECT_EQ(zone_addr("gw1.ampr.org."), addr(44, 9, 0, 9));

    // The default domain names the records: another one reads them again.
    std::snprintf(g_cfg.domain, sizeof g_cfg.domain, "example.net");
    EXPECT_EQ(zone_addr("gw1.ampr.org."), 0u);
    EXPECT_EQ(zone_addr("gw1.example.net."), addr(44, 9, 0, 9));

    // Gone: nothing answers and nothing is held.
    int live = g_mem.live;
    ASSERT_EQ(std::remove("DOMAIN.SYS"), 0);
    EXPECT_EQ(zone_addr("gw1.example.net."), 0u);
    EXPECT_LT(g_mem.live, live);
}

TEST_F(Dns, HeldZoneKeepsTheFilesOrderForEachName) {
    // Dated a minute back: the record of TTL 10 has run out.
    WorkDir::write("DOMAIN.SYS", "dup 10 IN A 44.11.0.1\n"
                                 "; a comment\n"
                                 "DUP IN A 44.11.0.2\n"
                                 "dup IN A 44.11.0.3\n"
                                 "via IN CNAME dup\n"
                                 "via IN A 44.11.0.4\n"
                                 "mx IN MX 5 Dup\n"
                                 "direct IN MX 5 44.11.0.6\n"
                                 "a1 IN CNAME a2\na2 IN CNAME a1\n");
    date_back("DOMAIN.SYS");
    struct Case {
        const char* name;
        uint32_t addr; // 0: none
    } cases[] = {
        {"dup.ampr.org.", addr(44, 11, 0, 2)},
        {"Dup.AMPR.org.", addr(44, 11, 0, 2)},
        {"via.ampr.org.", addr(44, 11, 0, 2)},
        {"mx.ampr.org.", addr(44, 11, 0, 2)},
        {"direct.ampr.org.", addr(44, 11, 0, 6)},
        {"a1.ampr.org.", 0},
        {"du.ampr.org.", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zone_addr(c.name), c.addr) << c.name;
    DnsRecord r;
    ASSERT_EQ(dns_zone_find_addr(addr(44, 11, 0, 3), &r), 0);
    EXPECT_STREQ(r.name, "dup.ampr.org.");
    EXPECT_EQ(dns_zone_find_addr(addr(44, 11, 0, 1), &r), -1) << "run out";
    ASSERT_EQ(dns_zone_find_prefix("vi", &r), 0);
    EXPECT_EQ(r.addr, addr(44, 11, 0, 4));
}

TEST_F(Dns, ZoneBeyondItsBoundIsReadFromTheFileAndNotHeld) {
    std::string text;
    for (int i = 0; i <= DNS_ZONE_RECORDS_MAX; i++)
        text += "h" + std::to_string(i) + " IN A 44.12." + std::to_string(i / 250) + "." +
                std::to_string(i % 250 + 1) + "\n";
    WorkDir::write("DOMAIN.SYS", text);
    date_back("DOMAIN.SYS");
    int live = g_mem.live;
    uint32_t reads = dns_zone_reads();
    int last = DNS_ZONE_RECORDS_MAX;
    std::string name = "h" + std::to_string(last) + ".ampr.org.";
    EXPECT_EQ(zone_addr(name.c_str()),
              addr(44, 12, static_cast<uint8_t>(last / 250), static_cast<uint8_t>(last % 250 + 1)));
    EXPECT_EQ(zone_addr("h0.ampr.org."), addr(44, 12, 0, 1));
    EXPECT_EQ(g_mem.live, live) << "nothing held";
    EXPECT_EQ(dns_zone_reads(), reads + 1) << "not tried again for every lookup";
    // One record fewer is held.
    WorkDir::write("DOMAIN.SYS", text.substr(0, text.rfind('h')));
    date_back("DOMAIN.SYS");
    EXPECT_EQ(zone_addr(name.c_str()), 0u);
    EXPECT_EQ(zone_addr("h0.ampr.org."), addr(44, 12, 0, 1));
    EXPECT_GT(g_mem.live, live);
}

TEST_F(Dns, ServerAnswersFromTheZoneAndEchoesTheQuestion) {
    WorkDir::write("DOMAIN.SYS", "gw1 IN A 10.44.0.7\ngw10 60 IN A 10.44.0.8\n");
    ask(query(0x1234, "GW1.ampr.org."));
    ASSERT_EQ(g_out.size(), 1u);
    Answer a = decode_answer(g_out[0].data);
    EXPECT_EQ(a.h.id, 0x1234);
    EXPECT_EQ(a.h.flags & 0x800F, 0x8000);
    EXPECT_EQ(a.h.flags & DNS_F_RD, DNS_F_RD);
    EXPECT_STREQ(a.q.name, "GW1.ampr.org.") << "the question as asked";
    EXPECT_EQ(a.addr, addr(10, 44, 0, 7));
    EXPECT_EQ(a.ttl, 500u);
    EXPECT_EQ(header_of(g_out[0].data).dest, CLIENT);

    struct Case {
        const char* what;
        const char* name;
        uint16_t type;
        int rcode;
        int answers;
        bool authoritative;
    } cases[] = {
        // What the node knows comes through its cache: never authoritative.
        {"AAAA of a zone name: no data at once", "gw1.ampr.org.", DNS_T_AAAA, 0, 0, false},
        {"MX of a zone name", "gw10.ampr.org.", DNS_T_MX, 0, 0, false},
        {"AAAA of an unknown name", "nowhere.ampr.org.", DNS_T_AAAA, DNS_RCODE_NOTIMP, 0, true},
        {"A of an unknown name, no server to ask", "nowhere.ampr.org.", DNS_T_A, DNS_RCODE_NXDOMAIN,
         0, true},
    };
    for (const Case& c : cases) {
        ask(query(7, c.name, c.type));
        ASSERT_EQ(g_out.size(), 1u) << c.what;
        Answer r = decode_answer(g_out[0].data);
        EXPECT_EQ(r.h.flags & 0x0F, c.rcode) << c.what;
        EXPECT_EQ(r.h.ancount, c.answers) << c.what;
        EXPECT_EQ(r.q.type, c.type) << c.what;
        EXPECT_EQ((r.h.flags & DNS_F_AA) != 0, c.authoritative) << c.what;
    }
    // Runts and messages without a question get nothing.
    ask(Bytes(11, 0));
    ask(Bytes(12, 0));
    EXPECT_TRUE(g_out.empty());
}

TEST_F(Dns, ForwardsTakeOnlyTheReplyToTheQuestionAsked) {
    FakeServer up;
    ASSERT_GE(up.fd, 0);
    ASSERT_EQ(dns_server_add(up.address, nullptr, 0), 0);
    ask(query(0x4444, "far.example.net."));
    EXPECT_TRUE(g_out.empty()) << "the client waits for the upstream answer";
    Bytes sent = up.next();
    ASSERT_EQ(sent.size(), static_cast<size_t>(DNS_MSG_MAX)) << "the zero-padded query";
    EXPECT_EQ(dns_forward_count(), 1);
    ask(query(0x4444, "far.example.net."));
    Bytes again = up.next();
    EXPECT_EQ(dns_forward_count(), 1) << "the same query twice: one forward";

    // Forgeries: a wrong identifier, the right one from an address that is
    // no listed server, the right one with another question.
    const uint32_t good = addr(44, 9, 9, 9), bad = addr(44, 6, 6, 6);
    server_says(up.address, reply(static_cast<uint16_t>(id_of(sent) ^ 0x5555), "far.example.net.",
                                  0, {{"far.example.net.", DNS_T_A, 300, bad, ""}}));
    server_says(addr(127, 1, 2, 3), reply(id_of(sent), "far.example.net.", 0,
                                          {{"far.example.net.", DNS_T_A, 300, bad, ""}}));
    server_says(up.address, reply(id_of(sent), "other.example.net.", 0,
                                  {{"other.example.net.", DNS_T_A, 300, bad, ""}}));
    EXPECT_TRUE(g_out.empty());
    uint32_t a, ttl;
    EXPECT_EQ(dns_cache_lookup("far.example.net.", &a, &ttl), -1);
    EXPECT_EQ(dns_cache_lookup("other.example.net.", &a, &ttl), -1);
    EXPECT_EQ(g_dns_replies_refused, 3u);

    // The true answer: an alias chain, and a record about a stranger's name
    // that is not believed.
    server_says(up.address, reply(id_of(again), "far.example.net.", 0,
                                  {{"far.example.net.", DNS_T_CNAME, 300, 0, "near.example.net."},
                                   {"near.example.net.", DNS_T_A, 0, good, ""},
                                   {"bank.example.com.", DNS_T_A, 300, bad, ""}}));
    ASSERT_EQ(g_out.size(), 1u);
    Answer r = decode_answer(g_out[0].data);
    EXPECT_EQ(r.h.id, 0x4444);
    EXPECT_EQ(r.addr, good);
    EXPECT_EQ(dns_forward_count(), 0);
    EXPECT_EQ(dns_cache_lookup("bank.example.com.", &a, &ttl), -1);
    ASSERT_EQ(dns_cache_lookup("near.example.net.", &a, &ttl), 0);
    EXPECT_EQ(ttl, DNS_FAIL_TTL) << "a TTL of 0 is kept 60 s";
    // A reply that comes again (same identifier) is taken only once.
    server_says(up.address, reply(id_of(again), "far.example.net.", 0,
                                  {{"far.example.net.", DNS_T_A, 300, bad, ""}}));
    ASSERT_EQ(dns_cache_lookup("far.example.net.", &a, &ttl), 0);
    EXPECT_EQ(a, good);
}

TEST_F(Dns, ResolverSendsFourTimesThenTriesTheNextServer) {
    FakeServer silent, second;
    ASSERT_GE(silent.fd, 0);
    ASSERT_GE(second.fd, 0);
    ASSERT_EQ(dns_server_add(silent.address, nullptr, 0), 0);
    ASSERT_EQ(dns_server_add(second.address, nullptr, 0), 0);
    EXPECT_EQ(dns_resolve("q1abc"), 0);
    EXPECT_EQ(dns_resolve("Q1ABC"), 0) << "one pending query per name";
    EXPECT_EQ(dns_query_count(), 1);
    int to_silent = 0;
    Bytes q;
    for (uint32_t t = 1; t < 500 && q.empty(); t++) {
        run_to_tick(t);
        while (!silent.next(false).empty())
            to_silent++;
        q = second.next(false);
    }
    EXPECT_EQ(to_silent, 4) << "the first send and three repeats";
    ASSERT_FALSE(q.empty());
    DnsHeader h;
    ASSERT_EQ(dns_parse_header(&h, q.data(), static_cast<int>(q.size())), 12);
    EXPECT_EQ(h.flags, DNS_F_RD);
    server_says(second.address, reply(h.id, "q1abc.ampr.org.", 0,
                                      {{"q1abc.ampr.org.", DNS_T_A, 300, addr(44, 7, 7, 7), ""}}));
    run_to_tick(g_ticks + 1);
    EXPECT_EQ(dns_query_count(), 0);
    EXPECT_EQ(dns_resolve("q1abc"), static_cast<int32_t>(addr(44, 7, 7, 7)));
    EXPECT_EQ(dns_server_at(0)->failures, 1u);
    EXPECT_EQ(dns_server_at(1)->replies, 1u);

    // NXDOMAIN is kept: the next call fails at once, without a query.
    EXPECT_EQ(dns_resolve("q9zzz"), 0);
    run_to_tick(g_ticks + 1);
    Bytes nx;
    for (int k = 0; k < 5 && nx.empty(); k++)
        nx = silent.next(false);
    ASSERT_FALSE(nx.empty());
    server_says(silent.address, reply(id_of(nx), "q9zzz.ampr.org.", DNS_RCODE_NXDOMAIN, {}));
    run_to_tick(g_ticks + 1);
    EXPECT_EQ(dns_resolve("q9zzz"), -1);
    EXPECT_EQ(dns_query_count(), 0);
}

TEST_F(Dns, DomainServerIsAskedAloneAndOnlyFourTimes) {
    FakeServer general, local;
    ASSERT_EQ(dns_server_add(general.address, nullptr, 0), 0);
    ASSERT_EQ(dns_server_add(local.address, "example.net", 0), 0);
    EXPECT_STREQ(dns_server_at(1)->domain, "example.net.");
    EXPECT_EQ(dns_server_for("gw.example.net."), dns_server_at(1));
    EXPECT_EQ(dns_server_for("gw.myexample.net."), dns_server_at(0)) << "whole labels only";
    EXPECT_EQ(dns_resolve("gw.example.net"), 0);
    run_to_tick(600);
    int to_local = 0;
    while (!local.next(false).empty())
        to_local++;
    EXPECT_EQ(to_local, 4);
    EXPECT_TRUE(general.next(false).empty());
    EXPECT_EQ(dns_resolve("gw.example.net"), -1);
    EXPECT_EQ(dns_server_add(local.address, nullptr, 0), -1) << "listed already";
    EXPECT_EQ(dns_server_drop(local.address, 3), -1) << "another port's";
    EXPECT_EQ(dns_server_drop(local.address, 0), 0);
    EXPECT_EQ(dns_server_count(), 1);
}

TEST_F(Dns, CommandsListServersAndCacheAndHostLooksUp) {
    EXPECT_EQ(run(dns_cmd, "DNS ADD 44.1.2.3 example.net"), "Ok\n");
    EXPECT_EQ(run(dns_cmd, "DNS ADD 44.1.2.3"), "Error!\n");
    EXPECT_EQ(run(dns_cmd, "DNS FROB"), "Syntax: DN[s] <A[dd] | C[ache] | D[rop] | L[ist]>\n");
    EXPECT_EQ(run(dns_cmd, "DNS LIST"),
              "Domain Servers:\n\n"
              "IP Address     Timeout  Tries   SRTT   Queries  Responses  Timeouts  Fails Type\n"
              "44.1.2.3          1980      0    990         0          0         0      0    0\n"
              "\t\tDomain: example.net.\n"
              "(End of list)\n");
    EXPECT_EQ(run(dns_cmd, "DNS DROP 44.1.2.3"), "Ok\n");
    EXPECT_EQ(run(dns_cmd, "DNS DROP 44.1.2.3"), "Error!\n");

    WorkDir::write("DOMAIN.SYS", "gw10 IN A 44.8.0.10\ngw1 IN A 44.8.0.1\nwww IN CNAME gw1\n");
    EXPECT_EQ(
        run(dns_cmd_host, "HOST gw1"),
        "Host name information for gw1:\n\n  Hostname: gw1.ampr.org.\n  Address:  44.8.0.1\n");
    EXPECT_EQ(run(dns_cmd_host, "HOST 44.8.0.10"),
              "Host name information for 44.8.0.10:\n\n  Hostname: gw10.ampr.org.\n  Address:  "
              "44.8.0.10\n");
    EXPECT_EQ(run(dns_cmd_host, "HOST 44.8.0.99"), "Host \"44.8.0.99\" unknown\n");
    std::string cache = run(dns_cmd, "DNS CACHE");
    EXPECT_EQ(cache.substr(0, cache.find('\n', 16) + 1),
              "Domain Cache:\n\n Cls/Typ   TTL  Loc Domain name                              "
              "Address/Data\n");
    EXPECT_NE(cache.find(" IN  A     0     1  gw1.ampr.org."), std::string::npos) << cache;
    EXPECT_NE(cache.find("  Number of Entries:   1\n"), std::string::npos) << cache;
}

namespace {
struct Released {
    uint32_t peer;
    uint16_t port;
    std::string data;
};
std::vector<Released> g_released;
int record_release(uint32_t peer, uint16_t port, const uint8_t* d, int n) {
    g_released.push_back(
        {peer, port, std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n))});
    return 0;
}

class HeldDatagrams : public Dns {
  protected:
    int (*saved_send)(uint32_t, uint16_t, const uint8_t*, int) = g_namewait_send;
    void SetUp() override {
        Dns::SetUp();
        g_released.clear();
        g_namewait_send = record_release;
    }
    void TearDown() override {
        namewait_clear();
        g_namewait_send = saved_send;
        Dns::TearDown();
    }
    static void hold(const char* name, uint16_t port, const char* text) {
        ASSERT_EQ(namewait_add(name, port, NAMEWAIT_KIND_IPUDP,
                               reinterpret_cast<const uint8_t*>(text),
                               static_cast<int>(std::strlen(text))),
                  0);
    }
};
} // namespace

TEST_F(HeldDatagrams, EachNameReleasesItsOwnInTheOrderHeld) {
    hold("gw1", 9400, "one");
    hold("gw10", 9400, "ten");
    hold("gw1", 9401, "two");
    namewait_release("gw10.ampr.org.", addr(44, 0, 0, 10));
    ASSERT_EQ(g_released.size(), 1u) << "gw1 does not take gw10's address";
    EXPECT_EQ(g_released[0].data, "ten");
    namewait_release("gw1.ampr.org.", 0);
    EXPECT_EQ(g_released.size(), 1u) << "no address, nothing goes";
    namewait_release("GW1.AMPR.ORG.", addr(44, 0, 0, 1));
    ASSERT_EQ(g_released.size(), 3u);
    EXPECT_EQ(g_released[1].data, "one");
    EXPECT_EQ(g_released[1].port, 9400);
    EXPECT_EQ(g_released[2].data, "two");
    EXPECT_EQ(g_released[2].peer, addr(44, 0, 0, 1));
    EXPECT_EQ(namewait_count(), 0);
    // Bounded per name.
    for (int i = 0; i < NAMEWAIT_PER_NAME_MAX; i++)
        hold("busy", 1, "x");
    EXPECT_EQ(
        namewait_add("busy", 1, NAMEWAIT_KIND_IPUDP, reinterpret_cast<const uint8_t*>("x"), 1), -2);
    hold("other", 1, "y");
}

TEST_F(HeldDatagrams, ANameThatNeverResolvesLetsGoWithinSeventySeconds) {
    run_to_tick(18);
    hold("never.example.net", 9400, "lost");
    run_to_tick(18 * 60);
    EXPECT_EQ(namewait_count(), 1);
    run_to_tick(18 * 71 + 1);
    EXPECT_EQ(namewait_count(), 0);
    EXPECT_TRUE(g_released.empty());
}

TEST_F(HeldDatagrams, ATunnelRouteHoldsUntilItsGatewayIsResolved) {
    FakeServer up;
    ASSERT_GE(up.fd, 0);
    ASSERT_EQ(dns_server_add(up.address, nullptr, 0), 0);
    ASSERT_EQ(ip_route_add(addr(44, 60, 0, 0), 16, "tun.example.net", 9400, 'u', 1, 0, false), 0);
    receive(0, datagram({.dst = addr(44, 60, 0, 9)}, icmp(ICMP_ECHO, 0)));
    receive(0, datagram({.dst = addr(44, 60, 0, 9), .id = 2}, icmp(ICMP_ECHO, 0)));
    EXPECT_EQ(namewait_count(), 2);
    EXPECT_EQ(g_stats.ip_encap_error, 0u);
    Bytes q = up.next();
    ASSERT_FALSE(q.empty());
    server_says(up.address, reply(id_of(q), "tun.example.net.", 0,
                                  {{"tun.example.net.", DNS_T_A, 300, addr(192, 0, 2, 60), ""}}));
    run_to_tick(g_ticks + 1);
    ASSERT_EQ(g_released.size(), 2u);
    EXPECT_EQ(g_released[0].peer, addr(192, 0, 2, 60));
    EXPECT_EQ(g_released[0].port, 9400);
    EXPECT_EQ(header_of(Bytes(g_released[0].data.begin(), g_released[0].data.end())).id, 1);
    EXPECT_EQ(header_of(Bytes(g_released[1].data.begin(), g_released[1].data.end())).id, 2);
}

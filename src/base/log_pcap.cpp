// Packet captures in the classic pcap format: one file per day and link type.
#include <cstdio>
#include <cstring>

#include "base/runtime.h"
#include "base/log.h"
#include "platform/platform.h"

static constexpr uint32_t PCAP_SNAPLEN = 65535;

struct PcapGlobalHeader {
    uint32_t magic;
    uint16_t version_major, version_minor;
    int32_t thiszone;
    uint32_t sigfigs;
    uint32_t snaplen;
    uint32_t linktype;
};
static_assert(sizeof(PcapGlobalHeader) == 24);

struct PcapRecordHeader {
    uint32_t seconds, microseconds, captured, length;
};
static_assert(sizeof(PcapRecordHeader) == 16);

// Captures obey the same free-space gate as the log: a full disk must not be
// filled further by traffic.
void log_pcap(int linktype, const uint8_t* data, int length) {
    if (!g_log_disk_ok || !data || length < 0) return;
    struct tm tm {};
    plat_localtime(node_time_now(), &tm);
    char name[48], path[64];
    snprintf(name, sizeof name, "LOG/%02d%02d%02d_%d.pcap", tm.tm_year % 100, tm.tm_mon + 1,
             tm.tm_mday, linktype);
    plat_path(path, sizeof path, name);
    FILE* f = fopen(path, "ab");
    if (!f) return;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    // A record never holds more than the snapshot length a reader accepts;
    // the length on the wire stays the true one.
    uint32_t captured =
        static_cast<uint32_t>(length) > PCAP_SNAPLEN ? PCAP_SNAPLEN : static_cast<uint32_t>(length);
    // A capture stops at the cap of the logs: traffic that floods it must
    // not fill the disk.
    if (size < 0 || size + static_cast<long long>(sizeof(PcapRecordHeader) + captured) +
                            static_cast<long long>(size == 0 ? sizeof(PcapGlobalHeader) : 0) >
                        g_log_daily_max) {
        fclose(f);
        return;
    }
    if (size == 0) {
        PcapGlobalHeader h{0xA1B2C3D4u, 2, 4, 0, 0, PCAP_SNAPLEN, static_cast<uint32_t>(linktype)};
        fwrite(&h, sizeof h, 1, f);
    }
    int64_t sec = 0;
    int32_t usec = 0;
    plat_time_of_day(&sec, &usec);
    if (sec <= 0) {
        sec = g_node_time;
        usec = 0;
    }
    PcapRecordHeader r{static_cast<uint32_t>(sec), static_cast<uint32_t>(usec), captured,
                       static_cast<uint32_t>(length)};
    fwrite(&r, sizeof r, 1, f);
    if (captured) fwrite(data, 1, captured, f);
    fclose(f);
}

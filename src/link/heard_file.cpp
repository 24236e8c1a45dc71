// MHEARD.SYS: the port heard lists saved across restarts, one line a slot,
// each port newest first so that loading rebuilds the same order.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/output.h"
#include "link/ax25.h"
#include "link/heard.h"
#include "link/port.h"
#include "platform/platform.h"

namespace {
constexpr const char* k_mh_file = "MHEARD.SYS";
constexpr int LINE_MAX = 255;

bool saved(const Port* p) {
    return (p->flags & PORT_MHEARD) && (p->mhflags & MHF_SAVE);
}

// Fills the first empty slot of the port (a full list is left alone) and
// adds the node-wide record.
void load_line(Port* p, const MhPortEntry& e) {
    int count;
    MhPortEntry* slots = mh_port_slots(p, &count);
    if (!slots) return;
    for (int i = 0; i < count; i++) {
        if (slots[i].frames != 0) continue;
        slots[i] = e;
        break;
    }
    mh_all_add(p->number, e);
}

// One line: "port call flags frames first last via lat lon"; -1 when any
// field is missing or out of range.
int parse_line(const char* line, int* port, MhPortEntry* e) {
    char call[16], via[16];
    unsigned frames;
    unsigned long first, last;
    long lat, lon;
    int flags;
    if (std::sscanf(line, "%d %15s %d %u %lx %lx %15s %ld %ld", port, call, &flags, &frames, &first,
                    &last, via, &lat, &lon) != 9)
        return -1;
    if (*port <= 0 || frames == 0 || frames > 0x7FFFFFFFu || first == 0 || last == 0 ||
        first > 0xFFFFFFFFul || last > 0xFFFFFFFFul)
        return -1;
    std::memset(e, 0, sizeof *e);
    if (ax25_addr_from_text(e->call, call) != 1 || ax25_addr_valid(e->call) < 0 ||
        ax25_addr_blank(e->call))
        return -1;
    if (std::strcmp(via, "-") != 0 && (ax25_addr_from_text(e->via, via) != 1 ||
                                       ax25_addr_valid(e->via) < 0 || ax25_addr_blank(e->via)))
        return -1;
    e->flags = static_cast<uint32_t>(flags);
    e->frames = static_cast<int32_t>(frames);
    e->first_heard = static_cast<uint32_t>(first);
    e->last_heard = static_cast<uint32_t>(last);
    if (e->flags & MH_POSITION) {
        e->pos.lat = static_cast<int32_t>(lat);
        e->pos.lon = static_cast<int32_t>(lon);
    }
    return 0;
}
} // namespace

void mh_save() {
    FILE* f = plat_rewrite_open(k_mh_file, "w");
    if (!f) return;
    for (Port* p = g_ports; p; p = list_next(p)) {
        if (!saved(p) || !p->mh_slots) continue;
        for (int i = 0; i < p->mh_count && p->mh_slots[i].frames > 0; i++) {
            const MhPortEntry& e = p->mh_slots[i];
            // A frame from or via a blank callsign is heard like any other,
            // but a blank call prints as nothing (with SSID 0): the line
            // would lose a field and load as some other station.
            if (ax25_addr_blank(e.call)) continue;
            char call[AX25_CALL_TEXT_MAX], via[AX25_CALL_TEXT_MAX] = "-";
            ax25_addr_to_text(e.call, call);
            if (e.via[0] && !ax25_addr_blank(e.via)) ax25_addr_to_text(e.via, via);
            std::fprintf(f, "%d %s %u %u %lx %lx %s %ld %ld\n", p->number, call, e.flags,
                         static_cast<unsigned>(e.frames), static_cast<unsigned long>(e.first_heard),
                         static_cast<unsigned long>(e.last_heard), via,
                         static_cast<long>(e.pos.lat), static_cast<long>(e.pos.lon));
        }
    }
    if (plat_rewrite_close(f, k_mh_file) < 0)
        log_printf(LOG_AX25, LVL_ERROR, "%s not saved: the old list stays", k_mh_file);
}

void mh_load() {
    FILE* f = util_fopen_read(k_mh_file);
    if (!f) return;
    char line[LINE_MAX];
    while (std::fgets(line, sizeof line, f)) {
        if (!std::strchr(line, '\n') && !std::feof(f)) {
            // Longer than any line the node writes: skip the rest of it.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        int number;
        MhPortEntry e;
        if (parse_line(line, &number, &e) < 0) continue;
        Port* p = port_find(number);
        if (p && saved(p)) load_line(p, e);
    }
    std::fclose(f);
}

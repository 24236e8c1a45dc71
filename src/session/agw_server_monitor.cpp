// Frames the node hears and sends, copied to clients that asked: raw
// frames, and monitor text in the packet engine's own form.
#include <cstdio>
#include <iterator>
#include <cstring>
#include <ctime>

#include "base/util.h"
#include "link/ax25_header.h"
#include "link/ax25_link.h"
#include "link/port.h"
#include "platform/platform.h"
#include "session/agw_server.h"
#include "session/sock_tables.h"

namespace {

struct CtlName {
    uint16_t code;
    const char* name;
};
constexpr CtlName k_s_names[] = {{AX25_CTL_RR, "RR"}, {AX25_CTL_RNR, "RNR"}, {AX25_CTL_REJ, "REJ"}};
constexpr CtlName k_u_names[] = {
    {AX25_CTL_UI, "UI"}, {AX25_CTL_DM, "DM"},     {AX25_CTL_SABM, "SABM"},  {AX25_CTL_DISC, "DISC"},
    {AX25_CTL_UA, "UA"}, {AX25_CTL_FRMR, "FRMR"}, {AX25_CTL_SABME, "SABME"}};

// Information replaced by a short mark, by the PID's low six bits; the
// marks' lengths count their NUL.
struct PidMark {
    uint8_t low_bits;
    const char* text;
};
constexpr PidMark k_pid_marks[] = {{0x0C, "[IP]\r"}, {0x0D, "[ARP]\r"}, {0x0F, "[NETROM]\r"}};

const char* ctl_name(uint16_t control, char* buf, size_t size) {
    if (ax25_ctrl_is_i(control)) return "I";
    bool s = ax25_ctrl_is_s(control);
    uint16_t code = s ? control & 0x0F : control & 0xEF;
    const CtlName* first = s ? k_s_names : k_u_names;
    int count = s ? static_cast<int>(std::size(k_s_names)) : static_cast<int>(std::size(k_u_names));
    for (int i = 0; i < count; i++)
        if (first[i].code == code) return first[i].name;
    std::snprintf(buf, size, "ctrl=%d", control);
    return buf;
}

// The link the frame belongs to decides how its control is read.
int link_modulo(Port* port, const Ax25Header* h, bool sent) {
    if (!port) return 8;
    Ax25Header block;
    if (sent)
        block = *h;
    else
        l2_hdr_reverse(&block, h);
    Ax25Link* link = l2_find_link_hdr(port->number, &block);
    return link && link->mask == 127 ? 128 : 8;
}

void raw_copy(AgwClient* c, int position, const uint8_t* frame, int len) {
    if (len + 1 > AGW_DATA_MAX) return;
    uint8_t data[AGW_DATA_MAX];
    data[0] = static_cast<uint8_t>(position * 16);
    std::memcpy(data + 1, frame, static_cast<size_t>(len));
    agws_send_frame(c, position, 'K', 0, "", "", len + 1, data);
}

} // namespace

int agws_monitor_text(Port* port, bool sent, const uint8_t* frame, int len, uint8_t* out, int size,
                      AgwsMonitorText* info) {
    Ax25Header h;
    int hl = ax25_hdr_parse(&h, frame, len, 0);
    if (hl < 0) return -1;
    int modulo = link_modulo(port, &h, sent);
    if (modulo == 128) hl = ax25_hdr_parse(&h, frame, len, 128);
    if (hl < 0) return -1;
    ax25_addr_to_text(h.source, info->from);
    ax25_addr_to_text(h.dest, info->to);
    bool i_frame = ax25_ctrl_is_i(h.control);
    bool ui = !i_frame && ax25_ctrl_is_u(h.control) && (h.control & 0xEF) == AX25_CTL_UI;
    info->kind = i_frame ? 'I' : ui ? (sent ? 'T' : 'U') : 'S';
    info->pid = 0;
    char cbuf[16];
    char* text = reinterpret_cast<char*>(out);
    int n =
        std::snprintf(text, static_cast<size_t>(size), "%d:Fm %s To %s <%s", agws_port_index(port),
                      info->from, info->to, ctl_name(h.control, cbuf, sizeof cbuf));
    if (h.crpf & AX25_CRPF_PF) util_appendf(text, size, &n, " P/F");
    if (i_frame || ax25_ctrl_is_s(h.control))
        util_appendf(text, size, &n, " R%d", ax25_ctrl_nr(h.control, modulo));
    if (i_frame) util_appendf(text, size, &n, " S%d", ax25_ctrl_ns(h.control, modulo));
    const uint8_t* body = nullptr;
    int body_len = 0;
    if (i_frame || ui) {
        info->pid = hl < len ? frame[hl] : 0;
        body = hl + 1 < len ? frame + hl + 1 : nullptr;
        body_len = hl + 1 < len ? len - hl - 1 : 0;
        for (const PidMark& m : k_pid_marks)
            if ((info->pid & 0x3F) == m.low_bits) {
                body = reinterpret_cast<const uint8_t*>(m.text);
                body_len = static_cast<int>(std::strlen(m.text)) + 1;
            }
        util_appendf(text, size, &n, " pid=%02X Len=%u", info->pid,
                     static_cast<unsigned>(body_len));
    }
    struct tm t {};
    plat_localtime(plat_time_now(), &t);
    util_appendf(text, size, &n, ">[%02d:%02d:%02d]\r", t.tm_hour, t.tm_min, t.tm_sec);
    if (n >= size) n = size - 1;
    if (!i_frame && !ui) return n + 1; // the text and its NUL
    int room = size - n;
    if (body_len > room) body_len = room;
    if (body_len > 0) std::memcpy(out + n, body, static_cast<size_t>(body_len));
    n += body_len;
    bool ends_cr = body_len > 0 && out[n - 1] == '\r';
    if (info->pid == 0xF0 && !ends_cr && n < size) out[n++] = '\r';
    return n;
}

void agws_monitor(void* client, int port_number, int kind, const uint8_t* frame, int len) {
    AgwClient* c = static_cast<AgwClient*>(client);
    Port* port = port_find(port_number);
    int position = agws_port_index(port);
    if (position < 0 || !frame || len <= 0) return;
    // A user hears what everyone on a radio channel hears; the node's LAN,
    // tunnel and Internet links are the sysop's to watch.
    if (!c->trusted && !port->has_radio) return;
    bool sent = (kind & 0x80) != 0;
    if (!sent && (c->monitor & AGWS_MON_RAW)) raw_copy(c, position, frame, len);
    if (!(c->monitor & AGWS_MON_TEXT)) return;
    uint8_t text[AGW_DATA_MAX];
    AgwsMonitorText info{};
    int n = agws_monitor_text(port, sent, frame, len, text, sizeof text, &info);
    if (n < 0) return;
    agws_send_frame(c, position, info.kind, info.pid, info.from, info.to, n, text);
}

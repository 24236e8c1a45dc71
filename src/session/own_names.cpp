// The names and callsigns the node answers to itself, compared as the
// command parser and the AX.25 and NET/ROM listeners read them.
#include "session/own_names.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/ax25_addr.h"
#include "base/command.h"
#include "base/config.h"
#include "base/service.h"
#include "base/settings.h"
#include "link/listener.h"
#include "link/port.h"
#include "netrom/nr.h"
#include "session/appl.h"
#include "session/command.h"
#include "session/session.h"

namespace {
// Longer than any name, command or callsign the node has.
constexpr size_t WORD_MAX = 31;

bool white(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

bool same(const uint8_t* call, const uint8_t* own) {
    return own[0] && ax25_addr_compare(call, own) == AX25_ADDR_SAME;
}

bool same_any_ssid(const uint8_t* call, const uint8_t* own) {
    return own[0] && ax25_addr_compare(call, own) != AX25_ADDR_DIFFERENT;
}

// A registry entry that answers connections for the node: one of its own
// calls, or a connect listener of a node service. Host programs' listeners
// (RHP streams, AGWPE registrations, datagram receivers) do not count.
bool node_entry(const ListenerCall* e) {
    if (!e) return false;
    if (e->flags & LISTEN_OWN_CALL) return true;
    for (const ListenerEntry* l = e->listeners; l; l = list_next(l))
        if (l->kind == LISTEN_CONNECT && !l->callback && l->number != SV_RHPS &&
            l->number != SV_RHPP)
            return true;
    return false;
}

bool appl_call(const uint8_t* call) {
    for (const Appl* a = g_appls; a; a = list_next(a))
        if (((a->flags & APPL_HAS_CALL) && same(call, a->call)) ||
            ((a->flags & APPL_HAS_ALIAS) && same_any_ssid(call, a->alias)))
            return true;
    return false;
}

bool service_name(const char* word) {
    for (int service = 0; service <= SV_BBS; service++)
        if (strcasecmp(sess_service_name(service), word) == 0) return true;
    return false;
}

// A word that names something of the node's: a command (abbreviations
// included), a command alias, an APPL's name or a service's.
bool named_word(const char* word) {
    return cmd_find_row(g_node_commands, word) || cmd_alias_find(word) || appl_find_name(word) ||
           service_name(word);
}

bool owned_word(const char* word) {
    if (named_word(word)) return true;
    uint8_t call[AX25_ADDR_LEN];
    return ax25_addr_from_text(call, word) == 1 && node_owns_call(call);
}

// The first word of text as the command parser reads it, into word
// (WORD_MAX + 1 bytes): its length, 0 when there is none, -1 when it is
// longer than any name of the node's.
int first_word(const char* text, char* word) {
    while (white(static_cast<unsigned char>(*text)))
        text++;
    size_t n = 0;
    while (text[n] && !white(static_cast<unsigned char>(text[n])))
        n++;
    if (n > WORD_MAX) return -1;
    std::memcpy(word, text, n);
    word[n] = 0;
    return static_cast<int>(n);
}

// "NAME-n" is NAME with an SSID: the SSID is cut off. False when the word
// has none.
bool cut_ssid(char* word) {
    char* dash = std::strrchr(word, '-');
    if (!dash || dash == word || !dash[1]) return false;
    for (const char* d = dash + 1; *d; d++)
        if (*d < '0' || *d > '9') return false;
    *dash = 0;
    return true;
}

// The callsign as text, its six characters as they stand (blanks and
// control characters too) and "-n" for an SSID.
void call_text(const uint8_t* call, char* text, size_t size) {
    char chars[7];
    int n = 0;
    for (int i = 0; i < 6; i++)
        chars[n++] = static_cast<char>(call[i] >> 1);
    while (n > 0 && chars[n - 1] == ' ')
        n--;
    chars[n] = 0;
    int ssid = (call[6] >> 1) & 0x0F;
    if (ssid)
        std::snprintf(text, size, "%s-%d", chars, ssid);
    else
        std::snprintf(text, size, "%s", chars);
}
} // namespace

bool node_owns_name(const char* name) {
    if (!name) return true;
    char word[WORD_MAX + 1];
    int n = first_word(name, word);
    if (n == 0) return true;
    if (n < 0) return false;
    if (owned_word(word)) return true;
    return cut_ssid(word) && owned_word(word);
}

bool node_owns_call_as_read(const uint8_t* call) {
    if (node_owns_call(call)) return true;
    char text[16], word[WORD_MAX + 1];
    call_text(call, text, sizeof text);
    int n = first_word(text, word);
    if (n == 0) return true;
    if (n < 0) return false;
    // The callsign itself with its SSID as it stands: the node's call with
    // another SSID is not one the node answers on.
    uint8_t read[AX25_ADDR_LEN];
    if (ax25_addr_from_text(read, word) == 1 && node_owns_call(read)) return true;
    if (named_word(word)) return true;
    return cut_ssid(word) && named_word(word);
}

bool node_call_is_one_word(const uint8_t* call) {
    bool blank = false;
    for (int i = 0; i < 6; i++) {
        if (!ax25_char_valid(call[i])) return false;
        if ((call[i] >> 1) == ' ')
            blank = true;
        else if (blank)
            return false;
    }
    return (call[0] >> 1) != ' ';
}

bool node_name_is_one_word(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

bool node_owns_call(const uint8_t* call) {
    if (same(call, g_nodecall_addr) || same(call, g_chatcall_addr) || same(call, g_pmscall_addr) ||
        same_any_ssid(call, g_nodealias_addr) || same_any_ssid(call, g_chatalias_addr) ||
        same_any_ssid(call, g_pmsalias_addr) || appl_call(call))
        return true;
    for (const Port* p = g_ports; p; p = list_next(p))
        if (node_entry(ax25_listen_find(p->registry, call))) return true;
    return node_entry(nr_local_call_find(call));
}

// Lists every keyword of QUARNEL.CFG from the node's own tables, one per
// line: block, name, value type, minimum, maximum and a note, separated by
// tabs. tools/config_doc.py compares the list with docs/configuration.md
// (and fills in what the reference lacks), so the reference cannot drift
// from what the reader accepts.
//
// Blocks: TOP (top-level keywords, the note says what the reader does with
// a row that is not an ordinary setting), INTERFACE, PORT (only the rows a
// PORT block takes), APPL, CONSOLE, RADIO, and the names the INTERFACE
// keywords TYPE and PROTOCOL take (IFTYPE with its allowed protocols as
// the note, IFPROTOCOL).
#include <cstdio>
#include <string>

#include "aprs/radio.h"
#include "base/config.h"
#include "base/config_rows.h"
#include "console/console_settings.h"
#include "link/iface.h"
#include "link/port_setting.h"
#include "node/node_wire.h"

namespace {

const char* type_name(int type) {
    switch (type) {
    case CFG_T_NONE:
        return "none";
    case CFG_T_INT:
        return "int";
    case CFG_T_TEXT:
        return "text";
    case CFG_T_HEX:
        return "hex";
    case CFG_T_IPADDR:
        return "ipaddr";
    case CFG_T_CALL:
        return "call";
    case CFG_T_CHAR:
        return "char";
    case CFG_T_HWADDR:
        return "hwaddr";
    case CFG_T_DECIMAL:
        return "decimal";
    case CFG_T_COLOUR:
        return "colour";
    case CFG_T_YESNO:
        return "yesno";
    default:
        return "unknown";
    }
}

const char* effect_note(CfgEffect effect) {
    switch (effect) {
    case CfgEffect::REFUSE:
        return "refused";
    case CfgEffect::IGNORE:
        return "ignored";
    case CfgEffect::BLOCK:
        return "block";
    default:
        return "";
    }
}

void row(const char* block, const char* name, int type, long minimum, long maximum,
         const char* note) {
    std::printf("%s\t%s\t%s\t%ld\t%ld\t%s\n", block, name, type_name(type), minimum, maximum, note);
}

void table(const char* block, const ConfigKeyword* rows) {
    for (const ConfigKeyword* k = rows; k->name; k++)
        row(block, k->name, k->type, k->minimum, k->maximum, "");
}

} // namespace

int main() {
    // The same registration start-up does, so a new set of rows shows here.
    node_wire();
    for (int i = 0; i < cfg_main_count(); i++) {
        const CfgMainRow* r = cfg_main_row(i);
        row("TOP", r->name, r->type, r->minimum, r->maximum, effect_note(r->effect));
    }
    table("INTERFACE", g_iface_table);
    for (const PortSetting& s : g_port_settings)
        if (s.flags & PS_BLOCK)
            row("PORT", s.key.name, s.key.type, s.key.minimum, s.key.maximum, "");
    table("APPL", g_appl_table);
    table("CONSOLE", g_console_table);
    table("RADIO", g_radio_table);
    for (int t = 1; t < IF_TYPE_COUNT; t++) {
        if (!iface_type_known(t)) continue;
        std::string allowed;
        for (int p = 0; p < PR_PROTOCOL_COUNT; p++)
            if (iface_protocol_allowed(t, p))
                allowed += std::string(allowed.empty() ? "" : " ") + iface_protocol_name(p);
        row("IFTYPE", g_iface_types[t].name, CFG_T_NONE, 0, 0, allowed.c_str());
    }
    for (int p = 0; p < PR_PROTOCOL_COUNT; p++)
        if (iface_protocol_known(p))
            row("IFPROTOCOL", g_iface_protocols[p].name, CFG_T_NONE, 0, 0, "");
    return 0;
}

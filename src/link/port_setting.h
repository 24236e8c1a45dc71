// Port settings: one row per setting of a port, read by everything that
// sets or shows one. The PORT block of the configuration checks a line's
// value against the row's keyword entry and stores it (port_config_keyword);
// the per-port parameter commands (FRACK 3 5000 ...) read, check, set and
// show it through the same row (port_param_cmd).
//
// A plain number needs no code: the row names its Port field and the value
// is stored narrowed to the field's width. Anything else names a handler.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/config.h"

struct Out;
struct Port;
struct PortSetting;

enum PortSettingFlags : uint8_t {
    PS_BLOCK = 0x01,     // taken as a PORT block line
    PS_COMMAND = 0x02,   // a parameter command shows and sets it
    PS_NODE_WIDE = 0x04, // the command's port 0 form reaches a node-wide value
};

// How a parameter command reads the value word(s).
enum PortParamValueKind : uint8_t {
    PV_NUMBER = 0,     // decimal, at most `limit`
    PV_PORT = 1,       // decimal, at most `limit`, 0 or an existing port
    PV_ADDRESS = 2,    // dotted quad
    PV_HEARD_SIZE = 3, // decimal up to `limit`, or Y for the default size
    PV_TEXT = 4,       // the words after the port number, joined
};

// A parameter command's value: the number read, or the joined text, and the
// command words for the handlers that read words of their own.
struct PortParamValue {
    uint32_t number;
    const char* text;
    int argc;
    char** argv;
};

// A PORT block line whose value passed the row's keyword check: 0, or -1
// with the shared error text set (ENDPORT: port_start's result).
using PortConfigure = int (*)(Port* port, const PortSetting& row, const char* value);
// A parameter command's set on a port, or on the node-wide value when port
// is null: 0, or -1 after printing why to os (nothing is shown then).
using PortParamSet = int (*)(Out* os, Port* port, const PortSetting& row,
                             const PortParamValue& value);
// Prints the value (port null: the node-wide one) and a CR to os.
using PortParamShow = void (*)(Out* os, const Port* port, const PortSetting& row);

struct PortSetting {
    ConfigKeyword key;                 // PORT block keyword, value type and range
    uint8_t flags = 0;                 // PortSettingFlags
    uint16_t offset = 0;               // the Port field the setting is kept in
    uint8_t width = 0;                 // its size in bytes; 0: no field
    uint32_t arg = 0;                  // what the handler needs besides the field
    PortConfigure configure = nullptr; // null: the number into the field
    // The parameter command.
    const char* command = nullptr; // command row name, when not the keyword
    uint8_t value = PV_NUMBER;     // PortParamValueKind
    uint32_t limit = 0;            // largest number taken
    PortParamSet set = nullptr;    // null: the number into the field or node_value
    PortParamShow show = nullptr;  // null: the field or node_value as a number
    int32_t* node_value = nullptr; // the node-wide number of the port 0 form
};

constexpr int PORT_SETTING_COUNT = 74;
extern const PortSetting g_port_settings[PORT_SETTING_COUNT];

// The row of a PORT block keyword (case ignored), or null.
const PortSetting* port_setting_find(const char* keyword);
// The name of the row's parameter command.
inline const char* port_setting_command(const PortSetting& row) {
    return row.command ? row.command : row.key.name;
}
// Checks value against the row's keyword entry and applies it as a PORT
// block line: port_config_keyword for a row already found.
int port_setting_apply(Port* port, const PortSetting& row, const char* value);
// The number in the row's field, and storing one narrowed to its width.
uint32_t port_field_get(const Port* port, const PortSetting& row);
void port_field_set(Port* port, const PortSetting& row, uint32_t value);

// ---- parameter command handlers (port_param.cpp) ----
int port_param_ctext(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_exclude(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_idtext(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_idpath(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_unproto(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_iplink(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_fec(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_quality(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_heard_size(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_pipe(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
int port_param_address(Out* os, Port* port, const PortSetting& row, const PortParamValue& value);
void port_show_address(Out* os, const Port* port, const PortSetting& row);
void port_show_ctext(Out* os, const Port* port, const PortSetting& row);
void port_show_exclude(Out* os, const Port* port, const PortSetting& row);
void port_show_idtext(Out* os, const Port* port, const PortSetting& row);
void port_show_idpath(Out* os, const Port* port, const PortSetting& row);
void port_show_unproto(Out* os, const Port* port, const PortSetting& row);
void port_show_iplink(Out* os, const Port* port, const PortSetting& row);
void port_show_pipe(Out* os, const Port* port, const PortSetting& row);
void port_show_quality(Out* os, const Port* port, const PortSetting& row);

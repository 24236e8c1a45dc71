// APPL applications: programs outside the node that users reach by the
// APPL's callsign or alias over AX.25 and NET/ROM, by its name at the node
// prompt, or with CONNECT. The records come from the configuration's APPL
// blocks (base/config.h); this is their registration with the listeners and
// the lookups the session layer and the host-mode channels use.
#pragma once
#include <cstdint>

struct Appl;

// Which of its names an APPL block gave (its flags byte).
constexpr uint8_t APPL_HAS_CALL = 0x01, APPL_HAS_ALIAS = 0x02, APPL_HAS_NAME = 0x04;

// The first APPL whose name equals the text (case ignored), or none.
const Appl* appl_find_name(const char* text);
// The flags byte of APPL number, 0 when there is none.
int appl_flags(int number);
// Writes the APPL's callsign text into buffer (at least 10 bytes): 1 when
// the APPL exists and has a callsign, else 0 with an empty text.
int appl_call_text(int number, char* buffer);
// CONNECT's lookup: the number of the first APPL whose callsign equals the
// text exactly, or whose alias is the same call with any SSID; -1 for none.
int appl_find_by(const char* text);

// Registers one APPL: its name as a named application, its callsign and
// alias on every port whose APPLMASK has its bit, and, with callsign, alias
// and a quality, a local node entry and a NET/ROM call. 0, or -1 with
// "Duplicate callsign" or "Not enough memory" in the error text.
int appl_register(const Appl* appl);
// Every APPL in list order; stops at the first failure (-1).
int appl_register_all();
// Forgets the APPL list and the whole named-application registry.
void host_reset();

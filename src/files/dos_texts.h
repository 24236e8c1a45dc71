// File-shell texts: numbered texts 1000..1020, module 1 of the numbered-text
// layer. A language file may replace any of them.
#pragma once
#include "base/text.h"

constexpr int DOS_TEXT_BASE = 1000;
constexpr int DOS_TEXT_COUNT = 21;

// Registered with the numbered-text layer at start-up.
extern TextModule g_dos_texts;

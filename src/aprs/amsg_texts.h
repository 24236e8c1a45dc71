// APRS messaging session texts: numbered texts 4000..4018, module 4 of the numbered-text
// layer. A language file may replace any of them.
#pragma once
#include "base/text.h"

constexpr int AMSG_TEXT_BASE = 4000;
constexpr int AMSG_TEXT_COUNT = 19;

// Registered with the numbered-text layer at start-up.
extern TextModule g_amsg_texts;

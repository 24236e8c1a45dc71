// Mailbox texts: numbered texts 6000..6019, module 6 of the numbered-text
// layer. A language file may replace any of them.
#pragma once
#include "base/text.h"

constexpr int PMS_TEXT_BASE = 6000;
constexpr int PMS_TEXT_COUNT = 20;

// Registered with the numbered-text layer at start-up.
extern TextModule g_pms_texts;

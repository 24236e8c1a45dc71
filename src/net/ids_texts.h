// Intrusion-detection texts: verbosity names, the security monitor pages and the IDS statistics labels: numbered texts 7000..7050, module 7 of the numbered-text
// layer. A language file may replace any of them.
#pragma once
#include "base/text.h"

constexpr int IDS_TEXT_BASE = 7000;
constexpr int IDS_TEXT_COUNT = 51;

// Registered with the numbered-text layer at start-up.
extern TextModule g_ids_texts;

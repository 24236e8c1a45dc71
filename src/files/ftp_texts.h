// FTP client texts: numbered texts 5000..5060, module 5 of the numbered-text
// layer. A language file may replace any of them.
#pragma once
#include "base/text.h"

constexpr int FTP_TEXT_BASE = 5000;
constexpr int FTP_TEXT_COUNT = 61;

// Registered with the numbered-text layer at start-up.
extern TextModule g_ftp_texts;

// Chat server texts: session messages, then the labels of the chat console pages: numbered texts 3000..3105, module 3 of the numbered-text
// layer. A language file may replace any of them.
#pragma once
#include "base/text.h"

constexpr int CHAT_TEXT_BASE = 3000;
constexpr int CHAT_TEXT_COUNT = 106;

// Registered with the numbered-text layer at start-up.
extern TextModule g_chat_texts;

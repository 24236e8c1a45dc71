// The configuration API: QUARNEL.CFG as JSON for reading, and a posted
// JSON configuration checked keyword by keyword against the start-up
// tables, written as a new file and, on request, installed (with six
// backups) before the node restarts. Served as "/api/v1/config", also in
// the configuration-only mode.
#pragma once
#include <cstdio>

struct JsonNode;
struct Session;

constexpr const char* CFG_API_TEMP = "qncfg.tmp";
constexpr int CFG_API_BACKUPS = 6; // QNCFG0.BAK (newest) .. QNCFG5.BAK
// Longest text block collected on reading; the rest of a longer block is
// left out.
constexpr int CFG_API_TEXT_MAX = 64 * 1024;

// The configuration file as a JSON tree: 0, -10 when there is no file,
// -2 without memory.
int cfg_api_read(const char* path, JsonNode** out);
// Writes the tree as a configuration file: 0, or -1 with the reason (the
// first failure) in the shared error text. *restart tells whether the tree
// asks for a restart.
int cfg_api_write(const JsonNode* tree, FILE* f, bool* restart);
// Replaces the live configuration by the temporary file, keeping the old
// one as the newest of the backups: 0, or -1 with the reason in the shared
// error text (the live file is then as it was). session: the caller's number
// for the log lines (0 without one).
int cfg_api_install(int session);

// The REST handlers (argv[1] is "config", argv[2] the sub-resource).
int cfg_api_get(Session* caller, JsonNode** out, const char* user, int argc, char** argv);
int cfg_api_post(Session* caller, const char* user, int argc, char** argv, const char* body);
// Registers the resource with the web server.
void cfg_api_register();

// Help topics, information topics and the manual: plain text files under
// HELP/, INFO/ (each with a subdirectory per language) and MAN/, shown by
// the HELP, INFO and MAN commands and the console's Help menu.
#pragma once
#include <cstddef>
#include "base/command.h"

// The topic directory of a base ("HELP/", "INFO/", "MAN/") for a language:
// the base, then for languages 1..4 (not for MAN/) the language code and a
// slash. Returns buffer.
char* help_topic_dir(const char* base, int language, char* buffer, size_t size);
// Shows topic TOPIC.EXT of the topic directory of the language of os's
// session, or lists topics: 1 when a list of topics was shown, else 0. A
// topic holding ".." is refused, reported and counted, and shows nothing.
int help_show_topic(Out* os, const char* base, const char* extension, const char* topic);
// Lists the files matching a path pattern (names without extensions): 1
// when a list was shown, 0 when nothing matched.
int help_list_matches(Out* os, const char* pattern);
// "Use <command> to list topics" unless the topic directory holds none.
void help_topics_hint(Out* os, const char* base, const char* extension, const char* command);
// HELP/<language>/<NAME>.HLP after "Help:", or "Sorry, no help for": 0 or -1.
int help_show_hlp(Out* os, const char* name);
// True (after reporting and counting it) when a name asks to climb out of
// its directory.
bool help_refuse_climb(Out* os, const char* name, const char* base);

// Manual sections 1..9; "Invalid section" for other numbers, null for 0
// and 5.
const char* man_section_name(int section);
// MAN/NAME[.n].MAN upper-cased (".n" unless the section is 1 or 8).
char* man_page_path(int section, const char* name, char* buffer, size_t size);
void man_list_section(Out* os, int section, const char* pattern);
// Whether MAN/ holds a page of the section: the section lists show only
// those that do.
bool man_section_has_pages(int section);
void man_show(Out* os, int section, const char* name);

int cmd_help_topics(CmdCtx& ctx, int argc, char** argv);
int cmd_man(CmdCtx& ctx, int argc, char** argv);

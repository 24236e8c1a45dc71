// Person to person: TALK between two sessions of this node (or, for a node
// name, and for NTTY, the ttylink service of that node), the ttylink
// service that pages the sysop, and FINGER with the finger service.
#pragma once
#include "base/command.h"

struct Session;
struct Out;

// What the ttylink service needs of the operator console, which lives
// above the session layer; registered at start-up. Each may be null (no
// console: the caller is told the paging is broken).
struct SysopPager {
    // A message box with Yes/No buttons: its id, or -1.
    int (*box_open)(const char* title, const char* text);
    // The button pressed ('Y', 'N' ...), or -1 while the box waits.
    int (*box_answer)(int id);
    void (*box_close)(int id);
    // A console without session (else the first) comes forward and gets
    // the line as typed input: 0, or -1 when there is no console.
    int (*console_type)(const char* line);
    void (*alert)(); // rings for the sysop
    // The mailbox takes a personal message: 0, or -1 with the reason in
    // the shared error text.
    int (*post_message)(const char* from, const char* to, const char* subject, const char* text,
                        int session);
};
extern SysopPager g_sysop_pager;

// Longest message a ttylink caller may leave.
constexpr int TTYLINK_MESSAGE_MAX = 160;
// Longest name of a finger query.
constexpr int FINGER_NAME_MAX = 80;

int cmd_talk(CmdCtx& ctx, int argc, char** argv);
int talk_poll(Session*, void* app_data);
// The ttylink service (SV_TTYL): its start, poll and close.
struct StreamStatus;
int ttylink_start(Session* s, int service, const StreamStatus* st);
int ttylink_poll(Session*, void* app_data);
void ttylink_close(void* app_data);
int cmd_finger(CmdCtx& ctx, int argc, char** argv);
void finger_lookup(Out* os, const char* name);
// A line typed to the finger service: the lookup; the session then ends.
void finger_service_line(Session* s, const char* line);

// The session layer's line hook: a line typed in kind Fing (the finger
// service) or Edit (the line editor); other kinds without a module go back
// to the node. The session's next kind, or -1 to keep it.
int sess_line_kind(Session* s, int kind, char* line);

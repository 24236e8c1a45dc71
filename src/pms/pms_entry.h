// Message entry on a mailbox session: a user's S, SP or SB line and a
// partner mailbox's proposals ("SB ALL @ WW < Q1ABC $MID"), the subject and
// body that follow, and the turn in which this mailbox proposes its own
// queued messages to a partner that handed it over with "F>".
#pragma once

struct PmsSession;
struct Out;
struct PmsMessage;

struct PmsProposal {
    char type;
    char to[64];
    char at[64];
    char from[64];
    char mid[64];
};

// 1 with the parts of an "S" line; 0 when it is no proposal (no 'S', no
// addressee, or blanks inside an address); -1 when its MID is longer
// than 12 characters or holds blanks.
int pms_parse_proposal(const char* line, PmsProposal* p);

// Sends a line (CR appended) to the target's session, logged as sent.
void pms_send_line(Out* os, const char* text);

void pms_entry_proposal(PmsSession* ps, int argc, char** argv);
void pms_entry_subject(PmsSession* ps, const char* line);
// 0, or -1 when a partner's message could not be stored (the session ends
// so that the partner keeps it).
int pms_entry_body_line(PmsSession* ps, char* line);
int pms_entry_save(PmsSession* ps, int partner);
// A user's message that routing would leave where nothing forwards it is
// refused before its text is typed: false after saying so.
bool pms_entry_route_known(Out* os, const PmsMessage* msg);
// Drops a message being entered.
void pms_entry_abort(PmsSession* ps);

int pms_rvs_answer(PmsSession* ps, const char* line);
int pms_rvs_send(PmsSession* ps);
int pms_rvs_wait(PmsSession* ps, const char* line);

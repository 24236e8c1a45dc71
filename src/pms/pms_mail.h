// Internet mail into and out of the mailbox: which addresses the SMTP
// server accepts and delivers here, and a received mail turned into a
// mailbox message (addresses mapped to callsigns and hierarchical
// addresses, base64 bodies decoded, HTML bodies reduced to text).
#pragma once
#include <cstdint>
#include <cstdio>

#include "pms/pms_store.h"

struct Mbuf;
struct Out;

// 1 when the recipient's local part is not a callsign (ALL@EU): a bulletin.
int pms_mail_is_bulletin_addr(const char* recipient);
// 1 when acceptable as a sender: an amateur-network address, or a callsign
// (alone or at a host whose first label is a callsign).
int pms_mail_sender_ok(const char* address);
// 1 when a recipient is delivered into this mailbox.
int pms_mail_rcpt_local(const char* address);
// Stores the mail in the open file (read from its start) as a message from
// sender to recipient: 0, or -1 without memory or when it cannot be stored.
int pms_mail_import(const char* sender, const char* recipient, FILE* file, int session);

// The HTML filter, one character at a time: characters written to out
// (0, 1, or the length of an undecodable entity), or -1 at a line break.
int pms_mail_html_char(int c, char* out);
// A named or numeric entity's character, or -1.
int pms_mail_html_entity(const char* name);
void pms_mail_html_reset();

// A stored message as an RFC 822 mail to os (a POP3 client's session): "+OK", the header lines
// (missing To, From, Subject and Date added), an empty line, at most limit body lines, ".". Every
// line that begins with '.' gets another in front, and each goes whole however long. A part at a
// time, as the client's connection takes it: start writes "+OK" (0, or -1 with nothing written
// when the message is gone or its text cannot be read), each step about `bytes` more of the mail,
// header lines too (1 while more is to come, 0 once "." has ended the mail). The text is held from
// start to the end or pms_mail_render_stop: the client gets the text it began whatever becomes of
// the message meanwhile.
struct PmsMailRender {
    long limit;        // body lines at most
    long header_lines; // the message's own header lines, first in its text
    long text_from;    // the stored line the text begins with (after the header's empty line)
    long line;         // lines of the text written or skipped so far
    long sent;         // body lines written
    int32_t offset; // characters of the line under way written (a line may be longer than a part)
    int32_t mark;   // in a header line under way: the '#' shown as '_', or -1
    bool open;
    bool header_done; // the added header lines and the empty line have gone
    // Header lines the mail adds after the message's own, each ended by LF.
    char added[4 * 320 + 1];
    PmsTextHold text;
    const Mbuf* at; // the line under way, in the text held
};
int pms_mail_render_start(Out* os, PmsMailRender* r, unsigned number, long limit);
int pms_mail_render_step(Out* os, PmsMailRender* r, int bytes);
void pms_mail_render_stop(PmsMailRender* r);
// POP3's view of the store: the first message above `after` with status N
// to the user (a MID is given to one without), or -1.
int pms_pop3_next(int after, const char* user, long* size, char* mid);
// A message the POP3 client deleted: removed when AllowKillByPop3 is set,
// else marked read.
void pms_pop3_taken(unsigned number);

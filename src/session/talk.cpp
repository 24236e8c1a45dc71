// TALK and NTTY: two sessions of this node chat line by line, or the user
// is connected to another node's ttylink service.
#include "session/talk.h"
#include "base/command.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/mem.h"
#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "base/util.h"
#include "session/session.h"

namespace {
constexpr int TTYLINK_SERVICE = 87;

struct TalkState {
    int32_t self;
    int32_t partner;
};

bool ntty_row(const CmdCtx& ctx) {
    return ctx.row && strcasecmp(ctx.row->name, "ntty") == 0;
}

void connect_ttylink(Session* s, const char* node) {
    if (sess_connect_node(s, node, TTYLINK_SERVICE) < 0) return;
    s->flags |= SF_RETURN_TO_NODE;
    s->kind = KD_DLO;
}

TalkState* new_state(int self, int partner) {
    TalkState* t = mem_new<TalkState>();
    if (t) *t = TalkState{self, partner};
    return t;
}

void join(Session* s, TalkState* t) {
    s->app_data = t;
    s->poll_hook = talk_poll;
    s->close_hook = nullptr;
    s->kind = KD_TALK;
}
} // namespace

// TA[lk] <sessnum | nodecall>, NTT[y] <nodecall | nodealias>
int cmd_talk(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s || argc < 2) return 0;
    if (ntty_row(ctx) || !util_is_number(argv[1])) {
        connect_ttylink(s, argv[1]);
        return 0;
    }
    int number = std::strlen(argv[1]) > 5 ? 0 : std::atoi(argv[1]);
    Session* p = sess_find(number);
    if (!p) {
        txt_printf(ctx.out, TXT_NO_SESSION, number);
        return 0;
    }
    if (p == s || (p->kind != KD_CMD && p->kind != KD_TTYL)) {
        txt_printf(ctx.out, TXT_USER_BUSY);
        return 0;
    }
    TalkState* mine = new_state(s->number, p->number);
    TalkState* theirs = new_state(p->number, s->number);
    if (!mine || !theirs) {
        mem_free(mine);
        mem_free(theirs);
        txt_printf(ctx.out, TXT_NO_MEMORY);
        return 0;
    }
    if (p->kind == KD_TTYL) {
        // The ttylink caller is picked up: its paging ends here.
        if (p->close_hook) p->close_hook(p->app_data);
        sess_app_free(p);
    } else {
        p->flags |= SF_RETURN_TO_NODE;
    }
    s->flags |= SF_RETURN_TO_NODE;
    join(s, mine);
    join(p, theirs);
    char caller[16], partner[16];
    sess_user_call_of(s, caller);
    sess_user_call_of(p, partner);
    txt_sprintf(p, TXT_TALK_ONLINE, caller);
    sess_uplink_flush(p);
    txt_printf(ctx.out, TXT_TALKING_TO, partner);
    return 0;
}

int talk_poll(Session*, void* app_data) {
    const TalkState* t = static_cast<const TalkState*>(app_data);
    Session* s = t ? sess_find(t->self) : nullptr;
    if (!s) return SESS_POLL_DONE;
    Out* os = sess_out(s);
    Session* p = sess_find(t->partner);
    if (!p) {
        txt_printf(os, TXT_TALK_GONE);
        return SESS_POLL_DONE;
    }
    if (p->kind != KD_TALK) {
        txt_printf(os, TXT_TALK_TERMINATED);
        return SESS_POLL_DONE;
    }
    if (!(stream_poll(&s->uplink) & SP_ROOM) || !sess_read_command(p)) return SESS_POLL_KEEP;
    if (strcasecmp(p->line, "/X") == 0) {
        txt_printf(os, TXT_TALK_ENDED);
        return SESS_POLL_DONE;
    }
    out_putc(os, '>');
    char shown[SESS_LINE_SIZE * 2];
    out_puts_colour(os, 10, util_visible(p->line, shown, sizeof shown, true));
    out_putc(os, '\r');
    sess_uplink_flush(s);
    util_tone(440, 50);
    return SESS_POLL_KEEP;
}

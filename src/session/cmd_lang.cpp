// LANG: shows the languages the node has and sets the session's language.
#include <cstring>
#include "base/command.h"
#include <strings.h>

#include "base/output.h"
#include "base/text.h"
#include "base/text_numbers.h"
#include "session/command.h"
#include "session/session.h"

int txt_cmd_lang(CmdCtx& ctx, int argc, char** argv) {
    Session* s = ctx.caller;
    if (!s) return 0;
    if (argc >= 2) {
        int found = -1;
        for (int i = 0; i < TXT_LANGUAGES && found < 0; i++)
            if (strcasecmp(argv[1], g_languages[i].code) == 0) found = i;
        if (found < 0) {
            txt_printf(ctx.out, TXT_BAD_ARGUMENT, argv[1]);
            return 0;
        }
        s->language = found;
    } else {
        char list[32];
        txt_printf(ctx.out, TXT_LANGUAGE_LIST);
        out_puts(ctx.out, txt_lang_list(list, sizeof list));
    }
    int lang = s->language;
    txt_printf(ctx.out, TXT_LANGUAGE_CURRENT,
               lang >= 0 && lang < TXT_LANGUAGES ? g_languages[lang].code : "?");
    return 0;
}

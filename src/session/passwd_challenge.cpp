// The password challenge: five rows of five random character positions of a
// password. The user answers with the characters of any one row, so the
// whole password never crosses the link.
#include <cstring>
#include <strings.h>

#include "base/output.h"
#include "platform/platform.h"
#include "session/passwd.h"

namespace {
// A uniform random number below n from the system's generator; false when
// no randomness could be had.
bool random_below(uint32_t n, uint32_t* out) {
    const uint32_t limit = UINT32_MAX - UINT32_MAX % n; // rejects the biased tail
    for (int tries = 0; tries < 64; tries++) {
        uint32_t v;
        if (!plat_random_bytes(&v, sizeof v)) return false;
        if (v < limit) {
            *out = v % n;
            return true;
        }
    }
    return false;
}
} // namespace

int passwd_challenge_print(Out* os, const char* password, ChallengeStore* store,
                           const char* prefix) {
    if (!store) return -1;
    memset(store, 0, sizeof *store);
    size_t len = password ? strlen(password) : 0;
    if (len <= 4) return -1;
    int rows[5][5];
    for (int r = 0; r < 5; r++) {
        for (int i = 0; i < 5; i++) {
            uint32_t pos;
            bool distinct;
            do {
                if (!random_below(static_cast<uint32_t>(len), &pos)) {
                    memset(store, 0, sizeof *store);
                    return -1;
                }
                distinct = true;
                for (int j = 0; j < i; j++)
                    if (rows[r][j] == static_cast<int>(pos)) distinct = false;
            } while (!distinct);
            rows[r][i] = static_cast<int>(pos);
            store->answers[r][i] = password[pos];
        }
        store->answers[r][5] = 0;
    }
    for (int r = 0; r < 5; r++) {
        out_puts(os, prefix ? prefix : "");
        for (int i = 0; i < 5; i++)
            out_printf(os, "%d ", rows[r][i]);
        out_putc(os, '\r');
    }
    store->issued = 1;
    return 0;
}

int passwd_challenge_check(ChallengeStore* store, const char* answer) {
    if (!store) return 0;
    int ok = 0;
    if (store->issued && answer && strlen(answer) == 5)
        for (int r = 0; r < 5 && !ok; r++)
            if (strcasecmp(store->answers[r], answer) == 0) ok = 1;
    // One answer per challenge: right or wrong, the rows are gone.
    memset(store, 0, sizeof *store);
    return ok;
}

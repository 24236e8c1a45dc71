// NET/ROM quality arithmetic, the QUALADJUST table and the layer's random
// source.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/errtext.h"
#include "base/mem.h"
#include "base/util.h"
#include "netrom/nr.h"

namespace {
struct QualAdjust {
    ListNode links;
    char pattern[10];
    uint8_t factor;
};
QualAdjust* s_qualadjust;
uint8_t s_qualadjust_default = 255;
uint32_t s_rand_state = 0x9E3779B9u;
} // namespace

int nr_quality_scale(int a, int b) {
    return (a * b + 128) >> 8;
}

int nr_quality_from_tt(int tt) {
    if (tt < 0 || tt > 59999) return 0;
    return 65280 / (tt + 256);
}

int nr_qualadjust_apply(const uint8_t* call, int quality) {
    int factor = s_qualadjust_default;
    char text[AX25_CALL_TEXT_MAX];
    ax25_addr_to_text(call, text);
    for (QualAdjust* q = s_qualadjust; q; q = list_next(q)) {
        if (util_wild_match(q->pattern, text) == 0) {
            factor = q->factor;
            break;
        }
    }
    return factor == 255 ? quality : nr_quality_scale(quality, factor);
}

int nr_qualadjust_parse(const char* value) {
    char buf[128];
    util_strncpy(buf, value ? value : "", sizeof buf - 1);
    ArgWords<3> words;
    int n = util_parse_args(buf, words);
    if (n < 2) return cfg_error_text(CFG_MISSING);
    // The factor scales qualities by factor/256: 0..255, nothing else.
    if (int rc = cfg_check_number(words[1], 0, 255)) return cfg_error_text(rc);
    int factor = std::atoi(words[1]);
    if (strcasecmp(words[0], "default") == 0) {
        s_qualadjust_default = static_cast<uint8_t>(factor);
        return 0;
    }
    if (std::strlen(words[0]) >= sizeof QualAdjust::pattern) return cfg_error_text(CFG_LENGTH);
    QualAdjust* q = mem_new<QualAdjust>();
    if (!q) return util_fail("Not enough memory");
    util_strncpy(q->pattern, words[0], sizeof q->pattern - 1);
    q->factor = static_cast<uint8_t>(factor);
    list_append(&s_qualadjust, q);
    return 0;
}

void nr_qualadjust_free() {
    list_free_all(&s_qualadjust);
    s_qualadjust_default = 255;
}

// xorshift32: small, and the same sequence for the same seed, so tests of
// the budlist, the poll delay and the fair pick repeat.
void nr_rand_seed(uint32_t seed) {
    s_rand_state = seed ? seed : 0x9E3779B9u;
}

uint32_t nr_rand() {
    uint32_t x = s_rand_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s_rand_state = x;
    return x;
}

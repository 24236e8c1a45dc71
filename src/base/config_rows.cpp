// The registered sets of top-level keyword rows: lookup and the effect of a
// row on a checked value.
#include "base/config_rows.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "base/errtext.h"

namespace {
// One set per layer that has keywords; room to spare for layers to come.
constexpr int MAX_SETS = 24;
const CfgMainRow* s_sets[MAX_SETS];
int s_set_count;

int refuse() {
    return util_fail("Unrecognised or bad parameter");
}
} // namespace

int cfg_main_register(const CfgMainRow* rows) {
    if (!rows) return -1;
    for (int i = 0; i < s_set_count; i++)
        if (s_sets[i] == rows) return 0;
    if (s_set_count == MAX_SETS) return -1;
    s_sets[s_set_count++] = rows;
    return 0;
}

const CfgMainRow* cfg_main_find(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < s_set_count; i++)
        for (const CfgMainRow* r = s_sets[i]; r->name; r++)
            if (strcasecmp(r->name, name) == 0) return r;
    return nullptr;
}

int cfg_main_count() {
    int n = 0;
    for (int i = 0; i < s_set_count; i++)
        for (const CfgMainRow* r = s_sets[i]; r->name; r++)
            n++;
    return n;
}

const CfgMainRow* cfg_main_row(int index) {
    if (index < 0) return nullptr;
    for (int i = 0; i < s_set_count; i++)
        for (const CfgMainRow* r = s_sets[i]; r->name; r++)
            if (index-- == 0) return r;
    return nullptr;
}

int cfg_main_apply(const CfgMainRow* row, const char* value) {
    if (!row) return refuse();
    if (!value) value = "";
    switch (row->effect) {
    case CfgEffect::IGNORE:
        return 0;
    case CfgEffect::INT:
        if (!row->number) return refuse();
        *row->number = std::atoi(value);
        return 0;
    case CfgEffect::TEXT:
        if (!row->text || row->text_size == 0) return refuse();
        std::snprintf(row->text, row->text_size, "%s", value);
        return 0;
    case CfgEffect::WORD:
        if (!row->text || row->text_size == 0) return refuse();
        cfg_first_word(row->text, row->text_size - 1, value);
        return 0;
    case CfgEffect::CALL:
        if (!row->text || !row->address) return refuse();
        return cfg_set_call(row->address, row->text, value);
    case CfgEffect::ALIAS:
        if (!row->text || !row->address) return refuse();
        return cfg_set_alias(row->address, row->text, value);
    case CfgEffect::HANDLER:
        return row->handler ? row->handler(value) : refuse();
    case CfgEffect::REFUSE:
    case CfgEffect::BLOCK:
        break;
    }
    return refuse();
}

// One module's numbered texts: built-in table plus per-language replacement
// arrays made on first use. Every module's lookup, class and set operations
// are these calls on its own TextModule.
#include "base/mem.h"
#include "base/text.h"

int txt_set_slot(char*** array, int count, int index, char* text) {
    if (index < 0) {
        mem_free(text);
        return -1;
    }
    if (index >= count) {
        mem_free(text);
        return 0;
    }
    if (!*array) {
        *array = static_cast<char**>(mem_alloc(sizeof(char*) * static_cast<size_t>(count)));
        if (!*array) {
            mem_free(text);
            return -2;
        }
    }
    mem_free((*array)[index]); // the last replacement of a number wins
    (*array)[index] = text;
    return 0;
}

const char* txt_module_get(TextModule* m, int number, int language) {
    int index = number - m->base;
    if (index < 0 || index >= m->count) return TXT_NO_TEXT;
    if (language >= 0 && language < TXT_LANGUAGES && m->overrides[language] &&
        m->overrides[language][index])
        return m->overrides[language][index];
    const char* t = m->table[index].text;
    return t ? t : "";
}

int txt_module_class(const TextModule* m, int number) {
    int index = number - m->base;
    if (index < 0 || index >= m->count) return -1;
    return m->table[index].cls;
}

int txt_module_set(TextModule* m, int language, int index, char* text) {
    if (language < 0 || language >= TXT_LANGUAGES) {
        mem_free(text);
        return -1;
    }
    return txt_set_slot(&m->overrides[language], m->count, index, text);
}

void txt_module_free(TextModule* m) {
    for (auto& slots : m->overrides) {
        if (!slots) continue;
        for (int i = 0; i < m->count; i++) mem_free(slots[i]);
        mem_free(slots);
        slots = nullptr;
    }
}

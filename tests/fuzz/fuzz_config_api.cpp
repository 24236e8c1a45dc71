// The configuration API on any posted body: the JSON parsed and written as
// configuration lines, checked keyword by keyword. Checked beside the
// sanitizers: a body that is written gives only lines the start-up reader
// takes whole (no line longer than it reads, no control characters), as
// many text-block ends as text blocks were posted, no line that opens or
// ends a block other than the posted blocks' own, and the written file
// reads back into a tree.
//
// Input: the request body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/json.h"
#include "base/mem.h"
#include "node/config_api.h"
#include "node/config_api_blocks.h"
#include "support.h"

namespace {
// Text blocks and numbered blocks the posted tree holds.
void count_posted(const JsonNode* tree, int* texts, int* blocks) {
    *texts = *blocks = 0;
    for (const JsonNode* m = tree->children; m; m = list_next(m)) {
        if (cfg_api_text_block(m->name)) (*texts)++;
        if (cfg_api_block_of_array(m->name) && m->type == JSON_ARRAY)
            *blocks += list_count(m->children);
    }
}

void check_file(const char* path, int texts, int blocks) {
    FILE* f = std::fopen(path, "r");
    if (!f) std::abort();
    char line[4096];
    int ends = 0, block_ends = 0;
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        if (n == 0 || line[n - 1] != '\n') std::abort(); // every line whole
        line[--n] = 0;
        if (n > CFG_LINE_MAX) std::abort();
        for (size_t i = 0; i < n; i++)
            if (static_cast<unsigned char>(line[i]) < ' ' && line[i] != '\t') std::abort();
        if (std::strcmp(line, "***") == 0) ends++;
        if (strncasecmp(line, "END", 3) == 0 && cfg_api_block_of_keyword(line + 3)) block_ends++;
    }
    std::fclose(f);
    if (ends != texts || block_ends != blocks) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::quiet_with_scratch_dir(argc, argv);
    fuzz::configure(FUZZ_NODE "INTERFACE 1\nTYPE LOOPBACK\nPROTOCOL KISS\nMTU 256\nENDINTERFACE\n"
                              "PORT 1\nID x\nINTERFACENUM 1\nENDPORT\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* text = static_cast<char*>(mem_alloc(size + 1));
    if (!text) return 0;
    std::memcpy(text, data, size);
    JsonNode* tree = json_parse(text);
    if (tree) {
        fuzz::InScratchDir here;
        FILE* f = std::fopen("POSTED.CFG", "w");
        bool restart = false;
        int rc = f ? cfg_api_write(tree, f, &restart) : -1;
        if (f) std::fclose(f);
        if (rc == 0) {
            int texts, blocks;
            count_posted(tree, &texts, &blocks);
            check_file("POSTED.CFG", texts, blocks);
            JsonNode* back = nullptr;
            if (cfg_api_read("POSTED.CFG", &back) != 0) std::abort();
            json_free(back);
        }
        json_free(tree);
    }
    mem_free(text);
    return 0;
}

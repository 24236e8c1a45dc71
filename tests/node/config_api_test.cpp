// The configuration API's file forms: reading QUARNEL.CFG into JSON and
// writing it back gives the same tree, every refusal of the writer with its
// text, values that would leave their line, and the installation with its
// six backups (a failed installation leaves the live file as it was).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/errtext.h"
#include "base/json.h"
#include "base/runtime.h"
#include "node/config_api.h"
#include "support/rt_capture.h"
#include "support/work_dir.h"
#include "web/http.h"

namespace {

std::string text_of(const JsonNode* tree) {
    std::vector<char> buf(static_cast<size_t>(json_length(tree, 1)) + 1);
    json_print(tree, buf.data());
    return buf.data();
}

// Writes the posted JSON text to a file: the result, the file's text and
// the shared error text.
struct Posted {
    int rc;
    std::string file;
    std::string error;
    bool restart;
};
Posted post(const std::string& json) {
    std::string copy = json;
    JsonNode* tree = json_parse(copy.data());
    EXPECT_NE(tree, nullptr) << json;
    if (!tree) return {-99, "", "", false};
    FILE* f = std::tmpfile();
    g_error_text[0] = 0;
    Posted p{};
    p.rc = cfg_api_write(tree, f, &p.restart);
    json_free(tree);
    std::rewind(f);
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    p.file.assign(buf, n);
    p.error = g_error_text;
    return p;
}

const char* CONFIG = R"(; node
NODECALL Q7QRN
NODEALIAS QNDEMO
LOCATOR FN31PR
CB YES
MAXNODES 100
TELNETPORT 23 8023
# before the blocks
INTERFACE 1
	TYPE LOOPBACK
	PROTOCOL KISS
; in the interface
	MTU 256
ENDINTERFACE

PORT 1
	ID Test port ; a remark
	INTERFACENUM 1
	FRACK 3000
ENDPORT

CONSOLE 1
	ECHOCOLOR YELLOW
ENDCONSOLE

IDTEXT
first line
; a comment in the block
second line
***
UNKNOWNWORD 12
)";

TEST(ConfigApi, ReadWriteReadGivesTheSameTree) {
    WorkDir wd;
    WorkDir::write("IN.CFG", CONFIG);
    JsonNode* first = nullptr;
    ASSERT_EQ(cfg_api_read("IN.CFG", &first), 0);
    std::string text = text_of(first);
    EXPECT_NE(text.find("\"CB\": \"YES\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"MAXNODES\": 100"), std::string::npos) << text;
    EXPECT_NE(text.find("\"IDTEXT\": \"first line\\nsecond line\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ID\": \"Test port\""), std::string::npos) << text;
    EXPECT_EQ(text.find("UNKNOWNWORD"), std::string::npos) << text;
    // The comment inside the text block belongs to the object around it.
    size_t comment = text.find("\"COMMENT\": \"; a comment in the block\"");
    ASSERT_NE(comment, std::string::npos) << text;
    EXPECT_LT(text.find("\"CONSOLES\""), comment);
    EXPECT_LT(comment, text.find("\"IDTEXT\"")) << text;
    FILE* f = std::fopen("OUT.CFG", "w");
    bool restart = true;
    ASSERT_EQ(cfg_api_write(first, f, &restart), 0) << g_error_text;
    std::fclose(f);
    EXPECT_FALSE(restart);
    JsonNode* second = nullptr;
    ASSERT_EQ(cfg_api_read("OUT.CFG", &second), 0);
    EXPECT_EQ(text_of(second), text);
    json_free(first);
    json_free(second);
    EXPECT_EQ(cfg_api_read("MISSING.CFG", &second), -10);
}

TEST(ConfigApi, RefusalsNameTheBlockTheKeywordAndTheValue) {
    const std::string iface = R"("INTERFACES":[{"INTERFACE":1,"TYPE":"LOOPBACK","PROTOCOL":"KISS")";
    struct Case {
        std::string json;
        const char* error;
    } cases[] = {
        {R"({"PORTS":[{"PORT":1,"ID":"x","INTERFACENUM":2}]})",
         "Error in PORT 1: No such INTERFACE"},
        {"{" + iface + "}]}", "Error in INTERFACE 1: Missing MTU"},
        {"{" + iface + R"(,"MTU":256,"RADIONUM":1}]})", "Error in INTERFACE 1: No such RADIO"},
        {R"({"INTERFACES":[{"INTERFACE":1,"TYPE":"NOSUCH","MTU":256}]})",
         "Error in INTERFACE 1: Keyword 'TYPE' : Invalid argument 'NOSUCH'"},
        {R"({"INTERFACES":[{"INTERFACE":1,"TYPE":"LOOPBACK","PROTOCOL":"NOSUCH"}]})",
         "Error in INTERFACE 1: Keyword 'PROTOCOL' : Invalid argument 'NOSUCH'"},
        {R"({"PORTS":[{"ID":"x","PORT":1}]})", "Error in PORT 0: Missing PORT"},
        {R"({"PORTS":[{"PORT":1,"INTERFACENUM":1}],"INTERFACES":[{"INTERFACE":1,"TYPE":"LOOPBACK","MTU":256}]})",
         "Error in PORT 1: Missing ID"},
        {R"({"MAXNODES":"99999"})",
         "Error: Global Keyword 'MAXNODES' : Value (99999) out of range"},
        {R"({"NOSUCH":"1"})", "Error: Global Keyword 'NOSUCH' invalid"},
        {R"({"NODECALL":""})", "Error: Global Keyword 'NODECALL' : Missing argument"},
        {R"({"NODECALL":"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"})",
         "Error: Global Keyword 'NODECALL' : Invalid argument 'ABCDEFGHIJKLMNOPQRSTUVWXYZ012'"},
        {R"({"INTERFACE":1})", "Error: Global Keyword 'INTERFACE' invalid"},
        {R"({"RADIOS":[{"RADIO":1,"TYPE":"X"}]})",
         "Error in RADIO 1: Keyword 'TYPE' : Invalid argument 'X'"},
    };
    for (const Case& c : cases) {
        Posted p = post(c.json);
        EXPECT_EQ(p.rc, -1) << c.json;
        EXPECT_EQ(p.error, c.error) << c.json;
    }
    Posted ok = post("{\"MODE\":0," + iface + "}],\"RESTART\":\"True\"}");
    EXPECT_EQ(ok.rc, 0) << ok.error;
    EXPECT_TRUE(ok.restart);
    EXPECT_EQ(ok.file, "MODE=0\n\nINTERFACE=1\n\tTYPE=LOOPBACK\n\tPROTOCOL=KISS\nENDINTERFACE\n\n");
}

TEST(ConfigApi, ValuesCommentsAndTextsStayOnTheirLines) {
    const char* smuggled[] = {
        R"({"HOSTNAME":"node\nNODECALL=Q1BAD"})",
        R"({"HOSTNAME":"node\rNODECALL=Q1BAD"})",
        R"({"HOSTNAME":"node ; NODECALL=Q1BAD"})",
        R"({"COMMENT":"NODECALL=Q1BAD"})",
        R"({"COMMENT":"; fine\nNODECALL=Q1BAD"})",
        R"({"IDTEXT":"hello\n***\nNODECALL=Q1BAD"})",
        R"({"IDTEXT":"hello\n  ***  \nNODECALL=Q1BAD"})",
        R"({"IDTEXT":"hello\nNODECALL=Q1BAD"})",
        R"({"PORTS":[{"PORT":1,"COMMENT":"ID=x"}]})",
        R"({"PORTS":[{"PORT":"1\nNODECALL=Q1BAD"}]})",
    };
    for (const char* json : smuggled) {
        Posted p = post(json);
        EXPECT_EQ(p.rc, -1) << json;
        EXPECT_EQ(p.file.find("Q1BAD"), std::string::npos) << json << p.file;
    }
    // A bare block keyword is text inside a block: it is written.
    EXPECT_EQ(post(R"({"CTEXT":"hello\nINFOTEXT"})").rc, 0);
    // A text line as long as the reader takes is written; a longer one,
    // which the reader would split into two lines, is not.
    std::string fits = std::string(CFG_LINE_MAX, 'x');
    EXPECT_EQ(post("{\"IDTEXT\":\"" + fits + "\"}").rc, 0);
    Posted over = post("{\"IDTEXT\":\"" + fits + "y\"}");
    EXPECT_EQ(over.rc, -1);
    EXPECT_EQ(over.error, "Error: Global Keyword 'IDTEXT' : Invalid argument length");
    // Yes/no keywords are taken as the reader takes them, JSON booleans too.
    EXPECT_EQ(post(R"({"CB":"yes","COMMENT":"# ok"})").file, "CB=yes\n# ok\n");
    EXPECT_EQ(post(R"({"CB":false})").file, "CB=NO\n");
}

TEST(ConfigApi, InstallKeepsSixBackupsAndAFailureChangesNothing) {
    WorkDir wd;
    for (int i = 0; i < 8; i++) {
        WorkDir::write("QUARNEL.CFG", "live " + std::to_string(i) + "\n");
        WorkDir::write(CFG_API_TEMP, "new " + std::to_string(i) + "\n");
        ASSERT_EQ(cfg_api_install(0), 0) << g_error_text;
        EXPECT_EQ(WorkDir::read("QUARNEL.CFG"), "new " + std::to_string(i) + "\n");
    }
    for (int n = 0; n < CFG_API_BACKUPS; n++)
        EXPECT_EQ(WorkDir::read("QNCFG" + std::to_string(n) + ".BAK"),
                  "live " + std::to_string(7 - n) + "\n");
    EXPECT_FALSE(WorkDir::exists("QNCFG6.BAK"));

    // Nothing to install: the live file is put back from its backup.
    WorkDir::write("QUARNEL.CFG", "in force\n");
    EXPECT_EQ(cfg_api_install(0), -1);
    EXPECT_EQ(WorkDir::read("QUARNEL.CFG"), "in force\n");

    // The live file cannot become the backup (every backup name is taken
    // by a directory that cannot move): it is not replaced.
    for (int n = 0; n < CFG_API_BACKUPS; n++) {
        std::string dir = "QNCFG" + std::to_string(n) + ".BAK";
        std::filesystem::remove(dir);
        std::filesystem::create_directory(dir);
        WorkDir::write(dir + "/keep", "x");
    }
    WorkDir::write(CFG_API_TEMP, "new\n");
    EXPECT_EQ(cfg_api_install(0), -1);
    EXPECT_EQ(WorkDir::read("QUARNEL.CFG"), "in force\n");
    EXPECT_EQ(WorkDir::read(CFG_API_TEMP), "new\n");
}

} // namespace

// A posted configuration with a restart: a user may not post; when the new
// file cannot be installed the live one stays, the reply names the failure
// and the node does not restart.
TEST(ConfigApi, PostedRestartThatCannotInstallKeepsTheNodeRunning) {
    WorkDir wd;
    WorkDir::write("QUARNEL.CFG", "in force\n");
    char body[] = R"({"NODECALL":"Q7QRN","RESTART":"true"})";
    char api[] = "api", config[] = "config";
    char* argv[] = {api, config};
    g_quit_code = 0;
    {
        rt::CaptureSession user(LEVEL_USER);
        EXPECT_EQ(cfg_api_post(&user.s, nullptr, 2, argv, body), -6);
        EXPECT_FALSE(WorkDir::exists(CFG_API_TEMP));
    }
    for (int n = 0; n < CFG_API_BACKUPS; n++) {
        std::string dir = "QNCFG" + std::to_string(n) + ".BAK";
        std::filesystem::create_directory(dir);
        WorkDir::write(dir + "/keep", "x");
    }
    rt::CaptureSession sysop(LEVEL_SYSOP);
    EXPECT_LT(cfg_api_post(&sysop.s, nullptr, 2, argv, body), 0);
    EXPECT_EQ(g_quit_code, 0) << "no restart";
    EXPECT_EQ(WorkDir::read("QUARNEL.CFG"), "in force\n");
    EXPECT_STREQ(g_api_reply,
                 "{\"status\": \"Can't keep the configuration in force as a backup\"}");

    // Once the backups can move, the same post installs and restarts.
    for (int n = 0; n < CFG_API_BACKUPS; n++)
        std::filesystem::remove_all("QNCFG" + std::to_string(n) + ".BAK");
    EXPECT_EQ(cfg_api_post(&sysop.s, nullptr, 2, argv, body), 0);
    EXPECT_EQ(g_quit_code, 2);
    EXPECT_EQ(WorkDir::read("QNCFG0.BAK"), "in force\n");
    EXPECT_NE(WorkDir::read("QUARNEL.CFG").find("NODECALL=Q7QRN"), std::string::npos);
    g_quit_code = 0;
}

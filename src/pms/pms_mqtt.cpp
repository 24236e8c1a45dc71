// The mailbox over MQTT: the "mail" status getter ("msg" and "msglist"
// requests) and the "mail" put that posts a message. Both run at the level
// of the broker client that asked, under the mailbox's access rules.
#include <cstdlib>
#include <cstring>

#include "base/ax25_addr.h"
#include "base/json.h"
#include "base/util.h"
#include "pms/pms_access.h"
#include "pms/pms_api.h"
#include "pms/pms_store.h"
#include "session/session.h"

namespace {
// The requesting client's callsign when its session is named by one.
void client_call(const Session* s, char* out, size_t size) {
    out[0] = 0;
    if (s && ax25_callsign_valid(s->uplink.name))
        util_strncpy(out, util_call_base(s->uplink.name), size - 1);
}

// level: the client's.
int mqtt_msg(JsonNode* root, int count, char** words, const char* user, int level) {
    if (count < 3 || !util_is_digits(words[2])) return -1;
    long n = std::atol(words[2]);
    PmsMessage* m = n > 0 && n <= PMS_NUMBER_MAX ? pms_msg_find(static_cast<unsigned>(n)) : nullptr;
    if (!m || !pms_msg_text_visible(m, user, level)) return -1;
    int hdrs = 2; // the whole stored body, R: lines included
    for (int i = 3; i < count; i++)
        if (std::strncmp(words[i], "hdrs=", 5) == 0 && util_is_digits(words[i] + 5))
            hdrs = std::atoi(words[i] + 5);
    return pms_msg_json_text(root, m, hdrs, 0);
}

int mqtt_msglist(JsonNode* root, int count, char** words, const char* user, int level) {
    PmsMsgQuery q{};
    q.maxitems = 500;
    q.reverse = true;
    struct Field {
        const char* prefix;
        int32_t* number;
        uint32_t* time;
        const char** text;
    } fields[] = {{"maxitems=", &q.maxitems, nullptr, nullptr},
                  {"offset=", &q.offset, nullptr, nullptr},
                  {"before=", nullptr, &q.before, nullptr},
                  {"after=", nullptr, &q.after, nullptr},
                  {"reverse=", nullptr, nullptr, nullptr},
                  {"type=", nullptr, nullptr, &q.type},
                  {"status=", nullptr, nullptr, &q.status},
                  {"to=", nullptr, nullptr, &q.to},
                  {"at=", nullptr, nullptr, &q.at},
                  {"from=", nullptr, nullptr, &q.from},
                  {"subject=", nullptr, nullptr, &q.subject}};
    for (int i = 2; i < count; i++)
        for (const Field& f : fields) {
            size_t len = std::strlen(f.prefix);
            if (std::strncmp(words[i], f.prefix, len) != 0) continue;
            const char* v = words[i] + len;
            if (f.number)
                *f.number = static_cast<int32_t>(std::atol(v));
            else if (f.time)
                *f.time = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
            else if (f.text)
                *f.text = *v ? v : nullptr;
            else
                q.reverse = std::atol(v) != 0;
            break;
        }
    if (q.status && (q.status[0] == 'U' || q.status[0] == 'u')) q.status = "N";
    return pms_msg_query(root, user, level, &q, 0);
}
} // namespace

int pms_mqtt_status(Session* caller, JsonNode* root, int count, char** words) {
    if (count < 2) return -1;
    char user[10];
    client_call(caller, user, sizeof user);
    int level = pms_api_level(caller);
    if (std::strcmp(words[1], "msg") == 0) return mqtt_msg(root, count, words, user, level);
    if (std::strcmp(words[1], "msglist") == 0) return mqtt_msglist(root, count, words, user, level);
    return -1;
}

int pms_mqtt_cmd(Session* caller, int count, char** names, char** values) {
    JsonPair pairs[20];
    int n = count < 20 ? count : 20;
    for (int i = 0; i < n; i++)
        pairs[i] = JsonPair{names[i], values[i]};
    char user[10];
    client_call(caller, user, sizeof user);
    unsigned number = 0;
    return pms_msg_create_json(user, pms_api_level(caller), n, pairs, &number,
                               pms_api_session(caller));
}

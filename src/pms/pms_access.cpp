#include "pms/pms_access.h"

#include <strings.h>

#include "base/command.h"
#include "pms/pms_session.h"
#include "pms/pms_store.h"
#include "session/session.h"

int pms_level(const PmsSession* ps) {
    return ps && ps->session ? ps->session->level : static_cast<int>(LEVEL_TRUSTED);
}

bool pms_may_see_held(int level) {
    return level >= LEVEL_SYSOP;
}

bool pms_msg_listable(const PmsMessage* msg, const char* call, int level, bool hide_bulletins) {
    if (msg->status == PMS_ST_HELD && !pms_may_see_held(level)) return false;
    if (msg->type == PMS_TYPE_B) return !hide_bulletins;
    if (level >= LEVEL_SYSOP) return true;
    return strcasecmp(msg->to, call) == 0 || strcasecmp(msg->from, call) == 0 ||
           strcasecmp(msg->to, "ALL") == 0;
}

bool pms_msg_access(const PmsMessage* msg, const char* call, int level) {
    return level >= LEVEL_SYSOP || strcasecmp(msg->to, call) == 0 ||
           strcasecmp(msg->from, call) == 0;
}

bool pms_msg_text_visible(const PmsMessage* msg, const char* call, int level) {
    if (msg->status == PMS_ST_HELD && !pms_may_see_held(level)) return false;
    return pms_msg_access(msg, call, level) || msg->type == PMS_TYPE_B ||
           strcasecmp(msg->to, "ALL") == 0;
}

bool pms_may_kill_pattern(const char* pattern, const char* call, int level) {
    return level > LEVEL_SYSOP || strcasecmp(pattern, call) == 0;
}

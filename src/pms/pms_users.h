// Mailbox users (USERS.DAT: one record per callsign) and the two short
// connection histories JLIST.DAT (one summary per callsign) and JKLIST.DAT
// (the latest sessions), newest first, at most 20 records each. The user
// list is a cache loaded when first needed.
#pragma once
#include <cstdint>

#include "base/list.h"

constexpr uint32_t PMS_USER_GUEST = 0x1, PMS_USER_COLOUR = 0x2, PMS_USER_BBS = 0x4,
                   PMS_USER_BLOCKED = 0x8;
constexpr int PMS_HISTORY_MAX = 20;

// The payload a mailbox session copies whole.
struct PmsUserData {
    char call[8];
    uint32_t last_on;
    uint32_t times_on;
    int32_t page_length; // 0 = no paging
    int32_t last_listed;
    uint32_t msgs_sent;
    uint32_t msgs_read;
    uint32_t flags;
    uint32_t total_time; // seconds
};

struct PmsUser {
    ListNode links;
    PmsUserData data;
};

struct PmsJlistEntry {
    ListNode links;
    char call[8];
    uint32_t first_seen, last_on, last_duration, sessions, total_time;
    uint32_t msgs_read, msgs_sent, bytes_sent, bytes_received;
};

struct PmsJklistEntry {
    ListNode links;
    char call[8];
    uint32_t start, end, duration, bytes_sent, bytes_received, msgs_read, msgs_sent;
};

extern PmsUser* g_pms_users;
extern PmsJlistEntry* g_pms_jlist;
extern PmsJklistEntry* g_pms_jklist;

void pms_users_load();
void pms_users_save();
void pms_users_free();
PmsUser* pms_user_find(const char* call);
PmsUserData* pms_user_data(const char* call);
// 0, or -1 when no record exists for data->call.
int pms_user_get(PmsUserData* data);
void pms_user_put(const PmsUserData* data);
// 0, or -10 for an unknown call.
int pms_user_delete(const char* call);
// Renumbering: every user's last-listed number follows its message.
void pms_users_renumber(const uint16_t* old_numbers, int count);
void pms_jlist_load();
void pms_jlist_save();
void pms_jlist_free();
// A finished session in both histories (entry made or moved to the front).
void pms_jlist_record(const char* call, uint32_t start, uint32_t end, uint32_t bytes_sent,
                      uint32_t bytes_received, uint32_t msgs_read, uint32_t msgs_sent);

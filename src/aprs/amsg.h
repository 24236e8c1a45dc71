// APRS messaging: standard messages (":ADDRESSEE:text{nn" to the APRS
// destination) and the compact tilde form ("~text~nn" to the addressee),
// acknowledgements, retries, queries to the node's port callsigns,
// bulletins and announcements, and the AMSG session through which users
// send and read them.
#pragma once
#include <cstddef>
#include "base/command.h"
#include <cstdint>

#include "base/timer.h"

struct Port;
struct Session;

// Kinds of inbound items.
enum AmsgInboundKind {
    AMSG_IN_MESSAGE = 0,
    AMSG_IN_ACK = 1,
    AMSG_IN_TILDE = 2,
    AMSG_IN_TILDE_ACK = 3
};
// Kinds of outgoing messages.
enum AmsgKind { AMSG_MESSAGE = 0, AMSG_BULLETIN = 1, AMSG_ANNOUNCEMENT = 2, AMSG_QUERY = 3 };

struct AmsgInbound {
    AmsgInbound* prev;
    AmsgInbound* next;
    uint8_t kind;
    int32_t port; // 0: none (APRS-IS, NET/ROM or a server client)
    char sender[10];
    char addressee[10];
    char text[1]; // the text, copied behind the record
};

struct AmsgUser {
    AmsgUser* prev;
    AmsgUser* next;
    Session* session;
    int32_t port;
    char call[10];
    char target[10];
    char via[80];
    uint16_t counter;
    uint8_t flags; // AMSG_MONITOR
    uint8_t tilde;
    AmsgInbound* inbound;
    int32_t inbound_count;
};
constexpr uint8_t AMSG_MONITOR = 0x01;
// Inbound items waiting for one user at most.
constexpr int AMSG_INBOUND_MAX = 50;

struct AprsMessage {
    AprsMessage* prev;
    AprsMessage* next;
    int32_t port; // 0: none
    char sender[10];
    char target[10];
    char* via; // null: none
    uint16_t number;
    uint8_t kind;
    int32_t left; // transmissions left (bulletins, announcements, queries)
    uint8_t tilde;
    Timer timer;
    uint32_t created; // uptime seconds
    char text[1];     // with its number suffix, copied behind the record
};

struct AprsBulletin {
    AprsBulletin* prev;
    AprsBulletin* next;
    char sender[10];
    char id;
    char group[6];
    char text[58];
    uint32_t stored; // uptime seconds
};
constexpr int AMSG_BULLETINS = 20;

extern AmsgUser* g_amsg_users;
extern AprsMessage* g_amsg_pending;
extern AprsMessage* g_amsg_kept;
extern AprsBulletin* g_amsg_bulletins;

int aprs_rx_message(Port* port, const char* line);
int aprs_rx_tilde(Port* port, const char* line);
void amsg_send_message(Port* port, const char* sender, const char* addressee, const char* path,
                       const char* text);
void amsg_send_tilde(Port* port, const char* sender, const char* addressee, const char* path,
                     const char* text);
void amsg_send_ack(Port* port, const char* sender, const char* addressee, const char* path,
                   const char* text);
void amsg_retry(void* message);
int amsg_ack_received(const char* sender, unsigned number);
void amsg_resend_to(Port* port, const char* call);
void amsg_bulletin_store(const char* sender, const char* text, int length);
AmsgUser* amsg_deliver(Port* port, int kind, const char* sender, const char* addressee,
                       const char* text);
int amsg_user_online(const char* call);
// " CALL" for each station the port heard direct, most recent first, as
// many as fit; whether any was written.
int aprs_directs_text(Port* port, char* buffer, size_t size);
void amsg_reply_route(Port* port, const char* sender, const char* addressee, const char* path,
                      const char* line);
void amsg_expire();
int amsg_pool_init();
void amsg_reset();
// Starts sending a message made by the session (appended to the pending list).
void amsg_send(AprsMessage* message);

// The AMSG session (amsg_session.cpp).
int amsg_cmd(CmdCtx& ctx, int argc, char** argv);
int amsg_poll(Session*, void* user);
void amsg_close(void* user);

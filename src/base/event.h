// Node events (links, routes, circuits and sessions coming up and going
// down): each becomes one JSON text, published on MQTT, sent to the NetMon
// collector for links and circuits, and pushed to the live dashboard
// clients. The owners of the objects register their JSON builders, and the
// layers that reach the collector and the dashboard their senders.
#pragma once

struct JsonNode;

enum EventKind { EVT_LINK = 0, EVT_ROUTE = 1, EVT_CIRCUIT = 2, EVT_SESSION = 3, EVT_KINDS = 4 };

// Fills the event object from the object and the direction (1 up, 0 down);
// negative when it cannot.
using EventBuilder = int (*)(JsonNode* tree, void* object, int direction);
void evt_builder_set(int kind, EventBuilder builder);
// The version of a kind's events for readers logged in as the sysop,
// where it shows more than the one every other reader gets (a session
// event names its user to them alone). A kind without one shows every
// reader the same.
void evt_sysop_builder_set(int kind, EventBuilder builder);

// An event's text for readers who have not logged in, and for readers
// logged in as the sysop (the same text when the kind shows both alike).
struct EventText {
    const char* open;
    int open_length;
    const char* sysop;
    int sysop_length;
};
using EventSender = void (*)(const EventText& text);
extern EventSender g_evt_netmon_sender; // the NetMon collector (links, circuits)
// The dashboard's WebSocket clients: installed while there are any.
extern EventSender g_evt_live_sender;

// An event text is at most this long; a longer one is dropped.
constexpr int EVENT_TEXT_MAX = 16 * 1024;

// The text of an event tree in the CR LF layout (a mem_alloc block the
// caller frees) and its length; the tree is freed. Null when the text
// would be longer than EVENT_TEXT_MAX or no memory is left.
char* evt_serialise(JsonNode* tree, int* length);

// Kind 0..3, direction 0..1; anything else, a kind without a builder, a
// builder failure or a memory shortage publishes nothing (a failure of the
// sysop's version alone gives the sysop the open one).
void evt_publish(int kind, void* object, int direction);

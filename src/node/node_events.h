// The node's own life-cycle reports to the NetMon collector: NodeUpEvent
// at start, NodeDownEvent at the end, NodeStatus every 20 minutes; and the
// collector as the destination of link and circuit events.
#pragma once

enum NodeEventKind { NODE_EVENT_UP = 0, NODE_EVENT_DOWN = 1, NODE_EVENT_STATUS = 2 };

// Kind 0..2 (any other does nothing); reason only for NodeDownEvent (may be
// null). Nothing is sent unless the collector is configured and resolves.
void evt_node_event(int kind, const char* reason);
// End of start-up: the up event, when the collector is reachable. The run
// loop sends it once more in its first pass that finds the collector
// reachable, so one reachable from the start hears it twice.
void node_events_started();
// The NodeStatus of the housekeeping.
void node_events_status();
// The sender of link and circuit events to the collector (their open text:
// nobody logs in there).
struct EventText;
void node_events_netmon_send(const EventText& text);
// The object a kind builds (tests): 0, or -1 when a member could not be
// added or the kind is unknown.
struct JsonNode;
int node_event_json(JsonNode* tree, int kind, const char* reason);

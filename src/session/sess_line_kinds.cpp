// Lines typed in the kinds whose work is a module of its own: the finger
// service answers one query, the line editor takes one command per line.
#include "session/edit.h"
#include "session/session.h"
#include "session/talk.h"

int sess_line_kind(Session* s, int kind, char* line) {
    switch (kind) {
    case KD_FING:
        finger_service_line(s, line);
        return KD_FING;
    case KD_EDIT:
        return edit_line(s, line);
    case KD_MHSV:
    case KD_DXSV:
        return -1; // their callers go back to the node themselves
    default:
        sess_back_to_node(s);
        return -1;
    }
}

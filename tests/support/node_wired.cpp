// Every unit test runs with the layers wired together, as the running node
// is after start-up (texts registered, session output installed, ...).
#include "node/node_wire.h"

namespace {
const bool s_wired = (node_wire(), true);
}

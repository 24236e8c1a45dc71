// What the upper layers register with the lower ones at start-up.
#pragma once

// Installs every registration; safe to call again (restart, tests).
void node_wire();

// What the pages read from the session layer's manual and node
// information.
#pragma once

#include "session/help.h"
#include "session/info.h"

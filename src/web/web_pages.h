// What the pages read from the session layer's node information that is
// not built yet (session/info_web.cpp).
#pragma once

// The name of manual section 1..9, or null.
const char* man_section_name(int section);

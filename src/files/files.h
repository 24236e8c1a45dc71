// File transfer and file shell: the entry points the rest of the node calls.
#pragma once

// Free space of the working directory's drive in kilobytes.
long long dos_free_kb_current();

// A descriptor its owner has read dry (it would block) counts as not ready
// until the next wait, so nobody asks it again in the same pass: the
// transports that poll their sockets before and after reading them.
#pragma once

void plat_fd_drained(int fd);

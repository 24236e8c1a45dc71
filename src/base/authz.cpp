// The rules of who may do what (see authz.h).
#include "base/authz.h"

#include "base/command.h"

bool authz_may_transmit(int level) {
    return level >= LEVEL_USER;
}

bool authz_may_connect_out(int level) {
    return level >= LEVEL_USER;
}

bool authz_may_change_settings(int level) {
    return level >= LEVEL_SYSOP;
}

bool authz_may_see_addresses(int level) {
    return level >= LEVEL_SYSOP;
}

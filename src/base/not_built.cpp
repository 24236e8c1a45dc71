#include "base/not_built.h"

#include "base/errtext.h"

int not_built() {
    util_set_error(QN_NOT_BUILT_TEXT);
    return QN_NOT_BUILT;
}

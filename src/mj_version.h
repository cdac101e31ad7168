// The library's version text, spelt from the generated version macros so
// that the numbers and the text cannot disagree.
#ifndef MJ_VERSION_H
#define MJ_VERSION_H

#include "mouse_jiggler_version.h"

#define MJ_VERSION_SPELL_(n) #n
#define MJ_VERSION_SPELL(n) MJ_VERSION_SPELL_(n)
#define MJ_VERSION_TEXT                \
    MJ_VERSION_SPELL(MJ_VERSION_MAJOR) \
    "." MJ_VERSION_SPELL(MJ_VERSION_MINOR) "." MJ_VERSION_SPELL(MJ_VERSION_PATCH)

#endif

#pragma once

// The simulation library's private header (mass accumulation, space locking,
// the record layouts). It declares its functions without C linkage, so it is
// wrapped here after the public header (whose C headers must stay outside).

#include <chipmunk/chipmunk.h>

extern "C" {
#include <chipmunk/chipmunk_private.h>
}

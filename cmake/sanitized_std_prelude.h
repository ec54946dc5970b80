// Included first in every library source of the sanitized build.
//
// GCC 12 with the sanitizers and -ftrivial-auto-var-init=pattern together
// reports a temporary inside libstdc++'s hash table insert (the rehash
// state bound to a const reference) as "may be used uninitialized": a
// false report about the standard library's own code, not about the
// engine's. The warning is silenced for that header's text alone (GCC
// judges its diagnostic pragmas by the place of the warning); the engine's
// own code keeps it, and the optimised build checks all of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <unordered_map>
#pragma GCC diagnostic pop

// "Runnable" (an interface of one member, "run") and "Thread" over the
// core's KSThread: a Thread's prototype is a KSThread of the machine
// without target; "start" runs the object's "run" (a subclass's, or the
// native one that calls the target's) on a thread of its own, once.
#pragma once
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

KS_NATIVE_CLASS(KSRunnableClass, KSClass)
KS_NATIVE_CLASS(KSThreadClass, KSClass)

}  // namespace Kavren

// The sounds' and the output device's own locks for a scope: each locks
// itself with Lock and Unlock, and every early return must unlock (the
// old layer's guard, zsl/zsl_scoped_locks.h).
#pragma once
#include "zsl/zsl_scoped_locks.h"

class EWaveSound;
class EWaveOutDevice;

using ESoundLock = ZSLLockHold<EWaveSound>;
using EOutputLock = ZSLLockHold<EWaveOutDevice>;

// Script-held engine locks (Window and VirtualInput "lock"/"unlock"): the
// levels of an engine object's lock that each thread took through a
// script's lock method, and the task current when it took them. An unlock
// releases a level only on a thread (and in a task) that took one this
// way, so a script on another thread (or an unlock more than was locked)
// releases nothing. When a task ends, the levels it still holds on the
// ending thread are released through the lock's own unlock, with a trace
// line; levels of other tasks and threads stay. Entries refer to the engine
// object through a reference, so a dead object's levels are never matched
// by a new object at its address, nor released.
#pragma once
#include <cstdint>

#include "system/s_object.h"

namespace Vantor {
class LTaskObj;
}

namespace Vantor::Binding {

// Releases one level of the object's lock (the binding's own unlock).
using ScriptUnlock = void (*)(MSystem::SObject* owner);

// One level of owner's lock taken by the calling thread in its current
// task; unlock (with what naming the lock in traces) releases it when the
// task ends still holding it.
void NoteScriptLockTaken(MSystem::SObject* owner, ScriptUnlock unlock = nullptr, const char* what = "");
// Whether the calling thread holds a level of owner's lock taken through a
// script in its current task; if so, that level is forgotten (the caller
// releases it).
bool TakeBackScriptLock(MSystem::SObject* owner);
// The levels of owner's lock the calling thread took through scripts in
// its current task.
int32_t ScriptLockLevels(MSystem::SObject* owner);
// Releases the levels task took on the calling thread (a trace line per
// object) and forgets those it took elsewhere, which no thread but their
// own may release. The runtime's task-end notice.
void ReleaseTaskScriptLocks(LTaskObj* task);

}  // namespace Vantor::Binding

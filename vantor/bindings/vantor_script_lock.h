// Script-held engine locks (Window and VirtualInput "lock"/"unlock"): the
// levels of an engine object's lock that each thread took through a
// script's lock method. An unlock releases a level only on a thread that
// took one this way, so a script on another thread (or an unlock more than
// was locked) releases nothing. Entries refer to the engine object through
// a reference, so a dead object's levels are never matched by a new object
// at its address.
#pragma once
#include <cstdint>

#include "system/s_object.h"

namespace Vantor::Binding {

// One level of owner's lock taken by the calling thread.
void NoteScriptLockTaken(MSystem::SObject* owner);
// Whether the calling thread holds a level of owner's lock taken through a
// script; if so, that level is forgotten (the caller releases it).
bool TakeBackScriptLock(MSystem::SObject* owner);
// The levels of owner's lock the calling thread took through scripts.
int32_t ScriptLockLevels(MSystem::SObject* owner);

}  // namespace Vantor::Binding

// The lock a script call into a sprite takes, the same for both script
// layers (their natives and bindings of one sprite class cannot disagree
// on it): the sprite's sync lock, recursive per thread, which a whole
// tree shares unless a sprite was given one of its own; a tree walk holds
// it, so a call's change of a sprite's fields is never seen half made.
// Taken on the resolved sprite (the caller keeps the sprite alive).
#pragma once
#include "system/s_scoped_locks.h"

namespace MirelGL {

class MGLSprite;

using MGLSpriteCallHold = MSystem::SSyncLockHold<MGLSprite>;

}  // namespace MirelGL

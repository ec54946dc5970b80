// "MovieSprite": a "Sprite" that plays a movie file through the media
// player its engine sprite owns while a movie is open.
//
// Rules: without a movie every control answers false and every query
// false or 0; "getVolume"/"setVolume" take 0 to 256 channels (any other
// count answers false and allocates nothing), read a short script array as
// 0 and write only where the array's element assignment allows;
// "setVolumeLine" answers null in every case.
#pragma once
#include "common/mirelglx/sprite/mgl_sprite_movie.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSMovieSpriteClass : public KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteMovie>> {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSMovieSpriteClass(KSClass* cls, const char16_t* name)
      : KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteMovie>>(cls, name, u"Sprite") {}
  void DefineMembers(KSContext* context) override;
};

}  // namespace Kavren

// MovieSprite: a sprite showing a movie file through the media player it
// owns. Every player method answers false (0) while no movie is open; the
// sprite's own operations take its locks, so the openings take none. The
// loop range reads back what the script set. Volume blocks:
// media/vantor_bind_volumes.h.
#include <cstring>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite_movie.h"
#include "vantor/bindings/media/vantor_bind_volumes.h"

#include "openings/quillon4_MovieSprite.h"

namespace Vantor::Binding::MovieSpriteBody {

bool openMovieFile(LContext&, Self& sprite, const LString& path) { return sprite.OpenMovieFile(path.c_str()) == 0; }
bool closeMovieFile(LContext&, Self& sprite) { return sprite.CloseMovieFile() == 0; }
bool playMovie(LContext&, Self& sprite, int64_t flags) { return sprite.PlayMovie(flags) == 0; }
bool stopMovie(LContext&, Self& sprite) { return sprite.StopMovie() == 0; }

bool setMovieLoop(LContext&, Self& sprite, bool loop, int64_t start, int64_t end) {
  return sprite.SetMovieLoop(loop, start, end) == 0;
}

// A null or short Pointer is skipped, never an exception.
void isMovieLoop(LContext& context, Self& sprite, LNativeArguments& arguments) {
  uint8_t* startCell = arguments.NextPointer(8);
  uint8_t* endCell = arguments.NextPointer(8);
  int64_t start = 0, end = 0;
  const bool loop = sprite.IsMovieLoop(&start, &end);
  if (startCell) std::memcpy(startCell, &start, sizeof start);
  if (endCell) std::memcpy(endCell, &end, sizeof end);
  ReturnBoolean(context, loop);
}

bool pauseMovie(LContext&, Self& sprite) { return sprite.PauseMovie() == 0; }
bool restartMovie(LContext&, Self& sprite) { return sprite.RestartMovie() == 0; }

void getVolume(LContext& context, Self& sprite, LNativeArguments& arguments) {
  std::vector<float> volumes;
  uint8_t* block = NextVolumes(arguments, &volumes);
  if (!block) return;
  const bool ok = sprite.GetVolume(volumes.data(), uint32_t(volumes.size())) == 0;
  if (ok) StoreVolumes(volumes, block);
  ReturnBoolean(context, ok);
}

void setVolume(LContext& context, Self& sprite, LNativeArguments& arguments) {
  std::vector<float> volumes;
  if (!NextVolumes(arguments, &volumes)) return;
  ReturnBoolean(context, sprite.SetVolume(volumes.data(), uint32_t(volumes.size())) == 0);
}

bool isMoviePlaying(LContext&, Self& sprite) { return sprite.IsMoviePlaying(); }
bool isMoviePaused(LContext&, Self& sprite) { return sprite.IsMoviePaused(); }
int64_t getMovieFrequency(LContext&, Self& sprite) { return sprite.GetMovieFrequency(); }
int64_t getMovieLength(LContext&, Self& sprite) { return sprite.GetMovieLength(); }
int64_t getMoviePosition(LContext&, Self& sprite) { return sprite.GetMoviePosition(); }
void seekMovie(LContext&, Self& sprite, int64_t position) { sprite.SeekMovie(position); }

void getMovieSize(LContext& context, Self& sprite) {
  const MirelGL::MGLSize size = sprite.GetMovieSize();
  const int32_t words[2] = {int32_t(size.w), int32_t(size.h)};
  ReturnCopy(context, words, sizeof words);
}

bool hasEndedOfDuration(LContext&, Self& sprite) { return sprite.HasEndedOfDuration(); }
void resetEndOfDuration(LContext&, Self& sprite) { sprite.ResetEndOfDuration(); }

}  // namespace Vantor::Binding::MovieSpriteBody

namespace Vantor::Binding {

void Quillon4_MovieSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::MGLSpriteMovie>(arguments);
}

}  // namespace Vantor::Binding

// MovieSprite: a sprite showing a movie file through the media player it
// owns. Every player method answers false (0) while no movie is open; the
// sprite's own operations take its locks. The loop range reads back what
// the script set. Volume blocks: media/vantor_bind_volumes.h.
#include <cstring>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite_movie.h"
#include "vantor/bindings/media/vantor_bind_volumes.h"

namespace Vantor::Binding {

using MirelGL::MGLSpriteMovie;

void Quillon4_MovieSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteMovie>(arguments);
}

void Quillon4_MovieSprite_openMovieFile(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (!sprite) return;
  const LString path = arguments.NextString();
  ReturnBoolean(context, sprite->OpenMovieFile(path.c_str()) == 0);
}

void Quillon4_MovieSprite_closeMovieFile(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnBoolean(context, sprite->CloseMovieFile() == 0);
}

void Quillon4_MovieSprite_playMovie(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnBoolean(context, sprite->PlayMovie(arguments.NextInt64()) == 0);
}

void Quillon4_MovieSprite_stopMovie(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnBoolean(context, sprite->StopMovie() == 0);
}

void Quillon4_MovieSprite_setMovieLoop(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (!sprite) return;
  const bool loop = arguments.NextInt32() != 0;
  const int64_t start = arguments.NextInt64();
  ReturnBoolean(context, sprite->SetMovieLoop(loop, start, arguments.NextInt64()) == 0);
}

// A null or short Pointer is skipped, never an exception.
void Quillon4_MovieSprite_isMovieLoop(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (!sprite) return;
  uint8_t* startCell = arguments.NextPointer(8);
  uint8_t* endCell = arguments.NextPointer(8);
  int64_t start = 0, end = 0;
  const bool loop = sprite->IsMovieLoop(&start, &end);
  if (startCell) std::memcpy(startCell, &start, sizeof start);
  if (endCell) std::memcpy(endCell, &end, sizeof end);
  ReturnBoolean(context, loop);
}

void Quillon4_MovieSprite_pauseMovie(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnBoolean(context, sprite->PauseMovie() == 0);
}

void Quillon4_MovieSprite_restartMovie(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnBoolean(context, sprite->RestartMovie() == 0);
}

void Quillon4_MovieSprite_getVolume(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (!sprite) return;
  std::vector<float> volumes;
  uint8_t* block = NextVolumes(arguments, &volumes);
  if (!block) return;
  const bool ok = sprite->GetVolume(volumes.data(), uint32_t(volumes.size())) == 0;
  if (ok) StoreVolumes(volumes, block);
  ReturnBoolean(context, ok);
}

void Quillon4_MovieSprite_setVolume(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (!sprite) return;
  std::vector<float> volumes;
  if (!NextVolumes(arguments, &volumes)) return;
  ReturnBoolean(context, sprite->SetVolume(volumes.data(), uint32_t(volumes.size())) == 0);
}

void Quillon4_MovieSprite_isMoviePlaying(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnBoolean(context, sprite->IsMoviePlaying());
}

void Quillon4_MovieSprite_isMoviePaused(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnBoolean(context, sprite->IsMoviePaused());
}

void Quillon4_MovieSprite_getMovieFrequency(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnInteger(context, sprite->GetMovieFrequency());
}

void Quillon4_MovieSprite_getMovieLength(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnInteger(context, sprite->GetMovieLength());
}

void Quillon4_MovieSprite_getMoviePosition(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnInteger(context, sprite->GetMoviePosition());
}

void Quillon4_MovieSprite_seekMovie(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) sprite->SeekMovie(arguments.NextInt64());
}

void Quillon4_MovieSprite_getMovieSize(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (!sprite) return;
  const MirelGL::MGLSize size = sprite->GetMovieSize();
  const int32_t words[2] = {int32_t(size.w), int32_t(size.h)};
  ReturnCopy(context, words, sizeof words);
}

void Quillon4_MovieSprite_hasEndedOfDuration(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) ReturnBoolean(context, sprite->HasEndedOfDuration());
}

void Quillon4_MovieSprite_resetEndOfDuration(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (sprite) sprite->ResetEndOfDuration();
}

}  // namespace Vantor::Binding

// MovieSprite: a sprite showing a movie file through the media player it
// owns. Every player method answers false (0) while no movie is open; the
// sprite's own operations take its locks. The loop range reads back what
// the script set. Volume blocks: the channel count is read once, checked
// against 4 bytes per channel, and that one value is what the engine gets.
#include <cstring>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite_movie.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

using MirelGL::MGLSpriteMovie;

namespace {

// The words of the receiver, the Pointer and the channel count.
constexpr int32_t kChannelsSlot = 2;

// The volumes' block for the count in kChannelsSlot, or null after the
// NullPointerException (a null or short Pointer, a negative count).
uint8_t* VolumeBlock(LNativeArguments& arguments, uint32_t* channels) {
  const int32_t count = int32_t(arguments.PeekInt64(kChannelsSlot));
  uint8_t* block = arguments.NextPointer(RequireBytes(count, int64_t(sizeof(float))));
  if (!block) {
    ThrowNull(*arguments.m_context);
    return nullptr;
  }
  *channels = uint32_t(count);
  return block;
}

}  // namespace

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

// Through a copy: a script block need not be aligned for floats.
void Quillon4_MovieSprite_getVolume(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (!sprite) return;
  uint32_t channels = 0;
  uint8_t* block = VolumeBlock(arguments, &channels);
  if (!block) return;
  std::vector<float> volumes(channels);
  const bool ok = sprite->GetVolume(volumes.data(), channels) == 0;
  if (ok && channels) std::memcpy(block, volumes.data(), channels * sizeof(float));
  ReturnBoolean(context, ok);
}

void Quillon4_MovieSprite_setVolume(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteMovie>(arguments);
  if (!sprite) return;
  uint32_t channels = 0;
  const uint8_t* block = VolumeBlock(arguments, &channels);
  if (!block) return;
  std::vector<float> volumes(channels);
  if (channels) std::memcpy(volumes.data(), block, channels * sizeof(float));
  ReturnBoolean(context, sprite->SetVolume(volumes.data(), channels) == 0);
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

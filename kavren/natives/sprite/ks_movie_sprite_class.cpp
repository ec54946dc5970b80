// "MovieSprite" (rules in ks_movie_sprite_class.h).
#include "kavren/natives/sprite/ks_movie_sprite_class.h"

#include <vector>

#include "kavren/ks_limits.h"
#include "kavren/natives/ks_native_members.h"
#include "kavren/natives/ks_native_method.h"
#include "system/s_parser_error.h"

namespace Kavren {

using namespace native_members;

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteMovie;

// Lets scripts drive an MGLSpriteMovie. A method body reads its arguments, makes one engine call
// on the sprite behind the receiver and turns the outcome into a script value, with engine result
// codes becoming booleans on the way. The volume pair does more: it carries levels between a
// script array and the engine through a temporary float buffer. No playback state is kept at this
// level, so answers come straight from the engine sprite. DefineMembers binds the bodies to their
// script names and signatures through the constant tables.
KS_IMPLEMENT_OWNER_CLASS(KSMovieSpriteClass, RGenericNativeObjectClass, "Kavren::KSMovieSpriteClass")

namespace {

using Args = KSContext::SArgList;

// KSWrapperThis takes this record as a template argument, so it has to stay an object with static
// storage rather than become a local.
const KSWrapperReceiver kMovieReceiver = {u"MovieSprite", nullptr, nullptr};

using MovieThis = KSWrapperThis<MGLSpriteMovie, kMovieReceiver>;

// Engine calls report success as 0, the reverse of a script boolean: 0 becomes true, and any other
// code becomes false with its value dropped. Truth is for results that are already yes or no.
KSObject* Status(KSContext* context, int32_t result) { return context->NewBoolean(result == 0 ? 1 : 0); }
KSObject* Truth(KSContext* context, bool truth) { return context->NewBoolean(truth ? 1 : 0); }

// The channel count of a volume call, or -1 for one out of range.
int64_t Channels(const Args& args) {
  // The count stays 64 bits wide until it has been checked. Narrowed first, 4294967297 would turn
  // into 1 and pass; here it gives -1. A missing argument counts as 0, which is accepted.
  const int64_t n = args.GetInteger64(1, 0);
  return n < 0 || n > kMaxVolumeChannels ? -1 : n;
}

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // The receiver is checked before the engine sprite is created, so a refused constructor call
  // allocates nothing that would then need freeing.
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"MovieSprite");
  if (wrapper) wrapper->SetNativeObject(static_cast<MGLSprite*>(new MGLSpriteMovie));
  return nullptr;
}

KS_METHOD_BODY(OpenMovieFile, MovieThis, movie) {
  // The path lives in this local string, so the pointer given to the engine is good only until the
  // method returns.
  MSystem::SString path;
  args.GetString(path, 0, u"");
  return Status(context, movie->OpenMovieFile(path.GetString()));
}
KS_METHOD_BODY(CloseMovieFile, MovieThis, movie) {
  // The engine call yields no result code, so the answer is true whether or not a movie was open.
  movie->CloseMovieFile();
  return Truth(context, true);
}
KS_METHOD_BODY(PlayMovie, MovieThis, movie) {
  return Status(context, movie->PlayMovie(args.GetInteger64(0, 0)));
}
KS_METHOD_BODY(StopMovie, MovieThis, movie) {
  return Status(context, movie->StopMovie());
}
KS_METHOD_BODY(SetMovieLoop, MovieThis, movie) {
  // These fallbacks repeat the defaults written in the setMovieLoop signature in kMethods; change
  // both together. Called without arguments, it passes true, -1, -1.
  return Status(context, movie->SetMovieLoop(args.GetBoolean(0, true), args.GetInteger64(1, -1),
                                             args.GetInteger64(2, -1)));
}
KS_METHOD_BODY(PauseMovie, MovieThis, movie) {
  return Status(context, movie->PauseMovie());
}
KS_METHOD_BODY(RestartMovie, MovieThis, movie) {
  return Status(context, movie->RestartMovie());
}

KS_METHOD_BODY(GetVolume, MovieThis, movie) {
  KSObject* array = ObjectArgument(args, 0);
  const int64_t n = Channels(args);
  // Both checks come before the buffer is sized, because a count of -1 cast to size_t would ask
  // for an enormous vector.
  if (!array || n < 0) return Truth(context, false);
  std::vector<float> volumes(static_cast<size_t>(n), 0.0f);
  // The engine fills the buffer, not the script array, so a failed query leaves the script's
  // elements as they were.
  if (movie->GetVolume(volumes.data(), static_cast<uint32_t>(n)) != 0) return Truth(context, false);
  for (int64_t i = 0; i < n; ++i) context->SetNumberElement(array, i, volumes[static_cast<size_t>(i)]);
  // An element assignment that raises is swallowed here: the script gets true without an
  // exception, even if some elements were not stored.
  if (context->HasException()) context->ClearException();
  return Truth(context, true);
}

KS_METHOD_BODY(SetVolume, MovieThis, movie) {
  KSObject* array = ObjectArgument(args, 0);
  const int64_t n = Channels(args);
  if (!array || n < 0) return Truth(context, false);
  // Starting from zeros gives channels beyond the end of the array a defined level. With nChannels
  // 4 and an array {0.5, 0.25}, the engine receives 0.5, 0.25, 0, 0.
  std::vector<float> volumes(static_cast<size_t>(n), 0.0f);
  const int64_t length = array->GetLength();
  for (int64_t i = 0; i < n && i < length; ++i) {
    bool failed = false;
    const double value = context->GetNumberElement(array, i, 0.0, &failed);
    // An element that cannot be read as a number mutes its own channel and does not stop the loop.
    volumes[static_cast<size_t>(i)] = failed ? 0.0f : static_cast<float>(value);
  }
  // Exceptions from reading elements are dropped before the engine call, so the script sees only
  // the engine's result.
  if (context->HasException()) context->ClearException();
  return Status(context, movie->SetVolume(volumes.data(), static_cast<uint32_t>(n)));
}

KS_METHOD_BODY(SetVolumeLine, MovieThis, movie) {
  movie->SetVolumeLine(static_cast<int32_t>(args.GetInteger64(0, 0)));
  return nullptr;
}
KS_METHOD_BODY(IsMoviePlaying, MovieThis, movie) {
  return Truth(context, movie->IsMoviePlaying());
}
KS_METHOD_BODY(IsMoviePaused, MovieThis, movie) {
  return Truth(context, movie->IsMoviePaused());
}
KS_METHOD_BODY(GetMovieFrequency, MovieThis, movie) {
  return NewUnsigned32(context, movie->GetMovieFrequency());
}
KS_METHOD_BODY(GetMovieLength, MovieThis, movie) {
  return context->NewInteger(movie->GetMovieLength(), 7);
}
KS_METHOD_BODY(GetMoviePosition, MovieThis, movie) {
  return context->NewInteger(movie->GetMoviePosition(), 7);
}
KS_METHOD_BODY(SeekMovie, MovieThis, movie) {
  movie->SeekMovie(args.GetInteger64(0, 0));
  return nullptr;
}
KS_METHOD_BODY(GetMovieSize, MovieThis, movie) {
  const MirelGL::MGLSize size = movie->GetMovieSize();
  KSObject* value = context->NewObjectByClassName(u"Size", 1);
  if (!value) return nullptr;
  // The script value is filled as raw bytes, width at offset 0 and height at offset 4, which
  // matches the 8 bytes asked for. If no such record is available, the new object is returned
  // unfilled.
  if (uint8_t* bytes = StructureRecord(value, 8)) {
    std::memcpy(bytes, &size.w, 4);
    std::memcpy(bytes + 4, &size.h, 4);
  }
  return value;
}
KS_METHOD_BODY(HasEndedOfDuration, MovieThis, movie) {
  return Truth(context, movie->HasEndedOfDuration());
}
KS_METHOD_BODY(ResetEndOfDuration, MovieThis, movie) {
  movie->ResetEndOfDuration();
  return nullptr;
}

const KSNativeConstant kConstants[] = {{u"playDrawDirect", 1}};
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

constexpr int32_t kConst = kMemberConst;
// The signature strings are what scripts see, while the bodies pick arguments by position, so
// reordering parameters means changing both. A null return type marks a method without a result,
// and kConst marks the queries.
const KSNativeMember kMethods[] = {
    {u"openMovieFile", u"boolean", u"String path", KSMethod<MovieThis, KSNoLock, OpenMovieFile>, 0},
    {u"closeMovieFile", u"boolean", u"", KSMethod<MovieThis, KSNoLock, CloseMovieFile>, 0},
    {u"playMovie", u"boolean", u"long nFlags = 0", KSMethod<MovieThis, KSNoLock, PlayMovie>, 0},
    {u"stopMovie", u"boolean", u"", KSMethod<MovieThis, KSNoLock, StopMovie>, 0},
    {u"setMovieLoop", u"boolean", u"boolean flagLoop = true, long nStart = -1, long nEnd = -1",
     KSMethod<MovieThis, KSNoLock, SetMovieLoop>, 0},
    {u"pauseMovie", u"boolean", u"", KSMethod<MovieThis, KSNoLock, PauseMovie>, 0},
    {u"restartMovie", u"boolean", u"", KSMethod<MovieThis, KSNoLock, RestartMovie>, 0},
    {u"getVolume", u"boolean", u"float[] pVolumes, int nChannels", KSMethod<MovieThis, KSNoLock, GetVolume>, kConst},
    {u"setVolume", u"boolean", u"float[] pVolumes, int nChannels", KSMethod<MovieThis, KSNoLock, SetVolume>, 0},
    {u"setVolumeLine", u"boolean", u"int iLine", KSMethod<MovieThis, KSNoLock, SetVolumeLine>, 0},
    {u"isMoviePlaying", u"boolean", u"", KSMethod<MovieThis, KSNoLock, IsMoviePlaying>, kConst},
    {u"isMoviePaused", u"boolean", u"", KSMethod<MovieThis, KSNoLock, IsMoviePaused>, kConst},
    {u"getMovieFrequency", u"int", u"", KSMethod<MovieThis, KSNoLock, GetMovieFrequency>, kConst},
    {u"getMovieLength", u"long", u"", KSMethod<MovieThis, KSNoLock, GetMovieLength>, kConst},
    {u"getMoviePosition", u"long", u"", KSMethod<MovieThis, KSNoLock, GetMoviePosition>, kConst},
    {u"seekMovie", nullptr, u"long nPos", KSMethod<MovieThis, KSNoLock, SeekMovie>, 0},
    {u"getMovieSize", u"Size", u"", KSMethod<MovieThis, KSNoLock, GetMovieSize>, kConst},
    {u"hasEndedOfDuration", u"boolean", u"", KSMethod<MovieThis, KSNoLock, HasEndedOfDuration>, kConst},
    {u"resetEndOfDuration", nullptr, u"", KSMethod<MovieThis, KSNoLock, ResetEndOfDuration>, 0},
};

}  // namespace

void KSMovieSpriteClass::DefineMembers(KSContext* context) {
  // With a null context nothing is declared. Otherwise the prototype is set first, and one tracer
  // is shared by the constructor and method declarations that follow.
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren

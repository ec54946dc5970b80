// "MovieSprite" (rules in ks_movie_sprite_class.h).
#include "kavren/natives/sprite/ks_movie_sprite_class.h"

#include <vector>

#include "kavren/natives/ks_native_members.h"
#include "system/s_parser_error.h"

namespace Kavren {

using namespace native_members;

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteMovie;

KS_IMPLEMENT_OWNER_CLASS(KSMovieSpriteClass, RGenericNativeObjectClass, "Kavren::KSMovieSpriteClass")

namespace {

using Args = KSContext::SArgList;
// The most channels a volume call takes.
constexpr int64_t kMaxVolumeChannels = 256;

const KSWrapperReceiver kMovieReceiver = {u"MovieSprite", nullptr, nullptr};

#define MOVIE_NATIVE(Name) \
  KSObject* Name(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count)
#define MOVIE_THIS                                                                              \
  MGLSpriteMovie* movie = CheckWrapperThisAs<MGLSpriteMovie>(context, self, kMovieReceiver);   \
  if (!movie) return nullptr;                                                                   \
  Args args(arguments, static_cast<uint32_t>(count));                                           \
  (void)args

KSObject* Status(KSContext* context, int32_t result) { return context->NewBoolean(result == 0 ? 1 : 0); }
KSObject* Truth(KSContext* context, bool truth) { return context->NewBoolean(truth ? 1 : 0); }

// The channel count of a volume call, or -1 for one out of range.
int64_t Channels(const Args& args) {
  const int64_t n = args.GetInteger64(1, 0);
  return n < 0 || n > kMaxVolumeChannels ? -1 : n;
}

MOVIE_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"MovieSprite");
  if (wrapper) wrapper->SetNativeObject(static_cast<MGLSprite*>(new MGLSpriteMovie));
  return nullptr;
}

MOVIE_NATIVE(OpenMovieFile) {
  MOVIE_THIS;
  MSystem::SString path;
  args.GetString(path, 0, u"");
  return Status(context, movie->OpenMovieFile(path.GetString()));
}
MOVIE_NATIVE(CloseMovieFile) {
  MOVIE_THIS;
  movie->CloseMovieFile();
  return Truth(context, true);
}
MOVIE_NATIVE(PlayMovie) {
  MOVIE_THIS;
  return Status(context, movie->PlayMovie(args.GetInteger64(0, 0)));
}
MOVIE_NATIVE(StopMovie) {
  MOVIE_THIS;
  return Status(context, movie->StopMovie());
}
MOVIE_NATIVE(SetMovieLoop) {
  MOVIE_THIS;
  return Status(context, movie->SetMovieLoop(args.GetBoolean(0, true), args.GetInteger64(1, -1),
                                             args.GetInteger64(2, -1)));
}
MOVIE_NATIVE(PauseMovie) {
  MOVIE_THIS;
  return Status(context, movie->PauseMovie());
}
MOVIE_NATIVE(RestartMovie) {
  MOVIE_THIS;
  return Status(context, movie->RestartMovie());
}

MOVIE_NATIVE(GetVolume) {
  MOVIE_THIS;
  KSObject* array = ObjectArgument(args, 0);
  const int64_t n = Channels(args);
  if (!array || n < 0) return Truth(context, false);
  std::vector<float> volumes(static_cast<size_t>(n), 0.0f);
  if (movie->GetVolume(volumes.data(), static_cast<uint32_t>(n)) != 0) return Truth(context, false);
  for (int64_t i = 0; i < n; ++i) context->SetNumberElement(array, i, volumes[static_cast<size_t>(i)]);
  if (context->HasException()) context->ClearException();
  return Truth(context, true);
}

MOVIE_NATIVE(SetVolume) {
  MOVIE_THIS;
  KSObject* array = ObjectArgument(args, 0);
  const int64_t n = Channels(args);
  if (!array || n < 0) return Truth(context, false);
  std::vector<float> volumes(static_cast<size_t>(n), 0.0f);
  const int64_t length = array->GetLength();
  for (int64_t i = 0; i < n && i < length; ++i) {
    bool failed = false;
    const double value = context->GetNumberElement(array, i, 0.0, &failed);
    volumes[static_cast<size_t>(i)] = failed ? 0.0f : static_cast<float>(value);
  }
  if (context->HasException()) context->ClearException();
  return Status(context, movie->SetVolume(volumes.data(), static_cast<uint32_t>(n)));
}

MOVIE_NATIVE(SetVolumeLine) {
  MOVIE_THIS;
  movie->SetVolumeLine(static_cast<int32_t>(args.GetInteger64(0, 0)));
  return nullptr;
}
MOVIE_NATIVE(IsMoviePlaying) {
  MOVIE_THIS;
  return Truth(context, movie->IsMoviePlaying());
}
MOVIE_NATIVE(IsMoviePaused) {
  MOVIE_THIS;
  return Truth(context, movie->IsMoviePaused());
}
MOVIE_NATIVE(GetMovieFrequency) {
  MOVIE_THIS;
  return NewUnsigned32(context, movie->GetMovieFrequency());
}
MOVIE_NATIVE(GetMovieLength) {
  MOVIE_THIS;
  return context->NewInteger(movie->GetMovieLength(), 7);
}
MOVIE_NATIVE(GetMoviePosition) {
  MOVIE_THIS;
  return context->NewInteger(movie->GetMoviePosition(), 7);
}
MOVIE_NATIVE(SeekMovie) {
  MOVIE_THIS;
  movie->SeekMovie(args.GetInteger64(0, 0));
  return nullptr;
}
MOVIE_NATIVE(GetMovieSize) {
  MOVIE_THIS;
  const MirelGL::MGLSize size = movie->GetMovieSize();
  KSObject* value = context->NewObjectByClassName(u"Size", 1);
  if (!value) return nullptr;
  if (uint8_t* bytes = StructureRecord(value, 8)) {
    std::memcpy(bytes, &size.w, 4);
    std::memcpy(bytes + 4, &size.h, 4);
  }
  return value;
}
MOVIE_NATIVE(HasEndedOfDuration) {
  MOVIE_THIS;
  return Truth(context, movie->HasEndedOfDuration());
}
MOVIE_NATIVE(ResetEndOfDuration) {
  MOVIE_THIS;
  movie->ResetEndOfDuration();
  return nullptr;
}

const KSNativeConstant kConstants[] = {{u"playDrawDirect", 1}};
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

constexpr int32_t kConst = kMemberConst;
const KSNativeMember kMethods[] = {
    {u"openMovieFile", u"boolean", u"String path", OpenMovieFile, 0},
    {u"closeMovieFile", u"boolean", u"", CloseMovieFile, 0},
    {u"playMovie", u"boolean", u"long nFlags = 0", PlayMovie, 0},
    {u"stopMovie", u"boolean", u"", StopMovie, 0},
    {u"setMovieLoop", u"boolean", u"boolean flagLoop = true, long nStart = -1, long nEnd = -1", SetMovieLoop, 0},
    {u"pauseMovie", u"boolean", u"", PauseMovie, 0},
    {u"restartMovie", u"boolean", u"", RestartMovie, 0},
    {u"getVolume", u"boolean", u"float[] pVolumes, int nChannels", GetVolume, kConst},
    {u"setVolume", u"boolean", u"float[] pVolumes, int nChannels", SetVolume, 0},
    {u"setVolumeLine", u"boolean", u"int iLine", SetVolumeLine, 0},
    {u"isMoviePlaying", u"boolean", u"", IsMoviePlaying, kConst},
    {u"isMoviePaused", u"boolean", u"", IsMoviePaused, kConst},
    {u"getMovieFrequency", u"int", u"", GetMovieFrequency, kConst},
    {u"getMovieLength", u"long", u"", GetMovieLength, kConst},
    {u"getMoviePosition", u"long", u"", GetMoviePosition, kConst},
    {u"seekMovie", nullptr, u"long nPos", SeekMovie, 0},
    {u"getMovieSize", u"Size", u"", GetMovieSize, kConst},
    {u"hasEndedOfDuration", u"boolean", u"", HasEndedOfDuration, kConst},
    {u"resetEndOfDuration", nullptr, u"", ResetEndOfDuration, 0},
};

}  // namespace

void KSMovieSpriteClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren

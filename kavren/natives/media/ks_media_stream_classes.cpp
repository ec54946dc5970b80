// "MediaOptionalInfo", "AudioInputStream", "AudioOutputStream",
// "VideoInputStream" and "VideoOutputStream".
#include "kavren/natives/media/ks_media_stream_classes.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "common/mirelgl/mgl_image_object.h"
#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/media/ks_media_arguments.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLAudioInputStream;
using MirelGL::MGLAudioOutputStream;
using MirelGL::MGLImageInfo;
using MirelGL::MGLMediaOptionalInfo;
using MirelGL::MGLSoundFormat;
using MirelGL::MGLVideoInputStream;
using MirelGL::MGLVideoOutputStream;
using Args = KSContext::SArgList;

KS_NATIVE_CLASS_RECORD(KSMediaOptionalInfoClass, KSClass)
KS_IMPLEMENT_OWNER_CLASS(KSAudioInputStreamClass, RGenericNativeObjectClass, "Kavren::KSAudioInputStreamClass")
KS_IMPLEMENT_OWNER_CLASS(KSAudioOutputStreamClass, RGenericNativeObjectClass, "Kavren::KSAudioOutputStreamClass")
KS_IMPLEMENT_OWNER_CLASS(KSVideoInputStreamClass, RGenericNativeObjectClass, "Kavren::KSVideoInputStreamClass")
KS_IMPLEMENT_OWNER_CLASS(KSVideoOutputStreamClass, RGenericNativeObjectClass, "Kavren::KSVideoOutputStreamClass")

namespace {

template <class T>
T* Stream(KSContext* context, KSObject* self, const char16_t* name) {
  const KSWrapperReceiver receiver = {name, nullptr, nullptr};
  return CheckWrapperThisAs<T>(context, self, receiver);
}
MGLAudioInputStream* AudioIn(KSContext* c, KSObject* s) { return Stream<MGLAudioInputStream>(c, s, u"AudioInputStream"); }
MGLAudioOutputStream* AudioOut(KSContext* c, KSObject* s) {
  return Stream<MGLAudioOutputStream>(c, s, u"AudioOutputStream");
}
MGLVideoInputStream* VideoIn(KSContext* c, KSObject* s) { return Stream<MGLVideoInputStream>(c, s, u"VideoInputStream"); }
MGLVideoOutputStream* VideoOut(KSContext* c, KSObject* s) {
  return Stream<MGLVideoOutputStream>(c, s, u"VideoOutputStream");
}

// Never below the engine's own frame size, which it works out from the
// members cut to 16 bits: saturated, never wrapped to a small size.
uint32_t FrameBytes(const MGLSoundFormat& format) {
  return uint32_t(std::min<uint64_t>((uint64_t(format.channels) * format.bitsPerSample + 7) / 8, UINT32_MAX));
}

// The frame size of each writer's last format prepared by a script (a
// writer never prepared so is not in it). Each entry refers to its writer:
// the reference is cleared when the writer goes, so a later writer at the
// same address never takes its frame size; such entries go at the next
// prepare.
struct WriterFrame {
  MSystem::SSyncReference writer;
  uint32_t bytes = 0;
};
std::mutex g_writerLock;
std::unordered_map<const MGLAudioOutputStream*, WriterFrame> g_writerFrameBytes;

// The frame size prepared for this writer, or 0. Under g_writerLock.
uint32_t PreparedFrameBytes(MGLAudioOutputStream* stream) {
  auto found = g_writerFrameBytes.find(stream);
  if (found == g_writerFrameBytes.end()) return 0;
  if (found->second.writer.GetTarget() == static_cast<MSystem::SObject*>(stream)) return found->second.bytes;
  g_writerFrameBytes.erase(found);
  return 0;
}

// ---- Optional information ------------------------------------------------------

struct InfoText {
  const char16_t* name;
  MSystem::SString MGLMediaOptionalInfo::*field;
};
const InfoText kInfoTexts[] = {
    {u"m_strTitle", &MGLMediaOptionalInfo::m_strTitle},
    {u"m_strPlayer", &MGLMediaOptionalInfo::m_strPlayer},
    {u"m_strComposer", &MGLMediaOptionalInfo::m_strComposer},
    {u"m_strArranger", &MGLMediaOptionalInfo::m_strArranger},
};

void StoreInfo(KSContext* context, KSObject* record, const MGLMediaOptionalInfo& info) {
  context->SetIntegerMember(record, u"m_nFlags", int64_t(info.m_nFlags));
  context->SetIntegerMember(record, u"m_nLoopStart", info.m_nLoopStart);
  context->SetIntegerMember(record, u"m_nLoopEnd", info.m_nLoopEnd);
  for (const InfoText& text : kInfoTexts) {
    // Outside data: cut at the cap, whatever length the file claims.
    const MSystem::SString& from = info.*text.field;
    const uint32_t length = std::min<uint32_t>(from.GetTextLength(), kMaxMediaInfoText);
    MSystem::SString cut(from.GetString(), length);
    context->SetStringMember(record, text.name, cut.GetString());
  }
  if (context->HasException()) context->ClearException();
}

void ReadInfo(KSContext* context, KSObject* record, MGLMediaOptionalInfo& info) {
  struct IntegerField {
    const char16_t* name;
    int64_t* field;
  };
  int64_t flags = int64_t(info.m_nFlags);
  const IntegerField integers[] = {
      {u"m_nFlags", &flags}, {u"m_nLoopStart", &info.m_nLoopStart}, {u"m_nLoopEnd", &info.m_nLoopEnd}};
  for (const IntegerField& f : integers) {
    KSObject* member = record->GetMember(context, f.name);
    KSObject* value = member ? member->GetObject() : nullptr;
    int64_t n = 0;
    if (value && value->AsInteger(n)) *f.field = n;
    context->ReleaseObject(member);
  }
  info.m_nFlags = uint64_t(flags);
  for (const InfoText& text : kInfoTexts) {
    MSystem::SString read;
    context->GetStringMember(read, record, text.name, (info.*text.field).GetString(), nullptr);
    info.*text.field = read;
  }
  if (context->HasException()) context->ClearException();
}

template <class T, int32_t (T::*Get)(MGLMediaOptionalInfo*)>
KSObject* GetInfo(KSContext* context, KSObject* self, KSObject** arguments, int32_t count, T* stream) {
  if (!stream) return nullptr;
  KSObject* record = Args(arguments, uint32_t(count)).GetObject(0);
  if (!record) return context->NewBoolean(false);
  MGLMediaOptionalInfo info;
  if ((stream->*Get)(&info) != 0) return context->NewBoolean(false);
  StoreInfo(context, record, info);
  (void)self;
  return context->NewBoolean(true);
}

// ---- AudioInputStream -------------------------------------------------------------

KSObject* GetAudioFormat(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioInputStream* stream = AudioIn(context, self);
  if (!stream) return nullptr;
  KSObject* record = Args(arguments, uint32_t(count)).GetObject(0);
  if (!record) return context->NewBoolean(false);
  MGLSoundFormat format = {};
  if (stream->GetAudioFormat(&format) != 0) return context->NewBoolean(false);
  context->SetIntegerMember(record, u"format", format.format);
  context->SetIntegerMember(record, u"frequency", format.frequency);
  context->SetIntegerMember(record, u"channels", format.channels);
  context->SetIntegerMember(record, u"bitsPerSample", format.bitsPerSample);
  if (context->HasException()) context->ClearException();
  return context->NewBoolean(true);
}

KSObject* GetAudioInfo(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return GetInfo<MGLAudioInputStream, &MGLAudioInputStream::GetAudioOptionalInfo>(context, self, arguments, count,
                                                                                   AudioIn(context, self));
}

KSObject* GetAudioLength(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLAudioInputStream* stream = AudioIn(context, self);
  return stream ? context->NewInteger(int64_t(stream->GetAudioLength()), 7) : nullptr;
}

KSObject* ReadAudio(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioInputStream* stream = AudioIn(context, self);
  if (!stream) return nullptr;
  MGLSoundFormat format = {};
  const uint32_t frameBytes = stream->GetAudioFormat(&format) == 0 ? FrameBytes(format) : 0;
  uint32_t frames = 0;
  const uint8_t* data = media_arguments::ClampedBytes(Args(arguments, uint32_t(count)), 1, frameBytes, frames);
  return NewUnsigned32(context, data && frames ? stream->ReadAudio(const_cast<uint8_t*>(data), frames) : 0);
}

KSObject* SeekAudio(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioInputStream* stream = AudioIn(context, self);
  if (!stream) return nullptr;
  return context->NewBoolean(stream->SeekAudio(uint64_t(Args(arguments, uint32_t(count)).GetInteger64(0, 0))) == 0);
}

// ---- AudioOutputStream -------------------------------------------------------------

KSObject* PrepareAudio(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioOutputStream* stream = AudioOut(context, self);
  if (!stream) return nullptr;
  const Args args(arguments, uint32_t(count));
  KSObject* formatObject = args.GetObject(0);
  if (!formatObject) return context->NewBoolean(false);
  const MGLSoundFormat format = media_arguments::ReadSoundFormat(context, formatObject);
  MGLMediaOptionalInfo info;
  KSObject* record = args.GetObject(2);
  if (record) ReadInfo(context, record, info);
  const bool done = stream->PrepareAudio(format, args.GetInteger64(1, -1), record ? &info : nullptr) == 0;
  std::lock_guard<std::mutex> lock(g_writerLock);
  for (auto it = g_writerFrameBytes.begin(); it != g_writerFrameBytes.end();)
    it = it->second.writer.GetTarget() ? std::next(it) : g_writerFrameBytes.erase(it);
  if (done) {
    WriterFrame& entry = g_writerFrameBytes[stream];
    entry.writer.SetReference(stream);
    entry.bytes = FrameBytes(format);
  } else {
    g_writerFrameBytes.erase(stream);
  }
  return context->NewBoolean(done);
}

KSObject* WriteAudio(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioOutputStream* stream = AudioOut(context, self);
  if (!stream) return nullptr;
  uint32_t frameBytes = 0;
  {
    std::lock_guard<std::mutex> lock(g_writerLock);
    frameBytes = PreparedFrameBytes(stream);
  }
  uint32_t frames = 0;
  const uint8_t* data = media_arguments::ClampedBytes(Args(arguments, uint32_t(count)), 1, frameBytes, frames);
  return NewUnsigned32(context, data && frames ? stream->WriteAudio(data, frames) : 0);
}

// ---- VideoInputStream --------------------------------------------------------------

KSObject* GetImageFormat(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLVideoInputStream* stream = VideoIn(context, self);
  if (!stream) return nullptr;
  uint8_t* bytes = Args(arguments, uint32_t(count)).GetBufferPointer(0, sizeof(MGLImageInfo));
  if (!bytes) return context->NewBoolean(false);
  MGLImageInfo info;
  if (stream->GetImageFormat(&info) != 0) return context->NewBoolean(false);
  std::memcpy(bytes, &info, sizeof info);
  return context->NewBoolean(true);
}

KSObject* GetVideoInfo(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return GetInfo<MGLVideoInputStream, &MGLVideoInputStream::GetVideoOptionalInfo>(context, self, arguments, count,
                                                                                   VideoIn(context, self));
}

template <uint64_t (MGLVideoInputStream::*Query)()>
KSObject* VideoLong(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLVideoInputStream* stream = VideoIn(context, self);
  return stream ? context->NewInteger(int64_t((stream->*Query)()), 7) : nullptr;
}

// Locks the image argument's pixels in mode, calls frame with them and
// unlocks: false without an image or pixels.
template <class Frame>
KSObject* WithImagePixels(KSContext* context, const Args& args, int32_t mode, Frame frame) {
  MirelGL::MGLImageObject* image = ImageOfValue(args.GetObject(0));
  if (!image) return context->NewBoolean(false);
  MGLImageInfo info;
  void* pixels = image->LockBuffer(&info, mode, nullptr);
  if (!pixels) return context->NewBoolean(false);
  const bool done = frame(info, pixels) == 0;
  image->UnlockBuffer(mode);
  return context->NewBoolean(done);
}

KSObject* ReadFrame(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLVideoInputStream* stream = VideoIn(context, self);
  if (!stream) return nullptr;
  return WithImagePixels(context, Args(arguments, uint32_t(count)), 2,
                         [&](const MGLImageInfo& info, void* pixels) { return stream->ReadFrame(info, pixels); });
}

KSObject* SeekFrame(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLVideoInputStream* stream = VideoIn(context, self);
  if (!stream) return nullptr;
  return context->NewBoolean(stream->SeekFrame(uint64_t(Args(arguments, uint32_t(count)).GetInteger64(0, 0))) == 0);
}

// ---- VideoOutputStream -------------------------------------------------------------

KSObject* PrepareVideo(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLVideoOutputStream* stream = VideoOut(context, self);
  if (!stream) return nullptr;
  const Args args(arguments, uint32_t(count));
  MGLImageInfo format;
  const uint8_t* bytes = args.GetBufferPointer(0, sizeof(MGLImageInfo));
  if (!bytes) return context->NewBoolean(false);
  std::memcpy(static_cast<void*>(&format), bytes, sizeof format);
  MGLMediaOptionalInfo info;
  KSObject* record = args.GetObject(3);
  if (record) ReadInfo(context, record, info);
  return context->NewBoolean(stream->PrepareVideo(format, uint64_t(args.GetInteger64(1, 0)),
                                                  uint64_t(args.GetInteger64(2, 0)), record ? &info : nullptr) == 0);
}

KSObject* WriteFrame(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLVideoOutputStream* stream = VideoOut(context, self);
  if (!stream) return nullptr;
  return WithImagePixels(context, Args(arguments, uint32_t(count)), 1,
                         [&](const MGLImageInfo& info, void* pixels) { return stream->WriteFrame(info, pixels); });
}

const KSNativeConstant kInfoConstants[] = {
    {u"flagLoopStart", 1}, {u"flagLoopEnd", 2},  {u"flagTitle", 4},
    {u"flagVocalPlayer", 8}, {u"flagComposer", 16}, {u"flagArranger", 32},
};
const KSNativeMember kAudioInMethods[] = {
    {u"getAudioFormat", u"boolean", u"SoundPlayer.Format fmt", GetAudioFormat, 0},
    {u"getAudioOptinalInfo", u"boolean", u"MediaOptionalInfo optinf", GetAudioInfo, 0},
    {u"getAudioLength", u"long", u"", GetAudioLength, kMemberConst},
    {u"readAudio", u"int", u"Uint8Pointer buf, int nSamples", ReadAudio, 0},
    {u"seekAudio", u"boolean", u"long nSamples", SeekAudio, 0},
};
const KSNativeMember kAudioOutMethods[] = {
    {u"prepareAudio", u"boolean", u"SoundPlayer.Format fmt, long nSamples = -1, MediaOptionalInfo optinf = null",
     PrepareAudio, 0},
    {u"writeAudio", u"int", u"Uint8Pointer buf, int nSamples", WriteAudio, 0},
};
const KSNativeMember kVideoInMethods[] = {
    {u"getImageFormat", u"boolean", u"Image.BufferInfo fmt", GetImageFormat, 0},
    {u"getVideoOptinalInfo", u"boolean", u"MediaOptionalInfo optinf", GetVideoInfo, 0},
    {u"getVideoLength", u"long", u"", VideoLong<&MGLVideoInputStream::GetVideoLength>, kMemberConst},
    {u"getVideoDuration", u"long", u"", VideoLong<&MGLVideoInputStream::GetVideoDuration>, kMemberConst},
    {u"readFrame", u"boolean", u"Image img", ReadFrame, 0},
    {u"seekFrame", u"boolean", u"long nFrames", SeekFrame, 0},
};
const KSNativeMember kVideoOutMethods[] = {
    {u"prepareVideo", u"boolean", u"Image.BufferInfo fmt, long nFrames, long nDuration, MediaOptionalInfo optinf = null",
     PrepareVideo, 0},
    {u"writeFrame", u"boolean", u"Image img", WriteFrame, 0},
};

template <size_t N>
void DefineStream(KSClass* cls, KSContext* context, const KSNativeMember (&rows)[N]) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(cls, context);
  DeclareMethods(cls, context, &tracer, rows, N);
}

}  // namespace

void KSMediaOptionalInfoClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  for (const char16_t* name : {u"m_nFlags", u"m_nLoopStart", u"m_nLoopEnd"})
    context->CreateIntegerMember(prototype, name, 0, 0);
  for (const InfoText& text : kInfoTexts) context->CreateStringMember(prototype, text.name, u"", 0);
  DeclareConstants(this, context, kInfoConstants, RowCount(kInfoConstants));
}

void KSAudioInputStreamClass::DefineMembers(KSContext* context) { DefineStream(this, context, kAudioInMethods); }
void KSAudioOutputStreamClass::DefineMembers(KSContext* context) { DefineStream(this, context, kAudioOutMethods); }
void KSVideoInputStreamClass::DefineMembers(KSContext* context) { DefineStream(this, context, kVideoInMethods); }
void KSVideoOutputStreamClass::DefineMembers(KSContext* context) { DefineStream(this, context, kVideoOutMethods); }

}  // namespace Kavren

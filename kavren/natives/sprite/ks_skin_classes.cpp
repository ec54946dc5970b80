// "SkinManager" and "BasicFormParser" (rules in ks_skin_classes.h).
#include "kavren/natives/sprite/ks_skin_classes.h"

#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "kavren/natives/io/ks_streams.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "kavren/natives/sprite/ks_text_sprite_class.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLBasicForm;
using MirelGL::MGLBasicFormParser;
using MirelGL::MGLSkinManager;
using MirelGL::MGLSprite;
using MirelGL::MGLSpriteFormed;
using MirelGL::MGLSpriteText;

KS_IMPLEMENT_OWNER_CLASS(KSSkinManagerClass, RGenericNativeObjectClass, "Kavren::KSSkinManagerClass")
KS_IMPLEMENT_OWNER_CLASS(KSBasicFormParserClass, RGenericNativeObjectClass, "Kavren::KSBasicFormParserClass")

KSObject* NewOwningSprite(KSContext* context, MGLSprite* sprite) {
  if (!sprite) return nullptr;
  KSClass* cls = context->GetClassByPath(KSSpriteClassPath(sprite).text);
  if (context->HasException()) context->ClearException();
  if (!cls) cls = context->GetClassByPath(u"Sprite");
  if (context->HasException()) context->ClearException();
  if (!cls) {
    delete sprite;
    return nullptr;
  }
  auto* wrapper = new KSNativeObject(nullptr, cls);
  wrapper->SetNativeObject(sprite);
  return wrapper;
}

namespace {

// The manager's DynamicCast gives its MGLObject part for its own record.
MGLSkinManager* SkinOfObject(ZSLObject* object) {
  ZSLObject* part = object ? object->DynamicCast(&MGLSkinManager::m_RuntimeClass) : nullptr;
  return part ? static_cast<MGLSkinManager*>(static_cast<MirelGL::MGLObject*>(part)) : nullptr;
}

}  // namespace

MGLSkinManager* SkinManagerOfValue(KSObject* value) {
  return SkinOfObject(value ? KSNativeObject::GetNativeObjectOf(value) : nullptr);
}

bool KSSkinManagerClass::AcceptsNativeObject(MSystem::SObject* object) { return SkinOfObject(object) != nullptr; }

namespace {

using Args = KSContext::SArgList;

// Image.formatARGB: the pixel format of formed sprites' buffers.
constexpr uint32_t kFormatARGB = 0x4000001;

const KSWrapperReceiver kSkinReceiver = {u"SkinManager", nullptr, nullptr};
const KSWrapperReceiver kParserReceiver = {u"BasicFormParser", u"this ポインタが null です", u"NullPointerException"};

#define SKIN_NATIVE(Name) \
  KSObject* Name(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count)
#define SKIN_THIS                                                                         \
  MGLSkinManager* skin =                                                                  \
      SkinOfObject(CheckWrapperThis(context, self, &MGLSkinManager::m_RuntimeClass, kSkinReceiver)); \
  if (!skin) return nullptr;                                                              \
  Args args(arguments, static_cast<uint32_t>(count));                                  \
  (void)args
// Every failed receiver of the parser, a wrong one too, is the null text.
#define PARSER_THIS                                                                 \
  MGLBasicFormParser* parser = ParserThis(context, self);                           \
  if (!parser) return nullptr;                                                      \
  Args args(arguments, static_cast<uint32_t>(count));                               \
  (void)args

MGLBasicFormParser* ParserThis(KSContext* context, KSObject* self) {
  MSystem::SObject* object = self ? KSNativeObject::GetNativeObjectOf(self) : nullptr;
  auto* parser = object ? zsl_cast<MGLBasicFormParser>(object) : nullptr;
  if (!parser) RaiseOnce(context, kParserReceiver.nullThisText, kParserReceiver.nullThisClass);
  return parser;
}

KSObject* Truth(KSContext* context, bool truth) { return context->NewBoolean(truth ? 1 : 0); }

struct Text {
  Text(const Args& args, uint32_t index) { args.GetString(text, index, u""); }
  const char16_t* Get() const { return text.GetString(); }
  MSystem::SString text;
};

// ---- SkinManager ----

SKIN_NATIVE(ConstructSkin) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"SkinManager");
  if (wrapper) wrapper->SetNativeObject(static_cast<MirelGL::MGLObject*>(new MGLSkinManager));
  return nullptr;
}

SKIN_NATIVE(LoadSkinFile) {
  SKIN_THIS;
  return Truth(context, skin->LoadSkinFile(Text(args, 0).Get(), args.GetBoolean(1, false)) == 0);
}

SKIN_NATIVE(ReadSkinFile) {
  SKIN_THIS;
  MSystem::SFileInterface* file = AsFileInterface(args.GetNativeObject(0));
  if (!file) return RaiseOnce(context, u"SkinManager.readSkinFile の引数が InputStream ではありません");
  return Truth(context, skin->LoadSkin(file, args.GetBoolean(1, false)) == 0);
}

SKIN_NATIVE(CleanupResource) {
  SKIN_THIS;
  skin->ReleaseUnusedResources();
  return nullptr;
}

SKIN_NATIVE(RemoveSkinResource) {
  SKIN_THIS;
  skin->ClearSkin();
  return nullptr;
}

SKIN_NATIVE(SkinImage) {
  SKIN_THIS;
  const Text id(args, 0);
  // The image is the skin's: wrapped (referenced) under the lock a clear
  // or reload on another thread takes, so it goes with the wrapper told.
  MSystem::SCriticalSection::AutoLock lock(&skin->GetSkinLock());
  return WrapEngineObject(context, skin->GetImage(id.Get()), u"Image");
}

SKIN_NATIVE(GetTextStyleAs) {
  SKIN_THIS;
  const Text id(args, 0);
  MGLSpriteText::TextParameter param = DefaultTextParameter();
  MSystem::SString face;
  {
    // The element lives while the skin does: read under its lock.
    MSystem::SCriticalSection::AutoLock lock(&skin->GetSkinLock());
    MSystem::SXMLDocument* style = skin->FindStyle(id.Get());
    if (!style) return nullptr;
    MGLSpriteText::ReadTextParameter(&param, &face, style);
  }
  param.font.strFace = face.GetString();
  return KSTextSpriteClass::NewTextStyle(context, param);
}

SKIN_NATIVE(CreateFormedPage) {
  SKIN_THIS;
  const Text id(args, 0);
  MGLSpriteFormed* sprite = nullptr;
  {
    MSystem::SCriticalSection::AutoLock lock(&skin->GetSkinLock());
    sprite = skin->CreateWindowSprite(id.Get());
  }
  return NewOwningSprite(context, sprite);
}

// ---- BasicFormParser ----

SKIN_NATIVE(ConstructParser) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"BasicFormParser");
  if (wrapper) wrapper->SetNativeObject(new MGLBasicFormParser);
  return nullptr;
}

SKIN_NATIVE(OpenPackage) {
  PARSER_THIS;
  return Truth(context, parser->OpenPackage(Text(args, 0).Get()) == 0);
}

SKIN_NATIVE(ClosePackage) {
  PARSER_THIS;
  parser->ClosePackage();
  return nullptr;
}

SKIN_NATIVE(LoadForm) {
  PARSER_THIS;
  return Truth(context, parser->LoadForm(Text(args, 0).Get()) == 0);
}

SKIN_NATIVE(ParserImage) {
  PARSER_THIS;
  return WrapEngineObject(context, parser->GetImage(Text(args, 0).Get(), nullptr), u"Image");
}

SKIN_NATIVE(BuildImageAtlas) {
  PARSER_THIS;
  // A native sees only the arguments given: the fallbacks are the defaults.
  const int32_t size = static_cast<int32_t>(args.GetInteger64(0, 2048));
  const int32_t batch = static_cast<int32_t>(args.GetInteger64(1, 3));
  return NewSigned32(context, parser->BuildImageAtlas(size, batch));
}

SKIN_NATIVE(CreateFormedSprite) {
  PARSER_THIS;
  const Text id(args, 0);
  MSystem::SXMLDocument* element = parser->FindForm(id.Get());
  if (!element) return nullptr;
  auto* form = new MGLBasicForm;
  if (parser->BuildForm(form, element, nullptr) != 0) {
    delete form;
    return nullptr;
  }
  const MirelGL::MGLImageRect rect = form->GetRect();  // x, y, width, height
  auto* sprite = new MGLSpriteFormed;
  sprite->SetFormParser(parser);
  sprite->SetForm(form);
  sprite->SetPosition(rect.x, rect.y);
  // The size comes from a document: a buffer the graphics layer refuses,
  // or one that cannot be had, leaves the sprite unbuffered.
  const int64_t w = rect.w, h = rect.h;
  if (args.GetBoolean(1, false) && w > 0 && h > 0 && w <= MirelGL::kMaxBufferSide &&
      h <= MirelGL::kMaxBufferSide && w * h <= MirelGL::kMaxBufferPixels)
    sprite->CreateBuffer(rect.w, rect.h, kFormatARGB, 32, static_cast<uint64_t>(args.GetInteger64(2, 0)), false,
                         false, 1);
  return NewOwningSprite(context, sprite);
}

constexpr int32_t kConst = kMemberConst;

const KSNativeMember kSkinConstructors[] = {{u"<init>", nullptr, u"", ConstructSkin, 0}};
const KSNativeMember kParserConstructors[] = {{u"<init>", nullptr, u"", ConstructParser, 0}};

}  // namespace

void KSSkinManagerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kSkinConstructors, RowCount(kSkinConstructors));
  // "RandomAccessFile" may be missing from a machine without the files.
  const bool raf = context->GetClassByPath(u"RandomAccessFile") != nullptr;
  const bool streams = context->GetClassByPath(u"InputStream") != nullptr;
  if (context->HasException()) context->ClearException();
  const KSNativeMember methods[] = {
      {u"loadSkinFile", u"boolean", u"String file, boolean fStaticRsrc = false", LoadSkinFile, 0},
      {u"readSkinFile", u"boolean",
       streams ? u"InputStream is, boolean fStaticRsrc = false" : u"Object is, boolean fStaticRsrc = false",
       ReadSkinFile, 0},
      {u"readSkinFile", u"boolean",
       raf ? u"RandomAccessFile raf, boolean fStaticRsrc = false" : u"Object raf, boolean fStaticRsrc = false",
       ReadSkinFile, 0},
      {u"cleanupResource", nullptr, u"", CleanupResource, 0},
      {u"removeSkinResource", nullptr, u"", RemoveSkinResource, 0},
      {u"getImageAs", u"Image", u"String id", SkinImage, kConst},
      {u"getTextStyleAs", u"TextSprite.TextStyle", u"String id", GetTextStyleAs, kConst},
      {u"createFormedPage", u"Sprite", u"String id", CreateFormedPage, 0},
  };
  // Without the stream classes the two overloads are one.
  DeclareMethods(this, context, &tracer, methods, 2);
  DeclareMethods(this, context, &tracer, methods + (raf && streams ? 2 : 3), raf && streams ? 6 : 5);
}

void KSBasicFormParserClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kParserConstructors, RowCount(kParserConstructors));
  const KSNativeMember methods[] = {
      {u"openPackage", u"boolean", u"String file", OpenPackage, 0},
      {u"closePackage", nullptr, u"", ClosePackage, 0},
      {u"loadForm", u"boolean", u"String file", LoadForm, 0},
      {u"getImageAs", u"Image", u"String id", ParserImage, kConst},
      {u"buildImageAtlas", u"int", u"int nMaxAtlasSize = 2048, int nReqBatchCount = 3", BuildImageAtlas, 0},
      {u"createFormedSprite", u"Sprite", u"String id, boolean fBuffered = false, long nBufFlags = 0",
       CreateFormedSprite, kConst},
  };
  DeclareMethods(this, context, &tracer, methods, RowCount(methods));
}

}  // namespace Kavren

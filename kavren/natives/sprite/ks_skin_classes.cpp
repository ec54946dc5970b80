// "SkinManager" and "BasicFormParser" (rules in ks_skin_classes.h).
#include "kavren/natives/sprite/ks_skin_classes.h"

#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "kavren/natives/io/ks_streams.h"
#include "kavren/natives/ks_native_method.h"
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

// Gives scripts two owning wrappers: one around a skin manager, one around a form parser. A method
// first turns the script's "this" into its engine object through FindSkin or FindParser, reads its
// arguments, makes one engine request and turns the answer into a script value. Load and open
// results are engine codes where 0 means success, handed to the script as true. Sprites made by
// either class leave through NewOwningSprite, which passes them to a new wrapper. Reads of skin
// images, styles and pages hold the manager's skin lock. DefineMembers of each class ties script
// names and signatures to these functions.
KS_IMPLEMENT_OWNER_CLASS(KSSkinManagerClass, RGenericNativeObjectClass, "Kavren::KSSkinManagerClass")
KS_IMPLEMENT_OWNER_CLASS(KSBasicFormParserClass, RGenericNativeObjectClass, "Kavren::KSBasicFormParserClass")

KSObject* NewOwningSprite(KSContext* context, MGLSprite* sprite) {
  // A null sprite passes straight through as a null result, so callers can hand over a failed
  // creation without testing it first.
  if (!sprite) return nullptr;
  KSClass* cls = context->GetClassByPath(KSSpriteClassPath(sprite).text);
  // A failed class lookup may leave an exception pending. It is dropped here because the fallback
  // to "Sprite" is the answer to it, and again after the second lookup so that the script sees
  // only a null result.
  if (context->HasException()) context->ClearException();
  if (!cls) cls = context->GetClassByPath(u"Sprite");
  if (context->HasException()) context->ClearException();
  if (!cls) {
    // The caller has already given the sprite up, so this exit has to delete it; returning null
    // alone would leak it.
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
  // DynamicCast adjusts the pointer to the MGLObject part, and the way back to the manager has to
  // name that same base. With two SObject bases, a cast that skips MGLObject would not say which
  // one the pointer belongs to.
  ZSLObject* part = object ? object->DynamicCast(&MGLSkinManager::m_RuntimeClass) : nullptr;
  return part ? static_cast<MGLSkinManager*>(static_cast<MirelGL::MGLObject*>(part)) : nullptr;
}

}  // namespace

MGLSkinManager* SkinManagerOfValue(KSObject* value) {
  return SkinOfObject(value ? KSNativeObject::GetNativeObjectOf(value) : nullptr);
}

// Applies the same test that FindSkin uses on "this", so an object accepted here is one the
// methods can find again.
bool KSSkinManagerClass::AcceptsNativeObject(MSystem::SObject* object) { return SkinOfObject(object) != nullptr; }

namespace {

using Args = KSContext::SArgList;

// Image.formatARGB: the pixel format of formed sprites' buffers.
constexpr uint32_t kFormatARGB = 0x4000001;

// The two null fields mean that SkinManager supplies no text or exception class of its own, while
// the parser's receiver below names both. FindParser reads those two fields itself when it raises.
const KSWrapperReceiver kSkinReceiver = {u"SkinManager", nullptr, nullptr};
const KSWrapperReceiver kParserReceiver = {u"BasicFormParser", u"this ポインタが null です", u"NullPointerException"};

// One failure path covers a null "this", a wrapper without an engine object and an object of
// another type: all three raise the same text and return null. The parser needs no special cast,
// unlike the manager.
MGLBasicFormParser* FindParser(KSContext* context, KSObject* self) {
  MSystem::SObject* object = self ? KSNativeObject::GetNativeObjectOf(self) : nullptr;
  auto* parser = object ? zsl_cast<MGLBasicFormParser>(object) : nullptr;
  if (!parser) RaiseOnce(context, kParserReceiver.nullThisText, kParserReceiver.nullThisClass);
  return parser;
}
// The receiver check comes first, then its result goes through SkinOfObject for the two-base cast.
// A null from the check stays null.
MGLSkinManager* FindSkin(KSContext* context, KSObject* self) {
  return SkinOfObject(CheckWrapperThis(context, self, &MGLSkinManager::m_RuntimeClass, kSkinReceiver));
}
using SkinThis = KSThisBy<MGLSkinManager, FindSkin>;
using ParserThis = KSThisBy<MGLBasicFormParser, FindParser>;

KSObject* Truth(KSContext* context, bool truth) { return context->NewBoolean(truth ? 1 : 0); }

// Keeps a string argument alive for as long as the engine needs its characters. The pointer from
// Get() is valid only while this object lives. In a call such as LoadSkinFile(Text(args, 0).Get(),
// ...) the temporary lasts until the whole expression ends, so the pointer holds during the call;
// storing it for a later statement would leave it dangling.
struct Text {
  Text(const Args& args, uint32_t index) { args.GetString(text, index, u""); }
  const char16_t* Get() const { return text.GetString(); }
  MSystem::SString text;
};

// ---- SkinManager ----

KS_NATIVE(ConstructSkin) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"SkinManager");
  // The cast picks one of the manager's two SObject bases; without it the conversion would be
  // ambiguous. The manager is created only after the constructor check has returned a wrapper to
  // own it.
  if (wrapper) wrapper->SetNativeObject(static_cast<MirelGL::MGLObject*>(new MGLSkinManager));
  return nullptr;
}

KS_METHOD_BODY(LoadSkinFile, SkinThis, skin) {
  return Truth(context, skin->LoadSkinFile(Text(args, 0).Get(), args.GetBoolean(1, false)) == 0);
}

KS_METHOD_BODY(ReadSkinFile, SkinThis, skin) {
  // Both "readSkinFile" overloads end here, so the argument may be an input stream or a random
  // access file. What AsFileInterface cannot turn into a file interface raises instead of
  // returning false.
  MSystem::SFileInterface* file = AsFileInterface(args.GetNativeObject(0));
  if (!file) return RaiseOnce(context, u"SkinManager.readSkinFile の引数が InputStream ではありません");
  return Truth(context, skin->LoadSkin(file, args.GetBoolean(1, false)) == 0);
}

KS_METHOD_BODY(CleanupResource, SkinThis, skin) {
  skin->ReleaseUnusedResources();
  return nullptr;
}

KS_METHOD_BODY(RemoveSkinResource, SkinThis, skin) {
  skin->ClearSkin();
  return nullptr;
}

KS_METHOD_BODY(SkinImage, SkinThis, skin) {
  const Text id(args, 0);
  // The image is the skin's: wrapped (referenced) under the lock a clear
  // or reload on another thread takes, so it goes with the wrapper told.
  MSystem::SCriticalSection::AutoLock lock(&skin->GetSkinLock());
  return WrapEngineObject(context, skin->GetImage(id.Get()), u"Image");
}

KS_METHOD_BODY(GetTextStyleAs, SkinThis, skin) {
  const Text id(args, 0);
  // Starts from the default text parameters and lets the style element write over them. An unknown
  // id returns null before any style object is made.
  MGLSpriteText::TextParameter param = DefaultTextParameter();
  MSystem::SString face;
  {
    // The element lives while the skin does: read under its lock.
    MSystem::SCriticalSection::AutoLock lock(&skin->GetSkinLock());
    MSystem::SXMLDocument* style = skin->FindStyle(id.Get());
    if (!style) return nullptr;
    MGLSpriteText::ReadTextParameter(&param, &face, style);
  }
  // The face name is read into a string declared outside the locked block, because it is still
  // needed here and in NewTextStyle after the lock has been released.
  param.font.strFace = face.GetString();
  return KSTextSpriteClass::NewTextStyle(context, param);
}

KS_METHOD_BODY(CreateFormedPage, SkinThis, skin) {
  const Text id(args, 0);
  MGLSpriteFormed* sprite = nullptr;
  {
    // The lock covers only the building of the sprite from skin data. The class lookup and wrapper
    // creation in NewOwningSprite follow after its release, so script-side work does not hold up
    // other users of the skin.
    MSystem::SCriticalSection::AutoLock lock(&skin->GetSkinLock());
    sprite = skin->CreateWindowSprite(id.Get());
  }
  return NewOwningSprite(context, sprite);
}

// ---- BasicFormParser ----

KS_NATIVE(ConstructParser) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"BasicFormParser");
  if (wrapper) wrapper->SetNativeObject(new MGLBasicFormParser);
  return nullptr;
}

KS_METHOD_BODY(OpenPackage, ParserThis, parser) {
  return Truth(context, parser->OpenPackage(Text(args, 0).Get()) == 0);
}

KS_METHOD_BODY(ClosePackage, ParserThis, parser) {
  parser->ClosePackage();
  return nullptr;
}

KS_METHOD_BODY(LoadForm, ParserThis, parser) {
  return Truth(context, parser->LoadForm(Text(args, 0).Get()) == 0);
}

KS_METHOD_BODY(ParserImage, ParserThis, parser) {
  return WrapEngineObject(context, parser->GetImage(Text(args, 0).Get(), nullptr), u"Image");
}

KS_METHOD_BODY(BuildImageAtlas, ParserThis, parser) {
  // A native sees only the arguments given: the fallbacks are the defaults.
  const int32_t size = static_cast<int32_t>(args.GetInteger64(0, 2048));
  // Both arguments are read as 64-bit integers and cut to their low 32 bits: 4294969344 (2^32 +
  // 2048) arrives as 2048. The fallbacks 2048 and 3 repeat the signature in DefineMembers, so
  // change both together. The engine's number is returned as it is, not turned into a truth value.
  const int32_t batch = static_cast<int32_t>(args.GetInteger64(1, 3));
  return NewSigned32(context, parser->BuildImageAtlas(size, batch));
}

KS_METHOD_BODY(CreateFormedSprite, ParserThis, parser) {
  const Text id(args, 0);
  MSystem::SXMLDocument* element = parser->FindForm(id.Get());
  // An id without a form is not an error for the script: it gets null and no exception.
  if (!element) return nullptr;
  auto* form = new MGLBasicForm;
  if (parser->BuildForm(form, element, nullptr) != 0) {
    // Until SetForm hands the form to a sprite, this function owns it, so a failed build must
    // delete it here.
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
  // The sides are widened to 64 bits so that the product cannot wrap: 65536 x 65536 is 0 in 32
  // bits and would pass a pixel limit. Both sides are checked against their own limit before they
  // are multiplied, and an empty or negative rectangle asks for no buffer.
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
  // The two lookups only ask whether the classes exist. A missing one may leave an exception
  // pending, which is cleared so that the declarations below start without it.
  const bool streams = context->GetClassByPath(u"InputStream") != nullptr;
  if (context->HasException()) context->ClearException();
  // The table is local because two signatures depend on the machine: a missing stream class is
  // replaced by Object, since a signature cannot name a class that is not there.
  const KSNativeMember methods[] = {
      {u"loadSkinFile", u"boolean", u"String file, boolean fStaticRsrc = false",
       KSMethod<SkinThis, KSNoLock, LoadSkinFile>, 0},
      {u"readSkinFile", u"boolean",
       streams ? u"InputStream is, boolean fStaticRsrc = false" : u"Object is, boolean fStaticRsrc = false",
       KSMethod<SkinThis, KSNoLock, ReadSkinFile>, 0},
      {u"readSkinFile", u"boolean",
       raf ? u"RandomAccessFile raf, boolean fStaticRsrc = false" : u"Object raf, boolean fStaticRsrc = false",
       KSMethod<SkinThis, KSNoLock, ReadSkinFile>, 0},
      {u"cleanupResource", nullptr, u"", KSMethod<SkinThis, KSNoLock, CleanupResource>, 0},
      {u"removeSkinResource", nullptr, u"", KSMethod<SkinThis, KSNoLock, RemoveSkinResource>, 0},
      {u"getImageAs", u"Image", u"String id", KSMethod<SkinThis, KSNoLock, SkinImage>, kConst},
      {u"getTextStyleAs", u"TextSprite.TextStyle", u"String id", KSMethod<SkinThis, KSNoLock, GetTextStyleAs>, kConst},
      {u"createFormedPage", u"Sprite", u"String id", KSMethod<SkinThis, KSNoLock, CreateFormedPage>, 0},
  };
  // Without the stream classes the two overloads are one.
  DeclareMethods(this, context, &tracer, methods, 2);
  // Rows 0 and 1 are declared above. With both stream classes the rest starts at row 2 and has 6
  // rows; otherwise row 2 is skipped and 5 rows follow from row 3. Both ways end at row 7, the
  // last, so a row added to or removed from the table means changing these numbers too.
  DeclareMethods(this, context, &tracer, methods + (raf && streams ? 2 : 3), raf && streams ? 6 : 5);
}

void KSBasicFormParserClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kParserConstructors, RowCount(kParserConstructors));
  const KSNativeMember methods[] = {
      {u"openPackage", u"boolean", u"String file", KSMethod<ParserThis, KSNoLock, OpenPackage>, 0},
      {u"closePackage", nullptr, u"", KSMethod<ParserThis, KSNoLock, ClosePackage>, 0},
      {u"loadForm", u"boolean", u"String file", KSMethod<ParserThis, KSNoLock, LoadForm>, 0},
      {u"getImageAs", u"Image", u"String id", KSMethod<ParserThis, KSNoLock, ParserImage>, kConst},
      {u"buildImageAtlas", u"int", u"int nMaxAtlasSize = 2048, int nReqBatchCount = 3",
       KSMethod<ParserThis, KSNoLock, BuildImageAtlas>, 0},
      {u"createFormedSprite", u"Sprite", u"String id, boolean fBuffered = false, long nBufFlags = 0",
       KSMethod<ParserThis, KSNoLock, CreateFormedSprite>, kConst},
  };
  // No row depends on the machine's classes here, so the whole table is declared in one go.
  DeclareMethods(this, context, &tracer, methods, RowCount(methods));
}

}  // namespace Kavren

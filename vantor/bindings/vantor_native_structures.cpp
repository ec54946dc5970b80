/*
 * Copies engine structures to and from script objects and the memory blocks their pointer members
 * give. Blocks go word by word at fixed offsets; records go member by member, by name, where
 * writers skip named members the object lacks and readers pass 0 or an empty text as the default.
 * Face, prohibition and gradation pointers in a style own nothing: the Read functions point them
 * into the caller's holders, and the Hold functions move the pointers of an already filled style
 * there, so the holders must outlive the style. The last functions wrap engine objects for scripts
 * and convert XML trees.
 */
#include "vantor/bindings/vantor_native_structures.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

using MirelGL::MGLFontStyle;
using MirelGL::MGLLetteringContext;
using MirelGL::MGLSprite;
using MirelGL::MGLSpriteMessage;
using MirelGL::MGLSpriteText;
using MirelGL::MGLVirtualInput;
using MirelGL::MGLWindowSprite;
using MirelGL::S3DSceneComposer;
using Decoration = MirelGL::MGLLetterer::Decoration;
using namespace Structure;

namespace {

// memcpy and not a cast, as a block is plain bytes that need not be aligned for a 32-bit word. The
// byte order is the machine's own.
uint32_t Load32(const uint8_t* block, size_t offset) {
  uint32_t value;
  std::memcpy(&value, block + offset, 4);
  return value;
}
void Store32(uint8_t* block, size_t offset, uint32_t value) { std::memcpy(block + offset, &value, 4); }
uint16_t Load16(const uint8_t* block, size_t offset) {
  uint16_t value;
  std::memcpy(&value, block + offset, 2);
  return value;
}
void Store16(uint8_t* block, size_t offset, uint16_t value) { std::memcpy(block + offset, &value, 2); }
// The bit pattern, not the number: 1.0f gives 0x3F800000. Float() is the inverse, so a value
// written and read again is unchanged.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}
float Float(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Whether the object has the member at all (a named element, or a field
// of its class's layout): writers skip what it lacks.
bool HasMember(LObject& object, const char16_t* name) {
  // Named elements are tried first, then the fields laid out by the class. When both fail, the Set
  // functions below do nothing and so add no new member to the script object.
  if (object.FindElementAs(name) >= 0) return true;
  LArrangement::Element member;
  return object.m_class && object.m_class->m_prototypeArrangement.GetElement(member, name);
}

// Narrowed to 32 bits: 0xFFFFFFFF becomes -1, and the uint32_t casts at flag and colour members
// turn it back into the same bits.
int32_t Integer(LObject& object, const char16_t* name) { return int32_t(object.GetIntegerAs(name, 0)); }

void SetInteger(LObject& object, const char16_t* name, int64_t value) {
  if (HasMember(object, name)) object.SetIntegerAs(name, value);
}
// A null text is written as an empty one, so a script cannot tell the two apart.
void SetText(LObject& object, const char16_t* name, const char16_t* text) {
  if (HasMember(object, name)) object.SetStringAs(name, LString(text ? text : u""));
}
// Stores object (one reference taken over, null allowed) as the element.
void SetObject(LObject& object, const char16_t* name, LObject* value) {
  // The reference was handed over by the caller, so it has to be released here too when there is
  // no member to store it in.
  if (!HasMember(object, name)) {
    LPtr<LObject>::Release(value);
    return;
  }
  // SetElementAs hands back an object whose reference is now this function's to let go.
  LPtr<LObject>::Release(object.SetElementAs(name, value));
}

// The words 28..64 of a lettering block, in order.
int32_t MGLLetteringContext::* const kLetteringWords[] = {
    &MGLLetteringContext::pitchChar,         &MGLLetteringContext::offsetChar,
    &MGLLetteringContext::scalePitch,        &MGLLetteringContext::pitchWideToNarrow,
    &MGLLetteringContext::pitchNarrowToWide, &MGLLetteringContext::pitchTab,
    &MGLLetteringContext::pitchLine,         &MGLLetteringContext::widthIndent,
    &MGLLetteringContext::minHyphening,      &MGLLetteringContext::maxProhibition,
};
// Before these words come six 32-bit ones (cursor, corner, size) and two 16-bit ones: 6 * 4 + 2 *
// 2 = 28. The ten words then end the block at 28 + 40 = 68 bytes, which the assertion checks.
constexpr size_t kLetteringWordsOffset = 28;
static_assert(kLetteringWordsOffset + std::size(kLetteringWords) * 4 == kLetteringBytes);

// The first nine words of a decoration, in order.
struct DecorationWord {
  // Functions and not member pointers, because a member pointer cannot name a nested field such as
  // ptShadow.x, and the fields differ in signedness.
  uint32_t (*get)(const Decoration&);
  void (*set)(Decoration&, uint32_t);
};
// The casts keep the bits both ways: a widthBorder of -2 is stored as 0xFFFFFFFE and comes back as
// -2. The lambdas capture nothing, which lets them convert to the plain function pointers of
// DecorationWord.
#define DECORATION_WORD(field, type)                                          \
  DecorationWord {                                                            \
    [](const Decoration& d) { return uint32_t(d.field); },                    \
        [](Decoration& d, uint32_t v) { d.field = type(v); }                  \
  }
// Entry i lies at byte 4 * i of the block, so the order here is the layout scripts see;
// ptShadow.x, the sixth, is at byte 20.
const DecorationWord kDecorationWords[] = {
    DECORATION_WORD(nFlags, uint32_t),       DECORATION_WORD(rgbaBody, uint32_t),
    DECORATION_WORD(widthBorder, int32_t),   DECORATION_WORD(rgbaBorder, uint32_t),
    DECORATION_WORD(rgbaShadow, uint32_t),   DECORATION_WORD(ptShadow.x, int32_t),
    DECORATION_WORD(ptShadow.y, int32_t),    DECORATION_WORD(widthBorder2, int32_t),
    DECORATION_WORD(rgbaBorder2, uint32_t),
};
#undef DECORATION_WORD
// Nine words put the gradation count at byte 36; adding or dropping an entry stops the build here.
static_assert(std::size(kDecorationWords) * 4 == kDecorationCountOffset);

// A font object element read into style (left alone without one).
void ReadFontElement(LObject& script, const char16_t* name, MGLFontStyle& style, LString& face) {
  LPtr<LObject> font(script.GetElementAs(name));
  if (font) ReadFontStyle(*font, style, face);
}
// Fills the font object the script already has; none is created when the member is empty.
void WriteFontElement(LObject& script, const char16_t* name, const MGLFontStyle& style) {
  LPtr<LObject> font(script.GetElementAs(name));
  if (font) WriteFontStyle(*font, style);
}

// When GetPointerAs gives no block, the decoration and its colours stay as the caller set them, so
// defaults must be filled in before the read.
void ReadDecorationElement(LObject& script, const char16_t* name, Decoration& decoration,
                           LGradationHolder& colours) {
  if (const uint8_t* block = script.GetPointerAs(name, kDecorationBytes)) ReadDecoration(block, decoration, colours);
}
void WriteDecorationElement(LObject& script, const char16_t* name, const Decoration& decoration) {
  if (uint8_t* block = script.GetPointerAs(name, kDecorationBytes)) WriteDecoration(block, decoration);
}

// Two integers, then five floats stored as their bits: 7 words, 28 bytes. WriteViewAction must
// keep the same offsets.
void ReadViewAction(const uint8_t* block, MGLSpriteMessage::ViewActionStyle& action) {
  action.msecPerChar = int32_t(Load32(block, 0));
  action.msecFade = int32_t(Load32(block, 4));
  action.vMove.x = Float(Load32(block, 8));
  action.vMove.y = Float(Load32(block, 12));
  action.vZoom.x = Float(Load32(block, 16));
  action.vZoom.y = Float(Load32(block, 20));
  action.zRotation = Float(Load32(block, 24));
}
void WriteViewAction(uint8_t* block, const MGLSpriteMessage::ViewActionStyle& action) {
  Store32(block, 0, uint32_t(action.msecPerChar));
  Store32(block, 4, uint32_t(action.msecFade));
  Store32(block, 8, Bits(action.vMove.x));
  Store32(block, 12, Bits(action.vMove.y));
  Store32(block, 16, Bits(action.vZoom.x));
  Store32(block, 20, Bits(action.vZoom.y));
  Store32(block, 24, Bits(action.zRotation));
}

// The member's engine object as a T; null when missing or another class.
template <class T>
T* EngineMember(LObject& script, const char16_t* name) {
  // The result is a bare pointer, and the reference taken here ends with the call: something else,
  // such as the script's member, must keep the object alive while the pointer is used.
  std::shared_ptr<Object> native;
  script.GetNativeObjectAs(native, name);
  std::shared_ptr<LReference> reference = ReferenceOf(std::move(native));
  return reference ? reference->GetObjectAs<T>() : nullptr;
}

// A null machine or path gives a null class, so callers can pass on what they have without a test
// of their own.
LClass* ClassOf(LVirtualMachine* machine, const char16_t* path) {
  return machine && path ? machine->GetClassByPath(path) : nullptr;
}

}  // namespace

// ---- blocks ----

void ReadLettering(const uint8_t* block, MGLLetteringContext& context) {
  context.ptCursor.x = int32_t(Load32(block, 0));
  context.ptCursor.y = int32_t(Load32(block, 4));
  // Inclusive corners, modulo 2^32 like the engine's own words: a width of
  // 0 gives right = x - 1, and every value converts back unchanged.
  const uint32_t x = Load32(block, 8), y = Load32(block, 12);
  context.rectWritable.left = int32_t(x);
  context.rectWritable.top = int32_t(y);
  // x = 10 with a width of 5 gives right = 14, and WriteLettering gets 14 - 10 + 1 = 5 back. The
  // sums are unsigned because signed overflow would be undefined.
  context.rectWritable.right = int32_t(x + Load32(block, 16) - 1u);
  context.rectWritable.bottom = int32_t(y + Load32(block, 20) - 1u);
  // The two 16-bit fields share the word at 24, before the table's words start at 28.
  context.typeAlignment = Load16(block, 24);
  context.flagVertical = Load16(block, 26);
  for (size_t i = 0; i < std::size(kLetteringWords); i++)
    context.*kLetteringWords[i] = int32_t(Load32(block, kLetteringWordsOffset + 4 * i));
}

void WriteLettering(uint8_t* block, const MGLLetteringContext& context) {
  const MirelGL::MGLImageBounds& r = context.rectWritable;
  Store32(block, 0, uint32_t(context.ptCursor.x));
  Store32(block, 4, uint32_t(context.ptCursor.y));
  Store32(block, 8, uint32_t(r.left));
  Store32(block, 12, uint32_t(r.top));
  // The empty case returns too: left 0 and right -1 give 0xFFFFFFFF - 0 + 1, which wraps to a
  // width of 0.
  Store32(block, 16, uint32_t(r.right) - uint32_t(r.left) + 1u);
  Store32(block, 20, uint32_t(r.bottom) - uint32_t(r.top) + 1u);
  Store16(block, 24, context.typeAlignment);
  Store16(block, 26, context.flagVertical);
  for (size_t i = 0; i < std::size(kLetteringWords); i++)
    Store32(block, kLetteringWordsOffset + 4 * i, uint32_t(context.*kLetteringWords[i]));
}

void ReadDecoration(const uint8_t* block, Decoration& decoration, LGradationHolder& colours) {
  for (size_t i = 0; i < std::size(kDecorationWords); i++) kDecorationWords[i].set(decoration, Load32(block, 4 * i));
  // The block holds 16 colours: a larger count would read past it.
  const uint32_t count = std::min(Load32(block, kDecorationCountOffset), kMaxGradationColours);
  // The colours are copied out of the script's block, so the decoration does not depend on that
  // memory afterwards, but it does depend on the holder, which pGradation points into.
  std::memcpy(colours.colours, block + kDecorationColoursOffset, size_t(count) * 4);
  // The limited count is stored, to match the colours copied: a block that says 20 gives 16.
  decoration.nGradationCount = count;
  decoration.nGradationPeriod = Load32(block, kDecorationPeriodOffset);
  // A count of 0 gives a null pointer, the form WriteDecoration and HoldGradation test for to skip
  // the colours.
  decoration.pGradation = count ? colours.colours : nullptr;
}

void WriteDecoration(uint8_t* block, const Decoration& decoration) {
  for (size_t i = 0; i < std::size(kDecorationWords); i++) Store32(block, 4 * i, kDecorationWords[i].get(decoration));
  Store32(block, kDecorationCountOffset, decoration.nGradationCount);
  Store32(block, kDecorationPeriodOffset, decoration.nGradationPeriod);
  // Without a gradation the count and period are still written, while the colour bytes in the
  // block keep what they held.
  if (!decoration.pGradation) return;
  const uint32_t count = std::min(decoration.nGradationCount, kMaxGradationColours);
  // Entries of the block past count are not cleared, so a reader has to go by the count and not by
  // the colours it finds.
  std::memcpy(block + kDecorationColoursOffset, decoration.pGradation, size_t(count) * 4);
}

namespace {

// text is a reference to the style's own pointer: once holder has the characters, that pointer is
// moved onto them. A null pointer stays null and leaves holder untouched.
void HoldText(const char16_t*& text, LString& holder) {
  if (!text) return;
  holder = LString(text);
  text = holder.c_str();
}

// Same idea as HoldText, for colours: at most 16 are copied, and the decoration then points at the
// holder's array. The count and period are not touched.
void HoldGradation(Decoration& decoration, LGradationHolder& holder) {
  if (!decoration.pGradation) return;
  const uint32_t count = std::min(decoration.nGradationCount, kMaxGradationColours);
  std::memcpy(holder.colours, decoration.pGradation, size_t(count) * 4);
  decoration.pGradation = holder.colours;
}

}  // namespace

// For a style whose pointers lead into memory of another object: after this call the face,
// prohibition and body colours are found in holders, which must neither move nor go while the
// style is in use.
void HoldTextStyle(MGLSpriteText::TextParameter& style, LStyleHolders& holders) {
  HoldText(style.font.strFace, holders.face);
  HoldText(style.context.strProhibition, holders.prohibition);
  HoldGradation(style.decoration, holders.body);
}

// Each pointer of the style has a slot of its own in holders. Sharing one, say face for both
// fonts, would make the ruby face overwrite the text face.
void HoldMessageStyle(MGLSpriteMessage::MessageStyle& style, LStyleHolders& holders) {
  HoldTextStyle(style.textStyle, holders);
  HoldText(style.fontRuby.strFace, holders.rubyFace);
  for (size_t i = 0; i < 3; i++) HoldGradation(style.decoLink[i], holders.links[i]);
}

// Uses the slots of HoldTextStyle plus imeFace and selection, the same ones ReadEditStyle fills.
void HoldEditStyle(MirelGL::MGLSpriteEdit::EditStyle& style, LStyleHolders& holders) {
  HoldTextStyle(style.text, holders);
  HoldText(style.fontIME.strFace, holders.imeFace);
  HoldGradation(style.decoSel, holders.selection);
}

// ---- records ----

void ReadPaintParam(LObject& script, MirelGL::MGLPaintParam& param, MirelGL::MGLAffine& affine) {
  param.nFlags = uint32_t(Integer(script, u"nFlags"));
  param.ptPaint.x = Integer(script, u"xPaint");
  param.ptPaint.y = Integer(script, u"yPaint");
  param.nTransparency = Integer(script, u"nTransparency");
  // Scripts hold a double here; the engine's float keeps about seven significant digits of it.
  param.zOrder = float(script.GetDoubleAs(u"zOrder", 0.0));
  param.rgbColorParam = uint32_t(Integer(script, u"rgbColorParam"));
  param.countVertex = Integer(script, u"countVertex");
  // Block words 1, 2, 10, 3, 4, 20 are passed as 1, 3, 2, 4, 10, 20. The matrix is built in the
  // caller's affine, which param then points to, so affine must live as long as param. Without a
  // block, pAffine is left as it was.
  if (const uint8_t* block = script.GetPointerAs(u"pAffine", kAffineBytes)) {
    // Rows {m11, m12, m13, m21, m22, m23} to columns {m11, m21, m12, m22, m13, m23}.
    affine = MirelGL::MGLAffine(Float(Load32(block, 0)), Float(Load32(block, 12)), Float(Load32(block, 4)),
                                Float(Load32(block, 16)), Float(Load32(block, 8)), Float(Load32(block, 20)));
    param.pAffine = &affine;
  }
  // The vertices are not copied: pVertices points straight into the script's memory, which must
  // stay in place until the paint is done. A count of 0 leaves pVertices unchanged.
  const int64_t vertexBytes = Binding::RequireBytes(param.countVertex, kVertexBytes);
  if (vertexBytes > 0)
    param.pVertices = reinterpret_cast<const float*>(script.GetPointerAs(u"pVertices", vertexBytes));
}

void ReadFontStyle(LObject& script, MGLFontStyle& style, LString& face) {
  style.nStyles = uint32_t(Integer(script, u"styles"));
  style.nSize = Integer(script, u"size");
  script.GetStringAs(face, u"face", u"");
  // style borrows the characters of face. Changing or destroying that string afterwards leaves
  // strFace dangling, so each font read needs its own.
  style.strFace = face.c_str();
}

void WriteFontStyle(LObject& script, const MGLFontStyle& style) {
  SetInteger(script, u"styles", style.nStyles);
  SetInteger(script, u"size", style.nSize);
  SetText(script, u"face", style.strFace);
}

void ReadTextStyle(LObject& script, MGLSpriteText::TextParameter& style, LStyleHolders& holders) {
  style.boxAlign = uint32_t(Integer(script, u"boxAlign"));
  ReadFontElement(script, u"font", style.font, holders.face);
  if (const uint8_t* block = script.GetPointerAs(u"lettering", kLetteringBytes)) ReadLettering(block, style.context);
  // The text has no place in the lettering block, so it is a member of its own and is set even
  // when the script gives no block. The default is an empty text, not a null pointer.
  script.GetStringAs(holders.prohibition, u"prohibition", u"");
  style.context.strProhibition = holders.prohibition.c_str();
  ReadDecorationElement(script, u"decoration", style.decoration, holders.body);
}

void WriteTextStyle(LObject& script, const MGLSpriteText::TextParameter& style) {
  SetInteger(script, u"boxAlign", style.boxAlign);
  WriteFontElement(script, u"font", style.font);
  // Written into the memory the script's pointer already covers; with no such block this part is
  // skipped and the other members are still written.
  if (uint8_t* block = script.GetPointerAs(u"lettering", kLetteringBytes)) WriteLettering(block, style.context);
  SetText(script, u"prohibition", style.context.strProhibition);
  WriteDecorationElement(script, u"decoration", style.decoration);
}

void ReadEditStyle(LObject& script, MirelGL::MGLSpriteEdit::EditStyle& style, LStyleHolders& holders) {
  // Takes the face, prohibition and body slots of holders; the selection and imeFace slots used
  // below are separate, so one LStyleHolders serves the whole edit style.
  ReadTextStyle(script, style.text, holders);
  style.nEditFlags = uint32_t(Integer(script, u"nEditFlags"));
  style.nCaretWidth = Integer(script, u"nCaretWidth");
  style.nCaretBlinkInterval = Integer(script, u"nCaretBlinkInterval");
  // Each colour is a 4-byte block and not an integer member. A missing block keeps the colour
  // already in style.
  if (const uint8_t* block = script.GetPointerAs(u"rgbaCaretColor", kColourBytes))
    style.rgbaCaretColor = Load32(block, 0);
  if (const uint8_t* block = script.GetPointerAs(u"rgbaSelBackColor", kColourBytes))
    style.rgbaSelBackColor = Load32(block, 0);
  ReadDecorationElement(script, u"decoSel", style.decoSel, holders.selection);
  ReadFontElement(script, u"fontIME", style.fontIME, holders.imeFace);
}

void WriteEditStyle(LObject& script, const MirelGL::MGLSpriteEdit::EditStyle& style) {
  WriteTextStyle(script, style.text);
  SetInteger(script, u"nEditFlags", style.nEditFlags);
  SetInteger(script, u"nCaretWidth", style.nCaretWidth);
  SetInteger(script, u"nCaretBlinkInterval", style.nCaretBlinkInterval);
  // The mirror of ReadEditStyle: the colour goes into the script's existing block, and none is
  // allocated for it.
  if (uint8_t* block = script.GetPointerAs(u"rgbaCaretColor", kColourBytes)) Store32(block, 0, style.rgbaCaretColor);
  if (uint8_t* block = script.GetPointerAs(u"rgbaSelBackColor", kColourBytes))
    Store32(block, 0, style.rgbaSelBackColor);
  WriteDecorationElement(script, u"decoSel", style.decoSel);
  WriteFontElement(script, u"fontIME", style.fontIME);
}

bool ReadMessageStyle(LObject& script, MGLSpriteMessage::MessageStyle& style,
                      MGLSpriteMessage::ViewActionStyle* action, LStyleHolders& holders) {
  ReadTextStyle(script, style.textStyle, holders);
  ReadFontElement(script, u"fontRuby", style.fontRuby, holders.rubyFace);
  // The three link decorations lie back to back, the third at 2 * kDecorationBytes. The block is
  // asked for once at its full size, so either all three are read or none is.
  if (const uint8_t* block = script.GetPointerAs(u"decoLink", kDecoLinkBytes))
    for (size_t i = 0; i < 3; i++) ReadDecoration(block + i * kDecorationBytes, style.decoLink[i], holders.links[i]);
  // The result says whether action was filled. It is false both for a null action and for a script
  // without the block, and in the second case action keeps its old values.
  const uint8_t* block = action ? script.GetPointerAs(u"viewAction", kViewActionBytes) : nullptr;
  if (block) ReadViewAction(block, *action);
  return block != nullptr;
}

void WriteMessageStyle(LObject& script, const MGLSpriteMessage::MessageStyle& style,
                       const MGLSpriteMessage::ViewActionStyle* action) {
  WriteTextStyle(script, style.textStyle);
  WriteFontElement(script, u"fontRuby", style.fontRuby);
  if (uint8_t* block = script.GetPointerAs(u"decoLink", kDecoLinkBytes))
    for (size_t i = 0; i < 3; i++) WriteDecoration(block + i * kDecorationBytes, style.decoLink[i]);
  // A null action leaves the script's viewAction bytes as they are instead of clearing them.
  if (!action) return;
  if (uint8_t* block = script.GetPointerAs(u"viewAction", kViewActionBytes)) WriteViewAction(block, *action);
}

void ReadInputEvent(LObject& script, MGLVirtualInput::InputEvent& event) {
  event.typeDevice = Integer(script, u"type");
  event.numDevice = script.GetIntegerAs(u"device", 0);
  event.codeKey = script.GetIntegerAs(u"key", 0);
  // A local is enough here: strCommand is a string object and not a bare pointer like a font's
  // strFace, so no holder is passed in.
  LString command;
  script.GetStringAs(command, u"command", u"");
  event.strCommand = command.c_str();
}

void WriteInputEvent(LObject& script, const MGLVirtualInput::InputEvent& event) {
  SetInteger(script, u"type", event.typeDevice);
  SetInteger(script, u"device", event.numDevice);
  SetInteger(script, u"key", event.codeKey);
  SetText(script, u"command", event.strCommand.GetString());
}

void WriteCommand(LObject& script, const MGLVirtualInput::Command& command) {
  const std::u16string full = command.strFullID.GetString();
  // Either separator counts: "edit/text\copy" gives the id "copy". A name without one is its own
  // id, and a name that ends in one gives an empty id.
  const size_t cut = full.find_last_of(u"/\\");
  const std::u16string id = cut == std::u16string::npos ? full : full.substr(cut + 1);
  SetText(script, u"fullId", full.c_str());
  SetText(script, u"id", id.c_str());
  SetInteger(script, u"param", command.nParam);
  SetInteger(script, u"code", command.nCode);
  SetInteger(script, u"priority", command.nPriority);
  SetInteger(script, u"overwritable", command.fOverwritable ? 1 : 0);
}

// Fills two independent members, the htinf block and the item object. The result speaks for item
// alone: it can be false although the block was written.
bool WriteHitInfo(LVirtualMachine* machine, LObject& script, const MirelGL::S3DColliderHitInfo& hit) {
  if (uint8_t* block = script.GetPointerAs(u"htinf", kHitInfoBytes)) {
    size_t word = 0;
    // word moves on with each put, so the order of the calls below is the layout: an added or
    // removed put shifts everything after it.
    auto put = [&](uint32_t value) { Store32(block, 4 * word++, value); };
    auto putVector = [&](const MirelGL::S3DFloatVector& v) {
      put(Bits(v.x));
      put(Bits(v.y));
      put(Bits(v.z));
    };
    // Low half first: 0x0000000100000002 is stored as 2, then 1, the order of a 64-bit integer on
    // a little-endian machine.
    auto put64 = [&](uint64_t value) {
      put(uint32_t(value));
      put(uint32_t(value >> 32));
    };
    // Words 0 to 11: four vectors of three floats each.
    for (const MirelGL::S3DFloatVector* v : {&hit.ptLocalHit, &hit.ptHit, &hit.vLocalNormal, &hit.vNormal})
      putVector(*v);
    // Words 12 to 20, row by row.
    for (int row = 0; row < 3; row++)
      for (int column = 0; column < 3; column++) put(Bits(hit.matObject.m[row][column]));
    // Words 21 to 23, with the distance after them as word 24.
    putVector(hit.vObjectPos);
    put(Bits(hit.fpDistance));
    word++;  // 25 is not the copy's
    // Starts at word 26, byte 104, a multiple of 8. The cast to 32 bits comes first, so a value of
    // -1 is stored as 0x00000000FFFFFFFF without sign extension.
    put64(uint32_t(hit.nUserValue));
    put64(uint32_t(hit.nPrimitive));
    put(uint32_t(hit.iPrimitive));
    // Fills word 31, so that the 64-bit class masks start at word 32, byte 128. The last one ends
    // at byte 144.
    put(0);
    // A hit without an entry reports no classes. Otherwise the one mask is split in two: the
    // scene's classes stay in place, and the user's are shifted down to start at bit 0.
    const uint64_t classes = hit.pHitEntry ? hit.pHitEntry->maskClasses : 0;
    put64(classes & MirelGL::kSceneClassMask);
    put64(classes >> MirelGL::kUserClassShift);
  }
  // The owner may be of another class: DynamicCast checks its runtime class, and a failed cast
  // leads to a null item like a missing entry or owner does.
  auto* parameter = hit.pHitEntry && hit.pHitEntry->pOwner
                        ? static_cast<S3DSceneComposer::Parameter*>(
                              hit.pHitEntry->pOwner->DynamicCast(&S3DSceneComposer::Parameter::m_RuntimeClass))
                        : nullptr;
  LObject* item = parameter ? Binding::NewEngineObject(GetParameterClass(machine, parameter), parameter) : nullptr;
  // Noted before SetObject takes over the reference, after which item may no longer be used here.
  const bool made = item != nullptr;
  // Also called with null, so an item left from an earlier hit does not stay in a reused script
  // object.
  SetObject(script, u"item", item);
  return made;
}

namespace {

// The head of the scene context record: four pointers, then a zero word.
struct SceneContextHead {
  // The order of the members is the record's layout, since the head is copied to and from it as
  // one piece of memory.
  S3DSceneComposer* composer;
  MGLWindowSprite* window;
  MGLSprite* scene;
  MGLVirtualInput* input;
  uint64_t reserved;
};
static_assert(sizeof(SceneContextHead) == kSceneContextHeadBytes);

}  // namespace

void ReadSceneContext(LObject& script, void* record) {
  // Zeroed first, so reserved and the pointers of absent members go out as 0.
  SceneContextHead head{};
  head.composer = EngineMember<S3DSceneComposer>(script, u"composer");
  // The window sprite has several engine bases: reached through its sprite.
  MGLSprite* window = EngineMember<MGLSprite>(script, u"window");
  // FromSprite finds the window sprite from its sprite base; a plain cast of the address could
  // miss, as the bases lie at different offsets.
  head.window = window ? MGLWindowSprite::FromSprite(window) : nullptr;
  head.scene = EngineMember<MGLSprite>(script, u"scene");
  head.input = EngineMember<MGLVirtualInput>(script, u"input");
  // The record gets bare pointers and keeps nothing alive: it is good only while the engine
  // objects live.
  std::memcpy(record, &head, sizeof head);
}

void WriteSceneContext(LVirtualMachine* machine, LObject& script, const void* record) {
  SceneContextHead head;
  std::memcpy(&head, record, sizeof head);
  SetObject(script, u"composer",
            Binding::NewEngineObject(ClassOf(machine, u"Quillon4.SceneComposer"), head.composer));
  // Converted to the sprite base before wrapping, because ReadSceneContext asks the member for an
  // MGLSprite and works back from there.
  MGLSprite* window = head.window ? static_cast<MGLSprite*>(head.window) : nullptr;
  SetObject(script, u"window", window ? Binding::NewEngineObject(GetSpriteClass(machine, window), window) : nullptr);
  SetObject(script, u"scene",
            head.scene ? Binding::NewEngineObject(GetSpriteClass(machine, head.scene), head.scene) : nullptr);
  SetObject(script, u"input", Binding::NewEngineObject(ClassOf(machine, u"Quillon4.VirtualInput"), head.input));
}

LXMLNodePtr ConvertXMLElement(const MSystem::SXMLDocument& source) {
  // Source kinds element, text, CDATA and comment to the Vantor kinds.
  static constexpr struct {
    int32_t source;
    int32_t target;
  } kKinds[] = {
      {MSystem::SXMLDocument::tagText, LXMLDocument::typeText},
      {MSystem::SXMLDocument::tagCDATA, LXMLDocument::typeCDATA},
      {MSystem::SXMLDocument::tagComment, LXMLDocument::typeComment},
  };
  // Iterative over an explicit stack: a deep tree converts on a flat stack.
  LXMLNodePtr root;
  // source is a bare pointer into the tree being converted, which therefore must not change until
  // the call returns.
  struct Pending {
    const MSystem::SXMLDocument* source;
    LXMLNodePtr parent;
  };
  std::vector<Pending> pending{{&source, nullptr}};
  while (!pending.empty()) {
    // Moved out before pop_back, because the pushes at the end of the loop may reallocate the
    // vector. For children a and b, a is popped first and its whole subtree is converted before b.
    Pending next = std::move(pending.back());
    pending.pop_back();
    const MSystem::SXMLDocument& node = *next.source;
    LXMLNodePtr converted = MakeXMLDocument();
    if (node.GetTagType() == MSystem::SXMLDocument::tagElement) {
      converted->SetType(LXMLDocument::typeElement);
      converted->SetTag(node.GetTagName().GetString());
    } else {
      // A kind not in the table matches nothing: the node stays as MakeXMLDocument made it, but
      // its attributes and children are still converted.
      for (const auto& kind : kKinds)
        if (kind.source == node.GetTagType()) converted->SetText(node.GetText().GetString(), kind.target);
    }
    const auto& attributes = node.GetAttributes();
    for (uint32_t i = 0; i < attributes.GetLength(); i++) {
      const char16_t* name = attributes.GetTagAt(i).GetString();
      const MSystem::SXMLDocument::AttributeValue* value = attributes.GetValueAt(i);
      // An attribute without a value is kept, with an empty text. Its name is also added to the
      // order list, in the order the source gives it.
      converted->SetAttrString(name, value ? value->m_strText.GetString() : u"");
      converted->AddAttrOrder(name);
    }
    if (next.parent)
      next.parent->AddElement(converted);
    else
      root = converted;
    // Pushed last first, so the children are appended in order.
    for (uint32_t i = node.GetChildCount(); i-- > 0;)
      if (const MSystem::SXMLDocument* child = node.GetChildAt(i)) pending.push_back({child, converted});
  }
  return root;
}

LClass* GetSpriteClass(LVirtualMachine* machine, MGLSprite* sprite) {
  // A null sprite and a sprite without a script class name both fall back to the general sprite
  // class.
  const char* name = sprite ? sprite->GetScriptClassName() : nullptr;
  // The temporary LString lives until the end of the full expression, so its characters are still
  // valid while ClassOf looks up the path.
  return ClassOf(machine, name ? LString(name).c_str() : u"Quillon4.Sprite");
}

// Works like GetSpriteClass, but the type name is already 16-bit text and is used directly as the
// class path.
LClass* GetParameterClass(LVirtualMachine* machine, S3DSceneComposer::Parameter* parameter) {
  const char16_t* name = parameter ? parameter->GetTypeName() : nullptr;
  return ClassOf(machine, name ? name : u"Quillon4.SceneParameter");
}

}  // namespace Vantor

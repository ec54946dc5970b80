// Copies between script structures and the engine records that paint,
// style, input, hit and scene-context calls take, member by member by
// element name.
//
// Rules that always hold:
//  - A member a structure lacks is no error: readers keep the record's
//    field (integers and texts of the text style read as 0 and empty, as
//    the list below says), writers skip it. Nothing raises; the calling
//    binding decides about a null structure.
//  - Byte blocks are copied in and out with explicit little-endian words
//    at the offsets below, never used as C++ structs (the engine records
//    hold 64-bit pointers where the script blocks hold none).
//  - Texts and gradation colours that a record points at live in the
//    caller's LStyleHolders for the call; the engine copies what it keeps.
//  - A decoration's gradation count is clamped to 16 (unsigned) once, on
//    reading; writing stores the engine's count and at most 16 colours.
//
// Script blocks:
//  lettering (68): pen x, pen y, x, y, width, height (words 0-5), the
//    alignment and vertical flag (16-bit, offsets 24 and 26), ten words
//    pitchChar .. maxProhibition (28-64). The engine keeps the rectangle
//    as inclusive corners: right = x + width - 1, bottom = y + height - 1.
//  decoration (108): nine words (flags, body, border width, border colour,
//    shadow colour, shadow x, shadow y, second border width and colour),
//    count (36), gradation length (40), 16 colours (44-107). decoLink: three
//    of them at a stride of 108.
//  viewAction (32): two ints and five floats; the last word is not touched.
//  htinf (144): see WriteHitInfo.
//  Scene context: the engine record's head is four 64-bit pointers and a
//    zero 64-bit word (40 bytes), the rest of its 128 bytes untouched.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_letterer.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_scoped_locks.h"
#include "system/s_xml_document.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_string.h"
#include "vantor/vantor_xml_document.h"

namespace Vantor {

class LClass;
class LVirtualMachine;

namespace Structure {
constexpr int64_t kAffineBytes = 24;
constexpr int64_t kVertexBytes = 8;
constexpr int64_t kLetteringBytes = 68;
constexpr int64_t kDecorationBytes = 108;
constexpr int64_t kDecoLinkBytes = 3 * kDecorationBytes;
constexpr int64_t kViewActionBytes = 32;
constexpr int64_t kViewActionUsedBytes = 28;
constexpr int64_t kHitInfoBytes = 144;
constexpr int64_t kColourBytes = 4;
constexpr uint32_t kMaxGradationColours = 16;
constexpr size_t kDecorationCountOffset = 36;
constexpr size_t kDecorationPeriodOffset = 40;
constexpr size_t kDecorationColoursOffset = 44;
static_assert(kDecorationColoursOffset + kMaxGradationColours * 4 == kDecorationBytes);
// The scene context record and the head the converters write.
constexpr size_t kSceneContextBytes = 128;
constexpr size_t kSceneContextHeadBytes = 40;
}  // namespace Structure

// Where the texts and colours of records read from scripts live for the
// call.
struct LGradationHolder {
  uint32_t colours[Structure::kMaxGradationColours] = {};
};
struct LStyleHolders {
  LString face;
  LString prohibition;
  LString rubyFace;
  LString imeFace;
  LGradationHolder body;
  LGradationHolder selection;
  LGradationHolder links[3];
};

// A sprite's styles are read and replaced under its sync lock
// (MirelGL::MGLSprite::SyncLock): a style read without it could point at
// texts another thread is replacing.

// The texts and gradation colours style points at copied into holders
// and style pointed at the copies, so the style outlives its sprite's
// lock (a null text stays null).
void HoldTextStyle(MirelGL::MGLSpriteText::TextParameter& style, LStyleHolders& holders);
void HoldMessageStyle(MirelGL::MGLSpriteMessage::MessageStyle& style, LStyleHolders& holders);
void HoldEditStyle(MirelGL::MGLSpriteEdit::EditStyle& style, LStyleHolders& holders);

// ---- blocks ----
void ReadLettering(const uint8_t* block, MirelGL::MGLLetteringContext& context);
void WriteLettering(uint8_t* block, const MirelGL::MGLLetteringContext& context);
void ReadDecoration(const uint8_t* block, MirelGL::MGLLetterer::Decoration& decoration, LGradationHolder& colours);
void WriteDecoration(uint8_t* block, const MirelGL::MGLLetterer::Decoration& decoration);

// ---- records ----

// "nFlags", "xPaint", "yPaint", "nTransparency", "zOrder", "rgbColorParam",
// "countVertex", block "pAffine" (24: six floats by rows, stored into
// affine by columns, the record pointing at it), block "pVertices"
// (countVertex x 8, pointed at in place). Without a block its pointer stays
// null.
void ReadPaintParam(LObject& script, MirelGL::MGLPaintParam& param, MirelGL::MGLAffine& affine);

// "styles", "size", "face" (the face into face, the record pointing at it).
void ReadFontStyle(LObject& script, MirelGL::MGLFontStyle& style, LString& face);
void WriteFontStyle(LObject& script, const MirelGL::MGLFontStyle& style);

// "boxAlign" (0 when absent), object "font", block "lettering", String
// "prohibition" (empty when absent), block "decoration".
void ReadTextStyle(LObject& script, MirelGL::MGLSpriteText::TextParameter& style, LStyleHolders& holders);
void WriteTextStyle(LObject& script, const MirelGL::MGLSpriteText::TextParameter& style);

// The text style, then "nEditFlags", "nCaretWidth", "nCaretBlinkInterval"
// (0 when absent), blocks "rgbaCaretColor", "rgbaSelBackColor" (4 each),
// "decoSel" (a decoration), object "fontIME".
void ReadEditStyle(LObject& script, MirelGL::MGLSpriteEdit::EditStyle& style, LStyleHolders& holders);
void WriteEditStyle(LObject& script, const MirelGL::MGLSpriteEdit::EditStyle& style);

// The text style, then object "fontRuby", block "decoLink"; with action,
// block "viewAction" too (true when the structure has it).
bool ReadMessageStyle(LObject& script, MirelGL::MGLSpriteMessage::MessageStyle& style,
                      MirelGL::MGLSpriteMessage::ViewActionStyle* action, LStyleHolders& holders);
void WriteMessageStyle(LObject& script, const MirelGL::MGLSpriteMessage::MessageStyle& style,
                       const MirelGL::MGLSpriteMessage::ViewActionStyle* action);

// "type", "device" (64-bit), "key" (64-bit), "command" (empty when absent).
void ReadInputEvent(LObject& script, MirelGL::MGLVirtualInput::InputEvent& event);
// The same members written (those the object has).
void WriteInputEvent(LObject& script, const MirelGL::MGLVirtualInput::InputEvent& event);
// "fullId", "id" (the part after the last "/" or "\"), "param", "code",
// "priority", "overwritable" (0 or 1), those the object has.
void WriteCommand(LObject& script, const MirelGL::MGLVirtualInput::Command& command);

// Block "htinf" from the hit record, word by word:
//   0-11   ptLocalHit, ptHit, vLocalNormal, vNormal
//   12-20  matObject, three rows of three (the fourth float of a row not)
//   21-23  vObjectPos
//   24     fpDistance
//   25     left as it was
//   26-27  nUserValue zero-extended to 64 bits
//   28-29  nPrimitive, the same
//   30     iPrimitive
//   31     0
//   32-35  the hit entry's class word as two 64-bit values, its low 22 bits
//          and the rest shifted down by 22; zero without a hit entry
// and "item": a new object of the class named by the type name of the hit
// entry's owner when that is a composer parameter, else null. True when an
// item object was made.
bool WriteHitInfo(LVirtualMachine* machine, LObject& script, const MirelGL::S3DColliderHitInfo& hit);

// The four engine objects "composer", "window", "scene", "input" into the
// head of record (kSceneContextBytes), each null when missing or of
// another class; a zero fifth word.
void ReadSceneContext(LObject& script, void* record);
// The record's four objects as new script objects (null for a null
// pointer or an undeclared class).
void WriteSceneContext(LVirtualMachine* machine, LObject& script, const void* record);

// A new Vantor element tree holding source's kind, tag or text,
// attributes (in the source's order) and children.
LXMLNodePtr ConvertXMLElement(const MSystem::SXMLDocument& source);

// The class named by the sprite's script class name ("Quillon4.Sprite"
// without a sprite); null when the machine has none.
LClass* GetSpriteClass(LVirtualMachine* machine, MirelGL::MGLSprite* sprite);
// The class named by the parameter's type name ("Quillon4.SceneParameter"
// without one).
LClass* GetParameterClass(LVirtualMachine* machine, MirelGL::S3DSceneComposer::Parameter* parameter);

}  // namespace Vantor

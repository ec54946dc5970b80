// EditSprite: the edit style as an ExitStyle structure, the selection,
// clipboard operations, undo and redo, search, line queries and scrolling.
//
// setEditStyle starts from a default edit style: an integer element the
// structure lacks reads 0 (so a missing nEditFlags gives 0, not the
// default 0x33), a missing colour keeps the default. The texts the record
// points at live in the binding's holders for the call; the sprite copies
// them. Out cells are 64-bit words, the value in the low word and 0 above.
#include <cstring>

#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_native_structures.h"

namespace Vantor::Binding {

using MirelGL::MGLSpriteEdit;

namespace {

constexpr const char16_t* kEditStylePath = u"Quillon4.EditSprite.ExitStyle";
constexpr int64_t kCellBytes = 8;

void StoreCell(uint8_t* cell, int32_t value) {
  const uint64_t word = uint32_t(value);
  std::memcpy(cell, &word, kCellBytes);
}

// Methods without arguments and results.
void Run(LContext& context, void (MGLSpriteEdit::*run)()) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (sprite) (sprite.object->*run)();
}

void Ask(LContext& context, bool (MGLSpriteEdit::*ask)()) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (sprite) ReturnBoolean(context, (sprite.object->*ask)());
}

// 32-bit engine values, high word 0.
void ReturnWord(LContext& context, int32_t value) { ReturnInteger(context, uint32_t(value)); }

void Count(LContext& context, int32_t (MGLSpriteEdit::*get)()) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (sprite) ReturnWord(context, (sprite.object->*get)());
}

void CountOf(LContext& context, int32_t (MGLSpriteEdit::*get)(int32_t)) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (sprite) ReturnWord(context, (sprite.object->*get)(arguments.NextInt32()));
}

void ReturnString(LContext& context, const MSystem::SString& text) { ReturnText(context, text.GetString()); }

}  // namespace

void Quillon4_EditSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteEdit>(arguments);
}

void Quillon4_EditSprite_setEditStyle(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  LPtr<LObject> structure(arguments.NextObject());
  if (!structure) {
    ThrowNull(context);
    return;
  }
  MGLSpriteEdit::EditStyle style;
  LStyleHolders holders;
  ReadEditStyle(*structure, style, holders);
  sprite->SetEditStyle(style);
}

void Quillon4_EditSprite_getEditStyle(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  // Copied under the sprite's lock with its texts and colours: another
  // thread may be replacing the ones the sprite's record points at.
  MGLSpriteEdit::EditStyle style;
  LStyleHolders holders;
  {
    MirelGL::MGLSprite::SyncLock lock(sprite.object);
    style = sprite->GetEditStyle();
    HoldEditStyle(style, holders);
  }
  ReturnStructure(context, kEditStylePath, [&](LObject& structure) { WriteEditStyle(structure, style); });
}

void Quillon4_EditSprite_getCursorIndex(LContext& context) { Count(context, &MGLSpriteEdit::GetCursorIndex); }

void Quillon4_EditSprite_getSel(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  uint8_t* start = arguments.NextPointer(kCellBytes);
  uint8_t* end = arguments.NextPointer(kCellBytes);
  if (!start || !end) {
    ThrowNull(context);
    return;
  }
  int32_t from = 0, to = 0;
  sprite->GetSel(&from, &to);
  StoreCell(start, from);
  StoreCell(end, to);
}

void Quillon4_EditSprite_setSel(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  const int32_t start = arguments.NextInt32();
  sprite->SetSel(start, arguments.NextInt32());
}

void Quillon4_EditSprite_getSelText(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (sprite) ReturnString(context, sprite->GetSelText());
}

void Quillon4_EditSprite_getRangeText(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  const int32_t start = arguments.NextInt32();
  ReturnString(context, sprite->GetRangeText(start, arguments.NextInt32()));
}

void Quillon4_EditSprite_canCopyText(LContext& context) { Ask(context, &MGLSpriteEdit::CanCopyText); }
void Quillon4_EditSprite_canCutText(LContext& context) { Ask(context, &MGLSpriteEdit::CanCutText); }
void Quillon4_EditSprite_canPasteText(LContext& context) { Ask(context, &MGLSpriteEdit::CanPasteText); }
void Quillon4_EditSprite_doClear(LContext& context) { Run(context, &MGLSpriteEdit::DoClear); }
void Quillon4_EditSprite_doCut(LContext& context) { Run(context, &MGLSpriteEdit::DoCut); }
void Quillon4_EditSprite_doCopy(LContext& context) { Run(context, &MGLSpriteEdit::DoCopy); }
void Quillon4_EditSprite_doPaste(LContext& context) { Run(context, &MGLSpriteEdit::DoPaste); }

void Quillon4_EditSprite_doReplace(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  const LString text = arguments.NextString();
  sprite->DoReplace(text.c_str());
}

void Quillon4_EditSprite_canUndo(LContext& context) { Ask(context, &MGLSpriteEdit::CanUndo); }
void Quillon4_EditSprite_undo(LContext& context) { Run(context, &MGLSpriteEdit::Undo); }
void Quillon4_EditSprite_canRedo(LContext& context) { Ask(context, &MGLSpriteEdit::CanRedo); }
void Quillon4_EditSprite_redo(LContext& context) { Run(context, &MGLSpriteEdit::Redo); }

void Quillon4_EditSprite_doFindText(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  const LString text = arguments.NextString();
  ReturnBoolean(context, sprite->DoFindText(text.c_str(), uint32_t(arguments.NextInt32())));
}

void Quillon4_EditSprite_doFindTextFrom(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  int32_t start = arguments.NextInt32();
  const LString text = arguments.NextString();
  const uint32_t flags = uint32_t(arguments.NextInt32());
  // The start is unsigned: a negative one lies past every text (the engine
  // holds it to the length), so forwards it finds nothing and backwards it
  // searches from the end.
  if (start < 0) start = INT32_MAX;
  ReturnBoolean(context, sprite->DoFindTextFrom(start, text.c_str(), flags));
}

void Quillon4_EditSprite_getCharPosFromIndex(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  const MirelGL::MGLPoint point = sprite->GetCharPosFromIndex(arguments.NextInt32());
  const int32_t words[2] = {point.x, point.y};
  ReturnCopy(context, words, sizeof words);
}

void Quillon4_EditSprite_getLineFromIndex(LContext& context) { CountOf(context, &MGLSpriteEdit::GetLineFromIndex); }
void Quillon4_EditSprite_getLineIndex(LContext& context) { CountOf(context, &MGLSpriteEdit::GetLineIndex); }
void Quillon4_EditSprite_getLineLength(LContext& context) { CountOf(context, &MGLSpriteEdit::GetLineLength); }
void Quillon4_EditSprite_getLineCount(LContext& context) { Count(context, &MGLSpriteEdit::GetLineCount); }
void Quillon4_EditSprite_getLength(LContext& context) { Count(context, &MGLSpriteEdit::GetLength); }

void Quillon4_EditSprite_getLineText(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  const int32_t line = arguments.NextInt32();
  ReturnString(context, sprite->GetLineText(line, arguments.NextInt32()));
}

// {x, reported line}; the offset within that line into the optional cell.
// The engine reports the line after a top line scrolled wholly out of view.
void Quillon4_EditSprite_getScrollPos_1(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  uint8_t* offsetCell = arguments.NextPointer(kCellBytes);
  int32_t x = 0, line = 0, offset = 0;
  sprite->GetScrollPos(&x, &line, &offset);
  if (offsetCell) StoreCell(offsetCell, offset);
  const int32_t words[2] = {x, line};
  ReturnCopy(context, words, sizeof words);
}

void Quillon4_EditSprite_setScrollPos_1(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (!sprite) return;
  int32_t values[4];
  for (int32_t& value : values) value = arguments.NextInt32();
  sprite->SetScrollPos(values[0], values[1], values[2], values[3]);
}

void Quillon4_EditSprite_getMaxLineWidth(LContext& context) { Count(context, &MGLSpriteEdit::GetMaxLineWidth); }
void Quillon4_EditSprite_getLineHeight(LContext& context) { Count(context, &MGLSpriteEdit::GetLineHeight); }

void Quillon4_EditSprite_scrollDeltaVertical(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteEdit>(arguments);
  if (sprite) sprite->ScrollDeltaVertical(arguments.NextInt32());
}

}  // namespace Vantor::Binding

// EditSprite: the edit style as an ExitStyle structure, the selection,
// clipboard operations, undo and redo, search, line queries and scrolling.
//
// setEditStyle starts from a default edit style: an integer element the
// structure lacks reads 0 (so a missing nEditFlags gives 0, not the
// default 0x33), a missing colour keeps the default. The texts the record
// points at live in the binding's holders for the call; the sprite copies
// them. Out cells are 64-bit words, the value in the low word and 0 above.
// Counts and indices come back as the engine's 32-bit words, high word 0.
//
// The methods open through the generated openings with no lock of their
// own: the edit operations take the sprite's sync lock themselves, and the
// style copy takes it around the copy.
#include <cstring>

#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_native_structures.h"

#include "openings/quillon4_EditSprite.h"

namespace Vantor::Binding::EditSpriteBody {

namespace {

constexpr const char16_t* kEditStylePath = u"Quillon4.EditSprite.ExitStyle";
constexpr int64_t kCellBytes = 8;

void StoreCell(uint8_t* cell, int32_t value) {
  const uint64_t word = uint32_t(value);
  std::memcpy(cell, &word, kCellBytes);
}

// 32-bit engine values, high word 0.
int64_t Word(int32_t value) { return int64_t(uint32_t(value)); }

void ReturnString(LContext& context, const MSystem::SString& text) { ReturnText(context, text.GetString()); }

}  // namespace

// Reads its own argument: a structure, which no opening reads.
void setEditStyle(LContext& context, Self& sprite, LNativeArguments& arguments) {
  LPtr<LObject> structure(arguments.NextObject());
  if (!structure) return ThrowNull(context);
  Self::EditStyle style;
  LStyleHolders holders;
  ReadEditStyle(*structure, style, holders);
  sprite.SetEditStyle(style);
}

void getEditStyle(LContext& context, Self& sprite) {
  // Copied under the sprite's lock with its texts and colours: another
  // thread may be replacing the ones the sprite's record points at.
  Self::EditStyle style;
  LStyleHolders holders;
  {
    MirelGL::MGLSprite::SyncLock lock(&sprite);
    style = sprite.GetEditStyle();
    HoldEditStyle(style, holders);
  }
  ReturnStructure(context, kEditStylePath, [&](LObject& structure) { WriteEditStyle(structure, style); });
}

int64_t getCursorIndex(LContext&, Self& sprite) { return Word(sprite.GetCursorIndex()); }

void getSel(LContext&, Self& sprite, uint8_t* start, uint8_t* end) {
  int32_t from = 0, to = 0;
  sprite.GetSel(&from, &to);
  StoreCell(start, from);
  StoreCell(end, to);
}

void setSel(LContext&, Self& sprite, int32_t start, int32_t end) { sprite.SetSel(start, end); }

void getSelText(LContext& context, Self& sprite) { ReturnString(context, sprite.GetSelText()); }

void getRangeText(LContext& context, Self& sprite, int32_t start, int32_t end) {
  ReturnString(context, sprite.GetRangeText(start, end));
}

bool canCopyText(LContext&, Self& sprite) { return sprite.CanCopyText(); }
bool canCutText(LContext&, Self& sprite) { return sprite.CanCutText(); }
bool canPasteText(LContext&, Self& sprite) { return sprite.CanPasteText(); }
void doClear(LContext&, Self& sprite) { sprite.DoClear(); }
void doCut(LContext&, Self& sprite) { sprite.DoCut(); }
void doCopy(LContext&, Self& sprite) { sprite.DoCopy(); }
void doPaste(LContext&, Self& sprite) { sprite.DoPaste(); }
void doReplace(LContext&, Self& sprite, const LString& text) { sprite.DoReplace(text.c_str()); }
bool canUndo(LContext&, Self& sprite) { return sprite.CanUndo(); }
void undo(LContext&, Self& sprite) { sprite.Undo(); }
bool canRedo(LContext&, Self& sprite) { return sprite.CanRedo(); }
void redo(LContext&, Self& sprite) { sprite.Redo(); }

bool doFindText(LContext&, Self& sprite, const LString& text, int32_t flags) {
  return sprite.DoFindText(text.c_str(), uint32_t(flags));
}

bool doFindTextFrom(LContext&, Self& sprite, int32_t start, const LString& text, int32_t flags) {
  // The start is unsigned: a negative one lies past every text (the engine
  // holds it to the length), so forwards it finds nothing and backwards it
  // searches from the end.
  if (start < 0) start = INT32_MAX;
  return sprite.DoFindTextFrom(start, text.c_str(), uint32_t(flags));
}

void getCharPosFromIndex(LContext& context, Self& sprite, int32_t index) {
  const MirelGL::MGLPoint point = sprite.GetCharPosFromIndex(index);
  const int32_t words[2] = {point.x, point.y};
  ReturnCopy(context, words, sizeof words);
}

int64_t getLineFromIndex(LContext&, Self& sprite, int32_t index) { return Word(sprite.GetLineFromIndex(index)); }
int64_t getLineIndex(LContext&, Self& sprite, int32_t line) { return Word(sprite.GetLineIndex(line)); }
int64_t getLineLength(LContext&, Self& sprite, int32_t line) { return Word(sprite.GetLineLength(line)); }
int64_t getLineCount(LContext&, Self& sprite) { return Word(sprite.GetLineCount()); }
int64_t getLength(LContext&, Self& sprite) { return Word(sprite.GetLength()); }

void getLineText(LContext& context, Self& sprite, int32_t line, int32_t offset) {
  ReturnString(context, sprite.GetLineText(line, offset));
}

// {x, reported line}; the offset within that line into the cell, which
// may be missing (so the body reads it: a generated read would raise).
// The engine reports the line after a top line scrolled wholly out of view.
void getScrollPos_1(LContext& context, Self& sprite, LNativeArguments& arguments) {
  uint8_t* offsetCell = arguments.NextPointer(kCellBytes);
  int32_t x = 0, line = 0, offset = 0;
  sprite.GetScrollPos(&x, &line, &offset);
  if (offsetCell) StoreCell(offsetCell, offset);
  const int32_t words[2] = {x, line};
  ReturnCopy(context, words, sizeof words);
}

void setScrollPos_1(LContext&, Self& sprite, int32_t x, int32_t line, int32_t offset, int32_t yOffset) {
  sprite.SetScrollPos(x, line, offset, yOffset);
}

int64_t getMaxLineWidth(LContext&, Self& sprite) { return Word(sprite.GetMaxLineWidth()); }
int64_t getLineHeight(LContext&, Self& sprite) { return Word(sprite.GetLineHeight()); }
void scrollDeltaVertical(LContext&, Self& sprite, int32_t rows) { sprite.ScrollDeltaVertical(rows); }

}  // namespace Vantor::Binding::EditSpriteBody

namespace Vantor::Binding {

void Quillon4_EditSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::MGLSpriteEdit>(arguments);
}

}  // namespace Vantor::Binding

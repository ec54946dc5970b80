// The markup walk of the message sprite: every text piece goes through a
// fresh letterer on the working font and context (whose pen moves), every
// element changes the working state for its children or adds items.
// Nesting is bounded by kMaxMarkupDepth.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"

namespace MirelGL {

namespace {

using MSystem::SString;
using MSystem::SXMLDocument;
using Item = MGLSpriteMessage::MessageItem;

// Coordinates here are summed in 64 bits and brought back through this, so a sum past the 32-bit
// range stops at its limit instead of wrapping to the other side.
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Takes 64 bits so that a size computed from markup can be passed in before it is narrowed. The
// working font and the ruby font both go through it.
int32_t ClampFontSize(int64_t size) {
  using P = MGLSpriteText::TextParameter;
  return int32_t(std::clamp<int64_t>(size, P::kMinFontSize, P::kMaxFontSize));
}

// A size form: "+n" / "-n" relative, "n%" a percentage, else absolute.
struct SizeForm {
  enum Kind { absolute, relative, percent } kind = absolute;
  int64_t n = 0;
};

// Surrounding blanks and control characters are dropped first. "24" gives absolute 24, "-4"
// relative -4 and "150%" percent 150. Reading stops at the first character that is not a digit, so
// "12px" counts as 12. On false, *out is left as it was.
bool ParseSizeForm(const SString* value, SizeForm* out) {
  if (!value) return false;
  std::u16string s(value->GetString(), value->GetTextLength());
  while (!s.empty() && s.front() <= u' ') s.erase(s.begin());
  while (!s.empty() && s.back() <= u' ') s.pop_back();
  if (s.empty()) return false;
  SizeForm f;
  size_t at = 0;
  bool negative = false;
  if (s[0] == u'+' || s[0] == u'-') {
    f.kind = SizeForm::relative;
    negative = s[0] == u'-';
    at = 1;
  }
  // A sign outranks the percent mark: "+10%" stays relative and adds 10 units, because the kind
  // changes to percent only when no sign was found.
  if (s.back() == u'%') {
    if (f.kind == SizeForm::absolute) f.kind = SizeForm::percent;
    s.pop_back();
  }
  int64_t n = 0;
  bool digits = false;
  for (; at < s.size() && s[at] >= u'0' && s[at] <= u'9'; ++at) {
    // The cap at 2^40 keeps the next n * 10 + 9 well inside 64 bits however many digits the
    // attribute has.
    n = std::min<int64_t>(n * 10 + (s[at] - u'0'), int64_t(1) << 40);
    digits = true;
  }
  // Catches "+", "-" and "%" alone as well as words, so the caller keeps the inherited size.
  if (!digits) return false;
  f.n = negative ? -n : n;
  *out = f;
  return true;
}

// The cast lets the walk keep its nodes const. Callers pass as def the value that should stand
// when the attribute is absent: zero for an offset, the current setting for an inherited one.
int64_t Decimal(const SXMLDocument* node, const char16_t* name, int64_t def) {
  return const_cast<SXMLDocument*>(node)->GetAttrInteger(name, def);
}
int64_t Hex(const SXMLDocument* node, const char16_t* name, int64_t def) {
  return const_cast<SXMLDocument*>(node)->GetAttrHexInteger(name, def);
}

// An image over the letter's own pixels. Item images are never written, so
// one more reference of the letterer's buffer serves as well as a copy (the
// atlas's and a duplicate's item images are frame lists like this one too).
std::unique_ptr<MGLMultiImage> LetterImage(MGLImageBuffer* glyph) {
  // The extra reference belongs to the new image and the caller's own stays untouched, which is
  // why LayoutLink still releases its copied glyph after calling this. Null means the frame could
  // not be selected, and callers then go without that image.
  auto image = std::make_unique<MGLMultiImage>();
  mglAddRefImageBuffer(glyph);
  image->AddFrame(glyph);
  if (image->SelectFrame(0, 0) != 0) return nullptr;
  return image;
}

// Serves both the alignment tags and the align attribute of font. The numbers are the kinds
// AlignItems takes. Since left is 0, "not an alignment" has to be -1, and callers test for kind >=
// 0.
int32_t AlignKind(const SString& name) {
  if (name == u"center") return 2;
  if (name == u"right") return 1;
  if (name == u"left") return 0;
  return -1;
}

}  // namespace

// t + delay on the message clock: a negative delay counts as none, and the
// sum stops at the clock's end (a wrap would start later items before
// earlier ones, or end the message before its last items).
uint32_t MGLSpriteMessage::Later(uint32_t t, int32_t delay) {
  // The sum is made in 64 bits before the cut: 4294967290 + 100 gives 4294967295, not 94.
  return uint32_t(std::min<uint64_t>(uint64_t(t) + uint64_t(std::max(delay, 0)), UINT32_MAX));
}

// Bounds are inclusive: x 10 with width 20 covers 10 to 29, hence the - 1. An empty cell is
// ignored so that it cannot pull the rectangle towards its position. The first real cell replaces
// the placeholder rectangle, and later ones widen it.
void MGLSpriteMessage::GrowRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  const MGLImageBounds r(x, y, Saturate(int64_t(x) + w - 1), Saturate(int64_t(y) + h - 1));
  if (!m_bRect) {
    m_rect = r;
    m_bRect = true;
    return;
  }
  m_rect.left = std::min(m_rect.left, r.left);
  m_rect.top = std::min(m_rect.top, r.top);
  m_rect.right = std::max(m_rect.right, r.right);
  m_rect.bottom = std::max(m_rect.bottom, r.bottom);
}

// Gives the item the next free start time and moves the clock on by one step. With next start 100,
// 50 ms per character and a fade of 200, the item starts at 100, the next one at 150, and the end
// becomes 350. Callers hold the sync lock.
void MGLSpriteMessage::AddItem(std::unique_ptr<MessageItem> item) {
  item->msecStart = m_msecNext;
  m_items.push_back(std::move(item));
  m_msecNext = Later(m_msecNext, m_action.msecPerChar);
  m_msecEnd = Later(m_msecNext, m_action.msecFade);
}

// Dispatches one node. A nonzero result means a text did not fit, and LayoutChildren passes it
// upwards. Branches that change the working state therefore keep the result in a variable and
// restore the state before returning it.
int32_t MGLSpriteMessage::LayoutNode(const SXMLDocument* node, int32_t depth) {
  if (!node) return 0;
  switch (node->GetTagType()) {
    case SXMLDocument::tagDocument:
      return LayoutChildren(node, depth);
    case SXMLDocument::tagText:
      return LayoutText(node->GetText().GetString());
    case SXMLDocument::tagElement:
      break;
    default:
      return 0;
  }
  // The test comes after the text case, so text at the limit is still laid out, while an element
  // there is skipped whole, including a line break or an image.
  if (depth >= kMaxMarkupDepth) return 0;
  const SString& tag = node->GetTagName();
  if (tag == u"font") return LayoutFont(node, depth);
  if (tag == u"style") {
    LayoutState state;
    // The style holds for this element's children, so the working state is saved before the skin
    // is consulted and put back even when no style was found.
    SaveLayoutState(&state);
    const AttachedSkin held = GetAttachedSkin();  // lives through the use
    MGLSkinManager* skin = held.Get();
    if (skin) {
      const SString id = node->GetAttrString(u"id", u"");
      // The face string is declared beside the parameter, outside the locked block, so that the
      // text read into it still exists when SetTextStyle runs.
      MGLSpriteText::TextParameter param;
      SString face;
      bool found = false;
      {
        // A script may clear or reload the skin meanwhile: the element is
        // read under its lock, the style applied after.
        MSystem::SCriticalSection::AutoLock skinLock(&skin->GetSkinLock());
        if (SXMLDocument* element = skin->FindStyle(id.GetString()))
          found = MGLSpriteText::ReadTextParameter(&param, &face, element) == 0;
      }
      if (found) SetTextStyle(param);
    }
    const int32_t result = LayoutChildren(node, depth);
    RestoreLayoutState(state);
    return result;
  }
  if (const int32_t kind = AlignKind(tag); kind >= 0) {
    // Items are appended at the back, so the count taken here is the index of the first item the
    // children will add. AlignItems then works from it to the end of the list.
    const uint32_t from = GetMessageItemCount();
    const int32_t result = LayoutChildren(node, depth);
    AlignItems(from, kind);
    return result;
  }
  if (tag == u"phrase") return LayoutPhrase(node, depth);
  if (tag == u"br") {
    LayoutLineFeed();
    return 0;
  }
  if (tag == u"ruby") return LayoutRuby(node, depth);
  if (tag == u"a") return LayoutLink(node);
  if (tag == u"xfont") {
    const AttachedSkin held = GetAttachedSkin();  // lives through the use
    MGLSkinManager* skin = held.Get();
    if (!skin) return 0;
    const SString id = node->GetAttrString(u"id", u"");
    // The skin's image lives while the skin does: copied under its lock.
    MSystem::SCriticalSection::AutoLock skinLock(&skin->GetSkinLock());
    if (MGLImageObject* image = skin->GetImage(id.GetString()))
      AddImageItem(image, Saturate(Decimal(node, u"pitch", 0)), Saturate(Decimal(node, u"offset_x", 0)),
                   Saturate(Decimal(node, u"offset_y", 0)));
    return 0;
  }
  if (tag == u"speed") {
    // Nested speed elements inherit from each other: a missing attribute keeps the value in force.
    // The lock is given up while the children are laid out and taken again to put the outer timing
    // back.
    ViewActionStyle saved;
    {
      SyncLock lock(this);
      saved = m_action;
      m_action.msecPerChar = Saturate(Decimal(node, u"ms_per_char", m_action.msecPerChar));
      m_action.msecFade = Saturate(Decimal(node, u"fade", m_action.msecFade));
    }
    const int32_t result = LayoutChildren(node, depth);
    SyncLock lock(this);
    m_action = saved;
    return result;
  }
  if (tag == u"wait") {
    SyncLock lock(this);
    // Only the next start moves: with next start 200 and time 500, the following item starts at
    // 700. The end time is recomputed when that item is added.
    m_msecNext = Later(m_msecNext, Saturate(Decimal(node, u"time", 0)));
    return 0;
  }
  // An unknown element is transparent: its children are laid out as if the tag were absent.
  return LayoutChildren(node, depth);
}

// Depth grows here, one level per nesting step. The first nonzero result ends the loop, so
// siblings after a text that did not fit are not laid out, and the same happens at each level
// above.
int32_t MGLSpriteMessage::LayoutChildren(const SXMLDocument* node, int32_t depth) {
  if (!node) return 0;
  for (uint32_t i = 0; i < node->GetChildCount(); ++i)
    if (const int32_t result = LayoutNode(node->GetChildAt(i), depth + 1)) return result;
  return 0;
}

// Lays one text piece at the working pen and turns its letters into items. The letterer is local,
// but the font and context belong to the sprite, so the next piece continues where this one
// stopped.
int32_t MGLSpriteMessage::LayoutText(const char16_t* text) {
  if (!text) return 0;
  const size_t length = std::char_traits<char16_t>::length(text);
  MGLLetterer letterer;
  int32_t laid;
  {
    SyncLock lock(this);
    laid = letterer.Layout(&m_font, &m_workContext, text);
    // Done under the lock because the share of decorated letters is used by the other text pieces
    // of the same layout.
    letterer.DecorateLettersShared(m_workDecoration, 0, -1, &m_decorationShare);
  }
  const MGLImageRect all = letterer.GetLettersRect();
  SyncLock lock(this);
  GrowRect(all.x, all.y, all.w, all.h);
  for (uint32_t i = 0; i < letterer.GetLetterCount(); ++i) {
    const MGLLetterer::Letter& letter = letterer.GetLetterAt(i);
    // A letter without a glyph makes no item and takes no time on the clock. Its place is still
    // kept, since the other letters carry positions already worked out by the letterer.
    if (!letter.pGlyph) continue;
    std::unique_ptr<MGLMultiImage> image = LetterImage(letter.pGlyph);
    if (!image) continue;
    auto item = std::make_unique<MessageItem>();
    // KeepImage takes the image over and may delete it in favour of an atlas sub-image, so
    // ownership is released to it and the item holds whatever comes back.
    item->pImage.reset(KeepImage(image.release()));
    item->xItem = letter.xLetter;
    item->yItem = letter.yLetter;
    item->xImage = letter.xGlyph;
    item->yImage = letter.yGlyph;
    item->cxItem = letter.cxLetter;
    item->cyItem = letter.cyLetter;
    AddItem(std::move(item));
  }
  PostUpdateSelf();
  // Fewer characters laid than the text holds means the rest did not fit. The letters that did fit
  // have already become items.
  return size_t(std::max(laid, 0)) < length ? 2 : 0;
}

// A newline goes through a letterer so that the pen moves by the same rules as in running text.
// The letterer is then dropped, so no item is added and the clock stands still.
void MGLSpriteMessage::LayoutLineFeed() {
  SyncLock lock(this);
  MGLLetterer letterer;
  letterer.Layout(&m_font, &m_workContext, u"\n");
}

// Changes the working font, pitch and decoration for the children, then restores them. The order
// matters: size first, then the font is rebuilt, then line_height, which may build on the new
// size.
int32_t MGLSpriteMessage::LayoutFont(const SXMLDocument* node, int32_t depth) {
  LayoutState state;
  SaveLayoutState(&state);
  {
    SyncLock lock(this);
    MGLLetteringContext& c = m_workContext;
    SizeForm f;
    if (ParseSizeForm(node->GetAttribute(u"size"), &f)) {
      int64_t size = m_workFont.nSize;
      // A pitch of 0 has no value to scale, so the font size before the change stands in for it.
      // With size 24 and pitch 0, "150%" makes both 36.
      if (c.pitchLine == 0) c.pitchLine = int32_t(size);
      int64_t pitch = c.pitchLine;
      switch (f.kind) {
        case SizeForm::relative:
          size += f.n;
          pitch += f.n;
          break;
        case SizeForm::percent:
          size = size * f.n / 100;
          pitch = pitch * f.n / 100;
          break;
        case SizeForm::absolute:
          size = f.n;
          // An absolute size may widen the line pitch but does not narrow it: with pitch 30, size
          // 20 leaves 30 and size 40 makes it 40. Use line_height for a smaller pitch.
          pitch = std::max<int64_t>(pitch, f.n);
          break;
      }
      m_workFont.nSize = ClampFontSize(size);
      c.pitchLine = Saturate(std::clamp<int64_t>(pitch, INT32_MIN / 2, INT32_MAX / 2));
    }
    if (SString* face = node->GetAttribute(u"face")) m_strWorkFace = *face;
    // An absent attribute keeps the inherited bit. When present, the exact text "true" sets it and
    // other text clears it.
    auto flag = [&](const char16_t* name, uint32_t bit) {
      if (SString* v = node->GetAttribute(name)) {
        m_workFont.nStyles &= ~bit;
        if (*v == u"true") m_workFont.nStyles |= bit;
      }
    };
    flag(u"italic", MGLFontStyle::styleItalic);
    flag(u"bold", MGLFontStyle::styleBold);
    RecreateFont();
    if (ParseSizeForm(node->GetAttribute(u"line_height"), &f)) {
      // Here the new font size stands in for a zero pitch, because the size attribute has already
      // been applied.
      if (c.pitchLine == 0) c.pitchLine = m_workFont.nSize;
      int64_t pitch = c.pitchLine;
      if (f.kind == SizeForm::relative)
        pitch += f.n;
      else if (f.kind == SizeForm::percent)
        pitch = pitch * f.n / 100;
      else
        pitch = f.n;
      c.pitchLine = Saturate(std::clamp<int64_t>(pitch, INT32_MIN / 2, INT32_MAX / 2));
    }
    MGLLetterer::Decoration& d = m_workDecoration;
    // Each current value is passed as the default, so an element naming just one colour leaves the
    // rest of the decoration inherited.
    d.rgbaBody = uint32_t(Hex(node, u"body_argb", d.rgbaBody));
    d.rgbaBorder = uint32_t(Hex(node, u"border_argb", d.rgbaBorder));
    d.widthBorder = Saturate(Hex(node, u"border_width", d.widthBorder));
    d.rgbaBorder2 = uint32_t(Hex(node, u"border2_argb", d.rgbaBorder2));
    d.widthBorder2 = Saturate(Hex(node, u"border2_width", d.widthBorder2));
    d.rgbaShadow = uint32_t(Hex(node, u"shadow_argb", d.rgbaShadow));
    d.Clamp();
  }
  const uint32_t from = GetMessageItemCount();
  const int32_t result = LayoutChildren(node, depth);
  // Alignment runs before the state is restored, because it reads the working direction and
  // writable area and may move the pen.
  if (const SString* align = node->GetAttribute(u"align"))
    if (const int32_t kind = AlignKind(*align); kind >= 0) AlignItems(from, kind);
  RestoreLayoutState(state);
  return result;
}

// Keeps a phrase on one line where possible. The children are laid out for real, and if their
// items span lines they are removed and laid again from a fresh line. There is no third attempt,
// so a phrase longer than a line still breaks. The lock is held throughout and taken again by the
// nested calls, so it must allow re-entry by the same thread.
int32_t MGLSpriteMessage::LayoutPhrase(const SXMLDocument* node, int32_t depth) {
  LayoutState state;
  SaveLayoutState(&state);
  SyncLock lock(this);
  const MGLPoint pen = m_workContext.ptCursor;
  const uint32_t from = uint32_t(m_items.size());
  int32_t result = LayoutChildren(node, depth);
  if (CountLineChanges(from) > 0) {
    // The items about to go own their links, so a hover pointer to one of them must be cleared
    // before the resize deletes it.
    if (m_pHoverLink)
      for (size_t i = from; i < m_items.size(); ++i)
        if (m_items[i]->pLink.get() == m_pHoverLink) m_pHoverLink = nullptr;
    m_items.resize(from);
    // The second pass must start from the same font, decoration and pen as the first. The pen is
    // set explicitly, and the line feed then moves it on from there.
    RestoreLayoutState(state);
    m_workContext.ptCursor = pen;
    LayoutLineFeed();
    result = LayoutChildren(node, depth);
  }
  RestoreLayoutState(state);
  return result;
}

// Counts changes of line position between neighbouring items: rows at y 0, 0, 24 give 1. Vertical
// writing compares x instead. Fewer than two items give 0.
uint32_t MGLSpriteMessage::CountLineChanges(uint32_t from) {
  SyncLock lock(this);
  const bool vertical = m_workContext.flagVertical & MGLLetteringContext::verticalWriting;
  uint32_t changes = 0;
  for (size_t i = size_t(from) + 1; i < m_items.size(); ++i) {
    const Item& a = *m_items[i - 1];
    const Item& b = *m_items[i];
    if (vertical ? a.xItem != b.xItem : a.yItem != b.yItem) ++changes;
  }
  return changes;
}

// Splits the tail of the list into runs sharing a line position and moves each run by the room
// left after its last item. With the right edge at 639 and a run ending at 200, right alignment
// shifts by 439 and centring by 219. Left needs no move, since items are laid from the line's
// start.
void MGLSpriteMessage::AlignItems(uint32_t from, int32_t kind) {
  if (kind != 1 && kind != 2) return;
  SyncLock lock(this);
  const bool vertical = m_workContext.flagVertical & MGLLetteringContext::verticalWriting;
  const MGLImageBounds& rect = m_workContext.rectWritable;
  size_t p = from;
  while (p < m_items.size()) {
    size_t q = p + 1;
    auto line = [&](const Item& it) { return vertical ? it.xItem : it.yItem; };
    while (q < m_items.size() && line(*m_items[q]) == line(*m_items[p])) ++q;
    const Item& first = *m_items[p];
    const Item& last = *m_items[q - 1];
    int64_t shift;
    if (vertical) {
      const int64_t extent = int64_t(last.yItem) + last.cyItem - first.yItem;
      shift = int64_t(rect.bottom) - first.yItem - extent;
    } else {
      const int64_t extent = int64_t(last.xItem) + last.cxItem - first.xItem;
      shift = int64_t(rect.right) - first.xItem - extent;
    }
    if (kind == 2) shift /= 2;
    const int32_t s = Saturate(shift);
    for (size_t i = p; i < q; ++i) {
      Item& it = *m_items[i];
      if (vertical) {
        it.yItem = Saturate(int64_t(it.yItem) + s);
        // Hit rectangles are kept in the same coordinates as the items, so they must move along or
        // a link would react beside its picture.
        if (it.pLink)
          for (auto& r : it.pLink->rectsHit) r.top += s, r.bottom += s;
      } else {
        it.xItem = Saturate(int64_t(it.xItem) + s);
        if (it.pLink)
          for (auto& r : it.pLink->rectsHit) r.left += s, r.right += s;
      }
    }
    // This run is the last line, where the pen may still stand, so the pen follows it and later
    // content continues behind the moved items.
    if (q == m_items.size()) {
      if (vertical)
        m_workContext.ptCursor.y = Saturate(int64_t(m_workContext.ptCursor.y) + s);
      else
        m_workContext.ptCursor.x = Saturate(int64_t(m_workContext.ptCursor.x) + s);
    }
    p = q;
  }
  PostUpdateSelf();
}

// Places an image like one large letter at the pen. The item holds its own reference, made before
// the lock is taken, and without one nothing is added and the pen stays.
void MGLSpriteMessage::AddImageItem(MGLImageObject* image, int32_t pitch, int32_t xOffset, int32_t yOffset) {
  if (!image) return;
  MGLImageObject* sub = image->NewReference(nullptr, 0, 0);
  if (!sub) return;
  auto item = std::make_unique<MessageItem>();
  item->pImage.reset(sub);
  const MGLSize size = image->GetImageSize();
  SyncLock lock(this);
  MGLLetteringContext& c = m_workContext;
  item->xItem = c.ptCursor.x;
  item->yItem = c.ptCursor.y;
  item->xImage = xOffset;
  item->yImage = yOffset;
  // A nonzero pitch replaces the image's size in both directions for advance and extent. The
  // picture itself is not scaled here.
  item->cxItem = pitch ? pitch : size.w;
  item->cyItem = pitch ? pitch : size.h;
  if (c.flagVertical & MGLLetteringContext::verticalWriting) {
    c.ptCursor.y = Saturate(int64_t(c.ptCursor.y) + item->cyItem);
    // The pen is advanced first and then tested. An image that passes the bottom goes to the top
    // of the next column, which lies to the left, hence the minus.
    if (c.ptCursor.y > c.rectWritable.bottom) {
      item->xItem = Saturate(int64_t(c.ptCursor.x) - c.pitchLine);
      item->yItem = Saturate(int64_t(c.rectWritable.top) + c.widthIndent);
      c.ptCursor = MGLPoint(item->xItem, Saturate(int64_t(item->yItem) + item->cyItem));
    }
  } else {
    c.ptCursor.x = Saturate(int64_t(c.ptCursor.x) + item->cxItem);
    // With the right edge at 99, a pen at 80 and width 32 reach 112, so the image moves to the
    // indented start of the next line and the pen goes behind it. The fit is not tested again, so
    // an image wider than the line is still placed.
    if (c.ptCursor.x > c.rectWritable.right) {
      item->xItem = Saturate(int64_t(c.rectWritable.left) + c.widthIndent);
      item->yItem = Saturate(int64_t(c.ptCursor.y) + c.pitchLine);
      c.ptCursor = MGLPoint(Saturate(int64_t(item->xItem) + item->cxItem), item->yItem);
    }
  }
  GrowRect(item->xItem, item->yItem, item->cxItem, item->cyItem);
  AddItem(std::move(item));
  PostUpdateSelf();
}

// Lays the base first, then spreads the reading evenly along it. Without a reading, base items or
// a usable ruby font, the base stands alone and its result is returned.
int32_t MGLSpriteMessage::LayoutRuby(const SXMLDocument* node, int32_t depth) {
  const uint32_t from = GetMessageItemCount();
  const int32_t result = LayoutChildren(node, depth);
  const SString reading = node->GetAttrString(u"reading", u"");
  if (reading.IsEmpty()) return result;

  SyncLock lock(this);
  const bool vertical = m_workContext.flagVertical & MGLLetteringContext::verticalWriting;
  int64_t s = 0;
  for (size_t i = from; i < m_items.size(); ++i) s += vertical ? m_items[i]->cyItem : m_items[i]->cxItem;
  if (from >= m_items.size()) return result;

  MGLFontStyle rubyStyle = m_style.fontRuby;
  rubyStyle.strFace = m_strRubyFace.GetString();
  if (rubyStyle.nSize <= 0) return result;  // no ruby font: the base alone
  rubyStyle.nSize = ClampFontSize(rubyStyle.nSize);
  MGLFont font;
  if (font.CreateFont(rubyStyle) != 0) return result;
  MGLLetteringContext context;
  context.flagVertical = m_workContext.flagVertical;
  // The reading gets a practically unbounded area so that it is not wrapped. Its letters are
  // positioned along the base below.
  context.rectWritable = MGLImageBounds(0, 0, INT32_MAX, INT32_MAX);
  context.pitchLine = rubyStyle.nSize;
  if (m_workContext.pitchLine != 0)
    context.pitchLine =
        std::max<int32_t>(rubyStyle.nSize, Saturate(int64_t(m_workContext.pitchLine) - m_workFont.nSize));
  MGLLetterer letterer;
  letterer.Layout(&font, &context, reading.GetString());
  letterer.DecorateLettersShared(m_workDecoration, 0, -1, &m_decorationShare);
  const uint32_t n = letterer.GetLetterCount();
  if (n == 0) return result;
  // Base length divided among the letters. Two base cells of 24 give 48, and three ruby letters a
  // step of 16, with centres at 8, 24 and 40. The zero test above guards this division.
  const int64_t step = (s + 1) / n;
  // The base items only: ruby items are appended behind them.
  const size_t baseEnd = m_items.size();
  for (uint32_t k = 0; k < n; ++k) {
    const MGLLetterer::Letter& letter = letterer.GetLetterAt(k);
    if (!letter.pGlyph) continue;
    const int64_t distance = step / 2 + int64_t(k) * step;
    // The base item holding that distance (the last one past the end).
    size_t base = from;
    // start is the distance covered by the base items before this one. For centre 40 over cells of
    // 24, the first is passed, start becomes 24, and the letter sits 16 into the second.
    int64_t start = 0;
    for (; base + 1 < baseEnd; ++base) {
      const int64_t advance = vertical ? m_items[base]->cyItem : m_items[base]->cxItem;
      if (distance < start + advance) break;
      start += advance;
    }
    const Item& b = *m_items[base];
    std::unique_ptr<MGLMultiImage> image = LetterImage(letter.pGlyph);
    if (!image) continue;
    const MGLSize size = image->GetImageSize();
    auto item = std::make_unique<MessageItem>();
    if (vertical) {
      item->xItem = b.xItem;
      item->yItem = Saturate(int64_t(b.yItem) + (distance - start) - size.h / 2);
    } else {
      item->xItem = Saturate(int64_t(b.xItem) + (distance - start) - size.w / 2);
      item->yItem = b.yItem;
    }
    item->xImage = letter.xGlyph;
    item->yImage = letter.yGlyph;
    item->cxItem = letter.cxLetter;
    item->cyItem = letter.cyLetter;
    // A ruby letter appears together with its base item and uses no time of its own, so it
    // bypasses AddItem. As a result the list is not sorted by start time, and a reader must not
    // stop at the first item that is not yet due.
    item->msecStart = b.msecStart;
    item->pImage.reset(KeepImage(image.release()));
    GrowRect(item->xItem, item->yItem, item->cxItem, item->cyItem);
    m_items.push_back(std::move(item));
  }
  PostUpdateSelf();
  return result;
}

// Makes the whole link one item with three pictures. The content is taken as plain text, so markup
// inside it is not walked. The result is 0 on all paths, so a link does not stop the walk.
int32_t MGLSpriteMessage::LayoutLink(const SXMLDocument* node) {
  const SString text = node->GetContentsText();
  auto link = std::make_unique<LinkItem>();
  link->strHref = node->GetAttrString(u"href", u"");
  MGLLetterer letterer;
  MGLLetterer::Decoration deco[3];
  {
    SyncLock lock(this);
    letterer.Layout(&m_font, &m_workContext, text.GetString());
    // Copied under the lock because the images are built after it is released, when the style
    // could be changed.
    for (int s = 0; s < 3; ++s) deco[s] = m_style.decoLink[s];
    const bool vertical = m_workContext.flagVertical & MGLLetteringContext::verticalWriting;
    bool open = false;
    MGLImageBounds current;
    for (uint32_t i = 0; i < letterer.GetLetterCount(); ++i) {
      const MGLLetterer::Letter& l = letterer.GetLetterAt(i);
      int32_t h = l.cyLetter;
      if (!vertical && m_workContext.pitchLine > h) h = m_workContext.pitchLine;
      const MGLImageBounds cell(l.xLetter, l.yLetter, Saturate(int64_t(l.xLetter) + l.cxLetter - 1),
                                Saturate(int64_t(l.yLetter) + h - 1));
      GrowRect(l.xLetter, l.yLetter, l.cxLetter, h);
      // Cells with the same top and bottom merge into one rectangle: two cells 20 wide from x 0
      // become 0 to 39. A cell on another row closes the current one, so a wrapped link gets one
      // rectangle per row.
      if (open && cell.top == current.top && cell.bottom == current.bottom) {
        current.left = std::min(current.left, cell.left);
        current.right = std::max(current.right, cell.right);
        continue;
      }
      if (open) link->rectsHit.push_back(current);
      current = cell;
      open = true;
    }
    if (open) link->rectsHit.push_back(current);
  }
  if (letterer.ComposeLetters() != 0) return 0;
  const MGLLetterer::Letter& composed = letterer.GetLetterAt(0);

  // The three state images: the composed letters decorated, each widened
  // to take the underline of every hit rectangle on its second-lowest row.
  auto item = std::make_unique<MessageItem>();
  MGLPoint offsets[3];
  for (int s = 0; s < 3; ++s) {
    MGLLetterer::Letter copy;
    if (letterer.CopyFirstLetter(&copy, deco[s]) != 0 || !copy.pGlyph) return 0;
    const MGLImageInfo& info = copy.pGlyph->info;
    // Left and top are inclusive, right and bottom exclusive, unlike the inclusive hit rectangles.
    // For a hit bottom of 23 the underline is row 22, so the picture must reach an exclusive
    // bottom of 23.
    int64_t left = int64_t(copy.xLetter) + copy.xGlyph, top = int64_t(copy.yLetter) + copy.yGlyph;
    int64_t right = left + info.width, bottom = top + info.height;
    for (const MGLImageBounds& r : link->rectsHit) {
      left = std::min<int64_t>(left, r.left);
      right = std::max<int64_t>(right, int64_t(r.right) + 1);
      top = std::min<int64_t>(top, r.bottom - 1);
      bottom = std::max<int64_t>(bottom, r.bottom);
    }
    auto image = std::make_unique<MGLImage>();
    // The side limits are tested in 64 bits first, so the narrowing casts in the call see values
    // that fit.
    const bool made = right - left <= mglImageMaxSide && bottom - top <= mglImageMaxSide &&
                      image->CreateImage(int32_t(right - left), int32_t(bottom - top), kRenderFormat, 32, 0) == 0;
    if (made) {
      // The picture may be larger than the glyph, so it is filled with zero before the glyph and
      // the underline are drawn over it.
      const uint32_t zero = 0;
      image->FillImage(&zero, nullptr);
      if (std::unique_ptr<MGLMultiImage> glyph = LetterImage(copy.pGlyph))
        image->CopyImage(glyph.get(), int32_t(copy.xLetter + copy.xGlyph - left),
                         int32_t(copy.yLetter + copy.yGlyph - top), nullptr);
      const uint32_t colour = deco[s].rgbaBody;
      for (const MGLImageBounds& r : link->rectsHit) {
        const MGLImageRect line(int32_t(r.left - left), int32_t(r.bottom - 1 - top), r.right - r.left + 1, 1);
        image->FillImage(&colour, &line);
      }
    }
    // Released before the failure test so that both paths give the copied glyph back.
    mglReleaseImageBuffer(copy.pGlyph);
    if (!made) return 0;
    link->pLinkImages[s].reset(KeepImage(image.release()));
    // The item's image offset is relative to the composed cell.
    offsets[s] = MGLPoint(int32_t(left - composed.xLetter), int32_t(top - composed.yLetter));
  }
  item->xItem = composed.xLetter;
  item->yItem = composed.yLetter;
  item->xImage = offsets[0].x;
  item->yImage = offsets[0].y;
  item->cxItem = composed.cxLetter;
  item->cyItem = composed.cyLetter;
  // The pictures may start at different points because decorations differ in width. If the normal
  // state starts at -1 and the focus state at -3, the focus origin is 2, and -1 - 2 gives -3
  // again. The normal state's origin is zero.
  for (int s = 0; s < 3; ++s) link->ptOrigin[s] = MGLPoint(offsets[0].x - offsets[s].x, offsets[0].y - offsets[s].y);
  item->pLink = std::move(link);
  SyncLock lock(this);
  // The link takes a single step of the message clock, however many letters it has.
  AddItem(std::move(item));
  PostUpdateSelf();
  return 0;
}

}  // namespace MirelGL

/*
 * Shows a marked-up text as a column of paragraphs and keeps sprites just for the paragraphs near
 * the visible part. A change of text, face or full style runs ParseText, which throws the
 * paragraphs away and cuts the text anew, and then LayoutParagraphs, which measures from the top
 * down until the view is filled. A scroll change runs LayoutParagraphs alone, so measured heights
 * are reused. Wheel and drag go through ClampScroll before that pass and UpdateScrollBars after
 * it. The paragraph list, the scroll position and the style are shared by these paths and are
 * changed under the sprite's sync lock.
 */
#include "common/mirelglx/sprite/mglx_sprite_smart_text.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "system/s_file_interface.h"

namespace MirelGL {

using MSystem::SString;
using MSystem::SXMLDocument;

ZSLRuntimeClass MGLSpriteSmartTextView::m_RuntimeClass = {"MirelGL::MGLSpriteSmartTextView",
                                                          &MGLSprite::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLSpriteSmartTextView::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLSpriteSmartTextView::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The listener's class is not on the sprite's own chain of base classes, so it is compared by
// hand, here and in DynamicCast.
bool MGLSpriteSmartTextView::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &MGLSpriteScrollListener::m_RuntimeClass;
}

ZSLObject* MGLSpriteSmartTextView::DynamicCast(const ZSLRuntimeClass* rc) {
  // The listener part has an address of its own inside the object. A caller that asked for the
  // listener must get that address, so this test comes before the sprite's chain.
  if (rc == &MGLSpriteScrollListener::m_RuntimeClass) return static_cast<MGLSpriteScrollListener*>(this);
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<MGLSprite*>(this)) : nullptr;
}

namespace {

constexpr uint32_t kFlagBuffered = 1;

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01. GetWord
// is the exact reverse, and negative values survive the trip through uint32_t.
void PutWord(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
uint32_t GetWord(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

bool IsTextNode(const SXMLDocument* node) {
  const int32_t type = node->GetTagType();
  return type == SXMLDocument::tagText || type == SXMLDocument::tagCDATA;
}

// The XML reader trims and joins the lines of a text node, so the text's
// own line feeds outside markup go in as character references, which it
// keeps. Tags, comments and CDATA sections pass unchanged.
std::u16string KeepLineFeeds(const char16_t* text, size_t length) {
  std::u16string out;
  out.reserve(length);
  size_t i = 0;
  // Copies from i up to and including the closing mark and moves i past it. When the mark is
  // missing, the whole rest is copied, so the outer loop still ends.
  auto copyThrough = [&](const char16_t* close) {
    const std::u16string_view rest(text + i, length - i);
    const size_t at = rest.find(close);
    const size_t n = at == std::u16string_view::npos ? rest.size() : at + std::char_traits<char16_t>::length(close);
    out.append(text + i, n);
    i += n;
  };
  while (i < length) {
    const char16_t c = text[i];
    if (c == u'<') {
      const std::u16string_view rest(text + i, length - i);
      if (rest.starts_with(u"<!--")) {
        copyThrough(u"-->");
      } else if (rest.starts_with(u"<![CDATA[")) {
        copyThrough(u"]]>");
      } else {
        // A tag, with quoted attribute values that may hold '>'.
        char16_t quote = 0;
        // A '>' inside quotes does not end the tag, and a quote is closed by the same character
        // that opened it. Line feeds within the tag are copied as they are. A tag that is never
        // closed runs to the end of the text.
        while (i < length) {
          const char16_t t = text[i++];
          out += t;
          if (quote) {
            if (t == quote) quote = 0;
          } else if (t == u'"' || t == u'\'') {
            quote = t;
          } else if (t == u'>') {
            break;
          }
        }
      }
      continue;
    }
    // The carriage return of a CR LF pair is dropped and the line feed is handled on the next
    // turn, so one line end does not count as two. A lone carriage return is kept.
    if (c == u'\r' && i + 1 < length && text[i + 1] == u'\n') {
      ++i;
      continue;
    }
    if (c == u'\n')
      out += u"&#10;";
    else
      out += c;
    ++i;
  }
  return out;
}

// Pixel sums are formed in 64 bits and cut to the 32-bit range here, so 3000000000 becomes
// 2147483647 and does not wrap to a negative place.
int32_t Saturate(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// Even an unused view needs valid face and prohibition pointers in its style.
MGLSpriteSmartTextView::MGLSpriteSmartTextView() { Repoint(); }

MGLSpriteSmartTextView::~MGLSpriteSmartTextView() {
  // Detaching comes first, while the buffer, the references and the paragraphs are still there for
  // whoever reaches the view through the tree.
  DetachSyncTimeout(kDestructorLockTimeout);
  if (m_nWidth != 0 || m_nHeight != 0) ReleaseBuffer();
  m_refScrollBar.ReleaseReference();
  m_refTrackBar.ReleaseReference();
  m_refSkin.ReleaseReference();
  SyncLock lock(this);
  DeleteParagraphs();
}

// The style holds bare pointers into the three strings. Any assignment to one of the strings or to
// m_style as a whole can leave them pointing at old or foreign memory, so this has to run before
// the style is used again.
void MGLSpriteSmartTextView::Repoint() {
  m_style.textStyle.font.strFace = m_strFace.GetString();
  m_style.fontRuby.strFace = m_strRubyFace.IsEmpty() ? m_strFace.GetString() : m_strRubyFace.GetString();
  m_style.textStyle.context.strProhibition =
      m_strProhibition.IsEmpty() ? g_mglDefaultProhibition : m_strProhibition.GetString();
}

// ---- View size ---------------------------------------------------------------

int32_t MGLSpriteSmartTextView::SetViewSize(int32_t width, int32_t height, bool buffered) {
  // The old size is given up before the new buffer is tried, so a failed CreateBuffer leaves a
  // view of size 0 by 0 and no half-valid state. Paragraphs are not placed here; the new height
  // counts from the next layout pass.
  if (m_nWidth != 0 || m_nHeight != 0) {
    if (IsBuffered()) ReleaseBuffer();
    m_nWidth = m_nHeight = 0;
  }
  if (buffered) {
    const int32_t error = CreateBuffer(width, height, 0, 32, 0, false, false, 1);
    if (error != 0) {
      ReleaseBuffer();
      return error;
    }
  }
  m_nWidth = width;
  m_nHeight = height;
  return 0;
}

void MGLSpriteSmartTextView::ClearViewSize() {
  if (m_nWidth != 0 || m_nHeight != 0) {
    if (IsBuffered()) ReleaseBuffer();
  }
  m_nWidth = m_nHeight = 0;
}

// ---- Style -------------------------------------------------------------------

void MGLSpriteSmartTextView::SetTextParameter(const MGLSpriteMessage::MessageStyle& style) {
  SyncLock lock(this);
  // This assignment also brings in the caller's string pointers. The names are copied into own
  // strings below, and Repoint then replaces the pointers.
  m_style = style;
  m_strFace = style.textStyle.font.strFace ? style.textStyle.font.strFace : u"";
  m_strRubyFace = style.fontRuby.strFace ? style.fontRuby.strFace : u"";
  if (m_strRubyFace.IsEmpty()) m_strRubyFace = m_strFace;
  m_strProhibition = style.textStyle.context.strProhibition ? style.textStyle.context.strProhibition : u"";
  Repoint();
  // A ruby size of 0 means two fifths of the text size, rounded down: text of 20 gives 8, text of
  // 24 gives 48 / 5 = 9.
  if (m_style.fontRuby.nSize == 0)
    m_style.fontRuby.nSize = int32_t(uint32_t(m_style.textStyle.font.nSize) * 2u / 5u);
  ParseText();
  LayoutParagraphs();
}

// Message sprites that already exist keep the ruby style they were made with. Relayout makes them
// anew with this one; the same holds for SetLinkDecoration and SetSkinManager.
void MGLSpriteSmartTextView::SetRubyFontStyle(const MGLFontStyle& font) {
  SyncLock lock(this);
  m_strRubyFace = font.strFace ? font.strFace : u"";
  m_style.fontRuby = font;
  Repoint();
}

void MGLSpriteSmartTextView::SetLinkDecoration(int32_t index, const MGLLetterer::Decoration& decoration) {
  if (index < 0 || index > 2) return;
  SyncLock lock(this);
  m_style.decoLink[index] = decoration;
}

const MGLLetterer::Decoration& MGLSpriteSmartTextView::GetLinkDecoration(int32_t index) const {
  // Reading clamps the index where writing ignores a wrong one: -1 gives decoration 0 and 7 gives
  // decoration 2, so a reference can be returned in every case.
  return m_style.decoLink[std::clamp(index, 0, 2)];
}

void MGLSpriteSmartTextView::SetSkinManager(MGLSkinManager* skin) {
  SyncLock lock(this);
  m_refSkin = skin ? static_cast<MGLObject*>(skin) : nullptr;
}

MGLSkinManager* MGLSpriteSmartTextView::GetSkinManager() const {
  MGLObject* object = m_refSkin.Get();
  // The reference is held as a plain MGLObject, so the class is checked before the cast down.
  return object && object->IsKindOf(&MGLSkinManager::m_RuntimeClass) ? static_cast<MGLSkinManager*>(object) : nullptr;
}

// ---- Text ----------------------------------------------------------------------

bool MGLSpriteSmartTextView::GetText(SString* text) {
  if (!text) return false;
  SyncLock lock(this);
  *text = m_strText;
  return true;
}

void MGLSpriteSmartTextView::SetText(const char16_t* text) {
  SyncLock lock(this);
  // Null counts as empty text. The scroll position is kept, and attached bars learn of the new
  // content height when UpdateScrollBars is called.
  m_strText = text ? text : u"";
  ParseText();
  LayoutParagraphs();
}

void MGLSpriteSmartTextView::SetTextFont(const char16_t* face, int32_t) {
  SyncLock lock(this);
  m_strFace = MGLFont::SelectAvailableFace(face ? face : u"").c_str();
  // With the ruby name empty, Repoint lets the ruby text follow the new face.
  m_strRubyFace = u"";
  Repoint();
  ParseText();
  LayoutParagraphs();
}

void MGLSpriteSmartTextView::Relayout() {
  SyncLock lock(this);
  ParseText();
  LayoutParagraphs();
}

void MGLSpriteSmartTextView::DeleteParagraphs() {
  for (auto& paragraph : m_paragraphs) {
    // The paragraph's pointer is cleared first and the sprite leaves the child list before it is
    // deleted, so neither the paragraph nor the view can reach a dead sprite.
    if (MGLSpriteMessage* message = paragraph->pMessage) {
      paragraph->pMessage = nullptr;
      DetachChild(message);
      delete message;
    }
  }
  m_paragraphs.clear();
}

void MGLSpriteSmartTextView::ParseText() {
  DeleteParagraphs();
  SXMLDocument nodes;
  // Errors are traced by the document's own receiver; what parsed is kept.
  const std::u16string source = KeepLineFeeds(m_strText.GetString(), m_strText.GetTextLength());
  nodes.ParseText(source.c_str(), nodes.GetErrorReceiver(), int32_t(source.size()));
  // There is one paragraph from the start, so an empty text still has a paragraph to lay out.
  m_paragraphs.push_back(std::make_unique<Paragraph>());
  Paragraph* current = m_paragraphs.back().get();
  auto nextParagraph = [&] {
    m_paragraphs.push_back(std::make_unique<Paragraph>());
    current = m_paragraphs.back().get();
  };
  for (uint32_t i = 0; i < nodes.GetChildCount(); ++i) {
    const SXMLDocument* node = nodes.GetChildAt(i);
    if (!node) continue;
    if (IsTextNode(node)) {
      const SString& text = node->GetText();
      const char16_t* s = text.GetString();
      const size_t length = text.GetTextLength();
      size_t start = 0;
      for (size_t k = 0; k < length; ++k) {
        // The line feed stays at the end of the paragraph it closes. The text "a", two line feeds,
        // "b" gives three paragraphs: "a" with its feed, a feed alone, and "b". A final line feed
        // leaves an empty last paragraph.
        if (s[k] != u'\n') continue;
        auto* piece = new SXMLDocument;
        piece->SetText(std::u16string(s + start, k + 1 - start).c_str(), SXMLDocument::tagText);
        current->content.AddChild(piece);
        nextParagraph();
        start = k + 1;
      }
      // What follows the last line feed does not close its paragraph, so an element or text node
      // that comes next continues the same line.
      if (start < length) {
        auto* piece = new SXMLDocument;
        piece->SetText(std::u16string(s + start, length - start).c_str(), SXMLDocument::tagText);
        current->content.AddChild(piece);
      }
      continue;
    }
    // The node is copied because the parsed document ends with this function. An element goes
    // whole into one paragraph: line feeds and "br" elements nested inside it do not cut it, as
    // just the top level is walked.
    current->content.AddChild(new SXMLDocument(*node));
    if (node->GetTagType() == SXMLDocument::tagElement && node->GetTagName() == u"br") nextParagraph();
  }
  PostUpdate(nullptr);
}

int32_t MGLSpriteSmartTextView::LineHeight() const {
  const int32_t pitch = m_style.textStyle.context.pitchLine;
  return pitch > 0 ? pitch : m_style.textStyle.font.nSize;
}

// Style, ruby, links and skin are set before the content is added, and FlushMessage comes last, so
// the caller can read the final cursor as the measured extent. The sprite is returned unplaced and
// outside the child list; LayoutParagraphs sees to both.
MGLSpriteMessage* MGLSpriteSmartTextView::MakeMessage(Paragraph* paragraph) {
  auto* message = new MGLSpriteMessage;
  message->SetTextStyle(m_style.textStyle);
  message->SetRubyFontStyle(m_style.fontRuby);
  for (int32_t i = 0; i < 3; ++i) message->SetLinkDecoration(i, m_style.decoLink[i]);
  message->AttachSkin(GetSkinManager());
  message->AddMessageDocument(&paragraph->content);
  message->FlushMessage();
  return message;
}

// One walk from the top both measures and places. Paragraphs get their height in order, so the
// measured ones form an unbroken run from the first, which GetContentHeight relies on. A jump far
// down measures everything in between, one paragraph after another.
void MGLSpriteSmartTextView::LayoutParagraphs() {
  int64_t y = 0;
  bool overflow = false;
  for (auto& owned : m_paragraphs) {
    Paragraph* paragraph = owned.get();
    // The view's bottom has been reached, so sprites further down are freed. Their top and height
    // stay, and those never measured remain at -1.
    if (overflow) {
      if (MGLSpriteMessage* message = paragraph->pMessage) {
        paragraph->pMessage = nullptr;
        DetachChild(message);
        delete message;
      }
      continue;
    }
    if (paragraph->height < 0) {
      MGLSpriteMessage* message = MakeMessage(paragraph);
      const MGLLetteringContext& context = message->GetLetteringContext();
      int64_t height = context.ptCursor.y;
      // A cursor that is not at the left edge stands on a started line, which must be counted.
      // With the cursor at y 32 and a line height of 16, the paragraph is 48 high if the line has
      // begun and 32 if it has not.
      if (context.ptCursor.x > m_style.textStyle.context.rectWritable.left) height += LineHeight();
      paragraph->top = Saturate(y);
      paragraph->height = std::max(0, Saturate(height));
      paragraph->pMessage = message;
      AddChild(message);
    }
    const int64_t bottom = int64_t(paragraph->top) + paragraph->height;
    // A paragraph freed above the view is made anew at its kept top when it
    // comes back into view.
    if (!paragraph->pMessage && bottom - m_yScroll >= 1) {
      // At least one pixel row lies below the view's upper edge. With top 100 and height 50,
      // scroll 149 brings the sprite back and scroll 150 does not.
      paragraph->pMessage = MakeMessage(paragraph);
      AddChild(paragraph->pMessage);
    }
    if (MGLSpriteMessage* message = paragraph->pMessage) {
      // This also frees a paragraph measured just above in the same turn when it ends over the
      // view; its height was all that was needed.
      if (bottom - m_yScroll < 1) {
        paragraph->pMessage = nullptr;
        DetachChild(message);
        delete message;
      } else {
        message->SetPosition(-double(m_xScroll), double(int64_t(paragraph->top) - m_yScroll));
      }
    }
    // Tested after placing, so the paragraph that crosses the lower edge keeps its sprite. With a
    // view height of 200 and scroll 100, a bottom of 300 or more ends the visible run.
    if (bottom - m_yScroll >= m_nHeight) overflow = true;
    y = bottom;
  }
  PostUpdate(nullptr);
}

int32_t MGLSpriteSmartTextView::GetContentHeight() {
  SyncLock lock(this);
  const int32_t pitch = m_style.textStyle.context.pitchLine;
  const int64_t line = pitch >= 1 ? pitch : m_style.textStyle.font.nSize;
  int64_t sum = 0;
  // Walks back from the end, counting one line for each paragraph not yet measured, and stops at
  // the last measured one, whose bottom covers all before it. With ten paragraphs, four of them
  // measured down to 300, and a line of 16, the result is 300 + 6 x 16 = 396. It is an estimate
  // that layout sharpens as the view scrolls down.
  for (auto it = m_paragraphs.rbegin(); it != m_paragraphs.rend(); ++it) {
    if ((*it)->height >= 0) {
      sum += int64_t((*it)->top) + (*it)->height;
      break;
    }
    sum += line;
  }
  return Saturate(sum);
}

// ---- Scrolling -------------------------------------------------------------------

int32_t MGLSpriteSmartTextView::GetScrollPos(int32_t direction) {
  return direction == scrollHorz ? m_xScroll : m_yScroll;
}

void MGLSpriteSmartTextView::SetScrollPos(int32_t position, int32_t direction) {
  {
    SyncLock lock(this);
    if (direction == scrollHorz)
      m_xScroll = position;
    else
      m_yScroll = position;
    // The position is taken as given; ClampScroll belongs to the wheel and drag paths.
    LayoutParagraphs();
  }
  PostUpdate(nullptr);
}

int32_t MGLSpriteSmartTextView::GetScrollRange(int32_t direction) {
  // GetContentHeight takes the same lock again, so the lock has to allow nesting within one
  // thread.
  SyncLock lock(this);
  return direction == scrollHorz ? 0 : GetContentHeight();
}

void MGLSpriteSmartTextView::AttachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction) {
  if (direction != scrollVert && direction != scrollDefault) return;
  m_refScrollBar = static_cast<MGLSprite*>(scrollBar);
  UpdateScrollBars();
}

void MGLSpriteSmartTextView::DetachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction) {
  if (direction != scrollVert && direction != scrollDefault) return;
  // Just the bar now attached is let go; a late detach of a bar that was already replaced changes
  // nothing.
  if (scrollBar && m_refScrollBar.Get() == static_cast<MGLSprite*>(scrollBar)) m_refScrollBar.ReleaseReference();
}

void MGLSpriteSmartTextView::AttachTrackBar(MGLBasicForm::TrackBar* bar) {
  m_refTrackBar = bar;
  UpdateScrollBars();
}

void MGLSpriteSmartTextView::DetachTrackBar(MGLBasicForm::TrackBar* bar) {
  if (bar && m_refTrackBar.Get() == bar) m_refTrackBar.ReleaseReference();
}

void MGLSpriteSmartTextView::UpdateScrollBars() {
  SyncLock lock(this);
  // The range is the largest useful scroll position, not the content height: content of 500 in a
  // view of 200 gives 300.
  const int32_t range = Saturate(int64_t(GetContentHeight()) - m_nHeight);
  if (MGLSprite* bar = m_refScrollBar.Get()) {
    bar->SetScrollRange(range, scrollDefault);
    bar->SetScrollPos(m_yScroll, scrollDefault);
  }
  if (MGLBasicForm::TrackBar* bar = m_refTrackBar.Get()) {
    // A content shorter than the view has nothing to scroll, not a range
    // wrapped to four billion.
    bar->SetRange(uint32_t(std::max(range, 0)));
    bar->SetValue(m_yScroll);
  }
}

bool MGLSpriteSmartTextView::OnScroll(MGLSpriteScrollBar* bar, int64_t) {
  SyncLock lock(this);
  // The bar is the source of the new position, so it is not written back through UpdateScrollBars.
  if (bar) m_yScroll = bar->GetScrollPos(scrollDefault);
  LayoutParagraphs();
  return false;
}

void MGLSpriteSmartTextView::ClampScroll() {
  const int64_t limit = int64_t(GetContentHeight()) - m_nHeight;
  // The upper limit is applied first and zero last, so zero wins for short content. Content 500 in
  // a view of 200 turns 350 into 300; content 150 gives a limit of -50 and the position becomes 0.
  int64_t y = std::min<int64_t>(m_yScroll, limit);
  if (y < 0) y = 0;
  m_yScroll = int32_t(y);
}

bool MGLSpriteSmartTextView::OnMouseWheel(int32_t delta, double, double, uint64_t) {
  SyncLock lock(this);
  const int32_t pitch = m_style.textStyle.context.pitchLine;
  const int64_t step = pitch != 0 ? pitch : m_style.textStyle.font.nSize;
  // A delta of 256 moves by one line and a positive delta moves down the text. Delta 120 with a
  // pitch of 20 gives 2400 / 256 = 9 pixels, the fraction being dropped.
  m_yScroll = Saturate(int64_t(m_yScroll) + int64_t(delta) * step / 256);
  ClampScroll();
  LayoutParagraphs();
  // Layout may have replaced estimated heights by measured ones, so the bars get their range after
  // it.
  UpdateScrollBars();
  return true;
}

bool MGLSpriteSmartTextView::OnLButtonDown(double x, double y, uint64_t) {
  if (GetUIFlag() & 0x20) SetKeyFocus();
  m_xLast = x;
  m_yLast = y;
  m_bDragging = true;
  // Capture keeps the moves coming to this view during the drag; EndDrag gives it back.
  SetMouseCapture();
  return true;
}

bool MGLSpriteSmartTextView::OnMouseMove(double x, double y, uint64_t flags) {
  if (m_bDragging) {
    const double moved = std::round(y - m_yLast);
    // An infinite or undefined distance counts as no move, and the clamp comes before the cast
    // because converting a double out of range is undefined.
    const int64_t d = std::isfinite(moved) ? int64_t(std::clamp(moved, -2147483648.0, 2147483647.0)) : 0;
    if (d != 0) {
      SyncLock lock(this);
      // Subtracting lets the text follow the pointer: dragging down by 10 lowers the scroll
      // position by 10.
      m_yScroll = Saturate(int64_t(m_yScroll) - d);
      ClampScroll();
      LayoutParagraphs();
      UpdateScrollBars();
      // The last point moves on just when a whole pixel was scrolled. Slow moves of 0.3 therefore
      // add up, and the second one, at 0.6, rounds to 1.
      m_xLast = x;
      m_yLast = y;
    }
  }
  return MGLSprite::OnMouseMove(x, y, flags);
}

void MGLSpriteSmartTextView::EndDrag() {
  // Button release and mouse leave both end a drag; whichever comes second finds the flag down and
  // does not release the capture again.
  if (!m_bDragging) return;
  ReleaseMouseCapture();
  m_bDragging = false;
}

bool MGLSpriteSmartTextView::OnLButtonUp(double, double, uint64_t) {
  EndDrag();
  return true;
}

void MGLSpriteSmartTextView::OnMouseLeave(uint64_t flags) {
  EndDrag();
  MGLSprite::OnMouseLeave(flags);
}

bool MGLSpriteSmartTextView::GetRectangle(MGLImageRect* rect) {
  if (!rect) return false;
  // Rectangles here are inclusive bounds: x, y left and top, w, h right and
  // bottom.
  MGLImageRect base;
  const bool hasBase = MGLSprite::GetRectangle(&base);
  // Inclusive bounds of the view: 320 by 200 gives 0, 0, 319, 199, which are then mapped to global
  // coordinates. The result is the smallest rectangle around this and the sprite's own; with
  // neither present, the caller's rectangle stays untouched.
  MGLImageRect view(0, 0, m_nWidth - 1, m_nHeight - 1);
  const bool hasView = (m_nWidth != 0 || m_nHeight != 0) && LocalToGlobalRect(&view);
  if (!hasView) {
    if (hasBase) *rect = base;
    return hasBase;
  }
  if (hasBase)
    view = MGLImageRect(std::min(base.x, view.x), std::min(base.y, view.y), std::max(base.w, view.w),
                        std::max(base.h, view.h));
  *rect = view;
  return true;
}

// ---- Copies and streams -------------------------------------------------------------

MGLObject* MGLSpriteSmartTextView::Duplicate() {
  auto* copy = new MGLSpriteSmartTextView;
  SyncLock lock(this);
  copy->m_strFace = m_strFace;
  copy->m_strProhibition = m_strProhibition;
  copy->m_style = m_style;
  // The style just copied still points into this view's strings, which may die before the copy
  // does.
  copy->Repoint();
  copy->m_refSkin = m_refSkin.Get();
  // The size is set before the text, so the layout in SetText works against the right height.
  if (m_nWidth != 0 || m_nHeight != 0) copy->SetViewSize(m_nWidth, m_nHeight, IsBuffered());
  copy->SetText(m_strText.GetString());
  return copy;
}

ZSLResult MGLSpriteSmartTextView::WriteData(MSystem::SFileInterface* file) {
  if (!file) return 1;
  SyncLock lock(this);
  {
    // The paragraph sprites are made anew on reading: the sprite body is
    // written without them.
    std::vector<MGLSpriteMessage*> kept;
    for (auto& paragraph : m_paragraphs)
      if (paragraph->pMessage) kept.push_back(static_cast<MGLSpriteMessage*>(DetachChild(paragraph->pMessage)));
    const ZSLResult base = MGLSprite::WriteData(file);
    // The sprites go back before the result is looked at, so a failed write leaves the view as it
    // was. The paragraphs kept their pointers all the while.
    for (MGLSpriteMessage* message : kept)
      if (message) AddChild(message);
    if (base != 0) return 1;
  }
  if (file->WriteString(m_strFace) != 0 || file->WriteString(m_strRubyFace) != 0 ||
      file->WriteString(m_strProhibition) != 0)
    return 1;
  uint8_t style[MGLSpriteMessage::MessageStyle::kStreamSize];
  m_style.Write(style);
  if (file->Write(style, sizeof(style)) != sizeof(style)) return 1;
  SString skinName;
  // The skin is stored by name, not by content. Without a mapper or a known name an empty string
  // is written, which ReadData takes as no skin.
  if (MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent())
    if (MGLSkinManager* skin = GetSkinManager())
      if (const char16_t* name = mapper->GetObjectName(static_cast<MGLObject*>(skin))) skinName = name;
  if (file->WriteString(skinName) != 0) return 1;
  uint8_t words[20];
  PutWord(words, IsBuffered() ? kFlagBuffered : 0);
  PutWord(words + 4, uint32_t(m_nWidth));
  PutWord(words + 8, uint32_t(m_nHeight));
  PutWord(words + 12, uint32_t(m_xScroll));
  PutWord(words + 16, uint32_t(m_yScroll));
  if (file->Write(words, sizeof(words)) != sizeof(words)) return 1;
  return file->WriteString(m_strText) != 0 ? 1 : 0;
}

ZSLResult MGLSpriteSmartTextView::ReadData(MSystem::SFileInterface* file) {
  if (!file || MGLSprite::ReadData(file) != 0) return 1;
  // Everything is read into locals first, so a record that breaks off after the sprite's body
  // leaves text, style and size unchanged.
  SString face, rubyFace, prohibition, skinName, text;
  if (file->ReadString(face) != 0 || file->ReadString(rubyFace) != 0 || file->ReadString(prohibition) != 0) return 1;
  uint8_t style[MGLSpriteMessage::MessageStyle::kStreamSize];
  if (file->Read(style, sizeof(style)) != sizeof(style)) return 1;
  if (file->ReadString(skinName) != 0) return 1;
  uint8_t words[20];
  if (file->Read(words, sizeof(words)) != sizeof(words)) return 1;
  if (file->ReadString(text) != 0) return 1;
  const int32_t width = int32_t(GetWord(words + 4));
  const int32_t height = int32_t(GetWord(words + 8));
  int32_t result = 0;
  SyncLock lock(this);
  m_strFace = face;
  m_strRubyFace = rubyFace;
  m_strProhibition = prohibition;
  m_style.Read(style);
  // The stream may hold any number, so the size is limited in both directions before a font is
  // made from it.
  m_style.textStyle.font.nSize = std::clamp(m_style.textStyle.font.nSize, -MGLSpriteText::TextParameter::kMaxFontSize,
                                            MGLSpriteText::TextParameter::kMaxFontSize);
  Repoint();
  m_refSkin.ReleaseReference();
  if (!skinName.IsEmpty())
    if (MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent())
      if (ZSLObject* found = mapper->FindObject(skinName.GetString()))
        if (found->IsKindOf(&MGLSkinManager::m_RuntimeClass))
          m_refSkin = static_cast<MGLObject*>(static_cast<MGLSkinManager*>(static_cast<MGLObject*>(found)));
  if (width != 0 && height != 0)
    result = SetViewSize(width, height, (GetWord(words) & kFlagBuffered) != 0);
  else
    ClearViewSize();
  // The scroll position is set before the text is parsed, so a single layout pass makes the right
  // sprites.
  m_xScroll = int32_t(GetWord(words + 12));
  m_yScroll = int32_t(GetWord(words + 16));
  m_strText = text;
  ParseText();
  LayoutParagraphs();
  // A buffer that could not be made does not stop the reading: the text and style are in place,
  // and the failure is reported at the end.
  return result != 0 ? 1 : 0;
}

}  // namespace MirelGL

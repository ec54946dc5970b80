/*
 * Lays text out as a list of positioned images and reveals them over time as a sprite. Incoming
 * text is first copied into m_document, from which SetTextFont and ReadData can build the items
 * again; the items carry start times, and UpdateFrame moves m_msecDisplay toward m_msecEnd to
 * decide which of them are drawn. m_style holds the base style while the m_work fields hold the
 * state for text still to be laid out, and ClearItems resets the working context and font from
 * that base. The style records borrow raw string pointers from SString members, so Repoint has to
 * follow a change to those strings. Public calls take SyncLock and nest, which needs a re-entrant
 * lock.
 */
#include "common/mirelglx/sprite/mglx_sprite_message.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "system/s_file_interface.h"
#include "system/s_shell_helpers.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteMessage, "MirelGL::MGLSpriteMessage")

namespace {

using MSystem::SString;
using MSystem::SXMLDocument;

// Stores the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
// GetWord is the exact inverse.
void PutWord(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
uint32_t GetWord(const uint8_t* in) {
  // Each byte is widened to uint32_t before its shift; as a plain int, a high byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
void PutFloat(uint8_t* out, float f) {
  uint32_t v;
  // The bit pattern is copied, not converted, so a float comes back from GetFloat with the same
  // bits.
  std::memcpy(&v, &f, 4);
  PutWord(out, v);
}
float GetFloat(const uint8_t* in) {
  const uint32_t v = GetWord(in);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Two fifths of the text size, rounded down: 24 gives 9.6 and so 9. Negative sizes are allowed and
// also round down, so -24 gives -10.
int32_t RubySize(int32_t size) { return int32_t(std::floor(2.0 * size / 5.0)); }

bool IsWebLink(const SString& href) {
  // Only web addresses leave through the shell: anything else could name a
  // program or a local file.
  static const char16_t* const kSchemes[] = {u"http://", u"https://"};
  // A text shorter than the scheme ends the comparison at its terminator, which differs from the
  // scheme's character, so nothing is read past the end.
  const char16_t* text = href.GetString();
  for (const char16_t* scheme : kSchemes) {
    size_t i = 0;
    for (; scheme[i]; ++i) {
      char16_t c = text[i];
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
      if (c != scheme[i]) break;
    }
    if (!scheme[i]) return true;
  }
  return false;
}

}  // namespace

// --- Style records ----------------------------------------------------------

MGLSpriteMessage::MessageStyle::MessageStyle() {
  // Indexed by link state, as decoLink is: 0 idle, 1 under the mouse, 2 pressed.
  static const uint32_t kLinkBodies[3] = {0xFF0000FF, 0xFFFF0000, 0xFFFFFF00};
  for (int i = 0; i < 3; ++i) {
    decoLink[i] = MGLLetterer::Decoration();
    decoLink[i].rgbaBody = kLinkBodies[i];
    decoLink[i].nFlags = 0;
  }
}

// Packs the text parameters, the ruby font and the three link decorations end to end. Read walks
// the same offsets, so the two must change together, and a change of order alters the stream that
// WriteData produces.
void MGLSpriteMessage::MessageStyle::Write(uint8_t out[kStreamSize]) const {
  textStyle.Write(out);
  fontRuby.WriteFontStyle(out + MGLSpriteText::TextParameter::kStreamSize);
  uint8_t* at = out + MGLSpriteText::TextParameter::kStreamSize + MGLFontStyle::kStreamSize;
  for (const auto& d : decoLink) {
    d.Write(at);
    at += MGLLetterer::Decoration::kStreamSize;
  }
}

void MGLSpriteMessage::MessageStyle::Read(const uint8_t in[kStreamSize]) {
  textStyle.Read(in);
  // The face pointer is held across ReadFontStyle so that the record's bytes cannot replace it.
  // The face names travel as separate strings and are attached by Repoint.
  const char16_t* rubyFace = fontRuby.strFace;
  fontRuby.ReadFontStyle(in + MGLSpriteText::TextParameter::kStreamSize);
  fontRuby.strFace = rubyFace;
  const uint8_t* at = in + MGLSpriteText::TextParameter::kStreamSize + MGLFontStyle::kStreamSize;
  for (auto& d : decoLink) {
    d.Read(at);
    at += MGLLetterer::Decoration::kStreamSize;
  }
}

void MGLSpriteMessage::ViewActionStyle::Write(uint8_t out[kStreamSize]) const {
  PutWord(out, uint32_t(msecPerChar));
  PutWord(out + 4, uint32_t(msecFade));
  PutFloat(out + 8, vMove.x);
  PutFloat(out + 12, vMove.y);
  PutFloat(out + 16, vZoom.x);
  PutFloat(out + 20, vZoom.y);
  PutFloat(out + 24, zRotation);
  // Fills the record's last word so that no uninitialised bytes reach the file; Read ignores it.
  PutWord(out + 28, 0);
}

void MGLSpriteMessage::ViewActionStyle::Read(const uint8_t in[kStreamSize]) {
  msecPerChar = int32_t(GetWord(in));
  msecFade = int32_t(GetWord(in + 4));
  vMove.x = GetFloat(in + 8);
  vMove.y = GetFloat(in + 12);
  vZoom.x = GetFloat(in + 16);
  vZoom.y = GetFloat(in + 20);
  zRotation = GetFloat(in + 24);
}

// Picks the image to show now and where its top left corner goes. The result stays owned by the
// item and can be null. An item with a link uses the image of the link's state instead of pImage
// and subtracts that image's origin: xItem 100, xImage 2 and an origin of 3 give x = 99, so images
// of different extents can share one anchor.
MGLImageObject* MGLSpriteMessage::MessageItem::CurrentImage(MGLPoint* at) const {
  MGLImageObject* image = pImage.get();
  // Offsets and origins come from records as they stand: the sum is taken
  // in 64 bits and saturates, as the layout's positions do.
  int64_t x = int64_t(xItem) + xImage, y = int64_t(yItem) + yImage;
  if (pLink) {
    // The state is used as an array index, so it is held to the three slots.
    const int32_t s = std::clamp(pLink->nLinkState, 0, 2);
    image = pLink->pLinkImages[s].get();
    x -= pLink->ptOrigin[s].x;
    y -= pLink->ptOrigin[s].y;
  }
  if (at)
    *at = MGLPoint(int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                   int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)));
  return image;
}

// Rewinds the packing position and wipes the pixels. ClearItems drops the items before it calls
// this, because their images may be references into the atlas.
void MGLSpriteMessage::CharacterAtlas::Clear() {
  x = y = row = 0;
  if (width > 0 && height > 0) {
    const uint32_t zero = 0;
    image.FillImage(&zero, nullptr);
  }
}

// --- Construction -----------------------------------------------------------

MGLSpriteMessage::MGLSpriteMessage() : m_strFace(MGLFontStyle::StandardFont) {
  Repoint();
  m_strProhibition = g_mglDefaultProhibition;
  // m_strProhibition was filled after Repoint ran, so the pointer is taken again from the string
  // that now holds the text.
  m_style.textStyle.context.strProhibition = m_strProhibition.GetString();
  // Empty until a style is set (the working font then exists).
  m_workDecoration = MGLLetterer::Decoration();
  m_workDecoration.rgbaBody = 0;
}

MGLSpriteMessage::~MGLSpriteMessage() {
  // m_pHoverLink points into a link owned by an item, so it is dropped before the items are.
  m_pHoverLink = nullptr;
  m_items.clear();
}

// Refreshes the borrowed pointers in the style records. It must run after one of these strings is
// assigned and after m_style is replaced as a whole, or the records keep pointing at freed or
// foreign text. It does not touch m_workContext, which gets its prohibition pointer when the
// context is copied from m_style. An empty prohibition string selects the default.
void MGLSpriteMessage::Repoint() {
  m_style.textStyle.font.strFace = m_strFace.GetString();
  m_style.fontRuby.strFace = m_strRubyFace.GetString();
  m_style.textStyle.context.strProhibition =
      m_strProhibition.IsEmpty() ? g_mglDefaultProhibition : m_strProhibition.GetString();
  m_workFont.strFace = m_strWorkFace.GetString();
}

// Builds m_font from the working font. The size limit is applied to a local copy, so m_workFont
// keeps the size that was asked for; negative sizes stay negative.
void MGLSpriteMessage::RecreateFont() {
  m_workFont.strFace = m_strWorkFace.GetString();
  MGLFontStyle style = m_workFont;
  style.nSize =
      std::clamp(style.nSize, -MGLSpriteText::TextParameter::kMaxFontSize, MGLSpriteText::TextParameter::kMaxFontSize);
  m_font.CreateFont(style);
}

// --- Content ----------------------------------------------------------------

void MGLSpriteMessage::AddMessageText(const char16_t* text) {
  SXMLDocument doc;
  // The text goes in as one text node, so markup characters in it are not parsed. LayoutTaggedText
  // is the variant that parses.
  doc.SetText(text ? text : u"", SXMLDocument::tagText);
  AddMessageDocument(&doc);
}

void MGLSpriteMessage::LayoutTaggedText(const char16_t* xml) {
  SXMLDocument doc;
  // Errors are traced by the document's own receiver; what parsed is kept.
  doc.ParseText(xml ? xml : u"", doc.GetErrorReceiver());
  AddMessageDocument(&doc);
}

// Appends a copy of the node to m_document, then lays out the caller's node. Repeated calls
// therefore extend the message, and the caller keeps its own document.
void MGLSpriteMessage::AddMessageDocument(const SXMLDocument* node) {
  if (!node) return;
  {
    SyncLock lock(this);
    const int32_t type = node->GetTagType();
    // A document's children are added instead of the document itself, so m_document stays a single
    // root over the content of successive calls.
    if (type == SXMLDocument::tagDocument) {
      for (uint32_t i = 0; i < node->GetChildCount(); ++i) {
        auto* copy = new SXMLDocument(*node->GetChildAt(i));
        m_document.AddChild(copy);
      }
    } else if (type == SXMLDocument::tagElement || type == SXMLDocument::tagText) {
      m_document.AddChild(new SXMLDocument(*node));
    }
  }
  // Remembered in a local so that the add and the subtract on m_nBusy stay paired even if the
  // atlas is set or released during layout. While the count is not zero, UpdateFrame leaves the
  // clock alone.
  const bool atlas = m_pAtlas != nullptr;
  if (atlas) m_nBusy.fetch_add(1);
  LayoutNode(node, 0);
  ForgetDecorations();
  // Alignment needs the extent of the whole content, so it follows the layout.
  VerticalAlignmentMessage();
  if (atlas) m_nBusy.fetch_sub(1);
}

void MGLSpriteMessage::ForgetDecorations() {
  SyncLock lock(this);
  m_decorationShare.Clear();
}

// Drops the laid out items and resets the clock, working context and font; the caller holds the
// lock. The hover pointer goes first because it points into an item. The text in m_document and
// the working decoration are left as they are.
void MGLSpriteMessage::ClearItems() {
  m_pHoverLink = nullptr;
  m_items.clear();
  m_bRect = false;
  m_rect = MGLImageBounds();
  m_msecEnd = m_msecNext = m_msecDisplay = 0;
  m_workContext = m_style.textStyle.context;
  m_workFont = m_style.textStyle.font;
  m_strWorkFace = m_strFace;
  RecreateFont();
  if (m_pAtlas) m_pAtlas->Clear();
}

void MGLSpriteMessage::ResetMessage(bool clearMessage) {
  SyncLock lock(this);
  // Posted while the items still exist, because GetRectangle measures them to find the sprite's
  // area.
  PostUpdateSelf();
  ClearItems();
  if (clearMessage) m_document.Clear();
}

void MGLSpriteMessage::FlushMessage() {
  {
    SyncLock lock(this);
    // Jumping to the end makes the whole message due at once; IsMessagePending is false from here
    // until more text extends the end.
    m_msecDisplay = m_msecEnd;
  }
  PostUpdateSelf();
}

bool MGLSpriteMessage::IsMessagePending() {
  SyncLock lock(this);
  return m_msecDisplay < m_msecEnd;
}

// The ratio is in 1/256 steps: 256 runs at real time and 128 at half speed. From
// kInstantSpeedRatio up, the next frame shows everything.
void MGLSpriteMessage::SetMessageSpeedRatio(uint32_t ratio) {
  SyncLock lock(this);
  m_nSpeedRatio = ratio;
}

SString MGLSpriteMessage::GetPlainText() {
  SyncLock lock(this);
  return m_document.GetContentsText();
}

uint32_t MGLSpriteMessage::GetMessageItemCount() {
  SyncLock lock(this);
  return uint32_t(m_items.size());
}

// An index past the end gives null. The item stays owned by m_items and the lock is gone on
// return, so the pointer lasts only until the items are cleared.
const MGLSpriteMessage::MessageItem* MGLSpriteMessage::GetMessageItem(uint32_t index) {
  SyncLock lock(this);
  return index < m_items.size() ? m_items[index].get() : nullptr;
}

// Joins the boxes of the items' current images, including items the clock has not reached yet. The
// far edges are inclusive: an image at x = 10 that is 5 wide has right = 14. If no item has an
// image, the result is false and rect is not written.
bool MGLSpriteMessage::GetCircumscribedRect(MGLImageBounds* rect) {
  SyncLock lock(this);
  bool any = false;
  MGLImageBounds b;
  for (const auto& item : m_items) {
    MGLPoint at;
    MGLImageObject* image = item->CurrentImage(&at);
    if (!image) continue;
    const MGLSize size = image->GetImageSize();
    // Places saturate at the int edges: so do the far corners.
    auto corner = [](int32_t from, int32_t extent) {
      return int32_t(std::clamp<int64_t>(int64_t(from) + extent - 1, INT32_MIN, INT32_MAX));
    };
    const MGLImageBounds r(at.x, at.y, corner(at.x, size.w), corner(at.y, size.h));
    if (!any) {
      b = r;
      any = true;
    } else {
      b.left = std::min(b.left, r.left);
      b.top = std::min(b.top, r.top);
      b.right = std::max(b.right, r.right);
      b.bottom = std::max(b.bottom, r.bottom);
    }
  }
  if (any && rect) *rect = b;
  return any;
}

// Moves the whole content up or down to suit the box alignment. The shift is measured from where
// the content is now, so it can run again after each added text. For a writable area from 0 to 100
// and content from 10 to 29, bottom alignment gives dy = 71, and centring gives (100 + 10 - 29) /
// 2 - 10 = 30.
void MGLSpriteMessage::VerticalAlignmentMessage() {
  SyncLock lock(this);
  const uint32_t v = m_style.textStyle.boxAlign & MGLSpriteText::TextParameter::alignBoxVertMask;
  if (!v) return;
  MGLImageBounds b;
  if (!GetCircumscribedRect(&b)) return;
  const MGLImageBounds& r = m_style.textStyle.context.rectWritable;
  const int64_t h = int64_t(r.bottom) - r.top;
  int64_t dy = 0;
  if (v == MGLSpriteText::TextParameter::alignBoxBottom)
    dy = h - b.bottom;
  else if (v == MGLSpriteText::TextParameter::alignBoxVCenter)
    dy = (h + b.top - b.bottom) / 2 - b.top;
  if (!dy) return;
  for (auto& item : m_items) {
    item->yItem = int32_t(std::clamp<int64_t>(item->yItem + dy, INT32_MIN, INT32_MAX));
    // The hit rectangles are stored apart from the item's position, so they have to move by the
    // same amount or the mouse would miss the link.
    if (item->pLink)
      for (MGLImageBounds& r : item->pLink->rectsHit) {
        r.top = int32_t(std::clamp<int64_t>(r.top + dy, INT32_MIN, INT32_MAX));
        r.bottom = int32_t(std::clamp<int64_t>(r.bottom + dy, INT32_MIN, INT32_MAX));
      }
  }
  PostUpdateSelf();
}

// Draws the complete message into a new image, without regard to the clock or the fade. It returns
// 0 on success and 1 when there is nothing to draw or the image cannot be made. origin receives
// the message position of the image's top left pixel.
int32_t MGLSpriteMessage::RenderToImage(MGLImage* image, MGLPoint* origin) {
  if (!image) return 1;
  SyncLock lock(this);
  MGLImageBounds b;
  if (m_items.empty() || !GetCircumscribedRect(&b)) return 1;
  // Items spread by extreme pitches can span more than an int holds.
  const int64_t width = int64_t(b.right) - b.left + 1, height = int64_t(b.bottom) - b.top + 1;
  if (width > INT32_MAX || height > INT32_MAX) return 1;
  if (image->CreateImage(int32_t(width), int32_t(height), kRenderFormat, 32, 0) != 0) return 1;
  const uint32_t zero = 0;
  // Blending needs a zeroed background; pixels no item covers stay zero.
  image->FillImage(&zero, nullptr);
  for (const auto& item : m_items) {
    MGLPoint at;
    // Subtracting the corner shifts the content to start at 0: with bounds from -3 to 16 the image
    // is 20 wide and the leftmost item lands at x = 0.
    if (MGLImageObject* src = item->CurrentImage(&at)) image->BlendImage(src, at.x - b.left, at.y - b.top, nullptr);
  }
  if (origin) *origin = MGLPoint(b.left, b.top);
  return 0;
}

// --- Style ------------------------------------------------------------------

void MGLSpriteMessage::SetTextStyle(const MGLSpriteText::TextParameter& param) {
  // The strings are copied before any member changes, since param may borrow its pointers from
  // this very sprite.
  const SString face(param.font.strFace ? param.font.strFace : u"");
  const SString prohibition(param.context.strProhibition ? param.context.strProhibition : u"");
  SyncLock lock(this);
  // The pen is kept so that text added under the new style continues where the old text stopped.
  const MGLPoint pen = m_workContext.ptCursor;
  m_style.textStyle = param;
  m_style.textStyle.decoration.Clamp();
  m_gradationBody.Take(m_style.textStyle.decoration);
  m_strFace = face;
  m_strProhibition = prohibition;
  m_style.fontRuby.nStyles = param.font.nStyles;
  // The ruby font follows the text font here. SetMessageStyle and SetRubyFontStyle can replace it
  // afterwards.
  m_style.fontRuby.nSize = RubySize(param.font.nSize);
  m_strRubyFace = face;
  // Comes before the working context is copied, so that the copy receives a prohibition pointer
  // into the member string.
  Repoint();
  m_workContext = m_style.textStyle.context;
  m_workContext.ptCursor = pen;
  m_workDecoration = m_style.textStyle.decoration;
  m_workFont = m_style.textStyle.font;
  m_strWorkFace = face;
  RecreateFont();
}

void MGLSpriteMessage::SetMessageStyle(const MessageStyle& style) {
  // Saved first because SetTextStyle overwrites m_strRubyFace. For the same reason the ruby font
  // is assigned after that call; the other way round, the derived ruby font would win.
  const SString rubyFace(style.fontRuby.strFace ? style.fontRuby.strFace : u"");
  SetTextStyle(style.textStyle);
  SyncLock lock(this);
  m_style.fontRuby = style.fontRuby;
  m_strRubyFace = rubyFace;
  for (int i = 0; i < 3; ++i) {
    m_style.decoLink[i] = style.decoLink[i];
    m_style.decoLink[i].Clamp();
    m_gradationLinks[i].Take(m_style.decoLink[i]);
  }
  Repoint();
}

void MGLSpriteMessage::SetMessageStyle(const MessageStyle& style, const ViewActionStyle& action) {
  SetMessageStyle(style);
  SetViewActionStyle(action);
}

void MGLSpriteMessage::SetRubyFontStyle(const MGLFontStyle& font) {
  const SString face(font.strFace ? font.strFace : u"");
  SyncLock lock(this);
  m_style.fontRuby = font;
  m_strRubyFace = face;
  Repoint();
}

void MGLSpriteMessage::SetViewActionStyle(const ViewActionStyle& action) {
  SyncLock lock(this);
  m_action = action;
}

void MGLSpriteMessage::SetLinkDecoration(int32_t i, const MGLLetterer::Decoration& decoration) {
  if (i < 0 || i > 2) return;
  SyncLock lock(this);
  m_style.decoLink[i] = decoration;
  m_style.decoLink[i].Clamp();
  m_gradationLinks[i].Take(m_style.decoLink[i]);
}

// This and the setters below change the working decoration alone. Items already laid out hold
// finished images and keep their look, and the next SetTextStyle replaces these values.
void MGLSpriteMessage::SetBodyColor(uint32_t argb) {
  SyncLock lock(this);
  m_workDecoration.rgbaBody = argb;
}
void MGLSpriteMessage::SetBorderWidth(int32_t width) {
  SyncLock lock(this);
  m_workDecoration.widthBorder = width;
  m_workDecoration.Clamp();
}
void MGLSpriteMessage::SetBorderColor(uint32_t argb) {
  SyncLock lock(this);
  m_workDecoration.rgbaBorder = argb;
}
void MGLSpriteMessage::SetBorder2Width(int32_t width) {
  SyncLock lock(this);
  m_workDecoration.widthBorder2 = width;
  m_workDecoration.Clamp();
}
void MGLSpriteMessage::SetBorder2Color(uint32_t argb) {
  SyncLock lock(this);
  m_workDecoration.rgbaBorder2 = argb;
}
void MGLSpriteMessage::SetShadowColor(uint32_t argb) {
  SyncLock lock(this);
  m_workDecoration.rgbaShadow = argb;
}

void MGLSpriteMessage::SaveLayoutState(LayoutState* state) {
  if (!state) return;
  SyncLock lock(this);
  state->context = m_workContext;
  state->decoration = m_workDecoration;
  state->face = m_strWorkFace;
  state->font = m_workFont;
  // The face travels as the string in state->face. A pointer into m_strWorkFace could dangle by
  // the time the state is restored.
  state->font.strFace = nullptr;
}

// Returns to a saved style without going back in the text: the pen, the two pitches between wide
// and narrow characters and the current prohibition pointer stay as they are now. RecreateFont
// then fills in the face pointer that SaveLayoutState cleared.
void MGLSpriteMessage::RestoreLayoutState(const LayoutState& state) {
  SyncLock lock(this);
  const MGLLetteringContext now = m_workContext;
  m_workContext = state.context;
  m_workContext.ptCursor = now.ptCursor;
  m_workContext.pitchWideToNarrow = now.pitchWideToNarrow;
  m_workContext.pitchNarrowToWide = now.pitchNarrowToWide;
  m_workContext.strProhibition = now.strProhibition;
  m_workDecoration = state.decoration;
  m_strWorkFace = state.face;
  m_workFont = state.font;
  RecreateFont();
}

void MGLSpriteMessage::AttachSkin(MGLSkinManager* skin) {
  SyncLock lock(this);
  m_refSkin = static_cast<MGLObject*>(skin);
}

MGLSpriteMessage::AttachedSkin MGLSpriteMessage::GetAttachedSkin() const {
  // Under the global lock a skin's destructor cuts its references with:
  // the skin found here is whole and is pinned before that lock goes.
  MSystem::SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
  MGLObject* object = m_refSkin.Get();
  // The class is checked before the downcast; an empty reference or another class gives a holder
  // with null.
  return AttachedSkin(object && object->IsKindOf(&MGLSkinManager::m_RuntimeClass) ? static_cast<MGLSkinManager*>(object)
                                                                                  : nullptr);
}

// Holds one pin on the skin for the holder's lifetime, released by the destructor. Null is
// accepted and pins nothing, so users test Get before using the skin.
MGLSpriteMessage::AttachedSkin::AttachedSkin(MGLSkinManager* skin) : m_pSkin(skin) {
  if (m_pSkin) m_pSkin->PinUse();
}

MGLSpriteMessage::AttachedSkin::~AttachedSkin() {
  if (m_pSkin) m_pSkin->UnpinUse();
}

void MGLSpriteMessage::SetCharacterAtlas(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  SyncLock lock(this);
  if (!m_pAtlas) m_pAtlas = std::make_unique<CharacterAtlas>();
  CharacterAtlas& a = *m_pAtlas;
  // The same size again keeps the characters already placed.
  if (a.width == width && a.height == height) return;
  if (a.image.CreateImage(width, height, kRenderFormat, 32, 0) != 0) {
    // A zero size marks the atlas as unusable: PlaceInAtlas then declines, and characters keep
    // their own images.
    a.width = a.height = 0;
    a.x = a.y = a.row = 0;
    return;
  }
  a.width = width;
  a.height = height;
  a.Clear();
}

void MGLSpriteMessage::ReleaseCharacterAtlas() {
  SyncLock lock(this);
  m_pAtlas.reset();
}

// Packs images into rows from left to right and returns a reference to the placed part, or null
// when it does not fit. Each image takes one pixel of margin on every side. In an atlas 64 wide,
// images 20 wide start their slots at 0 and 22; a third would need 44 + 22 = 66, so it opens a new
// row below the tallest image of the current one.
MGLImageObject* MGLSpriteMessage::PlaceInAtlas(MGLImageObject* image) {
  if (!image || !m_pAtlas || m_pAtlas->width <= 0) return nullptr;
  CharacterAtlas& a = *m_pAtlas;
  const MGLSize size = image->GetImageSize();
  const int64_t w = size.w, h = size.h;
  if (w <= 0 || h <= 0) return nullptr;
  if (a.x + w + 2 > a.width) {
    // Wider than an empty row, so opening a new row would not help.
    if (w + 2 > a.width) return nullptr;
    a.y += a.row;
    a.x = 0;
    a.row = 0;
  }
  if (a.y + h + 2 > a.height) return nullptr;
  a.row = std::max<int32_t>(a.row, int32_t(h + 2));
  a.image.CopyImage(image, a.x + 1, a.y + 1, nullptr);
  const MGLImageRect rect(a.x + 1, a.y + 1, int32_t(w), int32_t(h));
  a.x += int32_t(w + 2);
  return a.image.NewReference(&rect, 0, 0);
}

// Takes ownership of image and returns the image to keep. When the atlas takes it, the original is
// deleted and a reference comes back instead, so the caller must continue with the result and not
// the pointer it passed.
MGLImageObject* MGLSpriteMessage::KeepImage(MGLImageObject* image) {
  if (!image) return nullptr;
  if (MGLImageObject* placed = PlaceInAtlas(image)) {
    delete image;
    return placed;
  }
  return image;
}

// --- Links and the mouse ----------------------------------------------------

MGLSpriteMessage::LinkItem* MGLSpriteMessage::FindLinkAt(double x, double y) {
  SyncLock lock(this);
  // The hit bounds are whole pixels with inclusive edges. With right = 10, a mouse at 10.4 rounds
  // to 10 and hits; unrounded it would miss the last pixel. Where links overlap, the earlier item
  // wins.
  const double rx = std::round(x), ry = std::round(y);
  for (const auto& item : m_items) {
    if (!item->pLink) continue;
    for (const MGLImageBounds& r : item->pLink->rectsHit)
      if (rx >= r.left && rx <= r.right && ry >= r.top && ry <= r.bottom) return item->pLink.get();
  }
  return nullptr;
}

void MGLSpriteMessage::SetLinkState(LinkItem* link, int32_t state) {
  // Null is accepted because OnMouseMove passes null when the mouse enters from, or leaves to, a
  // place without a link.
  if (link) link->nLinkState = state;
}

void MGLSpriteMessage::OnLinkClicked(LinkItem* link) {
  if (!link || link->strHref.IsEmpty()) return;
  if (!IsWebLink(link->strHref)) return;
  MSystem::OpenShellFile(link->strHref.GetString(), nullptr, nullptr, 0, nullptr);
}

bool MGLSpriteMessage::OnMouseMove(double x, double y, uint64_t flags) {
  {
    SyncLock lock(this);
    LinkItem* link = FindLinkAt(x, y);
    // Acts on a change of link alone, so a pressed link stays pressed while the mouse moves inside
    // it. Leaving resets it to 0 and coming back gives 1, so a click has to be started again.
    if (link != m_pHoverLink) {
      SetLinkState(m_pHoverLink, 0);
      SetLinkState(link, 1);
      m_pHoverLink = link;
      PostUpdateSelf();
    }
  }
  return MGLSprite::OnMouseMove(x, y, flags);
}

void MGLSpriteMessage::OnMouseLeave(uint64_t flags) {
  {
    SyncLock lock(this);
    if (m_pHoverLink) {
      SetLinkState(m_pHoverLink, 0);
      m_pHoverLink = nullptr;
      PostUpdateSelf();
    }
  }
  MGLSprite::OnMouseLeave(flags);
}

bool MGLSpriteMessage::OnLButtonDown(double x, double y, uint64_t) {
  {
    SyncLock lock(this);
    LinkItem* link = FindLinkAt(x, y);
    // A press counts only on the link that an earlier move has set to state 1. Elsewhere the
    // sprite may take the key focus, and the event is reported as not handled.
    if (link && link == m_pHoverLink && link->nLinkState == 1) {
      link->nLinkState = 2;
      PostUpdateSelf();
      return true;
    }
  }
  if (GetUIFlag() & uiFlagCanFocus) SetKeyFocus();
  return false;
}

bool MGLSpriteMessage::OnLButtonUp(double x, double y, uint64_t) {
  LinkItem* clicked = nullptr;
  {
    SyncLock lock(this);
    LinkItem* link = FindLinkAt(x, y);
    // A click needs the release on the same link that was pressed; otherwise the event is left to
    // others.
    if (!link || link != m_pHoverLink || link->nLinkState != 2) return false;
    clicked = link;
  }
  // Called without the lock, so opening the address does not hold up other threads.
  OnLinkClicked(clicked);
  SyncLock lock(this);
  // The handler may have cleared the message. ClearItems sets the hover pointer to null, so the
  // pointers are compared before the link is touched.
  if (clicked == m_pHoverLink) clicked->nLinkState = 1;
  PostUpdateSelf();
  return true;
}

bool MGLSpriteMessage::IsHitSprite(double x, double y) {
  // A link makes the sprite hit even where the base class would report a miss.
  if (FindLinkAt(x, y)) return true;
  return MGLSprite::IsHitSprite(x, y);
}

// --- Clock and drawing ------------------------------------------------------

void MGLSpriteMessage::UpdateFrame(uint32_t msecElapsed) {
  MGLSprite::UpdateFrame(msecElapsed);
  {
    SyncLock lock(this);
    // Nothing moves while a layout is counted as busy or once the end is reached, and then no
    // redraw is requested.
    if (m_nBusy.load() != 0 || m_msecDisplay >= m_msecEnd) return;
    if (m_nSpeedRatio >= kInstantSpeedRatio) {
      m_msecDisplay = m_msecEnd;
    } else {
      // In 64 bits: ratio x elapsed passes 2^32 on long frames (a ratio of
      // 256 after 2^24 ms, 0xFFFF after 65 s) and must not wrap small.
      const uint64_t step = (uint64_t(m_nSpeedRatio) * msecElapsed) >> 8;
      const uint64_t t = uint64_t(m_msecDisplay) + step;
      m_msecDisplay = t >= m_msecEnd ? m_msecEnd : uint32_t(t);
    }
  }
  PostUpdateSelf();
}

void MGLSpriteMessage::AddItemsToList(MGLDrawImageParamList* list) {
  SyncLock lock(this);
  const ViewActionStyle& va = m_action;
  for (const auto& item : m_items) {
    // The item's time has not come yet. The test also keeps the unsigned subtraction below from
    // wrapping.
    if (item->msecStart > m_msecDisplay) continue;
    MGLPoint at;
    MGLImageObject* image = item->CurrentImage(&at);
    if (!image) continue;
    const uint32_t e = m_msecDisplay - item->msecStart;
    MGLPaintParam param;
    param.nFlags = kItemPaintFlags;
    // With no fade, or once it is over, the item is painted plainly at its place. This also keeps
    // zero and negative fade times out of the divisions below.
    if (va.msecFade <= 0 || e >= uint32_t(va.msecFade)) {
      param.ptPaint = at;
      list->AddImage(param, image, nullptr);
      continue;
    }
    // Runs from 256, invisible, toward 0, opaque: 50 ms into a fade of 200 gives 256 - 64 = 192.
    // An item still at 256 is skipped.
    const int32_t transparency = int32_t(256 - int64_t(e) * 256 / va.msecFade);
    if (transparency >= 256) continue;
    const MGLSize size = image->GetImageSize();
    // u falls from 1 to 0 and is squared so that the motion slows as it arrives: halfway through
    // the fade r is 0.5 and u is 0.25.
    const double r = 1.0 - double(e) / va.msecFade, u = r * r;
    const double w = size.w, h = size.h;
    // The position is that of the image's centre, so zoom and rotation turn about the middle. At u
    // = 0 the offset is gone and the item rests at its laid out place.
    const double cx = at.x + w / 2 + va.vMove.x * u, cy = at.y + h / 2 + va.vMove.y * u;
    // The scale goes from vZoom to 1: a zoom of 3 is 1.5 when u is 0.25.
    const double sx = (va.vZoom.x - 1.0) * u + 1.0, sy = (va.vZoom.y - 1.0) * u + 1.0;
    MGLAffine matrix;
    param.MakeTransformation(matrix, cx, cy, w / 2, h / 2, sx, sy, va.zRotation * u, 90.0);
    param.nTransparency = transparency;
    list->AddImage(param, image, nullptr);
  }
}

void MGLSpriteMessage::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  // The child sprites are painted first, so the text lies over them.
  MGLSprite::PaintChildren(context, eye);
  MGLDrawImageParamList list;
  AddItemsToList(&list);
  list.DrawTo(context);
}

void MGLSpriteMessage::PaintChildrenToList(MGLDrawImageParamList* list, int32_t eye) {
  MGLSprite::PaintChildrenToList(list, eye);
  if (list) AddItemsToList(list);
}

bool MGLSpriteMessage::GetRectangle(MGLImageRect* rect) {
  if (!rect) return false;
  MGLImageRect own;
  const bool hasOwn = MGLSprite::GetRectangle(&own);
  SyncLock lock(this);
  MGLImageBounds b;
  MGLImageRect local;
  if (!GetCircumscribedRect(&b)) {
    const MGLImageBounds& r = m_style.textStyle.context.rectWritable;
    local = MGLImageRect(r.left, r.top, r.left, r.top);
  } else {
    // The view action's floats come from scripts as they stand: huge or
    // NaN margins are held to the 32-bit range before they are added.
    auto margin = [](double v) {
      // NaN is the one value that differs from itself; it becomes 0. Clamping comes before
      // llround, whose result is unspecified for values out of range.
      return v == v ? std::llround(std::clamp(v, double(INT32_MIN), double(INT32_MAX))) : int64_t(0);
    };
    // Room for items that start out enlarged: a zoom of 2 with font size 24 adds 24 on each side.
    // Rotation adds one more font size.
    int64_t m = margin((double(m_action.vZoom.x) - 1.0) * m_style.textStyle.font.nSize);
    if (std::fabs(m_action.zRotation) > 0.00001) m += m_style.textStyle.font.nSize;
    int64_t l = b.left - m, t = b.top - m, r = b.right + m + 1, btm = b.bottom + m + 1;
    const int64_t mx = margin(m_action.vMove.x), my = margin(m_action.vMove.y);
    // The box grows just on the side the items come from: a move of -30 pushes the left edge out
    // by 30 and leaves the right one alone.
    if (mx < 0)
      l += mx;
    else
      r += mx;
    if (my < 0)
      t += my;
    else
      btm += my;
    auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    local = MGLImageRect(sat(l), sat(t), sat(r), sat(btm));
  }
  // Without a global position for the text, the base class's rectangle is used if there is one;
  // the comma expression stores it and yields true.
  if (!LocalToGlobalRect(&local)) return hasOwn ? (*rect = own, true) : false;
  if (hasOwn) {
    local.x = std::min(local.x, own.x);
    local.y = std::min(local.y, own.y);
    local.w = std::max(local.w, own.w);
    local.h = std::max(local.h, own.h);
  }
  *rect = local;
  return true;
}

// --- Text as a whole --------------------------------------------------------

bool MGLSpriteMessage::GetText(SString* text) {
  if (!text) return false;
  SyncLock lock(this);
  SXMLDocument copy(m_document);
  return copy.WriteToString(*text) == 0;
}

// Replaces the message, and text is parsed as tagged. Null leaves it empty.
void MGLSpriteMessage::SetText(const char16_t* text) {
  ResetMessage(true);
  LayoutTaggedText(text);
}

// Changes the font and lays the stored message out again. A null face or a size of 0 leaves that
// part unchanged.
void MGLSpriteMessage::SetTextFont(const char16_t* face, int32_t size) {
  SXMLDocument doc;
  {
    SyncLock lock(this);
    if (face) {
      m_strFace = MGLFont::SelectAvailableFace(face).c_str();
      m_strRubyFace = m_strFace;
      m_strWorkFace = m_strFace;
    }
    if (size != 0) {
      const int32_t s =
          std::clamp(size, -MGLSpriteText::TextParameter::kMaxFontSize, MGLSpriteText::TextParameter::kMaxFontSize);
      m_style.textStyle.font.nSize = s;
      m_workFont.nSize = s;
    }
    Repoint();
    RecreateFont();
    PostUpdateSelf();
    ClearItems();
    // The layout works on a private copy, outside this lock. It calls LayoutNode directly, since
    // AddMessageDocument would append the text to m_document a second time.
    doc.CopyFrom(m_document);
  }
  LayoutNode(&doc, 0);
  ForgetDecorations();
  VerticalAlignmentMessage();
  SyncLock lock(this);
  // ClearItems set the clock back to 0; the message is shown complete instead of being revealed
  // again.
  m_msecDisplay = m_msecEnd;
}

// --- Copies and streams -----------------------------------------------------

MGLObject* MGLSpriteMessage::Duplicate() {
  auto* copy = new MGLSpriteMessage;
  if (!copy) return nullptr;
  SyncLock lock(this);
  for (const auto& item : m_items) {
    auto dup = std::make_unique<MessageItem>();
    dup->xItem = item->xItem;
    dup->yItem = item->yItem;
    dup->xImage = item->xImage;
    dup->yImage = item->yImage;
    dup->cxItem = item->cxItem;
    dup->cyItem = item->cyItem;
    dup->msecStart = item->msecStart;
    if (item->pImage) dup->pImage.reset(item->pImage->NewReference(nullptr, 0, 0));
    if (item->pLink) {
      dup->pLink = std::make_unique<LinkItem>();
      dup->pLink->rectsHit = item->pLink->rectsHit;
      dup->pLink->strHref = item->pLink->strHref;
      for (int s = 0; s < 3; ++s) {
        dup->pLink->ptOrigin[s] = item->pLink->ptOrigin[s];
        if (item->pLink->pLinkImages[s])
          dup->pLink->pLinkImages[s].reset(item->pLink->pLinkImages[s]->NewReference(nullptr, 0, 0));
      }
    }
    copy->m_items.push_back(std::move(dup));
  }
  copy->m_bRect = m_bRect;
  copy->m_rect = m_rect;
  copy->m_msecEnd = m_msecEnd;
  copy->m_msecNext = m_msecNext;
  copy->m_msecDisplay = m_msecDisplay;
  copy->m_nSpeedRatio = m_nSpeedRatio;
  copy->m_strFace = m_strFace;
  copy->m_strRubyFace = m_strRubyFace;
  copy->m_strProhibition = m_strProhibition;
  // The copied records still hold pointers into the source's strings until Repoint runs on the
  // copy below.
  copy->m_style = m_style;
  copy->m_action = m_action;
  copy->m_refSkin = m_refSkin.Get();
  copy->m_workContext = m_workContext;
  copy->m_workDecoration = m_workDecoration;
  copy->m_strWorkFace = m_strWorkFace;
  copy->m_workFont = m_workFont;
  copy->m_document.CopyFrom(m_document);
  copy->m_gradationBody = m_gradationBody;
  copy->m_gradationBody.Repoint(copy->m_style.textStyle.decoration, m_gradationBody);
  // The decorations may still refer to the source's gradation stores, so each is switched to the
  // copy's. The working decoration is offered to all four stores, body and links alike.
  copy->m_gradationBody.Repoint(copy->m_workDecoration, m_gradationBody);
  for (int i = 0; i < 3; ++i) {
    copy->m_gradationLinks[i] = m_gradationLinks[i];
    copy->m_gradationLinks[i].Repoint(copy->m_style.decoLink[i], m_gradationLinks[i]);
    copy->m_gradationLinks[i].Repoint(copy->m_workDecoration, m_gradationLinks[i]);
  }
  copy->Repoint();
  // If the working context used the style's prohibition text, it must use the copy's own string,
  // or it would dangle once the source is gone.
  if (m_workContext.strProhibition == m_style.textStyle.context.strProhibition)
    copy->m_workContext.strProhibition = copy->m_style.textStyle.context.strProhibition;
  copy->RecreateFont();
  return copy;
}

// Writes the base sprite, the four clock words, the three strings, the style, the action, the
// skin's name, the working state and the tagged text. ReadData reads them in this order. Items and
// images are not stored, as the text can be laid out again. A failure returns 1 and may leave a
// partial record in the file.
ZSLResult MGLSpriteMessage::WriteData(MSystem::SFileInterface* file) {
  if (!file || MGLSprite::WriteData(file) != 0) return 1;
  SyncLock lock(this);
  uint8_t words[16];
  PutWord(words, m_msecEnd);
  PutWord(words + 4, m_msecNext);
  PutWord(words + 8, m_msecDisplay);
  PutWord(words + 12, m_nSpeedRatio);
  if (file->Write(words, sizeof(words)) != sizeof(words)) return 1;
  if (file->WriteString(m_strFace) != 0 || file->WriteString(m_strRubyFace) != 0 ||
      file->WriteString(m_strProhibition) != 0)
    return 1;
  uint8_t style[MessageStyle::kStreamSize];
  m_style.Write(style);
  if (file->Write(style, sizeof(style)) != sizeof(style)) return 1;
  uint8_t action[ViewActionStyle::kStreamSize];
  m_action.Write(action);
  if (file->Write(action, sizeof(action)) != sizeof(action)) return 1;
  SString skinName;
  const AttachedSkin held = GetAttachedSkin();
  // The skin is stored by name, which needs a current mapper. Without one, or for an unnamed skin,
  // the string stays empty and ReadData restores no skin.
  if (MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent())
    if (MGLSkinManager* skin = held.Get())
      if (const char16_t* name = mapper->GetObjectName(static_cast<MGLObject*>(skin))) skinName = name;
  if (file->WriteString(skinName) != 0) return 1;
  uint8_t work[MGLLetteringContext::kStreamSize + MGLLetterer::Decoration::kStreamSize];
  m_workContext.Write(work);
  m_workDecoration.Write(work + MGLLetteringContext::kStreamSize);
  if (file->Write(work, sizeof(work)) != sizeof(work)) return 1;
  SString xml;
  SXMLDocument copy(m_document);
  if (copy.WriteToString(xml) != 0) return 1;
  return file->WriteString(xml) != 0 ? 1 : 0;
}

// Gathers this class's part of the stream in locals before applying it, so a short stream does not
// leave a half-read style. The old message is gone by then, since the reset comes first.
ZSLResult MGLSpriteMessage::ReadData(MSystem::SFileInterface* file) {
  if (!file) return 1;
  ResetMessage(true);
  if (MGLSprite::ReadData(file) != 0) return 1;
  uint8_t words[16];
  if (file->Read(words, sizeof(words)) != sizeof(words)) return 1;
  SString face, rubyFace, prohibition;
  if (file->ReadString(face) != 0 || file->ReadString(rubyFace) != 0 || file->ReadString(prohibition) != 0) return 1;
  uint8_t style[MessageStyle::kStreamSize];
  if (file->Read(style, sizeof(style)) != sizeof(style)) return 1;
  uint8_t action[ViewActionStyle::kStreamSize];
  if (file->Read(action, sizeof(action)) != sizeof(action)) return 1;
  SString skinName;
  if (file->ReadString(skinName) != 0) return 1;
  uint8_t work[MGLLetteringContext::kStreamSize + MGLLetterer::Decoration::kStreamSize];
  if (file->Read(work, sizeof(work)) != sizeof(work)) return 1;
  SString xml;
  if (file->ReadString(xml) != 0) return 1;

  MGLLetteringContext keptContext;
  {
    SyncLock lock(this);
    m_strFace = face;
    m_strRubyFace = rubyFace;
    m_strProhibition = prohibition;
    m_style.Read(style);
    // The size comes from the stream as stored, so it is brought into the range the fonts accept.
    m_style.textStyle.font.nSize = std::clamp(m_style.textStyle.font.nSize, -MGLSpriteText::TextParameter::kMaxFontSize,
                                              MGLSpriteText::TextParameter::kMaxFontSize);
    m_action.Read(action);
    Repoint();
    m_refSkin = nullptr;
    if (!skinName.IsEmpty())
      if (MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent())
        if (ZSLObject* found = mapper->FindObject(skinName.GetString()))
          if (found->IsKindOf(&MGLSkinManager::m_RuntimeClass))
            m_refSkin = static_cast<MGLObject*>(static_cast<MGLSkinManager*>(static_cast<MGLObject*>(found)));
    ClearItems();
    // Starts from the freshly reset context so that fields Read leaves alone are current. It is
    // held aside because the layout below moves the working context; the saved pen is put back at
    // the end.
    keptContext = m_workContext;
    keptContext.Read(work);
    m_workDecoration.Read(work + MGLLetteringContext::kStreamSize);
    m_document.Clear();
    m_document.ParseText(xml.GetString(), m_document.GetErrorReceiver(), int32_t(xml.GetTextLength()));
  }
  // m_document already holds the text, so it is laid out directly instead of being added again.
  LayoutNode(&m_document, 0);
  ForgetDecorations();
  SyncLock lock(this);
  // The saved times replace those of the new layout, so the reveal resumes where it was. The
  // display time is capped at the end in case the stream disagrees.
  m_msecEnd = GetWord(words);
  m_msecNext = GetWord(words + 4);
  m_msecDisplay = std::min(GetWord(words + 8), m_msecEnd);
  m_nSpeedRatio = GetWord(words + 12);
  m_workContext = keptContext;
  PostUpdateSelf();
  return 0;
}

const char* MGLSpriteMessage::GetScriptBaseName() { return "MessageSprite"; }
const char* MGLSpriteMessage::GetScriptClassName() { return "Quillon4.MessageSprite"; }

}  // namespace MirelGL

// --- Description ------------------------------------------------------------

namespace MirelGL {

// Fills style from an element. The face names live in the two strings passed in, and style points
// into them on return, so they must outlive it. Ruby starts with the text's face and flags and two
// fifths of its size; a ruby child overrides parts of that.
int32_t MGLSpriteMessage::ReadMessageStyle(MessageStyle* style, MSystem::SString* face, MSystem::SString* rubyFace,
                                           MSystem::SXMLDocument* element) {
  using MSystem::SXMLDocument;
  if (!style || !face || !rubyFace || !element) return 1;
  if (MGLSpriteText::ReadTextParameter(&style->textStyle, face, element) != 0) return 1;
  const MGLFontStyle& text = style->textStyle.font;
  *rubyFace = *face;
  style->fontRuby.nStyles = text.nStyles;
  style->fontRuby.nSize = RubySize(text.nSize);
  constexpr int32_t tag = SXMLDocument::tagElement;
  if (SXMLDocument* ruby = element->GetChildTag(tag, u"ruby")) {
    if (MSystem::SString* value = ruby->GetAttribute(u"face"))
      *rubyFace = MGLFont::SelectAvailableFace(value->GetString()).c_str();
    // A missing size keeps the derived one. Either is held to 0 or more here, so -5 becomes 0.
    style->fontRuby.nSize = int32_t(std::clamp<int64_t>(ruby->GetAttrLiteralInteger(u"size", style->fontRuby.nSize), 0,
                                                        MGLSpriteText::TextParameter::kMaxFontSize));
    static const struct {
      const char16_t* name;
      uint32_t bit;
    } kFlags[] = {{u"bold", MGLFontStyle::styleBold}, {u"italic", MGLFontStyle::styleItalic}};
    for (const auto& f : kFlags)
      if (MSystem::SString* v = ruby->GetAttribute(f.name)) {
        // A missing attribute keeps the flag inherited from the text. A present one clears it
        // first and sets it again for exactly "true", so "TRUE" turns the flag off.
        style->fontRuby.nStyles &= ~f.bit;
        if (*v == u"true") style->fontRuby.nStyles |= f.bit;
      }
  }
  if (SXMLDocument* link = element->GetChildTag(tag, u"link")) {
    // In the order of decoLink and nLinkState. A state without an element keeps the decoration it
    // had.
    static const char16_t* const kStates[3] = {u"normal", u"focus", u"pushing"};
    for (int i = 0; i < 3; ++i) {
      SXMLDocument* state = link->GetChildTag(tag, kStates[i]);
      if (!state) continue;
      // Only the decoration children of the state element are read.
      MGLSpriteText::TextParameter param;
      MSystem::SString ignored(param.font.strFace);
      param.font.strFace = ignored.GetString();
      // Seeded with the present decoration, so that what the element leaves out is unchanged. The
      // rest of param, with its face, is thrown away.
      param.decoration = style->decoLink[i];
      MGLSpriteText::ReadTextParameter(&param, &ignored, state);
      style->decoLink[i] = param.decoration;
    }
  }
  // Set last, because assigning to the strings above can move their buffers.
  style->textStyle.font.strFace = face->GetString();
  style->fontRuby.strFace = rubyFace->GetString();
  return 0;
}

int32_t MGLSpriteMessage::ReadMessageStyle(MessageStyle* style, ViewActionStyle* action, MSystem::SString* face,
                                           MSystem::SString* rubyFace, MSystem::SXMLDocument* element) {
  if (!action || ReadMessageStyle(style, face, rubyFace, element) != 0) return 1;
  // Without an action element, action is untouched. With one, each missing attribute becomes 0,
  // zoom included: a zoom of 0 makes items grow from nothing to full size as they fade in.
  if (MSystem::SXMLDocument* a = element->GetChildTag(MSystem::SXMLDocument::tagElement, u"action")) {
    auto integer = [a](const char16_t* name) {
      return int32_t(std::clamp<int64_t>(a->GetAttrLiteralInteger(name, 0), INT32_MIN, INT32_MAX));
    };
    auto real = [a](const char16_t* name) { return float(a->GetAttrLiteralReal(name, 0.0)); };
    action->msecPerChar = integer(u"speed");
    action->msecFade = integer(u"fade");
    action->vMove = S2DFloatVector(real(u"move_x"), real(u"move_y"));
    action->vZoom = S2DFloatVector(real(u"zoom_x"), real(u"zoom_y"));
    action->zRotation = real(u"rotation");
  }
  return 0;
}

}  // namespace MirelGL

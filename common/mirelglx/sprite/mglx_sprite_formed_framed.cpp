/*
 * Builds a window frame as a form: the outer rectangle is derived from the client size and the
 * style's margins, a stretch item fills it, and a caption image is laid over it. A style shapes a
 * frame when it is set before CreateFrame, which copies the margins and image set into the new
 * items. The client form and client sprite are made at the first request and live as items of that
 * form, so DestroyFrame drops them with it. Captions are rendered from copies taken under the
 * sprite's lock, and OnBeginPaint appends the finished image to the list the base class has just
 * rebuilt.
 */
#include "common/mirelglx/sprite/mglx_sprite_formed_framed.h"

#include <algorithm>

#include "common/mirelglx/sprite/mgl_basic_form_containers.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFormFramed, "MirelGL::MGLSpriteFormFramed")

namespace {
constexpr uint32_t kClientFormat = 0x4000001;
// Narrows by clamping instead of wrapping: a margin attribute of 3000000000 becomes 2147483647,
// not a negative number.
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
}  // namespace

MGLSpriteFormFramed::MGLSpriteFormFramed() {}

MGLSpriteFormFramed::~MGLSpriteFormFramed() {
  DestroyFrame();
  // DestroyFrame returns early when there is neither frame nor form, yet SetCaption can have
  // rendered an image without them, so the caption is freed here too. After a full DestroyFrame
  // the pointer is null and the delete does nothing.
  delete m_pCaption;
  m_pCaption = nullptr;
}

// Returns 1, with image set and margins untouched, when style or element is null or the text style
// cannot be read; otherwise 0. An absent margin or caption attribute reads as 0, so those values
// are not inherited from what the style held before.
int32_t MGLSpriteFormFramed::ReadFrameStyle(MGLBasicFormParser* parser, FrameStyle* style, MSystem::SString* face,
                                            MSystem::SString* rubyFace, MSystem::SXMLDocument* element) {
  if (!style || !element) return 1;
  if (MGLSpriteMessage::ReadMessageStyle(&style->textStyle, face, rubyFace, element) != 0) return 1;
  // Cleared first so that a call without a parser does not keep the image set of an earlier style.
  style->pImageSet = nullptr;
  if (parser) {
    const MSystem::SString id = element->GetAttrString(u"imgset", u"");
    style->pImageSet = parser->FindImageSet(id.GetString());
  }
  auto read = [element](const char16_t* name) { return Saturate(element->GetAttrInteger(name, 0)); };
  style->rectInnerMargin = MGLImageRect(read(u"inner_margin_left"), read(u"inner_margin_top"),
                                        read(u"inner_margin_right"), read(u"inner_margin_bottom"));
  style->rectBackMargin = MGLImageRect(read(u"back_margin_left"), read(u"back_margin_top"), read(u"back_margin_right"),
                                       read(u"back_margin_bottom"));
  style->captionLeft = read(u"caption_left");
  style->captionTop = read(u"caption_top");
  style->captionRight = read(u"caption_right");
  style->reserved = 0;
  return 0;
}

void MGLSpriteFormFramed::SetFrameStyle(MGLBasicFormParser* parser, const char16_t* styleName) {
  // The parser is taken over even when the style name is null or unknown; in those cases the
  // current style stays as it is.
  SetFormParser(parser);
  if (!parser || !styleName) return;
  MSystem::SXMLDocument* element = parser->FindStyle(styleName);
  if (!element) return;
  // Starts from the current style with its font names pointing at local strings, which
  // ReadFrameStyle also receives. They must outlive the SetFrameStyleParameter call below, which
  // makes its own copies.
  FrameStyle style = m_style;
  MSystem::SString face(m_strFace), rubyFace(m_strRubyFace);
  style.textStyle.textStyle.font.strFace = face.GetString();
  style.textStyle.fontRuby.strFace = rubyFace.GetString();
  if (ReadFrameStyle(parser, &style, &face, &rubyFace, element) == 0) SetFrameStyleParameter(style);
}

void MGLSpriteFormFramed::SetFrameStyleParameter(const FrameStyle& style) {
  // The strings are copied before any member changes, because the argument may be this sprite's
  // own GetFrameStyle() result, whose pointers refer to the member strings assigned below. An
  // empty ruby face falls back to the main face.
  const MSystem::SString face(style.textStyle.textStyle.font.strFace ? style.textStyle.textStyle.font.strFace : u"");
  const char16_t* ruby = style.textStyle.fontRuby.strFace;
  const MSystem::SString rubyFace(ruby && *ruby ? ruby : face.GetString());
  const char16_t* prohibition = style.textStyle.textStyle.context.strProhibition;
  const MSystem::SString prohibitionCopy(prohibition ? prohibition : g_mglDefaultProhibition);
  {
    SyncLock lock(this);
    m_style = style;
    m_strFace = face;
    m_strRubyFace = rubyFace;
    m_strProhibition = prohibitionCopy;
    // The assignment above brought in the caller's pointers. They are redirected after the member
    // strings have their new text, since assigning a string may move its storage.
    m_style.textStyle.textStyle.font.strFace = m_strFace.GetString();
    m_style.textStyle.fontRuby.strFace = m_strRubyFace.GetString();
    m_style.textStyle.textStyle.context.strProhibition = m_strProhibition.GetString();
    // A ruby size of 0 means two fifths of the text size, rounded down: 24 gives 48 / 5 = 9.
    if (m_style.textStyle.fontRuby.nSize == 0)
      m_style.textStyle.fontRuby.nSize = int32_t(uint32_t(m_style.textStyle.textStyle.font.nSize) * 2 / 5);
  }
  PostUpdate(nullptr);
}

void MGLSpriteFormFramed::MakeClientBuffer(MGLSprite* sprite) {
  // A size past the image limits leaves the client unbuffered rather than
  // with an empty buffer that paints nothing.
  if (sprite->CreateBuffer(m_cxClient, m_cyClient, kClientFormat, 32, 0, false, false, 1) != 0) sprite->ReleaseBuffer();
}

// Inner margins of 8, 24, 8, 8 around a 320 by 200 client give 336 by 232. The sums are formed in
// 64 bits and clamped, so extreme margins cannot wrap.
void MGLSpriteFormFramed::ComputeOuterSize() {
  const MGLImageRect& m = m_style.rectInnerMargin;
  m_cxOuter = Saturate(int64_t(m.x) + m.w + m_cxClient);
  m_cyOuter = Saturate(int64_t(m.y) + m.h + m_cyClient);
}

// Replaces an existing frame. The outer size must be known before the form and stretch item are
// sized, and before the caption is rendered, because it bounds the caption's width. SetCaption
// comes after the lock scope so that rendering does not run under this lock.
int32_t MGLSpriteFormFramed::CreateFrame(const char16_t* caption, const MGLSize& client, bool buffered) {
  DestroyFrame();
  {
    SyncLock lock(this);
    m_cxClient = client.w;
    m_cyClient = client.h;
    m_bBuffered = buffered;
    ComputeOuterSize();
    auto* form = new MGLBasicForm;
    form->SetParser(GetFormParser());
    form->SetRect(MGLImageRect(0, 0, m_cxOuter, m_cyOuter));
    SetForm(form);
    auto* frame = new MGLBasicForm::StretchFrame;
    frame->SetImageSet(m_style.pImageSet);
    frame->SetInnerMargins(m_style.rectInnerMargin);
    frame->SetBackMargins(m_style.rectBackMargin);
    frame->SetSize(MGLSize(m_cxOuter, m_cyOuter));
    form->AddItem(frame, nullptr);  // takes the form's own lock
    m_pFrame = frame;
  }
  SetCaption(caption);
  return 0;
}

void MGLSpriteFormFramed::DestroyFrame() {
  SyncLock lock(this);
  if (!m_pFrame && !GetForm()) return;
  SetForm(nullptr);
  // These items belonged to the form just dropped, so the pointers are nulled and not deleted.
  m_pFrame = nullptr;
  m_pClientForm = nullptr;
  m_pClientSprite = nullptr;
  delete m_pCaption;
  m_pCaption = nullptr;
  // SetCaption ignores text equal to the stored one; a leftover text would keep the same caption
  // from being rendered for the next frame.
  m_strCaption = u"";
}

// Returns null without a frame. The first call makes the sub-form, later calls return the same
// nested form, and the pointer is good until DestroyFrame.
MGLBasicForm* MGLSpriteFormFramed::GetClientForm() {
  SyncLock lock(this);
  MGLBasicForm* form = GetForm();
  if (!m_pFrame || !form) return nullptr;
  if (!m_pClientForm) {
    auto* sub = new MGLBasicForm::SubForm;
    sub->SetForm(new MGLBasicForm);
    if (m_bBuffered) sub->CreateBuffer(m_cxClient, m_cyClient, 0, 0);
    sub->SetPosition(S2DFloatVector(float(m_style.rectInnerMargin.x), float(m_style.rectInnerMargin.y)));
    form->AddItemToFront(sub);
    m_pClientForm = sub;
  }
  return m_pClientForm->GetNestedForm();
}

// Works like GetClientForm but hosts a whole formed sprite with the same parser. The two are
// independent items, so asking for both puts both in the client area.
MGLSpriteFormed* MGLSpriteFormFramed::GetClientSprite() {
  SyncLock lock(this);
  MGLBasicForm* form = GetForm();
  if (!m_pFrame || !form) return nullptr;
  if (!m_pClientSprite) {
    auto* sprite = new MGLSpriteFormed;
    sprite->SetFormParser(GetFormParser());
    if (m_bBuffered) MakeClientBuffer(sprite);
    auto* item = new MGLBasicForm::Sprite;
    item->SetSprite(sprite);
    item->SetPosition(S2DFloatVector(float(m_style.rectInnerMargin.x), float(m_style.rectInnerMargin.y)));
    form->AddItemToFront(item);
    m_pClientSprite = item;
  }
  return zsl_cast<MGLSpriteFormed>(m_pClientSprite->GetSprite());
}

int32_t MGLSpriteFormFramed::SetClientSize(const MGLSize& client) {
  {
    SyncLock lock(this);
    MGLBasicForm* form = GetForm();
    if (!m_pFrame || !form) return 1;
    // An unchanged size leaves before the buffers are recreated and a repaint is requested.
    if (client.w == m_cxClient && client.h == m_cyClient) return 0;
    m_cxClient = client.w;
    m_cyClient = client.h;
    ComputeOuterSize();
    form->SetRect(MGLImageRect(0, 0, m_cxOuter, m_cyOuter));
    m_pFrame->SetSize(MGLSize(m_cxOuter, m_cyOuter));
    if (m_bBuffered) {
      if (m_pClientForm) m_pClientForm->CreateBuffer(m_cxClient, m_cyClient, 0, 0);
      if (m_pClientSprite)
        if (MGLSprite* sprite = m_pClientSprite->GetSprite()) MakeClientBuffer(sprite);
    }
  }
  PostUpdate(nullptr);
  return 0;
}

void MGLSpriteFormFramed::SetCaption(const char16_t* caption) {
  const MSystem::SString text(caption ? caption : u"");
  {
    SyncLock lock(this);
    if (text == m_strCaption) return;
    m_strCaption = text;
  }
  RenderCaption();
}

// Runs in three steps: copy text and style under the lock, render without it, then swap the image
// in under the lock. An empty caption just frees the old image.
void MGLSpriteFormFramed::RenderCaption() {
  MSystem::SString caption, face, rubyFace, prohibition;
  MGLSpriteMessage::MessageStyle style;
  {
    SyncLock lock(this);
    if (m_strCaption.IsEmpty()) {
      delete m_pCaption;
      m_pCaption = nullptr;
      return;
    }
    caption = m_strCaption;
    face = m_strFace;
    rubyFace = m_strRubyFace;
    prohibition = m_strProhibition;
    style = m_style.textStyle;
    MGLLetteringContext& c = style.textStyle.context;
    // The text starts at the caption's left and top and may run to the outer width less
    // captionRight: 336 with 8 gives a right bound of 328.
    c.ptCursor = MGLPoint(m_style.captionLeft, m_style.captionTop);
    c.rectWritable = MGLImageBounds(m_style.captionLeft, m_style.captionTop,
                                    Saturate(int64_t(m_cxOuter) - m_style.captionRight), m_cyOuter);
  }
  // The copied style still points into the member strings, which may change once the lock is
  // released, so it is bound to the local copies.
  style.textStyle.font.strFace = face.GetString();
  style.fontRuby.strFace = rubyFace.GetString();
  style.textStyle.context.strProhibition = prohibition.GetString();
  ++m_nCaptionRenders;
  auto* image = new MGLImage;
  MGLPoint origin;
  int32_t result;
  {
    MGLSpriteMessage message;
    message.SetMessageStyle(style);
    message.ResetMessage();
    message.LayoutTaggedText(caption.GetString());
    result = message.RenderToImage(image, &origin);
  }
  {
    SyncLock lock(this);
    // The old image goes even when rendering failed, so a failure shows no caption rather than an
    // outdated one.
    delete m_pCaption;
    m_pCaption = nullptr;
    if (result == 0) {
      m_pCaption = image;
      image = nullptr;
      m_xCaption = origin.x;
      m_yCaption = origin.y;
    }
  }
  // Null after a successful handover, so this frees the image of a failed rendering only.
  delete image;
  PostUpdate(nullptr);
}

MGLObject* MGLSpriteFormFramed::Duplicate() {
  auto* copy = new MGLSpriteFormFramed;
  if (!copy) return nullptr;
  CopySpriteTo(copy);
  copy->SetSkinManager(GetSkinManager());
  FrameStyle style;
  MSystem::SString caption;
  MGLSize client;
  bool frame, buffered;
  {
    SyncLock lock(this);
    style = m_style;
    caption = m_strCaption;
    client = MGLSize(m_cxClient, m_cyClient);
    frame = m_pFrame != nullptr;
    buffered = m_bBuffered;
  }
  // The style's name pointers still refer to this sprite's strings; this call gives the copy its
  // own. The frame is then rebuilt from scratch, and client form and client sprite start out
  // unmade in the copy.
  copy->SetFrameStyleParameter(style);
  if (frame) copy->CreateFrame(caption.GetString(), client, buffered);
  return copy;
}

void MGLSpriteFormFramed::OnBeginPaint() {
  // The base call has to come first: it rebuilds the draw list, and the caption is appended behind
  // the form's items so that it is painted over them. The list borrows the image, which stays
  // owned here.
  MGLSpriteFormed::OnBeginPaint();
  SyncLock lock(this);
  if (!m_pCaption) return;
  MGLPaintParam param;
  param.ptPaint = MGLPoint(m_xCaption, m_yCaption);
  GetDrawList()->AddImage(param, m_pCaption, nullptr);
}

}  // namespace MirelGL

// Building live forms from the form and style elements a
// MGLBasicFormParser stores. Every item element's tag picks its item class;
// ids name styles, resources, image sets, forms and earlier track bars.
// Nothing is reported: what cannot be made is skipped and the build goes
// on. A "form" item that names a form already being built (or nests deeper
// than kMaxFormNesting) becomes a sub-form without a nested form, so a form
// that contains itself ends instead of recursing without bound.
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_basic_form_containers.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "common/mirelglx/sprite/mglx_sprite_smart_text.h"

namespace MirelGL {

using MSystem::SString;
using MSystem::SXMLDocument;

namespace {

int32_t ReadInt(SXMLDocument* element, const char16_t* name, int32_t def) {
  return static_cast<int32_t>(element->GetAttrInteger(name, def));
}

bool ReadFlag(SXMLDocument* element, const char16_t* name, bool def) {
  return element->GetAttrInteger(name, def ? 1 : 0) != 0;
}

const char16_t* Text(SXMLDocument* element, const char16_t* name) {
  const SString* value = element->GetAttribute(name);
  return value ? value->GetString() : nullptr;
}

MGLImageRect ReadRect(SXMLDocument* element) {
  return MGLImageRect(ReadInt(element, u"x", 0), ReadInt(element, u"y", 0), ReadInt(element, u"width", 0),
                      ReadInt(element, u"height", 0));
}

// A description's buffer or atlas size that the graphics layer accepts.
bool SizeAllowed(int64_t width, int64_t height) {
  return width >= 0 && height >= 0 && width <= kMaxBufferSide && height <= kMaxBufferSide &&
         width * height <= kMaxBufferPixels;
}

// Item makers keyed by tag.
enum class Kind { image, imgsel, button, check, gauge, track, text, message, richText, form, stretch };
struct TagEntry {
  const char16_t* tag;
  Kind kind;
};
constexpr TagEntry kTags[] = {
    {u"image", Kind::image},       {u"imgsel", Kind::imgsel},     {u"button", Kind::button},
    {u"check", Kind::check},       {u"gauge_bar", Kind::gauge},   {u"track_bar", Kind::track},
    {u"text", Kind::text},         {u"message", Kind::message},   {u"rich_text", Kind::richText},
    {u"form", Kind::form},         {u"stretch_frame", Kind::stretch},
};

}  // namespace

int32_t MGLBasicFormParser::BuildFormById(MGLBasicForm* form, const char16_t* id) {
  SXMLDocument* element = id ? FindForm(id) : nullptr;
  if (!element) return 1;
  return BuildForm(form, element, nullptr);
}

int32_t MGLBasicFormParser::BuildForm(MGLBasicForm* form, SXMLDocument* element, MGLResourceProducer* fallback) {
  if (!element || !form) return 1;
  form->SetParser(this);
  form->SetRect(ReadRect(element));
  m_building.Add(element);
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    if (!child || child->GetTagType() != SXMLDocument::tagElement) continue;
    const MGLImageRect rect = ReadRect(child);
    SXMLDocument* model = child;
    if (const char16_t* style = Text(child, u"style"))
      if (SXMLDocument* found = FindStyle(style)) model = found;
    auto* item = static_cast<MGLBasicForm::Item*>(CreateItem(rect, model, form, fallback));
    if (!item) continue;
    // AddItem files an empty id as unnamed too.
    form->AddItem(item, Text(child, u"id"));
  }
  m_building.RemoveAt(m_building.GetLength() - 1);
  return 0;
}

MGLSpriteFormed* MGLBasicFormParser::CreateFormedSprite(const char16_t* id, bool buffered, uint64_t bufferFlags) {
  SXMLDocument* element = id ? FindForm(id) : nullptr;
  if (!element) return nullptr;
  auto* form = new MGLBasicForm;
  BuildForm(form, element, nullptr);
  const MGLImageRect rect = form->GetRect();
  if (buffered && !SizeAllowed(rect.w, rect.h)) {
    delete form;
    return nullptr;
  }
  auto* sprite = new MGLSpriteFormed;
  sprite->SetFormParser(this);
  sprite->SetForm(form);
  sprite->SetPosition(rect.x, rect.y);
  if (buffered)
    sprite->CreateBuffer(rect.w, rect.h, MGLBasicForm::SubForm::kBufferFormat, 32, bufferFlags, false, false, 1);
  return sprite;
}

MSystem::SObject* MGLBasicFormParser::CreateStyledItem(const MGLImageRect& rect, const char16_t* styleId,
                                                       MGLBasicForm* form, MGLResourceProducer* fallback) {
  SXMLDocument* style = styleId ? FindStyle(styleId) : nullptr;
  return style ? CreateItem(rect, style, form, fallback) : nullptr;
}

MSystem::SObject* MGLBasicFormParser::FindTrackBar(MGLBasicForm* form, const char16_t* path) {
  if (!form || !path) return nullptr;
  return zsl_cast<MGLBasicForm::TrackBar>(form->FindItem(path));
}

MSystem::SObject* MGLBasicFormParser::CreateItem(const MGLImageRect& rect, SXMLDocument* element, MGLBasicForm* form,
                                                 MGLResourceProducer* fallback) {
  if (!element || element->GetTagType() != SXMLDocument::tagElement) return nullptr;
  const Kind* kind = nullptr;
  for (const TagEntry& entry : kTags)
    if (element->GetTagName() == entry.tag) kind = &entry.kind;
  if (!kind) return nullptr;

  MGLBasicForm::Item* item = nullptr;
  auto imageSet = [&]() -> ImageSet* {
    const char16_t* id = Text(element, u"imgset");
    return id ? FindImageSet(id) : nullptr;
  };
  switch (*kind) {
    case Kind::image: {
      auto* image = new MGLBasicForm::Image;
      if (const char16_t* id = Text(element, u"image"))
        if (MGLImageObject* found = GetImage(id, fallback)) image->SetImage(found);
      item = image;
      break;
    }
    case Kind::imgsel: {
      auto* selector = new MGLBasicForm::ImageSelector;
      selector->SetImageSet(imageSet());
      selector->SelectFrame(0);
      if (const char16_t* path = Text(element, u"track_bar"))
        if (auto* bar = static_cast<MGLBasicForm::TrackBar*>(FindTrackBar(form, path)))
          bar->SetLinkedSelector(selector);
      item = selector;
      break;
    }
    case Kind::button:
    case Kind::check: {
      auto* button = new MGLBasicForm::Button;
      button->SetImageSet(imageSet());
      button->ShowState(0);
      button->SetCheckMode(*kind == Kind::check);
      item = button;
      break;
    }
    case Kind::gauge: {
      auto* gauge = new MGLBasicForm::GaugeBar;
      gauge->SetDirection(ReadFlag(element, u"vertical", false), ReadFlag(element, u"inverse", false));
      if (const char16_t* id = Text(element, u"image"))
        if (MGLImageObject* found = GetImage(id, fallback)) gauge->SetImage(found);
      item = gauge;
      break;
    }
    case Kind::track: {
      auto* bar = new MGLBasicForm::TrackBar;
      bar->SetVertical(ReadFlag(element, u"vertical", false));
      bar->SetImageSet(imageSet());
      bar->SelectStateImage(0);
      item = bar;
      break;
    }
    case Kind::text: {
      MGLSpriteText::TextParameter param;
      SString face;
      MGLSpriteText::ReadTextParameter(&param, &face, element);
      auto* text = new MGLSpriteText;
      text->SetTextParameter(param);
      auto* host = new MGLBasicForm::Sprite;
      host->SetSprite(text);
      item = host;
      break;
    }
    case Kind::message:
      item = static_cast<MGLBasicForm::Item*>(CreateMessageItem(element));
      break;
    case Kind::richText:
      item = static_cast<MGLBasicForm::Item*>(CreateRichTextItem(element, form));
      break;
    case Kind::form:
      item = static_cast<MGLBasicForm::Item*>(CreateSubFormItem(element, form, fallback));
      break;
    case Kind::stretch: {
      auto* frame = new MGLBasicForm::StretchFrame;
      frame->SetImageSet(imageSet());
      const MGLImageRect inner(ReadInt(element, u"inner_margin_left", 0), ReadInt(element, u"inner_margin_top", 0),
                               ReadInt(element, u"inner_margin_right", 0),
                               ReadInt(element, u"inner_margin_bottom", 0));
      frame->SetInnerMargins(inner);
      frame->SetBackMargins(MGLImageRect(ReadInt(element, u"back_margin_left", 0),
                                         ReadInt(element, u"back_margin_top", 0),
                                         ReadInt(element, u"back_margin_right", 0),
                                         ReadInt(element, u"back_margin_bottom", 0)));
      const int64_t w = int64_t(inner.x) + inner.w;
      const int64_t h = int64_t(inner.y) + inner.h;
      frame->SetSize(MGLSize(ReadInt(element, u"width", int32_t(w)), ReadInt(element, u"height", int32_t(h))));
      item = frame;
      break;
    }
  }
  if (!item) return nullptr;
  item->SetRect(rect);
  item->SetPosition(S2DFloatVector{float(rect.x), float(rect.y)});
  return item;
}

MSystem::SObject* MGLBasicFormParser::CreateMessageItem(SXMLDocument* element) {
  MGLSpriteMessage::MessageStyle style;
  MGLSpriteMessage::ViewActionStyle action;
  SString face, rubyFace;
  MGLSpriteMessage::ReadMessageStyle(&style, &face, &rubyFace, element);
  if (SXMLDocument* act = element->GetChildTag(SXMLDocument::tagElement, u"action")) {
    action.msecPerChar = ReadInt(act, u"speed", 0);
    action.msecFade = ReadInt(act, u"fade", 0);
    action.vMove = S2DFloatVector{float(act->GetAttrReal(u"move_x", 0.0)), float(act->GetAttrReal(u"move_y", 0.0))};
    action.vZoom = S2DFloatVector{float(act->GetAttrReal(u"zoom_x", 0.0)), float(act->GetAttrReal(u"zoom_y", 0.0))};
    action.zRotation = float(act->GetAttrReal(u"rotation", 0.0));
  }
  const int32_t width = ReadInt(element, u"width", 0);
  const int32_t height = ReadInt(element, u"height", 0);
  const bool buffered = ReadFlag(element, u"buffered", false);
  int64_t atlasW = 0, atlasH = 0;
  if (!buffered) {
    // The message rectangle spans width x height from the origin.
    atlasW = width > 0 ? int64_t(mglRoundUpToPowerOf2(uint32_t(width))) : 0;
    atlasH = height > 0 ? int64_t(mglRoundUpToPowerOf2(uint32_t(height))) : 0;
  }
  // Sizes over the graphics layer's caps make no item.
  if (!SizeAllowed(width, height) || !SizeAllowed(atlasW, atlasH)) return nullptr;
  auto* message = new MGLSpriteMessage;
  message->SetMessageStyle(style, action);
  if (buffered)
    message->CreateBuffer(width, height, MGLBasicForm::SubForm::kBufferFormat, 32, 0, false, false, 1);
  else
    message->SetCharacterAtlas(int32_t(atlasW), int32_t(atlasH));
  auto* host = new MGLBasicForm::Sprite;
  host->SetSprite(message);
  return host;
}

MSystem::SObject* MGLBasicFormParser::CreateRichTextItem(SXMLDocument* element, MGLBasicForm* form) {
  MGLSpriteMessage::MessageStyle style;
  SString face, rubyFace;
  MGLSpriteMessage::ReadMessageStyle(&style, &face, &rubyFace, element);
  const int32_t width = ReadInt(element, u"width", 0);
  const int32_t height = ReadInt(element, u"height", 0);
  const bool buffered = ReadFlag(element, u"buffered", true);
  // A view over the graphics layer's caps makes no item.
  if (!SizeAllowed(width, height)) return nullptr;
  auto* view = new MGLSpriteSmartTextView;
  view->SetTextParameter(style);
  if (view->SetViewSize(width, height, buffered) != 0) {
    delete view;
    return nullptr;
  }
  if (const char16_t* path = Text(element, u"scroll_bar"))
    if (auto* bar = static_cast<MGLBasicForm::TrackBar*>(FindTrackBar(form, path))) view->AttachTrackBar(bar);
  auto* host = new MGLBasicForm::Sprite;
  host->SetSprite(view);
  return host;
}

MSystem::SObject* MGLBasicFormParser::CreateSubFormItem(SXMLDocument* element, MGLBasicForm* form,
                                                        MGLResourceProducer* fallback) {
  auto* sub = new MGLBasicForm::SubForm;
  const char16_t* formId = Text(element, u"form");
  SXMLDocument* nestedElement = formId ? FindForm(formId) : nullptr;
  if (!nestedElement) return sub;
  if (m_building.GetLength() >= uint32_t(kMaxFormNesting)) return sub;
  for (uint32_t i = 0; i < m_building.GetLength(); ++i)
    if (m_building[i] == nestedElement) return sub;

  auto* nested = new MGLBasicForm;
  BuildForm(nested, nestedElement, fallback);
  sub->SetForm(nested);
  const MGLImageRect margins(ReadInt(element, u"margin_left", 0), ReadInt(element, u"margin_top", 0),
                             ReadInt(element, u"margin_right", 0), ReadInt(element, u"margin_bottom", 0));
  if (const char16_t* alpha = Text(element, u"alpha")) {
    if (MGLImageObject* mask = GetImage(alpha, nullptr)) {
      sub->SetMaskImage(mask);
      sub->SetMargins(margins);
    }
  } else if (ReadFlag(element, u"buffered", false)) {
    const MGLImageRect& r = nested->GetRect();
    const int64_t w = int64_t(r.w) + margins.x + margins.w;
    const int64_t h = int64_t(r.h) + margins.y + margins.h;
    if (r.w != 0 && r.h != 0 && w > 0 && h > 0 && SizeAllowed(w, h) &&
        sub->CreateBuffer(int32_t(w), int32_t(h), 0, 0) == 0)
      sub->SetMargins(margins);
  }
  if (const SString* scrollable = element->GetAttribute(u"scrollable")) {
    sub->EnableScroll();
    sub->SetVerticalScroll(!(*scrollable == u"horz"));
  }
  if (const char16_t* path = Text(element, u"scroll_bar"))
    if (auto* bar = static_cast<MGLBasicForm::TrackBar*>(FindTrackBar(form, path))) sub->AttachScrollBar(bar);
  (void)form;
  return sub;
}

}  // namespace MirelGL

// Forms: a page element made into a window sprite with its controls.
// Every control kind is created by exact tag; a failed element is
// reported (where it has a message) and adds nothing, and building goes
// on with the next one.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "legacy/widget/e_animation_sprite.h"
#include "legacy/widget/e_button_sprite.h"
#include "legacy/widget/e_form_resource_manager.h"
#include "legacy/widget/e_list_view_sprite.h"
#include "legacy/widget/e_progress_bar_sprite.h"
#include "legacy/widget/e_scroll_bar_sprite.h"
#include "legacy/widget/e_static_frame_sprite.h"
#include "legacy/widget/e_static_text_sprite.h"
#include "legacy/widget/e_text_edit_sprite.h"
#include "legacy/widget/zgl_description_attrs.h"
#include "legacy/widget/zgl_widget_messages.h"
#include "simd/zgl_image_buffer.h"

namespace msg = zgl_widget_messages;

namespace {

constexpr uint32_t kImageFormat = 0x4000001;
// The largest int32_t. SetupWindow both adds the background at this priority and looks for an old
// one by it, so the two uses must agree.
constexpr int32_t kBackgroundPriority = 0x7FFFFFFF;

struct ControlKind {
  const char16_t* tag;
  ESpriteInterface* (EFormResourceManager::*create)(ESpriteInterface*, EDescription*);
};
// CreateControl takes the first entry whose tag matches exactly; a tag that is not listed goes to
// CreateCustomControl.
const ControlKind kControlKinds[] = {
    {u"image", &EFormResourceManager::CreateImageControl},
    {u"static_frame", &EFormResourceManager::CreateStaticFrame},
    {u"static_text", &EFormResourceManager::CreateStaticText},
    {u"progress_bar", &EFormResourceManager::CreateProgressBar},
    {u"button", &EFormResourceManager::CreateButton},
    {u"scroll_bar", &EFormResourceManager::CreateScrollBar},
    {u"edit_text", &EFormResourceManager::CreateTextEdit},
    {u"list_view", &EFormResourceManager::CreateListView},
    {u"combo_list", &EFormResourceManager::CreateComboList},
    {u"object", &EFormResourceManager::CreateObject},
};

EWideString Attr(const EDescription* e, const char16_t* name) { return zglAttrString(e, name, u""); }

// Deletes a widget unless released.
template <class T>
struct Holder {
  T* p;
  explicit Holder(T* widget) : p(widget) {}
  ~Holder() { delete p; }
  // Clearing p leaves the destructor nothing to delete, and the caller owns the widget from here
  // on. Without this call every early return deletes it.
  T* Release() {
    T* out = p;
    p = nullptr;
    return out;
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
};

// A size from a description: at least a pixel, as an image is, and at
// most kMaxControlSide, so that the sums of the widgets' parts stay in
// range whatever a skin says. Without the attribute the fallback (the
// style's own) stands as it is.
constexpr int32_t kMaxControlSide = 32768;
int32_t SizeAttr(const EDescription* e, const char16_t* name, int32_t fallback) {
  const int32_t v = zglAttrInteger(e, name, fallback);
  // With a fallback of 16, a width of 0 becomes 1 and 100000 becomes 32768. A value equal to the
  // fallback is returned unclamped, whether it was written in the description or not.
  return v == fallback ? v : std::clamp(v, 1, kMaxControlSide);
}

bool EndsWith(const EWideString& text, const char16_t* tail) {
  const int32_t n = int32_t(std::char_traits<char16_t>::length(tail));
  // The length is tested first, so Right is never asked for more characters than the text has.
  return int32_t(text.GetLength()) >= n && text.Right(n) == tail;
}

}  // namespace

// Returns 0 on success and 1 on failure. When the background image is missing, the window already
// has its new name and has lost its old background, so a failed call does not leave it as it was.
int32_t EFormResourceManager::SetupWindow(ESpriteInterface* window, EDescription* element) {
  if (!window || !element) return 1;
  const EWideString bg = Attr(element, u"bg");
  window->SetName(Attr(element, u"id").GetString());
  // A window set up again keeps no background of the page before (the
  // "ID_BG" child at the background's priority; a control may share the name).
  for (uint32_t i = window->GetSpriteCount(); i-- > 0;) {
    // The loop runs from the last sprite to the first, so a deletion does not shift the ones still
    // to be visited; with no sprites it does not run at all.
    ESpriteInterface* child = ESpriteInterface::From(window->GetSpriteAt(i));
    if (child && child->GetPriority() == kBackgroundPriority && child->GetName() == u"ID_BG")
      window->DeleteSprite(child);
  }
  if (bg.IsEmpty()) {
    window->CreateImage(kImageFormat, SizeAttr(element, u"width", 128), SizeAttr(element, u"height", 128),
                        32, 0);
    if (ZGL_IMAGE_INFO* image = window->GetInfo()) zglFlipImageRows(image);
    window->SetBackgroundFill(true);
  } else {
    ZGLAnimation* animation = nullptr;
    int32_t r[4];
    // A null result with an animation set means the whole animation; otherwise r holds left, top,
    // width and height.
    const int32_t* rect = ResolveImageReference(bg.GetString(), &animation, r);
    if (!animation || !animation->GetInfo()) {
      ReportWith("", bg, msg::kImageResourceMissing);
      return 1;
    }
    window->DuplicateImage(animation->GetInfo(), 0);
    auto* background = new EAnimationSprite;
    if (rect) {
      // Right and bottom edges in 64 bits: x + width may pass the int range
      // (the view is clipped to the image).
      auto edge = [](int32_t at, int32_t length) {
        // The edges are inclusive: a left of 10 and a width of 100 give a right edge of 109. Sums
        // outside the int32_t range stop at its ends.
        return int32_t(std::clamp<int64_t>(int64_t(at) + length - 1, INT32_MIN, INT32_MAX));
      };
      ZGL_RECT view(r[0], r[1], edge(r[0], r[2]), edge(r[1], r[3]));
      background->CreateImageView(animation->GetInfo(), &view);
    } else {
      background->SetAnimation(animation);
    }
    ZGL_SPRITE_PARAM p;
    background->GetParameters(p);
    p.flags = 0;
    background->SetParameters(p);
    background->SetName(u"ID_BG");
    window->SetBackgroundFill(false);
    // Through the interface, so that "ID_BG" is found by name.
    window->AddSprite(kBackgroundPriority, background);
    background->Show(true);
  }
  // The current parameters are read first, so that only position, hot spot and scale change and
  // the other fields keep their values.
  ZGL_SPRITE_PARAM p;
  window->GetParameters(p);
  p.x = zglAttrInteger(element, u"x", 0);
  p.y = zglAttrInteger(element, u"y", 0);
  p.hotX = p.hotY = 0;
  p.scaleX = p.scaleY = 1.0f;
  window->SetParameters(p);
  window->SetFormResourceManager(this);
  return 0;
}

// The result is ZSL_SUCCESS even when single controls fail, because what AddControl returns is
// ignored.
ZSLResult EFormResourceManager::AddControls(ESpriteInterface* window, EDescription* element) {
  if (!window || !element) return ZSL_SUCCESS;
  // The limits on nested objects count over a whole build, so they restart only when neither
  // AddControls nor CreateObject is already running on this manager.
  if (m_nAddDepth == 0 && m_nNesting == 0) {
    m_nObjectsBuilt = 0;
    m_bNestingReported = false;
  }
  // While this is above zero, a CreateObject reached through a child does not take itself for a
  // new build and reset the counters.
  ++m_nAddDepth;
  for (int32_t i = 0; i < element->GetChildCount(); ++i)
    if (EDescription* child = element->GetChildAt(i)) AddControl(window, child);
  --m_nAddDepth;
  return ZSL_SUCCESS;
}

int32_t EFormResourceManager::AddControl(ESpriteInterface* window, EDescription* element) {
  if (!window || !element) return 1;
  ESpriteInterface* control = CreateControl(window, element);
  if (!control) return 1;
  // Starts from the flags the control already has, including any its "command" element has set.
  // Only the exact words "true" and "false" change a flag; any other value, or none, leaves it
  // alone.
  uint32_t flags = control->GetInterfaceFlags();
  const EWideString group = Attr(element, u"group"), tab = Attr(element, u"tab_stop");
  if (group == u"true") flags |= ESPRITE_GROUP_BOUNDARY;
  if (group == u"false") flags &= ~ESPRITE_GROUP_BOUNDARY;
  if (tab == u"true") flags |= ESPRITE_FOCUSABLE;
  if (tab == u"false") flags &= ~ESPRITE_FOCUSABLE;
  control->SetInterfaceFlags(flags);
  // For an "object" control this position and the name below replace those SetupWindow took from
  // the page, so one page can be placed several times under different ids.
  control->SetSpritePosition(zglAttrInteger(element, u"x", 0), zglAttrInteger(element, u"y", 0));
  control->SetName(Attr(element, u"id").GetString());
  // A control that could not be created has returned above and uses up no priority. Each added one
  // takes the current value and moves the next on by one step, so priorities follow the order of
  // the elements.
  const int32_t priority = window->GetNextControlPriority();
  window->AddSprite(priority, control);
  window->SetNextControlPriority(priority + ESpriteInterface::kControlPriorityStep);
  // A window becomes focusable as soon as one of its controls is. A nested form gets the flag from
  // its own children before it is added here, so it passes on outwards level by level unless
  // tab_stop="false" clears it.
  if (control->GetInterfaceFlags() & ESPRITE_FOCUSABLE)
    window->SetInterfaceFlags(window->GetInterfaceFlags() | ESPRITE_FOCUSABLE);
  control->Show(true);
  return 0;
}

ESpriteInterface* EFormResourceManager::CreateControl(ESpriteInterface* window, EDescription* element) {
  if (!element) return nullptr;
  ESpriteInterface* control = nullptr;
  bool known = false;
  for (const ControlKind& k : kControlKinds)
    if (element->GetTag() == k.tag) {
      control = (this->*k.create)(window, element);
      // Set even when the creator returned null, so that a listed control that failed is not tried
      // again as a custom one.
      known = true;
      break;
    }
  if (!known) control = CreateCustomControl(window, element);
  if (control)
    if (const EDescription* command = zglFindElement(element, u"command")) control->ReadInterfaceDescription(command);
  return control;
}

// Gives null, so here an unlisted tag adds nothing and AddControl returns 1 for it.
ESpriteInterface* EFormResourceManager::CreateCustomControl(ESpriteInterface*, EDescription*) { return nullptr; }

ESpriteInterface* EFormResourceManager::CreateImageControl(ESpriteInterface*, EDescription* element) {
  const EWideString rsrc = Attr(element, u"rsrc");
  ZGLAnimation* animation = nullptr;
  int32_t r[4];
  const int32_t* rect = ResolveImageReference(rsrc.GetString(), &animation, r);
  if (!animation) {
    ReportWith(msg::kImageTag, rsrc, "");
    return nullptr;
  }
  Holder<EAnimationSprite> sprite(new EAnimationSprite);
  // A reference with a rectangle is resolved a second time by GetImage, which yields the view of
  // that part. An empty view is reported, and Holder deletes the unused sprite on that return.
  if (rect) {
    ZGL_IMAGE_INFO view;
    if (!GetImage(rsrc.GetString(), &view) || view.width <= 0 || view.height <= 0) {
      ReportWith(msg::kImageTag, rsrc, msg::kRectOutsideImage);
      return nullptr;
    }
    sprite.p->DuplicateImage(&view, 0);
    sprite.p->SetBackgroundFill(false);
  } else {
    sprite.p->SetAnimation(animation);
  }
  return sprite.Release();
}

// The shared start of the styled creators: the style element, or null
// with the report.
#define FIND_STYLE(prefix)                                           \
  const EWideString styleId = Attr(element, u"style");               \
  EDescription* styleElement = FindStyle(styleId.GetString());       \
  if (!styleElement) {                                               \
    ReportWith(prefix, styleId, msg::kStyleMissing);                 \
    return nullptr;                                                  \
  }

ESpriteInterface* EFormResourceManager::CreateStaticFrame(ESpriteInterface*, EDescription* element) {
  FIND_STYLE("static_frame : ")
  ZGL_FRAME_STYLE style;
  ZGL_IMAGE_INFO views[ZGL_FRAME_VIEWS];
  if (ReadFrameStyle(&style, styleElement, views) != 0) return nullptr;
  Holder<EStaticFrameSprite> frame(new EStaticFrameSprite);
  if (frame.p->CreateFrame(&style, SizeAttr(element, u"width", 16), SizeAttr(element, u"height", 16)) != 0)
    return nullptr;
  return frame.Release();
}

ESpriteInterface* EFormResourceManager::CreateStaticText(ESpriteInterface*, EDescription* element) {
  FIND_STYLE("static_text : ")
  ZGL_TEXT_STYLE style;
  ReadTextStyle(&style, styleElement);
  Holder<EStaticTextSprite> text(new EStaticTextSprite);
  const EWideString caption = Attr(element, u"text");
  const int32_t w = SizeAttr(element, u"width", 16), h = SizeAttr(element, u"height", 16);
  // The style only points at the caption's characters, so caption must stay alive until
  // SetTextStyle has run.
  style.text = caption.GetString();
  // The layout's edges are inclusive: a width of 16 gives a right edge of 15.
  style.layout = ZGL_RECT(0, 0, w - 1, h - 1);
  if (text.p->SetTextStyle(&style, w, h) != ZSL_SUCCESS) return nullptr;
  return text.Release();
}

ESpriteInterface* EFormResourceManager::CreateProgressBar(ESpriteInterface*, EDescription* element) {
  FIND_STYLE("progress_bar : ")
  ZGL_PROGRESS_BAR_STYLE style;
  ZGL_IMAGE_INFO views[ZGL_PROGRESS_VIEWS];
  if (ReadProgressBarStyle(&style, styleElement, views) != 0) return nullptr;
  // The "width" attribute is the length along the bar in both directions; the thickness comes from
  // the way image if there is one. With width 150, a horizontal bar whose way image is 12 high
  // becomes 150 by 12, and a vertical one whose image is 12 wide becomes 12 by 150.
  const int32_t length = SizeAttr(element, u"width", 16);
  const ZGL_IMAGE_INFO* way = style.frameWay;
  if (style.horizontal) {
    style.width = length;
    style.height = way ? way->height : style.height;
  } else {
    style.height = length;
    style.width = way ? way->width : style.width;
  }
  Holder<EProgressBarSprite> bar(new EProgressBarSprite);
  if (bar.p->CreateProgressBar(&style) != 0) return nullptr;
  return bar.Release();
}

ESpriteInterface* EFormResourceManager::CreateButton(ESpriteInterface*, EDescription* element) {
  FIND_STYLE("button : ")
  ZGL_BUTTON_STYLE style;
  ZGL_IMAGE_INFO views[ZGL_BUTTON_VIEWS];
  if (ReadButtonStyle(&style, styleElement, views) != 0) return nullptr;
  if (style.type > 2) {
    style.width = SizeAttr(element, u"width", 16);
    style.height = SizeAttr(element, u"height", 16);
  }
  const EWideString caption = Attr(element, u"text");
  // Every state shares the one caption, and caption must outlive the CreateButton call below.
  for (ZGL_TEXT_STYLE& t : style.texts) t.text = caption.GetString();
  Holder<EButtonSprite> button(new EButtonSprite);
  if (button.p->CreateButton(&style) != ZSL_SUCCESS) return nullptr;
  const EWideString focus = Attr(element, u"focus_se"), pushed = Attr(element, u"pushed_se");
  // A missing or empty sound attribute leaves the button's own setting as it is after
  // CreateButton.
  if (!focus.IsEmpty()) button.p->SetFocusSound(focus.GetString());
  if (!pushed.IsEmpty()) button.p->SetPushSound(pushed.GetString());
  return button.Release();
}

ESpriteInterface* EFormResourceManager::CreateScrollBar(ESpriteInterface* window, EDescription* element) {
  FIND_STYLE("scroll_bar : ")
  ZGL_SCROLL_BAR_STYLE style;
  ZGL_IMAGE_INFO views[ZGL_SCROLL_VIEWS];
  if (ReadScrollBarStyle(&style, styleElement, views) != 0) return nullptr;
  const EWideString id = Attr(element, u"id");
  const ZGL_IMAGE_INFO* up = style.up.images[0];
  const ZGL_IMAGE_INFO* down = style.down.images[0];
  EWideString target;
  if (style.horizontal) {
    style.width = SizeAttr(element, u"width", style.width);
    const int32_t dw = down ? down->width : 0, uw = up ? up->width : 0;
    style.downX = style.width - dw;
    // With a width of 200 and end buttons 16 wide, the down button starts at 184 and the track is
    // 168 long. A missing button image counts as 0.
    style.trackLength = style.width - dw - uw;
    if (EndsWith(id, u"_HSB")) target = id.Left(int32_t(id.GetLength()) - 4);
  } else {
    // A vertical bar also takes its length from "width", not from "height".
    style.height = SizeAttr(element, u"width", style.height);
    const int32_t dh = down ? down->height : 0, uh = up ? up->height : 0;
    style.downY = style.height - dh;
    style.trackLength = style.height - dh - uh;
    // An id of "list_VSB" names the target "list". An id that is just "_VSB" leaves the target
    // empty, and nothing is attached.
    if (EndsWith(id, u"_VSB")) target = id.Left(int32_t(id.GetLength()) - 4);
  }
  Holder<EScrollBarSprite> bar(new EScrollBarSprite);
  if (bar.p->CreateScrollBar(&style) != ZSL_SUCCESS) return nullptr;
  // The lookup sees only controls already added to the window, so the target's element has to come
  // before the scroll bar's in the page.
  if (!target.IsEmpty() && window)
    if (ESpriteInterface* found = window->FindSpriteByName(target.GetString())) bar.p->AttachTarget(found);
  return bar.Release();
}

ESpriteInterface* EFormResourceManager::CreateTextEdit(ESpriteInterface*, EDescription* element) {
  FIND_STYLE("edit_text : ")
  ZGL_EDIT_STYLE style;
  ZGL_IMAGE_INFO views[ZGL_EDIT_VIEWS];
  if (ReadEditStyle(&style, styleElement, views) != 0) return nullptr;
  style.width = SizeAttr(element, u"width", style.width);
  style.height = SizeAttr(element, u"height", style.height);
  Holder<ETextEditSprite> edit(new ETextEditSprite);
  if (edit.p->CreateEdit(&style) != 0) return nullptr;
  const EWideString text = Attr(element, u"text");
  edit.p->SetEditText(text.GetString());
  return edit.Release();
}

ESpriteInterface* EFormResourceManager::CreateListView(ESpriteInterface*, EDescription* element) {
  FIND_STYLE("list_view : ")
  ZGL_LIST_VIEW_STYLE style;
  if (ReadListViewStyle(&style, styleElement) != 0) return nullptr;
  style.width = SizeAttr(element, u"width", 16);
  style.height = SizeAttr(element, u"height", 16);
  Holder<EListViewSprite> list(new EListViewSprite);
  if (list.p->CreateListView(&style) != 0) return nullptr;
  return list.Release();
}

ESpriteInterface* EFormResourceManager::CreateComboList(ESpriteInterface*, EDescription* element) {
  FIND_STYLE("combo_list : ")
  // Large records: kept off the stack.
  std::unique_ptr<ZGL_COMBO_LIST_STYLE> style(new ZGL_COMBO_LIST_STYLE);
  // Style and views are declared before combo, so they outlast both the CreateComboList call and
  // the deletion of a sprite that failed.
  std::unique_ptr<ZGL_IMAGE_INFO[][ZGL_COMBO_PART_VIEWS]> views(new ZGL_IMAGE_INFO[5][ZGL_COMBO_PART_VIEWS]);
  if (ReadComboListStyle(style.get(), styleElement, views.get()) != 0) return nullptr;
  style->width = SizeAttr(element, u"width", 16);
  style->height = SizeAttr(element, u"height", 16);
  Holder<EComboListSprite> combo(new EComboListSprite);
  if (combo.p->CreateComboList(style.get()) != 0) return nullptr;
  return combo.Release();
}

#undef FIND_STYLE

ESpriteInterface* EFormResourceManager::CreateObject(ESpriteInterface*, EDescription* element) {
  const EWideString pageId = Attr(element, u"style");
  EDescription* page = FindPage(pageId.GetString());
  if (!page) {
    ReportWith(msg::kObjectPrefix, pageId, msg::kPageMissing);
    return nullptr;
  }
  if (m_nNesting == 0 && m_nAddDepth == 0) {  // an object made on its own is a build of its own
    m_nObjectsBuilt = 0;
    m_bNestingReported = false;
  }
  // A page may contain itself until a limit is hit. After that first refusal, any page still being
  // built is refused at once. Otherwise a page holding two objects of itself would open a second
  // branch at each level on the way back, doubling the work until kMaxObjects stopped it.
  const bool looping = m_bNestingReported && std::find(m_objectPages.begin(), m_objectPages.end(), page) !=
                                                 m_objectPages.end();
  if (m_nNesting >= kMaxNesting || m_nObjectsBuilt >= kMaxObjects || looping) {
    // Once for the build: the refused siblings would repeat it by the hundred.
    if (!m_bNestingReported) ReportError(msg::kNestedTooDeep);
    m_bNestingReported = true;
    return nullptr;
  }
  // Only ever goes up during a build, so forms that fail later count as well, while m_nNesting
  // falls again as each form ends.
  ++m_nObjectsBuilt;
  ++m_nNesting;
  m_objectPages.push_back(page);
  Holder<ESpriteInterface> form(new ESpriteInterface);
  // AddControls is skipped when SetupWindow fails. As it reports success regardless of its
  // children, only SetupWindow decides whether the form is kept.
  const bool built = SetupWindow(form.p, page) == 0 && AddControls(form.p, page) == ZSL_SUCCESS;
  // Undoes the push and the count for both outcomes; a return added between them and here would
  // leave the manager believing it is still inside this page.
  m_objectPages.pop_back();
  --m_nNesting;
  return built ? form.Release() : nullptr;
}

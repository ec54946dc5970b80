/*
 * Makes a sprite draw and react through a form tree that it owns, alongside its ordinary child
 * sprites. UpdateFrame advances the form and requests a repaint, OnBeginPaint records the form
 * into a draw list, and the two paint methods replay that list after the base class has painted.
 * Calls by path look for a form item first; getters fall back to the base sprite when none
 * matches, while several setters apply to both. Mouse events go to the item under the pointer, and
 * to the base class if no item takes them. The form and the draw list are shared state, guarded by
 * the sprite's lock.
 */
#include "common/mirelglx/sprite/mglx_sprite_formed.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/sprite/mgl_basic_form_containers.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "system/s_file_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFormed, "MirelGL::MGLSpriteFormed")

using Item = MGLBasicForm::Item;

MGLSpriteFormed::MGLSpriteFormed() = default;

// Detaching comes first because the teardown below takes no lock of its own. The draw list is
// emptied before the form that filled it is deleted, the same order as in SetForm and ReleaseForm.
MGLSpriteFormed::~MGLSpriteFormed() {
  DetachSyncTimeout(kDetachTimeout);
  m_drawList.Clear();
  delete m_pForm;
  m_pForm = nullptr;
  m_bHasForm = false;
}

void MGLSpriteFormed::SetSkinManager(MGLSkinManager* skin) { m_refSkin = static_cast<MGLObject*>(skin); }

// The reference is held as a plain MGLObject, so the class is checked before the downcast. An
// empty reference or an object of another class gives null.
MGLSkinManager* MGLSpriteFormed::GetSkinManager() const {
  MGLObject* object = m_refSkin.Get();
  if (!object || !object->IsKindOf(&MGLSkinManager::m_RuntimeClass)) return nullptr;
  return static_cast<MGLSkinManager*>(object);
}

void MGLSpriteFormed::SetFormParser(MGLBasicFormParser* parser) { m_refParser = parser; }

// Takes ownership of the form and deletes the previous one. Null just removes the current form and
// leaves the centre position as it was. The skin and parser references stay, unlike in
// ReleaseForm.
void MGLSpriteFormed::SetForm(MGLBasicForm* form) {
  {
    SyncLock lock(this);
    // Without this test, setting the same form again would delete it and then store the dangling
    // pointer.
    if (form == m_pForm) return;
    m_drawList.Clear();
    delete m_pForm;
    m_pForm = form;
    m_bHasForm = form != nullptr;
    if (!form) return;
    form->SetOwnerSprite(this);
  }
  const MGLImageRect& r = form->GetRect();
  // Moves the sprite's centre by the negated form origin: a form rectangle starting at (-20, -10)
  // gives a centre of (20, 10).
  SetCenterPosition(-double(r.x), -double(r.y));
}

// Drops everything tied to the form: skin, child sprites, recorded drawing, parser and the form
// itself. Pointers to form items obtained earlier are invalid afterwards.
void MGLSpriteFormed::ReleaseForm() {
  m_refSkin = nullptr;
  ClearChildren();
  SyncLock lock(this);
  m_drawList.Clear();
  m_refParser = nullptr;
  delete m_pForm;
  m_pForm = nullptr;
  m_bHasForm = false;
}

void MGLSpriteFormed::PaintFormToList(MGLDrawImageParamList* list) {
  if (m_pForm && list) m_pForm->Paint(list);
}

// Apart from what CopySpriteTo transfers, this hands over just the skin reference. The form has a
// single owner, so its pointer must not be shared with the copy.
MGLObject* MGLSpriteFormed::Duplicate() {
  auto* copy = new MGLSpriteFormed;
  if (!copy) return nullptr;
  CopySpriteTo(copy);
  copy->m_refSkin = m_refSkin.Get();
  return copy;
}

// Stores the base sprite's data followed by the skin's name, not the skin itself. The string is
// written even when there is no mapper, skin or name, so ReadData finds the same layout each time.
// Zero means success.
ZSLResult MGLSpriteFormed::WriteData(MSystem::SFileInterface* file) {
  if (!file) return 1;
  if (const ZSLResult r = MGLSprite::WriteData(file); r != 0) return r;
  MSystem::SString name;
  if (MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent())
    if (MGLObject* skin = m_refSkin.Get())
      if (const char16_t* found = mapper->GetObjectName(skin)) name = found;
  // A short write is a failure: the record would not read back.
  return file->WriteString(name) != 0 ? 1 : 0;
}

ZSLResult MGLSpriteFormed::ReadData(MSystem::SFileInterface* file) {
  if (!file) return 1;
  if (const ZSLResult r = MGLSprite::ReadData(file); r != 0) return r;
  MSystem::SString name;
  if (file->ReadString(name) != 0) return 1;
  // The skin is resolved by name through the current mapper. With a mapper, an empty or unknown
  // name, or an object that is no skin manager, clears the reference; without one, the existing
  // reference is kept.
  if (MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent()) {
    ZSLObject* found = name.IsEmpty() ? nullptr : mapper->FindObject(name.GetString());
    MGLObject* skin = nullptr;
    if (found && found->IsKindOf(&MGLSkinManager::m_RuntimeClass)) skin = static_cast<MGLObject*>(found);
    m_refSkin = skin;
  }
  return 0;
}

void MGLSpriteFormed::UpdateFrame(uint32_t msecElapsed) {
  MGLSprite::UpdateFrame(msecElapsed);
  // The redraw request is noted and cleared under the lock, but posted after the lock is released.
  bool redraw = false;
  {
    SyncLock lock(this);
    if (!m_pForm) return;
    m_pForm->Advance(msecElapsed);
    if (m_pForm->NeedsRedraw()) {
      m_pForm->ClearRedraw();
      redraw = true;
    }
  }
  if (redraw) PostUpdate(nullptr);
}

void MGLSpriteFormed::OnBeginPaint() {
  MGLSprite::OnBeginPaint();
  SyncLock lock(this);
  m_drawList.Clear();
  // The list was just cleared, so a hidden sprite, or one with a transparency of 256 or more,
  // replays nothing for its form in this paint.
  if (IsVisible() && GetTransparency() < 256) PaintFormToList(&m_drawList);
}

void MGLSpriteFormed::PostUpdate(const MGLImageRect* rect) {
  if (!m_pForm) {
    MGLSprite::PostUpdate(rect);
    return;
  }
  // With a form the whole sprite is repainted.
  if (GetUpdateState() == 2) return;
  // The caller's rectangle is dropped and null is passed on instead.
  MGLSprite::PostUpdate(nullptr);
}

// The base class paints first, so the form's recorded images land on top of that output.
void MGLSpriteFormed::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  MGLSprite::PaintChildren(context, eye);
  SyncLock lock(this);
  m_drawList.DrawTo(context);
}

void MGLSpriteFormed::PaintChildrenToList(MGLDrawImageParamList* list, int32_t eye) {
  MGLSprite::PaintChildrenToList(list, eye);
  if (!list) return;
  SyncLock lock(this);
  list->AddList(m_drawList);
}

// Without a form, or when buffered, the base class answers. Otherwise the form's rectangle is
// widened by the margin and converted to global coordinates. On failure the caller's rectangle is
// left untouched.
bool MGLSpriteFormed::GetRectangle(MGLImageRect* rect) {
  if (!rect) return false;
  SyncLock lock(this);
  if (!m_pForm || IsBuffered()) return MGLSprite::GetRectangle(rect);
  const MGLImageRect& f = m_pForm->GetRect();
  auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // Right and bottom are inclusive, hence the -1: x = 10 and w = 100 end at 109 before the margin
  // is added. The sums run in 64 bits and are then clamped, so extreme rectangles cannot overflow
  // int32_t.
  MGLImageRect local(sat(int64_t(f.x) - kFormRectMargin), sat(int64_t(f.y) - kFormRectMargin),
                     sat(int64_t(f.x) + f.w - 1 + kFormRectMargin), sat(int64_t(f.y) + f.h - 1 + kFormRectMargin));
  if (!LocalToGlobalRect(&local)) return false;
  *rect = local;
  return true;
}

bool MGLSpriteFormed::IsHitSprite(double x, double y) {
  if (MGLSprite::IsHitSprite(x, y)) return true;
  SyncLock lock(this);
  return m_pForm && m_pForm->HitTest(S2DFloatVector(float(x), float(y)));
}

// --- Operations by id -------------------------------------------------------

Item* MGLSpriteFormed::FindFormItem(const char16_t* path) {
  if (!m_pForm || !path) return nullptr;
  return m_pForm->FindItem(path);
}

bool MGLSpriteFormed::IsSpriteVisible(const char16_t* path) {
  SyncLock lock(this);
  if (Item* item = FindFormItem(path)) return item->IsVisible();
  return MGLSprite::IsSpriteVisible(path);
}

bool MGLSpriteFormed::SetSpriteVisible(const char16_t* path, bool visible) {
  SyncLock lock(this);
  Item* item = FindFormItem(path);
  if (item) {
    item->SetVisible(visible);
    item->InvalidateForms();
  }
  // The base call stands first in the || so that it runs even when an item was found. Swapping the
  // operands would skip it. The other setters ending this way depend on the same order.
  return MGLSprite::SetSpriteVisible(path, visible) || item;
}

int32_t MGLSpriteFormed::GetSpriteTransparency(const char16_t* path) {
  SyncLock lock(this);
  if (Item* item = FindFormItem(path)) return int32_t(item->GetTransparency());
  return MGLSprite::GetSpriteTransparency(path);
}

bool MGLSpriteFormed::SetSpriteTransparency(const char16_t* path, int32_t transparency) {
  SyncLock lock(this);
  Item* item = FindFormItem(path);
  if (item) {
    item->SetTransparency(uint32_t(transparency));
    item->InvalidateForms();
  }
  return MGLSprite::SetSpriteTransparency(path, transparency) || item;
}

// Gives the item's bounding box in the coordinates of the outermost form reached. A null rect
// still returns true for an existing item, so the call can serve as an existence test.
bool MGLSpriteFormed::GetSpriteRectangle(const char16_t* path, MGLImageRect* rect) {
  SyncLock lock(this);
  Item* item = FindFormItem(path);
  if (!item) return MGLSprite::GetSpriteRectangle(path, rect);
  if (!rect) return true;
  const MGLImageRect& r = item->GetRect();
  const float x0 = float(r.x), y0 = float(r.y), x1 = float(int64_t(r.x) + r.w - 1), y1 = float(int64_t(r.y) + r.h - 1);
  S2DFloatVector corners[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  // Through the item's transformation, then each enclosing sub-form's.
  int32_t depth = 0;
  // The climb goes from item to form to parent item until a form has no parent. The depth limit
  // ends it after 256 levels.
  for (Item* at = item; at && depth < 256; ++depth) {
    for (auto& c : corners) c = at->LocalToForm(c);
    MGLBasicForm* form = at->GetForm();
    at = form ? form->GetParentItem() : nullptr;
  }
  // Transformed corners may be rotated or mirrored, so the box is taken from the minimum and
  // maximum of all four. It then grows by one pixel per side: an untransformed item at (10, 20)
  // sized 30 by 40 spans 10..39 and 20..59, and yields 9, 19, 40, 60.
  float l = corners[0].x, t = corners[0].y, rr = corners[0].x, b = corners[0].y;
  for (const auto& c : corners) {
    l = std::min(l, c.x);
    t = std::min(t, c.y);
    rr = std::max(rr, c.x);
    b = std::max(b, c.y);
  }
  // Clamping comes before the cast because converting an out-of-range double to int32_t is
  // undefined.
  auto round = [](double v) { return int32_t(std::clamp<double>(std::round(v), INT32_MIN, INT32_MAX)); };
  *rect = MGLImageRect(round(l - 1.0), round(t - 1.0), round(rr + 1.0), round(b + 1.0));
  return true;
}

bool MGLSpriteFormed::GetSpriteText(const char16_t* path, MSystem::SString* text) {
  SyncLock lock(this);
  if (auto* item = zsl_cast<MGLBasicForm::Sprite>(FindFormItem(path))) {
    MGLSprite* hosted = item->GetSprite();
    // An item that hosts no sprite still counts as found: the text comes back empty and the base
    // class is not asked.
    if (!hosted) {
      if (text) *text = u"";
      return true;
    }
    return hosted->GetText(text);
  }
  return MGLSprite::GetSpriteText(path, text);
}

bool MGLSpriteFormed::SetSpriteText(const char16_t* path, const char16_t* text) {
  SyncLock lock(this);
  if (auto* item = zsl_cast<MGLBasicForm::Sprite>(FindFormItem(path))) {
    if (MGLSprite* hosted = item->GetSprite()) hosted->SetText(text);
    // True means that the path matched a sprite item, even if that item hosts nothing to receive
    // the text.
    return true;
  }
  return MGLSprite::SetSpriteText(path, text);
}

bool MGLSpriteFormed::SetSpriteTextFont(const char16_t* path, const char16_t* face, int32_t size) {
  SyncLock lock(this);
  if (auto* item = zsl_cast<MGLBasicForm::Sprite>(FindFormItem(path))) {
    if (MGLSprite* hosted = item->GetSprite()) hosted->SetTextFont(face, size);
    return true;
  }
  return MGLSprite::SetSpriteTextFont(path, face, size);
}

// A matching form item settles the call: a selector tries the name as a frame, then an image item
// loads it through the parser, and failing both the result is false with no fallback. When no item
// matches, the name is parsed as a skin reference and attached to the child sprite with that ID.
bool MGLSpriteFormed::SetSpriteImage(const char16_t* path, const char16_t* name) {
  if (!name) return false;
  SyncLock lock(this);
  if (Item* item = FindFormItem(path)) {
    if (auto* selector = zsl_cast<MGLBasicForm::ImageSelector>(item))
      if (selector->SelectFrameByName(name, nullptr, 0)) {
        item->InvalidateForms();
        return true;
      }
    auto* image = zsl_cast<MGLBasicForm::Image>(item);
    MGLBasicFormParser* parser = m_refParser.Get();
    if (image && parser) {
      image->SetImage(parser->GetImage(name, nullptr));
      item->InvalidateForms();
      return true;
    }
    return false;
  }
  MGLSkinManager* skin = GetSkinManager();
  if (!skin) return false;
  MGLSkinManager::ImageReference ref;
  if (skin->ParseImageReference(ref, name) != 0 || !ref.pImage) return false;
  MGLSprite* target = FindSpriteByID(path);
  if (!target) return false;
  target->AttachAnimation(ref.pImage, ref.pRect);
  return true;
}

// Image objects go straight to the base class; form items are not looked up here.
bool MGLSpriteFormed::SetSpriteImage(const char16_t* path, MGLImageObject* image) {
  return MGLSprite::SetSpriteImage(path, image);
}

bool MGLSpriteFormed::IsSpriteEnabled(const char16_t* path) {
  SyncLock lock(this);
  if (Item* item = FindFormItem(path)) return !item->IsDisabled();
  return MGLSprite::IsSpriteEnabled(path);
}

bool MGLSpriteFormed::SetSpriteEnable(const char16_t* path, bool on) {
  SyncLock lock(this);
  Item* item = FindFormItem(path);
  if (item) item->SetDisabled(!on);
  return MGLSprite::SetSpriteEnable(path, on) || item;
}

// A form item has a single value, so direction matters just for the base class.
int32_t MGLSpriteFormed::GetSpriteScrollPos(const char16_t* path, int32_t direction) {
  SyncLock lock(this);
  if (Item* item = FindFormItem(path)) return item->GetValue();
  return MGLSprite::GetSpriteScrollPos(path, direction);
}

bool MGLSpriteFormed::SetSpriteScrollPos(const char16_t* path, int32_t position, int32_t direction) {
  SyncLock lock(this);
  Item* item = FindFormItem(path);
  // Negative positions become 0 for the item, while the base class receives the original value.
  if (item) item->SetValue(std::max(position, 0));
  return MGLSprite::SetSpriteScrollPos(path, position, direction) || item;
}

int32_t MGLSpriteFormed::GetSpriteScrollRange(const char16_t* path, int32_t direction) {
  SyncLock lock(this);
  // The item's range is unsigned, so it is capped before the cast: 3000000000 is reported as
  // 2147483647 rather than a negative number.
  if (Item* item = FindFormItem(path)) return int32_t(std::min<uint32_t>(item->GetRange(), INT32_MAX));
  return MGLSprite::GetSpriteScrollRange(path, direction);
}

bool MGLSpriteFormed::SetSpriteScrollRange(const char16_t* path, int32_t range, int32_t direction) {
  SyncLock lock(this);
  Item* item = FindFormItem(path);
  if (item) item->SetRange(uint32_t(std::max(range, 0)));
  return MGLSprite::SetSpriteScrollRange(path, range, direction) || item;
}

bool MGLSpriteFormed::IsSpriteButtonChecked(const char16_t* path) {
  SyncLock lock(this);
  if (auto* button = zsl_cast<MGLBasicForm::Button>(FindFormItem(path))) return button->IsChecked();
  return MGLSprite::IsSpriteButtonChecked(path);
}

// A form button takes the change alone; unlike the visibility or scroll setters, the base class is
// not called as well.
bool MGLSpriteFormed::CheckSpriteButton(const char16_t* path, bool check) {
  SyncLock lock(this);
  if (auto* button = zsl_cast<MGLBasicForm::Button>(FindFormItem(path))) {
    button->SetCheck(check);
    return true;
  }
  return MGLSprite::CheckSpriteButton(path, check);
}

// --- Mouse ------------------------------------------------------------------

int32_t MGLSpriteFormed::FormButtonOf(uint64_t flags) {
  const uint32_t b = uint32_t(flags >> 16) & 0xFF;
  return b == 1 ? 1 : b == 2 ? 2 : 0;
}

bool MGLSpriteFormed::OnMouseMove(double x, double y, uint64_t flags) {
  {
    SyncLock lock(this);
    if (m_pForm) {
      S2DFloatVector local;
      // HitTestItem returns the item under the point and fills in the position local to it. A hit
      // consumes the move and repaints the sprite, so the base class sees moves just outside the
      // items.
      if (Item* item = m_pForm->HitTestItem(&local, S2DFloatVector(float(x), float(y)))) {
        item->OnMouseMove(local);
        PostUpdate(nullptr);
        return true;
      }
    }
  }
  return MGLSprite::OnMouseMove(x, y, flags);
}

// Both the form and the base class are told, because a leave event has no position to choose
// between them.
void MGLSpriteFormed::OnMouseLeave(uint64_t flags) {
  {
    SyncLock lock(this);
    if (m_pForm) m_pForm->OnMouseLeave();
  }
  MGLSprite::OnMouseLeave(flags);
}

bool MGLSpriteFormed::OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) {
  {
    SyncLock lock(this);
    if (m_pForm) {
      S2DFloatVector local;
      if (Item* item = m_pForm->HitTestItem(&local, S2DFloatVector(float(x), float(y))))
        if (item->OnMouseWheel(local, float(delta) / 256.0f)) return true;
    }
  }
  return MGLSprite::OnMouseWheel(delta, x, y, flags);
}

bool MGLSpriteFormed::OnMouseButtonDown(double x, double y, uint64_t flags) {
  {
    SyncLock lock(this);
    if (m_pForm) {
      S2DFloatVector local;
      if (Item* item = m_pForm->HitTestItem(&local, S2DFloatVector(float(x), float(y))))
        if (item->OnButtonDown(local, FormButtonOf(flags))) return true;
    }
  }
  return MGLSprite::OnMouseButtonDown(x, y, flags);
}

bool MGLSpriteFormed::OnMouseButtonUp(double x, double y, uint64_t flags) {
  {
    SyncLock lock(this);
    if (m_pForm) {
      S2DFloatVector local;
      if (Item* item = m_pForm->HitTestItem(&local, S2DFloatVector(float(x), float(y))))
        if (item->OnButtonUp(local, FormButtonOf(flags))) return true;
    }
  }
  return MGLSprite::OnMouseButtonUp(x, y, flags);
}

}  // namespace MirelGL

// The formed sprite over a basic form, and the container items: sub-forms
// (scrolling, dragging, nested routing) and hosted sprites.
#include "common/mirelglx/sprite/mglx_sprite_formed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/sprite/mgl_basic_form_containers.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "support/memory_file.h"

namespace MirelGL {
namespace mglx_sprite_formed_test {

using Form = MGLBasicForm;
using V = S2DFloatVector;
using test_support::MemoryFile;

// An item hit inside its rectangle that records what reaches it.
class Box : public Form::Item {
 public:
  Box(std::string tag, std::vector<std::string>* log, int32_t x, int32_t y, int32_t w, int32_t h)
      : m_tag(std::move(tag)), m_log(log) {
    // The rectangle starts at the item's own origin and the position alone moves it, so logged
    // points count from the box's corner. For a box at 10,10 the form point 15,16 is logged as
    // 5,6.
    SetRect(MGLImageRect(0, 0, w, h));
    SetPosition(V(float(x), float(y)));
  }
  // Takes a point in form coordinates. The right and bottom edges are exclusive, and a point that
  // cannot be converted to local coordinates counts as a miss.
  bool HitTest(const V& p) override {
    V l;
    return FormToLocal(&l, p) && l.x >= 0 && l.y >= 0 && l.x < m_rect.w && l.y < m_rect.h;
  }
  void OnMouseMove(const V& p) override { m_log->push_back("move " + m_tag + " " + Pt(p)); }
  bool OnButtonDown(const V& p, int32_t b) override {
    m_log->push_back("down " + m_tag + " " + Pt(p) + " b" + std::to_string(b));
    return true;
  }
  bool OnButtonUp(const V& p, int32_t b) override {
    m_log->push_back("up " + m_tag + " " + Pt(p) + " b" + std::to_string(b));
    return true;
  }
  int32_t GetValue() const override { return m_value; }
  void SetValue(int32_t v) override { m_value = v; }
  // Coordinates are cut to whole numbers so that the log can be compared as plain text.
  static std::string Pt(const V& p) { return std::to_string(int(p.x)) + "," + std::to_string(int(p.y)); }

 private:
  std::string m_tag;
  std::vector<std::string>* m_log;
  // Starts away from zero so that a write of 0 can be told from no write at all.
  int32_t m_value = 7;
};

// Stands in for a sprite that handles its input: the handlers log and return true. Button flags
// are logged raw, which lets a test check how the button number is packed. The log is borrowed and
// must outlive the calls.
class ListeningSprite : public MGLSprite {
 public:
  explicit ListeningSprite(std::vector<std::string>* log) : m_log(log) {}
  bool OnMouseMove(double x, double y, uint64_t) override {
    m_log->push_back("sprite move " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    return true;
  }
  bool OnMouseButtonDown(double, double, uint64_t flags) override {
    m_log->push_back("sprite down " + std::to_string(flags));
    return true;
  }
  bool OnMouseWheel(int32_t delta, double, double, uint64_t) override {
    m_log->push_back("sprite wheel " + std::to_string(delta));
    return true;
  }
  bool OnCommand(const char16_t* command, uint64_t, uint64_t, int32_t, bool) override {
    std::string s;
    // Narrowing to char is enough for the ASCII command names used here. The loop needs a
    // terminated, non-null string.
    for (; *command; ++command) s += char(*command);
    m_log->push_back("command " + s);
    return true;
  }

 private:
  std::vector<std::string>* m_log;
};

// The caller owns the new form. The tests either hand it to a sprite or sub-form and do not delete
// it themselves, or delete it as ScrollFixture does.
Form* MakeForm(int32_t w, int32_t h) {
  auto* form = new Form;
  form->SetRect(MGLImageRect(0, 0, w, h));
  return form;
}

// ---- Formed sprite ----

TEST(SpriteFormed, ItemRectangleThroughItsTransformation) {
  MGLSpriteFormed sprite;
  Form* form = MakeForm(100, 100);
  std::vector<std::string> log;
  form->AddItem(new Box("a", &log, 10, 20, 30, 40), u"a");
  sprite.SetForm(form);
  MGLImageRect r;
  // The result is padded by one pixel, and w and h carry the right and bottom edges rather than a
  // size. Left is 10 - 1 = 9; the last column is 10 + 30 - 1 = 39, so right is 40. Likewise top is
  // 19 and bottom 59 + 1 = 60.
  ASSERT_TRUE(sprite.GetSpriteRectangle(u"a", &r));
  EXPECT_EQ(r.x, 9);
  EXPECT_EQ(r.y, 19);
  EXPECT_EQ(r.w, 40);
  EXPECT_EQ(r.h, 60);
}

TEST(SpriteFormed, FormRectangleGrowsWithoutBuffer) {
  MGLSpriteFormed sprite;
  MGLImageRect r;
  sprite.SetForm(MakeForm(100, 50));
  // An unbuffered form may draw outside itself, so its rectangle grows by 4096 on each side. As
  // above, w and h are edges: the last column of a form 100 wide is 99, giving 99 + 4096.
  ASSERT_TRUE(sprite.GetRectangle(&r));
  EXPECT_EQ(r.x, -4096);
  EXPECT_EQ(r.y, -4096);
  EXPECT_EQ(r.w, 99 + 4096);
  EXPECT_EQ(r.h, 49 + 4096);
  EXPECT_EQ(sprite.GetCenterPosition().x, 0.0);
}

TEST(SpriteFormed, IdNamingItemAndSpriteSetsBoth) {
  MGLSpriteFormed sprite;
  Form* form = MakeForm(100, 100);
  std::vector<std::string> log;
  auto* box = new Box("v", &log, 0, 0, 10, 10);
  form->AddItem(box, u"v");
  sprite.SetForm(form);
  auto* child = new MGLSprite;
  // The child shares its ID with the form item, so one call by ID has to reach both of them.
  child->SetID(u"v");
  sprite.AddChild(child);

  EXPECT_TRUE(sprite.SetSpriteVisible(u"v", false));
  EXPECT_FALSE(box->IsVisible());
  EXPECT_FALSE(child->IsVisible());
  EXPECT_TRUE(sprite.SetSpriteTransparency(u"v", 100));
  EXPECT_EQ(box->GetTransparency(), 100u);
  EXPECT_EQ(child->GetTransparency(), 100);
  EXPECT_TRUE(sprite.SetSpriteScrollPos(u"v", -5, 0));
  EXPECT_EQ(box->GetValue(), 0);  // negatives reach the item as 0
  EXPECT_EQ(sprite.GetSpriteScrollPos(u"v", 0), 0);
  EXPECT_TRUE(sprite.SetSpriteEnable(u"v", false));
  EXPECT_FALSE(sprite.IsSpriteEnabled(u"v"));
  // The child is taken out before it is deleted, so the sprite is not left with a pointer to freed
  // memory.
  sprite.RemoveChild(child);
  delete child;
}

TEST(SpriteFormed, HiddenSpritePaintsNothingButAdvances) {
  // Declared before the sprite, so it is destroyed after it and the form's item never outlives the
  // image it points to.
  auto image = std::make_unique<MGLImage>();  // the item only refers to it
  MGLSpriteFormed sprite;
  Form* form = MakeForm(20, 20);
  ASSERT_EQ(image->CreateImage(4, 4, 0x4000001, 32, 0), 0);
  auto* item = new Form::Image;
  item->SetImage(image.get());
  form->AddItem(item, u"img");
  sprite.SetForm(form);
  sprite.OnBeginPaint();
  EXPECT_EQ(sprite.GetDrawList()->GetCount(), 1u);
  sprite.SetVisible(false);
  sprite.OnBeginPaint();
  EXPECT_EQ(sprite.GetDrawList()->GetCount(), 0u);
  // Marks the form dirty while the sprite is hidden. UpdateFrame clearing the mark shows that
  // hiding stops painting but not the passing of time.
  form->Invalidate();
  sprite.UpdateFrame(10);
  EXPECT_FALSE(form->NeedsRedraw());  // the form was still advanced
}

TEST(SpriteFormed, MouseOverAnItemSkipsTheSprite) {
  MGLSpriteFormed sprite;
  Form* form = MakeForm(100, 100);
  std::vector<std::string> log;
  form->AddItem(new Box("a", &log, 10, 10, 20, 20), u"a");
  sprite.SetForm(form);
  EXPECT_TRUE(sprite.OnMouseMove(15, 16, 0));
  // The button number sits above bit 16 of the flags: 1 << 16 reaches the item as button 1. The
  // release below carries 7 there and arrives as button 0.
  EXPECT_TRUE(sprite.OnMouseButtonDown(15, 16, uint64_t(1) << 16));
  EXPECT_TRUE(sprite.OnMouseButtonUp(15, 16, uint64_t(7) << 16));
  EXPECT_EQ(log, (std::vector<std::string>{"move a 5,6", "down a 5,6 b1", "up a 5,6 b0"}));
  EXPECT_TRUE(sprite.IsHitSprite(15, 16));
}

TEST(SpriteFormed, StreamWithoutMapperKeepsTheReference) {
  MGLSpriteFormed sprite;
  MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&sprite, &out), 0);
  MemoryFile in(out.Contents());
  // ReadObject creates the object from the stream itself, and the caller owns what it returns.
  std::unique_ptr<MGLObject> back(MGLObject::ReadObject(&in));
  ASSERT_NE(zsl_cast<MGLSpriteFormed>(back.get()), nullptr);
  // A short stream fails instead of succeeding.
  std::vector<uint8_t> bytes = out.Contents();
  // Two missing bytes at the end must give null, not a partly read object.
  bytes.resize(bytes.size() - 2);
  MemoryFile cut(bytes);
  std::unique_ptr<MGLObject> none(MGLObject::ReadObject(&cut));
  EXPECT_EQ(none, nullptr);
}

TEST(SpriteFormed, SkinSavedByTheMappersName) {
  MGLSkinManager skin;
  MGLSpriteFormed sprite;
  sprite.SetSkinManager(&skin);
  {
    // No mapper: an empty name, and reading leaves the reference alone.
    MemoryFile out;
    ASSERT_EQ(sprite.WriteData(&out), 0);
    MGLSpriteFormed other;
    // The target already has a manager before reading, so a read that cleared the reference would
    // be noticed.
    other.SetSkinManager(&skin);
    MemoryFile in(out.Contents());
    ASSERT_EQ(other.ReadData(&in), 0);
    EXPECT_EQ(other.GetSkinManager(), &skin);
  }
  MGLObjectSavingMapper mapper;
  mapper.SetMapping(u"main skin", static_cast<MGLObject*>(&skin));
  // The mapper must be attached during both the write and the read: the first turns the pointer
  // into a name, the second turns the name back into a pointer.
  mapper.Attach();
  MemoryFile out;
  ASSERT_EQ(sprite.WriteData(&out), 0);
  // Starts without a manager, so finding the skin afterwards proves that it came through the saved
  // name.
  MGLSpriteFormed back;
  MemoryFile in(out.Contents());
  ASSERT_EQ(back.ReadData(&in), 0);
  EXPECT_EQ(back.GetSkinManager(), &skin);
  // Detached so that tests running later start without this mapping.
  mapper.Detach();
}

// ---- Sub-form ----

struct ScrollFixture {
  ScrollFixture() {
    outer = MakeForm(200, 200);
    sub = new Form::SubForm;
    sub->SetForm(MakeForm(100, 300));
    outer->AddItem(sub, u"sub");
    EXPECT_EQ(sub->CreateBuffer(100, 100, 0, 0), 0);
    bar = new Form::TrackBar;
    outer->AddItem(bar, u"bar");
    sub->AttachScrollBar(bar);
  }
  // Deleting the outer form is enough: the sub-form and the bar belong to it once they are added.
  ~ScrollFixture() { delete outer; }
  Form* outer;
  Form::SubForm* sub;
  Form::TrackBar* bar;
};

TEST(SubForm, WheelAndClampedScrolling) {
  ScrollFixture f;
  EXPECT_TRUE(f.sub->IsScrollable());
  EXPECT_EQ(f.bar->GetRange(), 200u);
  // One wheel unit is 32 pixels, and a positive amount moves down the content: 2.0 * 32 = 64.
  EXPECT_TRUE(f.sub->OnMouseWheel(V(5, 5), 2.0f));
  EXPECT_FLOAT_EQ(f.sub->GetScrollPosition().y, 64.0f);
  // 500 lies past the end and is held at 200; the bar has to show the held value, not the
  // requested one.
  f.sub->SetScrollPosition(V(0, 500), true);
  EXPECT_FLOAT_EQ(f.sub->GetScrollPosition().y, 200.0f);
  EXPECT_EQ(f.bar->GetRange(), 200u);
  EXPECT_EQ(f.bar->GetValue(), 200);
  // This is the way back, from the bar to the sub-form, with the bar's value as the new position.
  f.sub->OnScroll(50);
  EXPECT_FLOAT_EQ(f.sub->GetScrollPosition().y, 50.0f);
}

TEST(SubForm, DragHoldsTheCaptureUntilRelease) {
  ScrollFixture f;
  EXPECT_TRUE(f.sub->OnButtonDown(V(10, 50), 0));
  EXPECT_TRUE(f.sub->IsDragging());
  // With the capture held, moves go on reaching the sub-form when the pointer leaves it. The
  // content follows the pointer: from y 50 up to y 20 scrolls by 30.
  EXPECT_EQ(f.outer->GetCaptureItem(), f.sub);
  f.sub->OnMouseMove(V(10, 20));
  EXPECT_FLOAT_EQ(f.sub->GetScrollPosition().y, 30.0f);
  EXPECT_TRUE(f.sub->OnButtonUp(V(10, 20), 0));
  EXPECT_FALSE(f.sub->IsDragging());
  EXPECT_EQ(f.outer->GetCaptureItem(), nullptr);
}

TEST(SubForm, NestedItemsGetLocalPoints) {
  // The outer form may live on the stack, but the items added to it come from new because it
  // deletes them.
  Form outer;
  outer.SetRect(MGLImageRect(0, 0, 200, 200));
  auto* sub = new Form::SubForm;
  Form* inner = MakeForm(100, 100);
  std::vector<std::string> log;
  inner->AddItem(new Box("in", &log, 10, 10, 20, 20), u"in");
  sub->SetForm(inner);
  sub->SetPosition(V(50, 50));
  sub->SetMargins(MGLImageRect(5, 5, 0, 0));
  outer.AddItem(sub, u"sub");
  // Each level takes off its own offset: 70 - 50 for the position, - 5 for the margin, - 10 for
  // the box leaves 5.
  EXPECT_TRUE(outer.OnButtonDown(V(70, 70), 0));
  EXPECT_EQ(log, (std::vector<std::string>{"down in 5,5 b0"}));
  // A backslash in the ID steps from a sub-form's item into its nested form.
  EXPECT_NE(outer.FindItem(u"sub\\in"), nullptr);
  // Unbuffered: the nested form paints straight into the list.
  MGLDrawImageParamList list;
  sub->Paint(&list);
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(SubForm, MaskWaitsForTheRenderMaterial) {
  Form::SubForm sub;
  MGLImage mask;
  // There is no buffer yet, so the mask is turned down with 1. A null mask gives a different
  // answer, 3, and neither call creates a buffer.
  EXPECT_EQ(sub.SetMaskImage(&mask), 1);
  EXPECT_EQ(sub.SetMaskImage(nullptr), 3);
  EXPECT_FALSE(sub.IsBuffered());
}

TEST(SubForm, OversizedBufferIsRefused) {
  Form::SubForm sub;
  // The refusal is an error code, and the sub-form remains usable without a buffer.
  EXPECT_NE(sub.CreateBuffer(100000, 10, 0, 0), 0);
  EXPECT_FALSE(sub.IsBuffered());
}

// ---- Hosted sprite ----

TEST(SpriteItem, EventsAndCommandsReachTheirTargets) {
  std::vector<std::string> log;
  MGLSpriteFormed owner;
  Form* form = MakeForm(100, 100);
  auto* item = new Form::Sprite;
  auto* hosted = new ListeningSprite(&log);
  item->SetSprite(hosted);
  item->SetRect(MGLImageRect(0, 0, 50, 50));
  item->SetPosition(V(10, 10));
  form->AddItem(item, u"host");
  owner.SetForm(form);
  // Called on the item directly, so the points are already local: the item's position of 10,10 is
  // not taken off and 3,4 arrives unchanged.
  item->OnMouseMove(V(3, 4));
  // A wheel unit becomes 256 in the sprite's terms, so 1.5 arrives as 384. Button 2 below is
  // packed as 2 << 16 = 131072.
  item->OnMouseWheel(V(0, 0), 1.5f);
  item->OnButtonDown(V(0, 0), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"sprite move 3,4", "sprite wheel 384", "sprite down 131072"}));
  EXPECT_EQ(hosted->GetParent(), item->GetStub());

  log.clear();
  Form bare;
  auto* lone = new Form::Sprite;
  lone->SetSprite(new MGLSprite);
  bare.AddItem(lone, u"x");
  ListeningSprite commandOwner(&log);
  // The stub has no window here: a command posted to it goes through the form to the form's owner
  // sprite.
  bare.SetOwnerSprite(&commandOwner);
  lone->GetStub()->PostCommand(u"ok", 0, 0, 0, false);
  EXPECT_EQ(log, (std::vector<std::string>{"command ok"}));
}

TEST(SpriteItem, WindowSpriteFoundThroughStubAndSubForms) {
  MGLWindowSprite ws;
  MGLSpriteFormed formed;
  Form* top = MakeForm(200, 200);
  auto* sub = new Form::SubForm;
  Form* nested = MakeForm(100, 100);
  auto* item = new Form::Sprite;
  auto* hosted = new MGLSprite;
  item->SetSprite(hosted);
  item->SetPosition(V(5, 6));
  nested->AddItem(item, u"host");
  sub->SetForm(nested);
  sub->SetPosition(V(10, 20));
  top->AddItem(sub, u"sub");
  formed.SetForm(top);
  formed.SetPosition(100, 200);
  ws.AddChild(&formed);
  MGLDoublePoint point{1, 2};
  // On the way up to the window the point collects each offset. For x that is 1 + 5 (item) + 10
  // (sub-form) + 100 (formed sprite) = 116, for y 2 + 6 + 20 + 200 = 228.
  EXPECT_EQ(MGLWindowSprite::FindWindowSprite(hosted, &point), &ws);
  EXPECT_DOUBLE_EQ(point.x, 116);
  EXPECT_DOUBLE_EQ(point.y, 228);
  Form::Sprite lone;
  lone.SetSprite(new MGLSprite);
  // An item in no form has no window to find, and a null point is accepted when the caller does
  // not need coordinates.
  EXPECT_EQ(MGLWindowSprite::FindWindowSprite(lone.GetSprite(), nullptr), nullptr);
  // The formed sprite is a local destroyed before the window sprite, so it must leave the child
  // list first.
  ws.RemoveAllChildren();
}

}  // namespace
}  // namespace MirelGL

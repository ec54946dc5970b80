// Interface sprites that a hostile handler removes or deletes while the
// server is still using them: from their own mouse and focus handlers,
// and from a PrepareDraw while the server draws.
#include <string>
#include <vector>

#include "legacy/sprite/e_sprite_interface.h"
#include "tests/legacy/e_sprite_test_support.h"

namespace e_sprite_interface_hostile_test {

using SpriteInterfaceHostileTest = SpriteTest;

enum class Act { kNone, kDeleteSelf };

// A box that deletes itself from its parent in the handler it is told
// to, and notes its end in *gone.
class SelfDeleting : public ESpriteInterface {
 public:
  SelfDeleting(const char* when, bool* gone) : m_when(when), m_gone(gone) {}
  ~SelfDeleting() override { *m_gone = true; }
  void OnMouseMove(uint32_t keys, int32_t x, int32_t y) override {
    ESpriteInterface::OnMouseMove(keys, x, y);
    Act("move");
  }
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override {
    ESpriteInterface::OnMouseLeave(keys, x, y);
    Act("leave");
  }
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override {
    ESpriteInterface::OnLButtonDown(keys, x, y);
    Act("down");
    return true;
  }
  void OnKillFocus() override {
    ESpriteInterface::OnKillFocus();
    Act("kill");
  }
  void PrepareDraw() override {
    ESpriteInterface::PrepareDraw();
    bool* gone = m_gone;
    const bool acts = std::string(m_when) == "draw" && !m_done;
    Act("draw");
    // The server still draws this sprite: it must not be gone yet.
    if (acts) goneWhileDrawn = *gone;
  }
  static bool goneWhileDrawn;

 private:
  void Act(const char* what) {
    if (std::string(m_when) != what || m_done) return;
    m_done = true;
    if (ESpriteServer* parent = GetParent()) parent->DeleteSprite(this);
  }
  const char* m_when;
  bool* m_gone;
  bool m_done = false;
};

bool SelfDeleting::goneWhileDrawn = false;

SelfDeleting* AddSelfDeleting(ESpriteInterface& root, const char* when, bool* gone) {
  auto* s = new SelfDeleting(when, gone);
  EXPECT_NE(s->CreateImage(kRgb, 10, 10, 32, 0), nullptr);
  FillPixels(s->GetInfo(), 0xFF00FF00);
  s->SetInterfaceFlags(ESPRITE_FOCUSABLE);
  s->Show(true);
  root.AddSprite(0, s);
  return s;
}

// Each handler deletes its own sprite: the server keeps no pointer to it,
// is not called back into it again, and later input finds nothing there.
TEST_F(SpriteInterfaceHostileTest, ASpriteDeletingItselfFromItsHandlersLeavesNoPointerBehind) {
  struct Case {
    const char* when;
    void (*provoke)(ESpriteInterface& root, ESpriteInterface* child);
  } cases[] = {
      {"move", [](ESpriteInterface& root, ESpriteInterface*) { root.OnMouseMove(0, 1, 1); }},
      {"leave",
       [](ESpriteInterface& root, ESpriteInterface*) {
         root.OnMouseMove(0, 1, 1);
         root.OnMouseMove(0, 50, 50);
       }},
      {"leave",
       [](ESpriteInterface& root, ESpriteInterface* child) {
         root.OnMouseMove(0, 1, 1);
         root.DeleteSprite(child);  // the removal's own leave deletes it again
       }},
      {"down", [](ESpriteInterface& root, ESpriteInterface*) { root.OnLButtonDown(0, 1, 1); }},
      {"kill",
       [](ESpriteInterface& root, ESpriteInterface* child) {
         root.SetFocusChild(child);
         root.SetFocusChild(nullptr);
       }},
      {"kill",
       [](ESpriteInterface& root, ESpriteInterface* child) {
         root.OnMouseMove(0, 1, 1);
         root.SetFocusChild(child);
         root.DeleteAllSprites();
       }},
  };
  for (const Case& c : cases) {
    bool gone = false;
    ESpriteInterface root;
    ASSERT_NE(root.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
    root.Show(true);
    SelfDeleting* child = AddSelfDeleting(root, c.when, &gone);
    c.provoke(root, child);
    EXPECT_TRUE(gone) << c.when;
    EXPECT_EQ(root.GetSpriteCount(), 0u) << c.when;
    EXPECT_EQ(root.GetHoverChild(), nullptr) << c.when;
    EXPECT_EQ(root.GetFocusChild(), nullptr) << c.when;
    EXPECT_EQ(root.GetCaptureChild(), nullptr) << c.when;
    root.OnMouseMove(0, 2, 2);
    root.OnMouseLeave(0, 0, 0);
    EXPECT_FALSE(root.OnLButtonDown(0, 2, 2)) << c.when;
  }
}

// Deleted from its PrepareDraw while the server draws, the sprite lives
// until the drawing ends (as a plain server's children do).
TEST_F(SpriteInterfaceHostileTest, ASpriteDeletedWhileTheInterfaceDrawsLivesUntilTheDrawingEnds) {
  bool gone = false;
  ESpriteInterface root;
  ASSERT_NE(root.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
  root.Show(true);
  SelfDeleting::goneWhileDrawn = true;
  AddSelfDeleting(root, "draw", &gone);
  root.Invalidate(nullptr);
  root.UpdateImage();
  EXPECT_FALSE(SelfDeleting::goneWhileDrawn);
  EXPECT_TRUE(gone);
  EXPECT_EQ(root.GetSpriteCount(), 0u);
}

}  // namespace

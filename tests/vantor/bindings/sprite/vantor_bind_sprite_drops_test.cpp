// A host thread walks its own sprite as a frame loop does (update, copy,
// paint, hit test) while a script drops the filters, children and images
// it gave that sprite: each dropped object leaves the sprite before any
// part of it dies, so no walk reaches a half-destroyed object. The fixture
// checks that both heaps return to their starting counts.
#include <atomic>
#include <string>
#include <thread>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "system/s_synchronism.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_drops_test {

constexpr char16_t kDrops[] =
    u"Quillon4.SpriteFilterTone tone; Quillon4.SpriteFilterShadingOff shading;\n"
    u"Quillon4.MessageSprite message; Quillon4.EditSprite edit;\n"
    u"long filters(long round) { Quillon4.Sprite s = engineSprite();\n"
    u"  if (round % 50 == 0) s.removeAllFilters();\n"
    u"  tone = new Quillon4.SpriteFilterTone(); s.addFilter(tone);\n"
    u"  shading = new Quillon4.SpriteFilterShadingOff(); s.addFilter(shading); return 0; }\n"
    u"long children(long round) { Quillon4.Sprite s = engineSprite();\n"
    u"  message = new Quillon4.MessageSprite(); message.setPosition(1, 1); s.addChild(message);\n"
    u"  edit = new Quillon4.EditSprite(); edit.setPosition(2, 2); s.addChild(edit); return 0; }\n"
    u"long images(long round) { Quillon4.Image i = new Quillon4.Image();\n"
    u"  i.createImage(16, 16, 0x4000001, 32, 0, 1, 0); engineSprite().attachImage(i, null); return 0; }\n"
    u"long clear(long round) { tone = null; shading = null; message = null; edit = null;\n"
    u"  engineSprite().removeAllFilters(); engineSprite().attachImage(null, null); return 0; }\n";

class DropScript : public SpriteScript {
 protected:
  using SpriteScript::Value;
  // The value of name(argument); fails on an exception.
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
};

TEST_F(DropScript, WhatAScriptDropsLeavesTheSpriteBeforeItDies) {
  const struct {
    const char16_t* round;
    int rounds;
  } cases[] = {{u"filters", 1500}, {u"children", 1500}, {u"images", 3000}};
  Script(kDrops);
  MGLSprite* host = Own();
  auto* target = new MirelGL::MGLImage;
  ASSERT_EQ(target->CreateImage(32, 32, MirelGL::formatARGB, 32, 0, 1), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.round).ToMultiByte());
    std::atomic<bool> done{false};
    std::atomic<int> walks{0};
    std::thread frames([&] {
      MirelGL::MGLPaintContext paint;
      paint.AttachTargetImage(target, nullptr, nullptr);
      while (!done.load()) {
        host->UpdateFrame(1);
        delete host->Duplicate();
        host->Paint(&paint, nullptr, 0);
        MirelGL::MGLDoublePoint point{2.0, 2.0};
        host->GetHitSpriteAt(&point);
        walks.fetch_add(1);
      }
      paint.DetachTargetImage();
    });
    for (int round = 0; round < c.rounds; ++round) Value(c.round, round);
    // The walks overlapped the drops: at least one ran while they went on.
    done = true;
    frames.join();
    EXPECT_GT(walks.load(), 0);
    Value(u"clear", 0);
    host->UpdateFrame(1);
    EXPECT_EQ(host->GetFilterCount(), 0u);
  }
  delete target;
}

// The same drops on a sprite with a lock of its own (as a canvas item
// takes its scene's, or a window sprite its window's): its walks hold that
// lock, not the tree lock, so what the script drops must leave it under
// the sprite's own lock as well.
TEST_F(DropScript, WhatAScriptDropsLeavesASelfLockedSpriteBeforeItDies) {
  const struct {
    const char16_t* round;
    int rounds;
  } cases[] = {{u"filters", 1500}, {u"children", 1500}, {u"images", 3000}};
  Script(kDrops);
  MSystem::SSharableMutex own;
  ASSERT_EQ(own.Create(), 0);
  MGLSprite* host = Own();
  host->SetSyncLock(&own);
  auto* target = new MirelGL::MGLImage;
  ASSERT_EQ(target->CreateImage(32, 32, MirelGL::formatARGB, 32, 0, 1), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.round).ToMultiByte());
    std::atomic<bool> done{false};
    std::atomic<int> walks{0};
    std::thread frames([&] {
      MirelGL::MGLPaintContext paint;
      paint.AttachTargetImage(target, nullptr, nullptr);
      while (!done.load()) {
        host->UpdateFrame(1);
        delete host->Duplicate();
        host->Paint(&paint, nullptr, 0);
        MirelGL::MGLDoublePoint point{2.0, 2.0};
        host->GetHitSpriteAt(&point);
        walks.fetch_add(1);
      }
      paint.DetachTargetImage();
    });
    for (int round = 0; round < c.rounds; ++round) Value(c.round, round);
    done = true;
    frames.join();
    EXPECT_GT(walks.load(), 0);
    Value(u"clear", 0);
    host->UpdateFrame(1);
    EXPECT_EQ(host->GetFilterCount(), 0u);
  }
  Drop(host);
  delete target;
}

}  // namespace
}  // namespace VantorCompilerTest

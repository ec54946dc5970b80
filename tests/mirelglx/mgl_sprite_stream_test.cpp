// Sprite copying and stream body: round trips, drawer index checks, cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "common/mirelglx/sprite/mgl_sprite_animator.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "support/memory_file.h"

namespace MirelGL {
namespace mgl_sprite_stream_test {

using test_support::MemoryFile;

std::vector<uint8_t> Save(MGLSprite* s) {
  MemoryFile out;
  EXPECT_EQ(MGLObject::WriteObject(s, &out), 0);
  return out.Contents();
}

std::unique_ptr<MGLSprite> Load(const std::vector<uint8_t>& bytes) {
  MemoryFile in(bytes);
  MGLObject* o = MGLObject::ReadObject(&in);
  return std::unique_ptr<MGLSprite>(o ? static_cast<MGLSprite*>(o->DynamicCast(&MGLSprite::m_RuntimeClass)) : nullptr);
}

// A tree with two filters (the second the drawer), a timer, an action, an
// animator, virtual 3D parameters and two children. The root owns its
// filters, timer, action and animator; AddChild only refers to a child, so
// the tree holds the three children itself.
struct Tree {
  std::unique_ptr<MGLSprite> root;
  std::vector<std::unique_ptr<MGLSprite>> children;
  MGLSprite* get() const { return root.get(); }
  MGLSprite* operator->() const { return root.get(); }
};

Tree MakeTree(bool withTimer = true) {
  auto s = std::make_unique<MGLSprite>();
  s->SetPosition3D(10, 20, 3);
  s->SetZoom(2, 2);
  s->SetRotation(30);
  s->SetID(u"root");
  s->ModifyUIFlag(0x21, 0);
  s->SetClickableRect(MGLImageRect(1, 2, 30, 40));
  s->AddOwnedFilter(new MGLSpriteFilter);
  auto* second = new MGLSpriteFilter;
  s->AddOwnedFilter(second);
  s->SetDrawer(second);
  if (withTimer) s->AddOwnedTimer(new MGLSpriteTimer);
  auto* action = new MGLSpriteAction;
  action->SetDuration(500, 0);
  action->SetMoveTo(s.get(), 50, 60, 0, 0);
  s->AddAction(action);
  s->SetImager(new MGLSpriteAnimator);
  const float screen[3] = {100, 200, 300};
  s->SetProjectionScreen(screen, 2.0, 1.5);
  s->SetParallax(7, 0.5, 0.25);
  Tree tree;
  auto* a = tree.children.emplace_back(std::make_unique<MGLSprite>()).get();
  a->SetID(u"a");
  auto* b = tree.children.emplace_back(std::make_unique<MGLSprite>()).get();
  b->SetID(u"b");
  b->AddChild(tree.children.emplace_back(std::make_unique<MGLSprite>()).get());
  s->AddChild(a);
  s->AddChild(b);
  tree.root = std::move(s);
  return tree;
}

TEST(SpriteStream, RoundTripIsByteIdentical) {
  auto tree = MakeTree();
  const auto bytes = Save(tree.get());
  auto loaded = Load(bytes);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Save(loaded.get()), bytes);
  EXPECT_EQ(loaded->GetZoom().x, 1.0);
  EXPECT_EQ(loaded->GetPosition().x, 10.0);
  EXPECT_EQ(loaded->GetRotation(), 30.0);
  EXPECT_EQ(loaded->GetUIFlag(), 0x21u);
  EXPECT_EQ(loaded->GetFilterCount(), 2u);
  EXPECT_EQ(loaded->GetDrawer(), loaded->GetFilterAt(1));
  EXPECT_EQ(loaded->GetTimerCount(), 1u);
  EXPECT_EQ(loaded->GetActionCount(), 1u);
  EXPECT_NE(loaded->GetImager(), nullptr);
  ASSERT_EQ(loaded->GetChildCount(), 2u);
  EXPECT_EQ(loaded->GetChildAt(0)->GetChildCount() + loaded->GetChildAt(1)->GetChildCount(), 1u);
  EXPECT_EQ(loaded->GetChildAt(0)->GetParent(), loaded.get());
  ASSERT_NE(loaded->GetVirtual3DParam(), nullptr);
  EXPECT_EQ(std::memcmp(loaded->GetVirtual3DParam(), tree->GetVirtual3DParam(), 32), 0);
}

TEST(SpriteStream, DuplicateCopiesTheTree) {
  auto tree = MakeTree();
  std::unique_ptr<MGLObject> copy(tree->Duplicate());
  auto* t = static_cast<MGLSprite*>(copy.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetDrawer(), t->GetFilterAt(1));
  EXPECT_NE(t->GetDrawer(), tree->GetDrawer());
  EXPECT_EQ(t->GetChildCount(), 2u);
  EXPECT_EQ(t->GetUpdateState(), 2);
  EXPECT_EQ(t->GetClickableRect().w, 0);
  const auto* v = t->GetVirtual3DParam();
  const auto* w = tree->GetVirtual3DParam();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::memcmp(v->vScreen, w->vScreen, sizeof v->vScreen), 0);
  EXPECT_EQ(v->zScale, w->zScale);
  EXPECT_EQ(v->xScreenDelta, w->xScreenDelta);
  EXPECT_EQ(v->vTarget.z, w->vTarget.z);
  // Without children (whose order may change) and the timer (the base
  // timer has no copy), the copy saves as the original but for the
  // clickable rectangle.
  auto flat = MakeTree(false);
  flat->RemoveAllChildren();
  std::unique_ptr<MGLObject> flatCopy(flat->Duplicate());
  flat->SetClickableRect(MGLImageRect());
  const auto x = Save(static_cast<MGLSprite*>(flatCopy.get()));
  const auto y = Save(flat.get());
  ASSERT_EQ(x.size(), y.size());
  size_t diff = 0;
  while (diff < x.size() && x[diff] == y[diff]) ++diff;
  EXPECT_EQ(diff, x.size());
}

TEST(SpriteStream, NoDrawerWritesMinusOneAndNullRecord) {
  MGLSprite s;
  MemoryFile out;
  ASSERT_EQ(s.WriteData(&out), 0);
  const auto bytes = out.Contents();
  // 88 + 8 + 16 + 4 + 4 + ID 4 + three counts, then the drawer index.
  const size_t at = 88 + 8 + 16 + 4 + 4 + 4 + 12;
  ASSERT_GT(bytes.size(), at + 8);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 8),
            (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}));
}

TEST(SpriteStream, DrawerIndexBeyondFiltersGivesNoDrawer) {
  MGLSprite s;
  s.AddOwnedFilter(new MGLSpriteFilter);
  s.AddOwnedFilter(new MGLSpriteFilter);
  s.SetDrawer(s.GetFilterAt(1));
  MemoryFile out;
  ASSERT_EQ(s.WriteData(&out), 0);
  auto bytes = out.Contents();
  // Find the drawer index 1 right after the lists and make it 5.
  const size_t lists = 88 + 8 + 16 + 4 + 4 + 4;
  size_t at = lists + 4;
  for (int i = 0; i < 2; ++i) {  // two filter records
    uint32_t n;
    std::memcpy(&n, &bytes[at], 4);
    at += 4 + 2 * n;  // name
    uint32_t body;
    std::memcpy(&body, &bytes[at], 4);
    at += 4 + body;  // body length, body
  }
  at += 8;  // timer and action counts
  uint32_t index;
  std::memcpy(&index, &bytes[at], 4);
  ASSERT_EQ(index, 1u);
  bytes[at] = 5;
  MGLSprite r;
  MemoryFile in(bytes);
  ASSERT_EQ(r.ReadData(&in), 0);
  EXPECT_EQ(r.GetDrawer(), nullptr);
  EXPECT_EQ(r.GetFilterCount(), 2u);
}

TEST(SpriteStream, CutsFailOrLoadCleanly) {
  auto tree = MakeTree();
  MemoryFile out;
  ASSERT_EQ(tree->WriteData(&out), 0);
  const auto bytes = out.Contents();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    MGLSprite s;
    MemoryFile in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    s.ReadData(&in);  // any result; no crash, no leak (checked after the test)
  }
  MGLSprite probe;
  MemoryFile whole(bytes);
  ASSERT_EQ(probe.ReadData(&whole), 0);
}

TEST(SpriteStream, CutAfterImagerRecordFails) {
  // Without buffer, virtual 3D and children the body ends in three words:
  // buffer flag, virtual 3D flag, child count.
  MGLSprite s;
  s.SetImager(new MGLSpriteAnimator);
  MemoryFile out;
  ASSERT_EQ(s.WriteData(&out), 0);
  const auto bytes = out.Contents();
  struct Cut {
    size_t keep;
    ZSLResult result;
  };
  for (const Cut& c : {Cut{bytes.size() - 12, 1}, Cut{bytes.size() - 8, 1}, Cut{bytes.size() - 4, 0}}) {
    MGLSprite r;
    MemoryFile in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.keep));
    EXPECT_EQ(r.ReadData(&in), c.result) << c.keep;
  }
}

TEST(SpriteStream, HugeVertexCountFails) {
  MGLSprite s;
  MemoryFile out;
  ASSERT_EQ(s.WriteData(&out), 0);
  auto bytes = out.Contents();
  const uint32_t huge = 0x7fffffff;
  std::memcpy(&bytes[80], &huge, 4);  // vertex count word of the record
  MGLSprite r;
  MemoryFile in(bytes);
  EXPECT_EQ(r.ReadData(&in), 1);
}

// A read that fails after a longer outline than the sprite's own leaves the
// sprite's parameter records on its own outline, which still holds what it
// held (its storage is neither moved nor freed under them).
TEST(SpriteStream, FailedReadKeepsTheOutlineTheRecordsPointAt) {
  MGLSprite longer;
  std::vector<S2DFloatVector> many(64);
  for (size_t i = 0; i < many.size(); ++i) many[i] = {float(i), float(2 * i)};
  MGLSprite::Parameter param = longer.GetParameter();
  param.nVertexCount = int32_t(many.size());
  param.pVertices = many.data();
  longer.SetParameter(param);
  MemoryFile out;
  ASSERT_EQ(longer.WriteData(&out), 0);
  const auto bytes = out.Contents();
  const size_t outlineEnd = MGLSprite::Parameter::kStreamBytes + 8 * many.size();
  ASSERT_GT(bytes.size(), outlineEnd + 32);
  for (size_t keep : {outlineEnd, outlineEnd + 20, bytes.size() - 12}) {
    SCOPED_TRACE(keep);
    MGLSprite s;
    const S2DFloatVector own[3] = {{1, 2}, {3, 4}, {5, 6}};
    param = s.GetParameter();
    param.nVertexCount = 3;
    param.pVertices = const_cast<S2DFloatVector*>(own);
    s.SetParameter(param);
    const S2DFloatVector* before = s.GetParameter().pVertices;
    MemoryFile in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(keep, bytes.size())));
    EXPECT_EQ(s.ReadData(&in), 1);
    const MGLSprite::Parameter& now = s.GetParameter();
    ASSERT_EQ(now.nVertexCount, 3);
    EXPECT_EQ(now.pVertices, before);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(now.pVertices[i].x, own[i].x);
      EXPECT_EQ(now.pVertices[i].y, own[i].y);
    }
    // Written out, the sprite gives its own outline.
    MemoryFile again;
    ASSERT_EQ(s.WriteData(&again), 0);
    const auto written = again.Contents();
    EXPECT_EQ(std::memcmp(written.data() + MGLSprite::Parameter::kStreamBytes, own, sizeof own), 0);
  }
}

TEST(SpriteStream, DeepNestingStops) {
  // Records of sprites nested 300 deep, each the only child of the last.
  MGLSprite empty;
  const auto record = Save(&empty);
  const size_t head = record.size() - (record.size() - 4 - 2 * record[0]) + 4;  // name and length
  const std::vector<uint8_t> name(record.begin(), record.begin() + 4 + 2 * record[0]);
  const std::vector<uint8_t> body(record.begin() + head, record.end() - 4);  // without the child count
  std::vector<uint8_t> nested(record);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> outer(name);
    for (int k = 0; k < 4; ++k) outer.push_back(0xff);  // length unknown
    outer.insert(outer.end(), body.begin(), body.end());
    outer.insert(outer.end(), {1, 0, 0, 0});
    outer.insert(outer.end(), nested.begin(), nested.end());
    nested.swap(outer);
  }
  auto loaded = Load(nested);
  ASSERT_NE(loaded, nullptr);
  int depth = 0;
  for (MGLSprite* p = loaded.get(); p && p->GetChildCount(); p = p->GetChildAt(0)) ++depth;
  EXPECT_LT(depth, 256);
  EXPECT_GT(depth, 200);
}

}  // namespace
}  // namespace MirelGL

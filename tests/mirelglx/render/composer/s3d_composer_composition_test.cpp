// Compositions: the name map, paths through nested compositions, bone
// spaces, deferred and immediate removals, and the heap they leave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"
#include "kavren/ks_object.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_composition_test {
using namespace MirelGL;
using namespace composer_test;
using Composition = S3DSceneComposer::Composition;
using Info = S3DSceneComposer::CompositionInfo;

// A serializer over a scene item it does not own (a model or a camera).
class ItemHolder : public S3DSceneComposer::ItemCommonSerializer {
 public:
  explicit ItemHolder(S3DScene::Item* item) : ItemCommonSerializer(u"holder", &kItemChain) { AttachItem(item); }
};

std::u16string Name(ItemSerializer* s) { return s && s->GetName() ? s->GetName() : u"(null)"; }

bool Links(S3DScene::Space& space, ItemSerializer* object) {
  for (uint32_t i = 0; i < space.GetItemCount(); ++i)
    if (dynamic_cast<ItemSerializer*>(space.GetItem(i)) == object) return true;
  for (uint32_t i = 0; i < space.GetSpaceCount(); ++i)
    if (dynamic_cast<ItemSerializer*>(space.GetSpace(i)) == object) return true;
  return false;
}

TEST(ComposerComposition, NamesAreMadeUniqueAndRenamesRefuseTakenNames) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    Info info;
    Composition* c = new Composition(&composer, &info, nullptr, 0);
    EXPECT_EQ(c->GetFlags() & Composition::kCompositionFlag, Composition::kCompositionFlag);
    EXPECT_EQ(std::u16string(c->GetTypeName()), u"Quillon4.SceneComposition");
    EXPECT_TRUE(c->IsKindOf(&SpaceSerializer::m_RuntimeClass));
    EXPECT_EQ(c->GetComposition(), c);
    struct Case {
      const char16_t* asked;
      const char16_t* given;
    } cases[] = {{u"box", u"box"},   {u"box", u"box1"}, {u"box1", u"box2"}, {u"7", u"7"},
                 {u"7", u"71"},      {u"7", u"72"},     {u"123", u"123"},  {u"123", u"11"},
                 {u"box12", u"box12"}, {u"box12", u"box3"}};
    std::vector<ItemSerializer*> objects;
    for (const Case& k : cases) {
      ItemSerializer* item = new TestItem;
      c->AddItemChildOf(c, item, k.asked);
      EXPECT_EQ(Name(item), k.given) << std::string(k.asked, k.asked + std::char_traits<char16_t>::length(k.asked));
      objects.push_back(item);
    }
    // Named objects belong to the map, not to the child list; both are linked.
    EXPECT_EQ(c->GetNamedCount(), std::size(cases));
    EXPECT_EQ(c->GetChildCount(), 0u);
    ItemSerializer* unnamed = new TestItem;
    c->AddItemChildOf(c, unnamed, nullptr);
    EXPECT_EQ(c->GetChildCount(), 1u);
    EXPECT_TRUE(Links(*c, unnamed) && Links(*c, objects[0]));
    EXPECT_EQ(c->GetItemName(unnamed), nullptr);
    EXPECT_EQ(std::u16string(c->GetItemName(objects[1])), u"box1");

    EXPECT_EQ(c->RenameItem(objects[0], u"box1"), 1);
    EXPECT_EQ(c->RenameItem(unnamed, u"free"), 1);
    EXPECT_EQ(c->RenameItem(objects[0], u"crate"), 0);
    EXPECT_EQ(c->FindItemByPath(u"crate"), objects[0]);
    EXPECT_EQ(c->FindItemByPath(u"box"), nullptr);
    // A freed name is taken again first.
    ItemSerializer* again = new TestItem;
    c->AddItemChildOf(c, again, u"box");
    EXPECT_EQ(Name(again), u"box");
    delete c;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, ReadChildrenAreNamedUniquelyAndAtIdsOnlyAtTheTop) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    Info info;
    MSystem::SXMLDocument element;
    element.SetTag(u"children");
    for (const char16_t* id : {u"box", u"box", u"box1", u"@local"}) {
      MSystem::SXMLDocument* child = element.CreateElement();
      child->SetTag(u"item");
      child->SetAttrString(u"id", id);
      element.AddChild(child);
    }
    struct Case {
      Composition* parent;
      uint32_t flags;
      std::vector<std::u16string> names;
    };
    Composition* top = new Composition(&composer, &info, nullptr, 0);
    Case cases[] = {{nullptr, 0, {u"@local", u"box", u"box1", u"box2"}},
                    {nullptr, 1, {u"box", u"box1", u"box2"}},
                    {top, 0, {u"box", u"box1", u"box2"}}};
    for (const Case& k : cases) {
      Composition* c = new Composition(&composer, &info, k.parent, k.flags);
      EXPECT_EQ(c->ReadChildren(&composer, c, nullptr, element), 0);
      std::vector<std::u16string> names;
      for (uint32_t i = 0; i < c->GetNamedCount(); ++i) names.push_back(Name(c->GetNamedAt(i)));
      EXPECT_EQ(names, k.names) << k.flags;
      EXPECT_EQ(c->GetItemCount(), k.names.size());
      EXPECT_EQ(c->GetChildCount(), 0u);
      delete c;
    }
    delete top;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, UniqueNamesDoNotRunOutAfter65535) {
  // Every "x", "x1" ... "x65535" is taken: the next free one is x65536.
  auto takenUpTo65535 = [](const char16_t* name, const void*) {
    std::u16string s(name);
    if (s == u"x") return false;
    if (s.size() < 2 || s[0] != u'x') return true;
    uint64_t n = 0;
    for (size_t i = 1; i < s.size(); ++i) n = n * 10 + static_cast<uint64_t>(s[i] - u'0');
    return n > 65535;
  };
  MSystem::SString name(u"x");
  Composition::MakeUniqueNameIn(name, takenUpTo65535, nullptr);
  EXPECT_EQ(Text(name), u"x65536");
}

// outer { a, shared, sp (a plain space serializer) { c }, inner (a
// composition) { shared, b } }
struct NestedFixture {
  TestComposer composer;
  Info info;
  Composition* outer = new Composition(&composer, &info, nullptr, 0);
  Composition* inner = new Composition(&composer, &info, outer, 0);
  ItemSerializer* a = new TestItem;
  ItemSerializer* outerShared = new TestItem;
  ItemSerializer* innerShared = new TestItem;
  ItemSerializer* b = new TestItem;
  SpaceSerializer* sp = new SpaceSerializer;
  ItemSerializer* c = new TestItem;
  NestedFixture() {
    outer->AddItemChildOf(outer, a, u"a");
    outer->AddItemChildOf(outer, outerShared, u"shared");
    outer->AddItemChildOf(outer, sp, u"sp");
    outer->AddItemChildOf(sp, c, u"c");
    outer->AddItemChildOf(outer, inner, u"inner");
    inner->AddItemChildOf(inner, innerShared, u"shared");
    inner->AddItemChildOf(inner, b, u"b");
  }
  ~NestedFixture() { delete outer; }
};

TEST(ComposerComposition, PathsResolveOutwardsAndOnlyCompositionsOpenALevel) {
  const uint32_t before = HeapBlocks();
  {
    NestedFixture f;
    EXPECT_TRUE(f.inner->IsEmbedded());
    EXPECT_FALSE(f.outer->IsEmbedded());
    struct Case {
      Composition* from;
      const char16_t* path;
      ItemSerializer* expected;
    } cases[] = {
        {f.inner, u"a", f.a},                   // an inner miss finds the outer
        {f.inner, u"shared", f.innerShared},    // the inner one first
        {f.inner, u"\\shared", f.outerShared},  // a leading backslash asks the outer first
        {f.inner, u"\\b", f.b},                 // ... and falls back to the inner
        {f.outer, u"inner\\b", f.b},
        {f.outer, u"inner\\a", f.a},            // the inner level still climbs
        {f.outer, u"c", f.c},
        {f.outer, u"sp\\c", nullptr},           // a plain space opens no level
        {f.outer, u"a\\x", nullptr},
        {f.outer, u"missing", nullptr},
        {f.outer, u"", nullptr},
        {f.outer, u"\\", nullptr},
        {f.outer, nullptr, nullptr},
    };
    for (const Case& k : cases) {
      std::string shown = k.path ? std::string(k.path, k.path + std::char_traits<char16_t>::length(k.path)) : "null";
      EXPECT_EQ(k.from->FindItemByPath(k.path), k.expected) << shown;
    }
    MSystem::SObjectArray<MSystem::SString> paths;
    f.outer->EnumeratePaths(paths, nullptr);
    std::vector<std::u16string> got;
    for (uint32_t i = 0; i < paths.GetLength(); ++i) got.push_back(Text(*paths.GetAt(i)));
    EXPECT_EQ(got, (std::vector<std::u16string>{u"a", u"c", u"inner", u"inner\\b", u"inner\\shared", u"shared",
                                                 u"sp"}));
    MSystem::SPointerArray<ItemSerializer> compositions;
    f.outer->EnumerateItems(compositions, &Composition::m_RuntimeClass);
    ASSERT_EQ(compositions.GetLength(), 1u);
    EXPECT_EQ(compositions.GetAt(0), f.inner);
    // The inner composition is owned by the outer's name map.
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, NestedPathsStopAfterTheNestingCap) {
  const uint32_t before = HeapBlocks();
  {
    NestedFixture f;
    // A name cycle (the outer named inside the inner) gives paths of any
    // depth; the walk stops at the cap instead of recursing without end.
    f.inner->AddNamedItem(u"up", f.outer);
    auto path = [](int levels) {
      std::u16string p;
      for (int i = 0; i < levels; ++i) p += (i % 2 == 0) ? u"inner\\" : u"up\\";
      return p + u"a";
    };
    EXPECT_EQ(f.outer->FindItemByPath(path(10).c_str()), f.a);
    EXPECT_EQ(f.outer->FindItemByPath(path(SceneLimits::kMaxCompositionNesting + 8).c_str()), nullptr);
    EXPECT_EQ(f.outer->FindItemByPath(path(100000).c_str()), nullptr);
    f.inner->RemoveName(f.outer);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, FindSpaceGivesSpacesAndModelBonesOnly) {
  const uint32_t before = HeapBlocks();
  {
    NestedFixture f;
    auto* model = new S3DScene::ModelItem;
    auto* buffer = new S3DModelBuffer;
    auto* arm = new S3DModelBoneSpace;
    buffer->AddBoneAs(u"arm", arm);
    model->SetModel(static_cast<S3DRenderBufferInterface*>(buffer));
    auto* camera = new S3DScene::Camera;
    f.inner->AddItemChildOf(f.inner, new ItemHolder(model), u"m");
    f.inner->AddItemChildOf(f.inner, new ItemHolder(camera), u"cam");
    struct Case {
      const char16_t* path;
      S3DScene::Space* expected;
    } cases[] = {
        {u"inner\\m@arm", arm}, {u"inner\\m@leg", nullptr}, {u"inner\\cam@arm", nullptr},
        {u"m@arm", nullptr},    // no climbing to the parents
        {u"sp", f.sp},          {u"inner", f.inner},        {u"a", nullptr},
        {u"sp\\c", nullptr},    {u"inner\\sp", nullptr},    {u"", nullptr},
    };
    for (const Case& k : cases)
      EXPECT_EQ(f.outer->FindSpace(k.path), k.expected)
          << std::string(k.path, k.path + std::char_traits<char16_t>::length(k.path));
    EXPECT_EQ(f.outer->FindSpace(nullptr), nullptr);
    delete f.outer;
    f.outer = nullptr;
    delete model;
    delete buffer;
    delete camera;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, RemovalsUnlinkAndReleasedObjectsLiveUntilTheEnd) {
  const uint32_t before = HeapBlocks();
  {
    NestedFixture f;
    // A request posted twice is one removal at the next step; until then
    // the object is reachable.
    f.outer->PostDelayRemoveItem(f.outer, f.a);
    f.outer->PostDelayRemoveItem(f.outer, f.a);
    EXPECT_EQ(f.outer->GetQueuedRemovalCount(), 1u);
    EXPECT_EQ(f.outer->FindItemByPath(u"a"), f.a);
    f.outer->OnTimer(static_cast<S3DScene*>(nullptr), 0);
    EXPECT_EQ(f.outer->GetQueuedRemovalCount(), 0u);
    EXPECT_EQ(f.outer->FindItemByPath(u"a"), nullptr);
    EXPECT_FALSE(Links(*f.outer, f.a));
    ASSERT_EQ(f.outer->GetReleasedCount(), 1u);
    EXPECT_EQ(Name(f.a), u"a");  // alive (the sanitized pass reads freed memory otherwise)

    // Released at once: unreachable, unlinked, alive.
    EXPECT_EQ(f.outer->ReleaseChild(f.outer, f.outerShared), 0);
    EXPECT_EQ(f.outer->FindItemByPath(u"shared"), nullptr);
    EXPECT_FALSE(Links(*f.outer, f.outerShared));
    EXPECT_EQ(Name(f.outerShared), u"shared");
    EXPECT_EQ(f.outer->ReleaseChild(f.outer, f.outerShared), 1);

    // Items leave before spaces: the item under sp goes first even when
    // sp was queued before it.
    f.outer->PostDelayRemoveItem(f.outer, f.sp);
    f.outer->PostDelayRemoveItem(f.sp, f.c);
    f.outer->FlushRemovalQueues();
    ASSERT_EQ(f.outer->GetReleasedCount(), 4u);
    EXPECT_EQ(f.outer->GetReleasedAt(2), f.c);
    EXPECT_EQ(f.outer->GetReleasedAt(3), static_cast<ItemSerializer*>(f.sp));
    EXPECT_FALSE(Links(*f.sp, f.c));

    // Removed at once and deleted; a detached object is the caller's.
    ItemSerializer* unnamed = new TestItem;
    f.inner->AddItemChildOf(f.inner, unnamed, nullptr);
    EXPECT_EQ(f.inner->DetachChild(f.inner, unnamed), 0);
    EXPECT_EQ(f.inner->GetChildCount(), 0u);
    EXPECT_FALSE(Links(*f.inner, unnamed));
    delete unnamed;
    // A pending request for an object removed at once is dropped with it.
    f.inner->PostDelayRemoveItem(f.inner, f.b);
    EXPECT_EQ(f.inner->RemoveChild(f.inner, f.b), 0);
    EXPECT_EQ(f.inner->GetQueuedRemovalCount(), 0u);
    EXPECT_EQ(f.inner->FindItemByPath(u"b"), nullptr);
    EXPECT_EQ(f.inner->RemoveChild(f.inner, f.innerShared), 0);
    EXPECT_EQ(f.inner->FindItemByPath(u"shared"), nullptr);  // the outer one was released above
    ItemSerializer* stranger = new TestItem;
    EXPECT_EQ(f.inner->RemoveChild(f.inner, stranger), 1);
    delete stranger;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, AnAttachedItemCarriesTheComposition) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    Composition* c = new Composition(&composer, nullptr, nullptr, 0);
    S3DScene::Camera* carrier = new S3DScene::Camera;
    S3DMatrix quarter;  // a quarter turn about z: x goes to y
    quarter.SetIdentity();
    quarter.m[0][0] = 0.0, quarter.m[0][1] = -1.0, quarter.m[1][0] = 1.0, quarter.m[1][1] = 0.0;
    carrier->SetLocalMatrix(quarter);
    carrier->SetLocalPosition(S3DVector{10.0, 0.0, 0.0});
    c->S3DScene::Space::SetLocalPosition(S3DVector{1.0, 0.0, 3.0});
    S3DMatrix m;
    S3DVector p;
    c->GetGlobalTransform(m, p);
    EXPECT_EQ(p.x, 1.0);  // no carrier: the local transform
    c->SetAttachedItem(carrier);
    EXPECT_EQ(c->GetAttachedItem(), carrier);
    c->GetGlobalTransform(m, p);
    const S3DVector expected = quarter * S3DVector{1.0, 0.0, 3.0} + S3DVector{10.0, 0.0, 0.0};
    EXPECT_DOUBLE_EQ(p.x, expected.x);
    EXPECT_DOUBLE_EQ(p.y, expected.y);
    EXPECT_DOUBLE_EQ(p.z, expected.z);
    EXPECT_DOUBLE_EQ(m.m[0][1], -1.0);
    const S3DVector position = c->GetGlobalPosition();
    EXPECT_DOUBLE_EQ(position.y, expected.y);
    delete c;
    delete carrier;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, ObjectsAndControllersLookUpThroughTheirComposition) {
  const uint32_t before = HeapBlocks();
  {
    // The bound scene outlives the composition (its objects leave it).
    S3DScene scene;
    S3DCompositionManager manager;
    NestedFixture f;
    f.composer.SetCompositionManager(&manager);
    f.outer->SetBoundScene(&scene);
    auto* rec = new RecordingController;
    f.c->AddController(rec);
    // Items, a plain space, an item under it, the nested and the outer
    // composition (the inner one finds the outer's scene).
    ItemSerializer* objects[] = {f.a, f.c, f.b, f.sp, f.inner, f.outer};
    for (size_t i = 0; i < std::size(objects); ++i) {
      EXPECT_EQ(objects[i]->GetComposer(), &f.composer) << i;
      EXPECT_EQ(objects[i]->GetCompositionManager(), &manager) << i;
      EXPECT_EQ(objects[i]->GetCompositionScene(), &scene) << i;
      EXPECT_EQ(objects[i]->GetCompositionEditor(), nullptr) << i;
    }
    EXPECT_EQ(rec->GetComposer(), &f.composer);
    EXPECT_EQ(rec->GetCompositionManager(), &manager);
    EXPECT_EQ(rec->FindItemByPath(u"inner\\b"), f.b);
    EXPECT_EQ(rec->FindSpaceByPath(u"sp"), f.sp);
    EXPECT_EQ(rec->FindSpaceByPath(u"a"), nullptr);
    // Outside any composition every look-up is null.
    TestItem loose;
    RecordingController* alone = new RecordingController;
    loose.AddController(alone);
    EXPECT_EQ(loose.GetComposer(), nullptr);
    EXPECT_EQ(loose.GetCompositionScene(), nullptr);
    EXPECT_EQ(alone->FindItemByPath(u"a"), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Script and engine objects that note their end.
std::vector<std::string> g_ended;
class EndingScriptObject : public Vantor::LObject {
 public:
  explicit EndingScriptObject(const char* what) : LObject(nullptr), m_what(what) {}
  ~EndingScriptObject() override { g_ended.push_back(m_what); }
  const char* m_what;
};
class EndingEngineObject : public Kavren::KSObject {
 public:
  EndingEngineObject() : KSObject(nullptr, 0, 0) {}
  ~EndingEngineObject() override { g_ended.push_back("engine"); }
};

TEST(ComposerComposition, UserObjectsAreReleasedWhenReplacedAndWithTheComposition) {
  g_ended.clear();
  TestComposer composer;
  Composition* a = new Composition(&composer, nullptr, nullptr, 0);
  Composition* b = new Composition(&composer, nullptr, nullptr, 0);
  EXPECT_EQ(a->GetUserObjectRecord(), nullptr);
  EXPECT_FALSE(a->GetUserObject());
  auto* first = new EndingScriptObject("first");
  a->SetUserObject(first);
  EXPECT_EQ(a->GetUserObject().Ptr(), first);
  EXPECT_EQ(a->GetUserObjectRecord()->m_kind, 1);
  a->SetUserObject(new EndingScriptObject("second"));
  EXPECT_EQ(g_ended, std::vector<std::string>{"first"});
  // An engine object: the composition takes the caller's reference; a
  // copy of the record adds its own.
  auto* engine = new EndingEngineObject;  // made with the caller's reference
  b->SetUserObject(engine, nullptr);
  EXPECT_EQ(b->GetUserObjectRecord()->m_kind, 0);
  EXPECT_FALSE(b->GetUserObject());
  a->SetUserObject(*b->GetUserObjectRecord());
  EXPECT_EQ(engine->GetRefCount(), 2);
  EXPECT_EQ(g_ended, (std::vector<std::string>{"first", "second"}));
  delete a;
  EXPECT_EQ(engine->GetRefCount(), 1);
  delete b;
  EXPECT_EQ(g_ended, (std::vector<std::string>{"first", "second", "engine"}));
}


TEST(ComposerComposition, TransformsRelativeToAnotherSpace) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    Info info;
    Composition* c = new Composition(&composer, &info, nullptr, 0);
    const S3DMatrix own(1.0, 2.0, 0.0, 0.0, 1.0, 3.0, 4.0, 0.0, 1.0);
    const S3DVector ownPosition{5.0, -6.0, 7.0};
    c->SetLocalMatrix(own);
    c->SetLocalPosition(ownPosition);
    S3DMatrix m;
    S3DVector p;
    EXPECT_EQ(c->GetTransformIn(m, p, nullptr), nullptr);  // no frame: the own global transform
    S3DMatrix global;
    S3DVector globalPosition;
    c->GetGlobalTransform(global, globalPosition);
    EXPECT_EQ(std::memcmp(&m, &global, sizeof m), 0);
    EXPECT_TRUE(p.x == globalPosition.x && p.y == globalPosition.y && p.z == globalPosition.z);
    EXPECT_EQ(p.x, 5.0);

    const double nan = std::nan("");
    struct Case {
      S3DMatrix frame;
      bool invertible;
    } cases[] = {
        {S3DMatrix(0.0, -2.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 2.0), true},
        {S3DMatrix(1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0), false},  // singular
        {S3DMatrix(nan, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0), false},
        {S3DMatrix(1e-200, 1e-200, 1e-200), false},  // the determinant underflows
    };
    for (const Case& k : cases) {
      S3DScene::Space frame;
      frame.SetLocalMatrix(k.frame);
      frame.SetLocalPosition(S3DVector{1.0, 2.0, 3.0});
      S3DMatrix f;
      S3DVector q;
      frame.GetGlobalTransform(f, q);
      EXPECT_EQ(c->GetTransformIn(m, p, &frame), nullptr);
      if (k.invertible) {
        // Put back into the frame, the result is the own global transform.
        const S3DMatrix back = f * m;
        const S3DVector backPosition = f * p + q;
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.m[i][j], global.m[i][j], 1e-12) << i << j;
        }
        EXPECT_NEAR(backPosition.x, globalPosition.x, 1e-12);
        EXPECT_NEAR(backPosition.y, globalPosition.y, 1e-12);
        EXPECT_NEAR(backPosition.z, globalPosition.z, 1e-12);
      } else {
        for (const auto& row : m.m)
          for (double v : row) EXPECT_EQ(v, 0.0);
        EXPECT_TRUE(p.x == 0.0 && p.y == 0.0 && p.z == 0.0);
      }
    }
    delete c;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, RunsOfLeadingBackslashesStayCheapOnADeepChain) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    Info info;
    // A chain of nested compositions, the outermost holding "top".
    std::vector<Composition*> chain{new Composition(&composer, &info, nullptr, 0)};
    ItemSerializer* top = new TestItem;
    chain[0]->AddItemChildOf(chain[0], top, u"top");
    for (int i = 1; i < 12; ++i) {
      chain.push_back(new Composition(&composer, &info, chain.back(), 0));
      chain[i - 1]->AddItemChildOf(chain[i - 1], chain[i], u"n");
    }
    Composition* deepest = chain.back();
    // Every leading backslash asks the parent again; retried naively the
    // tries grow as the binomial of the run's length and the depth.
    const std::u16string run(400, u'\\');
    EXPECT_EQ(deepest->FindItemByPath((run + u"missing").c_str()), nullptr);
    EXPECT_EQ(deepest->FindItemByPath((run + u"top").c_str()), top);
    EXPECT_EQ(deepest->FindItemByPath(run.c_str()), nullptr);
    EXPECT_EQ(deepest->FindItemByPath((run + u"n\\missing").c_str()), nullptr);
    delete chain[0];
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, RequestsUnderARemovedSpaceAreDroppedWithIt) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    Info info;
    Composition* c = new Composition(&composer, &info, nullptr, 0);
    // Unnamed spaces own their unnamed children: removing the outer space
    // deletes the whole branch, so requests naming any of it must go.
    SpaceSerializer* outer = new SpaceSerializer;
    SpaceSerializer* middle = new SpaceSerializer;
    ItemSerializer* leaf = new TestItem;
    ItemSerializer* kept = new TestItem;
    c->AddItemChildOf(c, outer, nullptr);
    c->AddItemChildOf(outer, middle, nullptr);
    c->AddItemChildOf(middle, leaf, nullptr);
    c->AddItemChildOf(c, kept, u"kept");
    c->PostDelayRemoveItem(middle, leaf);    // the owner dies with outer
    c->PostDelayRemoveItem(outer, middle);   // the object dies with outer
    c->PostDelayRemoveItem(c, kept);         // untouched
    EXPECT_EQ(c->RemoveChild(c, outer), 0);
    EXPECT_EQ(c->GetQueuedRemovalCount(), 1u);
    c->FlushRemovalQueues();
    ASSERT_EQ(c->GetReleasedCount(), 1u);
    EXPECT_EQ(c->GetReleasedAt(0), kept);
    // The released object is found no more, and a request for it is moot.
    EXPECT_EQ(c->RemoveChild(c, kept), 1);
    c->PostDelayRemoveItem(c, kept);
    c->FlushRemovalQueues();
    EXPECT_EQ(c->GetReleasedCount(), 1u);
    // A detached branch is the caller's: requests inside it go too.
    SpaceSerializer* branch = new SpaceSerializer;
    ItemSerializer* twig = new TestItem;
    c->AddItemChildOf(c, branch, u"branch");
    c->AddItemChildOf(branch, twig, nullptr);
    c->PostDelayRemoveItem(branch, twig);
    EXPECT_EQ(c->DetachChild(c, branch), 0);
    EXPECT_EQ(c->GetQueuedRemovalCount(), 0u);
    delete branch;
    c->FlushRemovalQueues();
    delete c;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// However deep below the removed space a request's object or owner lies, it
// goes with the branch (the walk stopped 32 levels down, and the flush then
// reached deleted objects).
TEST(ComposerComposition, RequestsFarBelowARemovedSpaceAreDroppedWithIt) {
  const uint32_t before = HeapBlocks();
  for (int depth : {2, 40, 1000}) {
    TestComposer composer;
    Info info;
    Composition* c = new Composition(&composer, &info, nullptr, 0);
    SpaceSerializer* outer = new SpaceSerializer;
    c->AddItemChildOf(c, outer, u"outer");
    SpaceSerializer* bottom = outer;
    for (int i = 0; i < depth; ++i) {
      auto* next = new SpaceSerializer;
      c->AddItemChildOf(bottom, next, nullptr);
      bottom = next;
    }
    ItemSerializer* leaf = new TestItem;
    c->AddItemChildOf(bottom, leaf, nullptr);
    c->PostDelayRemoveItem(bottom, leaf);
    EXPECT_EQ(c->RemoveChild(c, outer), 0) << depth;
    EXPECT_EQ(c->GetQueuedRemovalCount(), 0u) << depth;
    c->FlushRemovalQueues();
    EXPECT_EQ(c->GetReleasedCount(), 0u) << depth;
    delete c;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, ManyObjectsOfOneNameAreNamedInLinearTries) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    Info info;
    Composition* c = new Composition(&composer, &info, nullptr, 0);
    // Searched from 1 each time, the k-th "box" would try k names.
    constexpr int kCount = 5000;
    std::vector<ItemSerializer*> objects;
    for (int i = 0; i < kCount; ++i) {
      objects.push_back(new TestItem);
      c->AddItemChildOf(c, objects.back(), u"box");
    }
    EXPECT_EQ(c->GetNamedCount(), static_cast<uint32_t>(kCount));
    EXPECT_EQ(Name(objects[0]), u"box");
    EXPECT_EQ(Name(objects[1]), u"box1");
    EXPECT_EQ(Name(objects[kCount - 1]), u"box" + Text(MSystem::SString(std::to_string(kCount - 1).c_str())));
    // Freed names are taken again first, lowest first, also after renames.
    EXPECT_EQ(c->RemoveChild(c, objects[7]), 0);
    EXPECT_EQ(c->RenameItem(objects[3], u"crate"), 0);
    c->RemoveName(objects[5]);
    const std::u16string expected[] = {u"box3", u"box5", u"box7",
                                       u"box" + Text(MSystem::SString(std::to_string(kCount).c_str()))};
    std::vector<ItemSerializer*> again;
    for (const std::u16string& name : expected) {
      again.push_back(new TestItem);
      c->AddItemChildOf(c, again.back(), u"box12");  // trailing digits go first
      EXPECT_EQ(Name(again.back()), name);
    }
    EXPECT_EQ(c->RenameItem(objects[3], u"box9"), 1);
    // Another base keeps its own count.
    ItemSerializer* other = new TestItem;
    c->AddItemChildOf(c, other, u"bo");
    EXPECT_EQ(Name(other), u"bo");
    delete objects[5];  // out of the map: the caller's
    delete c;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerComposition, OddNamesStandAndResolveAsTheyAre) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    Info info;
    Composition* outer = new Composition(&composer, &info, nullptr, 0);
    Composition* inner = new Composition(&composer, &info, outer, 0);
    outer->AddItemChildOf(outer, inner, u"\u30bd\u8868");  // Shift-JIS trail byte 0x5C in both
    struct Case {
      const char16_t* asked;
      const char16_t* given;
      const char16_t* path;  // from the outer composition
    } cases[] = {
        {u"\U0001F600", u"\U0001F600", u"\u30bd\u8868\\\U0001F600"},
        {u"\U0001F600", u"\U0001F6001", u"\u30bd\u8868\\\U0001F6001"},
        {u"a@b", u"a@b", u"\u30bd\u8868\\a@b"},
        {u"a/b", u"a/b", u"\u30bd\u8868\\a/b"},
        {u"@", u"@", u"\u30bd\u8868\\@"},
        {u"\u30bd", u"\u30bd", u"\u30bd\u8868\\\u30bd"},
        {u"\xd800", u"\xd800", u"\u30bd\u8868\\\xd800"},  // a lone surrogate is a name like any other
    };
    for (const Case& k : cases) {
      ItemSerializer* item = new TestItem;
      inner->AddItemChildOf(inner, item, k.asked);
      EXPECT_EQ(Name(item), k.given);
      EXPECT_EQ(outer->FindItemByPath(k.path), item);
      EXPECT_EQ(inner->FindItemByPath(k.given), item);
    }
    // An empty name is no name: the object joins the child list.
    ItemSerializer* unnamed = new TestItem;
    inner->AddItemChildOf(inner, unnamed, u"");
    EXPECT_EQ(inner->GetChildCount(), 1u);
    EXPECT_EQ(outer->FindItemByPath(u"\u30bd\u8868\\"), nullptr);
    // "@" splits only for FindSpace; a name holding it is found whole by paths.
    EXPECT_EQ(outer->FindSpace(u"\u30bd\u8868\\a@b"), nullptr);
    MSystem::SObjectArray<MSystem::SString> paths;
    outer->EnumeratePaths(paths, nullptr);
    EXPECT_EQ(paths.GetLength(), 1u + std::size(cases));
    delete outer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace s3d_composer_composition_test

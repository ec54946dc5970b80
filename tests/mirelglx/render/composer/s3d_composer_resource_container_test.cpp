// Resource containers: type keywords, kind tests through the held object,
// holder replacement and lifetimes, and the procedure run protocol.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "composer_test_support.h"
#include "vantor/vantor_source_file_object.h"

using MirelGL::S3DSceneComposer;

namespace s3d_composer_resource_container_test {
using Container = S3DSceneComposer::ResourceContainer;
using Assets = S3DSceneComposer::ResourceAssets;
using composer_test::HeapBlocks;

// A resource object that counts the living ones.
class Tracked : public MSystem::SObject {
  // Gives the class its own m_RuntimeClass, which the kind tests below compare against. It needs
  // the matching implement macro further down at namespace scope.
  ZSL_DECLARE_CLASS(Tracked, MSystem::SObject)
 public:
  // The counter is borrowed, so it must outlive the object. The tests declare it outside the block
  // that owns the containers.
  explicit Tracked(int* live) : m_live(live) { ++*m_live; }
  ~Tracked() override { --*m_live; }

 private:
  int* m_live;
};

// Answers the scripted results in turn (the last one for ever), producing a
// Tracked object on each answer that is not pending.
class ScriptedProcedure : public S3DSceneComposer::ResourceProcedure {
 public:
  // The results must not be empty, since the last index is taken as size() - 1. The run counter
  // belongs to the caller and also serves as the position in the script, so procedures sharing one
  // counter continue from each other's count.
  ScriptedProcedure(std::vector<ZSLResult> results, int* live, int* runs, int* alive = nullptr)
      : m_results(std::move(results)), m_live(live), m_runs(runs), m_alive(alive) {
    if (m_alive) ++*m_alive;
  }
  ~ScriptedProcedure() override {
    if (m_alive) --*m_alive;
  }
  void SetComposer(S3DSceneComposer*) override {}
  void ReadOptions(const MSystem::SXMLDocument&) override {}
  void WriteOptions(MSystem::SXMLDocument& element) override { element.SetAttrString(u"proc_id", u"scripted"); }
  ZSLResult Run(ZSLObject*& object, Assets*) override {
    // With results {5, 5, 0} the runs 0, 1 and 2 pick 5, 5 and 0. A fourth run would pick index 2
    // again.
    const size_t i = static_cast<size_t>(*m_runs) < m_results.size() ? *m_runs : m_results.size() - 1;
    ++*m_runs;
    // A failing result still produces an object. Ownership passes out through the reference, and
    // the live counter shows whether the receiver frees it.
    object = m_results[i] == kResultPending ? nullptr : new Tracked(m_live);
    return m_results[i];
  }

 private:
  std::vector<ZSLResult> m_results;
  int* m_live;
  int* m_runs;
  int* m_alive;
};


ZSL_IMPLEMENT_NAMED_CLASS(Tracked, "ComposerResourceTest::Tracked")

TEST(ComposerResourceContainer, TypeKeywordsAreExactAndInIndexOrder) {
  // The position in this array is the expected index, so a new type keyword must be added here at
  // its own place. The loop reads kResourceTypeCount entries, and a shorter array would be
  // overrun.
  const char16_t* order[] = {u"folder",     u"image",      u"audio",         u"movie",
                             u"model",      u"pose_lib",   u"material_lib",  u"shader_def",
                             u"basic_form", u"script_kavren", u"script_dravin", u"binary",
                             u"script_vantor"};
  for (int32_t i = 0; i < MirelGL::kResourceTypeCount; ++i) {
    EXPECT_EQ(MirelGL::ResourceTypeIndexOf(order[i]), i);
    // The holder is null here, so the type answer has to come from the keyword alone.
    Container c(nullptr, order[i], nullptr, nullptr, nullptr);
    EXPECT_TRUE(c.IsType(i));
    EXPECT_EQ(c.IsFolder(), i == 0);
  }
  struct Case {
    const char16_t* text;
  } misses[] = {{u"Model"}, {nullptr}, {u""}, {u"model "}, {u"images"}, {u"FOLDER"}};
  // The misses cover case, null, empty text, a trailing blank and a longer word that starts with a
  // keyword ("images").
  for (const Case& c : misses) EXPECT_EQ(MirelGL::ResourceTypeIndexOf(c.text), -1);
  Container none;
  // Unknown keywords map to -1, so a bare comparison of indices could let an untyped container
  // match -1.
  EXPECT_FALSE(none.IsType(-1));
  EXPECT_FALSE(none.IsType(MirelGL::kResourceTypeCount));
}

TEST(ComposerResourceContainer, KindTestsAndCastsGoThroughTheHeldObject) {
  // Counted before the inner block and compared after it, so every container and holder made
  // inside has been destroyed by then.
  const uint32_t before = HeapBlocks();
  {
    auto* image = new MirelGL::MGLImage;
    // The container takes over the holder, and the holder the image. Nothing here deletes either,
    // and the closing heap count would show a leak.
    Container c(new MSystem::SSmartObject(image), u"image", u"a.png", u"a", nullptr);
    const ZSLRuntimeClass* own[] = {&Container::m_RuntimeClass, &MSystem::SSyncReference::m_RuntimeClass,
                                    &MSystem::SReference::m_RuntimeClass, &MSystem::SObject::m_RuntimeClass,
                                    &ZSLObject::m_RuntimeClass};
    // For its own class and base classes the container answers with itself and not with the held
    // object.
    for (const ZSLRuntimeClass* rc : own) {
      EXPECT_TRUE(c.IsKindOf(rc)) << rc->m_pszClassName;
      EXPECT_EQ(c.DynamicCast(rc), static_cast<ZSLObject*>(&c)) << rc->m_pszClassName;
    }
    EXPECT_TRUE(c.IsKindOf(&MirelGL::MGLImageObject::m_RuntimeClass));
    EXPECT_EQ(c.DynamicCast(&MirelGL::MGLImageObject::m_RuntimeClass), static_cast<ZSLObject*>(image));
    EXPECT_EQ(zsl_cast<MirelGL::MGLImage>(&c), image);
    EXPECT_EQ(c.GetObject(), image);
    // The image test already held above, so this comes down to the container not claiming an
    // unrelated class.
    EXPECT_FALSE(c.IsKindOf(&MirelGL::MGLImageObject::m_RuntimeClass) && c.IsKindOf(&Tracked::m_RuntimeClass));

    Container empty;
    EXPECT_FALSE(empty.IsKindOf(&MirelGL::MGLImageObject::m_RuntimeClass));
    EXPECT_EQ(empty.DynamicCast(&MirelGL::MGLImageObject::m_RuntimeClass), nullptr);
    EXPECT_EQ(empty.GetObject(), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceContainer, CopiesShareTheHolderAndStartWithoutOptionsOrProcedure) {
  const uint32_t before = HeapBlocks();
  int live = 0, runs = 0, procs = 0;
  {
    MSystem::SXMLDocument options;
    options.SetTag(u"options");
    options.SetAttrString(u"mipmap", u"1");
    Container c(new MSystem::SSmartObject(new Tracked(&live)), u"binary", u"b.bin", u"res/b", &options);
    // Proves the attribute reached the original, so that its absence in the copy below means
    // something.
    ASSERT_NE(c.GetOptions().GetAttribute(u"mipmap"), nullptr);
    EXPECT_TRUE(c.SetProcedure(new ScriptedProcedure({0}, &live, &runs, &procs)));
    c.SetAttachment(new Tracked(&live));
    // One is the held object and one the attachment. The procedure has not run and has added none.
    EXPECT_EQ(live, 2);
    {
      Container copy(c);
      EXPECT_EQ(copy.GetTarget(), c.GetTarget());
      EXPECT_TRUE(copy.GetType() == u"binary");
      EXPECT_TRUE(copy.GetSourcePath() == u"b.bin");
      EXPECT_TRUE(copy.GetResourcePath() == u"res/b");
      EXPECT_EQ(copy.GetOptions().GetAttribute(u"mipmap"), nullptr);
      EXPECT_EQ(copy.GetProcedure(), nullptr);
      EXPECT_FALSE(copy.IsPending());
      EXPECT_EQ(copy.GetAttachment(), nullptr);
    }
    EXPECT_EQ(live, 2);  // the copy's share of the holder is gone, the object stays
    // A new procedure or attachment deletes the one before.
    EXPECT_FALSE(c.SetProcedure(nullptr));
    EXPECT_EQ(procs, 0);
    c.SetAttachment(new Tracked(&live));
    // The count is 3 for a moment while both attachments exist, then the old one is deleted.
    EXPECT_EQ(live, 2);
    EXPECT_TRUE(c.SetProcedure(new ScriptedProcedure({0}, &live, &runs, &procs)));
    // The procedure writes into the container's own options element, which is why proc_id can be
    // read back there.
    c.WriteProcedureOptions();
    ASSERT_NE(c.GetOptions().GetAttribute(u"proc_id"), nullptr);
    EXPECT_TRUE(*c.GetOptions().GetAttribute(u"proc_id") == u"scripted");
  }
  EXPECT_EQ(live, 0);
  EXPECT_EQ(procs, 0);
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceContainer, AReplacedObjectDiesWithItsLastReference) {
  const uint32_t before = HeapBlocks();
  int live = 0;
  {
    Assets store;
    auto* first = new Tracked(&live);
    ASSERT_EQ(store.AddResource(u"b", first, u"binary", nullptr, nullptr, nullptr), 0);
    Container* c = store.FindResource(u"b");
    ASSERT_NE(c, nullptr);
    MSystem::SSyncReference user(c->GetTarget());  // somebody still uses the first object
    EXPECT_EQ(store.ReplaceResourceObject(c, new Tracked(&live)), 0);
    // The first object lives on through the extra reference, the second through the container.
    EXPECT_EQ(live, 2);
    EXPECT_NE(c->GetObject(), first);
    user.ReleaseReference();
    EXPECT_EQ(live, 1);
    // A container the store does not hold is refused and nothing is taken.
    Container stranger;
    auto* kept = new Tracked(&live);
    EXPECT_EQ(store.ReplaceResourceObject(&stranger, kept), 1);
    EXPECT_EQ(stranger.GetObject(), nullptr);
    // The refusal left ownership with the caller, so the object must be deleted here.
    delete kept;
    // A null replacement is accepted and drops the holder itself, not just the object in it.
    EXPECT_EQ(store.ReplaceResourceObject(c, nullptr), 0);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(c->GetTarget(), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceContainer, RunProtocolKeepsPendingUntilTheProcedureAnswers) {
  const uint32_t before = HeapBlocks();
  int live = 0;
  struct Case {
    const char* name;
    std::vector<ZSLResult> results;
    bool ifAny;
    // True means the run is finished, not that it succeeded: result 3 also answers true.
    std::vector<bool> answers;   // per run
    std::vector<bool> pending;   // after each run
    bool holdsObject;            // after the last run
  } cases[] = {
      {"pending twice then done", {5, 5, 0}, false, {false, false, true}, {true, true, false}, true},
      {"a failure ends the run with its object", {5, 3}, false, {false, true}, {true, false}, true},
      {"if-any leaves pending alone", {5, 0}, true, {false, true}, {true, false}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int runs = 0;
    Assets store;
    ASSERT_EQ(store.AddEmptyResource(u"gen", u"image", nullptr, nullptr), 0);
    Container* c = store.FindResource(u"gen");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->SetProcedure(new ScriptedProcedure(k.results, &live, &runs)));
    for (size_t i = 0; i < k.answers.size(); ++i) {
      EXPECT_EQ(k.ifAny ? c->RunProcedureIfAny(&store) : c->RunProcedure(&store), k.answers[i]) << i;
      EXPECT_EQ(c->IsPending(), k.pending[i]) << i;
      if (!k.answers[i]) {
        EXPECT_EQ(c->GetObject(), nullptr) << i;
      }
    }
    // Each call runs the procedure exactly once, with no retry inside the call while it is
    // pending.
    EXPECT_EQ(runs, static_cast<int>(k.answers.size()));
    EXPECT_EQ(c->GetObject() != nullptr, k.holdsObject);
  }
  EXPECT_EQ(live, 0);
  // Without a procedure: RunProcedure is done, RunProcedureIfAny is not.
  Container plain;
  EXPECT_TRUE(plain.RunProcedure(nullptr));
  EXPECT_FALSE(plain.RunProcedureIfAny(nullptr));
  EXPECT_FALSE(plain.IsPending());
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceContainer, AProcedureOutsideAStoreStillHandsItsObjectToTheContainer) {
  const uint32_t before = HeapBlocks();
  int live = 0, runs = 0;
  {
    Assets store;
    Container loose;
    loose.SetProcedure(new ScriptedProcedure({0}, &live, &runs));
    // ReplaceResourceObject refuses a container the store does not hold, so the object has to
    // reach the container another way or it would leak.
    EXPECT_TRUE(loose.RunProcedure(&store));  // the store does not hold it
    EXPECT_EQ(live, 1);
    EXPECT_NE(loose.GetObject(), nullptr);
    Container none;
    // The shared run counter is already 1 here. The script has one entry, so the index is clamped
    // to 0 and the result is 0 again.
    none.SetProcedure(new ScriptedProcedure({0}, &live, &runs));
    EXPECT_TRUE(none.RunProcedure(nullptr));
    EXPECT_EQ(live, 2);
  }
  EXPECT_EQ(live, 0);
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceContainer, VantorSourceObjectsHoldOneShare) {
  auto source = std::make_shared<Vantor::LSourceFile>(u"x = 1;");
  std::weak_ptr<Vantor::LSourceFile> watch = source;
  // The share is moved in, leaving the object as sole owner. The weak pointer can then tell when
  // it is gone.
  auto* object = new Vantor::LSourceFilePtrObj(std::move(source));
  EXPECT_TRUE(object->IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_FALSE(watch.expired());
  {
    Container c(new MSystem::SSmartObject(object), u"script_vantor", nullptr, nullptr, nullptr);
    EXPECT_TRUE(c.IsKindOf(&Vantor::LSourceFilePtrObj::m_RuntimeClass));
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace s3d_composer_resource_container_test

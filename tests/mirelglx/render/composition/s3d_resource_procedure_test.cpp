// The common frame of the resource procedures: the variable list of
// reference-image properties, the source look-up, the collection of frames,
// the choice list, the options element and the two-part class record.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/procedures/s3d_resource_procedure_references.h"
#include "procedure_test_support.h"
#include "system/s_byte_buffer.h"

namespace MirelGL {
namespace s3d_resource_procedure_test {

using namespace procedure_test;

const PROPERTY_DESCRIPTOR kTestHead[] = {
    {u"level", 7, 1, u"水準", u"", 0, 0},
    {u"ref_count", 7, 0x11, u"参照画像数", nullptr, 0, 0},
};

// A reference-image procedure with a head of two, 3 sources by default; its
// run collects the sources' frames (and nested lists) and makes nothing.
class ReferenceTestProc : public S3DReferenceImageProcedure {
  ZSL_DECLARE_CLASS(ReferenceTestProc, S3DSceneComposer::ImageRsrcProcedure)
 public:
  ReferenceTestProc() : S3DReferenceImageProcedure(u"reference_test", kTestHead, 2, 3) {}
  int32_t GetInteger(uint32_t index) override {
    if (index == 0) return m_level;
    if (index == GetReferenceCountIndex()) return GetReferenceCount();
    return 0;
  }
  void SetInteger(uint32_t index, int32_t value) override {
    if (index == 0) m_level = value;
    if (index == GetReferenceCountIndex()) SetReferenceCount(value);
  }
  ZSLResult Run(ZSLObject*& object, Assets* store) override {
    object = nullptr;
    frames.SetLength(0);
    nested.SetLength(0);
    return CollectSourceFrames(store, frames, &nested);
  }
  ZSLResult CollectSourceBuffers(Assets*, MSystem::SArray<MGLImageBuffer*>& buffers) override {
    buffers.Add(nullptr);  // a mark the test sees in the nested list
    return 0;
  }
  MSystem::SArray<MGLImageBuffer*> frames;
  MSystem::SArray<MGLImageBuffer*> nested;

 private:
  int32_t m_level = 0;
};
MGLX_IMPLEMENT_PROCEDURE_CLASS_WITH_CREATOR(ReferenceTestProc, "MirelGL::ReferenceTestProc",
                                            &S3DCreateProcedureObject<ReferenceTestProc>)

TEST(ResourceProcedureFrame, TheReferenceCountIsClampedAndDeclaresOneRowPerSource) {
  struct Case {
    int32_t set;
    int32_t stored;
  };
  const Case cases[] = {{200, 128}, {-1, 0}, {0, 0}, {5, 5}, {128, 128}, {INT32_MIN, 0}, {INT32_MAX, 128}};
  const uint32_t before = HeapBlocks();
  {
    ReferenceTestProc proc;
    EXPECT_EQ(proc.GetReferenceCount(), 3) << "the default count";
    EXPECT_EQ(proc.GetPropertyCount(), 5u);
    for (const Case& c : cases) {
      proc.SetInteger(1, c.set);
      EXPECT_EQ(proc.GetInteger(1), c.stored) << c.set;
      ASSERT_EQ(proc.GetPropertyCount(), 2u + static_cast<uint32_t>(c.stored)) << c.set;
      EXPECT_EQ(Text(proc.GetPropertyKey(1)), u"ref_count");
      for (int32_t i = 0; i < c.stored; ++i) {
        const uint32_t index = 2 + static_cast<uint32_t>(i);
        MSystem::SString key, label;
        key.Format(u"ref_image%d", i);
        label.Format(u"参照画像[%d]", i + 1);
        EXPECT_EQ(Text(proc.GetPropertyKey(index)), Text(key.GetString())) << i;
        EXPECT_EQ(Text(proc.GetPropertyLabel(index)), Text(label.GetString())) << i;
        EXPECT_EQ(proc.GetPropertyType(index), 10) << i;
        EXPECT_EQ(proc.GetPropertyFlags(index), 5u) << i;
        EXPECT_EQ(proc.FindProperty(key.GetString()), static_cast<int32_t>(index)) << i;
      }
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ResourceProcedureFrame, LoweringAndRaisingTheCountKeepsTheNamesBeyondIt) {
  ReferenceTestProc proc;
  proc.SetInteger(1, 4);
  const char16_t* names[] = {u"a", u"b", u"c", u"d"};
  for (uint32_t i = 0; i < 4; ++i) proc.SetString(2 + i, names[i]);
  proc.SetInteger(1, 2);
  EXPECT_EQ(proc.GetPropertyCount(), 4u);
  EXPECT_EQ(proc.FindProperty(u"ref_image2"), -1);
  proc.SetInteger(1, 4);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Text(proc.GetString(2 + i)), Text(names[i])) << i;
  // A source never set reads empty; the head's indexes are no names.
  proc.SetInteger(1, 6);
  EXPECT_EQ(Text(proc.GetString(7)), u"");
  EXPECT_EQ(Text(proc.GetString(0)), u"");
  proc.SetString(0, u"not a name");
  EXPECT_EQ(proc.GetInteger(0), 0);
}

// The look-up stops at a pending source before anything else and succeeds
// once the source's procedure has run; a missing name is skipped, a
// procedure among the sources hands its list on, and a procedure naming
// its own resource fails instead of waiting for itself.
TEST(ResourceProcedureFrame, SourceLookUpWaitsForPendingSourcesAndRefusesItself) {
  const uint32_t before = HeapBlocks();
  {
    Assets store;
    AddImage(store, u"plain", MakeImage(4, 2, 2));
    S3DSceneComposer::ResourceContainer* made = AddProcedure(store, u"made", new WaitingProcedure(1, 8, 8));
    ASSERT_TRUE(made && made->IsPending());
    auto* proc = new ReferenceTestProc;
    S3DSceneComposer::ResourceContainer* own = AddProcedure(store, u"own", proc);
    proc->SetString(2, u"plain");
    proc->SetString(3, u"made");
    proc->SetString(4, u"missing");
    ZSLObject* object = nullptr;
    EXPECT_EQ(proc->Run(object, &store), Procedure::kResultPending);
    EXPECT_FALSE(made->RunProcedure(&store)) << "pending for one round";
    EXPECT_EQ(proc->Run(object, &store), Procedure::kResultPending);
    EXPECT_TRUE(made->RunProcedure(&store));
    EXPECT_EQ(proc->Run(object, &store), 0);
    EXPECT_EQ(proc->frames.GetLength(), 3u) << "two frames of plain, one of made";
    EXPECT_EQ(proc->nested.GetLength(), 0u) << "made's procedure lists nothing";
    proc->SetString(4, u"own");
    EXPECT_EQ(proc->Run(object, &store), 1);
    own->SetProcedure(nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ResourceProcedureFrame, FramesOfOtherFormatsBecomeArgbAndTheSelectedFrameStays) {
  struct Case {
    uint32_t format;
    uint32_t depth;
    uint32_t expected;
  };
  const Case cases[] = {
      {formatARGB, 32, formatARGB},
      {formatABGR, 32, formatABGR},
      {formatGray, 8, formatARGB},
      {formatDefaultRGBA, 32, formatARGB},
  };
  for (const Case& c : cases) {
    Assets store;
    MGLImage* image = MakeImage(3, 3, 3, c.format, c.depth);
    ASSERT_NE(image, nullptr) << c.format;
    image->SelectFrame(2, 0);
    AddImage(store, u"src", image);
    ReferenceTestProc proc;
    proc.SetString(2, u"src");
    ZSLObject* object = nullptr;
    ASSERT_EQ(proc.Run(object, &store), 0);
    ASSERT_EQ(proc.frames.GetLength(), 3u) << c.format;
    for (uint32_t f = 0; f < 3; ++f) {
      EXPECT_EQ(proc.frames[f]->info.format, c.expected) << c.format << " frame " << f;
      EXPECT_EQ(proc.frames[f]->info.depth, 32u) << c.format;
    }
    int32_t side = -1;
    EXPECT_EQ(image->GetSelectedFrame(&side), 2u) << c.format;
    EXPECT_EQ(image->GetBuffer(), proc.frames[2]);
  }
}

TEST(ResourceProcedureFrame, ChoiceListsNameTheComposersImagesOnly) {
  ReferenceTestProc alone;
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(alone.GetChoiceList(0, names));
  EXPECT_EQ(names.GetLength(), 0u) << "no composer";

  S3DCompositionManager manager;
  S3DSceneComposer* composer = manager.CreateComposer();
  AddImage(composer->GetAssets(), u"picture", MakeImage(2, 2));
  auto* bytes = new MSystem::SByteBuffer;
  composer->GetAssets().AddResource(u"data", bytes->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass), u"binary",
                                    u"", u"", nullptr);
  ReferenceTestProc proc;
  proc.SetComposer(composer);
  EXPECT_TRUE(proc.GetChoiceList(7, names));
  ASSERT_EQ(names.GetLength(), 1u);
  EXPECT_EQ(Text(names[0]->GetString()), u"picture");
  delete composer;
}

// The element gets "proc_id" and loses every old child element; reading it
// back into a new procedure gives the same values.
TEST(ResourceProcedureFrame, OptionsAreWrittenAfterTheKeywordAndReadBack) {
  const uint32_t before = HeapBlocks();
  {
    ReferenceTestProc proc;
    proc.SetInteger(0, 42);
    proc.SetInteger(1, 2);
    proc.SetString(2, u"first");
    proc.SetString(3, u"二番目");
    MSystem::SXMLDocument element;
    element.SetTag(u"options");
    MSystem::SXMLDocument* stale = element.CreateElement();
    stale->SetTag(u"stale");
    element.AddChild(stale);
    proc.WriteOptions(element);
    EXPECT_EQ(Text(element.GetAttrString(u"proc_id", u"").GetString()), u"reference_test");
    EXPECT_EQ(element.GetChildTag(MSystem::SXMLDocument::tagElement, u"stale"), nullptr);
    ASSERT_NE(element.GetChildTag(MSystem::SXMLDocument::tagElement, u"ref_image1"), nullptr);

    ReferenceTestProc back;
    back.ReadOptions(element);
    EXPECT_EQ(back.GetInteger(0), 42);
    EXPECT_EQ(back.GetReferenceCount(), 2);
    EXPECT_EQ(Text(back.GetString(2)), u"first");
    EXPECT_EQ(Text(back.GetString(3)), u"二番目");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A hand-written element may name sources before "ref_count": the count is
// read first, so no name is lost; names beyond the largest count are not
// kept, and numbers out of range are clamped.
TEST(ResourceProcedureFrame, SourcesNamedBeforeTheCountAreKept) {
  const std::u16string text =
      u"<options proc_id=\"reference_test\"><ref_image5 value=\"six\"/><ref_image0 value=\"one\"/>"
      u"<ref_image200 value=\"far\"/><ref_count value=\"8\"/><level value=\"7\"/></options>";
  MSystem::SXMLDocument document;
  ASSERT_EQ(document.ParseText(text.c_str(), nullptr), 0);
  const MSystem::SXMLDocument* options = document.GetChildTag(MSystem::SXMLDocument::tagElement, u"options");
  ASSERT_NE(options, nullptr);
  ReferenceTestProc proc;
  proc.ReadOptions(*options);
  EXPECT_EQ(proc.GetReferenceCount(), 8);
  EXPECT_EQ(Text(proc.GetString(2 + 5)), u"six");
  EXPECT_EQ(Text(proc.GetString(2 + 0)), u"one");
  EXPECT_EQ(proc.GetInteger(0), 7);
  EXPECT_EQ(Text(proc.GetString(2 + 200)), u"");
}

// Made through its record, the object is a procedure and a controller; a
// cast gives each part, and deleting through the root frees it all.
TEST(ResourceProcedureFrame, TheClassRecordAnswersForBothParts) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    manager.RegisterProcedureClass({u"reference_test", &ReferenceTestProc::m_RuntimeClass});
    S3DSceneComposer::ResourceProcedure* procedure = manager.CreateResourceProcedure(u"reference_test");
    ASSERT_NE(procedure, nullptr);
    auto* proc = static_cast<ReferenceTestProc*>(procedure);
    EXPECT_EQ(zsl_cast<S3DSceneComposer::ImageRsrcProcedure>(procedure), static_cast<ImageProcedure*>(proc));
    EXPECT_EQ(zsl_cast<S3DSceneComposer::Controller>(procedure), static_cast<S3DSceneComposer::Controller*>(proc));
    EXPECT_EQ(zsl_cast<S3DSceneComposer::Parameter>(procedure), static_cast<S3DSceneComposer::Parameter*>(proc));
    EXPECT_EQ(zsl_cast<S3DSceneComposer::ResourceProcedure>(static_cast<S3DSceneComposer::Controller*>(proc)),
              procedure)
        << "the controller part casts back to the procedure part";
    EXPECT_TRUE(procedure->IsKindOf(&S3DSceneComposer::Controller::m_RuntimeClass));
    EXPECT_STREQ(procedure->GetClassName(), "MirelGL::ReferenceTestProc");
    EXPECT_EQ(Text(proc->GetKeyword()), u"reference_test");
    delete procedure;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL

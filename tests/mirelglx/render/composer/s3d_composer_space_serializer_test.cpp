// Space serializers: the layered-drawing properties, the "children"
// element, sub-items across spaces and items, and ignored spaces.
#include <gtest/gtest.h>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_space_serializer_test {
using namespace MirelGL;
using namespace composer_test;

// <children> with the given child elements.
MSystem::SXMLDocument Children(std::initializer_list<std::pair<const char16_t*, const char16_t*>> children) {
  MSystem::SXMLDocument element;
  element.SetTag(u"children");
  for (const auto& [tag, id] : children) {
    MSystem::SXMLDocument* child = element.CreateElement();
    child->SetTag(tag);
    if (id) child->SetAttrString(u"id", id);
    element.AddChild(child);
  }
  return element;
}

std::vector<std::u16string> ChildNames(SpaceSerializer& s) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < s.GetSubItemCount(); ++i) out.push_back(s.GetSubItem(i)->GetName());
  return out;
}

TEST(ComposerSpaceSerializer, ChildrenWithoutIdOrCreatorAreSkippedAndAtIdsOnlyWhenEmbedded) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    auto element =
        Children({{u"item", u"a"}, {u"item", nullptr}, {u"unknown", u"u"}, {u"item", u"@hidden"}, {u"space", u"s"}});
    SpaceSerializer top;
    EXPECT_EQ(top.ReadChildren(&composer, nullptr, nullptr, element), 0);
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"s", u"a", u"@hidden"}));
    EmbeddedSpace embedded;
    EXPECT_EQ(embedded.ReadChildren(&composer, nullptr, nullptr, element), 0);
    EXPECT_EQ(ChildNames(embedded), (std::vector<std::u16string>{u"s", u"a"}));
    EXPECT_EQ(embedded.GetChildCount(), 2u);
    // Another tag is no children element.
    MSystem::SXMLDocument other;
    other.SetTag(u"child");
    EXPECT_EQ(top.ReadChildren(&composer, nullptr, nullptr, other), 1);
    // A second read replaces the children.
    auto again = Children({{u"item", u"b"}});
    EXPECT_EQ(top.ReadChildren(&composer, nullptr, nullptr, again), 0);
    EXPECT_EQ(top.GetChildCount(), 1u);
    EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"b"}));
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerSpaceSerializer, SubItemIndexesContinueFromSpacesIntoItems) {
  TestComposer composer;
  auto element = Children({{u"item", u"i0"}, {u"space", u"s0"}, {u"item", u"i1"}, {u"space", u"s1"}});
  SpaceSerializer space;
  ASSERT_EQ(space.ReadChildren(&composer, nullptr, nullptr, element), 0);
  ASSERT_EQ(space.GetSubItemCount(), 4u);
  EXPECT_EQ(space.GetSpaceCount(), 2u);
  EXPECT_EQ(std::u16string(space.GetSubItem(space.GetSpaceCount())->GetName()), u"i0");
  EXPECT_EQ(ChildNames(space), (std::vector<std::u16string>{u"s0", u"s1", u"i0", u"i1"}));
  EXPECT_EQ(space.GetSubItem(4), nullptr);
  EXPECT_EQ(space.IndexOfSubItem(space.GetSubItem(3)), 3);
  // The child's parent space and the names given to the run-time space.
  ItemSerializer* s1 = space.GetSubItem(1);
  EXPECT_EQ(s1->GetParentSpace(), &space);
  EXPECT_EQ(space.GetSubItem(2)->GetParentSpace(), &space);
  EXPECT_EQ(space.FindSpace(u"s1"), dynamic_cast<S3DScene::Space*>(s1));
}

TEST(ComposerSpaceSerializer, AnIgnoredSpaceUpdatesOnlyControllersThatAskAndSkipsItsChildren) {
  TestComposer composer;
  auto element = Children({{u"space", u"inner"}});
  SpaceSerializer space;
  ASSERT_EQ(space.ReadChildren(&composer, nullptr, nullptr, element), 0);
  auto* inner = dynamic_cast<SpaceSerializer*>(space.GetSubItem(0));
  ASSERT_NE(inner, nullptr);
  auto* innerController = new RecordingController;
  inner->AddController(innerController);
  auto* plain = new RecordingController(0);
  auto* asking = new RecordingController(Controller::ctrlUpdateWhileIgnored);
  space.AddController(plain);
  space.AddController(asking);

  space.SetBoolean(17, true);
  EXPECT_TRUE(space.IsDeferred());
  EXPECT_TRUE(space.GetBoolean(17));
  space.OnUpdateFrame(1.0, 0);
  EXPECT_EQ(plain->updateCalls, 0);
  EXPECT_EQ(asking->updateCalls, 1);
  EXPECT_EQ(innerController->updateCalls, 0);

  space.SetDeferred(false);
  EXPECT_FALSE(space.GetBoolean(17));
  space.OnUpdateFrame(2.0, 0);
  EXPECT_EQ(plain->updateCalls, 1);
  EXPECT_EQ(asking->updateCalls, 2);
  EXPECT_EQ(innerController->updateCalls, 1);
}

TEST(ComposerSpaceSerializer, AnIgnoredSpaceAppliesNothingUntilItsSequencerWakesIt) {
  TestComposer composer;
  auto element = Children({{u"item", u"child"}});
  SpaceSerializer space;
  ASSERT_EQ(space.ReadChildren(&composer, nullptr, nullptr, element), 0);
  ItemSerializer* child = space.GetSubItem(0);
  child->GetOrCreateParameter(3)->SetScalar(S3DSceneComposer::Parameter::kDefaultIndex, 1.0);
  // Keys are not needed in mode 3 but are in modes 0 and 1: one key.
  child->GetParameter(3)->InsertKeyFrame(0, S3DKeyFrame{});
  child->GetParameter(3)->SetScalar(0, 1.0);
  child->GetParameter(3)->UpdateAllFrameValues();

  space.SetDeferred(true);
  space.ApplyTreeParameters(0.0, 0);
  EXPECT_EQ(child->GetScalar(3), 0.0);  // nothing applied
  // A "space_ignore" sequencer true at the time keeps it asleep.
  S3DSceneComposer::Sequencer* ignore = space.GetOrCreateParameter(17);
  ignore->SetBoolean(S3DSceneComposer::Parameter::kDefaultIndex, true);
  space.ApplyTreeParameters(0.0, 0);
  EXPECT_TRUE(space.IsDeferred());
  EXPECT_EQ(child->GetScalar(3), 0.0);
  // False at the time: the space wakes and the children are applied.
  ignore->SetBoolean(S3DSceneComposer::Parameter::kDefaultIndex, false);
  space.ApplyTreeParameters(0.0, 0);
  EXPECT_FALSE(space.IsDeferred());
  EXPECT_EQ(child->GetScalar(3), 1.0);
}

TEST(ComposerSpaceSerializer, LayeredPropertiesSitInTheSpacesWords) {
  SpaceSerializer space;
  space.SetString(21, u"viewport");
  EXPECT_EQ(space.GetReflectionSource(), 1);
  EXPECT_EQ(std::u16string(space.GetString(21)), u"viewport");
  space.SetString(21, u"mirror");  // unlisted: kept
  EXPECT_EQ(space.GetReflectionSource(), 1);
  EXPECT_EQ(std::u16string(space.GetString(22)), u"default");
  MSystem::SObjectArray<MSystem::SString> choices;
  EXPECT_TRUE(space.GetChoiceList(22, choices));
  ASSERT_EQ(choices.GetLength(), 2u);
  EXPECT_EQ(Text(*choices[1]), u"viewport");

  space.SetBoolean(18, true);
  EXPECT_EQ(space.GetExtraLayers(), 1u << 15);
  for (uint32_t index = 23; index <= 29; ++index) {
    space.SetBoolean(index, true);
    EXPECT_EQ(space.GetDrawLayerMask() & (1u << (index - 15)), 1u << (index - 15)) << index;
    EXPECT_TRUE(space.GetBoolean(index));
  }
  EXPECT_EQ(space.GetDrawLayerMask() & 0x7F00u, 0x7F00u);
  space.SetInteger(19, 12);
  EXPECT_EQ(space.GetDrawLayer(), 12);
  EXPECT_EQ(space.GetInteger(19), 12);
  space.SetScalar(20, 0.25);
  EXPECT_EQ(space.GetLayerParameter(), 0.25f);
  EXPECT_EQ(space.GetScalar(20), 0.25);
  space.SetVector(0, S3DVector{1.0, 2.0, 3.0});
  EXPECT_EQ(space.GetLocalPosition().y, 2.0);
  space.SetItemVisible(false);
  EXPECT_TRUE(space.GetFlags() & S3DScene::Space::spaceHidden);
  EXPECT_FALSE(space.GetBoolean(6));
  EXPECT_EQ(std::u16string(space.GetGroupCaption(1)), u"レイヤード描画");
  EXPECT_EQ(std::u16string(space.GetTypeName()), u"Quillon4.SceneSpace");
  // The space's zoom goes into its local matrix.
  space.SetVector(2, S3DVector{2.0, 1.0, 1.0});
  EXPECT_EQ(space.GetLocalMatrix().m[0][0], 2.0);
}

TEST(ComposerSpaceSerializer, NotificationsAndBroadcastsReachTheWholeTree) {
  TestComposer composer;
  auto element = Children({{u"item", u"leaf"}});
  SpaceSerializer space;
  ASSERT_EQ(space.ReadChildren(&composer, nullptr, nullptr, element), 0);
  struct Order : RecordingController {
    std::vector<std::string>* log;
    std::string tag;
    Order(std::vector<std::string>* l, std::string t) : log(l), tag(std::move(t)) {}
    void OnBroadcastPreOrder(intptr_t, ItemSerializer*, void*, ZSLObject*) override { log->push_back("pre " + tag); }
    void OnBroadcastPostOrder(intptr_t, ItemSerializer*, intptr_t) override { log->push_back("post " + tag); }
    void OnExtendNotify(const char16_t*, const char16_t*, intptr_t, ZSLObject*) override {
      log->push_back("ext " + tag);
    }
  };
  std::vector<std::string> log;
  space.AddController(new Order(&log, "space"));
  space.GetSubItem(0)->AddController(new Order(&log, "leaf"));
  space.BroadcastPreOrder(0, nullptr, nullptr);
  space.BroadcastPostOrder(0, 0);
  space.OnExtendNotify(u"StopItem", nullptr, 0, nullptr);
  EXPECT_EQ(log,
            (std::vector<std::string>{"pre space", "pre leaf", "post leaf", "post space", "ext space", "ext leaf"}));
}

TEST(ComposerSpaceSerializer, TheSpaceIsItsOwnListenerAndAnswersForBothRoots) {
  SpaceSerializer space;
  EXPECT_EQ(space.GetEventListener(), space.GetListenerInterface());
  EXPECT_EQ(space.GetRepresentedSpace(), &space);
  ZSLObject* asSpace = static_cast<S3DScene::Space*>(&space);
  ZSLObject* asSerializer = static_cast<ItemSerializer*>(&space);
  for (ZSLObject* root : {asSpace, asSerializer}) {
    EXPECT_TRUE(root->IsKindOf(&S3DScene::Space::m_RuntimeClass));
    EXPECT_TRUE(root->IsKindOf(&S3DSceneComposer::CommonSerializer::m_RuntimeClass));
    EXPECT_TRUE(root->IsKindOf(&S3DScene::LocalShader::m_RuntimeClass));
    EXPECT_EQ(zsl_cast<S3DScene::Space>(root), static_cast<S3DScene::Space*>(&space));
    EXPECT_EQ(zsl_cast<ItemSerializer>(root), static_cast<ItemSerializer*>(&space));
  }
  // Made by its runtime class as the space it is.
  ZSLObject* made = SpaceSerializer::m_RuntimeClass.m_pfnCreateObject();
  ASSERT_NE(zsl_cast<ItemSerializer>(made), nullptr);
  delete made;
  // The render requests of controllers go into the layer word on the
  // space's timer step.
  auto* c = new RecordingController(Controller::ctrlRenderEvent);
  c->SetRenderRequestForTest(1u << 16);
  space.AddController(c);
  space.OnTimer(static_cast<S3DScene*>(nullptr), 16);
  EXPECT_EQ(c->timerCalls, 1);
  EXPECT_TRUE(space.GetExtraLayers() & (1u << 16));
}

// A space serializer standing for another space that dies first represents
// none afterwards: its lists, counts and own death touch nothing dead. The
// represented space's listener is this serializer while it stands for it.
TEST(ComposerSpaceSerializer, ARepresentedSpaceThatDiesFirstIsLetGo) {
  const uint32_t before = HeapBlocks();
  {
    TestComposer composer;
    SpaceSerializer standIn;
    auto* other = new SpaceSerializer;
    standIn.SetRepresentedSpace(other);
    EXPECT_EQ(other->GetEventListener(), standIn.GetListenerInterface());
    auto* child = new TestItem;
    standIn.AddItemChildOf(&standIn, child, u"c");
    EXPECT_EQ(other->GetItemCount(), 1u);  // linked under the represented space
    EXPECT_EQ(standIn.GetSubItemCount(), 1u);
    delete other;
    EXPECT_EQ(standIn.GetRepresentedSpace(), nullptr);
    EXPECT_EQ(standIn.GetSubItemCount(), 0u);
    EXPECT_EQ(standIn.GetSubItem(0), nullptr);
    EXPECT_EQ(standIn.GetParentSpace(), nullptr);
    S3DMatrix m(2.0, 2.0, 2.0);
    S3DVector p{1.0, 1.0, 1.0};
    standIn.GetGlobalTransform(m, p);
    EXPECT_EQ(m.m[0][0], 1.0);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(standIn.NotifyAll(nullptr), 0u);
    EXPECT_FALSE(standIn.IsKindOf(&S3DScene::Item::m_RuntimeClass));
    MSystem::SXMLDocument element;
    EXPECT_EQ(standIn.WriteElement(0, element, 0), 0);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A child handed in twice, the space itself or one of its ancestors are not
// taken as children: each would be deleted twice or own itself.
TEST(ComposerSpaceSerializer, AChildIsTakenOnceAndNoSpaceOwnsItselfOrAnAncestor) {
  const uint32_t before = HeapBlocks();
  {
    auto* root = new SpaceSerializer;
    auto* inner = new SpaceSerializer;
    root->AddItemChildOf(root, inner, u"inner");
    auto* item = new TestItem;
    inner->AddItemChildOf(inner, item, u"item");
    inner->AddItemChildOf(inner, item, u"again");  // listed already
    inner->AddItemChildOf(inner, inner, u"self");
    inner->AddItemChildOf(inner, root, u"ancestor");
    EXPECT_EQ(inner->GetChildCount(), 1u);
    EXPECT_EQ(inner->GetSubItemCount(), 1u);
    EXPECT_EQ(std::u16string(item->GetName()), u"item");
    EXPECT_EQ(std::u16string(root->GetName()), u"");  // not renamed when refused
    EXPECT_EQ(root->GetChildCount(), 1u);
    delete root;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

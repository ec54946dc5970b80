// "SceneSequencer" and "SceneProperty": a sequencer made for a scalar
// property, its keys edited and searched from script, its frame values
// against the same edits made in C++, the property table's types and
// attribute words, and wrappers of a sequencer that was removed.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "scene_test_support.h"

namespace ks_scene_sequencer_property_test {

using kavren_test::ScriptCase;
using MirelGL::S3DKeyFrame;
using scene_test::SceneClassTest;
using Sequencer = MirelGL::S3DSceneComposer::Sequencer;

// An item whose one own property has bit 31 of its attribute word set.
const MirelGL::PROPERTY_DESCRIPTOR kFlagged[] = {
    {u"flagged", MirelGL::typeScalar, 0x80001040u, u"Flagged", u"bit 31 and category 1", 0.0, 0.0}};
// The chain puts the inherited item properties in front of this one-entry table, so the own
// property takes the index after the last inherited one. The attribute test below relies on that:
// it expects "flagged" at index 19, behind nineteen inherited properties numbered 0 to 18.
const MirelGL::PROPERTY_DESCRIPTOR_LIST kFlaggedChain = {&MirelGL::S3DSceneComposer::ItemCommonSerializer::kItemChain,
                                                         1, kFlagged};
class FlaggedItem : public MirelGL::S3DSceneComposer::ItemBasicSerializer {
 public:
  FlaggedItem() : ItemBasicSerializer(u"item", &kFlaggedChain) {}
};

// The scripts write this index as a plain 3, so the two have to move together. The attribute test
// pins it by expecting findParameterID(SceneItem.paramTransparency) to answer 3 on the lamp.
constexpr uint32_t kTransparency = 3;

class SceneSequencerTest : public SceneClassTest {
 protected:
  // The base goes first, because loading the document and keeping globals both need its machine. A
  // document that did not read stops the test here instead of leaving null items for the bodies to
  // follow.
  void SetUp() override {
    SceneClassTest::SetUp();
    document = LoadDocument();
    ASSERT_NE(document, nullptr);
    lamp = document->Find(u"lamp");
    eye = document->Find(u"eye");
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(eye, nullptr);
    KeepBorrowed(u"lamp", u"SceneItem", lamp);
    // One key record serves every script of a test, so the fields a script sets are still there
    // for the next one. A script that depends on a field has to set it, or has to know what the
    // previous script left in it.
    Keep(u"kf", ctx->NewObjectByClassName(u"SceneSequencer.KeyFrameParam", 1));
  }
  // All three pointers are borrowed from the document the base fixture owns. TearDown releases the
  // script globals first and the document after them, so nothing is to be deleted here.
  scene_test::Document* document = nullptr;
  scene_test::Item* lamp = nullptr;
  scene_test::Item* eye = nullptr;
};

// Keys at 0, 10 and 20 with the values 0, 1 and 0.5 (the middle key a
// corner), made through the script members.
#define THREE_KEYS                                                                                         \
  u"var s = lamp.createParameterSequencer(3); "                                                              \
  u"kf.iFrame = 0; kf.nFlags = 0; kf.speedIn = 1; kf.speedOut = 1; s.insertKeyFrame(0, kf); "              \
  u"kf.iFrame = 20; s.insertKeyFrame(s.orderKeyFrameIndex(20), kf); "                                      \
  u"kf.iFrame = 10; kf.nFlags = SceneSequencer.keyframeCorner; s.insertKeyFrame(s.orderKeyFrameIndex(10), kf); " \
  u"s.setScalarParameter(0, 0); s.setScalarParameter(1, 1); s.setScalarParameter(2, 0.5); "

// The cases run in order on one lamp and build on each other: the first creates an empty
// sequencer, the second fills it, and the later ones read and edit those three keys. Moving or
// dropping a case changes what the following ones find.
TEST_F(SceneSequencerTest, KeysAreEditedAndSearchedAsTheEngineKeepsThem) {
  const ScriptCase cases[] = {
      {u"var s = lamp.createParameterSequencer(3); return s.getKeyFrameCount() + \",\" + s.orderKeyFrameIndex(7) + "
       u"\",\" + s.findKeyFrame(7);",
       u"0,0,-1"},
      {THREE_KEYS u"return s.getKeyFrameCount() + \",\" + s.orderKeyFrameIndex(15) + \",\" + s.orderKeyFrameIndex(25) + "
                  u"\",\" + s.orderKeyFrameIndex(10) + \",\" + s.findKeyFrame(15) + \",\" + s.findKeyFrame(20);",
       u"3,2,3,1,-1,2"},
      {u"var s = lamp.getParameterSequencer(3); var t = \"\" + s.getKeyFrameParameter(1, kf) + \",\" + kf.iFrame + "
       u"\",\" + kf.nFlags + \",\" + s.getKeyFrameParameter(3, kf) + \",\" + kf.iFrame; return t;",
       u"true,10,1,false,10"},
      // Written back unchanged: the key stays as it was.
      {u"var s = lamp.getParameterSequencer(3); s.getKeyFrameParameter(2, kf); kf.speedOut = 0.75; "
       u"return s.setKeyFrameParameter(2, kf) + \",\" + s.setKeyFrameParameter(9, kf);",
       u"true,false"},
      {u"var s = lamp.getParameterSequencer(3); return s.getKeyFrameParameter(0, null);",
       u"!SceneSequencer.getKeyFrameParameter 関数の引数が不正です"},
      {u"var s = lamp.getParameterSequencer(3); return s.setKeyFrameParameter(0, null);",
       u"!SceneSequencer.setKeyFrameParameter 関数の引数が不正です"},
      {u"var s = lamp.getParameterSequencer(3); s.insertKeyFrame(0, null); return 0;",
       u"!SceneSequencer.insertKeyFrame 関数の引数が不正です"},
      // A second creation finds the first sequencer.
      {u"var s = lamp.createParameterSequencer(3); return s.getKeyFrameCount();", u"3"},
  };
  // The order index is where a key of that frame belongs, while findKeyFrame wants an exact hit.
  // With keys at 0, 10 and 20, frame 10 gives index 1, 15 gives 2 and 25 gives 3, the count;
  // finding 15 gives -1. A read past the last key answers false and leaves the record alone, which
  // is why kf.iFrame still shows 10.
  ExpectResults(cases, std::size(cases));
  Sequencer* sequencer = lamp->GetParameter(kTransparency);
  ASSERT_NE(sequencer, nullptr);
  S3DKeyFrame key;
  // Looks at the write from the engine's side: only speedOut was changed in the record before it
  // went back, so frame and incoming speed must have survived the round trip. 0.75 and 1 are exact
  // in binary, so plain equality is enough.
  ASSERT_TRUE(sequencer->GetKeyFrame(2, key));
  EXPECT_EQ(key.frame, 20);
  EXPECT_EQ(key.out_speed, 0.75f);
  EXPECT_EQ(key.in_speed, 1.0f);
  // Appended past the end; removed again; nothing for an index past it.
  const ScriptCase edits[] = {
      {u"var s = lamp.getParameterSequencer(3); kf.iFrame = 30; s.insertKeyFrame(99, kf); var n = s.getKeyFrameCount(); "
       u"s.getKeyFrameParameter(3, kf); s.removeKeyFrame(3); s.removeKeyFrame(50); "
       u"return n + \",\" + kf.iFrame + \",\" + s.getKeyFrameCount();",
       u"4,30,3"},
      {u"var s = lamp.getParameterSequencer(3); s.removeKeyFrame(1); return s.getKeyFrameCount() + \",\" + "
       u"s.findKeyFrame(10) + \",\" + s.findKeyFrame(20);",
       u"2,-1,1"},
  };
  // Index 99 on three keys appends, so the new key is read at index 3 and the count is 4; removing
  // index 3 brings it back to 3 and removing index 50 does nothing. Removing the key at frame 10
  // then moves the key at frame 20 from index 2 to index 1.
  ExpectResults(edits, std::size(edits));
}

// A key's speeds hold the scene's rule for reals: NaN, either infinity or
// a magnitude past 1e30 raises IllegalArgumentException with the member's
// text and neither changes nor adds a key; a fine speed is taken.
TEST_F(SceneSequencerTest, KeySpeedsNotFiniteOrPastTheLimitAreRefusedAndChangeNothing) {
  // Each row sends the value through a different path: incoming speed of a set, outgoing speed of
  // a set, outgoing speed of an insert. The checks below tell the rows apart by their position, so
  // a new row needs its own expectations there.
  const struct {
    const char16_t* member;
    const char16_t* call;  // the key record is kf, "%" its speed
  } rows[] = {
      {u"setKeyFrameParameter", u"kf.speedIn = %; s.setKeyFrameParameter(0, kf);"},
      {u"setKeyFrameParameter", u"kf.speedOut = %; s.setKeyFrameParameter(0, kf);"},
      {u"insertKeyFrame", u"kf.speedOut = %; s.insertKeyFrame(1, kf);"},
  };
  // 1e31 still fits a float, so those two rows test the magnitude limit itself and not an overflow
  // to infinity. 0.25 is exact in binary and can be compared without a tolerance.
  const struct {
    const char16_t* value;
    bool refused;
  } values[] = {
      {u"(0.0 / 0.0)", true}, {u"(1.0 / 0.0)", true}, {u"(-1.0 / 0.0)", true},
      {u"1e31", true},        {u"-1e31", true},       {u"0.25", false},
  };
  ASSERT_EQ(Run(u"var s = lamp.createParameterSequencer(3); kf.iFrame = 0; kf.nFlags = 0; kf.speedIn = 1; "
                u"kf.speedOut = 1; s.insertKeyFrame(0, kf); return s.getKeyFrameCount();"),
            u"1");
  Sequencer* sequencer = lamp->GetParameter(kTransparency);
  ASSERT_NE(sequencer, nullptr);
  for (size_t r = 0; r < std::size(rows); ++r) {
    for (size_t v = 0; v < std::size(values); ++v) {
      // One key of speeds 1 before each call.
      while (sequencer->GetKeyFrameCount() > 1) sequencer->RemoveKeyFrame(1);
      // The reset goes through the engine, past the script members under test. Without it the 0.25
      // taken at the end of one row would still be in key 0 when the next row expects 1.
      sequencer->SetKeyFrame(0, S3DKeyFrame{0, 0, 1.0f, 1.0f});
      std::u16string call(rows[r].call);
      call.replace(call.find(u'%'), 1, values[v].value);
      // A leading "!" in a result stands for a raised exception followed by its message; without
      // an exception the script reaches its own return and gives 0.
      const std::u16string expected = values[v].refused
                                          ? u"!SceneSequencer." + std::u16string(rows[r].member) + u" 関数の引数が不正です"
                                          : u"0";
      // The speeds of kf are set back to 1 first, since the shared record still holds the value of
      // the previous round, perhaps NaN, and would be refused for the wrong field.
      EXPECT_EQ(Run((u"var s = lamp.getParameterSequencer(3); kf.iFrame = 0; kf.speedIn = 1; kf.speedOut = 1; " + call +
                     u" return 0;")
                        .c_str()),
                expected)
          << "row " << r << ", value " << v;
      const bool taken = !values[v].refused;
      // Only a taken insert adds a key. Its frame is 0, the same as that of key 0, and the count
      // still becomes 2: the given index places the key and an equal frame does not replace the
      // old one.
      EXPECT_EQ(sequencer->GetKeyFrameCount(), r == 2 && taken ? 2u : 1u) << "row " << r << ", value " << v;
      S3DKeyFrame key;
      ASSERT_TRUE(sequencer->GetKeyFrame(0, key));
      // Key 0 changes only when a set was taken, and then only in the speed its row names. Row 2
      // inserts at index 1, so it must leave both speeds of key 0 at 1 even when it succeeds.
      EXPECT_EQ(key.in_speed, r == 0 && taken ? 0.25f : 1.0f) << "row " << r << ", value " << v;
      EXPECT_EQ(key.out_speed, r == 1 && taken ? 0.25f : 1.0f) << "row " << r << ", value " << v;
    }
  }
  // The message alone does not show the exception's class; a catch clause naming the class does.
  EXPECT_EQ(Run(u"var s = lamp.getParameterSequencer(3); kf.speedIn = 0.0 / 0.0; try { s.setKeyFrameParameter(0, kf); } "
                u"catch (IllegalArgumentException e) { return \"caught\"; } return 0;"),
            u"caught");
}

TEST_F(SceneSequencerTest, FrameValuesAgreeWithTheSameKeysMadeInCpp) {
  EXPECT_EQ(Run(THREE_KEYS u"s.updateAllFrameValues(); return s.getKeyFrameCount();"), u"3");
  // The same keys and values on the other item, through the engine.
  Sequencer* same = eye->GetOrCreateParameter(kTransparency);
  ASSERT_NE(same, nullptr);
  // Each entry starts with frame and flags; the 1 of the middle key is the value the script reads
  // back for keyframeCorner. These are already in frame order, so the insertion index is simply i,
  // unlike the script, which adds 20 before 10.
  const S3DKeyFrame keys[] = {{0, 0, 1.0f, 1.0f}, {10, 1, 1.0f, 1.0f}, {20, 0, 1.0f, 1.0f}};
  const double values[] = {0.0, 1.0, 0.5};
  for (uint32_t i = 0; i < 3; ++i) same->InsertKeyFrame(i, keys[i]);
  // Values are addressed by key index, so all keys are in place before any value is set; an
  // insertion in between could shift the indices.
  for (uint32_t i = 0; i < 3; ++i) same->SetScalar(i, values[i]);
  same->UpdateAllFrameValues();
  auto* lampCommon = dynamic_cast<MirelGL::S3DSceneComposer::CommonSerializer*>(lamp);
  auto* eyeCommon = dynamic_cast<MirelGL::S3DSceneComposer::CommonSerializer*>(eye);
  ASSERT_NE(lampCommon, nullptr);
  ASSERT_NE(eyeCommon, nullptr);
  // Guards against an empty agreement: two items that both stayed at level 0 would pass every
  // comparison in the loop.
  bool changed = false;
  // The frames cover the keys themselves, points between them, the fraction 14.5 and 25, which
  // lies past the last key.
  for (double frame : {0.0, 3.0, 5.0, 10.0, 14.5, 20.0, 25.0}) {
    lamp->ApplyParameters(frame, 0);
    eye->ApplyParameters(frame, 0);
    EXPECT_EQ(lampCommon->GetTransparencyLevel(), eyeCommon->GetTransparencyLevel()) << frame;
    changed = changed || lampCommon->GetTransparencyLevel() != 0;
  }
  EXPECT_TRUE(changed) << "the keys move the property";
}

TEST_F(SceneSequencerTest, PropertyTypesAndAttributesAreTheDescriptorsOwn) {
  // The expected lists come from the engine's own table as decimal numbers with a comma after
  // each, the format the scripts build, so no property has to be listed here.
  std::u16string types, flags;
  for (uint32_t i = 0; i < lamp->GetPropertyCount(); ++i) {
    types += kavren_test::Text(MSystem::SString(std::to_string(lamp->GetPropertyType(i)).c_str())) + u",";
    flags += kavren_test::Text(MSystem::SString(std::to_string(lamp->GetPropertyFlags(i)).c_str())) + u",";
  }
  EXPECT_EQ(Run(u"var t = \"\"; for (var i = 0; i < lamp.getParameterCount(); i++) t += lamp.getParameterType(i) + \",\"; "
                u"return t;"),
            types);
  EXPECT_EQ(Run(u"var t = \"\"; for (var i = 0; i < lamp.getParameterCount(); i++) "
                u"t += lamp.getParameterAttributes(i) + \",\"; return t;"),
            flags);
  auto* flagged = new FlaggedItem;
  // Registered releases run after the globals are gone, so the borrowed wrapper "fl" never
  // outlives the item it points to.
  AtTearDown([flagged] { delete flagged; });
  KeepBorrowed(u"fl", u"SceneProperty", static_cast<scene_test::Item*>(flagged));
  const ScriptCase cases[] = {
      {u"return lamp.getParameterType(lamp.getParameterCount()) + \",\" + lamp.getParameterType(-1);", u"-1,-1"},
      {u"return lamp.findParameterID(SceneItem.paramTransparency) + \",\" + lamp.getParameterID(3) + \",\" + "
       u"lamp.getParameterType(3) + \",\" + (lamp.getParameterType(3) == SceneProperty.typeScalar);",
       u"3,transparency,6,true"},
      // The word without sign: bit 31 is 2147483648, not the constant.
      {u"var i = fl.findParameterID(\"flagged\"); var a = fl.getParameterAttributes(i); return i + \",\" + a + \",\" + "
       u"(a == SceneProperty.attrAppExtension8) + \",\" + ((a & SceneProperty.attrCategoryMask) >> "
       u"SceneProperty.attrCategoryShift) + \",\" + fl.getParameterFriendlyName(i) + \",\" + "
       u"fl.getParameterDescription(i);",
       u"19,2147487808,false,1,Flagged,bit 31 and category 1"},
      {u"return lamp.getItemIdentity();", u"lamp"},
      {u"fl.setItemIdentity(\"renamed\"); return fl.getItemIdentity();", u"renamed"},
  };
  // The attribute word 0x80001040 is 2147483648 + 4096 + 64 = 2147487808, so the script sees a
  // positive number. An index of -1 or one equal to the count answers type -1 instead of raising.
  ExpectResults(cases, std::size(cases));
  std::u16string enabled;
  // Both loops go one index past the last property on purpose, so the answer for an index out of
  // range is compared too.
  for (uint32_t i = 0; i <= lamp->GetPropertyCount(); ++i) enabled += lamp->IsPropertyEnabled(i) ? u"1" : u"0";
  EXPECT_EQ(Run(u"var t = \"\"; for (var i = 0; i <= lamp.getParameterCount(); i++) "
                u"t += lamp.isParameterValidation(i) ? \"1\" : \"0\"; return t;"),
            enabled);
}

// Two wrappers of one sequencer compare equal, and removing it empties both. Later calls then
// raise instead of reaching freed memory; the texts differ because getScalarParameter checks its
// receiver as a SceneParameter.
TEST_F(SceneSequencerTest, ARemovedSequencerEmptiesItsWrappers) {
  const ScriptCase cases[] = {
      {u"var t = \"\" + (lamp.getParameterSequencer(3) == null); var s = lamp.createParameterSequencer(3); "
       u"var again = lamp.getParameterSequencer(3); t += \",\" + s.equals(again) + \",\" + s.getKeyFrameCount(); "
       u"lamp.removeParameterSequencer(3); t += \",\" + (lamp.getParameterSequencer(3) == null); "
       u"try { s.getKeyFrameCount(); } catch (e) { t += \",\" + e.toString(); } "
       u"try { again.getScalarParameter(0); } catch (e) { t += \",\" + e.toString(); } return t;",
       u"true,true,0,true,this が SceneSequencer ではありません,this が SceneParameter ではありません"},
  };
  ExpectResults(cases, std::size(cases));
  EXPECT_EQ(lamp->GetParameter(kTransparency), nullptr);
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef THREE_KEYS

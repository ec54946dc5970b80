// Command sequencers and the sequencer of each property type.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_command_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_matrix_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_vector_sequencer.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_command_sequencer_test {
using namespace MirelGL;
using CommandSequencer = S3DSceneComposer::CommandSequencer;
using Sequencer = S3DSceneComposer::Sequencer;

std::u16string Str(const char16_t* s) { return s ? s : u"<null>"; }

void AddText(Sequencer& s, int32_t frame, const char16_t* text) {
  uint32_t i = s.FindKeyIndex(frame);
  s.InsertKeyFrame(i, S3DKeyFrame{frame, 0, 0, 0});
  s.SetString(i, text);
}

TEST(ComposerCommandSequencer, SignalsFireEachPassedKeyOnceAndFollowTheTimeBack) {
  CommandSequencer s;
  s.SetInterpolateMethod(interpolateSignal);
  AddText(s, 5, u"a");
  AddText(s, 15, u"b");
  AddText(s, 25, u"c");
  EXPECT_EQ(Str(s.GetFrameCommand(0, 0)), u"");
  EXPECT_EQ(Str(s.GetFrameCommand(25, 0)), u"a\nb\nc");
  EXPECT_EQ(Str(s.GetFrameCommand(26, 1)), u"");
  EXPECT_EQ(Str(s.GetFrameCommand(5, 0)), u"");  // back: nothing, and key 0 counts as fired
  EXPECT_EQ(Str(s.GetFrameCommand(15.5, 0)), u"b");
  // Other modes: only a key exactly at the frame.
  const struct {
    double t;
    const char16_t* text;
  } exact[] = {{15, u"b"}, {15.9, u"b"}, {16, nullptr}, {4, nullptr}, {25, u"c"}};
  for (const auto& c : exact) EXPECT_EQ(Str(s.GetFrameCommand(c.t, 2)), Str(c.text)) << c.t;
  std::unique_ptr<Sequencer> copy(s.Duplicate());
  EXPECT_EQ(Str(copy->GetString(1)), u"b");
  s.RemoveKeyFrame(1);
  EXPECT_EQ(Str(s.GetString(1)), u"c");
  EXPECT_EQ(Str(copy->GetString(1)), u"b");
}

TEST(ComposerCommandSequencer, SelectorsShowTheCurrentKeysText) {
  CommandSequencer s;
  s.SetInterpolateMethod(interpolateSelector);
  s.SetString(S3DSceneComposer::Parameter::kDefaultIndex, u"none");
  EXPECT_EQ(Str(s.GetFrameCommand(3, 0)), u"none");
  AddText(s, 0, u"left");
  AddText(s, 10, u"right");
  EXPECT_EQ(Str(s.GetFrameCommand(-2, 0)), u"left");
  EXPECT_EQ(Str(s.GetFrameCommand(9.9, 0)), u"left");
  EXPECT_EQ(Str(s.GetFrameCommand(10, 3)), u"right");
  s.SwapKeyFrame(0, 1);
  EXPECT_EQ(Str(s.GetString(0)), u"right");
}

TEST(ComposerSequencerKinds, EachTypeCodeGetsItsClassAndFirstMethod) {
  const uint32_t before = composer_test::HeapBlocks();
  const struct {
    int32_t type;
    const ZSLRuntimeClass* rc;
    int32_t method;
  } cases[] = {
      {typeMatrix, &S3DSceneComposer::MatrixSequencer::m_RuntimeClass, interpolateLinear},
      {typePosition, &S3DSceneComposer::VectorSequencer::m_RuntimeClass, interpolateSpline},
      {typeColor, &S3DSceneComposer::VectorSequencer::m_RuntimeClass, interpolateLinear},
      {typeRotation, &S3DSceneComposer::RotationSequencer::m_RuntimeClass, interpolateLinear},
      {typeScalar, &S3DSceneComposer::ScalarSequencer::m_RuntimeClass, interpolateLinear},
      {typeInteger, &S3DSceneComposer::IntegerSequencer::m_RuntimeClass, interpolateSelector},
      {typeBoolean, &S3DSceneComposer::BooleanSequencer::m_RuntimeClass, interpolateSelector},
      {typeSelector, &CommandSequencer::m_RuntimeClass, interpolateSelector},
      {typeCommand, &CommandSequencer::m_RuntimeClass, interpolateSignal},
      {typePose, &S3DSceneComposer::PoseSequencer::m_RuntimeClass, interpolateLinear},
      {typeMatrix4, &S3DSceneComposer::VectorXSequencer::m_RuntimeClass, interpolateLinear},
      {typeVector2, &S3DSceneComposer::VectorXSequencer::m_RuntimeClass, interpolateLinear},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Sequencer> s(Sequencer::CreateSequencer(c.type));
    ASSERT_NE(s, nullptr) << c.type;
    EXPECT_TRUE(s->IsKindOf(c.rc)) << c.type;
    EXPECT_EQ(s->GetInterpolateMethod(), c.method) << c.type;
    EXPECT_TRUE(Sequencer::IsSequencerOfType(c.type, s.get())) << c.type;
  }
  for (int32_t type : {int32_t{typeBinary}, int32_t{typeInvalid}, int32_t{16}}) EXPECT_EQ(Sequencer::CreateSequencer(type), nullptr) << type;
  S3DSceneComposer::VectorXSequencer sixteen(16);
  EXPECT_TRUE(Sequencer::IsSequencerOfType(typeMatrix4, &sixteen));
  EXPECT_FALSE(Sequencer::IsSequencerOfType(typeVector4, &sixteen));
  EXPECT_FALSE(Sequencer::IsSequencerOfType(typeScalar, &sixteen));
  EXPECT_FALSE(Sequencer::IsSequencerOfType(typeScalar, nullptr));
  EXPECT_FALSE(Sequencer::IsSequencerOfType(typeBinary, &sixteen));
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace

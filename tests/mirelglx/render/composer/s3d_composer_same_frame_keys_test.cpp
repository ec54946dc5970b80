// Several keys on one frame, for every kind of sequencer: from that frame
// on the last of them (in document order) holds, a command fires every key
// passed exactly once, and neither depends on how many keys there are
// around them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_command_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_matrix_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_vector_sequencer.h"


namespace s3d_composer_same_frame_keys_test {
using namespace MirelGL;
using Sequencer = S3DSceneComposer::Sequencer;

std::u16string Str(const char16_t* s) { return s ? s : u"<null>"; }

// A key after the keys of its frame already present, as the reader puts
// them; its index.
uint32_t AddAfter(Sequencer& s, int32_t frame) {
  const uint32_t i = s.FindKeyIndexAfter(frame);
  s.InsertKeyFrame(i, S3DKeyFrame{frame, 0, 1, 1});
  return i;
}

// The keys of a case: value v at frame f, in document order; then `later`
// keys at frames 20, 21, ... (values 100, 101, ...), so that the key
// search meets the shared frame at other places.
struct Keys {
  std::vector<std::pair<int32_t, double>> keys;
  int later;
  std::vector<std::pair<int32_t, double>> All() const {
    std::vector<std::pair<int32_t, double>> all = keys;
    for (int k = 0; k < later; ++k) all.emplace_back(20 + k, 100.0 + k);
    return all;
  }
};

const int kLater[] = {0, 1, 2, 5, 12};

S3DQuaternion TurnZ(double degrees) {
  const double half = degrees * M_PI / 360.0;
  return S3DQuaternion(std::cos(half), 0, 0, std::sin(half));
}

double DegreesZ(const S3DMatrix& m) { return std::atan2(m.m[1][0], m.m[0][0]) * 180.0 / M_PI; }

TEST(ComposerSameFrameKeys, CommandsFireEveryKeyPassedOnce) {
  struct Case {
    std::vector<std::pair<int32_t, const char16_t*>> keys;
    std::vector<std::pair<double, std::u16string>> calls;  // mode 0, in order
  } cases[] = {
      {{{0, u"a"}, {5, u"b"}, {5, u"c"}}, {{5, u"a\nb\nc"}, {5, u""}, {6, u""}}},
      {{{0, u"a"}, {5, u"b"}, {5, u"c"}}, {{0, u"a"}, {5, u"b\nc"}, {5.5, u""}}},
      {{{5, u"a"}, {5, u"b"}, {5, u"c"}}, {{4, u""}, {5, u"a\nb\nc"}, {7, u""}}},
      {{{0, u"a"}, {0, u"b"}, {9, u"c"}}, {{0, u"a\nb"}, {8, u""}, {9, u"c"}}},
  };
  for (const Case& c : cases)
    for (int later : kLater) {
      S3DSceneComposer::CommandSequencer s;
      s.SetInterpolateMethod(interpolateSignal);
      for (const auto& [frame, text] : c.keys) s.SetString(AddAfter(s, frame), text);
      for (int k = 0; k < later; ++k) s.SetString(AddAfter(s, 20 + k), u"z");
      for (const auto& [time, fired] : c.calls)
        EXPECT_EQ(Str(s.GetFrameCommand(time, 0)), fired) << "time " << time << ", " << later << " later keys";
      // A seek lands on the last key of the frame.
      EXPECT_EQ(Str(s.GetFrameCommand(c.keys.back().first, 2)), Str(c.keys.back().second)) << later;
    }
}

TEST(ComposerSameFrameKeys, SelectorsIntegersAndBooleansShowTheLastKeyFromItsFrameOn) {
  const Keys cases[] = {
      {{{0, 1}, {5, 2}, {5, 3}}, 0},
      {{{5, 1}, {5, 2}, {5, 3}}, 0},
      {{{0, 1}, {5, 0}, {5, 0}, {5, 3}, {9, 4}}, 0},
  };
  for (const Keys& base : cases)
    for (int later : kLater) {
      Keys k = base;
      k.later = later;
      S3DSceneComposer::CommandSequencer selector;
      selector.SetInterpolateMethod(interpolateSelector);
      S3DSceneComposer::IntegerSequencer integer;
      S3DSceneComposer::BooleanSequencer boolean;
      std::vector<std::u16string> texts;
      for (const auto& [frame, value] : k.All()) {
        texts.push_back(u"v" + std::u16string(1, char16_t(u'0' + int(value) % 10)));
        selector.SetString(AddAfter(selector, frame), texts.back().c_str());
        integer.SetInteger(AddAfter(integer, frame), int32_t(value));
        boolean.SetBoolean(AddAfter(boolean, frame), value == 3);
      }
      for (double time : {5.0, 5.5, 6.0}) {
        EXPECT_EQ(integer.GetFrameInteger(time), 3) << time << ", " << later << " later keys";
        EXPECT_TRUE(boolean.GetFrameBoolean(time)) << time << ", " << later << " later keys";
        EXPECT_EQ(Str(selector.GetFrameCommand(time, 0)), u"v3") << time << ", " << later << " later keys";
      }
    }
}

TEST(ComposerSameFrameKeys, TablesHoldTheLastKeyOfAFrameFromThatFrameOn) {
  struct Case {
    Keys keys;
    int32_t method;
    std::vector<std::pair<int64_t, double>> want;  // frame, value
  } cases[] = {
      {{{{0, 0}, {10, 1}, {10, 2}}, 0}, interpolateLinear, {{10, 2}, {11, 2}, {5, 0.5}}},
      {{{{5, 1}, {5, 2}, {5, 3}}, 0}, interpolateLinear, {{5, 3}, {6, 3}, {4, 3}}},
      {{{{5, 1}, {5, 2}, {5, 3}}, 0}, interpolateSpline, {{5, 3}, {6, 3}, {4, 3}}},
      {{{{0, 0}, {10, 1}, {10, 2}, {20, 4}}, 0}, interpolateLinear, {{10, 2}, {15, 3}, {5, 0.5}}},
      {{{{0, 0}, {10, 1}, {10, 2}, {20, 2}}, 0}, interpolateSpline, {{10, 2}, {15, 2}, {0, 0}}},
  };
  for (const Case& c : cases)
    for (int later : {0, 1, 3}) {
      // Later keys come after the case's own last frame.
      std::vector<std::pair<int32_t, double>> all = c.keys.keys;
      for (int k = 0; k < later; ++k) all.emplace_back(40 + k, all.back().second);
      S3DSceneComposer::ScalarSequencer scalar;
      S3DSceneComposer::VectorSequencer vector;
      S3DSceneComposer::VectorXSequencer vectorX(1);
      scalar.SetInterpolateMethod(c.method);
      vector.SetInterpolateMethod(c.method);
      for (const auto& [frame, value] : all) {
        scalar.SetScalar(AddAfter(scalar, frame), value);
        vector.SetVector(AddAfter(vector, frame), S3DVector{value, -value, 0});
        vectorX.SetVectorX(AddAfter(vectorX, frame), &value, sizeof value);
      }
      scalar.UpdateAllFrameValues();
      vector.UpdateAllFrameValues();
      for (const auto& [frame, value] : c.want) {
        const double t = double(frame);
        EXPECT_NEAR(scalar.GetFrameScalar(t), value, 1e-9) << "frame " << frame << ", method " << c.method;
        S3DVector v;
        vector.GetFrameVector(v, t);
        EXPECT_NEAR(v.x, value, 1e-9) << "frame " << frame << ", method " << c.method;
        EXPECT_NEAR(v.y, -value, 1e-9) << "frame " << frame << ", method " << c.method;
        // Before the first key a step lookup gives the first key (no table).
        if (c.method == interpolateLinear && frame >= all.front().first) {
          double x = -1;
          ASSERT_EQ(vectorX.GetFrameVectorX(&x, sizeof x, t), sizeof x);
          EXPECT_NEAR(x, value, 1e-9) << "frame " << frame;
        }
      }
    }
}

TEST(ComposerSameFrameKeys, MatrixAndRotationTablesHoldTheLastKeyOfAFrame) {
  // Keys 0 degrees at 0, 40 then 90 at 10, and (for some) 120 at 20.
  for (bool fourth : {false, true})
    for (bool table : {true, false}) {
      S3DSceneComposer::RotationSequencer rotation;
      S3DSceneComposer::MatrixSequencer matrix;
      const std::pair<int32_t, double> keys[] = {{0, 0}, {10, 40}, {10, 90}, {20, 120}};
      for (const auto& [frame, degrees] : keys) {
        if (frame == 20 && !fourth) break;
        rotation.SetKeyQuaternion(AddAfter(rotation, frame), TurnZ(degrees));
        S3DMatrix m;
        TurnZ(degrees).GetMatrix(m);
        matrix.SetMatrix(AddAfter(matrix, frame), m);
      }
      if (table) {
        rotation.UpdateAllFrameValues();
        matrix.UpdateAllFrameValues();
      }
      for (double t : {10.0, 10.25}) {
        S3DMatrix m;
        // Without a table the time is rounded to its frame first.
        const double want = fourth && table ? 90.0 + (t - 10.0) * 3.0 : 90.0;
        EXPECT_NEAR(DegreesZ(rotation.GetFrameMatrix(m, t)), want, 0.01) << t << " " << fourth << " " << table;
        if (t == 10.0) {
          EXPECT_NEAR(DegreesZ(matrix.GetFrameMatrix(m, t)), 90.0, 1e-9) << fourth << " " << table;
        }
      }
    }
}

}  // namespace

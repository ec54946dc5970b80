// The OpenGL context without a driver: the set-up's decisions over probed
// values, the chain, the state helpers, the GL call check with stand-in
// GL functions, and the frame log.
#include "common/mirelgl/gl/mgl_opengl_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"

namespace mgl_opengl_context_test {

using MirelGL::MGLOpenGLContext;
using MirelGL::MGLOpenGLShaderProgram;
namespace gl = platform::gl;

// A context without a device thread or a GL context behind it. It supplies the one override these
// tests need to create a context and try its decisions, chain and bookkeeping.
class BareContext : public MGLOpenGLContext {
 public:
  bool IsImmediateCommit() override { return false; }
};

// Text before the first digit is skipped, which is how the ES text gives 3.2. A number keeps nine
// digits and the rest are passed over, so the 30-digit major reads 123456789 and the minor after
// the point is still found. A null text means 1.0, while an empty one gives 0.0.
TEST(OpenGLContextDecisions, VersionTexts) {
  const struct {
    const char* text;
    uint32_t major, minor;
  } cases[] = {
      {"4.6.0 Vendor 1.2", 4, 6},
      {"OpenGL ES 3.2 Mesa", 3, 2},
      {"abc", 0, 0},
      {nullptr, 1, 0},
      {"", 0, 0},
      {"4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5},
      {"123456789012345678901234567890.5", 123456789, 5},
      {"2.99999999999999999999", 2, 999999999},
  };
  for (const auto& c : cases) {
    // Started at 77, which no case expects, so an output the parser leaves unwritten fails the
    // check.
    uint32_t major = 77, minor = 77;
    MGLOpenGLContext::ParseVersionText(c.text, &major, &minor);
    EXPECT_EQ(major, c.major) << (c.text ? c.text : "(null)");
    EXPECT_EQ(minor, c.minor) << (c.text ? c.text : "(null)");
  }
}

TEST(OpenGLContextDecisions, GeometryComputeAndNonPowerOf2) {
  // Version 3.2 is enough by itself, and 3.1 needs the last argument. Major and minor are compared
  // as a pair: 4.0 passes with its lower minor and 2.9 fails with its higher one.
  EXPECT_FALSE(MGLOpenGLContext::DecideGeometryShaders(3, 1, false));
  EXPECT_TRUE(MGLOpenGLContext::DecideGeometryShaders(3, 1, true));
  EXPECT_TRUE(MGLOpenGLContext::DecideGeometryShaders(3, 2, false));
  EXPECT_TRUE(MGLOpenGLContext::DecideGeometryShaders(4, 0, false));
  EXPECT_FALSE(MGLOpenGLContext::DecideGeometryShaders(2, 9, false));

  // From 4.3 on, the third argument must be true and the fourth must be false. 5.0 passes although
  // its minor is under 3, so the minor counts only when the major is 4.
  EXPECT_FALSE(MGLOpenGLContext::DecideComputeShaders(4, 2, true, false));
  EXPECT_TRUE(MGLOpenGLContext::DecideComputeShaders(4, 3, true, false));
  EXPECT_FALSE(MGLOpenGLContext::DecideComputeShaders(4, 3, true, true));
  EXPECT_FALSE(MGLOpenGLContext::DecideComputeShaders(4, 6, false, false));
  EXPECT_TRUE(MGLOpenGLContext::DecideComputeShaders(5, 0, true, false));

  // A true last argument forbids it even for major 4. Otherwise major 2 is enough, and major 1
  // needs the second argument.
  EXPECT_FALSE(MGLOpenGLContext::DecideNonPowerOf2(4, true, true));
  EXPECT_FALSE(MGLOpenGLContext::DecideNonPowerOf2(4, false, true));
  EXPECT_TRUE(MGLOpenGLContext::DecideNonPowerOf2(2, false, false));
  EXPECT_FALSE(MGLOpenGLContext::DecideNonPowerOf2(1, false, false));
  EXPECT_TRUE(MGLOpenGLContext::DecideNonPowerOf2(1, true, false));

  // The first row holds the smallest values that pass: 4, 1 and 10. Each row after it breaks one
  // condition, and larger numbers in the other places do not make up for that.
  EXPECT_TRUE(MGLOpenGLContext::DecideMultiVariantDraw(true, 4, true, 1, 10));
  EXPECT_FALSE(MGLOpenGLContext::DecideMultiVariantDraw(true, 4, true, 1, 9));
  EXPECT_FALSE(MGLOpenGLContext::DecideMultiVariantDraw(true, 3, true, 1, 16));
  EXPECT_FALSE(MGLOpenGLContext::DecideMultiVariantDraw(true, 4, true, 0, 16));
  EXPECT_FALSE(MGLOpenGLContext::DecideMultiVariantDraw(false, 32, true, 32, 16));
  EXPECT_FALSE(MGLOpenGLContext::DecideMultiVariantDraw(true, 32, false, 32, 16));
}

TEST(OpenGLContextDecisions, GLSLVersionOfTheGLVersion) {
  // From 3.3 on the digits carry over, as in 4.5 to 450, while 3.2 down to 2.0 have numbers of
  // their own and anything under 2.0 gives 0. Minor 10 gives 410, not the 500 that 4 * 100 + 10 *
  // 10 would.
  const struct {
    uint32_t major, minor, glsl;
  } cases[] = {{4, 6, 460}, {4, 5, 450}, {3, 3, 330}, {3, 2, 150}, {3, 1, 140}, {3, 0, 130},
               {2, 1, 120}, {2, 0, 110}, {1, 5, 0},   {0, 0, 0},   {4, 10, 410}};
  for (const auto& c : cases)
    EXPECT_EQ(MGLOpenGLContext::GLSLVersionOf(c.major, c.minor), c.glsl) << c.major << "." << c.minor;
}

class OpenGLContextTest : public HeapBalancedTest {};

TEST_F(OpenGLContextTest, ConstructionDefaults) {
  BareContext context;
  EXPECT_EQ(context.GetVersionMajor(), 1u);
  EXPECT_EQ(context.GetVersionMinor(), 0u);
  EXPECT_EQ(context.m_maxAnisotropy, 1.0f);
  EXPECT_FALSE(context.IsOnRenderThread());
  EXPECT_EQ(context.GetCurrentRenderer(), nullptr);
  gl::GLenum target = 0;
  EXPECT_FALSE(context.GetTextureUnitBinding(0, &target));
  // Only the address of this variable matters, as a resource that is not null.
  int resource = 0;
  context.SetTextureUnitBinding(3, &resource, gl::TEXTURE_CUBE_MAP);
  EXPECT_TRUE(context.GetTextureUnitBinding(3, &target));
  EXPECT_EQ(target, gl::TEXTURE_CUBE_MAP);
  // Unit 32 lies past the last recorded unit, so the binding is dropped and the query below finds
  // nothing.
  context.SetTextureUnitBinding(32, &resource, gl::TEXTURE_3D);
  EXPECT_FALSE(context.GetTextureUnitBinding(32, &target));
  // Nothing probed: no feature, no limit, the reserved words zero. The
  // group flags are process-wide and an earlier live context may have set
  // them: a load that finds nothing clears them first.
  MirelGL::LoadGLEntryPoints([](const char*) -> gl::Proc { return nullptr; });
  MirelGL::S3DRenderDevice::DeviceFeatures features;
  // Filled with a pattern first, so that a field the call does not write shows up as something
  // other than zero.
  std::memset(&features, 0xAB, sizeof features);
  EXPECT_EQ(context.GetDeviceFeatures(&features), 0);
  EXPECT_EQ(features.flags, 0u);
  EXPECT_EQ(features.maxTextureSize, 0);
  EXPECT_EQ(features.reserved2[18], 0u);
}

TEST_F(OpenGLContextTest, ChainOrderAndMoveToFront) {
  // The chain is shared by the whole process. A context left over from another test would spoil
  // the orders checked below, so the test stops here if there is one.
  ASSERT_EQ(MGLOpenGLContext::GetChainFirst(), nullptr);
  {
    BareContext a, b, c;
    // Walks the chain from its head and names the contexts in order. A question mark stands for a
    // context this test did not make.
    auto names = [&] {
      std::string s;
      for (MGLOpenGLContext* p = MGLOpenGLContext::GetChainFirst(); p; p = p->GetChainNext())
        s += p == &a ? 'a' : p == &b ? 'b' : p == &c ? 'c' : '?';
      return s;
    };
    // Construction puts a context at the end of the chain, so the order is that of the
    // declarations.
    EXPECT_EQ(names(), "abc");
    MGLOpenGLContext::MoveToChainFront(&a);
    EXPECT_EQ(names(), "abc");
    MGLOpenGLContext::MoveToChainFront(&c);
    EXPECT_EQ(names(), "cab");
    // Null is accepted and leaves the order alone.
    MGLOpenGLContext::MoveToChainFront(nullptr);
    EXPECT_EQ(names(), "cab");
    // Adding a context that is already listed neither moves it nor lists it twice.
    b.AddToChain();
    EXPECT_EQ(names(), "cab");
    a.RemoveFromChain();
    EXPECT_EQ(names(), "cb");
    // Once removed, a context can be added again and goes to the end, not back to its old place:
    // "cb" becomes "cba".
    a.AddToChain();
    EXPECT_EQ(names(), "cba");
    // No context of the chain is current on this thread.
    EXPECT_EQ(MGLOpenGLContext::FindCurrent(), nullptr);
    EXPECT_EQ(MGLOpenGLContext::GetCurrentProjection(), nullptr);
  }
  // The destructors took the three contexts out of the chain, including the one that had been
  // removed and added again.
  EXPECT_EQ(MGLOpenGLContext::GetChainFirst(), nullptr);
}

// A procedure that counts its runs and its deletion.
struct CountedProcedure : MSystem::SProcedure {
  // The counters belong to the test, because the procedure is already deleted when they are read.
  int* runs;
  int* deletions;
  CountedProcedure(int* r, int* d) : runs(r), deletions(d) {}
  ~CountedProcedure() override { ++*deletions; }
  int32_t Run() override {
    ++*runs;
    return 0;
  }
};

// The call takes over the procedure it is given, even when it returns 1 because nothing can run
// it. The caller must not delete it afterwards; the deletion count rises by exactly one per
// refused call, and Run is not reached.
TEST_F(OpenGLContextTest, RunOnDeviceWithoutAnyDeviceDeletesTheProcedure) {
  int runs = 0, deletions = 0;
  // Empty chain.
  EXPECT_EQ(MGLOpenGLContext::RunProcedureOnDevice(new CountedProcedure(&runs, &deletions)), 1);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(deletions, 1);
  // A context that refuses every procedure.
  BareContext context;
  EXPECT_EQ(MGLOpenGLContext::RunProcedureOnDevice(new CountedProcedure(&runs, &deletions)), 1);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(deletions, 2);
}

TEST_F(OpenGLContextTest, DefaultProgramChoice) {
  // Made-up addresses that only serve to be told apart. Nothing in the choice, or in the end of
  // the context that still holds them, may dereference them.
  auto* nonShading = reinterpret_cast<MGLOpenGLShaderProgram*>(0x1000);
  auto* gouraud = reinterpret_cast<MGLOpenGLShaderProgram*>(0x2000);
  auto* phong = reinterpret_cast<MGLOpenGLShaderProgram*>(0x3000);
  const struct {
    bool hasGouraud, hasPhong;
    uint32_t flags;
    MGLOpenGLShaderProgram* selected;
    MGLOpenGLShaderProgram* strict;
  } cases[] = {
      {true, true, 0x4, phong, phong},          {true, true, 0x8, phong, phong},
      {true, true, 0x2, gouraud, gouraud},      {true, true, 0x0, nonShading, nonShading},
      {true, false, 0x4, gouraud, nullptr},     {false, true, 0x2, phong, nullptr},
      {false, false, 0x4, nonShading, nullptr}, {false, false, 0x2, nonShading, nullptr},
      {true, true, 0x6, phong, phong},
  };
  BareContext context;
  // Flags 0x4 and 0x8 ask for phong, 0x2 for gouraud, and 0 for the plain program; 0x6 shows that
  // phong wins over gouraud. SelectDefaultProgram falls back to a program that exists, while
  // GetDefaultProgram returns null when the wanted one is missing: for 0x4 with gouraud alone they
  // give gouraud and null.
  for (const auto& c : cases) {
    context.SetDefaultProgram(0, nonShading);
    context.SetDefaultProgram(1, c.hasGouraud ? gouraud : nullptr);
    context.SetDefaultProgram(2, c.hasPhong ? phong : nullptr);
    EXPECT_EQ(context.SelectDefaultProgram(c.flags), c.selected) << c.flags << c.hasGouraud << c.hasPhong;
    EXPECT_EQ(context.GetDefaultProgram(c.flags), c.strict) << c.flags << c.hasGouraud << c.hasPhong;
  }
}

TEST(OpenGLContextState, BlendModeOfKind) {
  // Kinds outside 0 to 6, here 7 and -1, get the same mode 2 as kinds 0 and 1.
  const int32_t expected[][2] = {{0, 2}, {1, 2}, {2, 0}, {3, 3}, {4, 1}, {5, 5}, {6, 4}, {7, 2}, {-1, 2}};
  for (const auto& e : expected) EXPECT_EQ(MGLOpenGLContext::BlendModeOfKind(e[0]), e[1]) << e[0];
}

// Stand-in GL functions for the state tests.
int g_blendCalls = 0;
gl::GLenum g_blendFactors[2] = {};
// The error the next TakeError call reports. A test sets it just before the call that is meant to
// fail.
gl::GLenum g_nextError = gl::NO_ERROR;
void CountBlendFunc(gl::GLenum s, gl::GLenum d) {
  ++g_blendCalls;
  g_blendFactors[0] = s;
  g_blendFactors[1] = d;
}
// Hands out the pending error once and then reports none, as glGetError clears its flag on
// reading. A caller that reads errors until there are none will therefore come to an end.
gl::GLenum TakeError() {
  gl::GLenum e = g_nextError;
  g_nextError = gl::NO_ERROR;
  return e;
}

class StandInGLTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_blendFunc = MirelGL::glBlendFunc;
    m_getError = MirelGL::glGetError;
    MirelGL::glBlendFunc = &CountBlendFunc;
    MirelGL::glGetError = &TakeError;
    g_blendCalls = 0;
    g_nextError = gl::NO_ERROR;
  }
  void TearDown() override {
    MirelGL::glBlendFunc = m_blendFunc;
    MirelGL::glGetError = m_getError;
    // Cleared so that the name recorded by one test does not reach the next.
    MirelGL::g_lastSucceededGLCall.store(nullptr);
    HeapBalancedTest::TearDown();
  }
  decltype(MirelGL::glBlendFunc) m_blendFunc;
  decltype(MirelGL::glGetError) m_getError;
};

TEST_F(StandInGLTest, SetBlendModeCallsGLOnlyForANewIndex) {
  const gl::GLenum table[6][2] = {{gl::ONE, gl::ONE},
                                  {gl::ONE, gl::ZERO},
                                  {gl::ONE, gl::ONE_MINUS_SRC_ALPHA},
                                  {gl::SRC_ALPHA, gl::ONE_MINUS_SRC_ALPHA},
                                  {gl::ZERO, gl::SRC_COLOR},
                                  {gl::DST_ALPHA, gl::ONE_MINUS_SRC_ALPHA}};
  BareContext context;
  for (int32_t i = 0; i < 6; ++i) {
    // Even index 0 makes a call on a fresh context, so the recorded index must start as something
    // other than 0.
    context.SetBlendMode(i);
    EXPECT_EQ(g_blendCalls, i + 1);
    EXPECT_EQ(g_blendFactors[0], table[i][0]) << i;
    EXPECT_EQ(g_blendFactors[1], table[i][1]) << i;
    context.SetBlendMode(i);
    EXPECT_EQ(g_blendCalls, i + 1) << "the recorded index made a GL call";
  }
  // A failed call still records the index.
  g_nextError = gl::INVALID_OPERATION;
  DebugCapture capture;
  context.SetBlendMode(0);
  context.SetBlendMode(0);
  // Six calls from the loop and one more for the failed change back to 0. The second request for 0
  // adds none, since the index was recorded in spite of the error.
  EXPECT_EQ(g_blendCalls, 7);
  EXPECT_EQ(context.GetBlendMode(), 0);
  EXPECT_NE(capture.Text().find("failed to glBlendFunc (00000502) 'invalid operation'"), std::string::npos);
  // Index 6 is past the six rows of the table, so it is ignored without a GL call.
  context.SetBlendMode(6);
  EXPECT_EQ(g_blendCalls, 7);
}

TEST_F(StandInGLTest, CheckGLCallTracesAndTracksTheLastSucceededCall) {
  DebugCapture capture;
  EXPECT_TRUE(MGLOpenGLContext::CheckGLCall("glEnable(GL_BLEND)"));
  EXPECT_STREQ(MirelGL::g_lastSucceededGLCall.load(), "glEnable(GL_BLEND)");
  // A succeeded call prints nothing; it only records its name.
  EXPECT_EQ(capture.Text(), "");
  g_nextError = gl::INVALID_ENUM;
  EXPECT_FALSE(MGLOpenGLContext::CheckGLCall("glEnable(GL_BLEND)"));
  EXPECT_EQ(capture.Text(), "failed to glEnable(GL_BLEND) (00000500) 'invalid enumerant'\n");
  // A failed call clears the recorded name, so the pointer does not go on naming an older success.
  EXPECT_EQ(MirelGL::g_lastSucceededGLCall.load(), nullptr);
  // Without a name an error is not reported.
  capture.Clear();
  g_nextError = gl::OUT_OF_MEMORY;
  EXPECT_FALSE(MGLOpenGLContext::CheckGLCall(nullptr));
  // The result is still false without a name, and only the text is left out.
  EXPECT_EQ(capture.Text(), "");
}

// An entry told by a notification walk may delete itself, its neighbour or
// any other entry, or leave and add entries: every entry still listed when
// the walk reaches it is told once, deleted ones never (ASan watches), and
// entries added during the walk are not told.
class WalkEntry : public MirelGL::S3DRenderDevice::Notify {
 public:
  WalkEntry(std::string* log, std::set<WalkEntry*>* alive, char name) : m_log(log), m_alive(alive), m_name(name) {
    // The set holds the entries that exist right now. The destructor takes an entry out again, so
    // the test can count the survivors without touching deleted ones.
    alive->insert(this);
  }
  ~WalkEntry() override { m_alive->erase(this); }
  // Both kinds of notification end in Told, so one set of cases can check both walks.
  void OnNotify(MirelGL::S3DRenderDevice* device) override { Told(device); }
  void OnDeviceReady(MirelGL::S3DRenderDevice* device) override { Told(device); }
  std::function<void(MirelGL::S3DRenderDevice*)> action;

 private:
  void Told(MirelGL::S3DRenderDevice* device) {
    *m_log += m_name;
    if (action) {
      // The action is moved into a local first, because it may delete this entry and its member
      // with it. The function being run then still exists, but no member may be used after the
      // call.
      auto act = std::move(action);
      act(device);  // may delete this entry
    }
  }
  std::string* m_log;
  std::set<WalkEntry*>* m_alive;
  char m_name;
};

TEST_F(OpenGLContextTest, NotificationWalkSurvivesEntriesDeletingOthers) {
  // The list reads A B C D (the newest is told first).
  enum Action { deleteSelf, deleteNext, deleteSelfAndNext, deleteAllOthers, leaveAndAddOne, middleDeletesFirstAndLast };
  // For each action, told is the log of the first walk and left holds the survivors in sorted
  // order. In the last case A has been told before B deletes A and D, so the first walk reads ABC
  // and B and C remain.
  const struct {
    Action action;
    const char* told;
    const char* left;
  } cases[] = {
      {deleteSelf, "ABCD", "BCD"},        {deleteNext, "ACD", "ACD"},   {deleteSelfAndNext, "ACD", "CD"},
      {deleteAllOthers, "A", "A"},        {leaveAndAddOne, "ABCD", "BCDE"}, {middleDeletesFirstAndLast, "ABC", "BC"},
  };
  // The same cases go through NotifyDeviceReady as well as NotifyAll, as both must stand a list
  // that changes under them.
  for (bool ready : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "action " << c.action << (ready ? " ready" : " notify"));
      std::string log;
      std::set<WalkEntry*> alive;
      MirelGL::S3DRenderDevice device;
      WalkEntry* e[4];
      // Added from D to A, because the newest entry is told first and the walk should read A B C
      // D.
      for (int i = 3; i >= 0; --i) {
        e[i] = new WalkEntry(&log, &alive, char('A' + i));
        device.AddNotify(e[i]);
      }
      switch (c.action) {
        case deleteSelf: e[0]->action = [&](auto*) { delete e[0]; }; break;
        case deleteNext: e[0]->action = [&](auto*) { delete e[1]; }; break;
        case deleteSelfAndNext: e[0]->action = [&](auto*) { delete e[1]; delete e[0]; }; break;
        case deleteAllOthers: e[0]->action = [&](auto*) { delete e[1]; delete e[2]; delete e[3]; }; break;
        case leaveAndAddOne:
          e[0]->action = [&](MirelGL::S3DRenderDevice* d) {
            // The entry deletes itself before it adds another. That works because the lambda goes
            // on with its parameter and the test's locals, not with members of the entry.
            delete e[0];
            d->AddNotify(new WalkEntry(&log, &alive, 'E'));
          };
          break;
        case middleDeletesFirstAndLast: e[1]->action = [&](auto*) { delete e[0]; delete e[3]; }; break;
      }
      if (ready) device.NotifyDeviceReady();
      else device.NotifyAll();
      EXPECT_EQ(log, c.told);
      log.clear();
      // Whatever is left is still listed, once: a second walk tells it.
      device.NotifyAll();
      std::string second = log;
      // Sorted because an added entry is told first: the second walk after leaveAndAddOne logs
      // EBCD, while the table lists BCDE.
      std::sort(second.begin(), second.end());
      EXPECT_EQ(second, c.left);
      // Counts the objects that still exist, which the log alone cannot show: an entry could be
      // unlisted yet never deleted.
      EXPECT_EQ(alive.size(), std::string(c.left).size());
      while (!alive.empty()) delete *alive.begin();
    }
  }
}

TEST_F(OpenGLContextTest, ScratchImageGrowsInPowersOfTwo) {
  BareContext context;
  MirelGL::MGLImageBuffer record;
  context.PrepareScratchImage(&record, 5, 32, 16, 16);
  ASSERT_NE(record.pixels, nullptr);
  // 16 pixels of 4 bytes make a line of 64 bytes.
  EXPECT_EQ(record.info.pitchLine, 64);
  EXPECT_EQ(record.info.pitchPixel, 4);
  uint8_t* first = record.pixels;
  // The picture needs only 16 * 64 = 1024 bytes, yet the buffer already holds 64 KiB, zeroed to
  // its last byte.
  EXPECT_EQ(first[0x10000 - 1], 0);
  context.PrepareScratchImage(&record, 5, 32, 128, 128);
  EXPECT_EQ(record.pixels, first) << "64 KiB already covers the need";
  // One pixel more per line needs 129 * 4 * 128 = 66048 bytes, 512 more than the buffer has, so
  // this request has to grow it. The last byte of the new picture is read below to show that it is
  // there and zero.
  context.PrepareScratchImage(&record, 5, 32, 129, 128);
  ASSERT_NE(record.pixels, nullptr);
  EXPECT_EQ(record.pixels[129 * 4 * 128 - 1], 0);
  EXPECT_EQ(record.info.width, 129);
  EXPECT_EQ(record.info.height, 128);
  context.AddTextureMemory(100);
  context.AddTextureMemory(50);
  EXPECT_EQ(context.m_textureBytes, 150u);
  EXPECT_EQ(context.m_texturePeakBytes, 150u);
  // Textures past 4 GiB in all are counted as they are (64 bits), and
  // taken back to what was there.
  const uint64_t large = uint64_t(3) << 30;
  context.AddTextureMemory(large);
  // Two times 3 GiB is 6 GiB, which a 32-bit count would wrap to 2 GiB.
  context.AddTextureMemory(large);
  EXPECT_EQ(context.GetTextureMemory(), 150 + 2 * large);
  MirelGL::MGLOpenGLStatisticsReport report{};
  context.GetStatistics(&report);
  // The peak follows the total upwards, with the 150 bytes from before included.
  EXPECT_EQ(report.texturePeakBytes, 150 + 2 * large);
  context.SubtractTextureMemory(large);
  context.SubtractTextureMemory(large);
  // Taking the memory back lowers the current count to the 150 it had before the large textures.
  EXPECT_EQ(context.GetTextureMemory(), 150u);
}

// A layout whose sizes do not fit the record, or whose byte count would
// wrap, gets no pixels and zero sizes; the scratch buffer is kept and still
// serves the next request.
TEST_F(OpenGLContextTest, ScratchImageRefusesSizesThatDoNotFit) {
  BareContext context;
  MirelGL::MGLImageBuffer record;
  context.PrepareScratchImage(&record, 5, 32, 16, 16);
  uint8_t* first = record.pixels;
  ASSERT_NE(first, nullptr);
  const struct {
    uint32_t bitsPerPixel, width, height;
  } cases[] = {
      {32, 0x80000000u, 1},          // width beyond the record's range
      {32, 1, 0xFFFFFFFFu},          // height beyond it
      {32, 0x40000000u, 1},          // the line is 4 GiB
      {0xFFFFFFF8u, 0xFFFFFFFFu, 0xFFFFFFFFu},  // the byte count would wrap
  };
  // In the third case 0x40000000 pixels of 4 bytes make exactly 2^32 bytes, which reads as 0 in 32
  // bits. The sizes therefore have to be checked before any product is cut down to the record's
  // fields.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitsPerPixel << " " << c.width << "x" << c.height);
    // Set to the old buffer again before each request, so a null afterwards comes from this
    // refusal and not from the case before.
    record.pixels = first;
    context.PrepareScratchImage(&record, 5, c.bitsPerPixel, c.width, c.height);
    EXPECT_EQ(record.pixels, nullptr);
    EXPECT_EQ(record.info.width, 0);
    EXPECT_EQ(record.info.height, 0);
    EXPECT_EQ(record.info.pitchLine, 0);
  }
  context.PrepareScratchImage(&record, 5, 32, 64, 64);
  // 64 x 64 pixels need 16384 bytes, which the first 64 KiB still cover. The same address shows
  // that the refusals neither freed nor replaced the buffer.
  EXPECT_EQ(record.pixels, first);
  EXPECT_EQ(record.info.pitchLine, 256);
}

TEST_F(OpenGLContextTest, FrameLogRecordAndTrace) {
  BareContext context;
  // Draws rise from frame to frame while shader switches fall, so a maximum that merely kept the
  // last frame's value would fail for the switches: 3 is wanted, not 1.
  const uint32_t draws[2] = {10, 20};
  const uint32_t shaders[2] = {3, 1};
  for (int f = 0; f < 2; ++f) {
    context.BeginFrame();
    context.FrameCounters().drawCalls = draws[f];
    context.FrameCounters().instances = 2 * draws[f];
    context.FrameCounters().shaderSwitches = shaders[f];
    context.FrameCounters().cpuShapeTimeMs = 1.5 * (f + 1);
    context.EndFrame();
  }
  MirelGL::MGLOpenGLStatisticsReport report{};
  // Reading into a report gives the maxima and the sums of the finished frames and empties the
  // log, so the same figures cannot be read twice.
  context.GetStatistics(&report);
  EXPECT_EQ(report.frameCount, 2);
  EXPECT_EQ(report.maxima.drawCalls, 20u);
  EXPECT_EQ(report.totals.drawCalls, 30u);
  EXPECT_EQ(report.maxima.instances, 40u);
  EXPECT_EQ(report.totals.instances, 60u);
  EXPECT_EQ(report.maxima.shaderSwitches, 3u);
  EXPECT_EQ(report.totals.shaderSwitches, 4u);
  // The frames took 1.5 and 3.0 ms, so the maximum is 3.0 and the sum 4.5.
  EXPECT_DOUBLE_EQ(report.maxima.cpuShapeTimeMs, 3.0);
  EXPECT_DOUBLE_EQ(report.totals.cpuShapeTimeMs, 4.5);
  // The flush started over.
  context.GetStatistics(&report);
  EXPECT_EQ(report.frameCount, 0);
  EXPECT_EQ(report.totals.drawCalls, 0u);

  // The same two frames are recorded again, because the reads above emptied the log.
  for (int f = 0; f < 2; ++f) {
    context.BeginFrame();
    context.FrameCounters().drawCalls = draws[f];
    context.FrameCounters().instances = 2 * draws[f];
    context.FrameCounters().shaderSwitches = shaders[f];
    context.FrameCounters().cpuShapeTimeMs = 1.5 * (f + 1);
    context.EndFrame();
  }
  DebugCapture capture;
  // Without a report to fill, the figures go to the debug output as text.
  context.GetStatistics(nullptr);
  // The first number on a line is the average per frame, such as 30 draws / 2 = 15.0, and max is
  // the largest single frame. The time averages 4.5 / 2 = 2.25, which prints as 2.2 with one
  // decimal because the tie goes to the even digit.
  EXPECT_EQ(capture.Text(),
            "OpenGL log during 2 frames;\n"
            "  draw call:              15.0 (max 20) [count/frame]\n"
            "  instance count:         30.0 (max 40) [count/frame]\n"
            "  transmit vertex:        0.0 (max 0) [count/frame]\n"
            "  switch render context:  0.0 (max 0) [count/frame]\n"
            "  switch shader:          2.0 (max 3) [count/frame]\n"
            "  switch material:        0.0 (max 0) [count/frame]\n"
            "  shape processed by CPU: 0.0 (max 0) [count/frame]\n"
            "  shape processed time:   2.2 (max 3.000000) [ms]\n");
  // Without a frame the averages divide by one.
  capture.Clear();
  context.GetStatistics(nullptr);
  // Searching backwards from position 0 can match only at the very start, so this checks how the
  // text begins and leaves the remaining lines open.
  EXPECT_EQ(capture.Text().rfind("OpenGL log during 0 frames;\n  draw call:              0.0 (max 0)", 0), 0u);
}

}  // namespace

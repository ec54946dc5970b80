// The entry-point loader with a lookup the test controls: order, group
// flags, the unflagged functions, the "gl2_0" switch and reloading.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"

namespace mgl_gl_entry_points_test {

using MirelGL::LoadGLEntryPoints;
using platform::gl::Proc;

// Two functions with different addresses, which mark the lookup that filled a pointer. The tests
// compare the addresses and do not call through them.
void First() {}
void Second() {}

std::set<std::string> g_missing;
std::vector<std::string> g_asked;

// The name is recorded before the test for missing ones, so g_asked also holds the names that were
// answered with null.
Proc LookupFirst(const char* name) {
  g_asked.push_back(name);
  return g_missing.count(name) ? nullptr : &First;
}
Proc LookupSecond(const char*) { return &Second; }
Proc LookupNothing(const char*) { return nullptr; }

// Entry points have many signatures. Casting each to the one Proc type lets them be compared with
// &First and &Second.
template <typename F>
Proc AsProc(F* pointer) {
  return reinterpret_cast<Proc>(pointer);
}

// Holds the flag's address, not its value, so one table serves after every load. The address also
// tells the flags apart in OneMissingNameClearsOnlyItsGroup.
struct Flag {
  const char* name;
  const bool* flag;
};
const Flag kFlags[] = {
    {"multitexture", &MirelGL::g_glHasMultitexture},   {"buffer objects", &MirelGL::g_glHasBufferObjects},
    {"fixed point", &MirelGL::g_glHasFixedPoint},      {"frame buffers", &MirelGL::g_glHasFrameBuffers},
    {"shader programs", &MirelGL::g_glHasShaderPrograms}, {"program binary", &MirelGL::g_glHasProgramBinary},
    {"vertex arrays", &MirelGL::g_glHasVertexArrays},  {"instancing", &MirelGL::g_glHasInstancing},
    {"compute", &MirelGL::g_glHasCompute},
};

class GLEntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_missing.clear();
    g_asked.clear();
  }
  // The switch is a global and is reset before the reload. Left on, it would clear the shader flag
  // in every later load.
  void TearDown() override {
    MirelGL::g_disableGL2_0 = false;
    // Later tests of the executable load the real driver's entry points.
    LoadGLEntryPoints(&LookupNothing);
  }
};

TEST_F(GLEntryPointsTest, EveryNameAskedOnceInOrderAndEveryFlagSet) {
  LoadGLEntryPoints(&LookupFirst);
  // Stops the test on a mismatch, because the fixed indices below would otherwise read past the
  // end of g_asked.
  ASSERT_EQ(g_asked.size(), MirelGL::GetGLEntryPointCount());
  for (unsigned i = 0; i < g_asked.size(); ++i) EXPECT_EQ(g_asked[i], MirelGL::GetGLEntryPointName(i)) << i;
  // A set drops duplicates, so equal sizes mean that no name was asked for twice.
  EXPECT_EQ(std::set<std::string>(g_asked.begin(), g_asked.end()).size(), g_asked.size());
  // Landmarks of the fixed order.
  EXPECT_EQ(g_asked[0], "glActiveTexture");
  // Places 13 to 44 are 32 entries, which is four coordinate counts times four number types (d, f,
  // i, s) times the plain and the v form.
  EXPECT_EQ(g_asked[13], "glMultiTexCoord1d");
  EXPECT_EQ(g_asked[44], "glMultiTexCoord4sv");
  EXPECT_EQ(g_asked[45], "glSampleCoverage");
  EXPECT_EQ(g_asked[65], "glAlphaFuncx");
  EXPECT_EQ(g_asked[115], "glAttachShader");
  EXPECT_EQ(g_asked[207], "glVertexAttribPointer");
  EXPECT_EQ(g_asked[215], "glTexImage3D");
  EXPECT_EQ(g_asked[MirelGL::kGLGroupedEntryPoints - 1], "glDispatchCompute");
  for (const Flag& f : kFlags) EXPECT_TRUE(*f.flag) << f.name;
  EXPECT_EQ(AsProc(MirelGL::glDispatchCompute), &First);
  EXPECT_EQ(AsProc(MirelGL::glGetError), &First);
  // One index past the last name gives null, so the names can also be walked without the count.
  EXPECT_EQ(MirelGL::GetGLEntryPointName(MirelGL::GetGLEntryPointCount()), nullptr);
}

TEST_F(GLEntryPointsTest, OneMissingNameClearsOnlyItsGroup) {
  const struct {
    const char* missing;
    const bool* cleared;  // null: no flag changes
  } cases[] = {
      {"glSampleCoverage", &MirelGL::g_glHasMultitexture},
      {"glMapBuffer", &MirelGL::g_glHasBufferObjects},
      {"glTranslatex", &MirelGL::g_glHasFixedPoint},
      {"glRenderbufferStorageMultisample", &MirelGL::g_glHasFrameBuffers},
      {"glVertexAttribPointer", &MirelGL::g_glHasShaderPrograms},
      {"glProgramParameteri", &MirelGL::g_glHasProgramBinary},
      {"glIsVertexArray", &MirelGL::g_glHasVertexArrays},
      {"glVertexAttribDivisor", &MirelGL::g_glHasInstancing},
      {"glDispatchCompute", &MirelGL::g_glHasCompute},
      {"glTexImage3DMultisample", nullptr},
      {"glSampleMaski", nullptr},
  };
  for (const auto& c : cases) {
    g_missing = {c.missing};
    LoadGLEntryPoints(&LookupFirst);
    // Expects true for every flag except the one whose address is c.cleared. With a null there, no
    // address matches and all nine must be set.
    for (const Flag& f : kFlags) EXPECT_EQ(*f.flag, f.flag != c.cleared) << c.missing << ": " << f.name;
  }
}

TEST_F(GLEntryPointsTest, ComputeWithoutDispatchKeepsTheStorageAndImagePointers) {
  // A group's flag needs all of its names, but the pointers that were found stay set. Callers
  // therefore have to test the flag and not a single pointer.
  g_missing = {"glDispatchCompute"};
  LoadGLEntryPoints(&LookupFirst);
  EXPECT_FALSE(MirelGL::g_glHasCompute);
  EXPECT_EQ(MirelGL::glDispatchCompute, nullptr);
  EXPECT_EQ(AsProc(MirelGL::glTexStorage1D), &First);
  EXPECT_EQ(AsProc(MirelGL::glTexStorage2D), &First);
  EXPECT_EQ(AsProc(MirelGL::glTexStorage3D), &First);
  EXPECT_EQ(AsProc(MirelGL::glBindImageTexture), &First);
  EXPECT_EQ(AsProc(MirelGL::glMemoryBarrier), &First);
}

TEST_F(GLEntryPointsTest, DisabledShadersFetchThePointersButClearTheFlag) {
  // The switch acts on the flag alone: the shader pointers are still fetched, and the compute flag
  // does not follow the shader flag.
  MirelGL::g_disableGL2_0 = true;
  LoadGLEntryPoints(&LookupFirst);
  EXPECT_FALSE(MirelGL::g_glHasShaderPrograms);
  EXPECT_EQ(AsProc(MirelGL::glUseProgram), &First);
  EXPECT_EQ(AsProc(MirelGL::glVertexAttribPointer), &First);
  EXPECT_TRUE(MirelGL::g_glHasCompute);
}

TEST_F(GLEntryPointsTest, TheSixUnflaggedAreSetAlone) {
  // One name from each of the nine groups, so every flag falls while the six functions below,
  // which belong to no flag, still load.
  g_missing = {"glActiveTexture", "glBindBuffer", "glAlphaFuncx", "glBindFramebuffer", "glAttachShader",
               "glGetProgramBinary", "glBindVertexArray", "glDrawArraysInstanced", "glTexStorage1D"};
  LoadGLEntryPoints(&LookupFirst);
  for (const Flag& f : kFlags) EXPECT_FALSE(*f.flag) << f.name;
  EXPECT_EQ(AsProc(MirelGL::glTexImage3D), &First);
  EXPECT_EQ(AsProc(MirelGL::glTexSubImage3D), &First);
  EXPECT_EQ(AsProc(MirelGL::glGetMultisamplefv), &First);
  EXPECT_EQ(AsProc(MirelGL::glSampleMaski), &First);
  EXPECT_EQ(AsProc(MirelGL::glTexImage2DMultisample), &First);
  EXPECT_EQ(AsProc(MirelGL::glTexImage3DMultisample), &First);
}

TEST_F(GLEntryPointsTest, ASecondLoadOverwritesEveryPointerAndFlag) {
  LoadGLEntryPoints(&LookupFirst);
  LoadGLEntryPoints(&LookupSecond);
  EXPECT_EQ(AsProc(MirelGL::glActiveTexture), &Second);
  EXPECT_EQ(AsProc(MirelGL::glDispatchCompute), &Second);
  EXPECT_EQ(AsProc(MirelGL::glGetString), &Second);
  // A load that finds nothing must write null over the old pointers, including ungrouped ones such
  // as glGetString. Skipping names that were not found would leave addresses from the previous
  // driver.
  LoadGLEntryPoints(&LookupNothing);
  for (const Flag& f : kFlags) EXPECT_FALSE(*f.flag) << f.name;
  EXPECT_EQ(MirelGL::glActiveTexture, nullptr);
  EXPECT_EQ(MirelGL::glGetString, nullptr);
}

}  // namespace

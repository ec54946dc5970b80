// The checked GL call: labels made from the call's text, the call made once
// before the check, and the labels a failing call traces (the fog mode call
// was once traced under another function's name).
#include "common/mirelgl/gl/mgl_gl_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_rendering_context.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"

namespace mgl_gl_check_test {

using namespace MirelGL;
namespace gl = platform::gl;

// The # operator turns the argument into text before its macros expand, so the label rules see the
// call exactly as written, gl:: prefixes included. That text is a template argument, so the label
// is a constant that static_assert can read, and the call itself is never made.
#define LABEL_OF(call) ::MirelGL::gl_check::kLabel<::MirelGL::gl_check::CallText(#call)>.text

// Usable at compile time, which std::strcmp is not. The loop stops at the first difference or at
// the end of a, so a string that is only a prefix of the other compares unequal: its terminator
// meets a real character.
constexpr bool Same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The label rules, checked where they are made.
static_assert(Same(LABEL_OF(glEnable(gl::BLEND)), "glEnable(GL_BLEND)"));
static_assert(Same(LABEL_OF(glBindBuffer(gl::ARRAY_BUFFER, 0)), "glBindBuffer(GL_ARRAY_BUFFER,0)"));
// Arguments that are neither a gl:: constant nor a number are dropped, and with none left the
// parentheses go too.
static_assert(Same(LABEL_OF(glBlendFunc(table[i][0], table[i][1])), "glBlendFunc"));
static_assert(Same(LABEL_OF(glGenFramebuffers(1, &name)), "glGenFramebuffers(1)"));
static_assert(Same(LABEL_OF(glFinish()), "glFinish"));
static_assert(Same(LABEL_OF(program = glCreateProgram()), "glCreateProgram"));
static_assert(Same(LABEL_OF(p->name = glCreateShader(gl::VERTEX_SHADER)), "glCreateShader(GL_VERTEX_SHADER)"));
// A dropped argument leaves its comma when a constant follows, so TEXTURE_MIN_FILTER still shows
// as the second argument. Dropped arguments at the end leave nothing.
static_assert(Same(LABEL_OF(glTexParameteri(target, gl::TEXTURE_MIN_FILTER, Filter(a, b))),
                   "glTexParameteri(,GL_TEXTURE_MIN_FILTER)"));
// In these cases a number is kept only if no argument before it was dropped. Here r->target goes
// first, so both zeros go as well, while glBindBuffer above keeps its 0.
static_assert(Same(LABEL_OF(glTexImage2D(r->target, 0, Format(f), w, h, 0, f.format, f.type, pixels)),
                   "glTexImage2D"));
static_assert(Same(LABEL_OF(glFramebufferTexture2D(target, a, gl::TEXTURE_2D, 0, 0)),
                   "glFramebufferTexture2D(,,GL_TEXTURE_2D)"));
static_assert(Same(LABEL_OF(glFogf(gl::FOG_DENSITY, 1.0f)), "glFogf(GL_FOG_DENSITY,1.0f)"));
// A constant inside a larger expression does not count as a constant: LIGHT0 + i is dropped whole.
static_assert(Same(LABEL_OF(glDisable(gl::LIGHT0 + i)), "glDisable"));
static_assert(Same(LABEL_OF(glUniform1i(at[0x10], 0x10)), "glUniform1i"));
static_assert(Same(LABEL_OF(glUseProgram(0)), "glUseProgram(0)"));
static_assert(Same(::MirelGL::gl_check::kNamedLabel<::MirelGL::gl_check::CallText("glUniform1iv(types, 8, zero)"),
                                                   ::MirelGL::gl_check::CallText("u_typeLighting")>.text,
                   "glUniform1iv(u_typeLighting)"));

int g_calls = 0;
gl::GLenum g_errorAfter = gl::NO_ERROR;  // what the next glGetError reports
const char* g_failing = nullptr;          // the stand-in that sets it
// Reading the error resets it, as the real glGetError does, so one failure is reported once.
gl::GLenum TakeError() {
  const gl::GLenum e = g_errorAfter;
  g_errorAfter = gl::NO_ERROR;
  return e;
}
// The names are compared by content. g_failing stays set, so each later call of the same function
// fails again until the test changes it.
void Called(const char* name) {
  ++g_calls;
  if (g_failing && std::strcmp(g_failing, name) == 0) g_errorAfter = gl::INVALID_ENUM;
}

class GLCheckTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_getError = glGetError, m_fogi = glFogi, m_fogf = glFogf, m_fogfv = glFogfv, m_hint = glHint;
    glGetError = &TakeError;
    glFogi = [](gl::GLenum, gl::GLint) { Called("glFogi"); };
    glFogf = [](gl::GLenum, gl::GLfloat) { Called("glFogf"); };
    glFogfv = [](gl::GLenum, const gl::GLfloat*) { Called("glFogfv"); };
    glHint = [](gl::GLenum, gl::GLenum) { Called("glHint"); };
    g_calls = 0;
    g_errorAfter = gl::NO_ERROR;
    g_failing = nullptr;
  }
  // The entry points are process-wide pointers, so the saved ones go back for later tests. The
  // last label is cleared for the same reason.
  void TearDown() override {
    glGetError = m_getError, glFogi = m_fogi, glFogf = m_fogf, glFogfv = m_fogfv, glHint = m_hint;
    g_lastSucceededGLCall.store(nullptr);
    HeapBalancedTest::TearDown();
  }
  decltype(glGetError) m_getError;
  decltype(glFogi) m_fogi;
  decltype(glFogf) m_fogf;
  decltype(glFogfv) m_fogfv;
  decltype(glHint) m_hint;
};

TEST_F(GLCheckTest, TheCallIsMadeOnceAndItsLabelIsKept) {
  DebugCapture capture;
  EXPECT_TRUE(MGL_GL_CHECK(glFogi(gl::FOG_MODE, gl::LINEAR)));
  EXPECT_EQ(g_calls, 1);
  EXPECT_STREQ(g_lastSucceededGLCall.load(), "glFogi(GL_FOG_MODE,GL_LINEAR)");
  g_failing = "glHint";
  // The count goes from 1 to 2, so a failing call is not repeated to make its trace, and the label
  // of the earlier success is cleared rather than kept.
  EXPECT_FALSE(MGL_GL_CHECK(glHint(gl::FOG_HINT, gl::DONT_CARE)));
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(capture.Text(), "failed to glHint(GL_FOG_HINT,GL_DONT_CARE) (00000500) 'invalid enumerant'\n");
  EXPECT_EQ(g_lastSucceededGLCall.load(), nullptr);
}

// Each fog call of the rendering context fails once: the trace names the
// function that failed.
TEST_F(GLCheckTest, FogCallsAreTracedUnderTheirOwnNames) {
  const struct {
    const char* function;
    const char* traced;
  } cases[] = {
      {"glFogi", "failed to glFogi(GL_FOG_MODE,GL_LINEAR) (00000500)"},
      {"glHint", "failed to glHint(GL_FOG_HINT,GL_DONT_CARE) (00000500)"},
      {"glFogfv", "failed to glFogfv(GL_FOG_COLOR) (00000500)"},
  };
  // Each round uses a fresh context, so no fog state carries over, and one SetFog reaches all
  // three functions while only the named one fails. The search text ends at the error code, so the
  // wording after it is not compared.
  for (const auto& c : cases) {
    DebugCapture capture;
    g_failing = c.function;
    MGLOpenGLRenderingContext rc;
    rc.EnableLighting(true);
    rc.SetFog(0x00FF0000, 2.0, 9.0);
    EXPECT_NE(capture.Text().find(c.traced), std::string::npos) << c.function << ": " << capture.Text();
  }
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef LABEL_OF

// A square RGBA8 render buffer made the drawing target on first use, read
// back whole (clearing it after each read) and deleted by its owner. Every
// call on the device thread.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"

namespace test_support {

class GlSquareTarget {
 public:
  explicit GlSquareTarget(int side) : m_side(side) {}

  void Make() {
    namespace gl = platform::gl;
    if (m_fbo) return;
    MirelGL::glGenFramebuffers(1, &m_fbo);
    MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, m_fbo);
    MirelGL::glGenRenderbuffers(1, &m_rb);
    MirelGL::glBindRenderbuffer(gl::RENDERBUFFER, m_rb);
    MirelGL::glRenderbufferStorage(gl::RENDERBUFFER, gl::RGBA8, m_side, m_side);
    MirelGL::glFramebufferRenderbuffer(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::RENDERBUFFER, m_rb);
    MirelGL::glViewport(0, 0, m_side, m_side);
    Clear();
  }
  std::vector<uint8_t> ReadAndClear() {
    std::vector<uint8_t> px(size_t(m_side) * m_side * 4);
    MirelGL::glReadPixels(0, 0, m_side, m_side, platform::gl::RGBA, platform::gl::UNSIGNED_BYTE, px.data());
    Clear();
    return px;
  }
  void Delete() {
    if (!m_fbo) return;
    MirelGL::glBindFramebuffer(platform::gl::FRAMEBUFFER, 0);
    MirelGL::glDeleteRenderbuffers(1, &m_rb);
    MirelGL::glDeleteFramebuffers(1, &m_fbo);
    m_fbo = m_rb = 0;
  }

 private:
  static void Clear() {
    MirelGL::glClearColor(0, 0, 0, 0);
    MirelGL::glClear(platform::gl::COLOR_BUFFER_BIT);
  }

  int m_side;
  platform::gl::GLuint m_fbo = 0, m_rb = 0;
};

}  // namespace test_support

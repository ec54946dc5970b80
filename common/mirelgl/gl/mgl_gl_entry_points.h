// The OpenGL entry points of the device and renderers: one process-wide
// function pointer per GL function, named after it, and one flag per group
// that tells whether every pointer of the group is present.
//
// The functions, their signatures, groups and order are the lists of
// mgl_gl_function_list.h. LoadGLEntryPoints fills them all, on the thread
// whose context is current, in the lists' order: the groups first, then the
// GL 1.1 functions the device calls, fetched the same way without a flag. Nothing else
// writes the pointers, so they are read without a lock; a test may replace
// one to count or fail calls.
#pragma once
#include "common/mirelgl/gl/mgl_gl_function_list.h"
#include "platform/gl_api.h"

namespace MirelGL {

using platform::gl::GLbitfield;
using platform::gl::GLboolean;
using platform::gl::GLbyte;
using platform::gl::GLchar;
using platform::gl::GLclampd;
using platform::gl::GLclampf;
using platform::gl::GLdouble;
using platform::gl::GLenum;
using platform::gl::GLfixed;
using platform::gl::GLfloat;
using platform::gl::GLint;
using platform::gl::GLintptr;
using platform::gl::GLshort;
using platform::gl::GLsizei;
using platform::gl::GLsizeiptr;
using platform::gl::GLubyte;
using platform::gl::GLuint;
using platform::gl::GLushort;

extern bool g_glHasMultitexture;
extern bool g_glHasBufferObjects;
extern bool g_glHasFixedPoint;
extern bool g_glHasFrameBuffers;
extern bool g_glHasShaderPrograms;
extern bool g_glHasProgramBinary;
extern bool g_glHasVertexArrays;
extern bool g_glHasInstancing;
extern bool g_glHasCompute;

// Where the loader looks names up: the platform's lookup on the current
// context by default; tests hand in their own.
using GLProcLookup = platform::gl::Proc (*)(const char* name);

// Fetches every entry point and sets every flag; a second call overwrites
// all of them. "gl2_0" disabled keeps g_glHasShaderPrograms false while its
// pointers are still fetched.
void LoadGLEntryPoints(GLProcLookup lookup = nullptr);

// The names in loading order: the grouped ones first, then the GL 1.1
// functions. Null past the end.
#define MGL_GL_COUNT(name, result, parameters) +1
#define MGL_GL_COUNT_GROUP(flag, list) list(MGL_GL_COUNT)
constexpr unsigned kGLGroupedEntryPoints = 0 MGL_GL_FUNCTION_GROUPS(MGL_GL_COUNT_GROUP);
#undef MGL_GL_COUNT_GROUP
#undef MGL_GL_COUNT
unsigned GetGLEntryPointCount();
const char* GetGLEntryPointName(unsigned index);

// One pointer per listed function, named after it.
#define MGL_GL_DECLARE(name, result, parameters) extern result(*name) parameters;
#define MGL_GL_DECLARE_GROUP(flag, list) list(MGL_GL_DECLARE)
MGL_GL_FUNCTION_GROUPS(MGL_GL_DECLARE_GROUP)
MGL_GL_CORE_1_1(MGL_GL_DECLARE)
#undef MGL_GL_DECLARE_GROUP
#undef MGL_GL_DECLARE

}  // namespace MirelGL

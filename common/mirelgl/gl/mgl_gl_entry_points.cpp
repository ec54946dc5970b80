/*
 * Defines the GL function pointers and the feature flags, and fills them at run time. The same
 * macro lists are expanded into the pointers, the name table and the group sizes, so the three
 * cannot drift apart. The pointers are null until LoadGLEntryPoints has run.
 */
#include "common/mirelgl/gl/mgl_gl_entry_points.h"

#include <cstring>

#include "common/mirelgl/gl/mgl_opengl_options.h"

namespace MirelGL {
bool g_glHasMultitexture = false;
bool g_glHasBufferObjects = false;
bool g_glHasFixedPoint = false;
bool g_glHasFrameBuffers = false;
bool g_glHasShaderPrograms = false;
bool g_glHasProgramBinary = false;
bool g_glHasVertexArrays = false;
bool g_glHasInstancing = false;
bool g_glHasCompute = false;

#define MGL_GL_DEFINE(name, result, parameters) result(*name) parameters = nullptr;
#define MGL_GL_DEFINE_GROUP(flag, list) list(MGL_GL_DEFINE)
MGL_GL_FUNCTION_GROUPS(MGL_GL_DEFINE_GROUP)
MGL_GL_CORE_1_1(MGL_GL_DEFINE)
#undef MGL_GL_DEFINE_GROUP
#undef MGL_GL_DEFINE

namespace {

struct EntryPoint {
  const char* name;
  void* slot;  // the address of the function pointer
};

template <typename F>
void* Slot(F* pointer) {
  return reinterpret_cast<void*>(pointer);
}

// A group of consecutive entries of kEntryPoints and its flag (null: none).
struct Group {
  bool* flag;
  unsigned count;
};

#define MGL_GL_ENTRY(name, result, parameters) {#name, Slot(&name)},
#define MGL_GL_ENTRY_GROUP(flag, list) list(MGL_GL_ENTRY)
// Grouped functions come first, in the order of kGroups, and the core ones last; the loader relies
// on this to walk the table with one running index.
const EntryPoint kEntryPoints[] = {MGL_GL_FUNCTION_GROUPS(MGL_GL_ENTRY_GROUP) MGL_GL_CORE_1_1(MGL_GL_ENTRY)};
#undef MGL_GL_ENTRY_GROUP
#undef MGL_GL_ENTRY

#define MGL_GL_COUNT(name, result, parameters) +1
// The list turns into a sum: a group of two functions gives 0 +1 +1, which is 2.
#define MGL_GL_GROUP(flag, list) {flag, 0 list(MGL_GL_COUNT)},
const Group kGroups[] = {MGL_GL_FUNCTION_GROUPS(MGL_GL_GROUP)};
#undef MGL_GL_GROUP
#undef MGL_GL_COUNT

constexpr unsigned kEntryCount = sizeof(kEntryPoints) / sizeof(kEntryPoints[0]);

static_assert(kEntryCount > kGLGroupedEntryPoints);

}  // namespace

void LoadGLEntryPoints(GLProcLookup lookup) {
  if (!lookup) lookup = &platform::gl::GetProcAddress;
  unsigned index = 0;
  for (const Group& group : kGroups) {
    // One missing function clears the group's flag, though the pointers that were found stay set.
    bool all = true;
    for (unsigned i = 0; i < group.count; ++i, ++index) {
      platform::gl::Proc proc = lookup(kEntryPoints[index].name);
      std::memcpy(kEntryPoints[index].slot, &proc, sizeof proc);
      all = all && proc;
    }
    if (group.flag) *group.flag = all;
  }
  // The index carries on where the groups ended; these functions have no flag to report a missing
  // one.
  for (; index < kEntryCount; ++index) {
    platform::gl::Proc proc = lookup(kEntryPoints[index].name);
    std::memcpy(kEntryPoints[index].slot, &proc, sizeof proc);
  }
  // Has to follow the loop, which would otherwise set the flag again.
  if (g_disableGL2_0) g_glHasShaderPrograms = false;
}

unsigned GetGLEntryPointCount() { return kEntryCount; }

const char* GetGLEntryPointName(unsigned index) { return index < kEntryCount ? kEntryPoints[index].name : nullptr; }

}  // namespace MirelGL

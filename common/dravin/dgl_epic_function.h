// The tag handler signature and its results.
//
// A handler runs one tag element for one script thread and tells the
// kernel how the thread goes on. Any result other than EPIC_JUMPED and
// EPIC_WAIT is taken as EPIC_NEXT.
#pragma once
#include <cstdint>

namespace DravinGL {

class DGLEpicProcessor;
class DGLThread;
class DGLCode;

enum : int32_t {
  EPIC_NO_HANDLER = -1,  // no processor knows the tag: passed over
  EPIC_NEXT = 1,         // the thread moves to the next element
  EPIC_JUMPED = 2,       // the handler has set the thread's position
  EPIC_WAIT = 3,         // stop for this frame; the same element runs again
};

using EpicFunction = int32_t (*)(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element);

}  // namespace DravinGL

// The primitive-buffer protocol of "VertexBuffer": allocate, let the
// script fill the engine's arrays through views, then add or free.
//
// Invariants:
//  - at most one allocation per (engine vertex buffer, thread); it is kept
//    here, natively: the engine's array record and the counts it was
//    allocated with. "addPrimitiveBuffer" and "freePrimitiveBuffer" use
//    that record only, never addresses read back from script members;
//  - a second allocation before the first ends, and an add or free by a
//    thread that has none, are refused without calling the engine, so the
//    engine's buffer lock (held by the allocating thread between the two
//    calls) is taken and released exactly once per allocation; a failed
//    engine allocation is given back at once (the recorded buffer returns
//    holding its lock even then);
//  - the five record members are engine-memory views under one tag of the
//    allocation, revoked when it ends, when the wrapper that made them lets
//    go of its buffer and when the engine buffer is deleted;
//  - the allocating wrapper's release (dispose, reset, deletion) on the
//    allocating thread ends the allocation first: a buffer that outlives a
//    borrowed wrapper is not left locked; a buffer deleted during an
//    allocation only leaves an entry whose reference cleared;
//  - a thread that ends during its allocations ends them as it goes (the
//    engine's lock is never left held by a gone thread);
//  - the table changes under MSystem::g_csmutexGlobal (the lock deletion
//    notices come under) and never while an engine call runs; an entry
//    whose buffer was deleted is dropped when met.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "kavren/ks_context.h"
#include "kavren/ks_native_object.h"

namespace Kavren {

class KSPrimitiveBuffers {
 public:
  // "allocatePrimitiveBuffer": true when the engine allocated and the
  // record's members are views of its arrays.
  static bool Allocate(KSContext* context, MirelGL::S3DVertexBufferInterface* buffer, KSNativeObject* wrapper,
                       KSObject* record, int64_t typePrimitive, int64_t countIndex, int64_t countVertex);
  // "addPrimitiveBuffer" with the calling thread's allocation, its counts
  // cut to the allocated ones; the allocation ends whatever the result.
  // False without one, or for a negative count (the allocation freed).
  static bool Add(MirelGL::S3DVertexBufferInterface* buffer, MirelGL::S3DMaterial* material, uint32_t nFlags,
                  int32_t typePrimitive, int64_t countIndex, int64_t countVertex);
  // "freePrimitiveBuffer": false without an allocation of this thread.
  static bool Free(MirelGL::S3DVertexBufferInterface* buffer);

  // Allocations still open (every thread), for tests.
  static uint32_t GetOpenCount();
};

}  // namespace Kavren

/*
 * Creates paint and render contexts, which are tables of routine pointers followed by state, and
 * checks their first values, which routine each slot holds and what release gives back. A render
 * context embeds a paint context that shares its heap, and releasing the outer one frees both. The
 * slots in kDualSlots are chosen by the SSE bit at creation or when zglSelectRenderRoutines is
 * called, so the tests change that bit and restore it. The last two tests check that the library's
 * task context is such a render context.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "simd/zgl_kernel_context.h"
#include "simd/processor_forms.h"
#include "zsl/qln_library.h"

namespace zgl_kernel_context_test {

uint32_t ImageHeapBlocks() { return zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks; }

// Reads the context as an array of pointers, which works because the routine slots come first in
// the structure. It allows comparing slots by number.
void* const* SlotsOf(const void* ctx) { return static_cast<void* const*>(ctx); }

// Slots whose routine depends on the SSE bit. The selection test expects every other slot below 36
// to stay unchanged, so this list must follow any change to the selection.
constexpr int kDualSlots[] = {7, 8, 12, 13, 14, 15, 16, 17, 19, 22, 23, 24, 25, 26, 27, 28};


using KernelContextTest = FormsTest;

TEST_P(KernelContextTest, PaintContextStartsAlignedWithItsInitialRoutines) {
  uint32_t before = ImageHeapBlocks();
  PaintKernelTable* p = zglCreatePaintKernel();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_NE(p->heap, qlnGetImageGlobalHeap());
  // A new context already has callable routines: drawing answers -1 and shape filling 1 while no
  // target is attached.
  EXPECT_EQ(p->DrawImage(p), -1);
  EXPECT_EQ(p->FillShape(p), 1);
  EXPECT_EQ(p->FrameShape, p->FillShape);
  EXPECT_EQ(p->slot7, nullptr);
  EXPECT_EQ(p->slot10, nullptr);
  EXPECT_EQ(p->GetPaintFlags(p), 0);
  // Only the bits in 0x30 are kept, and the call returns the flags as stored, not as passed.
  EXPECT_EQ(p->SetPaintFlags(p, 0xFF), 0x30);
  EXPECT_EQ(p->GetPaintFlags(p), 0x30);
  ZGL_POINT origin{7, -3}, out{0, 0};
  p->SetOrigin(p, &origin);
  p->GetOrigin(p, &out);
  EXPECT_EQ(out.x, 7);
  EXPECT_EQ(out.y, -3);
  ZGLPaintTarget target{};
  EXPECT_EQ(p->GetTarget(p, &target), 0);
  EXPECT_EQ(target.target, nullptr);

  EXPECT_EQ(p->Release(p), 0);
  EXPECT_EQ(zslVerifyHeapChain(qlnGetImageGlobalHeap()), 0u);
  EXPECT_EQ(ImageHeapBlocks(), before);
}

TEST_P(KernelContextTest, RenderContextStartsWithThePartsDefaults) {
  uint32_t before = ImageHeapBlocks();
  RenderKernelTable* r = zglCreateRenderKernel();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
  EXPECT_EQ(r->primitiveMask, 0xffffff8fu);
  EXPECT_EQ(r->forcedBits, 0u);
  EXPECT_EQ(r->nearPlane, 1.0f);
  EXPECT_EQ(r->farPlane, 4294967296.0f);
  EXPECT_EQ(r->stackHeap, nullptr);
  EXPECT_EQ(r->paint.target, nullptr);
  // The paint context is a member of the render context, not a separate allocation, so the address
  // must match exactly.
  EXPECT_EQ(r->slots.GetPaintKernel(r), &r->paint);
  EXPECT_EQ(r->slots.GetProjection(r), r->projection);
  EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
  // Slots 30-35 belong to primitive set-up.
  for (int slot = 30; slot < 36; ++slot) EXPECT_EQ(SlotsOf(r)[slot], nullptr) << slot;

  // The embedded paint context shares the heap and has slots of its own.
  PaintKernelTable* p = &r->paint;
  EXPECT_NE(p->heap, nullptr);
  // Release on the embedded context frees nothing, since its memory belongs to the render context;
  // it is used again right below.
  EXPECT_EQ(p->Release(p), 0);
  EXPECT_EQ(p->AttachTarget(p, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(p->DrawImage(p), -1);
  EXPECT_EQ(p->FillShape(p), 1);
  // Setting the origin here also moves the working projection: 320 + 10 = 330 and 240 + 20 = 260.
  // The base projection is the input and is set first.
  r->projection[0] = 320.0f;
  r->projection[1] = 240.0f;
  ZGL_POINT origin{10, 20};
  p->SetOrigin(p, &origin);
  EXPECT_EQ(r->workingProjection[0], 330.0f);
  EXPECT_EQ(r->workingProjection[1], 260.0f);
  EXPECT_EQ(p->originX, 10);

  // The stack heap made by drawing goes with the context.
  r->stackHeap = zslStackHeapCreate(0, 0, 0);
  ASSERT_NE(r->stackHeap, nullptr);
  // Left allocated on purpose: releasing the context must take its whole heap along, and the block
  // count at the end proves it.
  zslHeapAllocate(r->paint.heap, 100000, 0);  // a block the context's routines would own
  EXPECT_EQ(r->slots.Release(r), 0);
  EXPECT_EQ(zslVerifyHeapChain(qlnGetImageGlobalHeap()), 0u);
  EXPECT_EQ(ImageHeapBlocks(), before);
}

TEST_P(KernelContextTest, PlainRayTracingSlotsReportNotSupportedAndChangeNothing) {
  RenderKernelTable* r = zglCreateRenderKernel();
  ASSERT_NE(r, nullptr);
  if (Sse()) {
    // The SSE forms belong to the ray tracer; they are not the plain ones.
    RenderKernelTable* plain = nullptr;
    {
      qlnDisableProcessorType(QLN_PROCESSOR_SSE);
      // Routines are picked at creation, so SSE has to be off around this call. The context made
      // earlier keeps its SSE routines, which the slot comparison relies on.
      plain = zglCreateRenderKernel();
      qlnEnableProcessorType(0);
    }
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(SlotsOf(r)[22], SlotsOf(plain)[22]);
    plain->slots.Release(plain);
  } else {
    // A byte copy of the whole context is compared at the end, so a refusing routine may not
    // change any field. The 77 in status does the same for the output argument.
    std::vector<unsigned char> before(sizeof(RenderKernelTable));
    std::memcpy(before.data(), r, sizeof(RenderKernelTable));
    uint32_t status = 77;
    ZGL_RECT rect(0, 0, 9, 9);
    EXPECT_EQ(r->slots.SetRayOptions(r, &status), 1);
    EXPECT_EQ(r->slots.BuildRayScene(r, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(r->slots.BeginRowClaims(r, &rect), 1);
    EXPECT_EQ(r->slots.TraceClaimedRows(r, nullptr), 1);
    EXPECT_EQ(r->slots.CancelRayTracing(r), 1);
    EXPECT_EQ(r->slots.GetRayStatus(r, &status), 1);
    EXPECT_EQ(status, 77u);
    EXPECT_EQ(std::memcmp(before.data(), r, sizeof(RenderKernelTable)), 0);
  }
  r->slots.Release(r);
}

TEST_P(KernelContextTest, SelectionRewritesOnlyTheDualSlotsByTheSseBitNow) {
  RenderKernelTable* r = zglCreateRenderKernel();
  ASSERT_NE(r, nullptr);
  RenderKernelSlots made = r->slots;
  uint32_t saved = qlnGetEnabledProcessorType();
  // The XOR turns SSE off if it was on and on if it was off, so the switch is tested in both
  // directions.
  qlnEnableProcessorType(saved ^ QLN_PROCESSOR_SSE);
  RenderKernelTable* other = zglCreateRenderKernel();
  zglSelectRenderRoutines(r);
  // Restored before the first check that can end the test early, so a failure does not pass the
  // flipped bit on to later tests.
  qlnEnableProcessorType(saved);
  ASSERT_NE(other, nullptr);
  for (int slot = 0; slot < 36; ++slot) {
    // A dual slot must match a context newly created under the flipped bit; any other slot must
    // still match the copy taken before.
    bool dual = std::find(std::begin(kDualSlots), std::end(kDualSlots), slot) != std::end(kDualSlots);
    if (dual)
      EXPECT_EQ(SlotsOf(r)[slot], SlotsOf(other)[slot]) << slot;
    else
      EXPECT_EQ(SlotsOf(r)[slot], SlotsOf(&made)[slot]) << slot;
  }
  // The flipped bit changed the plain ray-tracing slots.
  EXPECT_NE(SlotsOf(r)[22], SlotsOf(&made)[22]);
  other->slots.Release(other);
  r->slots.Release(r);
}

INSTANTIATE_FORMS(KernelContextTest);

TEST(TaskContext, IsARenderContextOfTheCallingThread) {
  qlnInitializeLibrary();
  // The task context is a render context seen through another type, so the cast only changes the
  // view of the same memory.
  auto* r = reinterpret_cast<RenderKernelTable*>(qlnGetTaskContext());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->primitiveMask, 0xffffff8fu);
  EXPECT_EQ(r->slots.GetPaintKernel(r), &r->paint);
  EXPECT_EQ(r->paint.DrawImage(&r->paint), -1);
  qlnCloseLibrary();
}

TEST(TaskContext, FactoryCanBeSwappedOutAndBack) {
  // Setting a factory returns the one before it. That pointer has to be kept, because it is what
  // restores the render contexts at the end.
  QLNTaskContextFactory registered = qlnSetTaskContextFactory(nullptr);
  ASSERT_NE(registered, nullptr);
  qlnInitializeLibrary();
  QLNTaskContext* minimal = qlnCreateTaskContext();
  ASSERT_NE(minimal, nullptr);
  EXPECT_EQ(minimal->pfnRelease, &qlnReleaseTaskContext);
  // Release goes through the context's own pointer, since it differs with the creator: without a
  // factory it is qlnReleaseTaskContext.
  minimal->pfnRelease(minimal);
  EXPECT_EQ(qlnSetTaskContextFactory(registered), nullptr);
  QLNTaskContext* render = qlnCreateTaskContext();
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(reinterpret_cast<RenderKernelTable*>(render)->primitiveMask, 0xffffff8fu);
  render->pfnRelease(render);
  qlnCloseLibrary();
}

}  // namespace zgl_kernel_context_test

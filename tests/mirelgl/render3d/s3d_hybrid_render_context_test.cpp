// The hybrid render context: which of its two contexts gets each call, the
// target moves around 3D passes and the traces of failed image lookups.
#include "common/mirelgl/render3d/s3d_hybrid_render_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "support/debug_capture.h"


namespace s3d_hybrid_render_context_test {
using namespace MirelGL;

// A context that writes "name.call" lines into a shared log; image
// arguments are named through the test's table of images.
class LoggingContext : public S3DRenderParameterContext {
 public:
  // The log and the flag are borrowed, so both must outlive the context. The flag may be left out,
  // and then the deletion goes unrecorded.
  LoggingContext(const char* name, std::string* log, bool* deleted = nullptr)
      : m_name(name), m_pLog(log), m_pDeleted(deleted) {}
  ~LoggingContext() override {
    if (m_pDeleted) *m_pDeleted = true;
  }
  // A plain function pointer, so the function assigned to it cannot capture anything. Attaching
  // and drawing images call it without a null check, so it must be set before a context gets
  // either call.
  static const char* (*nameOf)(MGLImageObject*);

  // Logged before the base class acts, then really carried out: the tests read the target back
  // through GetTargetImage, so the base class must know about it.
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override {
    Note(std::string("attach ") + nameOf(target) + " " + nameOf(zbuffer) + (view ? " clip" : ""));
    return S3DRenderParameterContext::AttachTargetImage(target, zbuffer, view);
  }
  int32_t DetachTargetImage() override {
    Note("detach");
    return S3DRenderParameterContext::DetachTargetImage();
  }
  // The painting calls from here to Finish only leave a line and answer 0. No pixel changes, so
  // the log alone shows which context was asked.
  int32_t FillClearTarget(uint32_t, uint64_t) override { return Note("clear"); }
  int32_t FillRectangle(int32_t, int32_t, int32_t, int32_t, uint32_t, double, uint64_t) override {
    return Note("rectangle");
  }
  int32_t FillPolygon(const S2DFloatVector*, uint32_t, uint32_t, double, uint64_t) override { return Note("polygon"); }
  int32_t DrawImage(const MGLPaintParam&, MGLImageObject* image, const MGLImageRect*) override {
    return Note(std::string("image ") + nameOf(image));
  }
  int32_t DrawMesh(const S2DFloatVector*, const S2DFloatVector*, int32_t, int32_t, const MGLPaintParam&,
                   MGLImageObject* image, const MGLImageRect*) override {
    return Note(std::string("mesh ") + nameOf(image));
  }
  int32_t Flush() override { return Note("flush"); }
  int32_t Finish() override { return Note("finish"); }
  // The transformation and flag calls also run in the base class, because a test later compares
  // the affine and transparency that the two contexts hold.
  int32_t PushTransformation() override {
    Note("push");
    return S3DRenderParameterContext::PushTransformation();
  }
  int32_t PopTransformation() override {
    Note("pop");
    return S3DRenderParameterContext::PopTransformation();
  }
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override {
    Note("set");
    return S3DRenderParameterContext::SetTransformation(affine, transparency);
  }
  void SetPaintFlags(uint64_t flags) override {
    Note("flags");
    S3DRenderParameterContext::SetPaintFlags(flags);
  }
  // Always accepts the pass, so with this primary a hybrid never has to take back a refused one.
  int32_t Begin3DRenderer(uint64_t) override { return Note("begin3d"); }
  int32_t End3DRenderer(uint64_t) override { return Note("end3d"); }

 private:
  // The constant 0 lets a caller log and report success in a single return statement.
  int32_t Note(const std::string& what) {
    *m_pLog += m_name + "." + what + "\n";
    return 0;
  }
  std::string m_name;
  std::string* m_pLog;
  bool* m_pDeleted;
};
const char* (*LoggingContext::nameOf)(MGLImageObject*) = nullptr;

// Creates an 8 by 8 ARGB image with 32 bits per pixel. The check is EXPECT because ASSERT cannot
// be used in a function that returns a value; a failed creation is reported and the image is
// returned all the same.
std::unique_ptr<MGLImage> NewImage(uint64_t flags = 0) {
  std::unique_ptr<MGLImage> img(new MGLImage);
  EXPECT_EQ(img->CreateImage(8, 8, formatARGB, 32, flags), 0);
  return img;
}

class HybridRenderContext : public ::testing::Test {
 protected:
  // Runs before each test. The hybrid takes ownership of both contexts, and the raw pointers stay
  // usable for direct calls only as long as it lives.
  void SetUp() override {
    s_self = this;
    // Each image is compared first by its own address, then by the address of its image object.
    // The "-object" suffix therefore tells whether a context received the MGLImage itself or what
    // GetImageObject answered. Images outside the fixture, such as a local depth image, appear as
    // "other".
    LoggingContext::nameOf = [](MGLImageObject* image) -> const char* {
      HybridRenderContext& t = *s_self;
      if (!image) return "null";
      if (image == t.memory.get()) return "memory";
      if (image == t.memory->GetImageObject()) return "memory-object";
      if (image == t.device.get()) return "device";
      if (image == t.device->GetImageObject()) return "device-object";
      if (image == t.depth.get()) return "depth";
      if (image == t.depth->GetImageObject()) return "depth-object";
      if (image == &t.empty) return "empty";
      return "other";
    };
    primary = new LoggingContext("primary", &log, &primaryDeleted);
    secondary = new LoggingContext("secondary", &log, &secondaryDeleted);
    hybrid = std::make_unique<S3DHybridRenderContext>(primary, secondary);
  }
  // Deleting the hybrid here, while the log and flags still exist, lets every test also check that
  // both contexts go with it.
  void TearDown() override {
    hybrid.reset();
    EXPECT_TRUE(primaryDeleted);
    EXPECT_TRUE(secondaryDeleted);
  }
  // Hands over the lines gathered so far and leaves the log empty, so the next check sees only
  // what happened since. Calling it without using the result drops lines that are of no interest.
  std::string Take() { return std::exchange(log, std::string()); }

  // The way for the naming function, which captures nothing, to reach the images of the running
  // test.
  static HybridRenderContext* s_self;
  std::unique_ptr<MGLImage> memory = NewImage();
  std::unique_ptr<MGLImage> device = NewImage(MGLImageObject::bufferOnDeviceOnly);
  std::unique_ptr<MGLImage> depth = NewImage();
  MGLImage empty;  // no image object behind it
  std::string log;
  bool primaryDeleted = false, secondaryDeleted = false;
  LoggingContext* primary = nullptr;
  LoggingContext* secondary = nullptr;
  std::unique_ptr<S3DHybridRenderContext> hybrid;
};
HybridRenderContext* HybridRenderContext::s_self = nullptr;

TEST_F(HybridRenderContext, TargetsDecideWhichContextPaints) {
  // The routing cases rest on this flag surviving CreateImage; without it the device image would
  // count as a memory image.
  ASSERT_NE(device->GetBufferFlags() & MGLImageObject::bufferOnDeviceOnly, 0u);
  std::unique_ptr<MGLImage> deviceDepth = NewImage(MGLImageObject::bufferOnDeviceOnly);
  // The primary paints only if the target is device-only and the z buffer is either absent or
  // device-only too. One memory image is enough to send both to the secondary: "device with memory
  // z" expects false and "secondary".
  struct Case {
    const char* name;
    MGLImageObject* target;
    MGLImageObject* zbuffer;
    bool deviceOnly;
    const char* painter;
  } cases[] = {
      {"memory", memory.get(), nullptr, false, "secondary"},
      {"device", device.get(), nullptr, true, "primary"},
      {"device with device z", device.get(), deviceDepth.get(), true, "primary"},
      {"device with memory z", device.get(), depth.get(), false, "secondary"},
      {"memory with device z", memory.get(), deviceDepth.get(), false, "secondary"},
      {"no target", nullptr, nullptr, false, "secondary"},
  };
  for (const Case& c : cases) {
    Take();
    hybrid->AttachTargetImage(c.target, c.zbuffer, nullptr);
    EXPECT_EQ(hybrid->HasDeviceOnlyTargets(), c.deviceOnly) << c.name;
    EXPECT_EQ(hybrid->GetTargetImage(), c.target ? c.target : hybrid->GetTargetImage()) << c.name;
    Take();
    hybrid->FillRectangle(0, 0, 1, 1, 0, 0, 0);
    hybrid->FillClearTarget(0, 0);
    hybrid->Flush();
    const std::string p = c.painter;
    // Three calls must give exactly three lines from one painter, so a call that also reached the
    // other context would fail here.
    EXPECT_EQ(Take(), p + ".rectangle\n" + p + ".clear\n" + p + ".flush\n") << c.name;
    hybrid->DetachTargetImage();
    EXPECT_EQ(Take(), p + ".detach\n") << c.name;
  }
}

TEST_F(HybridRenderContext, AttachedImagesReachEachContextInItsForm) {
  const MGLImageRect clip(1, 1, 4, 4);
  hybrid->AttachTargetImage(memory.get(), depth.get(), &clip);
  // The secondary gets the images as they were given.
  EXPECT_EQ(Take(), "secondary.attach memory depth clip\n");
  EXPECT_EQ(hybrid->GetTargetImage(), memory.get());
  EXPECT_EQ(hybrid->GetTargetZBuffer(), depth.get());
  hybrid->DetachTargetImage();
  Take();
  // Without an attached image, the routed context's target through the holder.
  secondary->AttachTargetImage(memory.get(), nullptr, nullptr);
  // The test attached this image behind the hybrid's back, so the hybrid has no remembered image
  // to answer. It returns a different MGLImageObject that leads to the same image object.
  MGLImageObject* shown = hybrid->GetTargetImage();
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(shown, memory.get());
  EXPECT_EQ(shown->GetImageObject(), memory->GetImageObject());
  EXPECT_EQ(hybrid->GetTargetZBuffer(), nullptr);
  // Undone on the secondary directly, just as it was attached.
  secondary->DetachTargetImage();

  // The primary gets image objects.
  hybrid->AttachTargetImage(device.get(), nullptr, nullptr);
  // The first two lines come from the test's own direct calls on the secondary. Only the last one
  // is the hybrid's, and it carries the image object instead of the MGLImage.
  EXPECT_EQ(Take(), "secondary.attach memory null\nsecondary.detach\nprimary.attach device-object null\n");
}

TEST_F(HybridRenderContext, ThreeDPassesMoveTheTargetsToThePrimaryAndBack) {
  const MGLImageRect clip(0, 0, 4, 4);
  hybrid->AttachTargetImage(memory.get(), depth.get(), &clip);
  Take();
  EXPECT_EQ(hybrid->Begin3DRenderer(0), 0);
  EXPECT_TRUE(hybrid->IsIn3DPass());
  // The order matters: the secondary finishes and lets go before the primary attaches, so the two
  // never hold the target together. The clip moves along with the images.
  EXPECT_EQ(Take(),
            "secondary.finish\nsecondary.detach\n"
            "primary.attach memory-object depth-object clip\nprimary.begin3d\n");
  hybrid->FillRectangle(0, 0, 1, 1, 0, 0, 0);
  EXPECT_EQ(Take(), "primary.rectangle\n");
  // The primary holds image objects now, yet the hybrid still answers the image its caller
  // attached.
  EXPECT_EQ(hybrid->GetTargetImage(), memory.get());
  EXPECT_EQ(hybrid->End3DRenderer(0), 0);
  EXPECT_FALSE(hybrid->IsIn3DPass());
  // The same hand-over in reverse. The secondary gets the original images back, not the image
  // objects the primary worked with.
  EXPECT_EQ(Take(),
            "primary.end3d\nprimary.finish\nprimary.detach\n"
            "secondary.attach memory depth clip\n");
  hybrid->FillRectangle(0, 0, 1, 1, 0, 0, 0);
  EXPECT_EQ(Take(), "secondary.rectangle\n");

  // A pass without its end leaves the context on the primary.
  hybrid->Begin3DRenderer(0);
  Take();
  hybrid->Flush();
  EXPECT_EQ(Take(), "primary.flush\n");
  hybrid->DetachTargetImage();
  // Detaching in an open pass goes to the primary alone and does not bring the secondary back.
  EXPECT_EQ(Take(), "primary.detach\n");

  // Device-only targets never move.
  hybrid->End3DRenderer(0);
  hybrid->AttachTargetImage(device.get(), nullptr, nullptr);
  Take();
  hybrid->Begin3DRenderer(0);
  hybrid->End3DRenderer(0);
  // The primary already holds these targets, so the pass adds no finish, detach or attach lines.
  EXPECT_EQ(Take(), "primary.begin3d\nprimary.end3d\n");
}

TEST_F(HybridRenderContext, TransformationsAndPaintFlagsReachBoth) {
  hybrid->AttachTargetImage(memory.get(), nullptr, nullptr);
  Take();
  MGLAffine shift;
  shift.SetPosition(5, 7);
  hybrid->PushTransformation();
  hybrid->SetTransformation(shift, 10);
  hybrid->SetPaintFlags(0x30);
  // Each call goes to the secondary first and then to the primary, although only the secondary has
  // a target. Skipping the idle one would leave it with an outdated state when a pass hands it the
  // painting.
  EXPECT_EQ(Take(), "secondary.push\nprimary.push\nsecondary.set\nprimary.set\nsecondary.flags\nprimary.flags\n");
  // The following pass starts from the same transformation.
  hybrid->Begin3DRenderer(0);
  MGLAffine current;
  EXPECT_EQ(primary->CurrentAffine(&current), 0);
  // Compared byte by byte, so the primary must hold an exact copy of the shift by 5 and 7.
  EXPECT_EQ(std::memcmp(&current, &shift, sizeof current), 0);
  EXPECT_EQ(primary->CurrentTransparency(), secondary->CurrentTransparency());
  EXPECT_EQ(hybrid->GetPaintFlags(), 0x30u);
  hybrid->End3DRenderer(0);
  Take();
  hybrid->PopTransformation();
  // Both pop, as both pushed, which keeps the two stacks equally deep.
  EXPECT_EQ(Take(), "secondary.pop\nprimary.pop\n");
}

TEST_F(HybridRenderContext, FailedImageLookupsAreTraced) {
  MGLPaintParam param;
  const S2DFloatVector dst[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // On the secondary the images pass unchanged.
  hybrid->AttachTargetImage(memory.get(), nullptr, nullptr);
  Take();
  {
    DebugCapture trace;
    // No image object is looked up on this route, so an image without one is passed on, answers 0
    // and leaves no trace.
    EXPECT_EQ(hybrid->DrawImage(param, &empty, nullptr), 0);
    EXPECT_EQ(hybrid->DrawMesh(dst, dst, 1, 1, param, &empty, nullptr), 0);
    EXPECT_EQ(Take(), "secondary.image empty\nsecondary.mesh empty\n");
    EXPECT_EQ(trace.Text(), "");
  }
  hybrid->AttachTargetImage(device.get(), nullptr, nullptr);
  Take();
  {
    DebugCapture trace;
    // On the primary a failed lookup ends DrawImage with 1 before the primary is called, whereas
    // DrawMesh goes on with a null image and answers 0. Three calls therefore leave only two lines
    // in the log.
    EXPECT_EQ(hybrid->DrawImage(param, &empty, nullptr), 1);
    EXPECT_EQ(hybrid->DrawImage(param, memory.get(), nullptr), 0);
    EXPECT_EQ(hybrid->DrawMesh(dst, dst, 1, 1, param, &empty, nullptr), 0);
    EXPECT_EQ(Take(), "primary.image memory-object\nprimary.mesh null\n");
    EXPECT_EQ(trace.Text(),
              "failed to GetImageObject at MGLRenderContext::DrawImage\n"
              "failed to GetImageObjectat MGLRenderContext::DrawMesh\n");
  }
  {
    // During a pass the primary takes the targets: a failed lookup still
    // attaches, with nothing in its place.
    hybrid->AttachTargetImage(memory.get(), nullptr, nullptr);
    // Starting the pass moves the memory target to the primary, the side where image objects are
    // looked up.
    hybrid->Begin3DRenderer(0);
    Take();
    DebugCapture trace;
    EXPECT_EQ(hybrid->AttachTargetImage(&empty, &empty, nullptr), 0);
    EXPECT_EQ(Take(), "primary.attach null null\n");
    EXPECT_EQ(trace.Text(),
              "failed to GetImageObject for target at MGLRenderContext::AttachTargetImage\n"
              "failed to GetImageObject for z buffer at MGLRenderContext::AttachTargetImage\n");
    // The hybrid remembers the image it was given even though the primary received null for it.
    EXPECT_EQ(hybrid->GetTargetImage(), &empty);
    hybrid->End3DRenderer(0);
  }
}

TEST_F(HybridRenderContext, ClassQueriesAskPrimaryThenSecondary) {
  auto* software = new MGLStandardRenderContext;
  bool deleted = false;
  auto* logging = new LoggingContext("s", &log, &deleted);
  {
    S3DHybridRenderContext mixed(software, logging);
    EXPECT_TRUE(mixed.IsKindOf(&S3DHybridRenderContext::m_RuntimeClass));
    EXPECT_TRUE(mixed.IsKindOf(&MGLStandardRenderContext::m_RuntimeClass));
    // The hybrid answers for its own class and its base class before asking the contexts inside
    // it.
    EXPECT_EQ(S3DRenderContextInterface::FromCast(mixed.DynamicCast(&S3DRenderContext::m_RuntimeClass)), &mixed);
    EXPECT_EQ(S3DRenderContextInterface::FromCast(mixed.DynamicCast(&MGLStandardRenderContext::m_RuntimeClass)),
              software);
    // Both inner contexts are of this class, so the result shows that the primary is asked first.
    EXPECT_EQ(S3DRenderContextInterface::FromCast(mixed.DynamicCast(&S3DRenderParameterContext::m_RuntimeClass)),
              software);
  }
  EXPECT_TRUE(deleted);
  // The secondary answers what the primary does not.
  S3DHybridRenderContext reversed(new LoggingContext("p", &log), new MGLStandardRenderContext);
  // The primary here is a LoggingContext, which is no MGLStandardRenderContext, so the answer can
  // only come from the secondary.
  EXPECT_TRUE(reversed.IsKindOf(&MGLStandardRenderContext::m_RuntimeClass));
  EXPECT_NE(reversed.DynamicCast(&MGLStandardRenderContext::m_RuntimeClass), nullptr);
  // A secondary that is the primary is not taken (it would be deleted twice).
  auto* same = new LoggingContext("same", &log);
  S3DHybridRenderContext twice(same, same);
  EXPECT_EQ(twice.GetSecondaryContext(), nullptr);
}

TEST_F(HybridRenderContext, ProxyChainsThroughTheSecondaryCannotCloseACycle) {
  // An empty proxy, owned by the hybrid below as its secondary.
  auto* inner = new S3DRenderContext(nullptr, false);
  S3DHybridRenderContext mixed(new LoggingContext("p", &log), inner);
  S3DRenderContext outer(&mixed, false);
  // The chain already runs from outer to mixed to inner, so pointing inner at outer would close a
  // loop in which a forwarded call never ends. Finding it means following the secondary as well as
  // the primary.
  EXPECT_EQ(inner->SetRenderContext(&outer, false), 3);
  EXPECT_EQ(inner->SetRenderContext(&mixed, false), 3);
  // A refused swap leaves the proxy as it was, here still empty.
  EXPECT_EQ(inner->GetRenderContext(), nullptr);
}

TEST(HybridRenderContextDefault, EverythingReachesItsSoftwareContext) {
  // Built without arguments, the hybrid creates and owns a software context as its primary and has
  // no secondary.
  S3DHybridRenderContext hybrid;
  ASSERT_NE(hybrid.GetRenderContext(), nullptr);
  EXPECT_TRUE(hybrid.GetRenderContext()->IsKindOf(&MGLStandardRenderContext::m_RuntimeClass));
  EXPECT_TRUE(hybrid.IsDeviceOwned());
  EXPECT_EQ(hybrid.GetSecondaryContext(), nullptr);
  std::unique_ptr<MGLImage> target(new MGLImage);
  ASSERT_EQ(target->CreateImage(4, 4, formatARGB, 32, 0), 0);
  ASSERT_EQ(hybrid.AttachTargetImage(target.get(), nullptr, nullptr), 0);
  EXPECT_EQ(hybrid.GetTargetImage(), target.get());
  EXPECT_EQ(hybrid.Begin3DRenderer(0), 0);
  // With no secondary there is nothing to move the targets from, so Begin3DRenderer succeeds
  // without the hybrid counting itself as in a pass.
  EXPECT_FALSE(hybrid.IsIn3DPass());
  EXPECT_EQ(hybrid.FillClearTarget(0xFF112233, 0), 0);
  EXPECT_EQ(hybrid.End3DRenderer(0), 0);
  EXPECT_EQ(hybrid.GetTargetImage(), target.get());
  EXPECT_EQ(hybrid.DetachTargetImage(), 0);
  MGLImageBuffer rec;
  {
    MGLImageBufferLock lock(target.get(), rec, MGLImageObject::lockRead);
    uint32_t pixel = 0;
    std::memcpy(&pixel, rec.pixels, 4);
    // The mask drops the top byte: 0xFF112233 becomes 0x112233, so the colour is checked and the
    // alpha is not.
    EXPECT_EQ(pixel & 0xFFFFFF, 0x112233u);
  }
}

}  // namespace

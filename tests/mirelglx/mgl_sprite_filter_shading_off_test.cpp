// The blur filter: its device passes through the blur program, its
// processor blur of a quarter copy, the tint, the drawing mode and the
// stream form.
#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "support/heap_balance.h"
#include "system/s_system.h"
#include "support/memory_file.h"
#include "tests/mirelglx/recording_paint_context.h"
#include "zsl/zsl_processor.h"

namespace MirelGL {
namespace mgl_sprite_filter_shading_off_test {

using test::RecordingPaintContext;
using test::RecordingRenderDevice;
using test_support::MemoryFile;
using Log = std::vector<std::string>;

// Names the images a log refers to.
struct ImageNames {
  // The key is a bare address that is compared and never read through, so an entry is good just
  // while its image lives. The map has to outlive the devices that hold a pointer to it.
  std::map<const void*, std::string> names;
  // Registers an image under two addresses, because a landed render context hands its inner
  // context the image's inner object while other callers pass the outer image. Both then resolve
  // to one name. A null image is skipped, and adding an address again replaces its name.
  void Add(MGLImageObject* image, const std::string& name) {
    if (!image) return;
    names[image] = name;
    if (MGLImageObject* inner = image->GetImageObject()) names[inner] = name;
  }
  // Gives "null" for no image and "?" for an address not yet registered. Work images therefore log
  // as "?" until a test has run the filter once and fetched them.
  std::string Of(const void* p) const {
    if (!p) return "null";
    auto it = names.find(p);
    return it == names.end() ? "?" : it->second;
  }
};

// Programs that record their calls into one log with the context's.
class ShaderBase : public S3DCustomShader {
 public:
  void ReleaseProgram() override {}
  const MSystem::SString& GetErrorLog() override { return m_empty; }
  const MSystem::SString& GetErrorSource() override { return m_empty; }
  // Uniforms are accepted and dropped: the tests look at the blur's parameter calls and not at
  // uniform tables.
  void DeclareUniform(const char16_t*, int32_t, int32_t) override {}
  int32_t FindUniform(const char16_t*) override { return -1; }
  int32_t SetUniform(int32_t, int32_t, const void*, int32_t) override { return 1; }

 private:
  MSystem::SString m_empty;
};

// Stands in for the blur program with two bases, the custom shader and the blur parameter
// interface. The tests reach it as a plain shader through the device, and the calls on its
// interface side are written to the shared log.
class RecordingBlur : public ShaderBase, public S3DGaussianBlurShaderInterface {
 public:
  explicit RecordingBlur(Log* log) : m_log(log) {}
  // Answers for the blur interface and for its parameter interface, and leaves other classes to
  // the shader base. The static_cast matters: with two bases the interface part sits at another
  // address than the shader part, so returning this object's own pointer would make calls go
  // through the wrong table.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &S3DGaussianBlurShaderInterface::m_RuntimeClass || rc == &S3DShaderParameterInterface::m_RuntimeClass)
      return static_cast<S3DGaussianBlurShaderInterface*>(this)->AsObjectPointer();
    return ShaderBase::DynamicCast(rc);
  }
  void ApplyToUniformTable(S3DShaderUniformTable&) override {}
  // Logs whether the program was bound to the outer render context the test named in m_pExpected.
  // Binding to the inner device would log "other" and fail the pass check.
  void ApplyToRenderBuffer(S3DRenderContext* context) override {
    m_log->push_back(Locked() + "bind " + (context == m_pExpected ? "context" : "other"));
  }
  void SetDeviation(double deviation) override {
    char text[64];
    // Four decimals fix the text that ExpectPass compares, so a deviation of 8 is "8.0000" and
    // 1.0625 keeps all its digits.
    std::snprintf(text, sizeof text, "deviation %.4f", deviation);
    m_log->push_back(Locked() + text);
  }
  void SetSamplingDirection(double x, double y) override {
    char text[64];
    std::snprintf(text, sizeof text, "direction %g,%g", x, y);
    m_log->push_back(Locked() + text);
  }
  // Logged without the lock prefix so that a test can search for the exact entry "gain".
  void SetWeightGain(double) override { m_log->push_back("gain"); }
  // Not owned. While it is null, a bind to a real context logs "other", so a test that checks
  // binds must set it before running the filter.
  S3DRenderContext* m_pExpected = nullptr;

 private:
  // Samples the lock count at the moment of the call, which shows whether the caller holds the
  // parameter lock while it sets the deviation, sets the direction and binds. Losing the lock
  // around one of them changes that entry to "unlocked".
  std::string Locked() { return GetParameterLock().GetLockCount() > 0 ? "locked " : "unlocked "; }
  Log* m_log;
};

// A program of another kind.
class OtherShader : public ShaderBase {};

class BlurDevice : public S3DRenderDevice {
 public:
  // Keeps the shader without owning it. Null is allowed and stands for a device that has no blur
  // program.
  explicit BlurDevice(S3DCustomShader* shader) : m_pShader(shader) {}
  S3DCustomShader* GetStandardShader(const char16_t* name) override {
    // The whole name is compared, so a request for another standard program gets null, just as if
    // the device lacked it.
    return std::u16string(name) == u"GAUSSIAN_BLUR_1X9" ? m_pShader : nullptr;
  }

 private:
  S3DCustomShader* m_pShader;
};

// The inner context of a landed render context, logging in words.
class LoggingDevice : public RecordingRenderDevice {
 public:
  // The log, the device and the names are borrowed, so a test declares them before this object and
  // they outlive it.
  LoggingDevice(Log* log, S3DRenderDevice* device, const ImageNames* names)
      : m_log(log), m_pDevice(device), m_names(names) {}
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return m_pDevice; }
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* z, const MGLImageRect* view) override {
    // Logged before the call is forwarded, so the log keeps call order, while the base class also
    // records the event with its arguments for tests that inspect those.
    m_log->push_back("attach " + m_names->Of(target));
    return RecordingRenderDevice::AttachTargetImage(target, z, view);
  }
  int32_t DetachTargetImage() override {
    m_log->push_back("detach");
    return RecordingRenderDevice::DetachTargetImage();
  }
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override {
    // Names the target attached at this moment, not an argument. "clear A" straight after "attach
    // A" thus proves that the clear hits the new target and not the previous one.
    m_log->push_back("clear " + m_names->Of(GetTargetImage()));
    return RecordingRenderDevice::FillClearTarget(argb, flags);
  }
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override {
    // A blur pass must copy its input one to one: no flags, no transparency, no affine, origin 0,0
    // and no clip. If one of these is set the entry gains " with parameters" and no longer matches
    // ExpectPass.
    const bool empty = param.nFlags == 0 && param.nTransparency == 0 && !param.pAffine && param.ptPaint.x == 0 &&
                       param.ptPaint.y == 0 && !clip;
    m_log->push_back("draw " + m_names->Of(image) + (empty ? "" : " with parameters"));
    return RecordingRenderDevice::DrawImage(param, image, clip);
  }
  int32_t PushTransformation() override {
    m_log->push_back("push");
    return RecordingRenderDevice::PushTransformation();
  }
  int32_t PopTransformation() override {
    m_log->push_back("pop");
    return RecordingRenderDevice::PopTransformation();
  }
  int32_t Begin3DRenderer(uint64_t flags) override {
    m_log->push_back("begin");
    return RecordingRenderDevice::Begin3DRenderer(flags);
  }
  int32_t End3DRenderer(uint64_t flags) override {
    m_log->push_back("end");
    return RecordingRenderDevice::End3DRenderer(flags);
  }
  void AttachCustomShader(MSystem::SObject* shader) override {
    // Any non-null shader logs as "blur", so this entry tells attached from detached. Which
    // program it is follows from the bind entry before it.
    m_log->push_back(std::string("shader ") + (shader ? "blur" : "null"));
    RecordingRenderDevice::AttachCustomShader(shader);
  }

 private:
  Log* m_log;
  S3DRenderDevice* m_pDevice;
  const ImageNames* m_names;
};

MGLImage* NewImage(MGLImage& image, int32_t w, int32_t h, uint32_t colour) {
  // EXPECT is used because a function that returns a value cannot hold an ASSERT. A failed
  // creation is reported and the test goes on.
  EXPECT_EQ(image.CreateImage(w, h, formatARGB, 32, 0), 0);
  image.FillImage(&colour, nullptr);
  return &image;
}

// Copies width * pitchPixel bytes of each line, leaving out padding up to pitchLine, whose content
// is not part of the picture. An image that cannot be locked for reading gives an empty vector, so
// callers that compare two results should know that at least one is not empty.
std::vector<uint8_t> BytesOf(MGLImageObject* image) {
  MGLImageBuffer b;
  MGLImageBufferLock lock(image, b, MGLImageObject::lockRead);
  std::vector<uint8_t> out;
  if (!lock.IsLocked()) return out;
  for (int32_t y = 0; y < b.info.height; ++y)
    out.insert(out.end(), b.pixels + y * b.info.pitchLine, b.pixels + y * b.info.pitchLine + b.info.width * b.info.pitchPixel);
  return out;
}

// The lock ends on return, so the address serves for comparing buffers and must not be read
// through. Null means that the image has no readable pixels.
const void* PixelsOf(MGLImageObject* image) {
  MGLImageBuffer b;
  MGLImageBufferLock lock(image, b, MGLImageObject::lockRead);
  return lock.IsLocked() ? b.pixels : nullptr;
}

// One pass as the log shows it.
void ExpectPass(const Log& log, size_t& i, const char* deviation, const char* direction, const std::string& from,
                const std::string& to) {
  // The order is part of the check: parameters are set and bound under the lock, the shader is
  // attached, and then the target is attached and cleared before the draw. Clearing after the draw
  // would wipe the pass, and a missing detach would leave the target attached for the next one.
  const std::vector<std::string> want = {
      std::string("locked deviation ") + deviation, std::string("locked direction ") + direction,
      "locked bind context", "shader blur", "attach " + to, "clear " + to, "begin", "draw " + from, "end", "detach"};
  for (const std::string& w : want) {
    // ASSERT in a helper leaves the helper but not the calling test. The index stays at the entry
    // that was missing, and the caller's check of the log's size then fails as well.
    ASSERT_LT(i, log.size()) << w;
    EXPECT_EQ(log[i], w) << "entry " << i;
    ++i;
  }
}

// The blur's worker pool grows on demand and lives as long as the process,
// which no heap count can tell from a leak: the tests blur on the calling
// thread (the blur's result does not depend on the thread count).
class SpriteFilterShadingOff : public HeapBalancedTest {
 protected:
  void SetUp() override {
    // The count is lowered before the base SetUp and restored after the base TearDown, so the
    // whole span in which the heap is watched runs with one processor. Swapping the order would
    // leave part of that span on the machine's own count.
    m_processors = MSystem::g_cpuLogicalCount;
    MSystem::g_cpuLogicalCount = 1;
    HeapBalancedTest::SetUp();
  }
  void TearDown() override {
    HeapBalancedTest::TearDown();
    MSystem::g_cpuLogicalCount = m_processors;
  }
  uint32_t m_processors = 1;
};

TEST_F(SpriteFilterShadingOff, DevicePathRunsTheBlurProgramInOneOrTwoStages) {
  struct Case {
    int32_t p0;
    bool twoStages;
  };
  // The two values sit on either side of the change: 16 is expected to run one horizontal and one
  // vertical pass, and 17 is expected to add a second pair with deviation 1.0625 and a step of 3
  // pixels.
  for (const Case c : {Case{16, false}, Case{17, true}}) {
    SCOPED_TRACE(c.p0);
    Log log;
    ImageNames names;
    RecordingBlur blur(&log);
    BlurDevice device(&blur);
    LoggingDevice inner(&log, &device, &names);
    // The second argument is false because the inner context lives on the stack and must not be
    // deleted by the outer one. Tests that wrap a context fresh from NewRenderContext pass true.
    S3DRenderContext context(&inner, false);
    blur.m_pExpected = &context;
    MGLImage source;
    NewImage(source, 40, 30, 0xFF102030);
    MGLSpriteFilterShadingOff f;
    f.SetFilterParameter(c.p0, 0);
    names.Add(&source, "source");
    // This first run makes the work images. Their addresses can be named only after it, so its own
    // log still shows them as "?".
    f.ApplyFilter(&context, &source);
    names.Add(f.GetWorkImageA(), "A");
    names.Add(f.GetWorkImageB(), "B");
    // Work images are made on the device, of the source's layout.
    MGLImageInfo info;
    ASSERT_EQ(f.GetWorkImageA()->GetImageInfo(&info), 0);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
    EXPECT_EQ(f.GetWorkImageA()->GetBufferFlags() & MGLImageObject::bufferOnDeviceOnly,
              MGLImageObject::bufferOnDeviceOnly);

    // The log holds image names resolved after the run: rebuild it.
    log.clear();
    f.ApplyFilter(&context, &source);
    // ExpectPass takes the index by reference and moves it on, so the passes below are checked
    // back to back and an extra entry between two of them fails the next comparison.
    size_t i = 0;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[i++], "push");
    if (!c.twoStages) {
      // The passes alternate between images so that none reads the image it writes. The source is
      // the target of the last pass alone, because the first pass still has to read it.
      ExpectPass(log, i, "8.0000", "1,0", "source", "A");
      ExpectPass(log, i, "8.0000", "0,1", "A", "source");
    } else {
      ExpectPass(log, i, "8.0000", "1,0", "source", "A");
      ExpectPass(log, i, "8.0000", "0,1", "A", "B");
      ExpectPass(log, i, "1.0625", "3,0", "B", "A");
      ExpectPass(log, i, "1.0625", "0,3", "A", "source");
    }
    // Exactly two entries may follow the last pass, so an extra pass or a second detach would show
    // up here. The shader has to be taken off before the pop, or later drawing would still go
    // through the blur.
    ASSERT_EQ(log.size(), i + 2);
    EXPECT_EQ(log[i], "shader null");
    EXPECT_EQ(log[i + 1], "pop");
    EXPECT_EQ(context.GetCustomShader(), nullptr);
    // The weight gain stays the program's own.
    for (const std::string& e : log) EXPECT_NE(e, "gain");
  }
}

// A device that refuses one of the pass targets: the passes after it would
// read a work image never written and draw it into the source, so none
// runs; the program is detached and the transformation popped.
TEST_F(SpriteFilterShadingOff, DevicePathStopsAtATargetTheDeviceRefuses) {
  class RefusingDevice : public LoggingDevice {
   public:
    RefusingDevice(Log* log, S3DRenderDevice* device, const ImageNames* names, std::string refused)
        : LoggingDevice(log, device, names), m_names(names), m_refused(std::move(refused)) {}
    int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* z, const MGLImageRect* view) override {
      // The base call comes first so that the refused attach is still logged. The test then finds
      // that entry and looks at what follows it. Returning 3 instead of the base result is what
      // the filter sees as a refusal.
      const int32_t result = LoggingDevice::AttachTargetImage(target, z, view);
      return m_names->Of(target) == m_refused ? 3 : result;
    }

   private:
    // The base class keeps its own copy of this pointer private, so it is held again here.
    const ImageNames* m_names;
    std::string m_refused;
  };
  struct Case {
    int32_t p0;
    const char* refused;
  };
  // The cases cover a refusal in the first pass, in the middle of the two-stage chain and in the
  // last pass, which writes to the source.
  for (const Case c : {Case{16, "A"}, Case{17, "A"}, Case{17, "B"}, Case{16, "source"}, Case{17, "source"}}) {
    SCOPED_TRACE(testing::Message() << "p0 " << c.p0 << " refused " << c.refused);
    Log log;
    ImageNames names;
    RecordingBlur blur(&log);
    BlurDevice device(&blur);
    RefusingDevice inner(&log, &device, &names, c.refused);
    S3DRenderContext context(&inner, false);
    blur.m_pExpected = &context;
    MGLImage source;
    NewImage(source, 40, 30, 0xFF102030);
    MGLSpriteFilterShadingOff f;
    f.SetFilterParameter(c.p0, 0);
    names.Add(&source, "source");
    // While A and B are still unnamed they resolve to "?", so they are not refused in this run and
    // the work images get made. A refusal of "source" already takes effect here, since that name
    // is registered before the run.
    f.ApplyFilter(&context, &source);
    names.Add(f.GetWorkImageA(), "A");
    names.Add(f.GetWorkImageB(), "B");
    log.clear();
    f.ApplyFilter(&context, &source);
    const std::string refusal = std::string("attach ") + c.refused;
    size_t at = 0;
    while (at < log.size() && log[at] != refusal) ++at;
    ASSERT_LT(at, log.size()) << "the refused target is asked for";
    // What follows the refused attach must be the clean-up and nothing else. Not even a clear or a
    // detach is expected, as no target was attached.
    const std::vector<std::string> rest(log.begin() + std::ptrdiff_t(at) + 1, log.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"shader null", "pop"}));
    EXPECT_EQ(context.GetCustomShader(), nullptr);
  }
}

TEST_F(SpriteFilterShadingOff, DevicePathTintIsFilledAfterThePasses) {
  Log log;
  ImageNames names;
  RecordingBlur blur(&log);
  BlurDevice device(&blur);
  LoggingDevice inner(&log, &device, &names);
  S3DRenderContext context(&inner, false);
  MGLImage source;
  NewImage(source, 8, 8, 0xFFFFFFFF);
  MGLSpriteFilterShadingOff f;
  f.SetTransitionOption(false, 0xFF000000);
  f.SetFilterParameter(16, 128);
  f.ApplyFilter(&context, &source);
  const auto fills = inner.Of(RecordingRenderDevice::kFillRect);
  ASSERT_EQ(fills.size(), 1u);
  // The tint's alpha is scaled by p1 / 256: 255 * 128 / 256 is 127.5, cut to 127, which is 0x7F.
  // The colour bits stay as they are.
  EXPECT_EQ(fills[0].argb, 0x7F000000u);
  EXPECT_EQ(fills[0].w, 8);
  EXPECT_EQ(fills[0].h, 8);
}

// Without a usable program the processor path runs: the quarter copy is
// drawn back over the source.
TEST_F(SpriteFilterShadingOff, DevicesWithoutTheBlurProgramTakeTheProcessorPath) {
  Log log;
  ImageNames names;
  OtherShader other;
  RecordingBlur blur(&log);
  // The first device returns no shader. The second returns one whose DynamicCast does not offer
  // the blur interface, so a non-null shader alone must not start the device path.
  BlurDevice none(nullptr), wrongKind(&other);
  struct Case {
    const char* what;
    S3DRenderDevice* device;
  } cases[] = {{"no program", &none}, {"another kind", &wrongKind}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoggingDevice inner(&log, c.device, &names);
    S3DRenderContext context(&inner, false);
    MGLImage source;
    NewImage(source, 64, 64, 0xFF808080);
    MGLSpriteFilterShadingOff f;
    f.SetFilterParameter(64, 0);
    f.ApplyFilter(&context, &source);
    ASSERT_NE(f.GetReductionImage(1), nullptr);
    const auto draws = inner.Of(RecordingRenderDevice::kDraw);
    ASSERT_EQ(draws.size(), 1u);
    // The landed context passes on the image's inner object, so that is what the inner device
    // records. A bare recording context sees the reduction image itself.
    EXPECT_EQ(draws[0].image, f.GetReductionImage(1)->GetImageObject());
    EXPECT_EQ(draws[0].param.nFlags, uint32_t(paintFunctionMove));
    // Each device pass clears its target, so a run without clears did not take the device path.
    EXPECT_TRUE(inner.Of(RecordingRenderDevice::kFillClear).empty());
  }
  // A render context that is no landed S3DRenderContext cannot take the
  // program's parameters: the processor path again.
  BlurDevice withBlur(&blur);
  LoggingDevice bare(&log, &withBlur, &names);
  MGLImage source;
  NewImage(source, 64, 64, 0xFF808080);
  MGLSpriteFilterShadingOff f;
  f.SetFilterParameter(64, 0);
  // The log is shared with the runs above, so it is emptied before the search for "deviation"
  // below.
  log.clear();
  f.ApplyFilter(&bare, &source);
  EXPECT_EQ(bare.Of(RecordingRenderDevice::kDraw).size(), 1u);
  for (const std::string& e : log) EXPECT_EQ(e.find("deviation"), std::string::npos) << e;
}

// ---- Processor path ----

// The quarter copy as the filter should leave it: two halvings, then the
// blur of that radius.
std::vector<uint8_t> ExpectedQuarter(MGLImageObject* source, float radius) {
  // Works the result out with the library's own halving and blur calls, so a mismatch points to
  // how the filter combines them: sizes, order, radius or format.
  MGLImage half, quarter, work;
  MGLImageBuffer s, h, q, w;
  {
    MGLImageBufferLock ls(source, s, MGLImageObject::lockRead);
    // Odd sizes round up, so 33 becomes 17 and then 9, and a 1 pixel side stays 1 instead of
    // vanishing. The locks are scoped so that an image is released from writing before it is
    // locked for reading.
    EXPECT_EQ(half.CreateImage((s.info.width + 1) / 2, (s.info.height + 1) / 2, s.info.format, 32, 0), 0);
    MGLImageBufferLock lh(&half, h, MGLImageObject::lockWrite);
    EXPECT_EQ(mglEnlargeHalfImageBuffer(&h, &s), 0);
  }
  {
    MGLImageBufferLock lh(&half, h, MGLImageObject::lockRead);
    EXPECT_EQ(quarter.CreateImage((h.info.width + 1) / 2, (h.info.height + 1) / 2, h.info.format, 32, 0), 0);
    // The scratch image is ARGB whatever the source's format is, while the half and quarter images
    // take over the source's format.
    EXPECT_EQ(work.CreateImage((h.info.width + 1) / 2, (h.info.height + 1) / 2, formatARGB, 32, 0), 0);
    MGLImageBufferLock lq(&quarter, q, MGLImageObject::lockWrite);
    EXPECT_EQ(mglEnlargeHalfImageBuffer(&q, &h), 0);
  }
  {
    MGLImageBufferLock lq(&quarter, q, MGLImageObject::lockReadWrite), lw(&work, w, MGLImageObject::lockReadWrite);
    // Source and destination are the same buffer: the blur runs in place, with the separate work
    // image as its scratch space.
    EXPECT_EQ(mglGaussianBlur(&q, &q, radius, &w, 8), 0);
  }
  return BytesOf(&quarter);
}

// A source whose blur shows the radius: a bright spot off the centre.
void PaintSpot(MGLImage& image, int32_t w, int32_t h) {
  // The spot covers x 24 to 31 and y 20 to 27, so the image must be at least 32 by 28. Its
  // different offsets in x and y make a swap of the axes visible.
  NewImage(image, w, h, 0xFF000000);
  for (int32_t y = 20; y < 28; ++y)
    for (int32_t x = 24; x < 32; ++x) {
      const uint32_t white = 0xFFFFFFFF;
      image.SetPixel(x, y, &white);
    }
}

TEST_F(SpriteFilterShadingOff, ProcessorPathStrengthRadiusAndTransparency) {
  struct Case {
    int32_t strength, p0;
    bool blurs;
    // For a case that blurs, a radius of 0 means that the pixels are not compared. The huge
    // products use this and check just the drawing.
    float radius;
    int32_t transparency;
  };
  // The product decides: 32 x 7 = 224 does nothing and 32 x 8 = 256 starts the blur. The expected
  // transparencies fit 256 - product / 8, so 256 gives 224, 288 gives 220 and 2048 gives 0. The
  // radii fit product / 1024 with a floor of 2, so 4096 gives 4.
  const Case cases[] = {
      {32, 0, false, 0, 0},     {32, 7, false, 0, 0},     {32, 8, true, 2.0f, 224},  {32, 9, true, 2.0f, 220},
      {32, 64, true, 2.0f, 0},  {32, 128, true, 4.0f, 0}, {-32, 64, false, 0, 0},    {32, -64, false, 0, 0},
      // p0 x strength past 32 bits: a huge blur, not a negative one.
      {0x40000000, 0x40000000, true, 0.0f, 0},
      // The INT32 edges: products of like signs blur, of unlike signs not.
      {INT32_MIN, INT32_MIN, true, 0.0f, 0},     {INT32_MAX, INT32_MAX, true, 0.0f, 0},
      {INT32_MIN, -1, true, 0.0f, 0},            {INT32_MIN, 1, false, 0, 0},
      {INT32_MAX, INT32_MIN, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.strength << " x " << c.p0);
    MGLImage source;
    PaintSpot(source, 64, 64);
    const std::vector<uint8_t> before = BytesOf(&source);
    // This context is no landed render context, so the processor path is taken. It records the
    // calls and does not draw.
    RecordingPaintContext context;
    MGLSpriteFilterShadingOff f;
    f.SetStrengthFactor(c.strength);
    f.SetFilterParameter(c.p0, 0);
    f.ApplyFilter(&context, &source);
    // The filter may change the source only by drawing through the context. As this one just
    // records, the bytes must be untouched, which also lets ExpectedQuarter start from the same
    // source further down.
    EXPECT_EQ(BytesOf(&source), before);
    if (!c.blurs) {
      EXPECT_TRUE(context.events.empty());
      // A run that does not blur must leave before the reduction images are made, not merely skip
      // the draw.
      EXPECT_EQ(f.GetReductionImage(0), nullptr);
      continue;
    }
    ASSERT_NE(f.GetReductionImage(1), nullptr);
    if (c.radius > 0) {
      EXPECT_EQ(BytesOf(f.GetReductionImage(1)), ExpectedQuarter(&source, c.radius));
    }
    ASSERT_EQ(context.events.size(), 3u);
    EXPECT_EQ(context.events[0].kind, RecordingPaintContext::kAttach);
    EXPECT_EQ(context.events[0].image, &source);
    const auto& draw = context.events[1];
    ASSERT_EQ(draw.kind, RecordingPaintContext::kDraw);
    EXPECT_EQ(draw.image, f.GetReductionImage(1));
    EXPECT_EQ(draw.param.nFlags, uint32_t(paintFunctionMove));
    EXPECT_EQ(draw.transparency, c.transparency);
    ASSERT_TRUE(draw.hasAffine);
    // The scale maps last pixel to last pixel: a side of 64 has a quarter of 16, so it is (64 - 1)
    // / (16 - 1) = 4.2, and pixel 15 lands on 63. A plain 64 / 16 would be 4 and would stop at 60.
    EXPECT_FLOAT_EQ(draw.affine.a11, 63.0f / 15.0f);
    EXPECT_FLOAT_EQ(draw.affine.a22, 63.0f / 15.0f);
    EXPECT_EQ(draw.affine.a12, 0.0f);
    EXPECT_EQ(draw.affine.a21, 0.0f);
    EXPECT_EQ(draw.affine.a13, 0.0f);
    EXPECT_EQ(draw.affine.a23, 0.0f);
    EXPECT_EQ(context.events[2].kind, RecordingPaintContext::kDetach);
  }
}

TEST_F(SpriteFilterShadingOff, ProcessorPathEdgesOfTheSource) {
  // A 1 x 1 source has a 1 x 1 quarter: nothing to stretch.
  {
    MGLImage source;
    NewImage(source, 1, 1, 0xFF336699);
    RecordingPaintContext context;
    MGLSpriteFilterShadingOff f;
    f.SetFilterParameter(64, 0);
    f.ApplyFilter(&context, &source);
    // The stretch factor (size - 1) / (quarter - 1) would be 0 / 0 here, so no draw is expected.
    // The attach and its detach still come as a pair.
    EXPECT_TRUE(context.DrawnImages().empty());
    EXPECT_EQ(context.Of(RecordingPaintContext::kAttach).size(), 1u);
    EXPECT_EQ(context.Of(RecordingPaintContext::kDetach).size(), 1u);
  }
  // A device-only source cannot be read, an 8-bit one cannot be blurred:
  // both stay as they are and nothing is drawn.
  {
    MGLImage deviceOnly, narrow;
    ASSERT_EQ(deviceOnly.CreateImage(16, 16, formatARGB, 32, MGLImageObject::bufferOnDeviceOnly), 0);
    ASSERT_EQ(narrow.CreateImage(16, 16, formatGray, 8, 0), 0);
    const std::vector<uint8_t> narrowBefore = BytesOf(&narrow);
    for (MGLImage* source : {&deviceOnly, &narrow}) {
      RecordingPaintContext context;
      MGLSpriteFilterShadingOff f;
      // A visible tint is set on purpose: the empty event list then shows that the early exit
      // skips the tint too, and not just the blurred draw.
      f.SetTransitionOption(false, 0xFF000000);
      f.SetFilterParameter(64, 255);
      f.ApplyFilter(&context, source);
      EXPECT_TRUE(context.events.empty());
    }
    EXPECT_EQ(BytesOf(&narrow), narrowBefore);
  }
}

TEST_F(SpriteFilterShadingOff, TintIsScaledByP1) {
  struct Case {
    uint32_t tint;
    int32_t p1;
    bool filled;
    uint32_t argb;
  };
  // A p1 from 0 to 255 scales the alpha, and values outside that range leave the tint unscaled, so
  // -1, 256 and 1000 agree. The tint itself decides whether a fill happens: p1 0 still fills with
  // 0, while a tint of 0 does not fill at all.
  const Case cases[] = {
      {0xFF000000, 128, true, 0x7F000000}, {0xFF000000, 0, true, 0},      {0x80FF4020, 256, true, 0x80FF4020},
      {0x80FF4020, 1000, true, 0x80FF4020}, {0x80FF4020, -1, true, 0x80FF4020}, {0, 128, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.tint << " p1 " << std::dec << c.p1);
    MGLImage source;
    NewImage(source, 64, 48, 0xFF808080);
    RecordingPaintContext context;
    MGLSpriteFilterShadingOff f;
    f.SetTransitionOption(false, c.tint);
    f.SetFilterParameter(64, c.p1);
    f.ApplyFilter(&context, &source);
    const auto fills = context.Of(RecordingPaintContext::kFillRect);
    ASSERT_EQ(fills.size(), c.filled ? 1u : 0u);
    if (!c.filled) continue;
    EXPECT_EQ(fills[0].argb, c.argb);
    EXPECT_EQ(fills[0].x, 0);
    EXPECT_EQ(fills[0].y, 0);
    EXPECT_EQ(fills[0].w, 64);
    EXPECT_EQ(fills[0].h, 48);
    // Filled over the source, before it is detached.
    EXPECT_EQ(context.events.back().kind, RecordingPaintContext::kDetach);
  }
}

TEST_F(SpriteFilterShadingOff, CheckerboardBlursToItsMeanOnARealContext) {
  MGLImage source;
  NewImage(source, 64, 64, 0xFF000000);
  const uint32_t white = 0xFFFFFFFF;
  // Starting at y & 1 shifts odd lines by one pixel, so each 2 x 2 block holds two white and two
  // black pixels. The first halving already averages them to about 127, and the result must be
  // flat.
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = (y & 1); x < 64; x += 2) source.SetPixel(x, y, &white);
  // The context made here is handed over with true, so the wrapper frees it.
  S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
  MGLSpriteFilterShadingOff f;
  f.SetFilterParameter(64, 0);
  f.ApplyFilter(&context, &source);
  // The drawing is finished before the pixels are locked and read, so the check sees the completed
  // result.
  context.Finish();
  MGLImageBuffer b;
  MGLImageBufferLock lock(&source, b, MGLImageObject::lockRead);
  ASSERT_TRUE(lock.IsLocked());
  int worst = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint32_t p = *reinterpret_cast<const uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4);
      // The blur's fixed-point weights lose a level or two of a flat 255.
      worst = std::max(worst, 255 - int(p >> 24));
      for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((p >> s) & 0xFF) - 127));
    }
  EXPECT_LE(worst, 3);
}

TEST_F(SpriteFilterShadingOff, KeptImagesAreReusedUnlessTheirLayoutChanges) {
  MGLImage source;
  PaintSpot(source, 64, 64);
  RecordingPaintContext context;
  MGLSpriteFilterShadingOff f;
  f.SetFilterParameter(64, 0);
  f.ApplyFilter(&context, &source);
  const void* kept[3] = {PixelsOf(f.GetReductionImage(0)), PixelsOf(f.GetReductionImage(1)),
                         PixelsOf(f.GetWorkImageA())};
  // Taken after the first run, when the kept images exist. An equal count after the second run
  // shows that it left no further blocks, and the equal pixel addresses show that the buffers
  // themselves were kept.
  const uint32_t used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  f.ApplyFilter(&context, &source);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, used);
  EXPECT_EQ(PixelsOf(f.GetReductionImage(0)), kept[0]);
  EXPECT_EQ(PixelsOf(f.GetReductionImage(1)), kept[1]);
  EXPECT_EQ(PixelsOf(f.GetWorkImageA()), kept[2]);

  // Work image A left by the device path (the source's size and format,
  // on the device) is remade for the processor's quarter-size ARGB copy
  // even when the sizes happen to match.
  MGLImage abgr;
  ASSERT_EQ(abgr.CreateImage(16, 16, formatABGR, 32, 0), 0);
  MGLSpriteFilterShadingOff g;
  // A quarter of the 64 x 64 source is 16 x 16, so this image matches in size and differs in
  // format and in being on the device. A check of the size alone would keep it, and the processor
  // could not lock it.
  ASSERT_EQ(g.GetWorkImageA()->CreateImage(16, 16, formatABGR, 32, MGLImageObject::bufferOnDeviceOnly), 0);
  g.SetFilterParameter(64, 0);
  RecordingPaintContext other;
  g.ApplyFilter(&other, &source);
  MGLImageInfo info;
  ASSERT_EQ(g.GetWorkImageA()->GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, formatARGB);
  EXPECT_NE(PixelsOf(g.GetWorkImageA()), nullptr);
  EXPECT_EQ(BytesOf(g.GetReductionImage(1)), ExpectedQuarter(&source, 2.0f));
  // The reduction images follow a change of the source's format.
  MGLImage abgrSource;
  ASSERT_EQ(abgrSource.CreateImage(64, 64, formatABGR, 32, 0), 0);
  g.ApplyFilter(&other, &abgrSource);
  ASSERT_EQ(g.GetReductionImage(0)->GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, formatABGR);
}

// ---- Drawing mode, streams, copies ----

TEST_F(SpriteFilterShadingOff, DrawingModeTransparency) {
  struct Case {
    bool drawing;
    int32_t p1, transparency;
    bool drawn;
    int32_t want;
  };
  // Opacities multiply: p1 128 with transparency 128 leaves 128 * 128 / 256 = 64, so the draw gets
  // 256 - 64 = 192. With p1 255 an opacity of 1 remains, giving 255. Nothing is drawn at p1 256 or
  // above or with a transparency outside the range, a negative p1 counts as 0, and outside drawing
  // mode p1 is ignored.
  const Case cases[] = {
      {false, 300, 40, true, 40}, {true, 300, 0, false, 0},  {true, 256, 0, false, 0}, {true, 0, 77, true, 77},
      {true, -5, 77, true, 77},   {true, 10, 300, false, 0}, {true, 10, -1, false, 0}, {true, 128, 128, true, 192},
      {true, 255, 0, true, 255},
  };
  MGLImage image;
  NewImage(image, 4, 4, 0xFFFFFFFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.drawing << " p1 " << c.p1 << " t " << c.transparency);
    MGLSpriteFilterShadingOff f;
    f.SetTransitionOption(c.drawing, 0);
    EXPECT_EQ(f.IsDrawingFilter(), c.drawing);
    f.SetFilterParameter(0, c.p1);
    RecordingPaintContext context;
    MGLPaintParam param;
    param.nTransparency = c.transparency;
    // A flag that the filter has no use for, set to show that the caller's parameters reach the
    // draw and just the transparency is replaced.
    param.nFlags = paintSmoothStretch;
    f.Draw(&context, param, &image);
    const auto draws = context.Of(RecordingPaintContext::kDraw);
    ASSERT_EQ(draws.size(), c.drawn ? 1u : 0u);
    if (!c.drawn) continue;
    EXPECT_EQ(draws[0].transparency, c.want);
    EXPECT_EQ(draws[0].param.nFlags, uint32_t(paintSmoothStretch));
  }
  MGLSpriteFilterShadingOff f;
  f.SetTransitionOption(true, 0);
  RecordingPaintContext context;
  // With no image, drawing must do nothing at all and must not reach the context.
  f.Draw(&context, MGLPaintParam(), nullptr);
  EXPECT_TRUE(context.events.empty());
}

TEST_F(SpriteFilterShadingOff, StreamRoundTripShortStreamAndDuplicate) {
  MGLSpriteFilterShadingOff f;
  f.SetParameterTransform(2.0f, 0.0f, 0.0f, 1.0f, 3.0f, 0.0f);
  // The transform set before makes p0 10 * 2 + 3 = 23. The copy read back must also give 23:
  // applying the transform a second time would give 49.
  f.SetFilterParameter(10, 20);
  f.SetStrengthFactor(-7);
  f.SetTransitionOption(true, 0x80FF0000);
  MemoryFile file;
  ASSERT_EQ(f.WriteData(&file), 0);
  const std::vector<uint8_t> bytes = file.Contents();
  // The base class's data takes the first 32 bytes and the filter's own settings the last 12, so
  // the tests below cut the stream from byte 32 on.
  EXPECT_EQ(bytes.size(), 32u + 12u);
  MemoryFile in(bytes);
  MGLSpriteFilterShadingOff g;
  ASSERT_EQ(g.ReadData(&in), 0);
  EXPECT_EQ(g.GetStrengthFactor(), -7);
  EXPECT_EQ(g.GetTint(), 0x80FF0000u);
  EXPECT_TRUE(g.IsDrawing());
  EXPECT_EQ(g.GetParameter0(), 23);
  EXPECT_EQ(g.GetParameterTransform()[0], 2.0f);
  // A short write of the own words.
  MemoryFile tight;
  // Room for 40 bytes lets the 32 base bytes through and stops inside the filter's own 12, so the
  // error must come from the second part of the write.
  tight.capacity = 40;
  EXPECT_EQ(f.WriteData(&tight), 1);
  // Every cut inside the own words is a short read that changes nothing.
  for (size_t cut = 32; cut < 44; ++cut) {
    MemoryFile part(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    MGLSpriteFilterShadingOff h;
    EXPECT_EQ(h.ReadData(&part), 1) << cut;
    // These are the defaults of a new filter. Settings have to be stored after all of them have
    // been read, or a late cut would leave some of them changed.
    EXPECT_EQ(h.GetStrengthFactor(), 32);
    EXPECT_FALSE(h.IsDrawing());
    EXPECT_EQ(h.GetTint(), 0u);
  }
  // A duplicate: the settings, no images.
  MGLImage source;
  NewImage(source, 16, 16, 0xFF808080);
  RecordingPaintContext context;
  // With strength -7 and p0 23 the product is negative and no blur runs. The strength is set back
  // so that f really holds images that the duplicate must not take over.
  f.SetStrengthFactor(32);
  f.ApplyFilter(&context, &source);
  ASSERT_NE(f.GetReductionImage(0), nullptr);
  MGLObject* copy = f.Duplicate();
  ASSERT_NE(copy, nullptr);
  // The duplicate comes back as a general object, so it is cast through its runtime class, which
  // also proves its type. The test owns it and deletes it at the end.
  auto* d = static_cast<MGLSpriteFilterShadingOff*>(copy->DynamicCast(&MGLSpriteFilterShadingOff::m_RuntimeClass));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetStrengthFactor(), 32);
  EXPECT_EQ(d->GetTint(), 0x80FF0000u);
  EXPECT_TRUE(d->IsDrawing());
  EXPECT_EQ(d->GetParameter1(), f.GetParameter1());
  EXPECT_EQ(d->GetReductionImage(0), nullptr);
  MGLImageInfo info;
  // A non-zero result means that work image A holds no picture: the object is there, but nothing
  // was created in it.
  EXPECT_NE(d->GetWorkImageA()->GetImageInfo(&info), 0);
  delete copy;
}

// Two threads blur at once, each with its own filter on its own software
// renderer (the standard context and the software buffered renderer):
// each gets the bytes it gets alone, twice over (the second run reuses the
// kept images).
TEST_F(SpriteFilterShadingOff, TwoThreadsBlurAtOnceWithTheirOwnRenderers) {
  // Captures nothing and builds its source, context and filter locally, so two runs share just
  // what the library itself shares. The bytes go out through the pointer, which has to stay valid
  // until the thread is joined.
  const auto run = [](int32_t kind, std::vector<uint8_t>* out) {
    MGLImage source;
    NewImage(source, 33, 33, 0xFF000000);
    for (int32_t y = 0; y < 33; y += 3)
      for (int32_t x = (y % 2); x < 33; x += 4) {
        // The factors keep each value inside its channel: x is at most 32, giving 224, and y at
        // most 30, giving 150. No carry can reach the next channel or the alpha.
        const uint32_t c = 0xFF000000u | uint32_t(x * 7) << 16 | uint32_t(y * 5) << 8 | 0x80u;
        source.SetPixel(x, y, &c);
      }
    S3DRenderContext context(S3DRenderContext::NewRenderContext(kind), true);
    MGLSpriteFilterShadingOff f;
    f.SetFilterParameter(64, 0);
    // The second run blurs the output of the first, so an error in the reused images would also
    // show in the final bytes.
    for (int i = 0; i < 2; ++i) {
      f.ApplyFilter(&context, &source);
      context.Finish();
    }
    *out = BytesOf(&source);
  };
  std::vector<uint8_t> alone[2], together[2];
  // Each renderer kind gets its own reference, since the two are not required to agree with each
  // other.
  run(1, &alone[0]);
  run(2, &alone[1]);
  // BytesOf returns an empty vector when it cannot lock, and two empty results would compare
  // equal, so the references are checked first.
  ASSERT_FALSE(alone[0].empty());
  ASSERT_FALSE(alone[1].empty());
  // Repeated because thread timing varies, and one round could pass without the two blurs
  // overlapping.
  for (int round = 0; round < 3; ++round) {
    std::thread first(run, 1, &together[0]);
    std::thread second(run, 2, &together[1]);
    first.join();
    second.join();
    EXPECT_EQ(together[0], alone[0]) << "round " << round;
    EXPECT_EQ(together[1], alone[1]) << "round " << round;
  }
}

TEST_F(SpriteFilterShadingOff, MadeByItsClassName) {
  // The lookup uses the full name with its namespace. The caller owns the object it gets back.
  ZSLObject* object = MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteFilterShadingOff");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetRuntimeClass(), &MGLSpriteFilterShadingOff::m_RuntimeClass);
  EXPECT_TRUE(object->IsKindOf(&MGLSpriteFilter::m_RuntimeClass));
  delete object;
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mgl_sprite_filter_shading_off_test {

// The centroid of one white dot blurred by the processor path on a
// software renderer, with the draw kernels as the start-up selects them
// (bilinear stretches) or before any selection (nearest only).
struct Centroid {
  double x, y;
};

Centroid BlurredDot(int32_t kind, int32_t size, int32_t p0, bool detected) {
  // Sets the global processor flags for one measurement. The member's initializer saves the old
  // value before the constructor body clears it, and the destructor puts it back. Being declared
  // before the image, context and filter, it is destroyed after them, so the flags hold for their
  // whole life.
  struct Forms {
    uint32_t saved = g_qlnProcessorFlags;
    explicit Forms(bool detect) {
      g_qlnProcessorFlags = 0;
      if (detect) qlnDetectProcessor(0);
    }
    ~Forms() { g_qlnProcessorFlags = saved; }
  } forms(detected);
  MGLImage source;
  NewImage(source, size, size, 0xFF000000);
  const uint32_t white = 0xFFFFFFFF;
  // Integer division puts the dot on the exact centre of an odd size: pixel 16 of 0 to 32 for a
  // size of 33.
  source.SetPixel(size / 2, size / 2, &white);
  S3DRenderContext context(S3DRenderContext::NewRenderContext(kind), true);
  MGLSpriteFilterShadingOff f;
  f.SetFilterParameter(p0, 0);
  f.ApplyFilter(&context, &source);
  context.Finish();
  MGLImageBuffer b;
  MGLImageBufferLock lock(&source, b, MGLImageObject::lockRead);
  double sum = 0, sx = 0, sy = 0;
  // If the lock fails the loop does not run, the sum stays 0 and the result is -1, -1, the same as
  // for a picture in which the dot is lost.
  for (int32_t y = 0; lock.IsLocked() && y < size; ++y)
    for (int32_t x = 0; x < size; ++x) {
      const uint32_t p = *reinterpret_cast<const uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4);
      // The dot is white on black, so one colour channel is enough as the weight.
      const double g = double((p >> 8) & 0xFF);
      sum += g;
      sx += g * x;
      sy += g * y;
    }
  return sum > 0 ? Centroid{sx / sum, sy / sum} : Centroid{-1, -1};
}

// The stretched quarter image lands on the same pixels whichever kernel
// tier draws it: a nearest-only tier samples pixel centres, not the
// bilinear tier's shifted position (which put the spread 2 px further off
// at a scale of 4). The box halvings leave a dot on an even pixel of an
// odd size (a whole scale) up to (scale - 1) / 2 off, in every tier and on
// both renderers; even sizes stretch by a fraction and lie further off.
TEST(SpriteFilterShadingOffDot, ProcessorPathPlacesTheSpreadAlikeInEveryKernelTier) {
  struct Case {
    int32_t kind, size, p0;
  };
  // The odd sizes 17, 33 and 65 have quarters of 5, 9 and 17, giving a scale of exactly 4. A size
  // of 32 has a quarter of 8 and a scale of 31 / 7, about 4.43, so it takes part just in the
  // comparison between tiers.
  const Case cases[] = {{1, 33, 64}, {1, 32, 64}, {1, 33, 128}, {1, 17, 16}, {1, 65, 64}, {2, 33, 64}, {2, 65, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " size " << c.size << " p0 " << c.p0);
    const Centroid selected = BlurredDot(c.kind, c.size, c.p0, true);
    const Centroid plain = BlurredDot(c.kind, c.size, c.p0, false);
    // A lost dot gives -1 in both tiers, and the comparison below would then pass, so it is ruled
    // out first.
    ASSERT_GE(selected.x, 0.0) << "the dot is kept";
    ASSERT_GE(plain.x, 0.0) << "the dot is kept";
    EXPECT_NEAR(plain.x, selected.x, 0.35);
    EXPECT_NEAR(plain.y, selected.y, 0.35);
    // Repeats the two halvings that round up: for 33 it is 17 and then 9, so the scale is 32 / 8 =
    // 4.
    const double scale = double(c.size - 1) / double(((((c.size + 1) >> 1) + 1) >> 1) - 1);
    for (const Centroid& at : {selected, plain}) {
      if (!(c.size & 1)) continue;
      // At a scale of 4 the allowance is 3 / 2 + 0.75 = 2.25 pixels around the dot: the offset of
      // the halvings plus a margin for rounding.
      EXPECT_NEAR(at.x, c.size / 2, (scale - 1) / 2 + 0.75);
      EXPECT_NEAR(at.y, c.size / 2, (scale - 1) / 2 + 0.75);
    }
  }
}

}  // namespace
}  // namespace MirelGL

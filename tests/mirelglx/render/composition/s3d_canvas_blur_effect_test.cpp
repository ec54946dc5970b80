// The canvas blur effect: when it is effective, the passes it draws (seen
// through a recording context), the values and order its filter programs
// get (recording programs on a stand-in device), and the tint in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_blur_effect.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "mirelglx/render/stand_in_filters.h"


namespace s3d_canvas_blur_effect_test {
using namespace MirelGL;
using Blur = S3DCanvasBlurEffectController;

// Formats with %g, which keeps six significant digits, so a larger value is shortened: 98304 stays
// "98304", but 0x820110 (8520976) becomes "8.52098e+06". Expected texts must go through the same
// function, and two flag words that agree in their first six digits would compare equal.
std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Programs that log their setters.
class LoggedGauss : public scene_test::PlainShader, public S3DGaussianBlurShaderInterface {
 public:
  // Keeps only a pointer to the caller's vector, so the vector must outlive the program. In the
  // fixture both kinds of program write to programLog, apart from the calls the context logs.
  explicit LoggedGauss(std::vector<std::string>* log) : log(log) {}
  // The shader interface is a second base class with its own address inside the object. The
  // static_cast makes that adjustment before the object pointer is taken; returning this as it
  // stands would hand out the wrong part. Other classes are left to PlainShader.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &S3DGaussianBlurShaderInterface::m_RuntimeClass)
      return static_cast<S3DGaussianBlurShaderInterface*>(this)->AsObjectPointer();
    return PlainShader::DynamicCast(rc);
  }
  // Logs nothing, so the expected sequences hold just the setter calls and the "apply" entries.
  void ApplyToUniformTable(S3DShaderUniformTable&) override {}
  // Marks the moment the values set so far are taken for a draw. A setter logged between two
  // "apply" entries therefore belongs to the second pass, which is how the biaxial test tells its
  // two directions apart.
  void ApplyToRenderBuffer(S3DRenderContext*) override { log->push_back("apply"); }
  void SetDeviation(double d) override { log->push_back("gauss " + Num(d)); }
  void SetSamplingDirection(double x, double y) override { log->push_back("dir " + Num(x) + " " + Num(y)); }
  void SetWeightGain(double g) override { log->push_back("gain " + Num(g)); }
  std::vector<std::string>* log;
};

// The radial counterpart of LoggedGauss, with the same log format for the setters they share. It
// adds the centre, the unit and the scale with its power, in the argument order the effect passes
// them.
class LoggedRadial : public scene_test::PlainShader, public S3DGaussianRadialBlurShaderInterface {
 public:
  explicit LoggedRadial(std::vector<std::string>* log) : log(log) {}
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &S3DGaussianRadialBlurShaderInterface::m_RuntimeClass)
      return static_cast<S3DGaussianRadialBlurShaderInterface*>(this)->AsObjectPointer();
    return PlainShader::DynamicCast(rc);
  }
  void ApplyToUniformTable(S3DShaderUniformTable&) override {}
  void ApplyToRenderBuffer(S3DRenderContext*) override { log->push_back("apply"); }
  void SetDeviation(double d) override { log->push_back("gauss " + Num(d)); }
  void SetRadialCenter(double x, double y) override { log->push_back("center " + Num(x) + " " + Num(y)); }
  void SetWeightGain(double g) override { log->push_back("gain " + Num(g)); }
  void SetSamplingUnit(double u) override { log->push_back("unit " + Num(u)); }
  void SetBlurScaleAndPower(double s, double p) override { log->push_back("scale " + Num(s) + " " + Num(p)); }
  std::vector<std::string>* log;
};

// Hands out the programs it was given by name.
struct ProgramDevice : S3DRenderDevice {
  // Keyed by text rather than by pointer, so any literal with the same letters finds its program.
  // The map does not own the programs: whoever empties it has to delete them first.
  std::map<std::u16string, S3DCustomShader*> programs;
  S3DCustomShader* GetStandardShader(const char16_t* name) override {
    auto it = programs.find(name);
    // An unknown name gives null instead of failing. The shift and tint test depends on this: it
    // installs no programs, so the device exists but has no radial one.
    return it == programs.end() ? nullptr : it->second;
  }
};

// Logs what the effect does on it; images by their names.
class LoggedContext : public S3DRenderContext {
 public:
  // Both pointers are kept, not copied. A name added to the map later is therefore seen by the
  // calls that follow, while entries already logged keep the text they had.
  LoggedContext(std::vector<std::string>* log, std::map<MGLImageObject*, std::string>* names)
      : log(log), names(names) {}
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject*, const MGLImageRect*) override {
    log->push_back("target " + Name(target));
    return 0;
  }
  int32_t DetachTargetImage() override {
    log->push_back("detach");
    return 0;
  }
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override {
    log->push_back("clear " + Num(argb) + " " + Num(double(flags)));
    return 0;
  }
  // The position, colour and rectangle are appended only when they are set, so a plain pass logs
  // "draw S flags 16" and a shifted one ends in " at 98304 -32768". A test that expects the short
  // text thereby also checks that no shift and no colour were passed.
  int32_t DrawImage(const MGLPaintParam& p, MGLImageObject* image, const MGLImageRect* rect) override {
    std::string s = "draw " + Name(image) + " flags " + Num(p.nFlags);
    if (p.ptPaint.x || p.ptPaint.y) s += " at " + Num(p.ptPaint.x) + " " + Num(p.ptPaint.y);
    if (p.rgbColorParam) s += " colour " + Num(p.rgbColorParam);
    if (rect) s += " rect";
    log->push_back(s);
    return 0;
  }
  // The unnamed double is not logged, so a change to that argument would go unnoticed here. The
  // colour is logged as it arrives, which shows a fill of alpha 0 as a plain RGB number.
  int32_t FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double, uint64_t flags) override {
    log->push_back("fill " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Num(argb) + " " +
                   Num(double(flags)));
    return 0;
  }
  // Logs only whether a shader was attached or removed, not which one. The program's own log tells
  // which values were in force.
  void AttachCustomShader(MSystem::SObject* shader) override { log->push_back(shader ? "shader" : "no shader"); }
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return device; }
  // Null until set, so a context without a device is the starting state; the fixture's SetUp
  // connects one.
  S3DRenderDevice* device = nullptr;

 private:
  // An image that is not in the map is logged as "?". The effect's own work image lives inside the
  // Blur object, so it gets a name only if the test registers it before calling ApplyEffect.
  std::string Name(MGLImageObject* image) {
    auto it = names->find(image);
    return it == names->end() ? "?" : it->second;
  }
  std::vector<std::string>* log;
  std::map<MGLImageObject*, std::string>* names;
};

// Gives each test two 32 x 16 images, logged as W (the lent work image) and S (the source), and a
// device that starts without programs. The heap count is taken before the images are made and
// compared after they and the programs are deleted, so a block left behind by the effect fails the
// test.
class CanvasBlurTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = composer_test::HeapBlocks();
    work = new MGLImage;
    source = new MGLImage;
    ASSERT_EQ(work->CreateImage(32, 16, formatARGB, 32, 0), 0);
    ASSERT_EQ(source->CreateImage(32, 16, formatARGB, 32, 0), 0);
    names[work] = "W";
    names[source] = "S";
    context.device = &device;
  }
  void TearDown() override {
    for (auto& p : device.programs) delete p.second;
    device.programs.clear();
    delete work;
    delete source;
    EXPECT_EQ(composer_test::HeapBlocks(), m_blocks);
  }
  // Makes new programs on every call and overwrites the map entries. The map must be empty
  // beforehand or the old programs leak, which is why the loops that call this delete and clear
  // them at the end of each case.
  void WithPrograms() {
    device.programs[u"GAUSSIAN_BLUR_1X9"] = new LoggedGauss(&programLog);
    device.programs[u"GAUSSIAN_RADIAL_BLUR_X9"] = new LoggedRadial(&programLog);
  }
  // A pair is passed as raw bytes, and the setter returns the number it accepted: 16 for two
  // doubles. The assertion leaves only this helper when it fails, not the calling test.
  static void SetPair(Blur& b, uint32_t index, double x, double y) {
    const double xy[2] = {x, y};
    ASSERT_EQ(b.SetVectorX(index, xy, sizeof xy), 16u);
  }
  uint32_t m_blocks = 0;
  MGLImage* work = nullptr;
  MGLImage* source = nullptr;
  std::map<MGLImageObject*, std::string> names;
  std::vector<std::string> log, programLog;
  ProgramDevice device;
  LoggedContext context{&log, &names};
};

TEST_F(CanvasBlurTest, EffectiveOnlyWithAShiftATintOrAGaussianBlur) {
  struct Case {
    const char16_t* type;
    double gauss, ox, oy;
    S3DVector mul, add;
    bool effective;
  } cases[] = {
      {u"no", 4, 0, 0, {255, 255, 255}, {0, 0, 0}, false},
      {u"no", 4, 0.005, 0.005, {255, 255, 255}, {0, 0, 0}, false},  // length 0.007: no shift
      {u"no", 4, 0.02, 0, {255, 255, 255}, {0, 0, 0}, true},
      {u"biaxial", 0, 0, 0, {255, 255, 255}, {0, 0, 0}, false},
      {u"biaxial", 4, 0, 0, {255, 255, 255}, {0, 0, 0}, true},
      {u"no", 4, 0, 0, {255, 254, 255}, {0, 0, 0}, true},
      {u"no", 4, 0, 0, {255, 255, 255}, {0, 0, 1}, true},
  };
  for (const Case& k : cases) {
    Blur b;
    b.SetString(Blur::propBlurType, k.type);
    b.SetScalar(Blur::propGauss, k.gauss);
    SetPair(b, Blur::propOffset, k.ox, k.oy);
    b.SetVector(Blur::propColorMul, k.mul);
    b.SetVector(Blur::propColorAdd, k.add);
    EXPECT_EQ(b.IsEffective(), k.effective) << std::string(k.type, k.type + 2) << " " << k.gauss << " " << k.ox;
  }
}

// The getters and setters for raw pairs report a byte count. A null buffer returns the size
// needed, 16, without writing; a wrong size (24) or a row that is not a pair (the Gaussian width)
// returns 0.
TEST_F(CanvasBlurTest, TypesRowsAndRawPairs) {
  Blur b;
  EXPECT_EQ(std::u16string(b.GetString(Blur::propBlurType)), u"biaxial");
  b.SetString(Blur::propBlurType, u"sideways");  // unknown: kept
  EXPECT_EQ(b.GetBlurType(), Blur::blurBiaxial);
  struct Case {
    const char16_t* type;
    bool center, direction, gauss;
  } cases[] = {{u"no", false, false, false},
               {u"biaxial", false, false, true},
               {u"vector", false, true, true},
               {u"radial", true, false, true}};
  for (const Case& k : cases) {
    b.SetString(Blur::propBlurType, k.type);
    EXPECT_EQ(b.IsPropertyEnabled(Blur::propCenter), k.center);
    EXPECT_EQ(b.IsPropertyEnabled(Blur::propPower), k.center);
    EXPECT_EQ(b.IsPropertyEnabled(Blur::propDirection), k.direction);
    EXPECT_EQ(b.IsPropertyEnabled(Blur::propGauss), k.gauss);
    EXPECT_EQ(b.IsPropertyEnabled(Blur::propBrightness), k.gauss);
    EXPECT_TRUE(b.IsPropertyEnabled(Blur::propOffset));
  }
  double xy[2] = {0, 0};
  EXPECT_EQ(b.GetVectorX(xy, 16, Blur::propDirection), 16u);
  EXPECT_EQ(xy[0], 1.0);
  EXPECT_EQ(b.GetVectorX(nullptr, 16, Blur::propOffset), 16u);
  EXPECT_EQ(b.GetVectorX(xy, 24, Blur::propOffset), 0u);
  EXPECT_EQ(b.GetVectorX(xy, 16, Blur::propGauss), 0u);
  MSystem::SObjectArray<MSystem::SString> choices;
  EXPECT_TRUE(b.GetChoiceList(Blur::propBlurType, choices));
  EXPECT_EQ(choices.GetLength(), 4u);
  S3DVector colour;
  EXPECT_DOUBLE_EQ(b.GetVector(colour, Blur::propColorMul).y, 255.0);
  EXPECT_NE(b.DynamicCast(&S3DCanvasSerializer::ImageEffector::m_RuntimeClass), nullptr);
  EXPECT_TRUE(b.IsKindOf(&S3DCanvasSerializer::ImageEffector::m_RuntimeClass));
  // The run-time class makes the object through its factory, and the caller owns it. It has to be
  // deleted through the Controller type, or the heap count in TearDown would not match.
  ZSLObject* made = Blur::m_RuntimeClass.m_pfnCreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::u16string(static_cast<S3DSceneComposer::Controller*>(made)->GetKeyword()), u"canvas_blur_effector");
  delete static_cast<S3DSceneComposer::Controller*>(made);
}

// The direction gives only the bearing: it is divided by its length and multiplied by the unit.
// For (3, 4) the length is 5, so a unit of 2 gives (1.2, 1.6). A direction of (0, 0) has no length
// and gives a step of (0, 0) instead of a division by zero.
TEST_F(CanvasBlurTest, TheVectorStepIsTheDirectionScaledToTheUnit) {
  struct Case {
    double dx, dy, unit, sx, sy;
  } cases[] = {{0, 0, 2, 0, 0}, {3, 4, 2, 1.2, 1.6}, {1, 0, 1, 1, 0}, {0, -5, 3, 0, -3}};
  for (const Case& k : cases) {
    WithPrograms();
    programLog.clear();
    Blur b;
    b.SetString(Blur::propBlurType, u"vector");
    SetPair(b, Blur::propDirection, k.dx, k.dy);
    b.SetScalar(Blur::propUnit, k.unit);
    // Starting at 9, a value found in none of the cases, makes an output that was not written fail
    // the comparison.
    double sx = 9, sy = 9;
    b.GetSamplingStep(sx, sy);
    EXPECT_NEAR(sx, k.sx, 1e-12);
    EXPECT_NEAR(sy, k.sy, 1e-12);
    log.clear();
    EXPECT_EQ(b.ApplyEffect(&context, work, source), work);
    EXPECT_EQ(programLog, (std::vector<std::string>{"gauss 4", "dir " + Num(k.sx) + " " + Num(k.sy), "gain 1",
                                                    "apply"}));
    // A single pass reads the source and draws into the lent image, which is also the result. The
    // shader is taken off before the target is detached, so it does not stay attached for later
    // drawing on the same context.
    EXPECT_EQ(log, (std::vector<std::string>{"target W", "clear 0 3", "shader", "draw S flags 16", "no shader",
                                             "detach"}));
    for (auto& p : device.programs) delete p.second;
    device.programs.clear();
  }
}

// The general step (1.2, 1.6) is still set once with the other values, then replaced by (0, 2)
// before the first "apply" and by (2, 0) before the second. Only the unit of 2 therefore affects
// what is drawn.
TEST_F(CanvasBlurTest, BiaxialDrawsAVerticalThenAHorizontalPassNeverIntoItsSource) {
  WithPrograms();
  Blur b;
  SetPair(b, Blur::propDirection, 3, 4);  // not used by this type
  b.SetScalar(Blur::propUnit, 2);
  b.SetScalar(Blur::propBrightness, 1.5);
  MGLImageObject* result = b.ApplyEffect(&context, work, source);
  // The own image is named only after the effect has run, so its target entry was logged as "?".
  // The test compares the result pointer instead, and reads from the log just the entries whose
  // names were known.
  names[&b.GetOwnWorkImage()] = "own";
  EXPECT_EQ(programLog, (std::vector<std::string>{"gauss 4", "dir 1.2 1.6", "gain 1.5", "dir 0 2", "apply",
                                                  "dir 2 0", "apply"}));
  // Pass one S -> W; the final pass reads W, so it draws into the own image.
  ASSERT_EQ(result, &b.GetOwnWorkImage());
  // The own image takes its size from the source, here 32 x 16, although nothing in the test sizes
  // it.
  EXPECT_EQ(result->GetImageSize().w, 32);
  EXPECT_EQ(result->GetImageSize().h, 16);
  EXPECT_EQ(log.size(), 11u);
  EXPECT_EQ(log[0], "target W");
  EXPECT_EQ(log[3], "draw S flags 16");
  EXPECT_EQ(log[6], "clear 0 3");
  EXPECT_EQ(log[8], "draw W flags 16");
  EXPECT_EQ(log[9], "no shader");
}

// The unit and the power travel together in the scale call ("scale 3 0.5"), while the sampling
// unit itself is set to 1. The third component of the centre, 7, is dropped. One pass is enough,
// so the result is the lent image.
TEST_F(CanvasBlurTest, RadialSetsItsValuesInOrder) {
  WithPrograms();
  Blur b;
  b.SetString(Blur::propBlurType, u"radial");
  b.SetVector(Blur::propCenter, S3DVector{100, 50, 7});
  b.SetScalar(Blur::propGauss, 6);
  b.SetScalar(Blur::propUnit, 3);
  b.SetScalar(Blur::propPower, 0.5);
  b.SetScalar(Blur::propBrightness, 0.8);
  EXPECT_EQ(b.ApplyEffect(&context, work, source), work);
  EXPECT_EQ(programLog, (std::vector<std::string>{"gauss 6", "center 100 50", "gain 0.8", "unit 1", "scale 3 0.5",
                                                  "apply"}));
}

TEST_F(CanvasBlurTest, ShiftAndTintRunWithoutADeviceOrAProgram) {
  const MGLSize size = source->GetImageSize();
  // The shift is drawn in 16.16 fixed point: 1.5 * 65536 = 98304 and -0.5 * 65536 = -32768.
  const std::string shift = "draw S flags " + Num(paintDelayable | paintFixedPosition | paintSmoothStretch) +
                            " at 98304 -32768";
  const std::string fill = "fill 0 0 " + Num(size.w) + " " + Num(size.h) + " " + Num(0x102030) + " " + Num(paintDelayable);
  struct Case {
    bool device;
    const char16_t* type;
    std::vector<std::string> expected;
  } cases[] = {
      // No device: the blur is skipped, shift and tint still run.
      {false, u"biaxial",
       {"target W", "clear 0 3", shift, "detach", "target own", "clear 0 3",
        "draw W flags " + Num(0x820110) + " colour " + Num(0xFF808080u), fill, "detach"}},
      // A device without the program: the same.
      {true, u"radial",
       {"target W", "clear 0 3", shift, "detach", "target own", "clear 0 3",
        "draw W flags " + Num(0x820110) + " colour " + Num(0xFF808080u), fill, "detach"}},
  };
  // Two draws are expected: the shift from S into W, then the multiplied copy from W into the own
  // image, where the addition is filled on top. A multiplier of 128 in each channel becomes the
  // colour 0xFF808080.
  for (const Case& k : cases) {
    log.clear();
    Blur b;
    names[&b.GetOwnWorkImage()] = "own";
    context.device = k.device ? &device : nullptr;
    b.SetString(Blur::propBlurType, k.type);
    SetPair(b, Blur::propOffset, 1.5, -0.5);
    b.SetVector(Blur::propColorMul, S3DVector{128, 128, 128});
    b.SetVector(Blur::propColorAdd, S3DVector{0x10, 0x20, 0x30});
    EXPECT_EQ(b.ApplyEffect(&context, work, source), &b.GetOwnWorkImage());
    EXPECT_EQ(log, k.expected);
    // The Blur ends with this round and takes its own image with it. Without the erase, the map
    // would keep the address of an image that no longer exists.
    names.erase(&b.GetOwnWorkImage());
  }
}

// An addition needs no second image, as it is filled straight over the source; the source is
// therefore changed by the call. Setting it back to zero makes the effect ineffective, and the
// source is returned without any drawing.
TEST_F(CanvasBlurTest, OnlyTheAdditionAddsInPlaceWithoutACopy) {
  Blur b;
  b.SetString(Blur::propBlurType, u"no");
  b.SetVector(Blur::propColorAdd, S3DVector{0, 0, 255});
  EXPECT_EQ(b.ApplyEffect(&context, work, source), source);
  EXPECT_EQ(log, (std::vector<std::string>{"target S", "fill 0 0 32 16 " + Num(0x0000FF) + " " + Num(paintDelayable), "detach"}));
  // Nothing set: the source as it is, nothing drawn.
  log.clear();
  b.SetVector(Blur::propColorAdd, S3DVector{0, 0, 0});
  EXPECT_EQ(b.ApplyEffect(&context, work, source), source);
  EXPECT_TRUE(log.empty());
}

// Without a lent work image (a caller of its own may pass none) there is
// no second image to draw the passes into: the effect is passed over, as
// the canvas passes over an effect it has no work image for.
TEST_F(CanvasBlurTest, WithoutAWorkImageTheEffectIsPassedOver) {
  // Each case needs at least one pass into another image: a blur, a shift or a multiplier. The
  // programs are installed, so the missing work image is the only thing that stops it. The
  // addition (1, 2, 3) must not be filled into the source on its own either, which the empty log
  // confirms.
  struct Case {
    const char16_t* type;
    bool offset;
    S3DVector mul;
  } cases[] = {{u"biaxial", true, {128, 128, 128}}, {u"vector", false, {255, 255, 255}},
               {u"no", true, {255, 255, 255}},     {u"radial", true, {0, 0, 0}},
               {u"biaxial", false, {10, 20, 30}}};
  for (const Case& k : cases) {
    WithPrograms();
    log.clear();
    Blur b;
    b.SetString(Blur::propBlurType, k.type);
    if (k.offset) SetPair(b, Blur::propOffset, 1.5, 0);
    b.SetVector(Blur::propColorMul, k.mul);
    b.SetVector(Blur::propColorAdd, S3DVector{1, 2, 3});
    EXPECT_EQ(b.ApplyEffect(&context, nullptr, source), source) << std::string(k.type, k.type + 2);
    EXPECT_TRUE(log.empty()) << std::string(k.type, k.type + 2);
    for (auto& p : device.programs) delete p.second;
    device.programs.clear();
  }
}

// The tint on the software renderer, as on the OpenGL one: the addition
// alone lands in place in the source and saturates; with a multiplier the
// product goes to the work image and the addition follows there. The
// blur itself is skipped (the software device has no filter programs).
TEST_F(CanvasBlurTest, TheTintOnTheSoftwareRendererAddsInPlaceAndSaturates) {
  // The source is 0xFF102030. Adding (0x10, 0x20, 0xF0) gives 0x20, 0x40 and 0x120, the last held
  // at 0xFF. Multiplying by 128/255 gives about 8, 16 and 24, which is 0x081018, and adding 0x10
  // to each of those gives 0x182028.
  struct Case {
    S3DVector mul, add;
    bool inPlace;
    uint32_t expected;
  } cases[] = {
      {{255, 255, 255}, {0x10, 0x20, 0xF0}, true, 0xFF2040FFu},
      {{128, 128, 128}, {0, 0, 0}, false, 0xFF081018u},
      {{128, 128, 128}, {0x10, 0x10, 0x10}, false, 0xFF182028u},
  };
  for (const Case& k : cases) {
    MGLImage grey, lent;
    ASSERT_EQ(grey.CreateImage(8, 4, formatARGB, 32, 0), 0);
    ASSERT_EQ(lent.CreateImage(8, 4, formatARGB, 32, 0), 0);
    S3DSoftwareRenderer renderer;
    ASSERT_EQ(renderer.AttachTargetImage(&grey, nullptr, nullptr), 0);
    renderer.FillClearTarget(0xFF102030u, clearTargetColor);
    renderer.Finish();
    renderer.DetachTargetImage();
    Blur b;
    b.SetString(Blur::propBlurType, u"biaxial");
    b.SetVector(Blur::propColorMul, k.mul);
    b.SetVector(Blur::propColorAdd, k.add);
    MGLImageObject* result = b.ApplyEffect(&renderer, &lent, &grey);
    renderer.Finish();
    EXPECT_EQ(result, k.inPlace ? static_cast<MGLImageObject*>(&grey) : &lent);
    MGLImageBuffer rec;
    MGLImageBufferLock lock(result, rec, MGLImageObject::lockRead);
    ASSERT_NE(rec.pixels, nullptr);
    for (int32_t y = 0; y < rec.info.height; ++y)
      for (int32_t x = 0; x < rec.info.width; ++x) {
        uint32_t v;
        // The row offset is computed in pointer width from the pitch, not from the width of the
        // image, as rows may be padded. Copying the four bytes avoids reading them through a
        // pointer of another type.
        std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
        EXPECT_NEAR(int(v & 0xFF), int(k.expected & 0xFF), 1) << std::hex << v;
        EXPECT_NEAR(int((v >> 8) & 0xFF), int((k.expected >> 8) & 0xFF), 1) << std::hex << v;
        EXPECT_NEAR(int((v >> 16) & 0xFF), int((k.expected >> 16) & 0xFF), 1) << std::hex << v;
        // The colour channels may differ by one through rounding, but the alpha must be exact:
        // neither the multiplied copy nor the fill of alpha 0 may make an opaque pixel
        // translucent.
        EXPECT_EQ(v >> 24, 0xFFu) << std::hex << v;
      }
  }
}

}  // namespace

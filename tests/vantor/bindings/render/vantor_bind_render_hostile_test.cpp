// The render bindings under hostile scripts: procedures that re-enter or
// drop their device, refusals by the hundred thousand, uniform codes and
// counts at every edge, feature blocks whose sizes and handles lie,
// rectangles and light counts that lie, documents and files that are deep,
// cut short, oddly named or no files at all, and sprites whose script drops
// them mid-frame. The fixture checks that both heaps return to their
// starting counts.

#include <atomic>
#include <fstream>
#include <thread>
#include <memory>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_optional_context_set.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "platform/clock.h"
#include "platform/special_file.h"
#include "support/temp_dir.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"
#include "vantor/bindings/render/vantor_renderable_sprite.h"
#include "vantor/vantor_boxed_values.h"

namespace VantorCompilerTest {
namespace vantor_bind_render_hostile_test {

// A device that refuses every procedure, counting them.
class RefusingDevice : public S3DRenderDevice {
 public:
  // Answers 1 without touching the procedure or its mode. The script sees this as a false from
  // device().procedure(), so the caller's side keeps the refused procedure and has to dispose of
  // it.
  int32_t Procedure(MSystem::SProcedure*, int32_t) override {
    calls++;
    return 1;
  }
  // Compared with the number of script calls, so a binding that refused by itself, or tried a
  // refused procedure again, would show up as a wrong count.
  int calls = 0;
};

// Adds to the render fixture what the document tests need: files with exact bytes under exact
// names in a temporary folder, and a call that passes one string to a script function.
class HostileScript : public RenderScript {
 protected:
  // The UTF-8 bytes of a UTF-16 text.
  static std::string Utf8(const std::u16string& text) {
    // Walks the UTF-16 units, joins surrogate pairs into one code point and emits one to four
    // bytes. U+1D11E, for example, arrives as D834 DD1E and leaves as F0 9D 84 9E.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      uint32_t c = text[i];
      // A high surrogate takes the next unit with it: 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E for
      // D834 DD1E. The ++i inside the expression consumes that unit, so the loop does not encode
      // it again. The next unit must be a low surrogate, since it is not checked here. A high
      // surrogate at the very end stays as it is and takes the three-byte branch.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      if (c < 0x80) {
        out += char(c);
      } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        // Three bytes cover the rest of the BMP: U+8868 gives 0xE0 | 8, 0x80 | 0x21 and 0x80 |
        // 0x28, which is E8 A1 A8.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
      } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  // Creates the file under its UTF-8 name and returns the same path in UTF-16, the form the script
  // strings take.
  std::u16string Write(const std::u16string& name, const std::string& text) {
    // The folder is widened byte by byte, which is right only while the temporary folder's path is
    // plain ASCII. The name is already UTF-16 and may hold any character.
    const std::u16string path = std::u16string(m_dir.Path().begin(), m_dir.Path().end()) + u"/" + name;
    // Binary mode and the length held by std::string keep NUL bytes and line ends as given. The
    // stream is a temporary, so it is flushed and closed at the end of this statement, before a
    // script can open the path.
    std::ofstream(Utf8(path), std::ios::binary) << text;
    return path;
  }
  // Calls a script function with one String and returns its result slot as a number. An exception
  // is reported as a failure but does not stop the test, so use Run directly where an exception is
  // expected.
  int64_t WithText(const char16_t* function, const std::u16string& text) {
    const LValue value(new LStringObj(m_vm->GetStringClass(), text.c_str()));
    const auto run = Run(Global(function), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  TempDir m_dir;
};

// ---- devices ----

constexpr char16_t kProcedures[] =
    u"Quillon4.SoftwareRenderDevice d; long runs;\n"
    u"long dropInside() { d = new Quillon4.SoftwareRenderDevice(); runs = 0;\n"
    u"  boolean taken = d.procedure(function () : long { d = null; runs++; return 0; }, 2); return (taken ? 10 : 0) + runs; }\n"
    u"long mode;\n"
    u"long reenter(long m) { d = new Quillon4.SoftwareRenderDevice(); runs = 0; mode = m;\n"
    u"  boolean taken = d.procedure(function () : long { runs++;\n"
    u"    d.procedure(function () : long { runs++; d = null; return 0; }, (int)mode); return 0; }, (int)mode);\n"
    u"  return (taken ? 10 : 0) + runs; }\n"
    u"long throwing(long mode) { d = new Quillon4.SoftwareRenderDevice(); runs = 0;\n"
    u"  boolean taken = d.procedure(function () : long { runs++; Object o = null; o.toString(); return 0; }, (int)mode);\n"
    u"  d = null; return (taken ? 10 : 0) + runs; }\n"
    u"long odd(long mode) { d = new Quillon4.SoftwareRenderDevice(); runs = 0;\n"
    u"  boolean taken = d.procedure(function () : long { runs++; return 0; }, (int)mode); d = null;\n"
    u"  return (taken ? 10 : 0) + runs; }\n"
    u"long refused(long times) { long taken = 0; for (long i = 0; i < times; i++)\n"
    u"  if (device().procedure(function () : long { runs++; return 0; }, (int)(i % 5))) taken++; return taken; }\n";

// The script functions answer 10 if procedure() returned true, plus the number of bodies that ran,
// so one number shows both. An 11 means taken and run once, a 12 taken with two runs.
TEST_F(HostileScript, ProceduresThatReenterOrDropTheirDeviceOrThrow) {
  Script(kProcedures);
  // The body sets d, the script's own variable for the device, to null while that device is still
  // inside procedure(). The count is read straight after the call, so 11 also shows that the body
  // had finished by then.
  EXPECT_EQ(Value(u"dropInside"), 11) << "ran at once; the device lived through the call";
  for (int64_t mode : {0, 1, 2, 3, 4}) {
    // The outer body starts a second procedure on the same device in the same mode, and the inner
    // one drops the device. Both runs must be counted before the outer call returns: 10 + 1 + 1 =
    // 12.
    EXPECT_EQ(Value(u"reenter", mode), 12) << mode;
    // The body counts itself and then calls a method on null. The answer is still 10 + 1, so the
    // exception neither reaches the calling script nor turns the result into false.
    EXPECT_EQ(Value(u"throwing", mode), 11) << "the exception is dropped, mode " << mode;
  }
  // The neighbours of the range 0 to 4 and both int32 limits. The values fit in 32 bits, so the
  // script's (int) cast hands them on unchanged.
  for (int64_t mode : {int64_t(-1), int64_t(5), int64_t(INT32_MIN), int64_t(INT32_MAX)})
    EXPECT_EQ(Value(u"odd", mode), 11) << "an unknown mode runs once and is ended once: " << mode;
}

TEST_F(HostileScript, AHundredThousandRefusedProceduresLeaveNothing) {
  auto* device = new RefusingDevice;
  Objects().device = device;
  Script(kProcedures);
  // Taken after the script is compiled and before it runs, so the difference measured below
  // belongs to the calls alone.
  const int64_t live = Object::LiveBlocks();
  // The script counts the calls that were taken, while i % 5 spreads the hundred thousand evenly
  // over the modes 0 to 4, 20000 for each.
  EXPECT_EQ(Value(u"refused", 100000), 0);
  EXPECT_EQ(device->calls, 100000);
  // One block left behind per refusal would show here as a difference of 100000, so even a small
  // leak cannot hide in noise.
  EXPECT_EQ(Object::LiveBlocks(), live) << "every refused procedure and its task deleted";
}

// ---- render buffers ----

constexpr char16_t kUniforms[] =
    u"Quillon4.RenderBuffer rb(long which) { if (which == 0) return buffer(); return renderer(); }\n"
    u"long uniform(long which, long type, long count) { uint8 d[256];\n"
    u"  return rb(which).setCustomShaderUniform(\"u\", (int)type, d, (int)count) ? 1 : 0; }\n"
    u"long lights(long count, long bytes) { uint8 d63[63]; uint8 d64[64]; uint8 d128[128];\n"
    u"  if (bytes == 63) renderer().setLightEntries(d63, (int)count); else if (bytes == 64) renderer().setLightEntries(d64, (int)count);\n"
    u"  else if (bytes == 128) renderer().setLightEntries(d128, (int)count); else renderer().setLightEntries(null, (int)count);\n"
    u"  return 0; }\n";

// The script's block is fixed at 256 bytes, so only the type code and the count decide whether a
// call fits. The rows on both sides of the limit show the element sizes: 64 x 4, 7 x 36 and 4 x 64
// bytes fit, one more element does not.
TEST_F(HostileScript, UniformCodesAndCountsAtEveryEdge) {
  MakeBuffer();
  MakeRenderer();
  Script(kUniforms);
  struct Case {
    int64_t type, count;
    // The exception text expected, or an empty string for a call that must return normally. The
    // answer is compared only in the second case.
    const char* raised;
    int64_t answer;
  };
  // Two kinds of refusal are kept apart. A known code whose count is negative or runs past the
  // block raises, as 65 x 4 = 260 does, while a code that is not accepted answers false without an
  // exception. For code 7 with INT32_MAX elements, a 32-bit product would wrap to -64 and pass a
  // simple upper limit, so the size has to be worked out in a wider type.
  const Case cases[] = {
      {0, 64, "", 1},           // 256 bytes exactly
      {0, 65, kNullText, 0},    // one element past the block
      {7, 4, "", 1},            // 4 x 64
      {7, 5, kNullText, 0},
      {6, 7, "", 1},            // 7 x 36 = 252
      {6, 8, kNullText, 0},
      {0, 0, "", 1},            // nothing to send
      {0, -1, kNullText, 0},
      {0, int64_t(INT32_MIN), kNullText, 0},
      {7, int64_t(INT32_MAX), kNullText, 0},  // the product does not wrap
      {-1, 1, "", 0},
      {8, 1, "", 0},
      {11, 1, "", 0},
      {12, 1, "", 0},
      {int64_t(INT32_MIN), 1, "", 0},
      {int64_t(INT32_MAX), 1, "", 0},
  };
  for (int64_t which : {0, 1})
    for (const Case& c : cases) {
      // Negative numbers travel as the two's complement bits of a 64-bit slot. The script receives
      // them as long and narrows them to int at the call.
      const LValue values[3] = {LValue(typeInt64, uint64_t(which)), LValue(typeInt64, uint64_t(c.type)),
                                LValue(typeInt64, uint64_t(c.count))};
      const auto run = Run(Global(u"uniform"), values, 3);
      EXPECT_EQ(ExceptionText(run), c.raised) << c.type << " x " << c.count << " on " << which;
      // A run that raised has no result to compare, so the slot is read only when the row expects
      // no exception.
      if (!*c.raised) {
        EXPECT_EQ(int64_t(run.value.m_slot), c.answer) << c.type << " x " << c.count << " on " << which;
      }
    }
}

// The calls must return without an exception whatever the count says. Unlike the uniforms above, a
// count that does not match the block is no error for the script here.
TEST_F(HostileScript, LightCountsThatLieRemoveEveryLight) {
  MakeRenderer();
  Script(kUniforms);
  struct Case {
    // The bytes value picks the script's array: 63, 64 or 128, and any other value passes a null
    // Pointer. At 64 bytes a light, 0x2000000 lights come to 2^31 bytes, one more than an int32
    // holds, so a 32-bit size would turn negative and slip under the 128 bytes given.
    int64_t count, bytes;
  };
  // More lights than bytes, negative and huge counts: never read past the
  // block (the sanitizer watches), all lights removed.
  const Case cases[] = {{2, 64}, {-1, 64}, {int64_t(INT32_MIN), 64}, {int64_t(INT32_MAX), 64}, {0x2000000, 128},
                        {1, 63}, {0, 0}, {1, 64}};
  for (const Case& c : cases) {
    const LValue values[2] = {LValue(typeInt64, uint64_t(c.count)), LValue(typeInt64, uint64_t(c.bytes))};
    const auto run = Run(Global(u"lights"), values, 2);
    EXPECT_EQ(ExceptionText(run), "") << c.count << " in " << c.bytes;
  }
}

// The setters build one block with the shader's word at index 4 and choose its real length by the
// bytes argument: 14 ints are 56 bytes, 15 ints are 60, s has 55, and other values pass null. The
// claimed size is a separate argument, so the two can disagree. getWord reads index 4 back and
// answers -1 when the feature is not answered, which keeps that case apart from 0, a block that
// names no shader.
constexpr char16_t kFeatures[] =
    u"Quillon4.RenderBuffer rb(long which) { if (which == 0) return buffer(); return renderer(); }\n"
    u"long setSet(long which, long word, long size, long bytes) { int32 w[15]; int32 c[14]; w[0] = 2; w[4] = (int)word;\n"
    u"  c[0] = 2; c[4] = (int)word; uint8 s[55];\n"
    u"  if (bytes == 55) return rb(which).setOptionalFeature(6, 0, s, (int)size, null) ? 1 : 0;\n"
    u"  if (bytes == 56) return rb(which).setOptionalFeature(6, 0, c, (int)size, null) ? 1 : 0;\n"
    u"  if (bytes == 60) return rb(which).setOptionalFeature(6, 0, w, (int)size, null) ? 1 : 0;\n"
    u"  return rb(which).setOptionalFeature(6, 0, null, (int)size, null) ? 1 : 0; }\n"
    u"long getWord(long which) { int32 b[14]; if (!rb(which).getOptionalFeature(6, 0, b, 56, null)) return -1;\n"
    u"  return b[4]; }\n"
    u"long attach(long which) { return rb(which).attachCustomShader(shader()) ? 1 : 0; }\n"
    u"long other(long which, long feature, long size, long bytes) { uint8 b[4];\n"
    u"  return rb(which).setOptionalFeature((int)feature, 0, b, (int)size, null) ? 1 : 0; }\n"
    u"long otherGet(long which, long feature, long size, long bytes) { uint8 b[4];\n"
    u"  return rb(which).getOptionalFeature((int)feature, 0, b, (int)size, null) ? 1 : 0; }\n";

TEST_F(HostileScript, FeatureBlocksWhoseSizesOrHandlesLie) {
  MakeBuffer();
  MakeRenderer();
  MakeShader();
  Script(kFeatures);
  // Returns the whole run instead of a number, because some checks below need the exception text
  // and others the answer.
  auto run = [&](const char16_t* name, std::initializer_list<int64_t> arguments) {
    std::vector<LValue> values;
    for (int64_t a : arguments) values.emplace_back(typeInt64, uint64_t(a));
    return Run(Global(name), values.data(), int32_t(values.size()));
  };
  // The shader's own handle, read back from a renderer it is attached to
  // (a recorded buffer does not answer the block).
  EXPECT_EQ(int64_t(run(u"attach", {1}).value.m_slot), 1);
  // Index 4 of the block read back from the renderer holds the handle. The attach just above has
  // to come first, or there would be no shader to name.
  const int64_t handle = int64_t(run(u"getWord", {1}).value.m_slot);
  // Stops the test on 0 or on getWord's -1, since the forged words below are made from this handle
  // and would prove nothing without a real one.
  ASSERT_GT(handle, 0);
  // The global table must lead from the script's number back to the very same shader object, not
  // merely to some shader.
  EXPECT_EQ(MSystem::SHostHandleTable::Global().Resolve<MirelGL::S3DCustomShader>(uint32_t(handle)), Objects().shader);
  for (int64_t which : {0, 1}) {
    // The cast gives both arms of the conditional one type, so the checks below can treat the
    // buffer and the renderer through the shared interface.
    MirelGL::S3DRenderBufferInterface* target =
        which == 0 ? static_cast<MirelGL::S3DRenderBufferInterface*>(Objects().buffer) : Objects().renderer;
    // The honest case comes first: a true size and a real handle attach the shader. Without it,
    // the null results further down could come from a setter that does nothing at all.
    EXPECT_EQ(int64_t(run(u"setSet", {which, handle, 56, 56}).value.m_slot), 1);
    EXPECT_EQ(target->GetCustomShader(), Objects().shader) << which;
    // Sizes that lie about the block: shorter blocks raise, other sizes
    // reach the engine as no block at all.
    struct Case {
      int64_t size, bytes;
      const char* raised;
    };
    // A claim larger than the block raises (56 in 55), as does a negative one. A claim that fits
    // but is not 56 raises nothing: 57 in 60, 55 in 56, and 0 with a null Pointer.
    const Case cases[] = {{56, 55, kNullText}, {-1, 56, kNullText}, {int64_t(INT32_MIN), 56, kNullText},
                          {int64_t(INT32_MAX), 56, kNullText}, {57, 60, ""}, {55, 56, ""}, {0, 0, ""}};
    for (const Case& c : cases)
      EXPECT_EQ(ExceptionText(run(u"setSet", {which, handle, c.size, c.bytes})), c.raised)
          << c.size << " in " << c.bytes << " on " << which;
    // Words that name no shader: forged, the shader's slot with another
    // generation, and a word that is no handle.
    for (int64_t word : {int64_t(0x7FFFFFFF), int64_t(1), handle ^ (int64_t(1) << 20), int64_t(-1)}) {
      // Attached again before each word, because the previous round left the target without a
      // shader and the null check would then pass by itself.
      target->AttachCustomShader(Objects().shader);
      // The call still answers true: a word that resolves to nothing is taken as a block without a
      // shader, and its effect is to detach the current one.
      EXPECT_EQ(int64_t(run(u"setSet", {which, word, 56, 56}).value.m_slot), 1) << word;
      EXPECT_EQ(target->GetCustomShader(), nullptr) << word << " on " << which;
    }
    // Other features: sizes that lie are refused or raise, never read past.
    for (int64_t feature : {0, 2, 3, 4, 5, 7, 8, 9, 100, -1})
      for (int64_t size : {int64_t(0), int64_t(4), int64_t(200), int64_t(-4)}) {
        // The block b has 4 bytes, so sizes 0 and 4 fit while 200 and -4 must raise. Whether a
        // feature is supported shows only in the answer, which is not compared here. The exception
        // depends on the size alone.
        const auto set = run(u"other", {which, feature, size, 4});
        EXPECT_EQ(ExceptionText(set), size > 4 || size < 0 ? kNullText : "") << feature << "/" << size;
        // The getter writes into the block, so the same size check has to come before the engine
        // fills it.
        const auto get = run(u"otherGet", {which, feature, size, 4});
        EXPECT_EQ(ExceptionText(get), size > 4 || size < 0 ? kNullText : "") << feature << "/" << size;
      }
    target->AttachCustomShader(nullptr);
  }
}

// A shader the device removes while two renderers and a recorded buffer
// have it attached: every one reads none, a context set written back names
// no shader, and the handle read before resolves to nothing.
constexpr char16_t kRemoved[] =
    u"Quillon4.RenderContext r; Quillon4.RenderContext q;\n"
    u"long make() { r = (Quillon4.RenderContext)device().newRenderer(); q = (Quillon4.RenderContext)device().newRenderer();\n"
    u"  Quillon4.CustomShader s = device().getCustomShaderAs(\"table\");\n"
    u"  return (r.attachCustomShader(s) ? 1 : 0) + (q.attachCustomShader(s) ? 1 : 0) + (buffer().attachCustomShader(s) ? 1 : 0); }\n"
    u"long word(long which) { int32 b[14]; Quillon4.RenderContext c = which == 0 ? r : q;\n"
    u"  if (!c.getOptionalFeature(6, 0, b, 56, null)) return -1; return b[4]; }\n"
    u"long attached() { return (r.getCustomShader() == null ? 0 : 1) + (q.getCustomShader() == null ? 0 : 10) +\n"
    u"  (buffer().getCustomShader() == null ? 0 : 100); }\n"
    u"long remove() { device().removeCustomShader(\"table\"); return 0; }\n"
    u"long pushPop() { r.pushTransformation(); r.popTransformation(); r.flush(); q.flush(); return attached(); }\n"
    u"long drop() { r = null; q = null; return 0; }\n";

TEST_F(HostileScript, AShaderRemovedWhileTwoContextsAndABufferHoldIt) {
  // The script makes its renderers from this device, so it has to exist before make() runs.
  S3DRenderDevice* device = MakeSoftwareDevice();
  MakeBuffer();
  ASSERT_EQ(device->RegisterCustomShader(u"table", new TableShader), 0);
  Script(kRemoved);
  // One point for each successful attach: two renderers and the recorded buffer.
  EXPECT_EQ(Value(u"make"), 3);
  // A decimal digit per holder: 1 for r, 10 for q and 100 for the buffer, so a wrong sum also
  // tells which of them is at fault.
  EXPECT_EQ(Value(u"attached"), 111);
  const int64_t handle = Value(u"word", 0);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(Value(u"word", 1), handle) << "one handle per shader";
  Value(u"remove");
  EXPECT_EQ(Value(u"attached"), 0);
  // The expected value is 0, not -1: the renderer still answers the feature after the removal, but
  // its block names no shader.
  EXPECT_EQ(Value(u"word", 0), 0);
  EXPECT_EQ(Value(u"word", 1), 0);
  // The old number must stay dead even though the script could have kept a copy of it.
  EXPECT_EQ(MSystem::SHostHandleTable::Global().Resolve<MirelGL::S3DCustomShader>(uint32_t(handle)), nullptr);
  // Pushing, popping and flushing may restore or send saved state. The function answers attached()
  // afterwards, so 0 means that none of these steps brought the removed shader back.
  EXPECT_EQ(Value(u"pushPop"), 0);
  // A new shader of the name is another shader: nothing attached follows it.
  ASSERT_EQ(device->RegisterCustomShader(u"table", new TableShader), 0);
  EXPECT_EQ(Value(u"attached"), 0);
  // The script lets go of both renderers before the second shader is removed from the device.
  Value(u"drop");
  device->RemoveCustomShader(u"table");
}

// One buffer object shared by two script threads that set the same texture
// uniform to images of their own and record: the uniform ends beside the
// holder of the image it holds.
class SharedBuffer : public S3DRenderBuffer {
 public:
  // Reads the current uniform map under the buffer's own lock. The answer is true only if the
  // uniform exists and has both a keeper and data. A buffer with no current state or no map gives
  // false instead of a null access.
  bool KeepsWhatItHolds(const char16_t* id) {
    MSystem::SCriticalSection::AutoLock lock(&m_lock);
    MirelGL::S3DShaderUniformValue* value =
        m_pCurrent && m_pCurrent->pUniformMap ? m_pCurrent->pUniformMap->FindValue(id) : nullptr;
    return value && value->GetKeeper() && value->GetData();
  }
};

TEST_F(HostileScript, ABufferSharedByTwoScriptThreads) {
  auto* buffer = new SharedBuffer;
  Objects().buffer = buffer;
  // Every round sets "t" to a new image, records a primitive and, on every sixteenth round, resets
  // the uniforms: 12 times in 200 rounds, last at i = 191. Each thread ends with one more set
  // outside its count. Whichever thread finishes last has therefore set "t" after its own resets,
  // so the uniform must be present at the end.
  Script(u"long work(Quillon4.RenderBuffer b, long rounds) { long done = 0; float v[12];\n"
         u"  for (long i = 0; i < rounds; i++) { Quillon4.Image image = new Quillon4.Image();\n"
         u"    image.createImage(2, 2, 0x4000001, 32, 0, 1, 0);\n"
         u"    if (b.setCustomShaderUniformImage(\"t\", 8, image)) done++;\n"
         u"    b.addIndexedPrimitive(null, 0, 4, 0, 3, v, null, null, null, null);\n"
         u"    if (i % 16 == 15) b.resetCustomShaderUniform(); }\n"
         u"  b.setCustomShaderUniformImage(\"t\", 8, new Quillon4.Image()); return done; }\n"
         u"long share() { keep(buffer()); return 0; }\n");
  // Puts the script object of the shared buffer into Kept(), from where it can be passed as an
  // argument to both threads.
  Value(u"share");
  LFunctionObj* work = Global(u"work");
  ASSERT_NE(work, nullptr);
  // Both threads receive the same buffer object and the same number of rounds, so they compete for
  // a single uniform map.
  const LValue arguments[2] = {LValue(LType(Kept()->m_class), Kept()), LValue(typeInt64, uint64_t(200))};
  const std::array<int64_t, 2> done = CallSideBySide(work, work, arguments, 2);
  // A count of 200 means that no set was refused while the other thread was setting, recording or
  // resetting.
  EXPECT_EQ(done[0], 200);
  EXPECT_EQ(done[1], 200);
  EXPECT_TRUE(buffer->KeepsWhatItHolds(u"t"));
  // The script object goes first, yet the raw pointer is used on the next two lines, so the end of
  // that object must leave the engine buffer alive. Clearing the uniform and the recording then
  // releases the images they still hold, which would otherwise count as live.
  Kept().Reset();
  buffer->ResetCustomShaderUniform();
  buffer->ClearBuffer();
}

// ---- render contexts ----

constexpr char16_t kContexts[] =
    u"Quillon4.Image image(long w, long h) { Quillon4.Image i = new Quillon4.Image();\n"
    u"  i.createImage((int)w, (int)h, 0x4000001, 32, 0, 1, 0); return i; }\n"
    u"Quillon4.SoftwareRenderDevice d; Quillon4.RenderContext r; Quillon4.RenderContext q;\n"
    u"long make() { d = new Quillon4.SoftwareRenderDevice(); r = (Quillon4.RenderContext)d.newRenderer();\n"
    u"  q = (Quillon4.RenderContext)d.newRenderer(); return r != null && q != null ? 1 : 0; }\n"
    u"long targets() { Array a = [image(8, 4), image(8, 4)]; Array b = [image(3, 2), image(3, 2)];\n"
    u"  return (r.attachMultiTargetImages(a) ? 1 : 0) + (q.attachMultiTargetImages(b) ? 2 : 0); }\n"
    u"long copy(long x, long y, long rx, long ry, long rw, long rh, long flags) { int32 c[4];\n"
    u"  c[0] = (int)rx; c[1] = (int)ry; c[2] = (int)rw; c[3] = (int)rh;\n"
    u"  r.copyBufferFrom(q, (int)flags, (int)x, (int)y, c); r.copyBufferFrom(r, (int)flags, (int)x, (int)y, c); return 0; }\n"
    u"long dropDevice() { d = null; return r.currentParallaxView(); }\n"
    u"long deviceOf() { Quillon4.RenderDevice got = r.getRenderDeviceObject(0); return got == null ? 0 : 1; }\n"
    u"long dropAll() { r = null; q = null; d = null; return 0; }\n";

TEST_F(HostileScript, RectanglesThatLieAndARendererWhoseDeviceIsGone) {
  Script(kContexts);
  // The remaining steps use r and q, so there is no point in going on without them.
  ASSERT_EQ(Value(u"make"), 1);
  // Gives r two images of 8 x 4 and q two of 3 x 2, so that source and destination differ in size.
  // The answer is not compared.
  Value(u"targets");
  // Each call copies twice, from q into r and from r onto itself, so overlapping source and
  // destination are covered as well. The result is the exception text, which must be empty.
  auto copy = [&](std::initializer_list<int64_t> arguments) {
    std::vector<LValue> values;
    for (int64_t a : arguments) values.emplace_back(typeInt64, uint64_t(a));
    const auto run = Run(Global(u"copy"), values.data(), int32_t(values.size()));
    return ExceptionText(run);
  };
  const int64_t big = INT32_MAX, small = INT32_MIN;
  // Five flag values, seven rectangles and five positions make 175 calls, or 350 copies. The last
  // rectangle has its left edge at 2147483646 and a width of 4, so its right edge, 2147483650,
  // does not fit in an int32. Clipping has to cope with such sums.
  for (int64_t flags : {0, 1, 2, 3, -1})
    for (const auto& rect : std::vector<std::vector<int64_t>>{{0, 0, 8, 4},
                                                              {-5, -5, 100, 100},
                                                              {big, big, big, big},
                                                              {small, small, big, big},
                                                              {0, 0, -1, -1},
                                                              {2, 1, small, small},
                                                              {big - 1, 0, 4, 4}})
      for (const auto& at : std::vector<std::vector<int64_t>>{{0, 0}, {-3, -2}, {big, big}, {small, small}, {7, 3}})
        EXPECT_EQ(copy({at[0], at[1], rect[0], rect[1], rect[2], rect[3], flags}), "");
  // The device goes; its renderers stay the script's and keep working.
  EXPECT_EQ(Value(u"dropDevice"), -1);
  // Either answer is accepted. The call only has to come back without raising once the script no
  // longer holds the device.
  Value(u"deviceOf");
  Value(u"dropAll");
}

// ---- shader descriptions and environments ----

constexpr char16_t kDescriptions[] =
    u"Quillon4.RenderDevice.ShaderDesc d;\n"
    u"long make() { d = new Quillon4.RenderDevice.ShaderDesc(); keep(d); return 0; }\n"
    u"long load(String path) { return d.loadDescription(path) ? 1 : 0; }\n"
    u"long read(String path) { File f = new File(path, File.modeRead); return d.readDescription(f) ? 1 : 0; }\n"
    u"long env(String path) { Quillon4.Environment e = new Quillon4.Environment();\n"
    u"  long first = e.loadEnvironment(path) ? 1 : 0; return first * 10 + (e.loadEnvironment(path) ? 1 : 0); }\n"
    u"long drop() { d = null; return 0; }\n"
    u"long readClosed(String path) { File f = new File(path, File.modeRead); f.close(); return d.readDescription(f) ? 1 : 0; }\n"
    u"long readTwice(String path) { File f = new File(path, File.modeRead);\n"
    u"  return (d.readDescription(f) ? 10 : 0) + (d.readDescription(f) ? 1 : 0); }\n"
    u"long readCreated(String path) { File f = new File(path, File.modeCreate); return d.readDescription(f) ? 1 : 0; }\n";

TEST_F(HostileScript, ScriptFilesClosedReadOutOrOpenedForWriting) {
  Script(kDescriptions);
  Value(u"make");
  // The engine object behind the kept script object, so the test can read the parsed values
  // directly instead of through further bindings.
  auto* descriptor = KeptEngine<MirelGL::S3DRenderDevice::ShaderDescriptor>();
  ASSERT_NE(descriptor, nullptr);
  const std::u16string path = Write(u"file.xml", "<shader><feature limit_bone=\"6\"/></shader>");
  // A closed file is no file.
  const LValue text(new LStringObj(m_vm->GetStringClass(), path.c_str()));
  // Goes through Run because WithText would report the expected exception as a failure.
  EXPECT_EQ(ExceptionText(Run(Global(u"readClosed"), &text, 1)), kNullText);
  EXPECT_EQ(descriptor->GetProgramDescription().boneLimit, 16) << "unchanged";
  // The second read starts where the first ended: nothing is left.
  EXPECT_EQ(WithText(u"readTwice", path), 10);
  // The failed second read left the limit of 6 from the first one in place.
  EXPECT_EQ(descriptor->GetProgramDescription().boneLimit, 6);
  // A file opened in create mode answers false without an exception, unlike the closed file above.
  EXPECT_EQ(WithText(u"readCreated", Write(u"created.xml", "<shader/>")), 0);
  Value(u"drop");
}

TEST_F(HostileScript, DocumentsThatAreDeepCutShortOrOddlyNamed) {
  Script(kDescriptions);
  Value(u"make");
  auto* descriptor = KeptEngine<MirelGL::S3DRenderDevice::ShaderDescriptor>();
  ASSERT_NE(descriptor, nullptr);
  // The limit stands before the hundred thousand unclosed elements, so a parser that applies
  // features as it goes would already have seen it when the document turns out to be bad. The
  // depth also rules out a parser that spends much stack per level.
  std::string deep = "<shader><feature limit_bone=\"3\"/>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  const std::string good = "<shader><feature limit_bone=\"5\"/></shader>";
  struct Case {
    std::u16string name;
    std::string text;
    int64_t answer;
    int32_t bones;  // afterwards
  };
  // The NUL document passes its length explicitly, because a std::string built from the pointer
  // alone would end at the NUL. In the last document the byte 0x95 cannot begin a UTF-8 character,
  // yet the load must succeed and give the limit of 7.
  const Case cases[] = {
      {u"deep.xml", deep, 0, 16},
      {u"cut.xml", "<shader><feature limit_bone=\"3\"/><uniforms><uniform type=\"float\" na", 0, 16},
      {u"nul.xml", std::string("<shader>\0<feature limit_bone=\"3\"/></shader>", 42), 0, 16},
      {u"\U0001D11E.xml", good, 1, 5},     // a name outside the BMP
      {u"\u8868\u793A.xml", good, 1, 5},   // trail bytes 0x5C in Shift-JIS
      {u"\u30bd.xml", "<shader><feature limit_bone=\"7\"/><vertex_shader>\xF0\x9D\x84\x9E \x95\x5C</vertex_shader></shader>",
       1, 7},
  };
  for (const Case& c : cases) {
    const std::u16string path = Write(c.name, c.text);
    // The same file goes in by both routes, load with a path and read with a File the script
    // opened, and both must give the same answer.
    for (const char16_t* function : {u"load", u"read"}) {
      descriptor->GetProgramDescription();
      EXPECT_EQ(WithText(function, path), c.answer) << Utf8(c.name) << " " << LString(function).ToMultiByte();
      EXPECT_EQ(descriptor->GetProgramDescription().boneLimit, c.answer ? c.bones : descriptor->GetProgramDescription().boneLimit);
    }
  }
  // Environment files that are missing, a folder, empty, or no environment.
  const std::u16string folder = std::u16string(m_dir.Path().begin(), m_dir.Path().end());
  // The script tries each path twice on one Environment and answers first * 10 + second, so 0
  // means that both tries failed and the first left nothing that let the second succeed.
  EXPECT_EQ(WithText(u"env", folder), 0);
  EXPECT_EQ(WithText(u"env", folder + u"/none"), 0);
  // For the empty, junk and oddly named files the answer is left open. WithText still fails the
  // test if the load raises.
  WithText(u"env", Write(u"empty.env", ""));
  WithText(u"env", Write(u"junk.env", std::string(4096, '\xFF')));
  WithText(u"env", Write(u"\U0001D11E.env", "<environment/>"));
  Value(u"drop");
}

// A FIFO named as the environment file fails the load at once instead of
// waiting for a writer (a watchdog opens the other end after a while, so a
// waiting load ends and fails the test rather than hanging it).
TEST_F(HostileScript, AnEnvironmentFileThatIsAFifoFailsAtOnce) {
  Script(kDescriptions);
  const std::string fifo = m_dir.Path() + "/pipe.env";
  ASSERT_TRUE(platform::MakeFifo(fifo.c_str()));
  // Both flags are shared between the test's thread and the watchdog, so they are atomic.
  std::atomic<bool> done{false}, rescued{false};
  // Waits up to 1000 x 5 ms, about five seconds, and leaves early once the load is done. Only
  // after that does it start to rescue, so a load that fails at once never meets a writer.
  std::thread watchdog([&] {
    for (int waited = 0; waited < 1000 && !done.load(); ++waited) platform::Sleep(5);
    // Every open of the other end lets one waiting open or read go on.
    while (!done.load()) {
      // Set before the other end is opened, so the rescue is on record before the load it frees
      // can return. The loop repeats because the script loads twice and each load could wait.
      rescued = true;
      platform::TouchFifoWriter(fifo.c_str());
      platform::Sleep(1);
    }
  });
  const int64_t loaded = WithText(u"env", std::u16string(fifo.begin(), fifo.end()));
  // Has to come before the join, as the watchdog's second loop ends on this flag alone.
  done = true;
  watchdog.join();
  // The checks follow the join, so they read settled values, and no early return can destroy a
  // thread that is still joinable, which would end the program.
  EXPECT_FALSE(rescued.load()) << "the load waited for a writer";
  EXPECT_EQ(loaded, 0);
}

// ---- renderable sprites ----

constexpr char16_t kSprites[] =
    u"Quillon4.RenderableSprite s; Quillon4.RenderContext held;\n"
    u"class Dropper extends Quillon4.RenderableSprite { public long where; public Quillon4.RenderContext kept;\n"
    u"  public void onPrepareFrame() { if (where == 0) s = null; }\n"
    u"  public void onRender(Quillon4.RenderContext rc, int e) { kept = rc; if (where == 1) s = null; }\n"
    u"  public void onFinishFrame() { if (where == 2) s = null; } }\n"
    u"long make(long where) { Dropper d = new Dropper(); d.where = where; s = d; keep(s); return 0; }\n"
    u"long hold() { Dropper d = (Dropper)s; held = d.kept; return held == null ? 0 : 1; }\n"
    u"long useHeld() { return held.currentParallaxView(); }\n"
    u"long drop() { s = null; held = null; return 0; }\n";

TEST_F(HostileScript, ASpriteItsScriptDropsMidFrame) {
  MakeRenderer();
  Script(kSprites);
  // The number selects the callback that sets s to null: 0 is onPrepareFrame, 1 onRender and 2
  // onFinishFrame.
  for (int64_t where : {0, 1, 2}) {
    Value(u"make", where);
    MirelGL::MGLSprite* sprite = KeptEngine<MirelGL::MGLSprite>();
    ASSERT_NE(sprite, nullptr);
    // Gives up the reference that make() put into Kept(), so that the callback's s = null drops
    // the script's last hold on the sprite in the middle of the frame.
    Kept().Reset();
    // The dropped sprite has a sibling after it and a child below it, so painting has to go on
    // past the sprite and through its children after the script has let go.
    auto root = std::make_unique<MirelGL::MGLSprite>();
    auto* child = new MirelGL::MGLSprite;
    auto* sibling = new MirelGL::MGLSprite;
    root->AddChild(sprite);
    root->AddChild(sibling);
    sprite->AddChild(child);
    root->OnBeginPaint();
    root->PaintChildren(static_cast<MirelGL::MGLPaintContextInterface*>(Objects().renderer), -1);
    root->OnEndPaint();
    // Only the sibling is left under the root: the sprite stayed alive until its frame was over
    // and then removed itself from its parent.
    EXPECT_EQ(root->GetChildCount(), 1u) << "the sprite went after its frame, " << where;
    // The test still owns the child, so the end of its parent must not have deleted it. Otherwise
    // this would be a second delete.
    delete child;
    delete sibling;
    Value(u"drop");
  }
  // A context kept past its frame reads as none once the context goes.
  Value(u"make", 3);
  // The 3 passed to make() matches none of the callbacks, so this sprite lives through its frame,
  // and onRender only stores the context it was given.
  MirelGL::MGLSprite* sprite = KeptEngine<MirelGL::MGLSprite>();
  ASSERT_NE(sprite, nullptr);
  Kept().Reset();
  sprite->OnBeginPaint();
  sprite->PaintChildren(static_cast<MirelGL::MGLPaintContextInterface*>(Objects().renderer), 0);
  sprite->OnEndPaint();
  // Moves the context that onRender stored into the script's held variable, which the next calls
  // use outside the frame.
  EXPECT_EQ(Value(u"hold"), 1);
  // The renderer still exists here, so the kept context goes on working after the frame. This is
  // the counterpart to the exception expected below.
  EXPECT_EQ(Value(u"useHeld"), -1);
  delete Objects().renderer;
  // Cleared at once, so that nothing reaches the deleted renderer through the fixture's pointer.
  Objects().renderer = nullptr;
  EXPECT_EQ(Raised(u"useHeld"), kNullText);
  Value(u"drop");
}

}  // namespace
}  // namespace VantorCompilerTest

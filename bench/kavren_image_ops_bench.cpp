// Kavren "Image.halfBlendImage" and "Image.fillImage" on 1920 x 1080 32-bit
// images, called from script (binding overhead plus the primitive), against
// pixman_image_composite32 with PIXMAN_OP_ADD and PIXMAN_OP_SRC on buffers
// of the same size. Compare the times per call (the pixman ADD is a
// saturating add, the closest one-pass blend pixman offers).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <vector>

#include "bench/kavren_bench_machine.h"
#include "common/mirelgl/mgl_image.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A machine with two kept images and one compiled statement run per call.
class ScriptImages : bench_support::KavrenBenchMachine {
 public:
  explicit ScriptImages(const char16_t* statement) : KavrenBenchMachine(0x10) {
    Keep(u"a", u"var i = new Image(); i.createImage(1920, 1080, Image.formatARGB); i.fillImage(0x40404040); return i;");
    Keep(u"b", u"var i = new Image(); i.createImage(1920, 1080, Image.formatARGB); i.fillImage(0x20202020); return i;");
    m_script = Compile(statement);
  }
  bool Call() {
    if (!m_script) return false;
    Kavren::KSCodeStream stream(m_script, 0, -1);
    Kavren::KSObject* value = m_ctx->RunCode(stream, nullptr);
    m_ctx->ReleaseObject(value);
    if (m_ctx->HasException()) {
      m_ctx->ClearException();
      return false;
    }
    return true;
  }

 private:
  // The value the text returns, kept as the machine member name.
  void Keep(const char16_t* name, const char16_t* text) {
    if (Kavren::KSObject* value = Evaluate(text)) m_ctx->ReleaseObject(m_vm->CreateMember(m_ctx, name, value));
  }
};

void ScriptHalfBlend(benchmark::State& state) {
  ScriptImages images(u"a.halfBlendImage(b);");
  for (auto _ : state)
    if (!images.Call()) state.SkipWithError("script failed");
}
void ScriptFill(benchmark::State& state) {
  ScriptImages images(u"a.fillImage(0x80FF8040);");
  for (auto _ : state)
    if (!images.Call()) state.SkipWithError("script failed");
}

// The same primitive called from C++: what the binding adds is the rest.
void EngineHalfBlend(benchmark::State& state) {
  bench_support::EnsureSystem();
  MirelGL::MGLImage a, b;
  a.CreateImage(kWidth, kHeight, MirelGL::formatARGB, 32, 0);
  b.CreateImage(kWidth, kHeight, MirelGL::formatARGB, 32, 0);
  for (auto _ : state)
    if (a.HalfBlendImage(&b, 0, 0, nullptr) != 0) state.SkipWithError("primitive failed");
}

// pixman on buffers of the same size.
class PixmanImages {
 public:
  PixmanImages() : m_a(kWidth * kHeight, 0x40404040u), m_b(kWidth * kHeight, 0x20202020u) {
    m_dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, m_a.data(), kWidth * 4);
    m_src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, m_b.data(), kWidth * 4);
    pixman_color_t colour = {0xFFFF, 0x8080, 0x4040, 0x8080};
    m_solid = pixman_image_create_solid_fill(&colour);
  }
  ~PixmanImages() {
    pixman_image_unref(m_dst);
    pixman_image_unref(m_src);
    pixman_image_unref(m_solid);
  }
  void Composite(pixman_op_t op, pixman_image_t* src) {
    pixman_image_composite32(op, src, nullptr, m_dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  }
  pixman_image_t* Source() { return m_src; }
  pixman_image_t* Solid() { return m_solid; }

 private:
  std::vector<uint32_t> m_a, m_b;
  pixman_image_t* m_dst = nullptr;
  pixman_image_t* m_src = nullptr;
  pixman_image_t* m_solid = nullptr;
};

void PixmanAdd(benchmark::State& state) {
  PixmanImages images;
  for (auto _ : state) images.Composite(PIXMAN_OP_ADD, images.Source());
}
void PixmanSrcFill(benchmark::State& state) {
  PixmanImages images;
  for (auto _ : state) images.Composite(PIXMAN_OP_SRC, images.Solid());
}

BENCHMARK(ScriptHalfBlend)->Unit(benchmark::kMicrosecond);
BENCHMARK(EngineHalfBlend)->Unit(benchmark::kMicrosecond);
BENCHMARK(PixmanAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScriptFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(PixmanSrcFill)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Kavren "CRC32Context.stream" and "MD5DigestContext.stream" over 64 MiB
// from script in 1 MiB pieces (one script loop per iteration), against
// zlib's crc32 and OpenSSL's MD5 over the same 64 pieces of the same
// random bytes, side by side. Before timing, the script's results must
// equal the peers'.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "bench/kavren_bench_machine.h"
#include "kavren/ks_array_buffer.h"

// OpenSSL 3 marks the one-call MD5 deprecated; it is the peer named here.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr uint32_t kPiece = 1u << 20;
constexpr int kPieces = 64;

// A machine keeping one 1 MiB Uint8Pointer "p" of random bytes and one
// compiled loop over it.
class ScriptDigest : bench_support::KavrenBenchMachine {
 public:
  // With the system group: no trace of the declarations it completes.
  explicit ScriptDigest(const char16_t* loop) : KavrenBenchMachine(0x01 | 0x04) {
    Kavren::KSObject* value = Evaluate(u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(1048576); return p;");
    auto* pointer = Kavren::ks_cast<Kavren::KSTypedArrayPointer>(value ? value->GetObject() : nullptr);
    m_pBytes = pointer ? pointer->GetAddress(kPiece) : nullptr;
    if (m_pBytes) {
      std::mt19937 rng(11);
      for (uint32_t i = 0; i < kPiece; ++i) m_pBytes[i] = static_cast<uint8_t>(rng());
      // The member takes over the value's reference.
      m_ctx->ReleaseObject(m_vm->CreateMember(m_ctx, u"p", value));
    } else {
      m_ctx->ReleaseObject(value);
    }
    m_script = Compile(loop);
  }
  const uint8_t* Bytes() const { return m_pBytes; }
  // The loop's result as text, or empty after an exception.
  std::u16string Call() {
    if (!m_script || !m_pBytes) return u"";
    Kavren::KSCodeStream stream(m_script, 0, -1);
    Kavren::KSObject* value = m_ctx->RunCode(stream, nullptr);
    std::u16string text;
    MSystem::SString s;
    if (value && value->ToString(s)) text.assign(s.GetString(), s.GetTextLength());
    m_ctx->ReleaseObject(value);
    if (m_ctx->HasException()) {
      m_ctx->ClearException();
      return u"";
    }
    return text;
  }

 private:
  uint8_t* m_pBytes = nullptr;
};

constexpr char16_t kCrcLoop[] =
    u"var c = new CRC32Context(); for (var i = 0; i < 64; i++) c.stream(p, 1048576); return c.getCRC32();";
constexpr char16_t kMd5Loop[] =
    u"var m = new MD5DigestContext(); for (var i = 0; i < 64; i++) m.stream(p, 1048576); m.flush(); "
    u"return m.getDigestHex();";

uLong ZlibCrc(const uint8_t* bytes) {
  uLong crc = crc32(0, nullptr, 0);
  for (int i = 0; i < kPieces; ++i) crc = crc32(crc, bytes, kPiece);
  return crc;
}

std::u16string OpenSslMd5Hex(const uint8_t* bytes) {
  MD5_CTX md5;
  MD5_Init(&md5);
  for (int i = 0; i < kPieces; ++i) MD5_Update(&md5, bytes, kPiece);
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &md5);
  std::u16string hex;
  static const char kDigits[] = "0123456789ABCDEF";
  for (unsigned char b : digest) {
    hex += char16_t(kDigits[b >> 4]);
    hex += char16_t(kDigits[b & 15]);
  }
  return hex;
}

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * kPieces * kPiece); }

void ScriptCrc32(benchmark::State& state) {
  ScriptDigest digest(kCrcLoop);
  if (!digest.Bytes() || digest.Call() != std::u16string(u"") + [&] {
        std::string n = std::to_string(ZlibCrc(digest.Bytes()));
        return std::u16string(n.begin(), n.end());
      }()) {
    state.SkipWithError("the script's CRC-32 differs from zlib's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(digest.Call());
  SetBytes(state);
}

void ZlibCrc32(benchmark::State& state) {
  ScriptDigest digest(kCrcLoop);  // the same bytes
  for (auto _ : state) benchmark::DoNotOptimize(ZlibCrc(digest.Bytes()));
  SetBytes(state);
}

void ScriptMd5(benchmark::State& state) {
  ScriptDigest digest(kMd5Loop);
  if (!digest.Bytes() || digest.Call() != OpenSslMd5Hex(digest.Bytes())) {
    state.SkipWithError("the script's MD5 differs from OpenSSL's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(digest.Call());
  SetBytes(state);
}

void OpenSslMd5(benchmark::State& state) {
  ScriptDigest digest(kMd5Loop);
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslMd5Hex(digest.Bytes()));
  SetBytes(state);
}

BENCHMARK(ScriptCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptMd5)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslMd5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A 32 MB mesh set through its block and Base64 text (MeasureBlock +
// WriteBlock + GetText, then SetText) against libb64 encoding and decoding
// the same block bytes. Bytes processed are the block's in every case, so
// the MB/s compare directly.
#include <benchmark/benchmark.h>

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

#include <string>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "system/s_system.h"
#include "system/s_text_encoding.h"

namespace {

using namespace MirelGL;

// Ten meshes of 64,000 vertices with every array (48 bytes a vertex) and
// one index a vertex: 10 x 64,000 x 52 bytes, about 33 MB.
constexpr uint32_t kMeshes = 10, kVertices = 64000;

struct Field {
  S3DMeshData set;
  std::vector<unsigned char> block;
  std::string narrowText;
  Field() {
    MSystem::Initialize();
    for (uint32_t k = 0; k < kMeshes; ++k) {
      auto* m = new S3DMeshData::Mesh;
      m->m_primitiveType = 4;
      m->m_vertexCount = kVertices;
      m->m_indexCount = kVertices;
      m->m_primitiveCount = int32_t(kVertices / 3);
      m->m_positions.SetLength(kVertices);
      m->m_normals.SetLength(kVertices);
      m->m_texCoords.SetLength(kVertices);
      m->m_colors.SetLength(kVertices);
      m->m_indices.SetLength(kVertices);
      for (uint32_t i = 0; i < kVertices; ++i) {
        const float f = float(i) * 0.001f + float(k);
        m->m_positions[i] = S4DFloatVector{f, -f, f * 0.5f, 0.0f};
        m->m_normals[i] = S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f};
        m->m_texCoords[i] = S2DFloatVector{f, 1.0f - f};
        m->m_colors[i] = S3DColor{0xFF000000u | i, k};
        m->m_indices[i] = i;
      }
      set.AppendMesh(m);
    }
    MSystem::SArray<unsigned char> bytes;
    const uint32_t size = set.WriteToBytes(bytes);
    block.assign(bytes.GetData(), bytes.GetData() + size);
    const std::u16string wide = set.GetText();
    narrowText.assign(wide.begin(), wide.end());
  }
};

Field& TheField() {
  static Field field;
  return field;
}

void BM_MeshSetToText(benchmark::State& state) {
  Field& f = TheField();
  for (auto _ : state) {
    for (uint32_t k = 0; k < kMeshes; ++k) f.set.NotifyMeshChanged(f.set.GetMeshAt(k));
    benchmark::DoNotOptimize(f.set.GetText());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.block.size()));
}
BENCHMARK(BM_MeshSetToText)->Unit(benchmark::kMillisecond);

void BM_MeshSetFromText(benchmark::State& state) {
  Field& f = TheField();
  const std::u16string text = f.set.GetText();
  S3DMeshData other;
  for (auto _ : state) benchmark::DoNotOptimize(other.SetText(text.c_str()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.block.size()));
}
BENCHMARK(BM_MeshSetFromText)->Unit(benchmark::kMillisecond);

// The system layer's decoder alone over the same text: what of SetText is
// the decoding and what the reading of the block.
void BM_SystemDecodeOnly(benchmark::State& state) {
  Field& f = TheField();
  const std::u16string text = f.set.GetText();
  for (auto _ : state) {
    MSystem::SArray<unsigned char> bytes;
    benchmark::DoNotOptimize(MSystem::DecodeBase64(bytes, text.c_str(), int32_t(text.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.block.size()));
}
BENCHMARK(BM_SystemDecodeOnly)->Unit(benchmark::kMillisecond);

void BM_Libb64Encode(benchmark::State& state) {
  Field& f = TheField();
  std::string out(f.block.size() * 2 + 16, '\0');
  for (auto _ : state) {
    base64_encodestate s;
    base64_init_encodestate(&s);
    int n = base64_encode_block(reinterpret_cast<const char*>(f.block.data()), int(f.block.size()), &out[0], &s);
    n += base64_encode_blockend(&out[size_t(n)], &s);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.block.size()));
}
BENCHMARK(BM_Libb64Encode)->Unit(benchmark::kMillisecond);

void BM_Libb64Decode(benchmark::State& state) {
  Field& f = TheField();
  std::vector<char> out(f.block.size() + 16);
  for (auto _ : state) {
    base64_decodestate s;
    base64_init_decodestate(&s);
    benchmark::DoNotOptimize(base64_decode_block(f.narrowText.data(), int(f.narrowText.size()), out.data(), &s));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.block.size()));
}
BENCHMARK(BM_Libb64Decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// GLB files assembled by the tests: a JSON document (nlohmann-json) and
// one BIN chunk, with helpers for views, accessors and PNG images, and an
// importer that records its messages.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "support/glb_container.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"

namespace gltf_test {

using json = nlohmann::json;
using Blob = std::vector<uint8_t>;

// Glb's methods append JSON objects to doc and bytes to bin and return the index of the new
// element, so a test builds upwards: views and accessors first, then the meshes, nodes and scenes
// that name them by those indices. Bytes joins both parts into one GLB without changing either.
// GLTFReadTest::Read sends that GLB through a new importer into the fixture's model and keeps the
// importer, so its messages can be checked afterwards.
constexpr int kByte = 5120, kUByte = 5121, kShort = 5122, kUShort = 5123, kInt = 5124, kUInt = 5125, kFloat = 5126;

inline void Put32(Blob& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// PNG stores chunk lengths, checksums and image sizes with the high byte first.
inline void PutBE32(Blob& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A GLB under construction.
struct Glb {
  json doc = {{"asset", {{"version", "2.0"}}}};
  Blob bin;

  // The list is created on first use. The result is the zero-based index by which other glTF
  // objects refer to the item.
  int Add(const char* list, json item) {
    if (!doc.contains(list)) doc[list] = json::array();
    doc[list].push_back(std::move(item));
    return static_cast<int>(doc[list].size()) - 1;
  }
  // Bytes appended to the BIN chunk (4-aligned) under a new view.
  int View(const void* data, size_t n, size_t stride = 0) {
    while (bin.size() % 4) bin.push_back(0);
    // The offset is taken after the padding and before the bytes go in: with 5 bytes in bin, three
    // zeros follow and the view starts at 8.
    json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", n}};
    if (stride) view["byteStride"] = stride;
    const auto* p = static_cast<const uint8_t*>(data);
    bin.insert(bin.end(), p, p + n);
    return Add("bufferViews", view);
  }
  // count is in elements, not components, and offset is relative to the start of the view.
  int Accessor(int view, int componentType, size_t count, const char* type, size_t offset = 0) {
    json a = {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}};
    if (offset) a["byteOffset"] = offset;
    return Add("accessors", a);
  }
  // Floats packed, n per element.
  int Floats(const std::vector<float>& v, const char* type, size_t perElement) {
    // Six floats as VEC3 give a view of 24 bytes and a count of 2.
    return Accessor(View(v.data(), v.size() * 4), kFloat, v.size() / perElement, type);
  }
  int Vec3(const std::vector<float>& v) { return Floats(v, "VEC3", 3); }
  // Integers of a component type, packed (or strided), one per component.
  int Integers(const std::vector<uint32_t>& v, int componentType, const char* type, size_t perElement,
               size_t stride = 0) {
    const size_t size = componentType == kByte || componentType == kUByte ? 1
                        : componentType == kShort || componentType == kUShort ? 2 : 4;
    const size_t element = size * perElement, step = stride ? stride : element;
    const size_t count = v.size() / perElement;
    // The last element carries no stride padding: two elements of three shorts with stride 8 take
    // 8 + 6 = 14 bytes. The 0xEE in the gaps shows up in the values if a reader ignores the
    // stride.
    Blob bytes(count ? (count - 1) * step + element : 0, 0xEE);
    // Copies the low bytes of each value, which relies on a little-endian host. The number of
    // values must be a multiple of perElement, because count rounds down while this loop visits
    // every value.
    for (size_t i = 0; i < v.size(); ++i)
      std::memcpy(bytes.data() + (i / perElement) * step + (i % perElement) * size, &v[i], size);
    return Accessor(View(bytes.data(), bytes.size(), stride), componentType, count, type);
  }
  int Indices(const std::vector<uint32_t>& v, int componentType = kUInt) {
    return Integers(v, componentType, "SCALAR", 1);
  }
  int Material(json m = json::object()) { return Add("materials", std::move(m)); }
  int Mesh(json primitives, const std::string& name = "") {
    json m = {{"primitives", std::move(primitives)}};
    if (!name.empty()) m["name"] = name;
    return Add("meshes", m);
  }
  int Node(json n = json::object()) { return Add("nodes", std::move(n)); }
  // The scene is not made the default one; a test that needs that sets the key in doc itself.
  int Scene(std::vector<int> nodes) { return Add("scenes", json{{"nodes", nodes}}); }
  // An image whose bytes sit in a view of the BIN chunk.
  int Image(const Blob& png, const std::string& name = "") {
    json i = {{"bufferView", View(png.data(), png.size())}, {"mimeType", "image/png"}};
    if (!name.empty()) i["name"] = name;
    return Add("images", i);
  }
  int Texture(int source, int sampler = -1) {
    json t = {{"source", source}};
    if (sampler >= 0) t["sampler"] = sampler;
    return Add("textures", t);
  }

  Blob Bytes() const {
    json d = doc;
    // Added to the copy, so the length matches bin at this call and a test may go on building and
    // call Bytes again.
    if (!bin.empty()) d["buffers"] = json::array({json{{"byteLength", bin.size()}}});
    return test_support::PackGlb(d.dump(), bin);
  }
};

// A PNG of the samples (row after row, channels 1 to 4, 8 or 16 bits,
// 16-bit samples given as values up to 65535).
inline Blob Png(uint32_t w, uint32_t h, int channels, int bits, const std::vector<uint32_t>& samples) {
  // Indexed by channel count: 1 is grey, 2 grey with alpha, 3 RGB, 4 RGBA.
  static const uint8_t kColorType[5] = {0, 0, 4, 2, 6};
  Blob raw;
  const size_t bytes = bits / 8;
  for (uint32_t y = 0; y < h; ++y) {
    // Each PNG row starts with its filter type; 0 means the samples are stored unfiltered.
    raw.push_back(0);
    for (uint32_t x = 0; x < w * uint32_t(channels); ++x) {
      // Samples repeat when there are too few, so three of them fill an RGB image with one colour;
      // an empty list gives zeros.
      const uint32_t v = samples.empty() ? 0 : samples[(size_t(y) * w * channels + x) % samples.size()];
      if (bytes == 2) raw.push_back(uint8_t(v >> 8));
      raw.push_back(uint8_t(v));
    }
  }
  // The buffer starts at zlib's worst case; compress then sets packedSize to the real length, to
  // which it is cut.
  uLongf packedSize = compressBound(raw.size());
  Blob packed(packedSize);
  compress(packed.data(), &packedSize, raw.data(), raw.size());
  packed.resize(packedSize);
  Blob out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The checksum covers the type and the body but not the length, so start is taken after the
  // length is written.
  auto chunk = [&out](const char* type, const Blob& body) {
    PutBE32(out, uint32_t(body.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    PutBE32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
  };
  Blob ihdr;
  PutBE32(ihdr, w);
  PutBE32(ihdr, h);
  ihdr.insert(ihdr.end(), {uint8_t(bits), kColorType[channels], 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

// Keeps every message the importer reports.
class RecordingImporter : public MirelGL::S3DModelGLTFImporter {
 public:
  // A null message is kept as an empty text, so the number of entries still equals the number of
  // reports.
  void OnImportError(const char16_t* message) override { errors.emplace_back(message ? message : u""); }
  void OnImportWarning(const char16_t* message) override { warnings.emplace_back(message ? message : u""); }
  std::vector<std::u16string> errors;
  std::vector<std::u16string> warnings;
};

// A model read from a GLB by a recording importer; the heap balances
// after both are gone.
class GLTFReadTest : public HeapBalancedTest {
 protected:
  // The base class goes first here and last in TearDown, so the model and importer are created and
  // deleted inside the span it checks.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new MirelGL::S3DModelBuffer;
  }
  void TearDown() override {
    delete importer;
    delete model;
    HeapBalancedTest::TearDown();
  }
  // Each call replaces the importer, so the messages are those of the latest read, but the model
  // stays the same object. The file exists only during the call.
  int32_t Read(const Glb& g) {
    delete importer;
    importer = new RecordingImporter;
    const Blob bytes = g.Bytes();
    test_support::MemoryFile file(bytes);
    return importer->ReadModel(model, &file);
  }
  MirelGL::S3DModelBuffer* model = nullptr;
  RecordingImporter* importer = nullptr;
};

}  // namespace gltf_test

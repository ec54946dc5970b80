// S3DGLTFDocument: the parsed glTF document of the glTF importer, and the
// checked view of its accessors.
//
// This header is the one place that includes tinygltf (and through it the
// JSON library); only the importer's own sources include it, so nothing
// else compiles them.
//
// Loading rules that always hold:
//  - no file is ever opened: the file-system callbacks answer that no file
//    exists and refuse to read or write, so a buffer or image "uri" naming
//    a file fails; the GLB's BIN chunk and "data:" URIs still load;
//  - an image is decoded only when it is a PNG or JPEG file whose encoded
//    bytes lie inside their buffer, its sides are at most maxImageSide, its decoded size at
//    most maxImageBytes and the images decoded so far leave room for it
//    in imageBudget; it keeps the file's own channel count (1 to 4)
//    at 8 bits per channel;
//  - the bytes decoded from accessors in all are bounded by decodeBudget;
//  - the JSON chunk is refused when its arrays and objects nest deeper
//    than maxJsonDepth, since the parser converts values recursively.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <tiny_gltf.h>

#include "system/s_string.h"

namespace MirelGL {

struct S3DGLTFDocument {
  static constexpr int32_t maxImageSide = 16384;
  static constexpr uint64_t maxImageBytes = uint64_t{256} << 20;
  static constexpr uint32_t maxJsonDepth = 512;

  tinygltf::Model model;

  // Bytes the import may still decode from accessors (and give morph
  // targets): accessors shared by many primitives or targets cannot make a
  // small file take unbounded memory. Set when the bytes are parsed.
  uint64_t decodeBudget = 0;
  uint64_t fileBytes = 0;  // the bytes parsed last
  // Pixels the parse may still decode: any one image of the largest size,
  // and more in proportion to the file, so that many images sharing one
  // small encoded image cannot take unbounded memory.
  uint64_t imageBudget = 0;
  static uint64_t ImageBudgetFor(uint64_t fileBytes) { return maxImageBytes + fileBytes * 64; }
  bool imageBudgetReported = false;
  static uint64_t DecodeBudgetFor(uint64_t fileBytes) { return fileBytes * 64 + (uint64_t{16} << 20); }
  // Each import of the document: the whole budget, names numbered afresh.
  void StartImport() {
    decodeBudget = DecodeBudgetFor(fileBytes);
    for (auto& suffixes : nextSuffix) suffixes.clear();
  }
  bool Charge(uint64_t bytes) {
    if (bytes > decodeBudget) return false;
    decodeBudget -= bytes;
    return true;
  }

  // Kinds of names the import makes unique, and for each base name the
  // first number not yet known to be taken (names are only ever added
  // during an import, so a number found taken stays taken; a number handed
  // out may stay unused when its item fails, so it is tried again).
  enum NameKind { nameTexture, nameMaterial, nameBone, nameMeshGroup, nameMorph, namePose, nameKindCount };
  std::unordered_map<std::u16string, int32_t> nextSuffix[nameKindCount];

  // base when it is free, else base followed by the first free number of
  // 1 to last (base + last when all are taken).
  template <class Taken>
  MSystem::SString UniqueName(NameKind kind, const MSystem::SString& base, int32_t last, Taken taken) {
    if (!taken(base.GetString())) return base;
    int32_t& next = nextSuffix[kind][std::u16string(base.GetString(), base.GetLength())];
    if (next < 1) next = 1;
    MSystem::SString tried;
    for (; next <= last; ++next) {
      tried = base;
      tried += MSystem::SString(next, 0, 10);
      if (!taken(tried.GetString())) return tried;
    }
    tried = base;
    tried += MSystem::SString(last, 0, 10);
    return tried;
  }

  // Parses GLB bytes into model: true on success; otherwise the error says
  // why (not a glTF file, truncated at byte N, the JSON error's line and
  // column, else the parser's text), beside the parser's warnings. Standard exceptions become the error text.
  bool LoadBinary(const uint8_t* bytes, uint32_t length, std::string& error, std::string& warning);
};

// One accessor of the document resolved to bytes: element i begins at
// data + i * stride and is elementSize bytes long, all inside its buffer,
// or inside dense when the accessor is sparse (the base elements, or
// zeros without a view, with the sparse elements put in place).
struct S3DGLTFAccessorView {
  S3DGLTFAccessorView() = default;
  S3DGLTFAccessorView(const S3DGLTFAccessorView&) = delete;
  S3DGLTFAccessorView& operator=(const S3DGLTFAccessorView&) = delete;

  const uint8_t* data = nullptr;
  uint64_t count = 0;
  uint64_t stride = 0;
  uint32_t elementSize = 0;
  int32_t componentType = 0;
  int32_t type = 0;         // tinygltf's type code (TINYGLTF_TYPE_...)
  uint32_t components = 0;  // per element: 1 scalar, 2 to 4 vectors, 16 MAT4
  bool normalized = false;  // integers stand for -1 .. 1 or 0 .. 1
  std::vector<uint8_t> dense;

  // Component c of element i, as a float (FLOAT) or zero-extended integer.
  float Float(uint64_t i, uint32_t c) const;
  uint32_t Unsigned(uint64_t i, uint32_t c) const;
  // The one decoder of normalized integers: signed types to -1 .. 1 (the
  // lowest value clamped to -1), unsigned ones to 0 .. 1; 0 for floats.
  double Normalized(uint64_t i, uint32_t c) const;
  // FLOAT and DOUBLE as stored, normalized integers decoded; other
  // integers give 0.
  double Real(uint64_t i, uint32_t c) const;
  // FLOAT, or one of the given integer types marked normalized.
  bool IsRealOf(bool unsignedByte, bool unsignedShort) const;
};

// Resolves accessor index of the document: false when the index, its view
// or buffer is missing, the accessor has no view and is not sparse, its
// component type or type is unknown, the view does not lie in its buffer,
// the stride is below the element size, or its elements do not lie in the
// view. A sparse accessor is made dense, its size charged to the decoding
// budget first; false when its count is not 1 to the accessor's count,
// its index type is not an unsigned byte, short or int, its index or value
// bytes do not lie in their views (which must be tightly packed), or the
// indices are not strictly increasing and below the accessor's count.
bool mglResolveGLTFAccessor(S3DGLTFDocument& doc, int32_t index, S3DGLTFAccessorView& view);

// Bytes per component of a glTF component type (0 for an unknown one; 8
// for DOUBLE, which only the animation keys read) and
// components per element of an accessor type (0 for an unknown one).
uint32_t mglGLTFComponentSize(int32_t componentType);
uint32_t mglGLTFComponentCount(int32_t type);

}  // namespace MirelGL

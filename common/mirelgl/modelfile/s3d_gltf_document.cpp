// The glTF document: loading GLB bytes through tinygltf with our own
// file-system callbacks and image decoder, and the checked accessor view.
#include "common/mirelgl/modelfile/s3d_gltf_document.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <nlohmann/json.hpp>

#include <stb/stb_image.h>

namespace MirelGL {

namespace {

// No file is read or written: a "uri" naming a file fails to load, so a
// document opened from an archive or a URL never reaches local files.
bool NoFileExists(const std::string&, void*) { return false; }
std::string SamePath(const std::string& path, void*) { return path; }
bool RefuseRead(std::vector<unsigned char>*, std::string* error, const std::string& path, void*) {
  if (error) *error += "External file refused: " + path + "\n";
  return false;
}
bool RefuseWrite(std::string* error, const std::string& path, const std::vector<unsigned char>&, void*) {
  if (error) *error += "External file refused: " + path + "\n";
  return false;
}

// An image the decoder refuses stays in the document without pixels
// (component 0), so the import reports it by name and the rest loads.
void LeaveUndecoded(tinygltf::Image* image) {
  image->width = 0;
  image->height = 0;
  image->component = 0;
  image->bits = 8;
  image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
  image->image.clear();
}

// The parser hands over an image stored in a buffer view without checking
// that the view lies in its buffer: the view is checked here before a
// byte of it is read.
bool EncodedBytesInBuffer(const tinygltf::Model& model, const tinygltf::Image& image) {
  if (image.bufferView < 0) return true;  // decoded from a data URI: its own bytes
  if (static_cast<size_t>(image.bufferView) >= model.bufferViews.size()) return false;
  const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(image.bufferView)];
  if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) return false;
  const size_t size = model.buffers[static_cast<size_t>(view.buffer)].data.size();
  return view.byteOffset <= size && view.byteLength <= size - view.byteOffset;
}

bool IsPngOrJpeg(const unsigned char* bytes, int size) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const unsigned char kJpeg[3] = {0xFF, 0xD8, 0xFF};
  return (size >= 8 && std::memcmp(bytes, kPng, 8) == 0) || (size >= 3 && std::memcmp(bytes, kJpeg, 3) == 0);
}

bool DecodeImage(tinygltf::Image* image, const int, std::string*, std::string* warning, int, int,
                 const unsigned char* bytes, int size, void* user) {
  auto* doc = static_cast<S3DGLTFDocument*>(user);
  LeaveUndecoded(image);
  if (!bytes || size <= 0 || (doc && !EncodedBytesInBuffer(doc->model, *image))) {
    if (warning) *warning += "Image bytes outside their buffer.\n";
    return true;
  }
  // glTF images are PNG or JPEG: the decoders of stb's other formats never
  // see the file's bytes.
  if (!IsPngOrJpeg(bytes, size)) return true;
  int width = 0, height = 0, components = 0;
  if (!stbi_info_from_memory(bytes, size, &width, &height, &components)) return true;
  if (width <= 0 || height <= 0 || width > S3DGLTFDocument::maxImageSide ||
      height > S3DGLTFDocument::maxImageSide || components < 1 || components > 4)
    return true;
  const uint64_t decoded = uint64_t(width) * uint64_t(height) * uint64_t(components);
  if (decoded > S3DGLTFDocument::maxImageBytes) return true;
  if (doc) {
    if (decoded > doc->imageBudget) {
      if (warning && !doc->imageBudgetReported) *warning += "Image decoding budget exhausted.\n";
      doc->imageBudgetReported = true;
      return true;
    }
    doc->imageBudget -= decoded;
  }
  int w = 0, h = 0, c = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes, size, &w, &h, &c, components);
  if (!pixels) return true;
  if (w == width && h == height) {
    image->width = w;
    image->height = h;
    image->component = components;
    image->image.assign(pixels, pixels + size_t(w) * size_t(h) * size_t(components));
  }
  stbi_image_free(pixels);
  return true;
}

// The deepest nesting of arrays and objects in JSON text, counted outside
// strings; stops counting once past limit.
uint32_t JsonDepth(const uint8_t* text, uint64_t length, uint32_t limit) {
  uint32_t depth = 0, deepest = 0;
  bool inString = false;
  for (uint64_t i = 0; i < length; ++i) {
    const uint8_t c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) break;
    } else if ((c == ']' || c == '}') && depth) {
      --depth;
    }
  }
  return deepest;
}

uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The parser reads the sparse fields (and an accessor's view) as int,
// keeping the low 32 bits of a larger number, so 2^32 + 1 elements would
// read as 1 and a view past 32 bits as another view or none. Each of them
// that does not equal the file's own number makes its accessor refused
// (a sparse count of 0). Only files with sparse accessors are parsed again.
void RefuseAliasedSparseFields(tinygltf::Model& model, const uint8_t* text, uint64_t length) {
  bool any = false;
  for (const tinygltf::Accessor& accessor : model.accessors) any = any || accessor.sparse.isSparse;
  if (!any) return;
  const nlohmann::json doc = nlohmann::json::parse(text, text + length, nullptr, false);
  const nlohmann::json* accessors = doc.is_object() && doc.contains("accessors") ? &doc["accessors"] : nullptr;
  for (size_t i = 0; i < model.accessors.size(); ++i) {
    tinygltf::Accessor& accessor = model.accessors[i];
    if (!accessor.sparse.isSparse) continue;
    if (!accessors || !accessors->is_array() || i >= accessors->size()) {
      accessor.sparse.count = 0;
      continue;
    }
    const nlohmann::json& given = (*accessors)[i];
    const auto& sparse = accessor.sparse;
    const struct {
      const char* pointer;
      int64_t read;
    } fields[] = {
        {"/bufferView", accessor.bufferView},
        {"/sparse/count", sparse.count},
        {"/sparse/indices/bufferView", sparse.indices.bufferView},
        {"/sparse/indices/byteOffset", sparse.indices.byteOffset},
        {"/sparse/indices/componentType", sparse.indices.componentType},
        {"/sparse/values/bufferView", sparse.values.bufferView},
        {"/sparse/values/byteOffset", sparse.values.byteOffset},
    };
    for (const auto& field : fields) {
      const nlohmann::json::json_pointer pointer(field.pointer);
      if (!given.contains(pointer)) continue;
      const nlohmann::json& value = given[pointer];
      const bool same = (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() == field.read) ||
                        (value.is_number_unsigned() && value.get<uint64_t>() <= INT32_MAX &&
                         static_cast<int64_t>(value.get<uint64_t>()) == field.read);
      if (!same) accessor.sparse.count = 0;
    }
  }
}

// Why bytes the parser refused are no GLB, in the reader's terms: not a
// glTF file (a glTF text file among them), cut short (the byte where the
// bytes end against where the header says they do), another version, or
// the JSON error's line and column. Empty when none of these is the fault
// (the parser's own text then stands).
std::string DiagnoseGLB(const uint8_t* bytes, uint32_t length) {
  const std::string end = std::to_string(length);
  if (length < 4 || std::memcmp(bytes, "glTF", 4) != 0) {
    uint32_t i = length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    while (i < length && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    if (i < length && bytes[i] == '{') return "a glTF text (.gltf) file: only the binary form (.glb, .vrm) is read";
    return length == 0 ? "not a glTF file (empty)" : "not a glTF file (no \"glTF\" header)";
  }
  if (length < 12) return "truncated at byte " + end + " (the header is 12 bytes)";
  const uint32_t version = Load32(bytes + 4), total = Load32(bytes + 8);
  if (version != 2) return "glTF version " + std::to_string(version) + " is not read (only 2)";
  if (total > length) return "truncated at byte " + end + " (the header gives " + std::to_string(total) + " bytes)";
  if (length < 20) return "truncated at byte " + end + " (the JSON chunk's header ends at byte 20)";
  const uint64_t jsonEnd = 20 + uint64_t(Load32(bytes + 12));
  if (jsonEnd > total)
    return "truncated at byte " + std::to_string(total) + " (the JSON chunk ends at byte " + std::to_string(jsonEnd) + ")";
  if (Load32(bytes + 16) != 0x4E4F534Au) return "the first chunk is not the JSON chunk";
  const uint8_t* text = bytes + 20;
  const size_t size = static_cast<size_t>(jsonEnd - 20);
  try {
    const nlohmann::json parsed = nlohmann::json::parse(text, text + size);
    static_cast<void>(parsed);
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts from 1 to the character the parser stopped at.
    const size_t at = std::min(e.byte > 0 ? e.byte - 1 : 0, size);
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::string what = e.what();
    // The library's own text follows its "[json.exception...] parse error at ...: ".
    const size_t colon = what.find(": ");
    if (colon != std::string::npos) what.erase(0, colon + 2);
    return "JSON error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
  } catch (const std::exception&) {
    return std::string();
  }
  return std::string();
}

}  // namespace

bool S3DGLTFDocument::LoadBinary(const uint8_t* bytes, uint32_t length, std::string& error, std::string& warning) {
  error.clear();
  warning.clear();
  if (!bytes) length = 0;
  fileBytes = length;
  decodeBudget = DecodeBudgetFor(length);
  imageBudget = ImageBudgetFor(length);
  imageBudgetReported = false;
  // The header and JSON chunk length are checked by the parser; only a
  // JSON chunk that lies in the bytes is scanned here.
  if (length >= 20 && std::memcmp(bytes, "glTF", 4) == 0) {
    const uint64_t total = Load32(bytes + 8), json = Load32(bytes + 12);
    if (20 + json <= length && JsonDepth(bytes + 20, json, maxJsonDepth) > maxJsonDepth) {
      error = "JSON nesting too deep.";
      return false;
    }
    // The parser lets a BIN chunk end up to its own 8-byte header past
    // the file's total length: its bytes must end inside that length.
    const uint64_t binAt = 20 + json;
    if (total <= length && binAt + 8 <= total && binAt + 8 + Load32(bytes + binAt) > total) {
      error = "BIN Chunk data length exceeds the GLB size.";
      return false;
    }
  }
  try {
    tinygltf::TinyGLTF loader;
    loader.SetFsCallbacks(tinygltf::FsCallbacks{&NoFileExists, &SamePath, &RefuseRead, &RefuseWrite, nullptr});
    loader.SetImageLoader(&DecodeImage, this);
    if (!loader.LoadBinaryFromMemory(&model, &error, &warning, bytes, length, "")) {
      const std::string why = DiagnoseGLB(bytes, length);
      if (!why.empty()) error = why;
      return false;
    }
    // A loaded GLB has its JSON chunk inside the bytes.
    RefuseAliasedSparseFields(model, bytes + 20, Load32(bytes + 12));
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

uint32_t mglGLTFComponentSize(int32_t componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
      return 4;
    case TINYGLTF_COMPONENT_TYPE_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

uint32_t mglGLTFComponentCount(int32_t type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR:
      return 1;
    case TINYGLTF_TYPE_VEC2:
      return 2;
    case TINYGLTF_TYPE_VEC3:
      return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2:
      return 4;
    case TINYGLTF_TYPE_MAT3:
      return 9;
    case TINYGLTF_TYPE_MAT4:
      return 16;
    default:
      return 0;
  }
}

namespace {

// The bytes [offset, offset + length) of view index inside its buffer, or
// null. A packed view: a stride other than 0 or element is refused.
const uint8_t* PackedViewBytes(const tinygltf::Model& model, int32_t index, int64_t offset, uint64_t length,
                               uint64_t element) {
  if (index < 0 || static_cast<size_t>(index) >= model.bufferViews.size() || offset < 0) return nullptr;
  const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(index)];
  if (view.byteStride != 0 && view.byteStride != element) return nullptr;
  if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) return nullptr;
  const std::vector<unsigned char>& data = model.buffers[static_cast<size_t>(view.buffer)].data;
  if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) return nullptr;
  if (static_cast<uint64_t>(offset) > view.byteLength || length > view.byteLength - static_cast<uint64_t>(offset))
    return nullptr;
  return data.data() + view.byteOffset + offset;
}

// The sparse elements of accessor put over its base (out's data and
// stride, or zeros when it has none) in out.dense.
bool Densify(S3DGLTFDocument& doc, const tinygltf::Accessor& accessor, S3DGLTFAccessorView& out) {
  const auto& sparse = accessor.sparse;
  const uint64_t count = out.count, element = out.elementSize;
  if (sparse.count < 1 || static_cast<uint64_t>(sparse.count) > count) return false;
  uint32_t indexSize = 0;
  switch (sparse.indices.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      indexSize = 1;
      break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      indexSize = 2;
      break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
      indexSize = 4;
      break;
    default:
      return false;
  }
  const uint64_t n = static_cast<uint64_t>(sparse.count);
  // Both lists must lie in the file before anything is made: a count that
  // lies fails here, never by an allocation.
  const uint8_t* indices =
      PackedViewBytes(doc.model, sparse.indices.bufferView, sparse.indices.byteOffset, n * indexSize, indexSize);
  const uint8_t* values = PackedViewBytes(doc.model, sparse.values.bufferView, sparse.values.byteOffset, n * element, element);
  if (!indices || !values) return false;
  // The dense copy is as long as the accessor says: charged first, so a
  // view-less accessor of a huge count cannot take unbounded memory.
  if (count > doc.decodeBudget / element || !doc.Charge(count * element)) return false;
  try {
    out.dense.assign(count * element, 0);
  } catch (const std::exception&) {
    return false;
  }
  uint8_t* dense = out.dense.data();
  if (out.data)
    for (uint64_t i = 0; i < count; ++i) std::memcpy(dense + i * element, out.data + i * out.stride, element);
  uint64_t previous = 0;
  for (uint64_t k = 0; k < n; ++k) {
    uint64_t at = indices[k * indexSize];
    if (indexSize == 2) at |= uint64_t{indices[k * 2 + 1]} << 8;
    if (indexSize == 4) {
      uint32_t v;
      std::memcpy(&v, indices + k * 4, 4);
      at = v;
    }
    if (at >= count || (k > 0 && at <= previous)) {
      out.dense.clear();
      return false;
    }
    previous = at;
    std::memcpy(dense + at * element, values + k * element, element);
  }
  out.data = dense;
  out.stride = element;
  return true;
}

}  // namespace

bool mglResolveGLTFAccessor(S3DGLTFDocument& doc, int32_t index, S3DGLTFAccessorView& out) {
  out.data = nullptr;
  out.count = out.stride = 0;
  out.elementSize = out.components = 0;
  out.componentType = out.type = 0;
  out.normalized = false;
  out.dense.clear();
  const tinygltf::Model& model = doc.model;
  if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) return false;
  const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(index)];
  const bool sparse = accessor.sparse.isSparse;
  if (accessor.bufferView < 0 && !sparse) return false;
  const uint32_t size = mglGLTFComponentSize(accessor.componentType);
  const uint32_t components = mglGLTFComponentCount(accessor.type);
  if (!size || !components) return false;
  const uint64_t elementSize = uint64_t{size} * components;
  const uint64_t count = accessor.count;
  if (accessor.bufferView >= 0) {
    if (static_cast<size_t>(accessor.bufferView) >= model.bufferViews.size()) return false;
    const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(accessor.bufferView)];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) return false;
    const std::vector<unsigned char>& data = model.buffers[static_cast<size_t>(view.buffer)].data;
    const uint64_t bufferSize = data.size();
    if (view.byteOffset > bufferSize || view.byteLength > bufferSize - view.byteOffset) return false;
    const uint64_t stride = view.byteStride ? view.byteStride : elementSize;
    if (stride < elementSize) return false;
    if (accessor.byteOffset > view.byteLength) return false;
    if (count) {
      // offset + (count - 1) * stride + element size inside the view,
      // without overflowing 64 bits.
      const uint64_t room = view.byteLength - accessor.byteOffset;
      if (room < elementSize || (count - 1) > (room - elementSize) / stride) return false;
    }
    out.data = data.data() + view.byteOffset + accessor.byteOffset;
    out.stride = stride;
  }
  out.count = count;
  out.elementSize = static_cast<uint32_t>(elementSize);
  out.componentType = accessor.componentType;
  out.type = accessor.type;
  out.components = components;
  out.normalized = accessor.normalized;
  return !sparse || Densify(doc, accessor, out);
}

float S3DGLTFAccessorView::Float(uint64_t i, uint32_t c) const {
  if (componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) return static_cast<float>(Unsigned(i, c));
  float v;
  std::memcpy(&v, data + i * stride + uint64_t{c} * 4, 4);
  return v;
}

uint32_t S3DGLTFAccessorView::Unsigned(uint64_t i, uint32_t c) const {
  const uint8_t* p = data + i * stride;
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return p[c];
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t v;
      std::memcpy(&v, p + uint64_t{c} * 2, 2);
      return v;
    }
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      uint32_t v;
      std::memcpy(&v, p + uint64_t{c} * 4, 4);
      return v;
    }
    default:
      return 0;
  }
}

double S3DGLTFAccessorView::Normalized(uint64_t i, uint32_t c) const {
  const uint8_t* element = data + i * stride;
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      int8_t v;
      std::memcpy(&v, element + c, 1);
      return std::max(v / 127.0, -1.0);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return element[c] / 255.0;
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      int16_t v;
      std::memcpy(&v, element + uint64_t{c} * 2, 2);
      return std::max(v / 32767.0, -1.0);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t v;
      std::memcpy(&v, element + uint64_t{c} * 2, 2);
      return v / 65535.0;
    }
    default:
      return 0.0;
  }
}

double S3DGLTFAccessorView::Real(uint64_t i, uint32_t c) const {
  const uint8_t* element = data + i * stride;
  if (componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
    float v;
    std::memcpy(&v, element + uint64_t{c} * 4, 4);
    return v;
  }
  if (componentType == TINYGLTF_COMPONENT_TYPE_DOUBLE) {
    double v;
    std::memcpy(&v, element + uint64_t{c} * 8, 8);
    return v;
  }
  return normalized ? Normalized(i, c) : 0.0;
}

bool S3DGLTFAccessorView::IsRealOf(bool unsignedByte, bool unsignedShort) const {
  return componentType == TINYGLTF_COMPONENT_TYPE_FLOAT ||
         (normalized && ((unsignedByte && componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) ||
                         (unsignedShort && componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)));
}

}  // namespace MirelGL

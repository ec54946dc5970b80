// S3DMeshData: the static meshes of a composition property, with their
// binary mesh block and its Base64 text.
//
// Block layout (32-bit little-endian words; offsets in bytes):
//   0  format (0x200, or 0x210 for meshes that carry editor records)
//   4  reserved 0 | 8 block size - 16 | 12 reserved 0
//   16 mesh count n, then n entries {offset from byte 16, size}
//   the directory (8n + 4 bytes) padded to D = (8n + 19) & ~15
//   mesh blocks from byte 16 + D, in list order, each a multiple of 16.
// Mesh block (offsets from its own start):
//   0 primitive type | 4 name offset | 8 primitive count | 12 V | 16 I
//   20 index offset | 24 descriptor count k >= 1
//   28 + 16j descriptor {kind, name offset, data offset, byte size}
//   names (UTF-16, each with a 0 terminator: the mesh's, then each
//   attribute's) padded to 16 = S; the arrays in descriptor order
//   (attribute data padded to 4); the indices; padding to 16.
// Kinds: 0 positions (V x 16, always, first), 1 normals (V x 16),
// 2 texture coordinates (V x 8), 3 colours (V x 8), 4 attribute bytes.
//
// Rules that hold throughout:
// - Presence: an array is written only when its length equals V (the
//   indices: I); positions always are. The fourth float of a position or
//   normal is written as it is held (generators keep it 0).
// - Every change to the list or to a mesh (through NotifyMeshChanged)
//   marks the text stale; each mesh caches its head (descriptors and
//   names) until it is marked changed.
// - Reading parses into a temporary list and replaces the meshes only when
//   the header and directory are valid; every field of a mesh block is
//   checked against that block's own range in 64 bits, and a mesh that
//   fails is skipped. Counts above MeshLimits are refused the same way, and
//   so is a mesh whose first descriptor is not its positions (a few bytes
//   must not read as a mesh that writes back as megabytes). What is taken
//   never passes what was given: the mesh blocks taken add up to at most
//   the block, and a mesh's head, names, arrays and indices to at most its
//   mesh block (bytes named by several entries or descriptors count each
//   time).
// - Writing follows each mesh's measured head: an array is cut to the size
//   it was measured with, so a mesh changed without notice never writes
//   past its block.
// - Attributes are sorted by name in UTF-16 code-unit order, each name once.
// - No composer header here: the parameter helpers are templates over any
//   type with GetVectorX/SetVectorX.
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DVertexBufferInterface;

class S3DMeshData {
 public:
  static constexpr uint32_t kFormat = 0x200;
  static constexpr uint32_t kEditorFormat = 0x210;
  static constexpr uint32_t kHeaderSize = 16;
  static constexpr uint32_t kMeshHeadSize = 28;
  static constexpr uint32_t kDescriptorSize = 16;
  // A header valid for reading is longer than this.
  static constexpr uint32_t kShortestBlock = 27;
  enum Kind : uint32_t { kindPositions = 0, kindNormals, kindTexCoords, kindColors, kindAttribute };

  struct Header {
    uint32_t format;
    int32_t reserved;
  };

  class Attribute {
   public:
    MSystem::SString m_name;
    MSystem::SArray<unsigned char> m_data;
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };

  class Mesh {
   public:
    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // The attribute's bytes, or null (binary search by name).
    const MSystem::SArray<unsigned char>* FindAttribute(const char16_t* name) const;
    // Sets the attribute's bytes (a copy), replacing those of an equal name.
    void SetAttribute(const char16_t* name, const void* data, uint32_t length);
    uint32_t GetAttributeCount() const { return m_attributes.GetLength(); }
    // Names compared and slots moved while attributes were ordered, over
    // all meshes: tests see that ordering grows as n log n.
    static uint64_t AttributeOrderingWorkForTests();
    const Attribute* GetAttributeAt(uint32_t i) const { return m_attributes.GetAt(i); }

    MSystem::SString m_name;
    int32_t m_primitiveType = 0;
    int32_t m_primitiveCount = 0;
    uint32_t m_vertexCount = 0;
    uint32_t m_indexCount = 0;
    MSystem::SArray<S4DFloatVector> m_positions;
    MSystem::SArray<S4DFloatVector> m_normals;
    MSystem::SArray<S2DFloatVector> m_texCoords;
    MSystem::SArray<S3DColor> m_colors;
    MSystem::SArray<uint32_t> m_indices;
    MSystem::SObjectArray<Attribute> m_attributes;
    bool m_blockStale = true;
    int32_t m_blockSize = 0;
    MSystem::SArray<unsigned char> m_blockHead;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };

  S3DMeshData() = default;
  S3DMeshData(const S3DMeshData&) = delete;
  S3DMeshData& operator=(const S3DMeshData&) = delete;

  uint32_t GetMeshCount() const { return m_meshes.GetLength(); }
  Mesh* GetMeshAt(uint32_t index) const { return m_meshes.GetAt(index); }
  // Takes the mesh (the set deletes it); a mesh it holds already is not
  // taken again.
  void AppendMesh(Mesh* mesh);
  int32_t IndexOfMesh(const Mesh* mesh) const { return m_meshes.IndexOf(mesh); }
  void SwapMeshes(uint32_t a, uint32_t b);
  void RemoveMeshAt(uint32_t index);
  void RemoveAllMeshes();
  Mesh* NotifyMeshChanged(Mesh* mesh);

  const Header* GetHeader() const { return &m_header; }
  // A format the reader refuses is not taken (the set's text would never
  // load again): the format stays as it was.
  void SetHeader(const Header& header) {
    if (header.format == kFormat || header.format == kEditorFormat) m_header.format = header.format;
    m_header.reserved = header.reserved;
    m_textStale = true;
  }
  uint32_t GetBlockLength() const { return m_blockLength; }

  // The block size and the directory size D; 0 when the block would pass
  // 2^31 bytes.
  uint32_t MeasureBlock(uint32_t& directorySize);
  // Into a zero-filled buffer of the measured size (nothing for another
  // size or a null buffer): false when nothing was written.
  bool WriteBlock(void* buffer, uint32_t size, uint32_t directorySize) const;
  // The Base64 text of the block, encoded again when stale.
  const char16_t* GetText();
  // The meshes of the text's block (white space between groups skipped; a
  // foreign character ends the text). An empty text empties the set; a
  // text whose block is invalid leaves the meshes as they are. False then.
  bool SetText(const char16_t* text);
  // The meshes of a binary block; false (and the meshes kept) for an
  // invalid header or directory.
  bool ReadBlock(const void* buffer, uint32_t size);
  // Adds each mesh whose position count is V as a primitive buffer (no
  // material, flags 0). Attributes are not passed.
  void AddToVertexBuffer(S3DVertexBufferInterface* buffer) const;

  // The property's binary value (sized by a first call without a buffer).
  template <class Parameter>
  bool ReadFromParameter(Parameter& parameter, uint32_t index) {
    const uint32_t size = parameter.GetVectorX(nullptr, 0, index);
    if (size == 0) return false;
    MSystem::SArray<unsigned char> bytes;
    if (!bytes.TryReserve(size)) return false;
    bytes.SetLength(size);
    if (parameter.GetVectorX(bytes.GetData(), size, index) != size) return false;
    return ReadBlock(bytes.GetData(), size);
  }
  template <class Parameter>
  uint32_t WriteToParameter(Parameter& parameter, uint32_t index) {
    MSystem::SArray<unsigned char> bytes;
    const uint32_t size = WriteToBytes(bytes);
    if (size == 0) return 0;
    return parameter.SetVectorX(index, bytes.GetData(), size);
  }
  // The block into bytes (length rounded up to 8, zero-filled past the
  // block): its size, 0 when it cannot be written.
  uint32_t WriteToBytes(MSystem::SArray<unsigned char>& bytes);

 private:
  static void BuildHead(Mesh& mesh);
  // The mesh into its block, laid out by its measured head.
  static void WriteMesh(const Mesh& mesh, unsigned char* block);
  // The mesh of the block at [base, base + size) of bytes, or null when any
  // of its fields reaches past that range.
  static Mesh* ParseMesh(const unsigned char* bytes, uint64_t base, uint64_t size);
  // The reader's attribute list: gathered in block order, ordered once.
  static bool GatherAttribute(MSystem::SObjectArray<Attribute>& list, const MSystem::SString& name,
                              const unsigned char* data, uint32_t length);
  static bool OrderGatheredAttributes(MSystem::SObjectArray<Attribute>& list);

  MSystem::SString m_text;
  Header m_header{kFormat, 0};
  uint32_t m_blockLength = 0;
  uint32_t m_reserved2 = 0;
  MSystem::SObjectArray<Mesh> m_meshes;
  bool m_textStale = true;
};

}  // namespace MirelGL

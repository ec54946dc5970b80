// MSystem::SChunkFile and MSystem::SChunkFileEditor: the newer layers'
// reader and writer of the Zelto record container.
//
// Layout (little-endian): a 64-byte file header {maker's magic "Zelto" 1A
// 00 00, format word, 4 zero bytes, 48-byte description}, then nested
// chunks, each a 16-byte head {8-byte ID, padded with spaces; 64-bit data
// length} followed by its data (raw bytes or further chunks).
//
// Rules that always hold while a file is open:
//  - the chunk stack's bottom record is the root (ID all zero, data from
//    just after the header to the end of the file); the top record is the
//    current chunk, and the domain window (start, length) equals its data
//    start and length;
//  - on reading, a chunk's length is taken from its head but never reaches
//    past its parent's end, so every window lies inside the file and a
//    search over siblings always moves forward;
//  - on writing, every write, seek and SetEndOfFile copies the window's
//    length into the current record, and Ascend patches the head with it;
//    Close ascends out of every open chunk, so lengths stay consistent.
// Only the magic of a header is checked on reading. The header and each
// chunk head are read whole across short reads of the file.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_file_domain_interface.h"
#include "zsl/zmc_file.h"

namespace MSystem {

class SChunkFile : public SFileDomainInterface {
  ZSL_DECLARE_CLASS(SChunkFile, SFileDomainInterface)
 public:
  static constexpr uint32_t kDescriptionSize = ZMC_HEADER_SIZE - 16;
  // The maker's magic at the start of every chunk file.
  static const uint8_t kMagic[8];

  struct Header {
    uint8_t bytes[ZMC_HEADER_SIZE];
    // Magic, format word, zero, the description up to its terminator or 48
    // bytes (then no terminator), the rest zero.
    void Initialize(uint32_t format, const char* description);
    uint32_t GetFormat() const;
  };

  SChunkFile() = default;
  ~SChunkFile() override;
  SChunkFile(const SChunkFile&) = delete;
  SChunkFile& operator=(const SChunkFile&) = delete;

  // Mode bit 0 writes: the header is written first and must be given. On
  // failure the object is closed and the file is not taken over (the caller
  // keeps it). 0 or 1.
  int32_t Open(SFileInterface* file, bool owned, uint32_t mode, const Header* header);
  virtual void Close();
  // Read mode: the next chunk of the current one whose ID matches (any
  // chunk when id is null). Write mode: starts a chunk with the ID. 0 or 1.
  virtual int32_t Descend(const char* id);
  // Leaves the current chunk (patching its length when writing); 0 at the
  // root, where nothing changes. 0 or 1.
  virtual int32_t Ascend();
  bool IsCurrentChunkID(const char* id) const;
  // On reading: the current chunk's head gave a length reaching past its
  // parent's end (the file was cut, or the length lies), so its data were
  // shortened to what is there.
  bool IsCurrentChunkCut() const { return Current() && Current()->cut; }
  // IDs compare on at most 8 characters; stored bytes past a shorter given
  // ID must be spaces.
  static bool MatchChunkID(const uint8_t stored[8], const char* id);

  uint64_t Seek(int64_t distance, int32_t method) override;
  int32_t SetEndOfFile() override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  const Header& GetHeader() const { return m_header; }
  // The current chunk's stored ID (8 bytes); null when closed.
  const uint8_t* GetCurrentChunkID() const;
  // Open chunks, the root included (0 when closed).
  uint32_t GetDepth() const { return m_stack.GetLength(); }

 protected:
  friend class SChunkFileEditor;  // it hands back an input it could not pair

  // The first 16 bytes match a chunk head on disk.
  struct CHUNK {
    uint8_t id[8];
    uint64_t length;
    uint64_t dataStart;
    bool cut;  // read: the head asked for more than the parent holds
  };

  // Starts a chunk with an 8-byte stored ID in write mode.
  int32_t DescendRaw(const uint8_t id[8]);
  // Forgets the file without deleting it (a failed open hands it back).
  void Abandon();
  CHUNK* Current() { return m_stack.GetLength() ? &m_stack[m_stack.GetLength() - 1] : nullptr; }
  const CHUNK* Current() const { return m_stack.GetLength() ? &m_stack[m_stack.GetLength() - 1] : nullptr; }
  void SyncLength() {
    if (IsWriteMode() && Current()) Current()->length = m_nLength;
  }

  SArray<CHUNK> m_stack;
  Header m_header = {};
};

class SChunkFileEditor : public SChunkFile {
  ZSL_DECLARE_CLASS(SChunkFileEditor, SChunkFile)
 public:
  static constexpr uint32_t kCopyBlock = 0x4000;

  SChunkFileEditor() = default;
  ~SChunkFileEditor() override;

  // The input is read; the output is written with the input's header
  // (mode 0x85). On failure neither file is taken over. 0 or 1.
  int32_t Open(SFileInterface* output, bool outputOwned, SFileInterface* input, bool inputOwned);
  // Copies what the caller has not reached of every open level, then
  // closes the output (patching every length).
  void Close() override;
  // Copies the input's chunks of the level until one matches, then starts
  // its replacement in the output. 1 (after copying all) when none does.
  int32_t Descend(const char* id) override;
  // Copies the input chunk's sub-chunks when nothing was written into the
  // output chunk, then leaves both.
  int32_t Ascend() override;
  // Copies the input's remaining sub-chunks of its current chunk. 0 or 1.
  virtual int32_t CopySubChunks();

  // Length, position and reads act on the input.
  uint64_t GetLength() override { return m_input.GetLength(); }
  uint64_t Seek(int64_t distance, int32_t method) override { return m_input.Seek(distance, method); }
  uint64_t GetPosition() override { return m_input.GetPosition(); }
  uint32_t Read(void* buffer, uint32_t bytes) override { return m_input.Read(buffer, bytes); }
  uint32_t Write(const void* data, uint32_t bytes) override;

  SChunkFile& GetInput() { return m_input; }

 private:
  // Copies the input's current chunk whole into the output. 0 or 1.
  int32_t CopyChunk();

  SChunkFile m_input;
  bool m_bWritten = false;
  uint8_t* m_pCopyBuffer = nullptr;
};

}  // namespace MSystem

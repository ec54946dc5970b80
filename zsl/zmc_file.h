// ZMCFile: the Zelto record container.
//
// Layout (all numbers little-endian):
//   file header, 64 bytes:
//     0  8  signature, the process-wide one ("Zelto" 1A 00 00 unless changed)
//     8  4  file kind (ZMC_KIND_*); not checked here
//    12  4  reserved, 0
//    16 32  description, ANSI, NUL-padded
//    48  8  root record tag, zero
//    56  8  root record length (bytes after the header)
//   then records, each: 8-byte tag, 64-bit data length, data (raw bytes or
//   further records), back to back. A length of all ones runs to the end of
//   the file.
//
// Rules the code keeps:
//  - The header's bytes 48..63 are the head of the root record; the root
//    length is written on close, so on reading it is not trusted: the root
//    runs to the end of the source.
//  - After Open, the object stands for the data of the innermost open
//    record: Read, Write and the seeks work inside it, positions counted
//    from its data start.
//  - On reading, a record never reaches past the record that holds it (nor
//    the root past the source), so every position stays inside the source
//    and a skip over records always moves forward.
//  - On writing, lengths are learnt from the position: a record's head is
//    rewritten with its final length when it is ascended.
#pragma once
#include <cstdint>

#include "zsl/zsl_file_object.h"

constexpr uint32_t ZMC_HEADER_SIZE = 64;
constexpr uint32_t ZMC_RECORD_HEAD_SIZE = 16;
constexpr uint64_t ZMC_LENGTH_TO_END = ~uint64_t{0};

// File kinds with a description of their own.
constexpr uint32_t ZMC_KIND_KOLMO_ARCHIVE = 0x02000400;
constexpr uint32_t ZMC_KIND_RASTERIZED_IMAGE = 0x03000100;
constexpr uint32_t ZMC_KIND_SURFACE_ATTRIBUTE = 0x03001100;
constexpr uint32_t ZMC_KIND_MODEL_OBJECT = 0x03001200;

class ZMCFile : public ZSLFileObject {
  ZSL_DECLARE_CLASS(ZMCFile, ZSLFileObject)

 public:
  ZMCFile();
  ~ZMCFile() override;

  // Opens the container in source at the source's position. With a header
  // and a source opened with modeCreate it writes the header and starts a
  // new container; otherwise it reads and checks the header. 0 or 1.
  ZSLResult Open(ZSLFileObject* source, const void* header);
  // Ascends out of every open record (completing a written container).
  void Close();

  // Fills a 64-byte header: signature, kind, zero, and the description (the
  // kind's own when null).
  static void SetFileHeader(void* header, uint32_t kind, const char* description);
  static void GetFileSignature(void* signature);
  static void SetFileSignature(const void* signature);

  // Opens the next record (with tag: the next one with that 8-byte tag) of
  // the current record, or on writing starts one. 0 or 1.
  virtual ZSLResult DescendFile(const void* tag);
  // Closes the innermost record, leaving the position just behind it. 0.
  virtual ZSLResult AscendFile();

  ZSLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* buffer, uint32_t bytes) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  ZSLResult SetEndOfFile() override;
  uint64_t GetLargeLength() override;
  uint64_t SeekLarge(int64_t distance, int32_t origin) override;
  uint64_t GetLargePosition() override;
  // Bytes inside the innermost record, located in the source.
  bool LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file, uint64_t* fileOffset) override;

  // The file header read or written at open.
  const uint8_t* GetFileHeader() const { return m_header; }
  // The tag of the innermost open record (8 bytes), or null when closed.
  const uint8_t* GetRecordTag() const { return m_pRecord ? m_pRecord->tag : nullptr; }
  // Open records, the root included.
  uint32_t GetRecordDepth() const;
  ZSLFileObject* GetSourceFile() const { return m_pSource; }

 protected:
  struct RECORD {
    RECORD* pParent;     // next outer record; null for the root
    uint32_t writing;    // 1 when opened for writing
    uint64_t dataStart;  // offset of the data in the source
    uint8_t tag[8];
    uint64_t length;     // data length as known so far
  };

  bool IsWriting() const { return m_pRecord && m_pRecord->writing; }
  // Position in the innermost record; 0 when the source stands before it.
  uint64_t RecordPosition() const;
  RECORD* PushRecord(uint32_t writing, uint64_t dataStart, const uint8_t* tag, uint64_t length);
  void PopRecord();

  ZSLFileObject* m_pSource = nullptr;       // holds the container; not owned
  ZSLFileObject* m_pOwnedSource = nullptr;  // a duplicate's own source
  RECORD* m_pRecord = nullptr;              // innermost open record
  uint8_t m_header[ZMC_HEADER_SIZE] = {};
};

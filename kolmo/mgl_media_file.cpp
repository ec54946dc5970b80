/*
 * Loads media files by walking the chunk container: each record is entered with Descend, read, and
 * left with Ascend, so every path that carries on must keep those calls paired. Open goes through
 * the header records first and sets a bit in readFlags as it takes them, then enters the stream
 * record. ReadFirstPalette relies on that position and continues from it. Text and sequence bodies
 * are sized from both the length stored in the file and the length the container reports, so a
 * truncated file yields partial data.
 */
#include "kolmo/mgl_media_file.h"

#include <cstring>

#include "system/s_limits.h"
#include "system/s_text_encoding.h"
#include "zsl/zsl_bytes.h"

namespace Kolmo {

SFILE_IMPLEMENT_NAMED_CLASS(MGLMediaFile, "Kolmo::MGLMediaFile")

MGLMediaFile::~MGLMediaFile() {
  palette.FreeStorage();
  copyright.FreeBuffer();
  description.FreeBuffer();
  sequence.FreeStorage();
  Close();
}

// The row is zero-filled and one byte longer than a description, so it stays terminated; a kind
// out of range gives an empty description.
MSystem::SChunkFile::Header MGLMediaFile::MakeContainerHeader(uint32_t kind) {
  Header header;
  char row[kZRIDescriptionSize + 1] = {};
  if (kind < zriKindCount) std::memcpy(row, kZRIDescriptions[kind], kZRIDescriptionSize);
  header.Initialize(kZRIFileFormat, row);
  return header;
}

// The mark counts as one unit and an odd last byte is dropped: 7 bytes give 7 / 2 - 1 = 2 units,
// and the mark alone gives an empty text.
void MGLMediaFile::DecodeTextRecord(MSystem::SString& text, const uint8_t* bytes, uint32_t count) {
  if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    uint32_t units = count / 2 - 1;
    char16_t* out = text.GetBuffer(units);
    for (uint32_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(zslLoad16(bytes + 2 + 2 * i));
    text.ReleaseBuffer(static_cast<int32_t>(units));
    return;
  }
  MSystem::DecodeText(text, MSystem::encodingUTF8, bytes, static_cast<int32_t>(count));
}

void MGLMediaFile::EncodeTextRecord(MSystem::SArray<uint8_t>& bytes, const char16_t* text, uint32_t length) {
  bytes.SetLength(2 + 2 * length);
  uint8_t* out = bytes.GetData();
  out[0] = 0xFF;
  out[1] = 0xFE;
  for (uint32_t i = 0; i < length; ++i) zslStore16(out + 2 + 2 * i, text[i]);
}

// Reads the 8 bytes just ahead of the body, then restores the file position so that the caller's
// next Read still starts where it would have.
uint64_t MGLMediaFile::StoredLength() {
  const CHUNK* chunk = Current();
  if (!chunk || !m_pFile || chunk->dataStart < 8) return 0;
  uint64_t position = m_pFile->GetPosition();
  uint8_t bytes[8];
  m_pFile->Seek(static_cast<int64_t>(chunk->dataStart - 8), 0);
  uint64_t stored = m_pFile->Read(bytes, 8) == 8 ? zslLoad64(bytes) : 0;
  m_pFile->Seek(static_cast<int64_t>(position), 0);
  return stored;
}

void MGLMediaFile::ReadSequence() {
  uint64_t stored = StoredLength();
  uint64_t held = GetLength();  // cut to what the file holds
  // If the record claims 10 entries but the file holds 6, wanted is 10 and count is 6, so the flag
  // below stays clear.
  uint64_t wanted = stored / ZRISequenceEntry::kSize;
  uint64_t count = (held < stored ? held : stored) / ZRISequenceEntry::kSize;
  constexpr uint64_t kMostEntries = MSystem::Limits::kMaxWholeBlockBytes / ZRISequenceEntry::kSize;
  if (count > kMostEntries) count = kMostEntries;
  sequence.SetLength(static_cast<uint32_t>(count));
  uint32_t bytes = static_cast<uint32_t>(count * ZRISequenceEntry::kSize);
  MSystem::SArray<uint8_t> body;
  body.SetLength(bytes);
  uint32_t read = bytes ? Read(body.GetData(), bytes) : 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
    // Only entries whose bytes arrived in full are loaded; the others are zeroed.
    if ((i + 1) * ZRISequenceEntry::kSize <= read)
      sequence[i].Load(body.GetData() + i * ZRISequenceEntry::kSize);
    else
      sequence[i] = {};
  }
  if (count == wanted && read == bytes) readFlags |= readSequence;
}

void MGLMediaFile::ReadText(MSystem::SString& text) {
  uint64_t stored = StoredLength();
  uint64_t held = GetLength();
  uint64_t size = held < stored ? held : stored;
  if (size > MSystem::Limits::kMaxWholeBlockBytes) size = MSystem::Limits::kMaxWholeBlockBytes;
  MSystem::SArray<uint8_t> body;
  body.SetLength(static_cast<uint32_t>(size));
  uint32_t read = size ? Read(body.GetData(), static_cast<uint32_t>(size)) : 0;
  DecodeTextRecord(text, body.GetData(), read);
}

int32_t MGLMediaFile::Open(MSystem::SFileInterface* file, bool ownsFile) {
  readFlags = 0;
  palette.SetLength(0);
  sequence.SetLength(0);
  if (int32_t r = MSystem::SChunkFile::Open(file, ownsFile, 0, nullptr); r != 0) {
    if (ownsFile) delete file;
    return r;
  }
  if (int32_t r = Descend(kZRITagHeader); r != 0) return r;
  if (int32_t r = Descend(kZRITagFileHeader); r != 0) return r;
  uint8_t body[ZRIImageInfo::kSize];
  if (Read(body, ZRIFileHeader::kSize) != ZRIFileHeader::kSize) return 1;
  fileHeader.Load(body);
  Ascend();
  readFlags |= readFileHeader;
  // The header is already loaded and flagged here, so a caller can still inspect the version that
  // was refused.
  if (fileHeader.version > kZRIFileVersion) return 1;

  // Records may come in any order, and unknown ones are passed over by the Ascend below. An
  // information record that reads short leaves its member and flag untouched.
  while (Descend(nullptr) == 0) {
    if (IsCurrentChunkID(kZRITagPreviewInfo)) {
      if (Read(body, ZRIImageInfo::kSize) == ZRIImageInfo::kSize) {
        previewInfo.Load(body);
        readFlags |= readPreviewInfo;
      }
    } else if (IsCurrentChunkID(kZRITagImageInfo)) {
      if (Read(body, ZRIImageInfo::kSize) == ZRIImageInfo::kSize) {
        imageInfo.Load(body);
        readFlags |= readImageInfo;
      }
    } else if (IsCurrentChunkID(kZRITagSoundInfo)) {
      if (Read(body, QMASoundInfo::kSize) == QMASoundInfo::kSize) {
        soundInfo.Load(body);
        readFlags |= readSoundInfo;
      }
    } else if (IsCurrentChunkID(kZRITagSequence)) {
      ReadSequence();
    } else if (IsCurrentChunkID(kZRITagCopyright)) {
      // Set before reading, so the flag means the record is present, not that its text is
      // complete.
      readFlags |= readCopyright;
      ReadText(copyright);
    } else if (IsCurrentChunkID(kZRITagDescription)) {
      readFlags |= readDescription;
      ReadText(description);
    }
    Ascend();
  }
  Ascend();
  if (!(readFlags & (readImageInfo | readSoundInfo))) return 1;
  return Descend(kZRITagStream);
}

int32_t MGLMediaFile::ReadFirstPalette(uint8_t table[kZRIPaletteBytes]) {
  std::memset(table, 0, kZRIPaletteBytes);
  while (Descend(nullptr) == 0) {
    // Returns without Ascend, which leaves the frame open for the caller to read.
    if (IsCurrentChunkID(kZRITagImageFrame)) return 0;
    if (IsCurrentChunkID(kZRITagPalette)) {
      // Cleared for each palette, so a short one keeps no colours from its predecessor; the last
      // palette before the frame wins.
      std::memset(table, 0, kZRIPaletteBytes);
      Read(table, kZRIPaletteBytes);
    }
    Ascend();
  }
  return 1;
}

}  // namespace Kolmo

#include "system/s_chunk_file.h"
#include "system/zsl_stub.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SChunkFileEditor, "MSystem::SChunkFileEditor")

namespace {
constexpr uint32_t kEditorOutputMode = 0x85;
}

SChunkFileEditor::~SChunkFileEditor() {
  SChunkFileEditor::Close();
  m_input.Close();
  if (m_pCopyBuffer) zsl_stub_free(m_pCopyBuffer);
}

int32_t SChunkFileEditor::Open(SFileInterface* output, bool outputOwned, SFileInterface* input, bool inputOwned) {
  SChunkFileEditor::Close();
  m_input.Close();
  m_bWritten = false;
  if (m_input.Open(input, inputOwned, 0, nullptr) != 0) return 1;
  Header header = m_input.GetHeader();
  if (SChunkFile::Open(output, outputOwned, kEditorOutputMode, &header) != 0) {
    m_input.Abandon();
    return 1;
  }
  return 0;
}

void SChunkFileEditor::Close() {
  // Whatever the caller did not reach is copied, level by level from the
  // innermost, so an edit closed early keeps the input's trailing chunks;
  // an output chunk the caller wrote into keeps only the new content.
  if (m_pFile && IsWriteMode() && m_input.GetUnderlyingFile() && m_input.GetDepth() == GetDepth()) {
    if (GetDepth() == 1 || !m_bWritten) CopySubChunks();
    while (GetDepth() > 1) {
      m_input.Ascend();
      if (SChunkFile::Ascend() != 0) break;
      CopySubChunks();
    }
  }
  m_bWritten = false;
  SChunkFile::Close();
}

uint32_t SChunkFileEditor::Write(const void* data, uint32_t bytes) {
  m_bWritten = true;
  return SChunkFile::Write(data, bytes);
}

int32_t SChunkFileEditor::CopyChunk() {
  if (!m_pCopyBuffer) {
    m_pCopyBuffer = static_cast<uint8_t*>(zsl_stub_malloc(kCopyBlock));
    if (!m_pCopyBuffer) return 1;
  }
  // The output's own Descend and Ascend frame the copy, so the head gets
  // the length of what was really copied.
  if (DescendRaw(m_input.GetCurrentChunkID()) != 0) return 1;
  int32_t result = 0;
  for (;;) {
    uint32_t n = m_input.Read(m_pCopyBuffer, kCopyBlock);
    if (n == 0) break;
    if (SChunkFile::Write(m_pCopyBuffer, n) != n) {
      result = 1;
      break;
    }
  }
  if (SChunkFile::Ascend() != 0) result = 1;
  return result;
}

int32_t SChunkFileEditor::Descend(const char* id) {
  if (!m_pFile || !id) return 1;
  while (m_input.Descend(nullptr) == 0) {
    if (m_input.IsCurrentChunkID(id)) {
      m_bWritten = false;
      int32_t result = SChunkFile::Descend(id);
      if (result != 0) m_input.Ascend();  // keep the two stacks paired
      return result;
    }
    int32_t copied = CopyChunk();
    m_input.Ascend();
    if (copied != 0) return 1;
  }
  return 1;
}

int32_t SChunkFileEditor::Ascend() {
  if (GetDepth() > 1 && !m_bWritten) CopySubChunks();
  m_bWritten = false;
  m_input.Ascend();
  return SChunkFile::Ascend();
}

int32_t SChunkFileEditor::CopySubChunks() {
  if (!m_pFile || !m_input.GetUnderlyingFile()) return 1;
  while (m_input.Descend(nullptr) == 0) {
    int32_t copied = CopyChunk();
    m_input.Ascend();
    if (copied != 0) return 1;
  }
  return 0;
}

}  // namespace MSystem

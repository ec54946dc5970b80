/*
 * Supplies the defaults of the abstract file: large forms forward to the 32-bit ones, and optional
 * operations report failure unless overridden.
 */
#include "zsl/zsl_file_object.h"

ZSL_IMPLEMENT_CLASS(ZSLFileObject)

ZSLFileObject::ZSLFileObject() = default;
ZSLFileObject::~ZSLFileObject() = default;

ZSLResult ZSLFileObject::SetEndOfFile() { return ZSL_FAILURE; }

uint64_t ZSLFileObject::GetLargeLength() { return GetLength(); }

uint64_t ZSLFileObject::SeekLarge(int64_t distance, int32_t origin) {
  return Seek(static_cast<int32_t>(static_cast<uint32_t>(distance)), origin);
}

uint64_t ZSLFileObject::GetLargePosition() { return GetPosition(); }

bool ZSLFileObject::LocateStoredBytes(uint64_t, uint64_t, platform::FileHandle*, uint64_t*) { return false; }

// The request climbs the parent chain until an override answers it.
ZSLFileObject* ZSLFileObject::OpenRelativeFile(const char16_t* name, uint32_t mode) {
  return m_pParentFile ? m_pParentFile->OpenRelativeFile(name, mode) : nullptr;
}

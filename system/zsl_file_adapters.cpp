/*
 * Holds what the two adapters do beyond plain forwarding: destruction, and the making of new
 * adapters around duplicated or newly opened files. Each new file goes into an adapter that owns
 * it, so the caller deletes just the adapter. A null from the wrapped object comes back as null,
 * with no adapter made.
 */
#include "system/zsl_file_adapters.h"

SFILE_IMPLEMENT_NAMED_CLASS(SZSLFileInterface, "SZSLFileInterface")
ZSL_IMPLEMENT_NAMED_CLASS(ZSLSFileInterface, "ZSLSFileInterface")

SZSLFileInterface::~SZSLFileInterface() {
  if (m_bOwns) delete m_pFile;
}

MSystem::SFileInterface* SZSLFileInterface::Duplicate() {
  ZSLFileObject* copy = m_pFile->Duplicate();
  if (!copy) return nullptr;
  SZSLFileInterface* adapter = new SZSLFileInterface(copy, true);
  if (!adapter) delete copy;  // the heap's new gives null when it is full
  return adapter;
}

MSystem::SFileInterface* SZSLFileInterface::OpenRelativeFile(const char16_t* name, uint32_t mode) {
  ZSLFileObject* file = m_pFile->OpenRelativeFile(name, mode);
  if (!file) return nullptr;
  SZSLFileInterface* adapter = new SZSLFileInterface(file, true);
  if (!adapter) delete file;
  return adapter;
}

ZSLSFileInterface::~ZSLSFileInterface() {
  if (m_bOwns) delete m_pFile;
}

ZSLFileObject* ZSLSFileInterface::Duplicate() {
  MSystem::SFileInterface* copy = m_pFile->Duplicate();
  if (!copy) return nullptr;
  ZSLSFileInterface* adapter = new ZSLSFileInterface(copy);
  // No adapter took ownership, so the copy must be freed here.
  if (!adapter) delete copy;
  return adapter;
}

/*
 * Forwards reads to a wrapped file and deletes that file on destruction if owned.
 */
#include "zsl/s_zsl_file_interface.h"

ZSL_IMPLEMENT_NAMED_CLASS(SZSLFileInterface, "SZSLFileInterface")

SZSLFileInterface::~SZSLFileInterface() {
  if (m_bOwned) delete m_pFile;
}

uint32_t SZSLFileInterface::Read(void* buffer, uint32_t bytes) { return m_pFile ? m_pFile->Read(buffer, bytes) : 0; }

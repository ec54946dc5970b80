// SZSLFileInterface: a ZSLFileObject seen as the system layer's input and
// output streams, so that the newer ciphers and coders can read and write an
// old-layer file. This is the least form the Qiv archive's cipher chains
// need: the stream faces only (the input face is the object itself, the
// output face a member), without the file interface's other slots.
#pragma once
#include <cstdint>

#include "system/s_stream.h"
#include "zsl/zsl_file_object.h"

class SZSLFileInterface : public MSystem::SInputStream {
  ZSL_DECLARE_CLASS(SZSLFileInterface, MSystem::SInputStream)
 public:
  // owned: the file is deleted with the adapter.
  SZSLFileInterface(ZSLFileObject* file, bool owned) : m_pFile(file), m_bOwned(owned) {}
  ~SZSLFileInterface() override;
  SZSLFileInterface(const SZSLFileInterface&) = delete;
  SZSLFileInterface& operator=(const SZSLFileInterface&) = delete;

  // The file's Read; 0 without a file.
  uint32_t Read(void* buffer, uint32_t bytes) override;
  // The output face: the file's Write.
  MSystem::SOutputStream* GetOutputStream() { return &m_output; }
  ZSLFileObject* GetFile() const { return m_pFile; }

 private:
  class Output : public MSystem::SOutputStream {
   public:
    explicit Output(SZSLFileInterface* owner) : m_pOwner(owner) {}
    uint32_t Write(const void* data, uint32_t bytes) override {
      return m_pOwner->m_pFile ? m_pOwner->m_pFile->Write(data, bytes) : 0;
    }

   private:
    SZSLFileInterface* m_pOwner;
  };

  ZSLFileObject* m_pFile;
  bool m_bOwned;
  Output m_output{this};
};

// MirelGL::SStreamCOMInterface: an engine file presented as the stream the
// raster codecs read and write through.
//
// Members in order: the reference count (atomic, 1 at creation), the file,
// and whether the file is deleted with the stream. The creator passes the
// file and normally keeps it (ownsFile false); the file must then outlive
// the stream. The file calls take no lock: one thread uses a stream at a
// time.
#pragma once
#include <cstdint>

#include "platform/raster_stream.h"
#include "system/s_file_interface.h"

namespace MirelGL {

class SStreamCOMInterface : public platform::RasterStream {
 public:
  explicit SStreamCOMInterface(MSystem::SFileInterface* file, bool ownsFile = false);
  SStreamCOMInterface(const SStreamCOMInterface&) = delete;
  SStreamCOMInterface& operator=(const SStreamCOMInterface&) = delete;

  // The new count; Release deletes the stream at 0.
  uint32_t AddRef() override;
  uint32_t Release() override;
  // streamOK when bytes moved, streamFalse when none did.
  int32_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  int32_t Write(const void* data, uint32_t count, uint32_t* written) override;
  // streamFail for a file that cannot seek; origins 1 (current) and 2 (end)
  // are passed on, any other value seeks from the start.
  int32_t Seek(int64_t offset, uint32_t origin, uint64_t* position) override;
  // Cuts or extends the file; the position stays where it was, even past
  // the new end.
  int32_t SetSize(uint64_t size) override;
  // Sets only the size; streamFail for a null record.
  int32_t Stat(platform::StreamStat* stat, uint32_t flags) override;

  int32_t GetReferenceCount() const { return m_refCount; }

 protected:
  ~SStreamCOMInterface() override;

 private:
  volatile int32_t m_refCount = 1;
  MSystem::SFileInterface* m_file;
  bool m_ownsFile;
};

}  // namespace MirelGL

/*
 * Sends bytes to file descriptor 1, going on after partial writes, through one shared stream
 * object.
 */
#include "kavren/ks_standard_output.h"

#include "platform/file.h"

namespace Kavren {

uint32_t KSStandardOutput::Write(const void* data, uint32_t bytes) {
  const auto* at = static_cast<const unsigned char*>(data);
  uint32_t written = 0;
  while (written < bytes) {
    size_t done = 0;
    // Failure or a zero-byte write ends the loop with a short count.
    if (!platform::WriteFile(1, at + written, bytes - written, &done) || done == 0) break;
    written += static_cast<uint32_t>(done);
  }
  return written;
}

KSStandardOutput& KSStandardOutput::Instance() {
  static KSStandardOutput s_output;
  return s_output;
}

}  // namespace Kavren

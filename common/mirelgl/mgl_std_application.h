// MirelGL::MGLStdApplication: the machine's identification text, the key
// text of the environment's enciphered local copies.
//
// The text is the lower-case hex HMAC-SHA-256 of kMachineIDApplication
// keyed by the machine's 16-byte id, never the id itself (other programs
// read /etc/machine-id; the engine's text must not give it away). The id
// is /etc/machine-id (32 hex digits, a line feed after them allowed); a
// machine without one gets a random id made once and kept in
// "localmachine.uid" under $XDG_STATE_HOME/quillon/.
//
// Every enciphered copy is keyed by this text: changing the application
// id, the digest or the file places makes every copy be fetched again.
#pragma once
#include <cstdint>
#include <string>

#include "system/s_string.h"

namespace MirelGL {

class MGLStdApplication {
 public:
  static constexpr const char* kMachineIDApplication = "Quillon4.MachineID.1";
  static constexpr const char* kMachineIDPath = "/etc/machine-id";
  static constexpr const char* kLocalIDName = "localmachine.uid";
  static constexpr size_t kIDSize = 16;

  static void GetMachineID(MSystem::SString& text);

  // The parts, for callers that name their own places.
  // False when the file is missing or does not hold 32 hex digits.
  static bool ReadMachineIDFile(const char* ansiPath, uint8_t id[kIDSize]);
  // Reads the id kept in the folder (UTF-8, created with its parents when
  // missing), making and keeping a random one the first time; false when
  // neither works.
  static bool LoadOrCreateLocalID(const std::string& folder, uint8_t id[kIDSize]);
  static void MakeMachineIDText(const uint8_t id[kIDSize], MSystem::SString& text);
  // The text from the id file, else the kept id of the folder; false (and
  // an empty text) when there is neither.
  static bool GetMachineIDFrom(const char* ansiIDPath, const std::string& folder, MSystem::SString& text);
};

}  // namespace MirelGL

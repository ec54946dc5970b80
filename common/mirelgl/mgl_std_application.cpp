/*
 * Produces a text that stays the same for one machine without showing the id behind it.
 * GetMachineID picks the places, GetMachineIDFrom tries the system's id file and then the locally
 * kept id, and MakeMachineIDText turns the 16 bytes into the final text. Both sources are read
 * through ReadSmallFile and accepted only by ParseID, so a damaged file counts as a missing one.
 */
#include "common/mirelgl/mgl_std_application.h"

#include <cstring>

#include "common/mirelgl/mgl_sha256.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/xdg_folders.h"

namespace MirelGL {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, then nothing or one line feed.
bool ParseID(const char* text, size_t length, uint8_t id[MGLStdApplication::kIDSize]) {
  // The buffer has no closing zero, so the length is checked before a character is read.
  if (length != 32 && !(length == 33 && text[32] == '\n')) return false;
  for (size_t i = 0; i < MGLStdApplication::kIDSize; ++i) {
    int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // "7f" gives 7 << 4 | 15 = 127. A bad digit further on leaves id partly written, so its
    // content counts only when true is returned.
    id[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// At most capacity bytes (34 tell a valid id from a longer file).
bool ReadSmallFile(platform::FileHandle file, char* buffer, size_t* length, size_t capacity = 34) {
  if (file == platform::kInvalidFile) return false;
  size_t total = 0, done = 0;
  bool ok = true;
  // A read may return less than asked, so the loop goes on until the buffer is full or a read
  // gives 0 bytes. A 40-byte file stops at 34, a length ParseID refuses.
  while (total < capacity && (ok = platform::ReadFile(file, buffer + total, capacity - total, &done)) && done)
    total += done;
  platform::CloseFile(file);
  *length = total;
  return ok;
}

bool WriteAll(platform::FileHandle file, const void* data, size_t length) {
  size_t done = 0;
  bool ok = platform::WriteFile(file, data, length, &done) && done == length && platform::FlushFile(file);
  // CloseFile stands first so that the file is closed even when the write failed.
  return platform::CloseFile(file) && ok;
}

// out needs room for 2 * n + 1 characters, the last for the closing zero.
void HexText(const uint8_t* bytes, size_t n, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[2 * n] = 0;
}

bool CreateFolders(const std::string& folder) {
  // Starting at 1 skips a leading slash. "/a/b" is cut at 2 and 4, giving "/a" and then "/a/b", so
  // parents are made before children.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    platform::PathStatus status;
    std::string part = folder.substr(0, pos);
    if (platform::GetPathStatusUtf8(part, &status)) {
      if (!status.directory) return false;
      continue;
    }
    // Another process may create the folder between the check and this call; a failure is accepted
    // if a folder is there now.
    if (!platform::CreateDirectoryUtf8(part) && !(platform::GetPathStatusUtf8(part, &status) && status.directory))
      return false;
  }
  return true;
}

}  // namespace

bool MGLStdApplication::ReadMachineIDFile(const char* ansiPath, uint8_t id[kIDSize]) {
  char buffer[34];
  size_t length = 0;
  return ReadSmallFile(platform::OpenFile(ansiPath, platform::FILE_ACCESS_READ, platform::FILE_OPEN_EXISTING), buffer,
                       &length) &&
         ParseID(buffer, length, id);
}

bool MGLStdApplication::LoadOrCreateLocalID(const std::string& folder, uint8_t id[kIDSize]) {
  if (folder.empty()) return false;
  std::string path = folder + "/" + kLocalIDName;
  char buffer[34];
  size_t length = 0;
  auto readKept = [&] {
    return ReadSmallFile(platform::OpenFileUtf8(path, platform::FILE_ACCESS_READ, platform::FILE_OPEN_EXISTING),
                         buffer, &length) &&
           ParseID(buffer, length, id);
  };
  if (readKept()) return true;
  if (!CreateFolders(folder)) return false;

  uint8_t fresh[kIDSize];
  // /dev/urandom has no end, so the capacity of 16 is what stops the read. Fewer bytes are
  // refused, as the id would be partly unset.
  if (!ReadSmallFile(platform::OpenNativeFile("/dev/urandom", platform::FILE_ACCESS_READ,
                                              platform::FILE_OPEN_EXISTING),
                     reinterpret_cast<char*>(fresh), &length, kIDSize) ||
      length < kIDSize)
    return false;
  char text[2 * kIDSize + 2];
  HexText(fresh, kIDSize, text);
  // The line feed replaces the closing zero HexText wrote, giving 32 digits and a line feed, the
  // 33 bytes written below.
  text[2 * kIDSize] = '\n';
  // Written aside and moved in without replacing: a process that races us
  // either wins (its id is read back) or loses (ours is).
  std::string temporary = path + "." + std::to_string(platform::CurrentProcessId()) + ".tmp";
  if (!WriteAll(platform::OpenFileUtf8(temporary, platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_ALWAYS), text,
                2 * kIDSize + 1)) {
    platform::DeleteFileUtf8(temporary);
    return false;
  }
  bool moved = platform::RenameFileUtf8(temporary, path);
  if (!moved) platform::DeleteFileUtf8(temporary);
  return readKept();
}

void MGLStdApplication::MakeMachineIDText(const uint8_t id[kIDSize], MSystem::SString& text) {
  uint8_t mac[MGLSha256::kDigestSize];
  MGLSha256::Hmac(id, kIDSize, kMachineIDApplication, strlen(kMachineIDApplication), mac);
  char hex[2 * MGLSha256::kDigestSize + 1];
  HexText(mac, MGLSha256::kDigestSize, hex);
  text = MSystem::SString(hex);
}

bool MGLStdApplication::GetMachineIDFrom(const char* ansiIDPath, const std::string& folder, MSystem::SString& text) {
  uint8_t id[kIDSize];
  // A null path skips the first source, and the local id is read or made only if the first gave
  // nothing.
  if (!(ansiIDPath && ReadMachineIDFile(ansiIDPath, id)) && !LoadOrCreateLocalID(folder, id)) {
    text = MSystem::SString();
    return false;
  }
  MakeMachineIDText(id, text);
  return true;
}

void MGLStdApplication::GetMachineID(MSystem::SString& text) {
  std::string state = platform::XdgBaseFolder(platform::XdgBase::State);
  // An empty state folder stays empty, so LoadOrCreateLocalID refuses it; adding the suffix would
  // aim at "/quillon" in the file system's root.
  GetMachineIDFrom(kMachineIDPath, state.empty() ? state : state + "/quillon", text);
}

}  // namespace MirelGL

#include "common/mirelgl/mgl_file_open.h"

#include <atomic>

#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "system/s_file.h"
#include "system/s_url_opener.h"

namespace MirelGL {

namespace {

// An existing file, read, share reading; a file of the OS only when it is
// a regular file, opened without waiting: pictures, fonts, models and
// forms are read whole from paths a script names, and a FIFO, device or
// folder there must fail the load instead of holding it.
constexpr uint32_t kOpenForReading = MSystem::openRead | MSystem::openShareRead | MSystem::openRegularOnly;
constexpr uint32_t kOpenForWriting = 0x85;  // create, write, create folders

// Where the path is opened when the settings object does not serve it.
MSystem::SFileInterface* OpenOutsideSettings(const char16_t* path, uint32_t flags) {
  if (MSystem::SFileInterface* file = MSystem::g_defURLOpener.OpenFile(path, flags)) return file;
  return MSystem::SFile::NewOpen(path, flags);
}

}  // namespace

void mglTraceFileFailure(const char* operation, const char16_t* path, const std::string& reason) {
  const std::string line = std::string(operation) + ": \"" + platform::Utf16ToUtf8(path ? path : u"") + "\": " + reason + "\n";
  platform::DebugOutputUtf8(line.c_str());
}

MSystem::SFileInterface* mglOpenFileForReading(const char16_t* path) {
  if (!path) return nullptr;
  if (MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault) {
    if (MSystem::SFileInterface* file = settings->OpenFile(path, kOpenForReading)) return file;
  }
  return OpenOutsideSettings(path, kOpenForReading);
}

MSystem::SFileInterface* mglOpenFileForWriting(const char16_t* path) {
  if (!path) return nullptr;
  MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault;
  if (settings) {
    if (MSystem::SFileInterface* file = settings->OpenFile(path, kOpenForWriting)) return file;
    if (!settings->CanOpenAllFileForWriting()) return nullptr;
  }
  return OpenOutsideSettings(path, kOpenForWriting);
}

}  // namespace MirelGL

namespace MirelGL {

namespace {

constexpr char16_t kTemporarySuffix[] = u"~saving";
constexpr char16_t kBackupSuffix[] = u"~replaced";
// Tags tried for a temporary name that nothing stands under.
constexpr int kTemporaryAttempts = 4;

// A tag of its own for every save (process and running number), so saves
// of one path from two threads, or one started inside another's writer,
// never share a temporary or backup file.
MSystem::SString SaveTag() {
  static std::atomic<uint32_t> s_nSaves{0};
  MSystem::SString tag(u".");
  const MSystem::SString process(int64_t{platform::CurrentProcessId()}, 0, 10);
  const MSystem::SString number(int64_t{s_nSaves.fetch_add(1) + 1}, 0, 10);
  tag.Append(process.GetString(), process.GetTextLength());
  tag.AppendChar(u'.');
  tag.Append(number.GetString(), number.GetTextLength());
  return tag;
}

// The file-system operations on the names a saved file was opened under:
// the plain file system for an OS file, else the URL opener.
struct SaveNames {
  bool plain;
  MSystem::SFileOpener* opener;

  bool Exists(const MSystem::SString& path) const {
    return plain ? MSystem::SFile::PlainIsExistingFile(path.GetString())
                 : opener && opener->IsExistingFile(path.GetString());
  }
  bool Rename(const MSystem::SString& from, const MSystem::SString& to) const {
    return (plain ? MSystem::SFile::PlainRenameFile(from.GetString(), to.GetString())
                  : opener ? opener->RenameFile(from.GetString(), to.GetString()) : 1) == 0;
  }
  // True when the path names a folder or a device, pipe or socket: those
  // are never moved aside for a saved file.
  bool IsNotPlainFile(const MSystem::SString& path) const {
    MSystem::FILE_STATUS status{};
    const int32_t result = plain ? MSystem::SFile::PlainGetFileStatus(path.GetString(), status)
                                 : opener ? opener->GetFileStatus(path.GetString(), status) : 1;
    return result == 0 && (status.dwFlags & MSystem::statusHasAttribute) &&
           (status.dwAttribute & (MSystem::attributeDirectory | MSystem::attributeSpecial));
  }
  // A plain file nobody may write (the read-only attribute): a save must
  // not replace it, as writing it in place would be refused.
  bool IsReadOnly(const MSystem::SString& path) const {
    return plain && platform::IsReadOnlyFileUtf8(platform::Utf16ToUtf8(path.GetString()));
  }
  // The saved file takes the permissions of the one it replaces, so a
  // private file stays private.
  void CopyPermissions(const MSystem::SString& from, const MSystem::SString& to) const {
    if (plain) platform::CopyFilePermissionsUtf8(platform::Utf16ToUtf8(from.GetString()),
                                                 platform::Utf16ToUtf8(to.GetString()));
  }
  void Remove(const MSystem::SString& path) const {
    if (plain) {
      MSystem::SFile::PlainRemoveFile(path.GetString());
    } else if (opener) {
      opener->RemoveFile(path.GetString());
    }
  }
};

}  // namespace

bool mglIsNameTaken(const char16_t* path) {
  if (!path || MSystem::IsExistingFile(path)) return true;
  return !MSystem::SFile::BeginsWithScheme(path) && platform::HasOtherNamesUtf8(platform::Utf16ToUtf8(path));
}

int32_t mglSaveFileReplacing(const char16_t* path, int32_t (*write)(MSystem::SFileInterface* file, void* context),
                             void* context) {
  if (!path || !*path || !write) return 1;
  // The temporary is a name nothing stands under yet (someone's file or
  // link there would be written through): the next tags are tried.
  MSystem::SString tag, suffixText, temporary;
  bool free = false;
  for (int attempt = 0; attempt < kTemporaryAttempts && !free; ++attempt) {
    tag = SaveTag();
    suffixText = kTemporarySuffix;
    suffixText.Append(tag.GetString(), tag.GetTextLength());
    temporary = path;
    temporary.Append(suffixText.GetString(), suffixText.GetTextLength());
    free = !mglIsNameTaken(temporary.GetString());
  }
  if (!free) return 1;
  MSystem::SFileInterface* file = mglOpenFileForWriting(temporary.GetString());
  if (!file) return 1;
  const int32_t written = write(file, context);
  // An OS file knows the name it was really opened under (an opener may
  // have mapped the path); the target and the backup lie beside it.
  SaveNames names{file->IsKindOf(&MSystem::SFile::m_RuntimeClass), MSystem::g_pURLOpener};
  if (names.plain) temporary = static_cast<MSystem::SFile*>(file)->GetFileName();
  delete file;
  const uint32_t suffix = suffixText.GetTextLength();
  MSystem::SString target(temporary.GetString(), int32_t(temporary.GetTextLength() - suffix));
  if (written != 0 || names.IsNotPlainFile(target) || names.IsReadOnly(target)) {
    names.Remove(temporary);
    return 1;
  }
  if (names.plain) {
    // One rename between files of the file system: a reader of the path
    // finds the old file or the new one, never none.
    if (names.Exists(target)) names.CopyPermissions(target, temporary);
    if (platform::ReplaceFileUtf8(platform::Utf16ToUtf8(temporary.GetString()),
                                  platform::Utf16ToUtf8(target.GetString())))
      return 0;
    names.Remove(temporary);
    return 1;
  }
  MSystem::SString backup(target);
  backup.Append(kBackupSuffix, MSystem::SString::GetTextLength(kBackupSuffix));
  backup.Append(tag.GetString(), tag.GetTextLength());
  const bool hadTarget = names.Exists(target);
  if (hadTarget) {
    names.CopyPermissions(target, temporary);
    if (!names.Rename(target, backup)) {
      names.Remove(temporary);
      return 1;
    }
  }
  if (!names.Rename(temporary, target)) {
    // Another save may have put its file there meanwhile: then the old
    // file is not needed back.
    if (hadTarget && !names.Rename(backup, target) && names.Exists(target)) names.Remove(backup);
    names.Remove(temporary);
    return 1;
  }
  if (hadTarget) names.Remove(backup);
  return 0;
}

}  // namespace MirelGL

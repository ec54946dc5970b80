// The composer's archive export: the document and every asset file it was
// loaded from in one Kolmo archive.
//
// Layout: the root holds "__default.xmlprs" (the document, written without
// "assets_base_dir"), the files that lie directly in the base folder and
// one folder per first component of the others, nested as deep as their
// paths go. Directory entries of files carry the source's size and time,
// the document's and the folders' size 0 and the time of the export.
//
// A file that cannot be read or stored, or a folder that cannot be made,
// is reported and left out (a missing source gets no directory entry) while
// the rest is written: the export answers 2
// then. A document that cannot be written, or an archive that cannot be
// made, answers 1.
#include <memory>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composer/s3d_scene_composer_document.h"
#include "system/s_date_time.h"
#include "system/s_file.h"
#include "zsl/mgl_archive_file.h"

namespace MirelGL {

using Kolmo::MGLArchiveFile;
using MSystem::SString;

namespace {

constexpr uint32_t kCopyBlock = 65536;
constexpr const char16_t* kCannotOpenSource = u"ファイルを開けません '%s'";
constexpr const char16_t* kCannotWriteEntry = u"ファイルを書き込めません （ソース '%s'）";
constexpr const char16_t* kCannotMakeFolder = u"ディレクトリへの書き出しに失敗しました '%s'";

// One file of the export: its archive path and the source it is copied from.
struct ExportFile {
  std::u16string path;
  std::u16string source;
};

void PutWord(uint8_t* at, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

void PutTime(uint8_t* at, const MSystem::SDateTime& t) {
  const uint8_t time[8] = {uint8_t(t.second), uint8_t(t.minute), uint8_t(t.hour),  uint8_t(t.day),
                           uint8_t(t.dayOfWeek), uint8_t(t.month), uint8_t(t.year), uint8_t(uint16_t(t.year) >> 8)};
  for (int i = 0; i < 8; ++i) at[i] = time[i];
}

MSystem::SDateTime Now() {
  MSystem::SDateTime now{};
  now.SetCurrentLocalTime();
  return now;
}

void AddEntry(MGLArchiveFile::Directory& directory, const std::u16string& name, bool folder, uint64_t size,
              const MSystem::SDateTime& time) {
  uint8_t record[MGLArchiveFile::kRecordSize] = {};
  PutWord(record + 0, size, 8);
  PutWord(record + 8, MGLArchiveFile::attrUTF8Name | (folder ? MGLArchiveFile::attrDirectory : 0), 4);
  PutTime(record + 24, time);
  PutWord(record + 32, MGLArchiveFile::kMinimumExtra, 4);
  const uint8_t extra[MGLArchiveFile::kMinimumExtra] = {};
  directory.AddEntry(name.c_str(), record, extra);
}

// The files and first-level folders below prefix, in list order.
struct FolderContent {
  std::vector<std::pair<std::u16string, const ExportFile*>> files;  // name, file
  std::vector<std::u16string> folders;
};

FolderContent ContentOf(const std::vector<ExportFile>& list, const std::u16string& prefix) {
  FolderContent content;
  for (const ExportFile& f : list) {
    if (f.path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::u16string rest = f.path.substr(prefix.size());
    if (rest.empty() || rest[0] == u'\\') continue;
    const size_t slash = rest.find(u'\\');
    if (slash == std::u16string::npos) {
      content.files.emplace_back(rest, &f);
      continue;
    }
    const std::u16string folder = rest.substr(0, slash);
    bool known = false;
    for (const std::u16string& name : content.folders) known = known || name == folder;
    if (!known) content.folders.push_back(folder);
  }
  return content;
}

class ArchiveWriter {
 public:
  ArchiveWriter(S3DSceneComposer& composer, MGLArchiveFile& archive, const std::vector<ExportFile>& list)
      : m_composer(composer), m_archive(archive), m_list(list), m_now(Now()) {}

  // The directory of a folder: its files with their sources' size and
  // time, then its sub-folders. A source whose status cannot be read is
  // reported and left out of the folder: an entry listed but never
  // written would make the archive unreadable there.
  void Describe(MGLArchiveFile::Directory& directory, FolderContent& content) {
    std::vector<std::pair<std::u16string, const ExportFile*>> kept;
    for (const auto& file : content.files) {
      MSystem::FILE_STATUS status{};
      if (MSystem::SFile::PlainGetFileStatus(file.second->source.c_str(), status) != 0 ||
          (status.dwAttribute & (MSystem::attributeDirectory | MSystem::attributeSpecial))) {
        Report(kCannotOpenSource, file.second->source.c_str());
        continue;
      }
      const uint64_t size = (status.dwFlags & MSystem::statusHasSize) ? status.nFileSize : 0;
      const MSystem::SDateTime time = (status.dwFlags & MSystem::statusHasLastWrite) ? status.dateLastWrite : m_now;
      AddEntry(directory, file.first, false, size, time);
      kept.push_back(file);
    }
    content.files.swap(kept);
    for (const std::u16string& folder : content.folders) AddEntry(directory, folder, true, 0, m_now);
  }

  void WriteFiles(const FolderContent& content) {
    std::vector<uint8_t> buffer(kCopyBlock);
    for (const auto& file : content.files) {
      const char16_t* source = file.second->source.c_str();
      std::unique_ptr<MSystem::SFile> in(MSystem::SFile::NewOpen(source, S3DSceneComposer::kOpenRead));
      if (!in) {
        Report(kCannotOpenSource, source);
        continue;
      }
      if (m_archive.OpenEntry(file.first.c_str(), nullptr, 0) != 0) {
        Report(kCannotWriteEntry, source);
        continue;
      }
      bool written = true;
      for (;;) {
        const uint32_t n = in->Read(buffer.data(), kCopyBlock);
        if (n == 0) break;
        if (m_archive.Write(buffer.data(), n) != n) {
          written = false;
          break;
        }
      }
      if (m_archive.CloseEntry() != 0) written = false;
      if (!written) Report(kCannotWriteEntry, source);
    }
  }

  void WriteFolders(const std::u16string& prefix, const FolderContent& content) {
    for (const std::u16string& folder : content.folders) {
      const std::u16string sub = prefix + folder + u"\\";
      FolderContent inner = ContentOf(m_list, sub);
      MGLArchiveFile::Directory directory;
      Describe(directory, inner);
      if (m_archive.EnterDirectory(folder.c_str(), &directory) != 0) {
        Report(kCannotMakeFolder, sub.c_str());
        continue;
      }
      WriteFiles(inner);
      WriteFolders(sub, inner);
      if (m_archive.LeaveDirectory() != 0) Report(kCannotMakeFolder, sub.c_str());
    }
  }

  bool Partial() const { return m_partial; }
  const MSystem::SDateTime& GetNow() const { return m_now; }

 private:
  void Report(const char16_t* format, const char16_t* argument) {
    m_partial = true;
    std::u16string message(format);
    const size_t at = message.find(u"%s");
    if (at != std::u16string::npos) message.replace(at, 2, argument ? argument : u"");
    m_composer.OutputError(message.c_str(), nullptr, 0, nullptr);
  }

  S3DSceneComposer& m_composer;
  MGLArchiveFile& m_archive;
  const std::vector<ExportFile>& m_list;
  MSystem::SDateTime m_now;
  bool m_partial = false;
};

}  // namespace

int32_t S3DSceneComposer::ExportComposeArchive(const char16_t* path) {
  MSystem::SXMLDocument document;
  auto* root = new MSystem::SXMLDocument;
  root->SetTag(u"scene");
  document.AddChild(root);
  ExportList exportList;
  if (const int32_t result = WriteComposition(*root, nullptr, &exportList)) return result;

  std::vector<ExportFile> list;
  for (uint32_t i = 0; i < exportList.GetCount(); ++i) {
    const SString& p = exportList.GetPathAt(i);
    const SString& s = exportList.GetSourceAt(i);
    if (s.IsEmpty()) continue;
    list.push_back({std::u16string(p.GetString(), p.GetTextLength()), std::u16string(s.GetString(), s.GetTextLength())});
  }

  std::unique_ptr<MSystem::SFileInterface> out(OpenThroughChain(path, kOpenCreate));
  if (!out) return 1;
  MGLArchiveFile archive;
  ArchiveWriter writer(*this, archive, list);
  FolderContent top = ContentOf(list, u"");
  MGLArchiveFile::Directory directory;
  AddEntry(directory, kArchiveDocumentEntry, false, 0, writer.GetNow());
  writer.Describe(directory, top);
  if (archive.Open(out.get(), false, MGLArchiveFile::modeWriter, &directory) != 0) return 1;
  if (archive.OpenEntry(kArchiveDocumentEntry, nullptr, 0) != 0) {
    archive.Close();
    return 1;
  }
  const bool documentWritten = document.WriteDocument(&archive) == 0;
  if (archive.CloseEntry() != 0 || !documentWritten) {
    archive.Close();
    return 1;
  }
  writer.WriteFiles(top);
  writer.WriteFolders(u"", top);
  if (archive.CloseArchive() != 0) return 1;
  return writer.Partial() ? 2 : 0;
}

}  // namespace MirelGL

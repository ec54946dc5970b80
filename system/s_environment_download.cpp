// The environment's archive mounts and local copies.
//
// Every file that must be present locally (an archive to mount, a file of a
// folder mount) is an entry of the download list. RunDownloads checks each
// against its local copy (length, then CRC-32 when verification is
// pending), asks the user, fetches what is missing or stale through the
// openers, verifies it, records it in "downloaded.xml" of the save
// directory and in the installation log, and mounts the archives.
//
// Entry flags move one way per run: ResolveEntry sets "needs verification"
// when the downloaded list disagrees with the entry; NeedsUpdate sets
// "done" when the local copy matches; DownloadEntries sets "needs
// verification" after each fetch, so that the next check reads the file in
// full before it counts as done.
//
// Safety rules of this build:
// - Nothing is fetched over plain http (descriptors, archives, files):
//   archives carry bytecode, and a CRC from the same channel proves
//   nothing against someone on the path. Such a source fails as an
//   unreachable one, with a trace, before any request.
// - Files are written with the user's own rights only; no helper process
//   is started for privileged writes ("vestrel\update\serv_cmd_line" is
//   ignored with a trace).
#include <cstdio>
#include <string>

#include "system/mcl_checksum.h"
#include "system/s_application_services.h"
#include "system/s_date_time.h"
#include "system/s_environment.h"
#include "system/s_fragment_file.h"
#include "system/s_system.h"
#include "system/s_trace.h"
#include "system/s_url_opener.h"
#include "zsl/mgl_archive_file.h"
#include "zsl/mgl_crypt32_file.h"

namespace MSystem {

namespace {

constexpr int32_t kElement = SXMLDocument::tagElement;
constexpr uint32_t kOpenRead = openRead | openShareRead;                         // 0x12
constexpr uint32_t kOpenWriteNew = openCreate | openWrite | openCreateDirectories;  // 0x85
constexpr uint32_t kBlock = 0x10000;
constexpr uint32_t kArchiveReadMode = 2;
constexpr int32_t kBoxOK = 0;
constexpr int32_t kBoxOKCancel = 1;
constexpr int32_t kInstallLogAttempts = 8;
constexpr uint32_t kInstallLogPause = 100;  // ms
constexpr const char16_t* kDownloadedList = u"downloaded.xml";

constexpr char16_t kCaptionChecking[] = u"ファイルをチェックしています…";
constexpr char16_t kCaptionFetching[] = u"ファイルをダウンロードしています…";
constexpr char16_t kCaptionDownloadPrefix[] = u"ファイルをダウンロードしています… [";
constexpr char16_t kCaptionCopyPrefix[] = u"ファイルをコピーしています… [";
constexpr char16_t kFailDescriptor[] = u"ファイル情報をインターネットから取得出来ませんでした";
constexpr char16_t kFailCreate[] = u"書き出し先ファイルを作成出来ませんでした";
constexpr char16_t kFailDownload[] = u"ファイルのダウンロードが失敗しました";
constexpr char16_t kFailCopy[] = u"ファイルのコピーが失敗しました";
constexpr char16_t kFailWrite[] = u"ファイルの書き込みに失敗しました";

// Two-language defaults: ESC "[jp]" text 0 ESC "[en]" text 0.
constexpr char16_t kConfirmDownload[] =
    u"\x1b[jp]%(0) 個のファイルをローカルストレージにダウンロードする必要があります (%(1)MB)\0"
    u"\x1b[en]Should download %(0) files (%(1)MB)";
constexpr char16_t kConfirmDownloadAndCopy[] =
    u"\x1b[jp]%(0) 個のファイルをローカルストレージにダウンロード及びコピーする必要があります (%(1)MB)\0"
    u"\x1b[en]Should download or copy %(0) files (%(1)MB)";
constexpr char16_t kConfirmInitCopy[] =
    u"\x1b[jp]%(0) 個のファイルをローカルストレージにコピーする必要があります (%(1)MB)\0"
    u"\x1b[en]Should copy %(0) files (%(1)MB)";

std::string Ansi(const SString& text) {
  SArray<unsigned char> bytes;
  const unsigned char* p = text.ToMultiByte(bytes);
  return p ? reinterpret_cast<const char*>(p) : "";
}

SString Attr(SXMLDocument* element, const char16_t* name) {
  const SString* value = element->GetAttribute(name);
  return value ? *value : SString();
}

bool AttrTrue(SXMLDocument* element, const char16_t* name) {
  const SString* value = element->GetAttribute(name);
  return value && *value == u"true";
}

SString Decimal(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return SString(text);
}

// Upper-case hexadecimal without leading zeros or prefix.
SString Hex(uint32_t value) {
  char text[12];
  snprintf(text, sizeof text, "%X", value);
  return SString(text);
}

// A hexadecimal or decimal attribute as its text says; -1 when missing.
int64_t RecordHex(SXMLDocument* record, const char16_t* name) {
  return record->GetAttribute(name) ? record->GetAttrHexInteger(name, -1) : -1;
}
int64_t RecordDecimal(SXMLDocument* record, const char16_t* name) {
  return record->GetAttribute(name) ? record->GetAttrInteger(name, -1) : -1;
}

bool IsNetworkSource(const SString& source) {
  auto* table = zsl_cast<SVirtualURLOpener>(g_pURLOpener);
  if (!table) return false;
  int32_t index = table->FindScheme(source.GetString());
  const SchemeEntry* scheme = index >= 0 ? table->GetSchemeEntry(index) : nullptr;
  return scheme && (scheme->dwFlags & schemeNetwork);
}

// Opens something to read from: settings object, URL opener, file system.
// Whatever comes over the network must come over https (plain http can be
// rewritten on the way): the HTTP opener checks the URL it would request,
// after the mounts, and refuses anything else before sending a request.
SFileInterface* OpenSource(const SString& path) { return OpenFile(path.GetString(), kOpenRead | openHttpsOnly); }

SString EntryName(const SEnvironment::FileEntry* entry) {
  if (entry->displayName.GetTextLength()) return entry->displayName;
  return SString(entry->localPath.GetFileNamePointer(u'\\'));
}

SString FolderOf(const SString& path) {
  int32_t last = -1;
  const char16_t* p = path.GetString();
  for (uint32_t i = 0; p && p[i]; ++i)
    if (p[i] == u'/' || p[i] == u'\\') last = static_cast<int32_t>(i);
  return path.Left(static_cast<uint32_t>(last + 1));
}

SFileInterface* OpenDeciphered(SFileInterface* file) {
  SString machine;
  if (!GetMachineIDText(machine)) {
    Trace("no machine identification text: enciphered copies cannot be read\n");
    delete file;
    return nullptr;
  }
  auto* deciphered = new Kolmo::MGLDecrypt32File;
  if (deciphered->Open(file, true, machine.GetString()) != 0) {
    delete deciphered;
    return nullptr;
  }
  return deciphered;
}

// Restores the accept-writing-anywhere switch on every way out.
class AcceptAnyDirScope {
 public:
  AcceptAnyDirScope(SEnvironment& env) : m_env(env), m_old(env.CanOpenAllFileForWriting()) {
    env.AcceptAllFileForWriting(true);
  }
  ~AcceptAnyDirScope() { m_env.AcceptAllFileForWriting(m_old); }

 private:
  SEnvironment& m_env;
  bool m_old;
};

}  // namespace

// --- archives

void SEnvironment::ParseArchive(SXMLDocument* element) {
  SString path = Attr(element, u"path");
  ExpandMacros(path);
  SString id = Attr(element, u"id");
  SString key = Attr(element, u"key");
  SString defaultDir = Attr(element, u"default_dir");
  bool fragment = AttrTrue(element, u"fragment");
  bool enciphered = AttrTrue(element, u"encrypt32");
  bool dynamic = id.GetTextLength() && AttrTrue(element, u"load_dynamic");
  int32_t cacheSize = fragment ? static_cast<int32_t>(element->GetAttrInteger(u"fragment_cache", -1)) : -1;

  FileEntry* entry = nullptr;
  bool openNow = false;
  SXMLDocument* file = element->GetChildTag(kElement, u"file");
  if (const SString* download = element->GetAttribute(u"download")) {
    SString displayName = Attr(element, u"display_name");
    bool updatable = AttrTrue(element, u"updatable");
    if (!dynamic) {
      entry = AddDownloadArchive(id.GetString(), displayName.GetString(), path.GetString(), download->GetString(),
                                 key.GetString(), updatable, enciphered);
      if (!entry) return;  // a duplicate id
    } else if (!(entry = FindDynamicEntry(id.GetString()))) {
      entry = new FileEntry;
      entry->listBased = entry->archive = entry->dynamic = true;
      entry->updatable = updatable;
      entry->enciphered = enciphered;
      entry->id = id;
      entry->displayName = displayName;
      entry->localPath = path;
      entry->listURL = *download;
      entry->key = key;
      m_dynamicArchives.Add(entry);
    }
  } else if (file) {
    SString displayName = Attr(element, u"display_name");
    SString source = Attr(file, u"path");
    uint32_t crc = static_cast<uint32_t>(file->GetAttrHexInteger(u"crc", 0));
    int64_t size = file->GetAttrInteger(u"size", 0);
    uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
    if (!dynamic) {
      entry = AddCopyArchive(id.GetString(), displayName.GetString(), path.GetString(), source.GetString(),
                             key.GetString(), crc, bytes, enciphered);
      if (!entry) return;
    } else if (!(entry = FindDynamicEntry(id.GetString()))) {
      entry = new FileEntry;
      entry->archive = entry->dynamic = true;
      entry->enciphered = enciphered;
      entry->id = id;
      entry->displayName = displayName;
      entry->localPath = path;
      entry->source = source;
      ExpandMacros(entry->source);
      entry->key = key;
      entry->crc = crc;
      entry->size = bytes;
      m_dynamicArchives.Add(entry);
    }
  } else {
    openNow = true;
  }

  if (entry) {
    entry->defaultDirectory = defaultDir;
    if (entry->dynamic && !NeedsUpdate(entry, true, nullptr)) openNow = true;
  }
  if (!openNow) return;
  if (SFileOpener* archive = OpenArchive(path.GetString(), key.GetString(), fragment, cacheSize, enciphered, nullptr))
    AddMount(archive, id.GetString(), defaultDir.GetString());
}

SFileOpener* SEnvironment::OpenArchive(const char16_t* path, const char16_t* key, bool fragment,
                                       int32_t fragmentCacheSize, bool enciphered, const char16_t*) {
  SString name(path);
  SFileInterface* file = OpenSource(name);
  if (!file) {
    Trace("failed to open archive %s\n", Ansi(name).c_str());
    return nullptr;
  }
  SStopWatch watch;
  if (fragment) {
    auto* fragments = new SFragmentFile;
    int32_t loaded = fragments->Load(file, GetFragmentCacheOpener(FolderOf(name).GetString()));
    delete file;
    if (loaded != 0) {
      delete fragments;
      Trace("failed to open archive %s\n", Ansi(name).c_str());
      return nullptr;
    }
    if (fragmentCacheSize > 0) fragments->SetCacheLimit(static_cast<uint32_t>(fragmentCacheSize));
    file = fragments;
  }
  if (enciphered && !(file = OpenDeciphered(file))) {
    Trace("failed to open archive %s\n", Ansi(name).c_str());
    return nullptr;
  }
  auto* archive = new Kolmo::MGLArchiveFile;
  if (archive->Open(file, true, kArchiveReadMode, nullptr) != 0) {
    Trace("failed to open archive %s\n", Ansi(name).c_str());
    delete archive;
    return nullptr;
  }
  archive->SetPassword(key);
  Trace("open archive %s : %f [ms]\n", Ansi(name).c_str(), watch.GetRealTime());
  return archive;
}

SFileOpener* SEnvironment::GetFragmentCacheOpener(const char16_t* directory) {
  SString wanted(directory);
  for (uint32_t i = 0; i < m_fragmentCacheOpeners.GetLength(); ++i) {
    SString base;
    if (m_fragmentCacheOpeners.GetAt(i)->GetFullBasePath(base) == wanted) return m_fragmentCacheOpeners.GetAt(i);
  }
  auto* opener = new SOffsetFileOpener(wanted.GetString(), u'/', new SStandardFileOpener, true);
  m_fragmentCacheOpeners.Add(opener);
  return opener;
}

// --- the lists

SEnvironment::FileEntry* SEnvironment::AddDownloadArchive(const char16_t* id, const char16_t* displayName,
                                                          const char16_t* localPath, const char16_t* listURL,
                                                          const char16_t* key, bool updatable, bool enciphered) {
  if (id && *id && (FindMount(id) >= 0 || FindQueuedEntry(id))) return nullptr;
  FileEntry* entry = new FileEntry;
  entry->listBased = entry->archive = true;
  entry->updatable = updatable;
  entry->enciphered = enciphered;
  entry->id = SString(id);
  entry->displayName = SString(displayName);
  entry->localPath = SString(localPath);
  entry->listURL = SString(listURL);
  entry->key = SString(key);
  m_downloads.Add(entry);
  return entry;
}

SEnvironment::FileEntry* SEnvironment::AddCopyArchive(const char16_t* id, const char16_t* displayName,
                                                      const char16_t* localPath, const char16_t* sourcePath,
                                                      const char16_t* key, uint32_t crc, uint64_t size,
                                                      bool enciphered) {
  if (id && *id && (FindMount(id) >= 0 || FindQueuedEntry(id))) return nullptr;
  FileEntry* entry = new FileEntry;
  entry->archive = true;
  entry->enciphered = enciphered;
  entry->id = SString(id);
  entry->displayName = SString(displayName);
  entry->localPath = SString(localPath);
  entry->source = SString(sourcePath);
  ExpandMacros(entry->source);
  entry->key = SString(key);
  entry->crc = crc;
  entry->size = size;
  m_downloads.Add(entry);
  return entry;
}

void SEnvironment::RequestDynamicArchive(const char16_t* id) {
  if (FindMount(id) >= 0 || !m_pDynamicRoot) return;
  FileEntry* dynamic = FindDynamicEntry(id);
  if (!dynamic) return;
  FileEntry* entry =
      dynamic->listBased
          ? AddDownloadArchive(dynamic->id.GetString(), dynamic->displayName.GetString(),
                               dynamic->localPath.GetString(), dynamic->listURL.GetString(), dynamic->key.GetString(),
                               dynamic->updatable, dynamic->enciphered)
          : AddCopyArchive(dynamic->id.GetString(), dynamic->displayName.GetString(), dynamic->localPath.GetString(),
                           dynamic->source.GetString(), dynamic->key.GetString(), dynamic->crc, dynamic->size,
                           dynamic->enciphered);
  if (!entry) return;
  // Remembered in the dynamic environment once mounted.
  entry->dynamic = true;
  entry->defaultDirectory = dynamic->defaultDirectory;
}

SEnvironment::FileEntry* SEnvironment::FindQueuedEntry(const char16_t* id) {
  SString wanted(id ? id : u"");
  for (uint32_t i = 0; i < m_downloads.GetLength(); ++i)
    if (m_downloads.GetAt(i)->id == wanted) return m_downloads.GetAt(i);
  return nullptr;
}

SEnvironment::FileEntry* SEnvironment::FindDynamicEntry(const char16_t* id) {
  SString wanted(id ? id : u"");
  for (uint32_t i = 0; i < m_dynamicArchives.GetLength(); ++i)
    if (m_dynamicArchives.GetAt(i)->id == wanted) return m_dynamicArchives.GetAt(i);
  return nullptr;
}

SXMLDocument* SEnvironment::FindDownloadedRecord(const char16_t* path) {
  SXMLDocument* root = m_docDownloaded.GetChildTag(kElement, u"downloaded");
  if (!root || !path) return nullptr;
  for (uint32_t i = 0; i < root->GetChildCount(); ++i) {
    SXMLDocument* record = root->GetChildAt(i);
    if (record->GetTagType() != kElement || record->GetTagName() != u"file") continue;
    const SString* recorded = record->GetAttribute(u"path");
    if (recorded && *recorded == path) return record;
  }
  return nullptr;
}

SXMLDocument* SEnvironment::GetDownloadedRecord(const char16_t* path) {
  if (SXMLDocument* record = FindDownloadedRecord(path)) return record;
  SXMLDocument* root = m_docDownloaded.GetOrAddElement(u"downloaded");
  SXMLDocument* record = root->AddChild(root->CreateElement());
  record->SetTag(u"file");
  record->SetAttrString(u"path", path);
  return record;
}

int32_t SEnvironment::LoadDownloadedList() {
  SFileOpener* save = GetDefaultOpener();
  if (!save) return 1;
  SFileInterface* file = save->OpenFile(kDownloadedList, kOpenRead);
  if (!file) return 1;
  m_docDownloaded.Clear();
  int32_t result = m_docDownloaded.ReadDocument(file, nullptr);
  delete file;
  return result == 0 ? 0 : 1;
}

int32_t SEnvironment::SaveDownloadedList() {
  SFileOpener* save = GetDefaultOpener();
  if (!save) return 1;
  SFileInterface* file = save->OpenFile(kDownloadedList, kOpenWriteNew);
  if (!file) return 1;
  int32_t result = m_docDownloaded.WriteDocument(file);
  delete file;
  return result == 0 ? 0 : 1;
}

int32_t SEnvironment::SaveDynamicEnvironment() {
  SFileOpener* save = GetDefaultOpener();
  if (m_strDynamicPath.GetTextLength() == 0 || !m_pDynamicRoot || !save) return 1;
  SFileInterface* file = save->OpenFile(m_strDynamicPath.GetString(), kOpenWriteNew);
  if (!file) {
    Trace("failed to save %s\n", Ansi(m_strDynamicPath).c_str());
    return 1;
  }
  int32_t result = m_docDynamic.WriteDocument(file);
  delete file;
  return result == 0 ? 0 : 1;
}

// --- checking

bool SEnvironment::HasDownloadEntries() { return m_downloads.GetLength() != 0; }

int32_t SEnvironment::ResolveEntry(FileEntry* entry, SProgressiveUserInterface* progress) {
  if (entry->listBased && entry->source.GetTextLength() == 0) {
    if (!entry->updatable) {
      if (SXMLDocument* record = FindDownloadedRecord(entry->localPath.GetString())) {
        entry->source = Attr(record, u"url");
        entry->crc = static_cast<uint32_t>(record->GetAttrHexInteger(u"crc", 0));
        int64_t size = record->GetAttrInteger(u"size", 0);
        entry->size = size > 0 ? static_cast<uint64_t>(size) : 0;
      }
    }
    if (entry->source.GetTextLength() == 0) {
      if (SFileInterface* file = OpenSource(entry->listURL)) {
        SXMLDocument descriptor;
        descriptor.ReadDocument(file, nullptr);
        delete file;
        if (SXMLDocument* root = descriptor.GetChildTag(kElement, u"file")) {
          SString path = Attr(root, u"path");
          if (path.GetTextLength()) {
            entry->source = FolderOf(entry->listURL).CombinePath(path.GetString(), u'\\');
            entry->crc = static_cast<uint32_t>(root->GetAttrHexInteger(u"crc", 0));
            int64_t size = root->GetAttrInteger(u"size", 0);
            entry->size = size > 0 ? static_cast<uint64_t>(size) : 0;
          }
        }
      }
    }
    if (entry->source.GetTextLength() == 0) {
      progress->ShowMessage(kFailDescriptor, m_strAppName.GetString(), kBoxOK);
      return 1;
    }
  }
  SXMLDocument* record = GetDownloadedRecord(entry->localPath.GetString());
  if (RecordHex(record, u"crc") == entry->crc && RecordDecimal(record, u"size") == static_cast<int64_t>(entry->size))
    return 0;
  entry->needsVerification = true;
  record->SetAttrString(u"url", entry->source.GetString());
  record->SetAttrString(u"crc", Hex(entry->crc).GetString());
  record->SetAttrString(u"size", Decimal(entry->size).GetString());
  return 0;
}

bool SEnvironment::NeedsUpdate(FileEntry* entry, bool quick, SProgressiveUserInterface* progress) {
  SFileInterface* file = OpenFile(entry->localPath.GetString(), kOpenRead);
  if (!file) return true;
  if (progress) {
    SString message = EntryName(entry);
    message += u" ...";
    progress->SetMessage(message.GetString());
  }
  if (entry->enciphered && !(file = OpenDeciphered(file))) return true;
  uint64_t length = file->GetLength();
  if (length != entry->size) {
    delete file;
    return true;
  }
  if (quick) {
    delete file;
    SXMLDocument* record = FindDownloadedRecord(entry->localPath.GetString());
    return !(record && RecordHex(record, u"crc") == entry->crc);
  }
  if (entry->needsVerification) {
    SArray<unsigned char> buffer;
    buffer.SetLength(kBlock);
    MirelCL::CRC32Context crc;
    crc.Reset();
    uint64_t done = 0;
    while (uint32_t n = file->Read(buffer.GetData(), kBlock)) {
      crc.Update(buffer.GetData(), n);
      done += n;
      if (progress) {
        progress->SetStatus(static_cast<uint32_t>(done >> 20), static_cast<uint32_t>(length >> 20));
        if (progress->IsCanceled()) {
          delete file;
          return false;
        }
      }
    }
    delete file;
    if (crc.GetCRC32() != entry->crc) return true;
    entry->needsVerification = false;
    entry->done = true;
    return false;
  }
  delete file;
  entry->done = true;
  return false;
}

int32_t SEnvironment::CheckEntries(DownloadSummary* summary, SProgressiveUserInterface* progress) {
  progress->SetCaption(kCaptionChecking);
  progress->SetMessage(u"");
  progress->SetStatus(0, 1);
  DownloadSummary counted;
  int32_t count = 0;
  for (uint32_t i = 0; i < m_downloads.GetLength(); ++i) {
    FileEntry* entry = m_downloads.GetAt(i);
    if (entry->done) continue;
    progress->SetMessage(EntryName(entry).GetString());
    if (ResolveEntry(entry, progress) != 0) return -1;
    bool fetch = NeedsUpdate(entry, false, progress);
    if (progress->IsCanceled()) return -1;
    if (!fetch) continue;
    ++count;
    if (IsNetworkSource(entry->source)) {
      ++counted.downloads;
      counted.downloadBytes += entry->size;
    } else {
      ++counted.copies;
      counted.copyBytes += entry->size;
    }
  }
  if (summary) *summary = counted;
  return count;
}

// --- fetching

int32_t SEnvironment::DownloadEntries(SProgressiveUserInterface* progress) {
  AcceptAnyDirScope acceptAnyDir(*this);
  progress->SetCaption(kCaptionFetching);
  progress->SetMessage(u"");
  progress->SetStatus(0, 1);
  SString serverCommand;
  if (GetEnvironmentString(serverCommand, u"vestrel\\update\\serv_cmd_line") && serverCommand.GetTextLength())
    Trace("download: serv_cmd_line ignored: files are written with the user's own rights\n");

  SArray<unsigned char> buffer;
  buffer.SetLength(kBlock);
  uint32_t count = m_downloads.GetLength();
  for (uint32_t i = 0; i < count; ++i) {
    FileEntry* entry = m_downloads.GetAt(i);
    if (entry->done) continue;
    bool network = IsNetworkSource(entry->source);
    const char16_t* failure = network ? kFailDownload : kFailCopy;
    const char16_t* local = entry->localPath.GetString();
    CreateDirectoryTree(FolderOf(entry->localPath).GetString());

    SEnvironmentInterface* settings = SEnvironmentInterface::m_pDefault;
    SFileInterface* destination = settings ? settings->OpenFile(local, kOpenWriteNew) : nullptr;
    if (!destination && (!settings || settings->CanOpenAllFileForWriting())) {
      if (g_pURLOpener) destination = g_pURLOpener->OpenFile(local, kOpenWriteNew);
      if (!destination) destination = SStandardFileOpener().OpenFile(local, kOpenWriteNew);
    }
    if (!destination) {
      Trace("failed to create file '%s'\n", Ansi(entry->localPath).c_str());
      progress->ShowMessage(kFailCreate, m_strAppName.GetString(), kBoxOK);
      return 1;
    }
    const char16_t* message = nullptr;
    SFileInterface* source = OpenSource(entry->source);
    if (!source) {
      delete destination;
      message = failure;
    } else {
      SString caption(network ? kCaptionDownloadPrefix : kCaptionCopyPrefix);
      caption += Decimal(i + 1);
      caption += u"/";
      caption += Decimal(count);
      caption += u"]";
      progress->SetCaption(caption.GetString());
      SString name = EntryName(entry);
      SString fetching = name;
      fetching += u"... ";
      progress->SetMessage(fetching.GetString());

      Kolmo::MGLEncrypt32FileWriter* writer = nullptr;
      if (entry->enciphered) {
        SString machine;
        writer = new Kolmo::MGLEncrypt32FileWriter;
        if (!GetMachineIDText(machine) || writer->Open(destination, true, machine.GetString()) != 0) {
          // Open released the destination when it was given one.
          if (machine.GetTextLength() == 0) delete destination;
          delete writer;
          delete source;
          Trace("failed to create file '%s'\n", Ansi(entry->localPath).c_str());
          message = kFailCreate;
          destination = nullptr;
          writer = nullptr;
        } else {
          destination = writer;
        }
      }
      if (destination) {
        MirelCL::CRC32Context crc;
        crc.Reset();
        uint64_t bytes = 0;
        uint64_t shownKiB = ~0ull;
        bool writeFailed = false;
        while (uint32_t n = source->Read(buffer.GetData(), kBlock)) {
          if (destination->Write(buffer.GetData(), n) != n) {
            writeFailed = true;
            break;
          }
          crc.Update(buffer.GetData(), n);
          bytes += n;
          progress->SetStatus(static_cast<uint32_t>(bytes >> 10), static_cast<uint32_t>(entry->size >> 10));
          if (progress->IsCanceled()) {
            // The partial file stays: the next check finds it wrong.
            if (writer) writer->Close();
            delete source;
            delete destination;
            return 1;
          }
          if ((bytes >> 10) != shownKiB) {
            shownKiB = bytes >> 10;
            SString shown = name;
            shown += u"... ";
            shown += Decimal(shownKiB);
            shown += u"/";
            shown += Decimal(entry->size >> 10);
            shown += u"[kb]";
            progress->SetMessage(shown.GetString());
          }
        }
        entry->needsVerification = true;
        if (writer && writer->Close() != 0) writeFailed = true;
        delete source;
        delete destination;
        if (writeFailed)
          message = kFailWrite;
        else if (bytes != entry->size || crc.GetCRC32() != entry->crc)
          message = failure;
      }
    }
    if (message) {
      SFileOpener* save = GetDefaultOpener();
      if (!(save && save->IsExistingFile(local) && save->RemoveFile(local) == 0) &&
          !(g_pURLOpener && g_pURLOpener->RemoveFile(local) == 0))
        SStandardFileOpener().RemoveFile(local);
      progress->ShowMessage(message, m_strAppName.GetString(), kBoxOK);
      return 1;
    }

    SString logPath;
    if (GetEnvironmentString(logPath, u"vestrel\\install\\log_file") && logPath.GetTextLength()) {
      if (SSetupLogInterface* log = CreateSetupLog()) {
        if (log->Load(logPath.GetString()) == 0) {
          log->AddFile(local);
          for (int32_t attempt = 0; attempt < kInstallLogAttempts; ++attempt) {
            if (log->Save() == 0) break;
            SleepMilliSec(kInstallLogPause);
          }
        }
        delete log;
      }
    }
  }
  return 0;
}

void SEnvironment::MountDownloadedArchives() {
  for (uint32_t i = 0; i < m_downloads.GetLength(); ++i) {
    FileEntry* entry = m_downloads.GetAt(i);
    if (!entry->archive) continue;
    if (SFileOpener* archive =
            OpenArchive(entry->localPath.GetString(), entry->key.GetString(), false, -1, entry->enciphered, nullptr))
      AddMount(archive, entry->id.GetString(), entry->defaultDirectory.GetString());
    if (!entry->dynamic || !m_pDynamicRoot) continue;
    bool recorded = false;
    for (uint32_t j = 0; j < m_pDynamicRoot->GetChildCount() && !recorded; ++j) {
      SXMLDocument* child = m_pDynamicRoot->GetChildAt(j);
      const SString* id = child->GetAttribute(u"id");
      recorded = child->GetTagType() == kElement && child->GetTagName() == u"archive" && id && *id == entry->id;
    }
    if (recorded) continue;
    SXMLDocument* element = m_pDynamicRoot->AddChild(m_pDynamicRoot->CreateElement());
    element->SetTag(u"archive");
    element->SetAttrString(u"id", entry->id.GetString());
    element->SetAttrString(u"path", entry->localPath.GetString());
    element->SetAttrString(u"key", entry->key.GetString());
    element->SetAttrString(u"display_name", entry->displayName.GetString());
    if (entry->updatable) element->SetAttrString(u"updatable", u"true");
    if (entry->enciphered) element->SetAttrString(u"encrypt32", u"true");
    if (entry->listBased) {
      element->SetAttrString(u"download", entry->listURL.GetString());
    } else {
      SXMLDocument* file = element->AddChild(element->CreateElement());
      file->SetTag(u"file");
      file->SetAttrString(u"path", entry->source.GetString());
      file->SetAttrString(u"crc", Hex(entry->crc).GetString());
      file->SetAttrString(u"size", Decimal(entry->size).GetString());
    }
  }
}

int32_t SEnvironment::RunDownloads(bool noConfirm, SProgressiveUserInterface* progress) {
  if (!progress) progress = this;
  if (m_downloads.GetLength() == 0) return 0;
  LoadDownloadedList();
  DownloadSummary summary;
  progress->Create();
  int32_t n = CheckEntries(&summary, progress);
  progress->Close();
  if (n < 0) return 1;

  int32_t result = 0;
  while (n > 0) {
    if (!noConfirm) {
      const char16_t* identifier = u"ID_CONFIRM_DOWNLOAD";
      const char16_t* text = kConfirmDownload;
      if (summary.copies && summary.downloads) {
        identifier = u"ID_CONFIRM_DOWNLOAD_AND_COPY";
        text = kConfirmDownloadAndCopy;
      } else if (summary.copies) {
        identifier = u"ID_CONFIRM_INIT_COPY";
        text = kConfirmInitCopy;
      }
      SString prompt;
      GetText(prompt, identifier, SelectLanguageText(text));
      SString files = Decimal(static_cast<uint32_t>(n));
      SString megabytes = Decimal((summary.downloadBytes + summary.copyBytes) >> 20);
      const SString::SMappingPair table[] = {
          {u"%(0)", files.GetString()}, {u"%(1)", megabytes.GetString()}, {u"\\n", u"\n"}};  // sorted by key
      prompt = prompt.MappingFilter(table, 3);
      if (progress->ShowMessage(prompt.GetString(), m_strAppName.GetString(), kBoxOKCancel) != 0) {
        result = 2;
        break;
      }
    }
    progress->Create();
    int32_t fetched = DownloadEntries(progress);
    if (fetched != 0) {
      progress->Close();
      return fetched;
    }
    n = CheckEntries(&summary, progress);
    progress->Close();
    if (n < 0) return 1;
  }

  MountDownloadedArchives();
  if (GetDefaultOpener()) SaveDownloadedList();
  m_downloads.RemoveAll();
  if (m_pDynamicRoot && m_strDynamicPath.GetTextLength() && GetDefaultOpener()) SaveDynamicEnvironment();
  return result;
}

}  // namespace MSystem

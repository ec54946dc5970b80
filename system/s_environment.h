// MSystem::SEnvironment: the standard settings object.
//
// It holds the parsed environment file (settings read by backslash key
// paths), the application name, the bytecode machine's switches and sizes,
// the mounts (openers for folders, URLs and archives, tried in the order
// they were added), the save directory (the default opener) and the macro
// table that path texts are expanded with. It also is a progress display,
// forwarding to the progress dialog it embeds.
//
// Files are opened in this order: the save directory, then (reading only)
// the mounts for relative paths, then the URL opener, then the plain file
// system for paths that are not URLs. Unless writing anywhere is accepted,
// the save directory is asked only for the path confined to it: drive or
// scheme and leading separators dropped, "." and ".." resolved; a path that
// climbs out of it is refused. Without a save directory nothing is opened
// for writing.
//
// Mounts own their openers, the environment owns the mounts, the default
// opener, the fragment-cache openers and the download entries.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_file_interface.h"
#include "system/s_progressive_dialog.h"
#include "system/s_progressive_user_interface.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MSystem {

class SOffsetFileOpener;

class SEnvironment : public SEnvironmentInterface, public SProgressiveUserInterface {
  ZSL_DECLARE_CLASS(SEnvironment, SEnvironmentInterface)
 public:
  using SEnvironmentInterface::operator new;
  using SEnvironmentInterface::operator delete;

  struct Mount {
    SString id;
    SString defaultDirectory;  // tried as a second place for relative paths
    bool disabled = false;
    SFileOpener* opener = nullptr;  // owned, never null
    ~Mount() { delete opener; }
  };

  // A file to fetch into a mount or an archive to mount after downloads.
  struct FileEntry {
    bool listBased = false;
    bool updatable = false;
    bool enciphered = false;
    bool needsVerification = false;
    bool done = false;
    bool archive = false;
    bool dynamic = false;
    SString id;
    SString listURL;
    SString source;
    SString localPath;
    SString key;
    SString displayName;
    uint32_t crc = 0;
    uint64_t size = 0;
    SString defaultDirectory;
  };

  // Reset values.
  static constexpr uint32_t kDefaultMaxHeapBlock = 0x2000;
  static constexpr uint32_t kDefaultHeapSize = 0xFF00;
  static constexpr uint32_t kDefaultStackSize = 0x1000;

  // Readers of elements this layer does not know, set by the layers above
  // it at start-up (the font layer reads "fonts"), before any environment
  // file is read; the tag text must outlive the setting. A later reader
  // for a tag replaces the earlier one, null removes it. False when the
  // table (kMaxOtherElementReaders tags) is full.
  using OtherElementReader = void (*)(SEnvironment* environment, SXMLDocument* element);
  static constexpr int kMaxOtherElementReaders = 16;
  static bool SetOtherElementReader(const char16_t* tag, OtherElementReader reader);

  SEnvironment();
  ~SEnvironment() override;
  SEnvironment(const SEnvironment&) = delete;
  SEnvironment& operator=(const SEnvironment&) = delete;

  // Empties everything but the application name and the base directory.
  void Reset();

  // --- SEnvironmentInterface
  bool GetEnvironmentString(SString& value, const char16_t* keyPath) override;
  void GetApplicationName(SString& name) override { name = m_strAppName; }
  void SetApplicationName(const char16_t* name) override { m_strAppName = name; }
  bool IsEnabledMirel2JITCompiler() override { return m_bJITCompiler; }
  void EnableMirel2JITCompiler(bool enable) override { m_bJITCompiler = enable; }
  bool IsEnabledMirel2JITBoundary() override { return m_bJITBoundary; }
  void EnableMirel2JITBoundary(bool enable) override { m_bJITBoundary = enable; }
  uint64_t GetJITProcessorFeatures() override { return m_nJITFeatures; }
  uint32_t GetMaxHeapBlock() override { return m_nMaxHeapBlock; }
  void SetMaxHeapBlock(uint32_t bytes) override { m_nMaxHeapBlock = bytes; }
  uint32_t GetHeapSize() override { return m_nHeapSize; }
  void SetHeapSize(uint32_t bytes) override { m_nHeapSize = bytes; }
  uint32_t GetInitialStackSize() override { return m_nStackSize; }
  void SetInitialStackSize(uint32_t bytes) override { m_nStackSize = bytes; }
  SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;
  bool IsExistingFile(const char16_t* path) override;
  int32_t GetFileStatus(const char16_t* path, FILE_STATUS& status) override;
  int32_t GetMountCount() override { return static_cast<int32_t>(m_mounts.GetLength()); }
  int32_t FindMount(const char16_t* id) override;
  SFileOpener* GetMountOpener(int32_t index) override;
  bool GetMountID(SString& id, int32_t index) override;
  void AddMount(SFileOpener* opener, const char16_t* id, const char16_t* defaultDirectory) override;
  int32_t RemoveMount(const char16_t* id) override;
  void EnableMount(const char16_t* id, bool enable) override;
  bool CanOpenAllFileForWriting() override { return m_bAcceptAnyDir; }
  void AcceptAllFileForWriting(bool accept) override { m_bAcceptAnyDir = accept; }
  SFileOpener* GetDefaultOpener() override { return m_bHasDefaultOpener ? m_pDefaultOpener : nullptr; }
  void SetDefaultOpener(SFileOpener* opener) override;
  const SString& GetBaseDirectory() override { return m_strBaseDirectory; }
  void SetBaseDirectory(const char16_t* directory) override { m_strBaseDirectory = directory; }
  SString& MakeFullPath(SString& fullPath, const char16_t* path) override;

  // --- slots 37 onwards
  virtual void SetDirectoryMacros();
  // 0, or the reader's error; the document is parsed whatever the read gave.
  virtual int32_t ReadEnvironmentFile(SFileInterface* file, SParserErrorInterface* errors);
  virtual void ParseEnvironment(SXMLDocument* document);
  virtual void ParseSaveDirectory(SXMLDocument* element);
  virtual void ParseFileMount(SXMLDocument* element);
  virtual SFileOpener* CreateMountOpener(const char16_t* path, bool fragment, int32_t fragmentCacheSize);
  virtual void ParseArchive(SXMLDocument* element);
  virtual SFileOpener* OpenArchive(const char16_t* path, const char16_t* key, bool fragment,
                                   int32_t fragmentCacheSize, bool enciphered, const char16_t* text);
  virtual void ParseDisplay(SXMLDocument* element);
  virtual void ParseVirtualMachine(SXMLDocument* element);
  virtual void ParseUpdate(SXMLDocument* element);
  virtual void ParseRequirement(SXMLDocument* element);
  // Hands the element to the reader set for its tag, if any.
  virtual void ParseOtherElement(SXMLDocument* element);
  virtual void ExpandMacros(SString& text);
  virtual void SetMacro(const char16_t* name, const char16_t* value);
  virtual SString& GetText(SString& text, const char16_t* identifier, const char16_t* defaultText);
  virtual int32_t CheckApplicationUpdate(SProgressiveUserInterface* progress);
  virtual bool HasDownloadEntries();
  virtual int32_t RunDownloads(bool noConfirm, SProgressiveUserInterface* progress);
  virtual int32_t CheckRequirement();
  virtual FileEntry* AddDownloadArchive(const char16_t* id, const char16_t* displayName,
                                        const char16_t* localPath, const char16_t* listURL,
                                        const char16_t* key, bool updatable, bool enciphered);
  virtual FileEntry* AddCopyArchive(const char16_t* id, const char16_t* displayName, const char16_t* localPath,
                                    const char16_t* sourcePath, const char16_t* key, uint32_t crc,
                                    uint64_t size, bool enciphered);
  virtual void RequestDynamicArchive(const char16_t* id);

  // What CheckEntries found to fetch.
  struct DownloadSummary {
    uint32_t downloads = 0;
    uint32_t copies = 0;
    uint64_t downloadBytes = 0;
    uint64_t copyBytes = 0;
  };

  // The number of entries to fetch, or -1 (failure or cancel).
  int32_t CheckEntries(DownloadSummary* summary, SProgressiveUserInterface* progress);
  // 0, or 1 when a list-based entry's source cannot be learnt.
  int32_t ResolveEntry(FileEntry* entry, SProgressiveUserInterface* progress);
  bool NeedsUpdate(FileEntry* entry, bool quick, SProgressiveUserInterface* progress);
  int32_t DownloadEntries(SProgressiveUserInterface* progress);
  void MountDownloadedArchives();
  // "downloaded.xml" of the save directory; 0, or 1 without a save
  // directory or file.
  int32_t LoadDownloadedList();
  int32_t SaveDownloadedList();
  int32_t SaveDynamicEnvironment();
  SXMLDocument* FindDownloadedRecord(const char16_t* path);
  SXMLDocument* GetDownloadedRecord(const char16_t* path);
  FileEntry* FindQueuedEntry(const char16_t* id);
  FileEntry* FindDynamicEntry(const char16_t* id);
  SFileOpener* GetFragmentCacheOpener(const char16_t* directory);
  const SXMLDocument& GetDownloadedDocument() const { return m_docDownloaded; }
  const SObjectArray<FileEntry>& GetDynamicArchives() const { return m_dynamicArchives; }

  // --- SProgressiveUserInterface, through the embedded dialog
  void Create() override { m_dialog.Create(nullptr); }
  void Close() override { m_dialog.Close(); }
  int32_t SetCaption(const char16_t* text) override { return m_dialog.SetCaption(text); }
  int32_t SetMessage(const char16_t* text) override { return m_dialog.SetMessage(text); }
  int32_t SetStatus(uint32_t current, uint32_t total) override { return m_dialog.SetStatus(current, total); }
  bool IsCanceled() override { return m_dialog.IsCanceled(); }
  int32_t ShowMessage(const char16_t* text, const char16_t* caption, int32_t type) override {
    return m_dialog.ShowMessage(text, caption, type);
  }

  // --- read-only views for the handlers' callers
  SXMLDocument& GetEnvironmentDocument() { return m_docEnvironment; }
  SXMLDocument& GetDynamicDocument() { return m_docDynamic; }
  const SObjectArray<FileEntry>& GetDownloadList() const { return m_downloads; }
  bool IsUpdateEnabled() const { return m_bUpdateEnabled; }
  bool IsUpdateAutoCheck() const { return m_bUpdateAutoCheck; }
  bool IsUpdateNoConfirm() const { return m_bUpdateNoConfirm; }
  bool IsUpdateMust() const { return m_bUpdateMust; }
  int64_t GetUpdateVersion() const { return m_nUpdateVersion; }
  const SString& GetUpdateURL() const { return m_strUpdateURL; }
  const SString& GetUpdateCommand() const { return m_strUpdateCommand; }
  uint32_t GetRequiredMemory() const { return m_nRequiredMemory; }
  uint32_t GetRequiredJITFeatures() const { return m_nRequiredFeatures; }
  const SString& GetDynamicEnvironmentPath() const { return m_strDynamicPath; }
  SXMLDocument* GetDynamicRoot() const { return m_pDynamicRoot; }

 protected:
  SXMLDocument m_docEnvironment;
  SStrSortObjectArray<SString> m_macros;
  SObjectArray<Mount> m_mounts;
  SFileOpener* m_pDefaultOpener = nullptr;
  bool m_bHasDefaultOpener = false;
  SObjectArray<SOffsetFileOpener> m_fragmentCacheOpeners;
  SString m_strAppName;
  SString m_strBaseDirectory;
  bool m_bJITCompiler = false;
  bool m_bJITBoundary = true;
  bool m_bAcceptAnyDir = false;
  uint64_t m_nJITFeatures = ~0ull;
  uint32_t m_nMaxHeapBlock = kDefaultMaxHeapBlock;
  uint32_t m_nHeapSize = kDefaultHeapSize;
  uint32_t m_nStackSize = kDefaultStackSize;
  uint32_t m_nRequiredMemory = 0;    // MiB
  uint32_t m_nRequiredFeatures = 0;  // JIT feature mask
  bool m_bUpdateEnabled = false;
  bool m_bUpdateAutoCheck = false;
  bool m_bUpdateNoConfirm = false;
  bool m_bUpdateMust = false;
  int64_t m_nUpdateVersion = 0;
  SString m_strUpdateURL;
  SString m_strUpdateCommand;
  SProgressiveDialog m_dialog;
  SXMLDocument m_docDownloaded;
  SObjectArray<FileEntry> m_downloads;
  SString m_strDynamicPath;
  SXMLDocument m_docDynamic;
  SXMLDocument* m_pDynamicRoot = nullptr;
  SObjectArray<FileEntry> m_dynamicArchives;
};

// The variant of a two-language text (ESC "[jp]" text 0 ESC "[en]" text 0
// ...) for the user's language; null for null.
const char16_t* SelectLanguageText(const char16_t* text);

// Creates a folder and its missing parents, also below a URL scheme.
// 0, or the last creation's failure; 1 for null or nothing to create.
int32_t CreateDirectoryTree(const char16_t* path);

}  // namespace MSystem

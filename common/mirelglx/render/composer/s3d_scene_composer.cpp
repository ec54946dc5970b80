// MirelGL::S3DSceneComposer: loading, imports, the search for asset files,
// creation through the manager, errors, and the render and script
// resources (s3d_scene_composer.h).
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

#include <string>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_import_entry.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_user_shader.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_current_guards.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_smart_buffer.h"
#include "system/s_trace.h"
#include "zsl/mgl_archive_file.h"
#include "zsl/zsl_result.h"

namespace MirelGL {

using MSystem::SFileInterface;
using MSystem::SString;
using MSystem::SXMLDocument;

// Loads a scene document into compositions, styles, assets and imports, then serves what the scene
// asks of them: finding files, making objects, reporting errors, preparing device resources and
// running scripts. A load tries the input as an archive, then as plain XML, and keeps the opened
// source current while the document is read, so that relative names open against it. Imported
// composers come from the manager's cache; an import's asset table must be unlinked from this
// composer's before the import is given back. Render and script work walks the tree of imports
// with one list of visited composers and a depth cap.
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer, "MirelGL::S3DSceneComposer")

namespace {

// Not owned. Only ExchangeCurrentComposer writes it, so whoever sets it also receives the previous
// value to put back, and creations nested on one thread unwind in order.
thread_local S3DSceneComposer* t_currentComposer = nullptr;


// The current source for a scope, restored on every way out.
class CurrentSourceScope {
 public:
  // The old source is saved by the initializer before the body replaces it. The source is not
  // owned and must outlive the scope.
  CurrentSourceScope(S3DSceneComposer& composer, SFileInterface* source)
      : m_composer(composer), m_saved(composer.GetCurrentSource()) {
    composer.SetCurrentSource(source);
  }
  ~CurrentSourceScope() { m_composer.SetCurrentSource(m_saved); }
  CurrentSourceScope(const CurrentSourceScope&) = delete;
  CurrentSourceScope& operator=(const CurrentSourceScope&) = delete;

 private:
  S3DSceneComposer& m_composer;
  SFileInterface* m_saved;
};

// The file listed as an include source of the manager's Kavren machine for
// a scope; a file listed already stays listed afterwards.
class IncludeSourceScope {
 public:
  // Without a manager or a file the scope does nothing. The machine is a member of the manager, so
  // the manager must outlive the scope.
  IncludeSourceScope(S3DCompositionManager* manager, SFileInterface* file)
      : m_machine(manager ? &manager->GetKavrenMachine() : nullptr), m_file(file) {
    // True only when this scope did the listing. An outer scope over the same file thus keeps its
    // entry when an inner one ends, because the inner one pops nothing.
    m_pushed = m_machine && file && m_machine->PushIncludeSource(file);
  }
  ~IncludeSourceScope() {
    if (m_pushed) m_machine->PopIncludeSource(m_file);
  }
  IncludeSourceScope(const IncludeSourceScope&) = delete;
  IncludeSourceScope& operator=(const IncludeSourceScope&) = delete;

 private:
  Kavren::KSVirtualMachine* m_machine;
  SFileInterface* m_file;
  bool m_pushed = false;
};

// Text in the multibyte form that the byte-oriented trace calls take. Null gives an empty string,
// so callers need no check of their own.
std::string MultiByte(const char16_t* text) {
  if (!text) return std::string();
  SString s(text);
  MSystem::SArray<unsigned char> bytes = s.ToMultiByteString();
  const unsigned char* data = bytes.GetData();
  // Copied up to the first zero byte into a string of its own, since the converted array ends with
  // this function.
  return data ? std::string(reinterpret_cast<const char*>(data)) : std::string();
}

}  // namespace

// The manager is kept but not owned, and may be null: creation then answers null and no include
// sources are listed.
S3DSceneComposer::S3DSceneComposer(S3DCompositionManager* manager)
    : m_pManager(manager), m_pAssets(new ResourceAssets) {
  if (m_pAssets) m_pAssets->SetComposer(this);
}

// The contents go in the same order as in ClearComposition. The asset table object is deleted
// last, so whatever the styles, compositions and imports do while they are released still meets an
// emptied table, not a freed one.
S3DSceneComposer::~S3DSceneComposer() {
  if (m_pAssets) m_pAssets->Clear();
  m_styles.RemoveAll();
  m_compositions.RemoveAll();
  m_imports.RemoveAll();
  delete m_pAssets;
}

S3DSceneComposer* S3DSceneComposer::GetCurrentComposer() { return t_currentComposer; }

// Answers the value replaced; the caller restores it with a second exchange, as
// CurrentComposerGuard does.
S3DSceneComposer* S3DSceneComposer::ExchangeCurrentComposer(S3DSceneComposer* composer) {
  S3DSceneComposer* previous = t_currentComposer;
  t_currentComposer = composer;
  return previous;
}

// ---------------------------------------------------------------------------
// Paths and files

SString S3DSceneComposer::DirectoryOf(const char16_t* path) {
  // The folder part of a path, without a trailing separator: in "a/b/c.x" the last separator is at
  // 3, which gives "a/b". A path without a folder gives the empty string, as do "/c.x" and
  // "//c.x", where the trimming loop runs down to 0.
  if (!path) return SString(u"");
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  // -1 stands for no separator found, which keeps it apart from a separator at index 0 until the
  // test below treats both alike.
  int32_t end = -1;
  for (int32_t i = 0; path[i]; ++i)
    if (separator(path[i])) end = i;
  while (end > 0 && separator(path[end - 1])) --end;  // "a//b" has the folder "a"
  if (end <= 0) return SString(u"");                   // none, or a single separator
  return SString(path, end);
}

// Null when the path is null or empty or the file does not open. The callers here that open a
// whole document delete the file themselves.
SFileInterface* S3DSceneComposer::OpenThroughChain(const char16_t* path, uint32_t mode) {
  if (!path || !path[0]) return nullptr;
  return MSystem::OpenFile(path, mode);
}

void S3DSceneComposer::SetAssetsBaseDir(const char16_t* folder) {
  m_strAssetsBaseDir = folder ? folder : u"";
  // Slashes are turned first, because normalizing and the later CombinePath calls work with the
  // backslash alone: "data/tex" is kept as "data\tex".
  m_strAssetsBaseDir.ReplaceChar(u'/', u'\\');
  m_strAssetsBaseDir.NormalizePath(u'\\');
}

// Tries the places from the most specific to the least: the source being loaded (an archive's own
// entries, for example), the base folder, the path as given, and last the bare file name. The
// first that opens wins, so a file inside the archive hides one of the same name in the base
// folder.
SFileInterface* S3DSceneComposer::OpenAssetFile(const char16_t* path) {
  if (!path || !path[0]) return nullptr;
  if (m_pCurrentSource)
    if (SFileInterface* f = m_pCurrentSource->OpenFile(path, kOpenRead)) return f;
  if (!m_strAssetsBaseDir.IsEmpty()) {
    SString resolved = m_strAssetsBaseDir.CombinePath(path, u'\\');
    resolved.NormalizePath(u'\\');
    if (SFileInterface* f = OpenThroughChain(resolved.GetString(), kOpenRead)) return f;
  }
  if (SFileInterface* f = OpenThroughChain(path, kOpenRead)) return f;
  // For "tex\a.png" the name is "a.png". This lets a document that records folders of another
  // layout still find a file lying beside it.
  const char16_t* name = path;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'\\' || *p == u'/') name = p + 1;
  // A path ending in a separator leaves an empty name, which cannot be opened either.
  if (!name[0] || name == path) return nullptr;  // no folder part: tried already
  // The base folder is not tried again with the bare name; only the current source and the plain
  // opening are.
  if (m_pCurrentSource)
    if (SFileInterface* f = m_pCurrentSource->OpenFile(name, kOpenRead)) return f;
  return OpenThroughChain(name, kOpenRead);
}

// ---------------------------------------------------------------------------
// Loading and saving

int32_t S3DSceneComposer::LoadComposeFile(const char16_t* path) {
  // The file stays open through the whole load, since it serves as the current source while the
  // assets are read, and is closed only afterwards. 1 means it did not open; other results come
  // from LoadComposition.
  SFileInterface* file = OpenThroughChain(path, kOpenRead);
  if (!file) return 1;
  const SString directory = DirectoryOf(path);
  int32_t result = LoadComposition(file, directory.GetString());
  delete file;
  return result;
}

int32_t S3DSceneComposer::SaveComposeFile(const char16_t* path) {
  SFileInterface* file = OpenThroughChain(path, kOpenCreate);
  if (!file) return 1;
  SString directory = DirectoryOf(path);
  directory.NormalizePath(u'\\');
  int32_t result = SaveComposition(file, directory.GetString());
  delete file;
  return result;
}

int32_t S3DSceneComposer::SaveComposition(SFileInterface* file, const char16_t* directory) {
  if (!file) return 1;
  SXMLDocument document;
  auto* root = new SXMLDocument;
  if (!root) return 1;
  root->SetTag(u"scene");
  document.AddChild(root);
  // The whole scene is built in memory first. An error here returns before WriteDocument, so no
  // part of a document reaches the file.
  int32_t result = WriteComposition(*root, directory, nullptr);
  if (result != 0) return result;
  return document.WriteDocument(file);
}

// The text comes from stream, while relative names open against source. They differ when the file
// could not seek: stream is then the memory copy and source still the file. A null name makes the
// syntax error appear without a file prefix.
int32_t S3DSceneComposer::ParseAndRead(SFileInterface* source, MSystem::SInputStream& stream, const char16_t* name,
                                       const char16_t* directory) {
  SXMLDocument document;
  int32_t parsed = document.ReadDocument(&stream, nullptr);
  if (parsed != 0) {
    OutputError(u"構文エラーのため読み込めませんでした", name, 0, nullptr);
    return parsed;
  }
  // A source that is already current is kept, so a document read during another load goes on
  // opening names against the outer source. The file itself is listed for script includes either
  // way.
  CurrentSourceScope current(*this, m_pCurrentSource ? m_pCurrentSource : source);
  IncludeSourceScope include(m_pManager, source);
  return ReadComposition(document, directory);
}

// 0 or an error when file is an archive (*isArchive set); else nothing
// read, the file back where it was.
int32_t S3DSceneComposer::LoadFromArchive(SFileInterface* file, bool* isArchive) {
  *isArchive = false;
  // The probe moves the file, and the document need not begin at 0, so the position is kept for
  // the plain XML reading that follows a failed probe.
  const uint64_t start = file->GetPosition();
  auto* archive = new Kolmo::MGLArchiveFile;
  if (!archive) return 0;
  if (archive->Open(file, false, 0, nullptr) != 0) {  // not owned: the file stays
    delete archive;
    file->Seek(static_cast<int64_t>(start), 0);
    return 0;
  }
  *isArchive = true;
  // Stays 1 when the archive opens but has no document entry. isArchive is already true by then,
  // so the caller does not go on to read the archive's bytes as XML.
  int32_t result = 1;
  if (SFileInterface* entry = archive->OpenFile(kArchiveDocumentEntry, kOpenRead)) {
    SXMLDocument document;
    int32_t parsed = document.ReadDocument(entry, nullptr);
    // The entry is parsed completely by now, so it can go before the composition is read; it must
    // go before the archive closes.
    delete entry;
    if (parsed != 0) {
      OutputError(u"構文エラーのため読み込めませんでした", kArchiveDocumentEntry, 0, nullptr);
      result = parsed;
    } else {
      // Unlike ParseAndRead, the archive replaces any source already current: names in its
      // document mean its own entries first. Both scopes end with this block, before Close, so
      // neither the composer nor the script machine is left pointing at a deleted archive.
      CurrentSourceScope current(*this, archive);
      IncludeSourceScope include(m_pManager, archive);
      result = ReadComposition(document, nullptr);
    }
  } else {
    OutputError(u"アーカイブに文書がありません", kArchiveDocumentEntry, 0, nullptr);
  }
  archive->Close();
  delete archive;
  return result;
}

int32_t S3DSceneComposer::LoadComposition(SFileInterface* file, const char16_t* directory) {
  if (!file) return 1;
  SFileInterface* const saved = m_pCurrentSource;
  // Archives seek: a stream is read into memory first, the file itself
  // staying the source that relative names open against.
  MSystem::SSmartBuffer* buffered = nullptr;
  SFileInterface* input = file;
  if (!file->IsSeekable()) {
    buffered = new MSystem::SSmartBuffer;
    if (!buffered) return 1;
    buffered->ReadFrom(file);
    // Filling the buffer leaves its position at the end; both the archive probe and the XML reader
    // have to start from the beginning.
    buffered->Seek(0, 0);
    input = buffered;
  }
  bool isArchive = false;
  int32_t result = LoadFromArchive(input, &isArchive);
  // The result of the probe counts only for an archive; its 0 for any other file just means that
  // nothing was read. The original file is passed as the source, not the memory copy.
  if (!isArchive) result = ParseAndRead(file, *input, nullptr, directory);
  delete buffered;
  m_pCurrentSource = saved;
  return result;
}

void S3DSceneComposer::ClearComposition() {
  if (m_pAssets) m_pAssets->Clear();
  m_styles.RemoveAll();
  m_compositions.RemoveAll();
  m_imports.RemoveAll();  // each entry gives its composer back
}

// ---------------------------------------------------------------------------
// Compositions

S3DSceneComposer::Composition* S3DSceneComposer::CreateComposition(CompositionInfo* definition,
                                                                   Composition* parent, uint32_t flags) {
  if (!definition) return nullptr;
  // Refuses a composition that would contain itself. With A holding B and B holding A, making A
  // under B meets A's definition among the ancestors and answers null, which ends the recursion.
  // The step count ends the walk even on a parent chain that does not.
  int steps = 0;
  for (Composition* up = parent; up; up = up->GetParentComposition())
    if (up->GetDefinition() == definition || ++steps > 4096) return nullptr;
  auto* made = new Composition(this, definition, parent, flags);
  if (!made) return nullptr;
  // The content is read before the notification and the parameter reset, so both act on a
  // composition that already has its items.
  made->ReadElement(this, made, parent, definition->GetContentElement());
  made->Notify(this, 2);
  made->ResetParameters();
  return made;
}

// An own composition hides an imported one of the same name, and among imports the earlier entry
// wins. The search goes one level deep: imports are asked without their own imports, so cycles
// cannot make it run on.
S3DSceneComposer::CompositionInfo* S3DSceneComposer::FindComposition(const char16_t* name, bool searchImports) const {
  if (CompositionInfo* own = m_compositions.Find(name ? name : u"")) return own;
  if (!searchImports) return nullptr;
  for (uint32_t i = 0; i < m_imports.GetLength(); ++i) {
    ImportEntry* entry = m_imports.GetAt(i);
    S3DSceneComposer* imported = entry ? entry->GetComposer() : nullptr;
    if (imported && imported != this)
      if (CompositionInfo* found = imported->FindComposition(name, false)) return found;
  }
  return nullptr;
}

S3DSceneComposer::CompositionInfo* S3DSceneComposer::GetCompositionAt(uint32_t index) const {
  return index < m_compositions.GetLength() ? m_compositions.GetValueAt(index) : nullptr;
}

const MSystem::SStrSortElement* S3DSceneComposer::GetCompositionEntryAt(uint32_t index) const {
  return index < m_compositions.GetLength() ? m_compositions.GetData()[index] : nullptr;
}

// Compares definitions by address, not by name. The index holds only until the table changes.
int32_t S3DSceneComposer::IndexOfComposition(const CompositionInfo* definition) const {
  for (uint32_t i = 0; i < m_compositions.GetLength(); ++i)
    if (m_compositions.GetValueAt(i) == definition) return static_cast<int32_t>(i);
  return -1;
}

void S3DSceneComposer::AddComposition(const char16_t* name, CompositionInfo* definition) {
  if (!definition) return;
  // A null name is stored under the empty key, the same one that FindComposition and
  // RemoveComposition use for null.
  m_compositions.SetAt(name ? name : u"", definition);
}

void S3DSceneComposer::RemoveComposition(const char16_t* name) {
  int32_t i = m_compositions.FindIndex(name ? name : u"");
  if (i >= 0) m_compositions.RemoveAt(static_cast<uint32_t>(i));
}

// Own names come first, then those of the direct imports. A name that both have is added twice,
// although FindComposition would answer only the own one.
void S3DSceneComposer::EnumCompositionNames(MSystem::SObjectArray<SString>& names, bool includeImports) const {
  for (uint32_t i = 0; i < m_compositions.GetLength(); ++i) names.Add(new SString(m_compositions.GetTagAt(i)));
  if (!includeImports) return;
  for (uint32_t i = 0; i < m_imports.GetLength(); ++i) {
    ImportEntry* entry = m_imports.GetAt(i);
    S3DSceneComposer* imported = entry ? entry->GetComposer() : nullptr;
    if (imported && imported != this) imported->EnumCompositionNames(names, false);
  }
}

// ---------------------------------------------------------------------------
// Imports

void S3DSceneComposer::LinkImport(ImportEntry& entry) {
  S3DSceneComposer* imported = entry.GetComposer();
  if (imported && m_pAssets && imported->m_pAssets) m_pAssets->AddImport(imported->m_pAssets);
}

// Call it while the entry still has its composer. After ReleaseComposer the imported asset table
// may be gone, and this composer's table would keep a pointer to it.
void S3DSceneComposer::UnlinkImport(ImportEntry& entry) {
  S3DSceneComposer* imported = entry.GetComposer();
  if (imported && m_pAssets && imported->m_pAssets) m_pAssets->RemoveImport(imported->m_pAssets);
}

int32_t S3DSceneComposer::AddImport(const char16_t* src) {
  SString resolved = m_strAssetsBaseDir.CombinePath(src ? src : u"", u'\\');
  resolved.NormalizePath(u'\\');
  auto* entry = new ImportEntry(m_pManager, nullptr);
  if (!entry) return 1;
  entry->SetPath(resolved.GetString());
  // The entry is added before loading and stays when loading fails, so the scene still lists the
  // import and ReloadImports can try it again.
  m_imports.Add(entry);
  if (entry->LoadComposer(this) != 0) {
    // A refused import is told apart from a file that did not load.
    if (m_pManager && m_pManager->IsLoadingComposer(resolved.GetString()))
      OutputError(u"インポートが循環しています：", nullptr, 0, resolved.GetString());
    else if (m_pManager && !SceneLimits::WithinCap(m_pManager->GetLoadingDepth() + 1, SceneLimits::kMaxImportDepth))
      OutputError(u"インポートの入れ子が深すぎます：", nullptr, 0, resolved.GetString());
    return 1;
  }
  LinkImport(*entry);
  return 0;
}

// Releases all imports before loading any. If two entries share one file, reloading them one by
// one would leave the second entry's use on the cached composer, and the first would get the old
// document back. A composer that others still use stays cached even so. The answer is 0 even when
// some import fails; that entry is just not linked.
int32_t S3DSceneComposer::ReloadImports() {
  for (uint32_t i = 0; i < m_imports.GetLength(); ++i)
    if (ImportEntry* entry = m_imports.GetAt(i)) {
      UnlinkImport(*entry);
      entry->ReleaseComposer();
    }
  for (uint32_t i = 0; i < m_imports.GetLength(); ++i)
    if (ImportEntry* entry = m_imports.GetAt(i))
      if (entry->LoadComposer(this) == 0) LinkImport(*entry);
  return 0;
}

void S3DSceneComposer::RemoveImport(uint32_t index) {
  ImportEntry* entry = GetImportAt(index);
  if (!entry) return;
  // The order is fixed: unlink while the composer is there, give it back, then drop the entry.
  UnlinkImport(*entry);
  entry->ReleaseComposer();
  m_imports.RemoveAt(index);
}

// ---------------------------------------------------------------------------
// Creation and output

int32_t S3DSceneComposer::AddNamedResource(const char16_t* name, ZSLObject* object, const char16_t* type,
                                           const char16_t* sourcePath, const char16_t* resourcePath,
                                           const SXMLDocument* options) {
  if (!m_pAssets) {
    // Ownership passes with the call: without an asset table the object is deleted here, so the
    // caller must not use it after this failure.
    delete object;
    return 1;
  }
  return AddResource(*m_pAssets, name, object, type, sourcePath, resourcePath, options);
}

S3DSceneComposer* S3DSceneComposer::CreateComposer() {
  return m_pManager ? m_pManager->CreateComposer() : nullptr;
}

S3DSceneComposer::ItemSerializer* S3DSceneComposer::CreateItem(const char16_t* keyword) {
  if (!m_pManager) return nullptr;
  // Lets a creator ask GetCurrentComposer which scene it is making an item for. The guard restores
  // the previous composer even when the creator throws.
  CurrentComposerGuard scope(this);
  return m_pManager->CreateItem(keyword);
}

S3DSceneComposer::Controller* S3DSceneComposer::CreateController(const char16_t* keyword) {
  if (!m_pManager) return nullptr;
  CurrentComposerGuard scope(this);
  return m_pManager->CreateController(keyword);
}

intptr_t S3DSceneComposer::ReservedQuery() { return 0; }

std::string S3DSceneComposer::FormatErrorLines(const char16_t* message, const char16_t* file, int32_t line,
                                               const char16_t* text) {
  const std::string m = MultiByte(message ? message : u"");
  std::string out = file ? MultiByte(file) + "(" + std::to_string(line) + "):error:" + m + "\n" : "error:" + m + "\n";
  if (text) out += ">>" + MultiByte(text) + "\n";
  return out;
}

void S3DSceneComposer::OutputError(const char16_t* message, const char16_t* file, int32_t line,
                                   const char16_t* text) {
  // One hook call per line, as "%s(%d):error:%s\n" and ">>%s\n" give them.
  const std::string lines = FormatErrorLines(message, file, line, text);
  for (size_t start = 0; start < lines.size();) {
    // One past the line break, so each piece keeps its own. The text goes in as an argument, never
    // as the format, so a percent sign in a message prints as it is.
    const size_t end = lines.find('\n', start) + 1;
    zslDebugTraceHook("%s", lines.substr(start, end - start).c_str());
    start = end;
  }
}

void S3DSceneComposer::OutputLog(const char16_t* text) { MSystem::Trace("%s", MultiByte(text).c_str()); }

// The script layer's messages join with its scene scripts; the position of
// the exception is reported, and the exception taken.
void S3DSceneComposer::ReportScriptError(Kavren::KSContext* context) {
  // Can be called after any script run: without a pending exception it reports nothing.
  if (!context || !context->HasPendingException()) return;
  // The exception's text, else its type name.
  Kavren::KSObject* exception = context->GetPendingException();
  SString message;
  // An exception whose text cannot be made, or is empty, is reported by its type name, so the
  // error line still says something.
  if (!exception->ToString(message) || message.IsEmpty()) {
    const char16_t* type = exception->GetTypeName();
    message.SetString(type ? type : u"");
  }
  SString file, lineText;
  int32_t offset = 0, line = 0;
  // The position has to be read before the exception is cleared. When there is none, file, line
  // and text are all left out, which gives the short form of the message.
  const bool placed = context->GetExceptionPosition(file, lineText, offset, line) == 0;
  OutputError(message.GetString(), placed ? file.GetString() : nullptr, placed ? line : 0,
              placed ? lineText.GetString() : nullptr);
  // Released, and the error position cleared with it.
  context->ClearException();
}

void S3DSceneComposer::ReportScriptError(const char16_t* message, const char16_t* file, int32_t line, int32_t) {
  OutputError(message ? message : u"", file, line, nullptr);
}

// ---------------------------------------------------------------------------
// Render and script resources

template <class Visit>
void S3DSceneComposer::ForEachImportOnWalk(const ImportWalk& here, Visit&& visit) const {
  // The cap is tested for the level about to be entered; at the limit the composer itself is still
  // handled, but none of its imports.
  if (!SceneLimits::WithinCap(here.depth + 1, SceneLimits::kMaxImportDepth)) return;
  for (uint32_t i = 0; i < m_imports.GetLength(); ++i) {
    ImportEntry* entry = m_imports.GetAt(i);
    S3DSceneComposer* imported = entry ? entry->GetComposer() : nullptr;
    if (imported && !here.Has(imported)) visit(*imported);
  }
}

int32_t S3DSceneComposer::PrepareRenderResources(S3DRenderContext* context, uint32_t flags) {
  PrepareOnWalk(context, flags, nullptr);
  return 0;
}

// Imports are prepared before this composer's own resources, and only when bit 0 of flags is set.
// A missing device is tested after that, separately for each composer.
void S3DSceneComposer::PrepareOnWalk(S3DRenderContext* context, uint32_t flags, const ImportWalk* up) {
  std::vector<const S3DSceneComposer*> rootSeen;
  // The starting composer has depth 0 and supplies the list of seen composers; every deeper step
  // shares that same list through its caller. The list and the steps live on the stack, so they
  // are valid only during the walk.
  const ImportWalk here{this, up, up ? up->depth + 1 : 0, up ? up->seen : &rootSeen};
  here.seen->push_back(this);
  if (flags & 1)
    ForEachImportOnWalk(here, [&](S3DSceneComposer& imported) { imported.PrepareOnWalk(context, flags, &here); });
  S3DRenderDevice* device = context ? context->GetRenderDevice(0) : nullptr;
  if (!device || !m_pAssets) return;
  for (uint32_t i = 0; i < m_pAssets->GetResourceCount(); ++i) {
    ResourceContainer* container = m_pAssets->GetResourceAt(i);
    ZSLObject* object = container ? container->GetObject() : nullptr;
    if (!object) continue;
    if (container->IsType(ResourceTypeIndexOf(u"image"))) {
      // The declared type picks the branch, but the object may be of another class; the cast then
      // gives null and the resource is passed over.
      if (auto* image = zsl_cast<MGLImageObject>(object)) device->CommitImage(image, -1);
    } else if (container->IsType(ResourceTypeIndexOf(u"model"))) {
      // The model commits its texture library's images and its render buffer.
      if (auto* model = dynamic_cast<S3DModelBuffer*>(object)) model->CommitToDevice(device, -1);
    } else if (container->IsType(ResourceTypeIndexOf(u"shader_def"))) {
      if (auto* shader = zsl_cast<UserShader>(object)) shader->GetCustomShader(device);
    }
  }
}

int32_t S3DSceneComposer::ReleaseRenderResources(S3DRenderDevice* device, uint32_t flags) {
  ReleaseOnWalk(device, flags, nullptr);
  return 0;
}

// The reverse order of PrepareOnWalk: this composer's resources go first, then those of its
// imports when bit 0 of flags is set. Without a device the walk still runs but releases nothing.
void S3DSceneComposer::ReleaseOnWalk(S3DRenderDevice* device, uint32_t flags, const ImportWalk* up) {
  std::vector<const S3DSceneComposer*> rootSeen;
  const ImportWalk here{this, up, up ? up->depth + 1 : 0, up ? up->seen : &rootSeen};
  here.seen->push_back(this);
  if (device && m_pAssets)
    for (uint32_t i = 0; i < m_pAssets->GetResourceCount(); ++i) {
      ResourceContainer* container = m_pAssets->GetResourceAt(i);
      ZSLObject* object = container ? container->GetObject() : nullptr;
      if (!object) continue;
      if (container->IsType(ResourceTypeIndexOf(u"image"))) {
        if (auto* image = zsl_cast<MGLImageObject>(object)) device->ReleaseImage(image, -1);
      } else if (container->IsType(ResourceTypeIndexOf(u"model"))) {
        // The model's images drop their device copies, and its render buffer goes.
        if (auto* model = dynamic_cast<S3DModelBuffer*>(object)) model->ReleaseDeviceResources(device);
      }
    }
  if (flags & 1)
    ForEachImportOnWalk(here, [&](S3DSceneComposer& imported) { imported.ReleaseOnWalk(device, flags, &here); });
}

void S3DSceneComposer::RunScriptResources(bool all) { RunScriptsOnWalk(all, nullptr); }

void S3DSceneComposer::RunScriptsOnWalk(bool all, const ImportWalk* up) {
  std::vector<const S3DSceneComposer*> rootSeen;
  const ImportWalk here{this, up, up ? up->depth + 1 : 0, up ? up->seen : &rootSeen};
  here.seen->push_back(this);
  // Imports run first, so scripts of this scene can use what theirs define. Unless all is set, an
  // import of the same manager is skipped, along with whatever is reached only through it: a
  // manager has one Kavren machine, which this composer shares with it.
  ForEachImportOnWalk(here, [&](S3DSceneComposer& imported) {
    if (all || imported.m_pManager != m_pManager) imported.RunScriptsOnWalk(all, &here);
  });
  if (!m_pAssets) return;
  const int32_t kavren = ResourceTypeIndexOf(u"script_kavren");
  for (uint32_t i = 0; i < m_pAssets->GetResourceCount(); ++i) {
    ResourceContainer* container = m_pAssets->GetResourceAt(i);
    // Only Kavren scripts without a procedure are run here; other resources are left untouched.
    if (!container || !container->IsType(kavren) || container->GetProcedure()) continue;
    const SString* name = m_pAssets->GetResourceNameAt(i);
    // Loads the asset again from its recorded type, name, source path and options; for a script,
    // loading is what compiles and runs it.
    ZSLObject* object = LoadAssetObject(*m_pAssets, container->GetType().GetString(), name->GetString(),
                                        container->GetSourcePath().GetString(), &container->GetOptions());
    // No object: the machine holds the script already (or its file did not
    // open); the text the asset has stays.
    if (!object && container->GetObject()) continue;
    // A result other than 0 means the container did not take the object, so it is still owned
    // here; deleting null does nothing.
    if (m_pAssets->ReplaceResourceObject(container, object) != 0) delete object;
  }
}

}  // namespace MirelGL

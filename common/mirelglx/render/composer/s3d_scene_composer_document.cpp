// The composition document: its reader and writer (root "scene", sections
// imports, assets, styles, compositions) and the export list of archive
// entries (s3d_scene_composer_document.h).
//
// The reader trusts nothing of the document: every attribute it uses may be
// missing or empty (the default stays, with a message), and element nesting
// is bounded by the XML reader. Sections are read in the order clear, base
// folder, imports, styles, compositions, assets (the assets last, so that
// procedures and models find the imported stores and the compositions).
#include "common/mirelglx/render/composer/s3d_scene_composer_document.h"

#include <string>
#include <unordered_map>

#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_import_entry.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"

namespace MirelGL {

using MSystem::SString;
using MSystem::SXMLDocument;

namespace {

constexpr int32_t kElement = 1;
constexpr int32_t kMaxParentSteps = 5;

bool IsElementNamed(const SXMLDocument* node, const char16_t* name) {
  return node && node->GetTagType() == kElement && node->GetTagName() == name;
}

// Backslashes, "." and ".." steps resolved.
SString NormalizedPath(const char16_t* path) {
  SString s(path ? path : u"");
  s.ReplaceChar(u'/', u'\\');
  s.NormalizePath(u'\\');
  if (s.IsNull()) s.SetString(u"");
  return s;
}

// A path that leaves the base folder's tree once made relative. A rooted
// path is one too: the relative form of a source more than five folders
// up, or of any source without a base folder, is the source itself.
bool LeavesBaseTree(const SString& relative) {
  return relative.Find(u':') >= 0 || relative.Find(u"\\\\") >= 0 || relative.Find(u"..\\") >= 0 ||
         relative.GetCharAt(0) == u'\\';
}

}  // namespace

// ---------------------------------------------------------------------------
// Export list

namespace {

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The key of a name as the archive compares names: ASCII lower-cased.
std::u16string KeyOf(const char16_t* text, uint32_t length) {
  std::u16string key(text ? text : u"", text ? length : 0);
  for (char16_t& c : key) c = AsciiLower(c);
  return key;
}
std::u16string KeyOf(const SString& s) { return KeyOf(s.GetString(), s.GetTextLength()); }

// text with the decimal n put before the last dot of its last component.
SString Numbered(const SString& text, uint64_t n) {
  const uint32_t nameStart = text.FindFileNameIndex(u'\\');
  uint32_t dot = text.GetTextLength();
  for (uint32_t i = text.GetTextLength(); i-- > nameStart;)
    if (text.GetCharAt(i) == u'.') {
      dot = i;
      break;
    }
  SString candidate(text.Left(dot));
  candidate.AppendMultiByte(std::to_string(n).c_str());
  candidate += text.Middle(dot);
  return candidate;
}

}  // namespace

void S3DSceneComposer::ExportList::Add(const char16_t* path, ResourceContainer* container,
                                       const char16_t* sourcePath) {
  if (!path || !path[0] || m_entries.FindIndex(path) >= 0) return;
  auto* entry = new Entry{container, SString(sourcePath ? sourcePath : u"")};
  if (!entry) return;
  m_entries.SetAt(path, entry);
  // The look-ups keep the first of each key, as a walk in list order would.
  const SString p(path);
  m_sourceOfPath.emplace(KeyOf(p), entry->source);
  m_pathOfSource.emplace(KeyOf(entry->source), p);
  for (uint32_t end = 0; end < p.GetTextLength(); ++end)
    if (p.GetCharAt(end) == u'\\') m_folderSpelling.emplace(KeyOf(p.GetString(), end), p.Left(end));
}

S3DSceneComposer::ResourceContainer* S3DSceneComposer::ExportList::GetContainerAt(uint32_t index) const {
  return index < m_entries.GetLength() ? m_entries.GetValueAt(index)->container : nullptr;
}

const SString& S3DSceneComposer::ExportList::GetSourceAt(uint32_t index) const {
  return m_entries.GetValueAt(index)->source;
}

const SString* S3DSceneComposer::ExportList::SourceAtNoCase(const SString& path) const {
  const auto found = m_sourceOfPath.find(KeyOf(path));
  return found == m_sourceOfPath.end() ? nullptr : &found->second;
}

const SString* S3DSceneComposer::ExportList::FolderSpellingNoCase(const SString& folder) const {
  const auto found = m_folderSpelling.find(KeyOf(folder));
  return found == m_folderSpelling.end() ? nullptr : &found->second;
}

SString S3DSceneComposer::ExportList::PathFor(const char16_t* path, const char16_t* sourcePath) const {
  const SString source = NormalizedPath(sourcePath);
  if (const auto listed = m_pathOfSource.find(KeyOf(source)); listed != m_pathOfSource.end()) return listed->second;
  SString wanted(path ? path : u"");
  // The archive compares names without ASCII case, and a name of a folder
  // is either a file or a folder: each folder of the path takes the
  // spelling a listed path gives it, or a number when a listed file has
  // its name.
  for (uint32_t end = 0; end < wanted.GetTextLength(); ++end) {
    if (wanted.GetCharAt(end) != u'\\') continue;
    const SString folder = wanted.Left(end);
    SString taken = folder;
    if (const SString* spelling = FolderSpellingNoCase(folder)) {
      taken = *spelling;
    } else {
      for (uint64_t n = 1; SourceAtNoCase(taken); ++n) taken = Numbered(folder, n);  // the list is finite
    }
    wanted = taken + wanted.Middle(end);
    end = taken.GetTextLength();
  }
  const auto isFree = [&](const SString& candidate) {
    const SString* holder = SourceAtNoCase(candidate);
    return (!holder || holder->CompareNoCase(source) == 0) && !FolderSpellingNoCase(candidate);
  };
  if (isFree(wanted)) return wanted;
  // "folder\\title.ext": the number goes before the last dot of the name.
  for (uint64_t n = 1;; ++n) {  // the list is finite: a free name comes
    const SString candidate = Numbered(wanted, n);
    if (isFree(candidate)) return candidate;
  }
}

// ---------------------------------------------------------------------------
// Reading

int32_t S3DSceneComposer::ReadComposition(SXMLDocument& document, const char16_t* directory) {
  ClearComposition();
  SXMLDocument* scene = nullptr;
  if (IsElementNamed(&document, u"scene")) {
    scene = &document;
  } else {
    for (uint32_t i = 0; i < document.GetChildCount() && !scene; ++i)
      if (IsElementNamed(document.GetChildAt(i), u"scene")) scene = document.GetChildAt(i);
  }
  if (!scene) {
    OutputError(u"文書に scene 要素がありません", nullptr, 0, nullptr);
    return 1;
  }

  SString base = scene->GetAttrString(u"assets_base_dir", m_strAssetsBaseDir.GetString());
  if (directory) base = SString(directory).CombinePath(base.GetString(), u'\\');
  SetAssetsBaseDir(base.GetString());

  if (SXMLDocument* imports = scene->GetChildTag(kElement, u"imports"))
    for (uint32_t i = 0; i < imports->GetChildCount(); ++i) {
      SXMLDocument* node = imports->GetChildAt(i);
      if (!IsElementNamed(node, u"import")) continue;
      const SString* src = node->GetAttribute(u"src");
      if (!src || src->IsEmpty()) {
        OutputError(u"import 要素に src がありません", nullptr, 0, nullptr);
        continue;
      }
      AddImport(src->GetString());
    }

  if (SXMLDocument* styles = scene->GetChildTag(kElement, u"styles"))
    for (uint32_t i = 0; i < styles->GetChildCount(); ++i) {
      SXMLDocument* node = styles->GetChildAt(i);
      if (!node || node->GetTagType() != kElement) continue;
      const SString* id = node->GetAttribute(u"style_id");
      if (!id) continue;
      const SString name(*id);  // the copy below may outlive the attribute's node
      if (auto* copy = new SXMLDocument(*node)) SetStyle(name.GetString(), copy);
    }

  if (SXMLDocument* compositions = scene->GetChildTag(kElement, u"compositions"))
    for (uint32_t i = 0; i < compositions->GetChildCount(); ++i) {
      SXMLDocument* node = compositions->GetChildAt(i);
      if (!IsElementNamed(node, u"composition")) continue;
      auto* definition = new CompositionInfo;
      if (!definition) continue;
      const SString id = node->GetAttrString(u"id", u"");
      if (!node->GetAttribute(u"id")) OutputError(u"composition 要素に id がありません", nullptr, 0, nullptr);
      MSystem::SObjectArray<SString> malformed;
      CompositionInfo::FindMalformedAttributes(*node, malformed);
      for (uint32_t k = 0; k < malformed.GetLength(); ++k) {
        // The attribute keeps its default; the message names it and its text.
        SString text(*malformed.GetAt(k));
        text += u"=\"";
        text += node->GetAttrString(malformed.GetAt(k)->GetString(), u"");
        text += u"\" (";
        text += id;
        text += u")";
        OutputError(u"属性の値が不正です：", nullptr, 0, text.GetString());
      }
      if (definition->ReadElement(*node) != 0) {
        OutputError(u"composition 要素を読み込めませんでした：", nullptr, 0, id.GetString());
        delete definition;
        continue;
      }
      AddComposition(id.GetString(), definition);
    }

  if (SXMLDocument* assets = m_pAssets ? scene->GetChildTag(kElement, u"assets") : nullptr)
    ReadAssets(*m_pAssets, *assets, u"");
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

int32_t S3DSceneComposer::WriteComposition(SXMLDocument& document, const char16_t* directory,
                                           ExportList* exportList) {
  document.SetTag(u"scene");
  const SString base = NormalizedPath(m_strAssetsBaseDir.GetString());
  if (!exportList) {
    SString written = base;
    if (directory && directory[0] && !base.IsEmpty())
      written = NormalizedPath(directory).GetRelativePath(base.GetString(), kMaxParentSteps, u'\\');
    if (!written.IsEmpty()) document.SetAttrString(u"assets_base_dir", written.GetString());
  }

  auto section = [&](const char16_t* name) -> SXMLDocument* {
    auto* element = new SXMLDocument;
    if (!element) return nullptr;
    element->SetTag(name);
    return document.AddChild(element);
  };
  auto child = [](SXMLDocument* parent, const char16_t* name) -> SXMLDocument* {
    auto* element = parent ? new SXMLDocument : nullptr;
    if (!element) return nullptr;
    element->SetTag(name);
    return parent->AddChild(element);
  };

  SXMLDocument* imports = section(u"imports");
  for (uint32_t i = 0; i < m_imports.GetLength(); ++i) {
    ImportEntry* entry = m_imports.GetAt(i);
    if (!entry) continue;
    const SString full = NormalizedPath(base.CombinePath(entry->GetPath().GetString(), u'\\').GetString());
    const SString src = base.IsEmpty() ? full : base.GetRelativePath(full.GetString(), kMaxParentSteps, u'\\');
    if (SXMLDocument* element = child(imports, u"import")) element->SetAttrString(u"src", src.GetString());
  }

  SXMLDocument* assets = section(u"assets");
  for (uint32_t i = 0; m_pAssets && i < m_pAssets->GetResourceCount(); ++i) {
    ResourceContainer* container = m_pAssets->GetResourceAt(i);
    if (!container || container->GetType().IsEmpty()) continue;
    if (container->GetProcedure()) container->WriteProcedureOptions();
    auto* element = assets ? new SXMLDocument : nullptr;
    if (!element) continue;
    WriteAssetElement(*element, m_pAssets->GetResourceNameAt(i)->GetString(), *container, exportList);
    assets->AddChild(element);
  }

  SXMLDocument* styles = section(u"styles");
  for (uint32_t i = 0; i < m_styles.GetLength(); ++i) {
    SXMLDocument* style = m_styles.GetValueAt(i);
    if (!style || !styles) continue;
    style->SetAttrString(u"style_id", m_styles.GetTagAt(i).GetString());
    if (auto* copy = new SXMLDocument(*style)) styles->AddChild(copy);
  }

  SXMLDocument* compositions = section(u"compositions");
  for (uint32_t i = 0; i < m_compositions.GetLength(); ++i) {
    CompositionInfo* definition = m_compositions.GetValueAt(i);
    auto* element = definition && compositions ? new SXMLDocument : nullptr;
    if (!element) continue;
    definition->WriteElement(*element);
    element->SetTag(u"composition");
    element->SetAttrString(u"id", m_compositions.GetTagAt(i).GetString());
    compositions->AddChild(element);
  }
  return 0;
}

void S3DSceneComposer::WriteAssetElement(SXMLDocument& element, const char16_t* name, ResourceContainer& container,
                                         ExportList* exportList) {
  element.SetTag(container.GetType().GetString());
  element.SetAttrString(u"id", name ? name : u"");
  if (!container.IsFolder() && !container.GetProcedure()) {
    const SString source = NormalizedPath(container.GetSourcePath().GetString());
    const SString base = NormalizedPath(m_strAssetsBaseDir.GetString());
    SString src = base.IsEmpty() ? source : base.GetRelativePath(source.GetString(), kMaxParentSteps, u'\\');
    if (exportList && !src.IsEmpty()) {
      if (LeavesBaseTree(src)) {
        // "リソース '%s' のパスが不正です（'%s'）" with the name and the path.
        SString message(u"リソース '");
        message += name ? name : u"";
        message += u"' のパスが不正です（'";
        message += src;
        message += u"'）";
        OutputError(message.GetString(), nullptr, 0, nullptr);
        src = SString(source.GetFileNamePointer(u'\\'));
      }
      src.ReplaceChar(u'/', u'\\');
      // Two files of one name (two outside the base, or one outside and one
      // at the base's root) must not meet at one path.
      src = exportList->PathFor(src.GetString(), source.GetString());
      exportList->Add(src.GetString(), &container, source.GetString());
    }
    element.SetAttrString(u"src", src.GetString());
  }
  element.SetAttrString(u"path", container.GetResourcePath().GetString());
  const SXMLDocument& options = container.GetOptions();
  if (!options.GetTagName().IsEmpty() || !options.GetText().IsEmpty() || options.GetAttributes().GetLength() ||
      options.GetChildCount()) {
    if (auto* copy = new SXMLDocument(options)) {
      copy->SetTag(u"options");
      element.AddChild(copy);
    }
  }
}

}  // namespace MirelGL

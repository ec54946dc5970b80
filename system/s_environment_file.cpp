// The environment file: the root element ("script", else "vestrel") and
// its children, each handled by the environment's slot for its tag.
//
// Attribute kinds: text as written (missing: empty); path = text with
// macros expanded; flag = exactly "true"; integer = the whole text a
// decimal number with an optional sign; hex = the whole text hexadecimal
// digits. A text that is not a number gives the default.
#include "system/s_environment.h"
#include "system/s_file.h"
#include "system/s_fragment_file.h"
#include "system/s_system.h"
#include "system/s_url_opener.h"

namespace MSystem {

namespace {

constexpr int32_t kElement = SXMLDocument::tagElement;

// The family word under which the save directory's platform tests apply.
constexpr uint32_t kWindowsFamily = 0x1000000;

struct FeatureName {
  const char16_t* name;
  uint64_t mask;
};

// Each name includes the features below it.
const FeatureName kX86Features[] = {
    {u"486", 0}, {u"all", ~0ull}, {u"mmx", 0x02}, {u"sse", 0x0A}, {u"sse2", 0x1A}, {u"sse3", 0x3A},
};

const FeatureName kRequiredFeatures[] = {
    {u"saturation", 0x02},
    {u"float", 0x10},
    {u"simd64", 0x20},
    {u"simd128", 0x40},
};

bool IsListSpace(char16_t c) { return c <= 32 || c == 0xA0 || c == 0xFEFF; }

// The OR of the masks of the names in a white-space separated list; names
// the table lacks are ignored, ASCII case is not.
template <size_t N>
uint64_t FeatureMask(const SString& list, const FeatureName (&table)[N]) {
  uint64_t mask = 0;
  const char16_t* p = list.GetString();
  const char16_t* end = p + list.GetTextLength();
  while (p < end) {
    while (p < end && IsListSpace(*p)) ++p;
    const char16_t* word = p;
    while (p < end && !IsListSpace(*p)) ++p;
    if (p == word) break;
    SString name(word, static_cast<int32_t>(p - word));
    for (const FeatureName& entry : table) {
      if (name.CompareNoCase(entry.name) == 0) mask |= entry.mask;
    }
  }
  return mask;
}

SString AttrText(SXMLDocument* element, const char16_t* name) {
  const SString* text = element->GetAttribute(name);
  return text ? *text : SString();
}

bool AttrFlag(SXMLDocument* element, const char16_t* name, bool missing = false) {
  const SString* text = element->GetAttribute(name);
  return text ? *text == u"true" : missing;
}

int64_t AttrInteger(SXMLDocument* element, const char16_t* name, int64_t def) {
  const SString* text = element->GetAttribute(name);
  if (!text) return def;
  bool failed = false;
  int64_t value = text->AsInteger(10, true, &failed);
  return failed ? def : value;
}

int64_t AttrHex(SXMLDocument* element, const char16_t* name, int64_t def) {
  const SString* text = element->GetAttribute(name);
  if (!text) return def;
  bool failed = false;
  int64_t value = text->AsInteger(16, false, &failed);
  return failed ? def : value;
}

// The leading decimal number of the text from *p; false when there is none.
bool LeadingNumber(const char16_t*& p, uint32_t& value) {
  if (*p < u'0' || *p > u'9') return false;
  value = 0;
  while (*p >= u'0' && *p <= u'9') value = value * 10 + static_cast<uint32_t>(*p++ - u'0');
  return true;
}

}  // namespace

int32_t SEnvironment::ReadEnvironmentFile(SFileInterface* file, SParserErrorInterface* errors) {
  int32_t result = m_docEnvironment.ReadDocument(file, errors);
  ParseEnvironment(&m_docEnvironment);
  return result;
}

void SEnvironment::ParseEnvironment(SXMLDocument* document) {
  if (!document) return;
  SXMLDocument* root = document->GetChildTag(kElement, u"script");
  if (!root) root = document->GetChildTag(kElement, u"vestrel");
  if (!root) return;

  for (uint32_t i = 0; i < root->GetChildCount(); ++i) {
    SXMLDocument* child = root->GetChildAt(i);
    if (!child || child->GetTagType() != kElement) continue;
    const SString& tag = child->GetTagName();
    if (tag == u"save_dir") {
      ParseSaveDirectory(child);
    } else if (tag == u"file") {
      ParseFileMount(child);
    } else if (tag == u"archive") {
      ParseArchive(child);
    } else if (tag == u"display") {
      ParseDisplay(child);
    } else if (tag == u"vm") {
      ParseVirtualMachine(child);
    } else if (tag == u"update") {
      ParseUpdate(child);
    } else if (tag == u"requirement") {
      ParseRequirement(child);
    } else {
      ParseOtherElement(child);
    }
  }

  // Without a save directory the current directory is one.
  if (!GetDefaultOpener()) {
    SString current(u"$(CURRENT)");
    ExpandMacros(current);
    // Without the directory macros the text stays as it is; it must never become a folder name.
    if (current == u"$(CURRENT)" && SFile::GetDefaultDirectory(current, u"Current", nullptr) != 0) current = u".";
    SetDefaultOpener(CreateMountOpener(current.GetString(), false, -1));
  }
  if (SOffsetFileOpener* offset = zsl_cast<SOffsetFileOpener>(GetDefaultOpener())) {
    SString base;
    CreateDirectoryTree(offset->GetFullBasePath(base).GetString());
  }

  m_strDynamicPath = AttrText(root, u"dynamic_env");
  if (!m_strDynamicPath.IsEmpty()) {
    if (m_docDynamic.ReadDocument(m_strDynamicPath.GetString(), m_docDynamic.GetErrorReceiver()) != 0)
      m_docDynamic.Clear();
  }
  m_pDynamicRoot = m_docDynamic.GetOrAddElement(u"vestrel");
  for (uint32_t i = 0; i < m_pDynamicRoot->GetChildCount(); ++i) {
    SXMLDocument* child = m_pDynamicRoot->GetChildAt(i);
    if (!child || child->GetTagType() != kElement) continue;
    if (child->GetTagName() == u"archive") {
      ParseArchive(child);
    } else {
      ParseOtherElement(child);
    }
  }
}

void SEnvironment::ParseSaveDirectory(SXMLDocument* element) {
  SString path = AttrText(element, u"path");
  ExpandMacros(path);
  m_bAcceptAnyDir = AttrFlag(element, u"accept_other_dir");

  bool applies = true;
  if (g_infoPlatform.family == kWindowsFamily) {
    int64_t running = g_infoPlatform.platform == 0x1000002 || g_infoPlatform.platform == 0x1000003 ? 2 : 1;
    if (AttrInteger(element, u"platform", running) != running) applies = false;
    if (const SString* version = element->GetAttribute(u"version")) {
      const char16_t* p = version->GetString();
      uint32_t major = 0;
      uint32_t minor = 0;
      if (!LeadingNumber(p, major) || major != (g_infoPlatform.version >> 16)) applies = false;
      if (applies && *p == u'.') {
        ++p;
        if (!LeadingNumber(p, minor) || minor != (g_infoPlatform.version & 0xFFFF)) applies = false;
      }
    }
  }
  if (!applies) return;
  SetDefaultOpener(CreateMountOpener(path.GetString(), false, -1));
  LoadDownloadedList();
}

void SEnvironment::ParseFileMount(SXMLDocument* element) {
  SString path = AttrText(element, u"path");
  ExpandMacros(path);
  SString id = AttrText(element, u"id");
  bool fragment = AttrFlag(element, u"fragment");
  // The mount's opener is given the cache size; fragment mounts keep the
  // fragment files' own limit.
  int32_t cacheSize = static_cast<int32_t>(AttrInteger(element, u"fragment_cache", -1));
  if (SFileOpener* opener = CreateMountOpener(path.GetString(), fragment, cacheSize))
    AddMount(opener, id.GetString(), nullptr);

  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    if (!child || child->GetTagType() != kElement || child->GetTagName() != u"file") continue;
    FileEntry* entry = new FileEntry;
    entry->id = id;
    entry->source = AttrText(child, u"path");
    ExpandMacros(entry->source);
    const char16_t* source = entry->source.GetString();
    const char16_t* name = source;
    for (const char16_t* p = source; *p; ++p) {
      if (*p == u'/' || *p == u'\\') name = p + 1;
    }
    entry->localPath = path.CombinePath(name, u'\\');
    entry->displayName = AttrText(child, u"display_name");
    entry->crc = static_cast<uint32_t>(AttrHex(child, u"crc", 0));
    entry->size = static_cast<uint64_t>(AttrInteger(child, u"size", 0));
    m_downloads.Add(entry);
  }
}

SFileOpener* SEnvironment::CreateMountOpener(const char16_t* path, bool fragment, int32_t) {
  SOffsetFileOpener* opener = CreateOffsetFileOpener(path, this);
  if (!fragment) return opener;
  return new SFragmentFileOpener(opener);
}

void SEnvironment::ParseDisplay(SXMLDocument* element) {
  SetApplicationName(AttrText(element, u"caption").GetString());
}

void SEnvironment::ParseVirtualMachine(SXMLDocument* element) {
  m_bJITCompiler = AttrFlag(element, u"jit_compiler", true);
  m_bJITBoundary = AttrFlag(element, u"jit_boundary");
  m_nMaxHeapBlock = static_cast<uint32_t>(AttrInteger(element, u"max_heap_block", m_nMaxHeapBlock));
  // Sizes are written in KiB and kept in bytes.
  m_nHeapSize = static_cast<uint32_t>(static_cast<uint64_t>(AttrInteger(element, u"heap_size", m_nHeapSize / 1024)) * 1024);
  m_nStackSize =
      static_cast<uint32_t>(static_cast<uint64_t>(AttrInteger(element, u"init_stack_size", m_nStackSize / 1024)) * 1024);
  if (m_bJITCompiler) {
    m_nJITFeatures = ~0ull;
    if (const SString* x86 = element->GetAttribute(u"x86")) m_nJITFeatures = FeatureMask(*x86, kX86Features);
  }
}

void SEnvironment::ParseUpdate(SXMLDocument* element) {
  m_nUpdateVersion = AttrInteger(element, u"version", 0);
  m_strUpdateURL = AttrText(element, u"url");
  SString command = AttrText(element, u"cmd");
  m_bUpdateEnabled = !m_strUpdateURL.IsEmpty();
  m_bUpdateAutoCheck = AttrFlag(element, u"auto_check");
  m_bUpdateNoConfirm = AttrFlag(element, u"no_confirm");
  m_bUpdateMust = AttrFlag(element, u"must_update");

  SString version;
  version.SetInteger(m_nUpdateVersion);
  SString::SMappingPair tags[] = {
      {u"%(url)", m_strUpdateURL.GetString()},
      {u"%(version)", version.GetString()},
  };
  SString::SortMappingTable(tags, 2);
  m_strUpdateCommand = command.MappingFilter(tags, 2);
  ExpandMacros(m_strUpdateURL);
  ExpandMacros(m_strUpdateCommand);
}

void SEnvironment::ParseRequirement(SXMLDocument* element) {
  m_nRequiredMemory = static_cast<uint32_t>(AttrInteger(element, u"memory", 0));
  m_nRequiredFeatures = static_cast<uint32_t>(FeatureMask(AttrText(element, u"cpu_features"), kRequiredFeatures));
}

namespace {

struct OtherElementEntry {
  const char16_t* tag;
  SEnvironment::OtherElementReader reader;
};

// Filled during start-up only, so it is read without a lock.
OtherElementEntry* OtherElementReaders() {
  static OtherElementEntry table[SEnvironment::kMaxOtherElementReaders] = {};
  return table;
}

}  // namespace

bool SEnvironment::SetOtherElementReader(const char16_t* tag, OtherElementReader reader) {
  if (!tag) return false;
  OtherElementEntry* table = OtherElementReaders();
  OtherElementEntry* free = nullptr;
  for (int i = 0; i < kMaxOtherElementReaders; ++i) {
    if (table[i].tag && SString::CompareText(table[i].tag, tag) == 0) {
      table[i].reader = reader;
      if (!reader) table[i].tag = nullptr;
      return true;
    }
    if (!table[i].tag && !free) free = &table[i];
  }
  if (!reader) return true;
  if (!free) return false;
  *free = OtherElementEntry{tag, reader};
  return true;
}

void SEnvironment::ParseOtherElement(SXMLDocument* element) {
  if (!element) return;
  const OtherElementEntry* table = OtherElementReaders();
  for (int i = 0; i < kMaxOtherElementReaders; ++i)
    if (table[i].tag && table[i].reader && element->GetTagName() == table[i].tag) {
      table[i].reader(this, element);
      return;
    }
}

}  // namespace MSystem

#include "patch/install_log.h"

#include "zsl/e_stream_buffer.h"

ZSL_IMPLEMENT_CLASS(EInstallLog)

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }

// True when the first n units of a and b match with the ASCII letters
// folded (neither ends before n).
bool EqualNoCase(const char16_t* a, const char16_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!a[i] || !b[i] || FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

uint32_t Length(const char16_t* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The key of a `path` value in the file index: ASCII letters folded.
std::u16string Folded(const char16_t* s) {
  std::u16string key(s);
  for (char16_t& c : key) c = FoldAscii(c);
  return key;
}

bool SameText(const char16_t* a, const char16_t* b) {
  uint32_t n = Length(a);
  return n == Length(b) && EqualNoCase(a, b, n);
}

uint32_t WriteToFile(void* context, const void* bytes, uint32_t n) {
  return static_cast<ZSLFileObject*>(context)->Write(bytes, n);
}

}  // namespace

EInstallLog::~EInstallLog() = default;

ZSLResult EInstallLog::ReadLog(ZSLFileObject* file) {
  if (!file) return ZSL_INVALID_PARAMETER;
  EStreamBuffer buffer;
  ZSLResult r = buffer.ReadFromFile(file);
  if (r != ZSL_SUCCESS) return r;
  return ReadDescription(&buffer, modeDocument, 1);
}

ZSLResult EInstallLog::WriteLog(ZSLFileObject* file) const {
  if (!file) return ZSL_INVALID_PARAMETER;
  return WriteDescription(WriteToFile, file, 0, modeDocument, 1);
}

EDescription* EInstallLog::FindDirectory(const char16_t* path) const {
  for (int32_t i = 0; i < GetChildCount(); ++i) {
    EDescription* child = GetChildAt(i);
    if (SameText(child->GetTag().GetString(), u"setup")) return FindDirectoryIn(child, path);
  }
  return nullptr;
}

EDescription* EInstallLog::FindDirectoryIn(const EDescription* element, const char16_t* path) {
  if (!element || !path) return nullptr;
  for (int32_t i = 0; i < element->GetChildCount(); ++i) {
    EDescription* child = element->GetChildAt(i);
    if (child->GetTag().Compare(u"directory") != 0) continue;
    const EWideString* value = child->FindAttributeValue(u"path");
    const char16_t* attribute = value ? value->GetString() : u"";
    if (SameText(attribute, path)) return child;
    uint32_t n = Length(attribute);
    if (EqualNoCase(path, attribute, n)) {
      const char16_t* rest = path + n;
      if (*rest == u'\\') ++rest;
      if (EDescription* found = FindDirectoryIn(child, rest)) return found;
    }
  }
  return nullptr;
}

void EInstallLog::AddFile(EDescription* directory, const char16_t* name) {
  if (!directory || !name) return;
  auto [entry, fresh] = m_fileIndex.try_emplace(directory);
  std::unordered_set<std::u16string>& names = entry->second;
  if (fresh) {
    for (int32_t i = 0; i < directory->GetChildCount(); ++i) {
      EDescription* child = directory->GetChildAt(i);
      if (child->GetTag().Compare(u"file") != 0) continue;
      const EWideString* value = child->FindAttributeValue(u"path");
      names.insert(Folded(value ? value->GetString() : u""));
    }
  }
  if (!names.insert(Folded(name)).second) return;
  EDescription* file = directory->CreateChild();
  if (!file) {
    names.erase(Folded(name));
    return;
  }
  file->SetTag(u"file");
  file->SetString(u"path", name);
  directory->AddChild(file);
}

#include "patch/install_log.h"

#include <cstring>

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

uint32_t WriteToString(void* context, const void* bytes, uint32_t n) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), n);
  return n;
}

char FoldByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

// The encoding kinds the writer names in its declaration.
constexpr int32_t kKinds = 4;

}  // namespace

EInstallLog::~EInstallLog() = default;

ZSLResult EInstallLog::ReadLog(ZSLFileObject* file) {
  if (!file) return ZSL_INVALID_PARAMETER;
  EStreamBuffer buffer;
  ZSLResult r = buffer.ReadFromFile(file);
  if (r != ZSL_SUCCESS) return r;
  return ReadDescription(&buffer, modeDocument, 1);
}

ZSLResult EInstallLog::ReadLogFaithfully(const void* data, size_t length, std::string* reason) {
  const char* bytes = static_cast<const char*>(data);
  if (length > kMaxLogBytes) {
    *reason = "longer than 64 MiB";
    return ZSL_FAILURE;
  }
  if (length >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
    bytes += 3;
    length -= 3;
  }
  EStreamBuffer buffer;
  if (length && buffer.Write(bytes, static_cast<uint32_t>(length)) != length) {
    *reason = "out of memory";
    return ZSL_FAILURE;
  }
  if (ReadDescription(&buffer, modeDocument, 1) != ZSL_SUCCESS) {
    *reason = "the reader reports an error";
    return ZSL_FAILURE;
  }
  // The form to write back in: a declaration's line names the kind (the
  // writer's own line, in any ASCII case); without one, backslash escapes.
  std::string again;
  size_t declaration = 0;
  if (length >= 5 && memcmp(bytes, "<?xml", 5) == 0) {
    int32_t kind = -1;
    for (int32_t k = 0; k < kKinds && kind < 0; ++k) {
      std::string line;
      if (WriteDescription(WriteToString, &line, 0, modeDocument, k) != ZSL_SUCCESS) break;
      size_t end = line.find('\n');
      if (end == std::string::npos || length <= end) continue;
      bool same = true;
      for (size_t i = 0; i <= end && same; ++i) same = FoldByte(line[i]) == FoldByte(bytes[i]);
      if (same) {
        kind = k;
        declaration = end + 1;
        again = std::move(line);
      }
    }
    if (kind < 0) {
      *reason = "its declaration is not one this program writes";
      return ZSL_FAILURE;
    }
  } else if (WriteDescription(WriteToString, &again, 0, modeEscapes, 1) != ZSL_SUCCESS) {
    *reason = "it cannot be written back";
    return ZSL_FAILURE;
  }
  if (again.size() != length || memcmp(again.data() + declaration, bytes + declaration, length - declaration) != 0) {
    size_t at = declaration;
    while (at < length && at < again.size() && again[at] == bytes[at]) ++at;
    *reason = "the reader does not keep it as it is (from byte " + std::to_string(at) + ")";
    return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

ZSLResult EInstallLog::WriteLogBytes(std::string* bytes) const {
  bytes->clear();
  return WriteDescription(WriteToString, bytes, 0, modeDocument, 1);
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

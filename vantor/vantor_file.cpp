// The file layer: directory lists, sub-directories, the URL schemer, the
// default opener, reading a whole file and joining paths.
#include "vantor/vantor_file.h"

#include <algorithm>

#include "vantor/vantor_array_buffer.h"

namespace Vantor {

namespace {

bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace

constinit FileOpener DefaultFileOpener = OpenURLFile;

void LDirectories::OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) {
  file.reset();
  for (const std::shared_ptr<LDirectory>& directory : m_directories) {
    if (!directory) continue;
    directory->OpenFile(file, path, mode);
    if (file) return;
  }
}

void LDirectories::Duplicate(std::shared_ptr<LDirectory>& directory) {
  auto copy = std::make_shared<LDirectories>();
  copy->m_directories = m_directories;
  directory = std::move(copy);
}

LSubDirectory::LSubDirectory(const std::shared_ptr<LDirectory>& parent, const char16_t* path)
    : m_parent(parent), m_path(path) {}

void LSubDirectory::OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) {
  LString joined;
  JoinFilePath(joined, m_path.c_str(), path, u'/');
  LDirectory* target = m_parent ? m_parent.get() : &LURLSchemer::s_schemer;
  target->OpenFile(file, joined.c_str(), mode);
}

void LSubDirectory::Duplicate(std::shared_ptr<LDirectory>& directory) {
  directory = std::make_shared<LSubDirectory>(m_parent, m_path.c_str());
}

LString SplitURLScheme(const char16_t* path, uint32_t& restIndex) {
  restIndex = 0;
  if (!path) return LString();
  for (uint32_t i = 0; path[i]; i++) {
    if (path[i] == u':' && path[i + 1] == u'/' && path[i + 2] == u'/') {
      restIndex = i + 3;
      return LString(path, i);
    }
  }
  return LString();
}

void LURLSchemer::OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) {
  file.reset();
  uint32_t rest = 0;
  LString scheme = SplitURLScheme(path, rest);
  std::shared_ptr<LDirectory> directory = FindDirectory(scheme);
  if (directory) directory->OpenFile(file, path ? path + rest : u"", mode);
}

void LURLSchemer::Duplicate(std::shared_ptr<LDirectory>& directory) {
  if (this == &s_schemer) {
    directory = std::make_shared<LSubDirectory>(nullptr, u"");
    return;
  }
  auto copy = std::make_shared<LURLSchemer>();
  copy->m_schemes = m_schemes;
  directory = std::move(copy);
}

void LURLSchemer::InsertDirectory(const char16_t* scheme, const std::shared_ptr<LDirectory>& directory) {
  m_schemes.emplace(LString(scheme), directory);
}

std::shared_ptr<LDirectory> LURLSchemer::FindDirectory(const LString& scheme) const {
  auto found = m_schemes.find(scheme);
  return found == m_schemes.end() ? nullptr : found->second;
}

LURLSchemer::LURLSchemer(InitialSchemes) {
  auto files = std::make_shared<LStdFileDirectory>();
  InsertDirectory(u"", files);
  InsertDirectory(u"file", files);
}

std::shared_ptr<LPureFile> OpenURLFile(const char16_t* path, uint32_t mode) {
  std::shared_ptr<LPureFile> file;
  LURLSchemer::s_schemer.OpenFile(file, path, mode);
  return file;
}

bool ReadFileToBuffer(const std::shared_ptr<LArrayBufStorage>& storage, const std::shared_ptr<LPureFile>& file) {
  auto fail = [&storage]() {
    storage->clear();
    storage->shrink_to_fit();
    return false;
  };
  storage->clear();
  if (!file) return true;
  // A length is checked before anything is allocated for it.
  int64_t length = file->GetLength();
  if (length > static_cast<int64_t>(kMaxBufferBytes)) return fail();
  size_t size = length < 0 ? 1024 : static_cast<size_t>(length);
  if (!storage->SetBufferBytes(size)) return fail();
  size_t done = 0;
  for (;;) {
    while (done < size) {
      uint32_t n = file->Read(storage->data() + done, static_cast<uint32_t>(size - done));
      if (n == 0) break;
      done += std::min<size_t>(n, size - done);
    }
    if (done < size || length >= 0) break;
    // A file without length filled the buffer: double it, up to the cap;
    // a file with more than the cap is refused.
    if (size == kMaxBufferBytes) {
      uint8_t probe;
      if (file->Read(&probe, 1) == 0) break;
      return fail();
    }
    size = std::min(size * 2, kMaxBufferBytes);
    if (!storage->SetBufferBytes(size)) return fail();
  }
  storage->resize(done);
  return true;
}

void JoinFilePath(LString& result, const char16_t* directory, const char16_t* name, char16_t separator) {
  if (!directory || !*directory) {
    result = name ? LString(name) : LString();
    return;
  }
  if (!name || !*name) {
    result = LString(directory);
    return;
  }
  uint32_t rest = 0;
  if (name[0] == separator || IsPathSeparator(name[0]) || name[1] == u':' || !SplitURLScheme(name, rest).empty()) {
    result = LString(name);
    return;
  }
  LString joined(directory);
  while (!joined.empty() && (joined.back() == separator || IsPathSeparator(joined.back()))) joined.pop_back();
  joined.push_back(separator);
  joined.append(name);
  result = std::move(joined);
}

}  // namespace Vantor

// Vantor files and directories in memory for the tests: a file of given
// bytes that may hide or invent its length and records the reads asked of
// it, and a directory of such files by path.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantor/vantor_file.h"

class MemoryFile : public Vantor::LPureFile {
 public:
  explicit MemoryFile(std::string bytes, int64_t length = -2) : m_bytes(std::move(bytes)) {
    m_length = length == -2 ? static_cast<int64_t>(m_bytes.size()) : length;
  }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    m_requests.push_back(m_position + bytes);
    size_t n = std::min<size_t>(bytes, m_bytes.size() - m_position);
    if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    return static_cast<uint32_t>(n);
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  void Flush() override {}
  void Seek(int64_t) override {}
  void Skip(int64_t) override {}
  int64_t GetPosition() override { return static_cast<int64_t>(m_position); }
  int64_t GetLength() override { return m_length; }
  void Truncate() override {}
  void GetFilePath(Vantor::LString& path) override { path = m_path; }
  Vantor::LDirectory* GetDirectory() override { return nullptr; }

  std::string m_bytes;
  int64_t m_length;
  size_t m_position = 0;
  std::u16string m_path;
  // For each read, the position it would reach when fully served.
  std::vector<size_t> m_requests;
};

class MemoryDirectory : public Vantor::LDirectory {
 public:
  void OpenFile(std::shared_ptr<Vantor::LPureFile>& file, const char16_t* path, uint32_t) override {
    file.reset();
    auto found = m_files.find(path ? path : u"");
    if (found != m_files.end()) file = std::make_shared<MemoryFile>(found->second);
  }
  void Duplicate(std::shared_ptr<Vantor::LDirectory>& directory) override {
    auto copy = std::make_shared<MemoryDirectory>();
    copy->m_files = m_files;
    copy->m_original = this;
    directory = copy;
    m_duplicates++;
  }
  bool QueryState(Vantor::LFileState*, const char16_t*) override { return false; }
  void ListFiles(std::vector<Vantor::LString>&, const char16_t*) override {}
  bool DeleteFile(const char16_t*) override { return false; }
  bool RenameFile(const char16_t*, const char16_t*) override { return false; }
  bool CreateDirectory(const char16_t*) override { return false; }
  bool DeleteDirectory(const char16_t*) override { return false; }
  std::map<std::u16string, std::string> m_files;
  MemoryDirectory* m_original = nullptr;
  int m_duplicates = 0;
};

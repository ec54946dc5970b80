// A Vantor byte file in memory that takes writes, up to a number of bytes
// (a full disk), and an opener that hands it out in place of the default
// one while a test runs.
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "vantor/vantor_file.h"

class WrittenFile : public Vantor::LPureFile {
 public:
  explicit WrittenFile(size_t capacity = std::string::npos) : m_capacity(capacity) {}
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* data, uint32_t bytes) override {
    const size_t n = std::min<size_t>(bytes, m_capacity - std::min(m_capacity, m_bytes.size()));
    m_bytes.append(static_cast<const char*>(data), n);
    return static_cast<uint32_t>(n);
  }
  int64_t GetLength() override { return static_cast<int64_t>(m_bytes.size()); }
  void GetFilePath(Vantor::LString& path) override { path.clear(); }
  void Flush() override {}
  void Seek(int64_t) override {}
  void Skip(int64_t) override {}
  int64_t GetPosition() override { return 0; }
  void Truncate() override {}
  Vantor::LDirectory* GetDirectory() override { return nullptr; }

  std::string m_bytes;
  size_t m_capacity;
};

// While it lives, the default opener gives m_file (null: nothing opens)
// and records the path and mode asked for.
class ScopedOpener {
 public:
  explicit ScopedOpener(std::shared_ptr<Vantor::LPureFile> file) : m_saved(Vantor::DefaultFileOpener) {
    s_current = this;
    m_file = std::move(file);
    Vantor::DefaultFileOpener = &Open;
  }
  ~ScopedOpener() {
    Vantor::DefaultFileOpener = m_saved;
    s_current = nullptr;
  }

  std::shared_ptr<Vantor::LPureFile> m_file;
  std::u16string m_path;
  uint32_t m_mode = 0;

 private:
  static std::shared_ptr<Vantor::LPureFile> Open(const char16_t* path, uint32_t mode) {
    s_current->m_path = path ? path : u"";
    s_current->m_mode = mode;
    return s_current->m_file;
  }
  static inline ScopedOpener* s_current = nullptr;
  Vantor::FileOpener m_saved;
};

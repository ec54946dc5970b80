// The operating system's files as Vantor files: opened for reading through
// the platform layer's path mapping.
#include <string>

#include "platform/file.h"
#include "platform/text.h"
#include "vantor/vantor_file.h"

namespace Vantor {

namespace {

constexpr uint32_t kModeCreateFlag = 0x8000;

class LStdFile : public LPureFile {
 public:
  explicit LStdFile(platform::FileHandle file) : m_file(file) {}
  ~LStdFile() override { platform::CloseFile(m_file); }

  uint32_t Read(void* buffer, uint32_t bytes) override {
    size_t done = 0;
    if (!platform::ReadFile(m_file, buffer, bytes, &done)) return 0;
    return static_cast<uint32_t>(done);
  }

  int64_t GetLength() override {
    uint64_t length = 0;
    if (!platform::GetFileLength(m_file, &length) || length > static_cast<uint64_t>(INT64_MAX)) return -1;
    return static_cast<int64_t>(length);
  }

  // A real path that is not UTF-8 (a name given in another encoding) has
  // no UTF-16 form of its own: its bytes would become U+FFFD and meet the
  // path of another file. Such a file reports no path.
  void GetFilePath(LString& path) override {
    std::string real;
    path.clear();
    if (platform::GetOpenFilePath(m_file, &real)) {
      std::u16string wide = platform::Utf8ToUtf16(real.data(), real.size());
      if (platform::Utf16ToUtf8(wide.data(), wide.size()) == real) path = wide;
    }
    path.OnModified();
  }

 private:
  platform::FileHandle m_file;
};

}  // namespace

void LStdFileDirectory::OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) {
  file.reset();
  // Writing and creating come with the standard file classes.
  if (!(mode & modeRead) || (mode & (modeWrite | kModeCreateFlag)) || !path || !*path) return;
  std::u16string text(path);
  std::string utf8 = platform::Utf16ToUtf8(text.data(), text.size());
  // A FIFO or device would block the opening or the reading: only regular
  // files are read. The status spares opening a device at all; the opening
  // itself never waits and checks again, since the path may change between.
  platform::PathStatus status;
  if (platform::GetPathStatusUtf8(utf8, &status) && status.special) return;
  platform::FileHandle handle = platform::OpenRegularFileUtf8(utf8);
  if (handle == platform::kInvalidFile) return;
  file = std::make_shared<LStdFile>(handle);
}

void LStdFileDirectory::Duplicate(std::shared_ptr<LDirectory>& directory) {
  directory = std::make_shared<LStdFileDirectory>();
}

}  // namespace Vantor

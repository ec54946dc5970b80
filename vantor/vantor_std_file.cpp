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

  void GetFilePath(LString& path) override {
    std::string real;
    if (platform::GetOpenFilePath(m_file, &real)) path = platform::Utf8ToUtf16(real.data(), real.size());
    else path.clear();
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
  // files are read.
  platform::PathStatus status;
  if (platform::GetPathStatusUtf8(utf8, &status) && status.special) return;
  platform::FileHandle handle = platform::OpenFileUtf8(utf8, platform::FILE_ACCESS_READ, platform::FILE_OPEN_EXISTING);
  if (handle == platform::kInvalidFile) return;
  file = std::make_shared<LStdFile>(handle);
}

void LStdFileDirectory::Duplicate(std::shared_ptr<LDirectory>& directory) {
  directory = std::make_shared<LStdFileDirectory>();
}

}  // namespace Vantor

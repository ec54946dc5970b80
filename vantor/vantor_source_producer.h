// The source cache of a virtual machine: each source is loaded once and kept
// under its key, the real path of the file it was read from (or, for a file
// without one, the path as passed, lower-cased with '/' separators).
//
// Sources are shared: the compiler, the code made from a source and the
// cache each hold a share. The cache takes no lock of its own.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "vantor/vantor_text_file.h"

namespace Vantor {

class LSourceProducer : public Object {
 public:
  LSourceProducer() = default;
  LSourceProducer(const LSourceProducer& other) : Object() { *this = other; }
  // Shares of the sources and directories, not copies.
  LSourceProducer& operator=(const LSourceProducer& other);

  LString GetSourceKey(const char16_t* path, LDirectory* directory);
  std::shared_ptr<LSourceFile> FindSourceFile(const char16_t* path, LDirectory* directory);
  // The cached source, or one newly loaded (through directory, else the
  // include directories) and cached; null when none loads.
  std::shared_ptr<LSourceFile> LoadSourceFile(const char16_t* path, LDirectory* directory);
  // The cached source that is parser itself, else a fresh uncached copy of
  // its text.
  std::shared_ptr<LSourceFile> GetSourceFileOf(const LStringParser* parser);

  std::map<std::u16string, std::shared_ptr<LSourceFile>> m_sources;
  // Read by GetSourceFileOf; nothing fills it.
  std::map<const LStringParser*, std::shared_ptr<LSourceFile>> m_parserSources;
  LDirectories m_directories;
};

}  // namespace Vantor

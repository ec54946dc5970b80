#include "vantor/vantor_source_producer.h"

namespace Vantor {

LSourceProducer& LSourceProducer::operator=(const LSourceProducer& other) {
  if (this == &other) return *this;
  m_sources = other.m_sources;
  m_parserSources = other.m_parserSources;
  m_directories.m_directories = other.m_directories.m_directories;
  return *this;
}

LString LSourceProducer::GetSourceKey(const char16_t* path, LDirectory* directory) {
  // The file is opened for its name only, in the order LoadSourceFile reads
  // it (the default opener, then directory, then the include directories):
  // a key taken from another file than the one read would cache one file's
  // text under the other's name.
  constexpr uint32_t kMode = modeRead | modeRegularFlag;
  std::shared_ptr<LPureFile> file = DefaultFileOpener(path, kMode);
  if (!file && directory) directory->OpenFile(file, path, kMode);
  if (!file) m_directories.OpenFile(file, path, kMode);
  LString key;
  if (file) file->GetFilePath(key);
  // The real path is the key as it stands: on a case-sensitive system two
  // names differing in case are two files.
  if (!key.empty()) return key;
  key = LString(path);
  key.MakeLower();
  for (char16_t& c : key)
    if (c == u'\\') c = u'/';
  return key;
}

std::shared_ptr<LSourceFile> LSourceProducer::FindSourceFile(const char16_t* path, LDirectory* directory) {
  LString key = GetSourceKey(path, directory);
  auto found = m_sources.find(key.substr(0, key.find(u'\0')));
  return found == m_sources.end() ? nullptr : found->second;
}

std::shared_ptr<LSourceFile> LSourceProducer::LoadSourceFile(const char16_t* path, LDirectory* directory) {
  if (std::shared_ptr<LSourceFile> cached = FindSourceFile(path, directory)) return cached;
  auto source = std::make_shared<LSourceFile>();
  bool loaded = directory && source->LoadTextFile(path, directory);
  if (!loaded && !source->LoadTextFile(path, &m_directories)) return nullptr;
  LString key = GetSourceKey(path, directory);
  m_sources.emplace(key.substr(0, key.find(u'\0')), source);
  return source;
}

std::shared_ptr<LSourceFile> LSourceProducer::GetSourceFileOf(const LStringParser* parser) {
  if (!parser) return nullptr;
  for (const auto& entry : m_sources)
    if (entry.second.get() == parser) return entry.second;
  auto found = m_parserSources.find(parser);
  if (found != m_parserSources.end()) return found->second;
  return std::make_shared<LSourceFile>(*parser);
}

}  // namespace Vantor

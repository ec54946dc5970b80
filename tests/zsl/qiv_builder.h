// Builds Qiv archives byte by byte, independently of the archive writer,
// for the reader's tests and the fuzz corpus.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qiv_test {

using Bytes = std::vector<uint8_t>;

struct Entry {
  std::string name;  // bytes as stored (UTF-8 when the flag is set)
  uint32_t attributes = 0x01000000;
  uint32_t encoding = 0;
  std::string data;                    // a file's stored bytes
  std::vector<Entry> children;         // a directory's entries
  bool directory = false;
  std::string extra;
  int64_t plainLength = -1;            // the listed length when it differs from data's
};

inline Entry File(const std::string& name, const std::string& data, uint32_t encoding = 0) {
  Entry e;
  e.name = name;
  e.data = data;
  e.encoding = encoding;
  return e;
}
inline Entry Folder(const std::string& name, std::vector<Entry> children) {
  Entry e;
  e.name = name;
  e.attributes |= 0x10;
  e.directory = true;
  e.children = std::move(children);
  return e;
}

inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes Record(const char* tag, const Bytes& data) {
  Bytes b(tag, tag + 8);
  Put64(b, data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A directory's records: "DirEntry" and one "filedata" per entry, in the
// order given.
inline Bytes DirectoryRecords(const std::vector<Entry>& entries) {
  std::vector<Bytes> payloads;
  for (const Entry& e : entries)
    payloads.push_back(Record("filedata", e.directory ? DirectoryRecords(e.children) : Bytes(e.data.begin(), e.data.end())));
  size_t dirData = 4;
  for (const Entry& e : entries) dirData += 36 + e.extra.size() + 4 + e.name.size() + 1;
  uint64_t offset = 16 + dirData;
  Bytes dir;
  Put32(dir, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    Put64(dir, e.directory ? 0 : e.plainLength >= 0 ? static_cast<uint64_t>(e.plainLength) : e.data.size());
    Put32(dir, e.attributes);
    Put32(dir, e.encoding);
    Put64(dir, offset);
    const uint8_t time[8] = {30, 15, 12, 3, 17, 12, 0xE2, 0x07};  // 12:15:30, Wed 17 Dec 2018
    dir.insert(dir.end(), time, time + 8);
    Put32(dir, static_cast<uint32_t>(e.extra.size()));
    dir.insert(dir.end(), e.extra.begin(), e.extra.end());
    Put32(dir, static_cast<uint32_t>(e.name.size() + 1));
    dir.insert(dir.end(), e.name.begin(), e.name.end());
    dir.push_back(0);
    offset += payloads[i].size();
  }
  Bytes all = Record("DirEntry", dir);
  for (const Bytes& p : payloads) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes Archive(const std::vector<Entry>& root) {
  Bytes b = {'Z', 'e', 'l', 't', 'o', 0x1A, 0, 0};
  Put32(b, 0x02000400);
  Put32(b, 0);
  const char description[32] = "Kolmo-Archive file";
  b.insert(b.end(), description, description + 32);
  Bytes records = DirectoryRecords(root);
  Put64(b, 0);
  Put64(b, records.size());
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

}  // namespace qiv_test

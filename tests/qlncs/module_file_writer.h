// Module files for the tests: chunk bodies by hand, whole files through the
// chunk writer, and a module's own tables written back as a file. The
// product never writes module files; only the tests do.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/qlncs/qlncs_executable_module.h"
#include "support/memory_file.h"
#include "system/s_chunk_file.h"

namespace module_test {

using ZCSMirel2::ExecutableModule;

// A little-endian chunk body.
class Body {
 public:
  // Shifts the value out lowest byte first, so the result does not depend on the host's byte
  // order: 0x01020304 becomes 04 03 02 01. Like the other appenders it returns the body, so calls
  // can be chained in file order.
  Body& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Low word first, which keeps all eight bytes little-endian.
  Body& U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    return U32(static_cast<uint32_t>(v >> 32));
  }
  // The count is in UTF-16 units, not bytes, and no terminator follows: "ab" becomes 02 00 00 00
  // 61 00 62 00. A character outside the basic plane counts as two.
  Body& Str(const std::u16string& s) {
    U32(static_cast<uint32_t>(s.size()));
    for (char16_t c : s) bytes.push_back(static_cast<uint8_t>(c)), bytes.push_back(static_cast<uint8_t>(c >> 8));
    return *this;
  }
  // The count comes first, so an empty list still takes four bytes and several lists can follow
  // each other in one body.
  Body& List(const std::vector<uint32_t>& offsets) {
    U32(static_cast<uint32_t>(offsets.size()));
    for (uint32_t o : offsets) U32(o);
    return *this;
  }
  Body& Names(const std::vector<std::u16string>& names) {
    U32(static_cast<uint32_t>(names.size()));
    for (const auto& n : names) Str(n);
    return *this;
  }
  // Adds no count, unlike List and Names; whoever reads the bytes must know their length from
  // elsewhere.
  Body& Raw(const std::vector<uint8_t>& raw) {
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
  }
  // The body cut to its first n bytes.
  Body Cut(size_t n) const {
    Body cut;
    // n must not exceed the size of the body. The original is left whole, so one body can be cut
    // at many lengths.
    cut.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return cut;
  }
  // Public so that callers can append or alter single bytes, as Module does for function
  // attributes.
  std::vector<uint8_t> bytes;
};

// A module file written through the chunk writer.
class ModuleFileWriter {
 public:
  ModuleFileWriter() {
    MSystem::SChunkFile::Header header;
    header.Initialize(1, "module");
    EXPECT_EQ(m_chunk.Open(&m_file, false, MSystem::SChunkFile::modeWriting, &header), 0);
  }
  ModuleFileWriter& Chunk(const char* id, const Body& body) {
    Begin(id);
    // An empty body skips the write but still leaves a chunk with its head in the file.
    if (!body.bytes.empty()) {
      EXPECT_EQ(m_chunk.Write(body.bytes.data(), uint32_t(body.bytes.size())), body.bytes.size());
    }
    return End();
  }
  // Leaves the chunk open, so chunks written before the matching End are nested inside it.
  ModuleFileWriter& Begin(const char* id) {
    EXPECT_EQ(m_chunk.Descend(id), 0);
    return *this;
  }
  ModuleFileWriter& End() {
    EXPECT_EQ(m_chunk.Ascend(), 0);
    return *this;
  }
  std::vector<uint8_t> Finish() {
    // Closes the chunk writer before the contents are taken, so this must be the last call, after
    // every Begin has had its End.
    m_chunk.Close();
    return m_file.Contents();
  }

  // Every table of the module as its chunk ("linkex64" with the code list
  // and the function references).
  ModuleFileWriter& Module(const ExecutableModule& m) {
    Body header;
    // Reads the header structure as an array of 32-bit words and writes each through U32, so the
    // header's layout in memory sets the order in the file.
    const auto* words = reinterpret_cast<const uint32_t*>(&m.m_header);
    for (uint32_t i = 0; i < ExecutableModule::kHeaderWords; ++i) header.U32(words[i]);
    Chunk(ExecutableModule::kChunkHeader, header);
    Chunk(ExecutableModule::kChunkImageCode, Image(m.m_imageCode));
    Chunk(ExecutableModule::kChunkImageGlobal, Image(m.m_imageGlobal));
    Chunk(ExecutableModule::kChunkImageConst, Image(m.m_imageConst));
    Chunk(ExecutableModule::kChunkImageShared, Image(m.m_imageShared));
    // One chunk carries two lists back to back, initial functions and then final ones. Only the
    // order tells them apart.
    Chunk(ExecutableModule::kChunkInitFunction, Body().List(Offsets(m.m_arrayInitFunction)).List(Offsets(m.m_arrayFinalFunction)));
    Chunk(ExecutableModule::kChunkClassInfo, Body().Names(Names(m.m_arrayClassName)));
    Body symbols;
    symbols.U32(m.m_tableSymbol.GetLength());
    for (uint32_t i = 0; i < m.m_tableSymbol.GetLength(); ++i) {
      const auto& s = m.m_tableSymbol.GetValueAt(i);
      // Each symbol is four words followed by its name, the value ahead of the key.
      symbols.U32(s.info0).U32(s.info1).U32(s.addrLow).U32(s.addrHigh).Str(Text(m.m_tableSymbol.GetKeyAt(i)));
    }
    Chunk(ExecutableModule::kChunkSymbolInfo, symbols);
    Body functions;
    functions.U32(m.m_tableFunction.GetLength());
    for (uint32_t i = 0; i < m.m_tableFunction.GetLength(); ++i) {
      const auto& f = m.m_tableFunction.GetValueAt(i);
      // sizeAttribute is written ahead of the name, while the attribute bytes themselves come
      // after it and carry no count of their own.
      functions.U32(f.flags).U32(f.offsetCode).U32(uint32_t(f.sizeCode)).U32(f.sizeAttribute);
      functions.Str(Text(m.m_tableFunction.GetKeyAt(i)));
      for (uint32_t b = 0; b < f.bytesAttribute.GetLength(); ++b) functions.bytes.push_back(f.bytesAttribute[b]);
    }
    Chunk(ExecutableModule::kChunkFunctionInfo, functions);
    Chunk(ExecutableModule::kChunkClassReference, Body().List(Offsets(m.m_arrayClassReference)));
    Body link;
    // The flag word comes first, then four relocation lists, then four reference tables. The order
    // differs between the groups' members: code relocations close the lists and function
    // references close the tables.
    link.U32(ExecutableModule::kLinkHasCode)
        .List(Offsets(m.m_arrayGlobalRelocation))
        .List(Offsets(m.m_arrayConstRelocation))
        .List(Offsets(m.m_arraySharedRelocation))
        .List(Offsets(m.m_arrayCodeRelocation));
    References(link, m.m_tableGlobalReference);
    References(link, m.m_tableConstReference);
    References(link, m.m_tableSharedReference);
    References(link, m.m_tableFunctionReference);
    Chunk(ExecutableModule::kChunkLink, link);
    // The chunk of naked functions is written while this one is open and so becomes its child; the
    // End below closes the outer chunk.
    Begin(ExecutableModule::kChunkImportNative);
    Chunk(ExecutableModule::kChunkNakedFunction,
          Body().Names(Names(m.m_arrayNakedFunction)).List(Offsets(m.m_arrayNakedReference)));
    return End();
  }

  // Uses the stored length instead of looking for a terminator.
  static std::u16string Text(const MSystem::SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }
  static std::vector<uint32_t> Offsets(const ExecutableModule::OffsetList& list) {
    return std::vector<uint32_t>(list.GetData(), list.GetData() + list.GetLength());
  }
  // Keeps the index order of the array, so a position in the result is the same position in the
  // module.
  static std::vector<std::u16string> Names(const MSystem::SSortedStringArray& names) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < names.GetLength(); ++i) out.push_back(Text(*names.GetAt(i)));
    return out;
  }
  static std::vector<uint8_t> Bytes(const ZCSMirel2::Buffer& image) {
    return std::vector<uint8_t>(image.GetBuffer(), image.GetBuffer() + image.GetLength());
  }

 private:
  // The image has no length word in its body; the length of the chunk is its size.
  static Body Image(const ZCSMirel2::Buffer& image) { return Body().Raw(Bytes(image)); }
  // Writes the number of entries, then for each one its name and the counted list of offsets that
  // refer to it.
  static void References(Body& body, const ExecutableModule::ReferenceTable& table) {
    body.U32(table.GetLength());
    for (uint32_t i = 0; i < table.GetLength(); ++i) body.Str(Text(table.GetKeyAt(i))).List(Offsets(table.GetValueAt(i)));
  }

  // Declared before the chunk writer, which holds a pointer to it, so it is constructed first and
  // destroyed last.
  test_support::MemoryFile m_file;
  MSystem::SChunkFile m_chunk;
};

// Sets the length word of the first chunk head with the ID.
inline void ForgeChunkLength(std::vector<uint8_t>& file, const char* id, uint64_t length) {
  // Tries every byte position from 64 on, and the first match wins. All eight bytes of the ID are
  // compared, so id must point to at least eight; the bound of 16 leaves room for the ID and the
  // length word after it.
  for (size_t at = 64; at + 16 <= file.size(); ++at)
    if (std::memcmp(file.data() + at, id, 8) == 0) {
      // Writes the length little-endian and leaves the file's size alone: 0x100 becomes 00 01 and
      // six zero bytes, whatever the body really holds.
      for (int i = 0; i < 8; ++i) file[at + 8 + i] = static_cast<uint8_t>(length >> (8 * i));
      return;
    }
  ADD_FAILURE() << "no chunk " << id;
}

inline uint32_t ReadModuleFrom(ExecutableModule& module, const std::vector<uint8_t>& bytes) {
  // The file object lives just for this call. The result of ReadModule is passed on unchecked, so
  // tests can expect failures as well.
  test_support::MemoryFile file(bytes);
  return module.ReadModule(&file);
}

// Two modules with the same header, images, lists and tables.
inline void ExpectSameModule(const ExecutableModule& a, const ExecutableModule& b) {
  using W = ModuleFileWriter;
  EXPECT_EQ(std::memcmp(&a.m_header, &b.m_header, sizeof a.m_header), 0);
  EXPECT_EQ(W::Bytes(a.m_imageCode), W::Bytes(b.m_imageCode));
  EXPECT_EQ(W::Bytes(a.m_imageGlobal), W::Bytes(b.m_imageGlobal));
  EXPECT_EQ(W::Bytes(a.m_imageConst), W::Bytes(b.m_imageConst));
  EXPECT_EQ(W::Bytes(a.m_imageShared), W::Bytes(b.m_imageShared));
  // Pointers to members let one loop compare the same list in both modules; a new offset list
  // needs an entry here to be compared.
  const ExecutableModule::OffsetList ExecutableModule::*lists[] = {
      &ExecutableModule::m_arrayInitFunction,     &ExecutableModule::m_arrayFinalFunction,
      &ExecutableModule::m_arrayCodeRelocation,   &ExecutableModule::m_arrayGlobalRelocation,
      &ExecutableModule::m_arrayConstRelocation,  &ExecutableModule::m_arraySharedRelocation,
      &ExecutableModule::m_arrayClassReference,   &ExecutableModule::m_arrayNakedReference};
  for (auto list : lists) EXPECT_EQ(W::Offsets(a.*list), W::Offsets(b.*list));
  EXPECT_EQ(W::Names(a.m_arrayClassName), W::Names(b.m_arrayClassName));
  EXPECT_EQ(W::Names(a.m_arrayNakedFunction), W::Names(b.m_arrayNakedFunction));
  // A fatal assertion, because the loop indexes both tables up to the length of the first. It
  // leaves this function only; the calling test goes on.
  ASSERT_EQ(a.m_tableFunction.GetLength(), b.m_tableFunction.GetLength());
  for (uint32_t i = 0; i < a.m_tableFunction.GetLength(); ++i) {
    const auto& fa = a.m_tableFunction.GetValueAt(i);
    const auto& fb = b.m_tableFunction.GetValueAt(i);
    EXPECT_EQ(W::Text(a.m_tableFunction.GetKeyAt(i)), W::Text(b.m_tableFunction.GetKeyAt(i)));
    // Just the leading 16 bytes are compared as raw memory. The attributes are compared value by
    // value below, since containers in two modules hold different pointers.
    EXPECT_EQ(std::memcmp(&fa, &fb, 16), 0);
    ASSERT_EQ(fa.arrayAttribute.GetLength(), fb.arrayAttribute.GetLength());
    for (uint32_t k = 0; k < fa.arrayAttribute.GetLength(); ++k) {
      const auto& xa = fa.arrayAttribute[k];
      const auto& xb = fb.arrayAttribute[k];
      EXPECT_EQ(xa.tag, xb.tag);
      EXPECT_EQ(xa.size, xb.size);
      // Looks at no more than the first 64 bytes of an attribute: with a size of 100, bytes 0 to
      // 63 are compared.
      for (uint32_t n = 0; n < xa.size && n < 64; ++n) EXPECT_EQ(fa.GetAttributeByte(xa, n), fb.GetAttributeByte(xb, n));
    }
  }
  ASSERT_EQ(a.m_tableSymbol.GetLength(), b.m_tableSymbol.GetLength());
  for (uint32_t i = 0; i < a.m_tableSymbol.GetLength(); ++i) {
    EXPECT_EQ(W::Text(a.m_tableSymbol.GetKeyAt(i)), W::Text(b.m_tableSymbol.GetKeyAt(i)));
    EXPECT_EQ(std::memcmp(&a.m_tableSymbol.GetValueAt(i), &b.m_tableSymbol.GetValueAt(i), 16), 0);
  }
  const ExecutableModule::ReferenceTable ExecutableModule::*tables[] = {
      &ExecutableModule::m_tableFunctionReference, &ExecutableModule::m_tableGlobalReference,
      &ExecutableModule::m_tableConstReference, &ExecutableModule::m_tableSharedReference};
  for (auto table : tables) {
    ASSERT_EQ((a.*table).GetLength(), (b.*table).GetLength());
    for (uint32_t i = 0; i < (a.*table).GetLength(); ++i) {
      // Entries are matched by position, so both tables must hold the same names in the same
      // order.
      EXPECT_EQ(W::Text((a.*table).GetKeyAt(i)), W::Text((b.*table).GetKeyAt(i)));
      EXPECT_EQ(W::Offsets((a.*table).GetValueAt(i)), W::Offsets((b.*table).GetValueAt(i)));
    }
  }
}

}  // namespace module_test

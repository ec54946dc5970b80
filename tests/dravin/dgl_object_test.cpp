// Saving and restoring a scenario object's state through an object stream.
#include "common/dravin/dgl_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dravin/dravin_test_support.h"
#include "common/dravin/dravin_limits.h"
#include "support/memory_file.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_bytes.h"

namespace dgl_object_test {

using test_support::MemoryFile;

using DravinGL::DGLKernel;
using MSystem::SXMLDocument;

// A state of a few typed attributes and one child element.
class StateObject : public DravinGL::DGLObject {
 public:
  DGLKernel* GetKernel() override { return nullptr; }
  int32_t SaveState(SXMLDocument* element, DGLKernel*) override {
    element->SetAttrString(u"name", name.c_str());
    element->SetAttrReal(u"volume", volume);
    element->SetAttrHexInteger(u"mask", mask);
    element->GetOrAddElement(u"child")->SetAttrInteger(u"n", count);
    return 0;
  }
  int32_t LoadState(SXMLDocument* element, DGLKernel*) override {
    ++loads;
    tagName = dravin_test::Narrow(element->GetTagName());
    name = element->GetAttrString(u"name", u"").GetString();
    volume = element->GetAttrReal(u"volume", -1);
    mask = element->GetAttrHexInteger(u"mask", -1);
    SXMLDocument* child = element->GetChildTag(SXMLDocument::tagElement, u"child");
    count = child ? child->GetAttrInteger(u"n", -1) : -1;
    return 0;
  }
  int32_t ResetState(DGLKernel*) override {
    ++resets;
    return 7;
  }
  std::u16string name = u"\u58f0 & <b>";
  double volume = 0.1;
  int64_t mask = 0xBEEF;
  int64_t count = 3;
  int loads = 0, resets = 0;
  std::string tagName;
};

// A stream that notes the largest read asked of it.
class ReadRecordingFile : public MemoryFile {
 public:
  using MemoryFile::MemoryFile;
  uint32_t Read(void* buffer, uint32_t bytes) override {
    if (bytes > largest) largest = bytes;
    return MemoryFile::Read(buffer, bytes);
  }
  uint32_t largest = 0;
};

std::vector<uint8_t> Written(StateObject& object) {
  MemoryFile file;
  EXPECT_EQ(object.WriteData(&file), 0u);
  return file.Contents();
}

TEST(DGLObject, StateWrittenAndReadBackIsWrittenAgainByteForByte) {
  StateObject first;
  const std::vector<uint8_t> bytes = Written(first);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(zslLoad32(bytes.data()), bytes.size() - 4);
  const std::string text(bytes.begin() + 4, bytes.end());
  EXPECT_EQ(text.rfind("<DravinGL::DGLObject", 0), 0u) << "named after the runtime class";
  EXPECT_EQ(text.find("<?xml"), std::string::npos);

  StateObject second;
  second.name = u"";
  second.volume = 0;
  second.mask = 0;
  second.count = 0;
  MemoryFile in(bytes);
  EXPECT_EQ(second.ReadData(&in), 0u);
  EXPECT_EQ(second.loads, 1);
  // The reader takes no "::" in names; the outer name is not used.
  EXPECT_EQ(second.tagName, "DravinGL__DGLObject");
  EXPECT_EQ(second.name, first.name);
  EXPECT_EQ(second.volume, 0.1);
  EXPECT_EQ(second.mask, 0xBEEF);
  EXPECT_EQ(second.count, 3);
  EXPECT_EQ(Written(second), bytes);
  EXPECT_NE(text.find("mask=\"BEEF\""), std::string::npos) << text;
}

TEST(DGLObject, ResetRunsResetStateWithItsKernel) {
  StateObject object;
  EXPECT_EQ(object.Reset(), 7u);
  EXPECT_EQ(object.resets, 1);
}

// Records that end early or claim more than the stream or the cap holds
// are refused before anything is allocated, and the object stays as it was.
TEST(DGLObject, ShortAndOversizedRecordsAreRefusedAndChangeNothing) {
  StateObject source;
  const std::vector<uint8_t> good = Written(source);
  auto withLength = [&](uint32_t length) {
    std::vector<uint8_t> bytes = good;
    zslStore32(bytes.data(), length);
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty stream", {}},
      {"inside the length", std::vector<uint8_t>(good.begin(), good.begin() + 3)},
      {"inside the text", std::vector<uint8_t>(good.begin(), good.end() - 5)},
      {"one byte past the stream", withLength(uint32_t(good.size() - 4 + 1))},
      {"2^31", withLength(0x80000000u)},
      {"all bits", withLength(0xFFFFFFFFu)},
      {"over 16 MiB", withLength((16u << 20) + 1)},
  };
  for (const auto& c : cases) {
    StateObject object;
    ReadRecordingFile file(c.bytes);
    const uint32_t before = dravin_test::UsedBlocks();
    EXPECT_EQ(object.ReadData(&file), 1u) << c.what;
    EXPECT_EQ(dravin_test::UsedBlocks(), before) << c.what;
    EXPECT_EQ(object.loads, 0) << c.what;
    EXPECT_EQ(object.count, 3) << c.what;
    // Past the stream or the cap: refused at the length, no text buffer
    // made or asked for.
    if (c.bytes.size() >= 4 && zslLoad32(c.bytes.data()) > c.bytes.size() - 4) {
      EXPECT_EQ(file.largest, 4u) << c.what;
    }
  }
}

// A stream that cannot seek, so cannot tell how much it still holds.
class UnseekableFile : public ReadRecordingFile {
 public:
  using ReadRecordingFile::ReadRecordingFile;
  bool IsSeekable() override { return false; }
};

// Before, a stream that could not tell its length had the claimed length
// (up to 16 MiB) allocated and asked for at once, whatever it held.
TEST(DGLObject, AnUnseekableStreamIsReadInStepsThatFollowItsBytes) {
  StateObject source;
  source.name.assign(100000, u'x');  // a text longer than the first step, shorter than two
  const std::vector<uint8_t> good = Written(source);
  ASSERT_GT(good.size(), size_t(DravinGL::kStateReadStep) + 4);
  ASSERT_LT(good.size(), 2 * size_t(DravinGL::kStateReadStep));
  auto withLength = [&](uint32_t length, size_t keep) {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + std::ptrdiff_t(keep));
    zslStore32(bytes.data(), length);
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t result;
    uint32_t largestRead;
  } cases[] = {
      {"the whole record", good, 0, DravinGL::kStateReadStep},
      {"16 MiB claimed, 100 bytes there", withLength(16u << 20, 104), 1, DravinGL::kStateReadStep},
      {"16 MiB claimed, the record there", withLength(16u << 20, good.size()), 1, DravinGL::kStateReadStep},
      {"one byte short", withLength(uint32_t(good.size() - 4), good.size() - 1), 1, DravinGL::kStateReadStep},
  };
  for (const auto& c : cases) {
    StateObject object;
    object.name = u"before";
    UnseekableFile file(c.bytes);
    const uint32_t before = dravin_test::UsedBlocks();
    EXPECT_EQ(object.ReadData(&file), c.result) << c.what;
    EXPECT_EQ(dravin_test::UsedBlocks(), before) << c.what;
    EXPECT_EQ(file.largest, c.largestRead) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(object.name, source.name) << c.what;
    } else {
      EXPECT_EQ(object.loads, 0) << c.what;
      EXPECT_EQ(object.name, u"before") << c.what;
    }
  }
}

// Before, a state longer than ReadData takes was written and reported as
// saved; loading it back then failed. Now the writer reports it.
TEST(DGLObject, AStateTooLongToReadBackIsReportedWhenWritten) {
  const uint32_t cap = DravinGL::kMaxStateTextBytes;
  const struct {
    const char* what;
    size_t units;  // of a three-byte character, beside about 100 bytes of markup
    uint32_t result;
  } cases[] = {{"well under the cap", 1000, 0}, {"just over the cap", cap / 3 + 1, 1}};
  for (const auto& c : cases) {
    StateObject source;
    source.name.assign(c.units, u'\u58f0');
    MemoryFile file;
    EXPECT_EQ(source.WriteData(&file), c.result) << c.what;
    const std::vector<uint8_t> bytes = file.Contents();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(zslLoad32(bytes.data()), bytes.size() - 4) << c.what << ": written whole all the same";
    StateObject back;
    MemoryFile in(bytes);
    EXPECT_EQ(back.ReadData(&in), c.result) << c.what;
    EXPECT_EQ(back.loads, c.result ? 0 : 1) << c.what;
  }
}

// A state whose element holds a chain of children, the outer element
// counting one level.
class ChainState : public DravinGL::DGLObject {
 public:
  explicit ChainState(uint32_t levels) : m_levels(levels) {}
  DGLKernel* GetKernel() override { return nullptr; }
  int32_t SaveState(SXMLDocument* element, DGLKernel*) override {
    for (uint32_t i = 1; i < m_levels; ++i) element = element->GetOrAddElement(u"in");
    element->SetAttrInteger(u"bottom", 1);
    return 0;
  }
  int32_t LoadState(SXMLDocument* element, DGLKernel*) override {
    levels = 1;
    while (SXMLDocument* in = element->GetChildTag(SXMLDocument::tagElement, u"in")) {
      element = in;
      ++levels;
    }
    bottom = element->GetAttrInteger(u"bottom", 0) == 1;
    return 0;
  }
  int32_t ResetState(DGLKernel*) override { return 0; }
  uint32_t m_levels, levels = 0;
  bool bottom = false;
};

// Before, a state deeper than the XML reader takes was reported as saved;
// read back, it ended where the reader stopped. Now the writer reports it.
TEST(DGLObject, AStateTooDeepToReadBackWholeIsReportedWhenWritten) {
  const struct {
    uint32_t levels;
    uint32_t result;
  } cases[] = {{DravinGL::kMaxStateElementDepth, 0}, {DravinGL::kMaxStateElementDepth + 1, 1}, {1000, 1}};
  for (const auto& c : cases) {
    ChainState source(c.levels);
    MemoryFile file;
    EXPECT_EQ(source.WriteData(&file), c.result) << c.levels;
    ChainState back(0);
    MemoryFile in(file.Contents());
    back.ReadData(&in);
    EXPECT_EQ(back.bottom, c.result == 0) << c.levels;
    if (c.result == 0) {
      EXPECT_EQ(back.levels, c.levels);
    }
  }
}

TEST(DGLObject, AByteOrderMarkBeforeTheTextIsSkipped) {
  const std::string xml = "\xEF\xBB\xBF<x name=\"n\"><child n=\"9\"/></x>";
  std::vector<uint8_t> bytes(4);
  zslStore32(bytes.data(), uint32_t(xml.size()));
  bytes.insert(bytes.end(), xml.begin(), xml.end());
  StateObject object;
  MemoryFile file(bytes);
  EXPECT_EQ(object.ReadData(&file), 0u);
  EXPECT_EQ(object.tagName, "x");
  EXPECT_EQ(object.name, u"n");
  EXPECT_EQ(object.count, 9);
}

}  // namespace

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "pe_image_builder.h"
#include "zsl/e_memory_file.h"
#include "zsl/exe_image_file_object.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_result.h"


namespace exe_image_file_object_test {
using pe_test::Bytes;
using pe_test::Resource;

std::string Message(ZSLResult r) { return r ? zslGetResultMessage(r) : ""; }

// An image held in memory and the PE object reading it.
struct Image {
  explicit Image(Bytes b) : bytes(std::move(b)) { file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  ZSLResult Open() { return exe.OpenPEImageFile(&file); }
  ZSLResult Load() { return exe.LoadPEImage(&file, false); }
  std::string ReadAll(uint32_t block = 1024) {
    std::string out;
    char buffer[1024];
    while (uint32_t n = exe.Read(buffer, block)) out.append(buffer, n);
    return out;
  }
  Bytes bytes;
  EMemoryFile file;
  EXEImageFileObject exe;
};

const std::vector<Resource> kPayloadLike = {
    {u"RT_RCDATA", u"IDR_ARCHIVE", 1041, "payload bytes"},
    {10, u"IDR_ARCHIVE", 1041, "numeric type"},
    {10, 7, 1033, "numeric name"},
    {u"RT_RCDATA", u"IDR_ARCHIVE", 1033, "english"},
};


TEST(EXEImageFileObject, StringAndNumericIdentifiersNeverMix) {
  for (bool plus : {false, true}) {
    pe_test::Options o;
    o.pe32plus = plus;
    Image image(pe_test::BuildImage(kPayloadLike, o));
    ASSERT_EQ(image.Open(), ZSL_SUCCESS);
    struct Case {
      const char* type;
      const char* name;
      uint16_t language;
      std::string result;  // the data, or the message
    };
    const Case cases[] = {
        {"RT_RCDATA", "IDR_ARCHIVE", 0, "payload bytes"},  // language 0: the first
        {"RT_RCDATA", "IDR_ARCHIVE", 1033, "english"},
        {zslResourceId(10), "IDR_ARCHIVE", 0, "numeric type"},
        {zslResourceId(10), zslResourceId(7), 0, "numeric name"},
        {"RT_RCDATA", "idr_archive", 0, "リソース識別子が見つかりません。"},
        {"rt_rcdata", "IDR_ARCHIVE", 0, "リソースタイプが見つかりません。"},
        {"10", "IDR_ARCHIVE", 0, "リソースタイプが見つかりません。"},
        {zslResourceId(11), "IDR_ARCHIVE", 0, "リソースタイプが見つかりません。"},
        {zslResourceId(10), zslResourceId(8), 0, "リソース識別子が見つかりません。"},
        {"RT_RCDATA", "IDR_ARCHIVE", 2052, "言語識別子が見つかりません。"},
    };
    for (const Case& c : cases) {
      ZSLResult r = image.exe.OpenResource(c.type, c.name, c.language);
      std::string got = r ? Message(r) : image.ReadAll();
      EXPECT_EQ(got, c.result) << (plus ? "PE32+ " : "PE32 ") << c.result;
    }
  }
}

TEST(EXEImageFileObject, SelectedResourceReadsAsABoundedFile) {
  pe_test::Layout layout;
  Image image(pe_test::BuildImage(kPayloadLike, {}, &layout));
  ASSERT_EQ(image.Open(), ZSL_SUCCESS);
  ASSERT_EQ(image.exe.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), ZSL_SUCCESS);
  EXPECT_EQ(image.exe.GetSelectedOffset(), layout.data[0]);
  EXPECT_EQ(image.file.GetPosition(), layout.data[0]);  // the source stands at the first byte
  EXPECT_EQ(image.exe.GetLength(), 13u);

  char b[32] = {};
  EXPECT_EQ(image.exe.Seek(-5, ZSLFileObject::seekEnd), 8u);
  EXPECT_EQ(image.exe.Read(b, 32), 5u);  // stops at the resource's end
  EXPECT_EQ(std::string(b, 5), "bytes");
  EXPECT_EQ(image.exe.Read(b, 32), 0u);
  EXPECT_EQ(image.exe.Seek(-5, ZSLFileObject::seekStart), 0u);
  EXPECT_EQ(image.exe.Seek(100, ZSLFileObject::seekCurrent), 13u);
  EXPECT_EQ(image.exe.Seek(-6, ZSLFileObject::seekCurrent), 7u);
  EXPECT_EQ(image.exe.GetPosition(), 7u);
  EXPECT_EQ(image.exe.Write("x", 1), 0u);
  EXPECT_EQ(image.exe.Duplicate(), nullptr);

  EXPECT_EQ(image.exe.CloseResource(), ZSL_SUCCESS);
  EXPECT_EQ(image.exe.Read(b, 32), 0u);
  EXPECT_EQ(image.exe.Seek(3, ZSLFileObject::seekStart), 0u);
  EXPECT_EQ(image.exe.GetLength(), 0u);
  EXPECT_EQ(image.exe.GetPosition(), 0u);
}

TEST(EXEImageFileObject, OpenKeepsOnlyTheHeadLoadKeepsTheImage) {
  Image opened(pe_test::BuildImage(kPayloadLike));
  ASSERT_EQ(opened.Open(), ZSL_SUCCESS);
  const void* data = nullptr;
  uint32_t size = 0;
  // The data lies past the head that OpenPEImageFile holds.
  EXPECT_EQ(Message(opened.exe.FindResourceData(&data, &size, "RT_RCDATA", "IDR_ARCHIVE", 0)),
            "リソースデータが見つかりませんでした。");

  Image loaded(pe_test::BuildImage(kPayloadLike));
  ASSERT_EQ(loaded.Load(), ZSL_SUCCESS);
  ASSERT_EQ(loaded.exe.FindResourceData(&data, &size, zslResourceId(10), zslResourceId(7), 1033), ZSL_SUCCESS);
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), "numeric name");
  EXPECT_EQ(Message(loaded.exe.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0)),
            "OpenPEImageFile 関数でイメージファイルが開かれていません。");
}

TEST(EXEImageFileObject, ImagesWithoutUsableResources) {
  pe_test::Options none;
  none.withResources = false;
  Image loaded(pe_test::BuildImage({}, none));
  EXPECT_EQ(loaded.Load(), ZSL_SUCCESS);
  EXPECT_EQ(Message(loaded.exe.FindResourceData(nullptr, nullptr, "RT_RCDATA", "IDR_ARCHIVE", 0)),
            "リソースセクションがありません。");
  Image opened(pe_test::BuildImage({}, none));
  EXPECT_EQ(Message(opened.Open()), "有効な PE イメージファイルではありません。");
  Image empty(pe_test::BuildImage({}));  // a resource section without data entries
  EXPECT_EQ(Message(empty.Open()), "有効な PE イメージファイルではありません。");
}

TEST(EXEImageFileObject, BadHeadersAndBoundsThatWouldWrapFail) {
  pe_test::Layout layout;
  const Bytes good = pe_test::BuildImage(kPayloadLike, {}, &layout);
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t value;
    const char* open;  // OpenPEImageFile's message
    const char* load;  // LoadPEImage's message
  };
  const char* notPE = "有効な PE イメージファイルではありません。";
  const char* badSection = "セクションヘッダが不正です。";
  const uint32_t section = layout.resourceHeader;
  const Case cases[] = {
      {"PE offset wraps", 60, 0xFFFFFFF0, notPE, notPE},
      {"PE offset past the end", 60, static_cast<uint32_t>(good.size()) - 100, notPE, notPE},
      {"signature", layout.peOffset, 0x00004551, notPE, notPE},
      // Opening reads sections only up to the first .rsrc; loading checks
      // the whole table and every section.
      {"section count past the file", layout.peOffset + 4, 0xFFFF0000 | 0x014C, "", notPE},
      {"raw size wraps", section + 16, 0xFFFFFF00, "", badSection},
      {"raw offset wraps", section + 20, 0xFFFFFF00, notPE, badSection},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    pe_test::Put32(bad, c.at, c.value);
    Image a(bad), b(bad);
    EXPECT_EQ(Message(a.Open()), c.open) << c.what;
    EXPECT_EQ(Message(b.Load()), c.load) << c.what;
  }
  Image tiny(Bytes(good.begin(), good.begin() + 63));
  EXPECT_EQ(Message(tiny.Open()), notPE);
  EXPECT_EQ(Message(tiny.Load()), notPE);
}

TEST(EXEImageFileObject, CraftedDataEntriesStayInsideTheImage) {
  pe_test::Layout layout;
  const Bytes good = pe_test::BuildImage(kPayloadLike, {}, &layout);
  const uint32_t entry = layout.dataEntries[0];
  const uint32_t rawSize = pe_test::Get32(good, layout.resourceHeader + 16);
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t value;
    const char* message;
  };
  const Case cases[] = {
      // An RVA below the section's address would wrap to a huge offset.
      {"RVA below VA", entry, 0x1000, "データエントリが不正です。"},
      {"RVA + size wraps", entry + 4, 0xFFFFFFF0, "データエントリが不正です。"},
      {"data past the raw data", entry + 4, rawSize, "データエントリが不正です。"},
      {"language offset outside", layout.dataEntries[0] - 8, 0x7FFFFFF0, "リソースデータが見つかりませんでした。"},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    if (std::string(c.what) == "language offset outside") {
      // The first language entry of IDR_ARCHIVE under RT_RCDATA points at the
      // data entry; find that entry and bend its offset.
      for (uint32_t at = layout.resourceRaw; at + 8 <= layout.dataEntries[0]; at += 4)
        if (pe_test::Get32(bad, at) == 1041 && pe_test::Get32(bad, at + 4) == entry - layout.resourceRaw) {
          pe_test::Put32(bad, at + 4, c.value);
          break;
        }
    } else {
      pe_test::Put32(bad, c.at, c.value);
    }
    Image loaded(bad);
    ASSERT_EQ(loaded.Load(), ZSL_SUCCESS) << c.what;
    EXPECT_EQ(Message(loaded.exe.FindResourceData(nullptr, nullptr, "RT_RCDATA", "IDR_ARCHIVE", 1041)), c.message)
        << c.what;
    Image opened(bad);
    if (opened.Open() == ZSL_SUCCESS) {
      EXPECT_EQ(Message(opened.exe.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 1041)), c.message) << c.what;
    }
  }

  // Data that claims to lie far beyond the file: the head is capped by the
  // file's length and the resource is refused rather than sought to (a seek
  // would grow a source open for writing).
  Bytes far = good;
  for (uint32_t e : layout.dataEntries) pe_test::Put32(far, e, 0x7FFF0000);
  pe_test::Put32(far, layout.resourceHeader + 16, 0xFFFFFFF0 - pe_test::Get32(far, layout.resourceHeader + 20));
  Image opened(far);
  ASSERT_EQ(opened.Open(), ZSL_SUCCESS);
  EXPECT_EQ(Message(opened.exe.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0)), "データエントリが不正です。");
  EMemoryFile writable;
  writable.Create(0);
  writable.Write(far.data(), static_cast<uint32_t>(far.size()));
  EXEImageFileObject exe;
  ASSERT_EQ(exe.OpenPEImageFile(&writable), ZSL_SUCCESS);
  EXPECT_NE(exe.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), ZSL_SUCCESS);
  EXPECT_EQ(writable.GetLength(), far.size());  // not grown by the reader
}


struct Collector : EXEImageFileObject {
  struct Seen {
    std::string type, name;
    uint16_t language;
    std::string data;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  ZSLResult stopAt = 0;  // result returned for the n-th call (1-based), 0 = never

  static std::string Key(const char* k) {
    return zslIsResourceId(k) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(k)) : std::string(k);
  }
  ZSLResult OnEnumResource(const char* type, const char* name, uint16_t language, const void* data,
                           uint32_t size) override {
    seen.push_back({Key(type), Key(name), language, data ? std::string(static_cast<const char*>(data), size) : "-"});
    return seen.size() == stopAt ? 77 : 0;
  }
};


TEST(EXEImageFileObject, EnumerationFiltersAndStops) {
  Bytes image = pe_test::BuildImage(kPayloadLike);
  EMemoryFile file;
  file.Attach(image.data(), static_cast<uint32_t>(image.size()));
  Collector c;
  ASSERT_EQ(c.LoadPEImage(&file, false), ZSL_SUCCESS);
  using Seen = Collector::Seen;
  ASSERT_EQ(c.EnumResources(nullptr, nullptr, 0), ZSL_SUCCESS);
  EXPECT_EQ(c.seen, (std::vector<Seen>{{"RT_RCDATA", "IDR_ARCHIVE", 1041, "payload bytes"},
                                       {"RT_RCDATA", "IDR_ARCHIVE", 1033, "english"},
                                       {"#10", "IDR_ARCHIVE", 1041, "numeric type"},
                                       {"#10", "#7", 1033, "numeric name"}}));
  c.seen.clear();
  ASSERT_EQ(c.EnumResources(zslResourceId(10), nullptr, 0), ZSL_SUCCESS);
  EXPECT_EQ(c.seen.size(), 2u);
  c.seen.clear();
  ASSERT_EQ(c.EnumResources("RT_RCDATA", nullptr, 1033), ZSL_SUCCESS);
  EXPECT_EQ(c.seen, (std::vector<Seen>{{"RT_RCDATA", "IDR_ARCHIVE", 1033, "english"}}));
  c.seen.clear();
  ASSERT_EQ(c.EnumResources(nullptr, "IDR_ARCHIVE", 0), ZSL_SUCCESS);
  EXPECT_EQ(c.seen.size(), 3u);
  c.seen.clear();
  c.stopAt = 2;
  EXPECT_EQ(c.EnumResources(nullptr, nullptr, 0), 77u);
  EXPECT_EQ(c.seen.size(), 2u);

  // After OpenPEImageFile the names are there but the data is not.
  Collector head;
  file.Seek(0, 0);
  ASSERT_EQ(head.OpenPEImageFile(&file), ZSL_SUCCESS);
  ASSERT_EQ(head.EnumResources(zslResourceId(10), zslResourceId(7), 0), ZSL_SUCCESS);
  EXPECT_EQ(head.seen, (std::vector<Seen>{{"#10", "#7", 1033, "-"}}));
}

TEST(EXEImageFileObject, SharedSubdirectoriesAreCorrupt) {
  // Two types pointing at one name directory would make the walk's cost
  // grow with the product of the counts; the second visit fails it.
  pe_test::Layout layout;
  Bytes image = pe_test::BuildImage({{1, 1, 1, "a"}, {2, 1, 1, "b"}}, {}, &layout);
  uint32_t root = layout.resourceRaw;
  pe_test::Put32(image, root + 16 + 8 + 4, pe_test::Get32(image, root + 16 + 4));
  EMemoryFile file;
  file.Attach(image.data(), static_cast<uint32_t>(image.size()));
  Collector c;
  ASSERT_EQ(c.LoadPEImage(&file, false), ZSL_SUCCESS);
  EXPECT_EQ(Message(c.EnumResources(nullptr, nullptr, 0)), "リソースデータが見つかりませんでした。");
  EXPECT_EQ(c.seen.size(), 1u);
  file.Seek(0, 0);
  Collector o;
  EXPECT_EQ(o.OpenPEImageFile(&file), ZSL_SUCCESS);  // the head walk skips the repeat
}

TEST(EXEImageFileObject, WritesANewResourceSectionThatReadsBack) {
  for (bool plus : {false, true}) {
    pe_test::Options o;
    o.pe32plus = plus;
    pe_test::Layout layout;
    Image source(pe_test::BuildImage(kPayloadLike, o, &layout));
    ASSERT_EQ(source.Load(), ZSL_SUCCESS);
    std::string big(10000, 'q');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    EXEImageFileObject& exe = source.exe;
    ASSERT_EQ(exe.AddResource("RT_RCDATA", "IDR_ARCHIVE", 1041, static_cast<uint32_t>(big.size())), ZSL_SUCCESS);
    ASSERT_EQ(exe.AddResource(zslResourceId(10), zslResourceId(7), 1033, 5), ZSL_SUCCESS);
    ASSERT_EQ(exe.AddResource("#6", "Name", 0x409, 3), ZSL_SUCCESS);  // "#6" is the id 6
    ASSERT_EQ(exe.AddResource("RT_RCDATA", "IDR_ARCHIVE", 1033, 4), ZSL_SUCCESS);

    EMemoryFile out;
    out.Create(0);
    ASSERT_EQ(exe.BeginWritingPEImage(&out), ZSL_SUCCESS);
    EXPECT_EQ(exe.WriteResource("RT_RCDATA", "IDR_ARCHIVE", 1041, big.data(), static_cast<uint32_t>(big.size())), ZSL_SUCCESS);
    EXPECT_EQ(exe.WriteResource(zslResourceId(10), zslResourceId(7), 1033, "fivefive", 8), ZSL_SUCCESS);  // cut to 5
    EXPECT_EQ(exe.WriteResource(zslResourceId(6), "Name", 0x409, "six", 3), ZSL_SUCCESS);
    EMemoryFile input;
    char english[] = "EN!!and more";
    input.Attach(english, sizeof(english));
    EXPECT_EQ(exe.WriteResourceFrom("RT_RCDATA", "IDR_ARCHIVE", 1033, &input), ZSL_SUCCESS);
    EXPECT_EQ(Message(exe.WriteResource("RT_RCDATA", "IDR_MISSING", 1041, "x", 1)),
              "リソースデータエントリが見つかりません。");
    EXPECT_EQ(exe.EndWritingPEImage(), ZSL_SUCCESS);
    EXPECT_EQ(Message(exe.WriteResource("RT_RCDATA", "IDR_ARCHIVE", 1041, "x", 1)),
              "BeginWritingPEImage 関数が呼び出されていません。");

    // The head before the section is unchanged; the section ends the file
    // on a 512-byte boundary; the image size stays section-aligned.
    const uint8_t* w = out.GetBuffer();
    ASSERT_GE(out.GetLength(), layout.resourceRaw);
    const uint32_t imageSizeAt = layout.peOffset + 24 + 56;
    EXPECT_EQ(memcmp(w, source.bytes.data(), imageSizeAt), 0);
    EXPECT_EQ(memcmp(w + imageSizeAt + 4, source.bytes.data() + imageSizeAt + 4, layout.resourceHeader - imageSizeAt - 4), 0);
    uint32_t rawSize = zslLoad32(w + layout.resourceHeader + 16);
    EXPECT_EQ(rawSize % 512, 0u);
    EXPECT_EQ(out.GetLength(), layout.resourceRaw + rawSize);
    EXPECT_GE(rawSize, zslLoad32(w + layout.resourceHeader + 8));
    uint32_t imageSize = zslLoad32(w + imageSizeAt);
    EXPECT_EQ(imageSize % 0x1000, 0u);
    EXPECT_GE(imageSize, o.resourceVA + zslLoad32(w + layout.resourceHeader + 8));

    Image back(Bytes(w, w + out.GetLength()));
    ASSERT_EQ(back.Open(), ZSL_SUCCESS) << plus;
    struct Case {
      const char* type;
      const char* name;
      uint16_t language;
      std::string data;
    };
    const Case cases[] = {
        {"RT_RCDATA", "IDR_ARCHIVE", 1041, big},   {"RT_RCDATA", "IDR_ARCHIVE", 0, "EN!!"},
        {zslResourceId(10), zslResourceId(7), 0, "fivef"}, {zslResourceId(6), "Name", 0, "six"},
    };
    // Language 0 takes the first language, the lowest: 1033 before 1041.
    for (const Case& c : cases) {
      ASSERT_EQ(Message(back.exe.OpenResource(c.type, c.name, c.language)), "");
      EXPECT_EQ(back.ReadAll(), c.data);  // each cut to its declared size
    }
  }
}

TEST(EXEImageFileObject, WritingNeedsTheResourceSectionLast) {
  pe_test::Options o;
  o.sectionAfterResources = true;
  Image notLast(pe_test::BuildImage(kPayloadLike, o));
  ASSERT_EQ(notLast.Load(), ZSL_SUCCESS);
  notLast.exe.AddResource(zslResourceId(1), zslResourceId(1), 0, 1);
  EMemoryFile out;
  out.Create(0);
  EXPECT_EQ(Message(notLast.exe.BeginWritingPEImage(&out)), "リソースセクションの位置がファイルの末端にありません。");
  EXPECT_EQ(out.GetLength(), 0u);

  pe_test::Options none;
  none.withResources = false;
  Image noSection(pe_test::BuildImage({}, none));
  ASSERT_EQ(noSection.Load(), ZSL_SUCCESS);
  EXPECT_EQ(Message(noSection.exe.BeginWritingPEImage(&out)), "リソースセクションがありません。");
  EXPECT_EQ(out.GetLength(), 0u);
}

TEST(EXEImageFileObject, ModelFindsExactKeysAndKeepsLanguagesAscending) {
  EXEImageFileObject exe;
  EXPECT_EQ(exe.FindResourceEntry("RT_RCDATA", "IDR_ARCHIVE", 1041, false), nullptr);
  uint8_t* a = exe.FindResourceEntry("RT_RCDATA", "IDR_ARCHIVE", 1041, true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(exe.FindResourceEntry("RT_RCDATA", "IDR_ARCHIVE", 1041, false), a);
  EXPECT_EQ(exe.FindResourceEntry("RT_RCDATA", "idr_archive", 1041, false), nullptr);  // case-sensitive
  EXPECT_NE(exe.FindResourceEntry("RT_RCDATA", "idr_archive", 1041, true), a);
  EXPECT_EQ(exe.FindResourceEntry(zslResourceId(10), "IDR_ARCHIVE", 1041, false), nullptr);
  EXPECT_EQ(exe.AddResource("RT_RCDATA", "IDR_ARCHIVE", 1041, 99), ZSL_SUCCESS);
  EXPECT_EQ(zslLoad32(a + 4), 99u);  // the same record, resized
  EXPECT_EQ(exe.FindResourceEntry("RT_RCDATA", "IDR_ARCHIVE", 1041, false), a);
}

TEST(EXEImageFileObject, HashKeysThatAreNoNumbersStayNames) {
  Image source(pe_test::BuildImage(kPayloadLike));
  ASSERT_EQ(source.Load(), ZSL_SUCCESS);
  ASSERT_EQ(source.exe.AddResource("#x", "#70000", 0, 2), ZSL_SUCCESS);
  ASSERT_EQ(source.exe.AddResource("#12", zslResourceId(1), 0, 2), ZSL_SUCCESS);
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(source.exe.BeginWritingPEImage(&out), ZSL_SUCCESS);
  EXPECT_EQ(source.exe.WriteResource("#x", "#70000", 0, "ab", 2), ZSL_SUCCESS);
  EXPECT_EQ(source.exe.WriteResource(zslResourceId(12), zslResourceId(1), 0, "cd", 2), ZSL_SUCCESS);
  source.exe.EndWritingPEImage();
  Image back(Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength()));
  ASSERT_EQ(back.Open(), ZSL_SUCCESS);
  ASSERT_EQ(Message(back.exe.OpenResource("#x", "#70000", 0)), "");
  EXPECT_EQ(back.ReadAll(), "ab");
  ASSERT_EQ(Message(back.exe.OpenResource(zslResourceId(12), zslResourceId(1), 0)), "");
  EXPECT_EQ(back.ReadAll(), "cd");
}

}  // namespace exe_image_file_object_test

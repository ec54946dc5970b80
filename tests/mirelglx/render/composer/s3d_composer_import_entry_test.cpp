// Import entries: shared imported composers, their uses given back once,
// and reloads of documents that went away.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_import_entry.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "system/s_byte_buffer.h"


namespace s3d_composer_import_entry_test {
using namespace MirelGL;
using namespace composer_test;
using Entry = S3DSceneComposer::ImportEntry;

// Opens an empty in-memory file for every path in its set of documents.
class FolderComposer : public S3DSceneComposer {
 public:
  // The set stays the caller's and is read again at each open, so a test can add or remove
  // documents between loads.
  explicit FolderComposer(std::set<std::u16string>* documents) : m_documents(documents) {}
  MSystem::SFileInterface* OpenAssetFile(const char16_t* path) override {
    ++opened;
    // The new buffer passes to the caller; CountingManager does not delete the file it is handed.
    return m_documents->count(path) ? new MSystem::SByteBuffer : nullptr;
  }
  int opened = 0;

 private:
  std::set<std::u16string>* m_documents;
};

// A composer cache by path with use counts, as the manager keeps it.
class CountingManager : public S3DCompositionManager {
 public:
  struct Cached {
    S3DSceneComposer* composer;
    int uses;
  };
  ~CountingManager() override {
    // Frees the composers whatever their use counts, so an entry that still holds one must be gone
    // before the manager is.
    for (auto& [path, c] : cache) delete c.composer;
  }
  S3DSceneComposer* LoadImportedComposer(const char16_t* path, MSystem::SFileInterface* file) override {
    EXPECT_NE(file, nullptr);
    // Checked before the cache is touched: operator[] below would otherwise leave an entry with a
    // null composer and no uses.
    if (refuse.count(path)) return nullptr;
    // A new path starts with a null composer and zero uses, so the first load creates the composer
    // and a later one only adds a use.
    Cached& c = cache[path];
    if (!c.composer) c.composer = new S3DSceneComposer;
    ++c.uses;
    return c.composer;
  }
  int32_t ReleaseImportedComposer(S3DSceneComposer* composer) override {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->second.composer != composer) continue;
      if (--it->second.uses == 0) {
        // The last use deletes the composer and drops its entry; the return below leaves the loop
        // before the erased iterator would be advanced.
        delete composer;
        cache.erase(it);
      }
      return 0;
    }
    ADD_FAILURE() << "released a composer that is not cached";
    return 1;
  }
  int Uses(const char16_t* path) const {
    // Uses find, not operator[], so that asking about an absent path adds no entry and cannot
    // upset the cache.empty() checks.
    auto it = cache.find(path);
    return it == cache.end() ? 0 : it->second.uses;
  }
  std::map<std::u16string, Cached> cache;
  std::set<std::u16string> refuse;
};

TEST(ComposerImportEntry, TwoImportingComposersShareOneImportedComposer) {
  const uint32_t before = HeapBlocks();
  {
    std::set<std::u16string> documents{u"lib\\parts.xml"};
    CountingManager manager;
    FolderComposer first(&documents), second(&documents);
    Entry* a = new Entry(&manager, nullptr);
    Entry* b = new Entry(&manager, nullptr);
    a->SetPath(u"lib\\parts.xml");
    b->SetPath(u"lib\\parts.xml");
    // The use count goes from 0 to 1 here and to 2 with the next load, which finds the path cached
    // although another composer opened the file.
    EXPECT_EQ(a->LoadComposer(&first), 0);
    EXPECT_EQ(b->LoadComposer(&second), 0);
    ASSERT_NE(a->GetComposer(), nullptr);
    EXPECT_EQ(a->GetComposer(), b->GetComposer());
    EXPECT_EQ(manager.Uses(u"lib\\parts.xml"), 2);
    EXPECT_TRUE(a->IsKindOf(&S3DSceneComposer::ImportEntry::m_RuntimeClass));
    EXPECT_STREQ(a->GetClassName(), "MirelGL::S3DSceneComposer::ImportEntry");
    // Dropping one import leaves the other's composer alive.
    delete a;
    EXPECT_EQ(manager.Uses(u"lib\\parts.xml"), 1);
    EXPECT_NE(b->GetComposer(), nullptr);
    delete b;
    EXPECT_TRUE(manager.cache.empty());
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerImportEntry, AFailedReloadReleasesTheOldComposerAndKeepsThePath) {
  const uint32_t before = HeapBlocks();
  {
    std::set<std::u16string> documents{u"a.xml"};
    CountingManager manager;
    FolderComposer opener(&documents);
    // Declared after the manager, so it is destroyed first and can still give back a use it holds.
    Entry entry(&manager, nullptr);
    entry.SetPath(u"a.xml");
    ASSERT_EQ(entry.LoadComposer(&opener), 0);
    // A reload of a document that is there again gives one use, not two.
    ASSERT_EQ(entry.LoadComposer(&opener), 0);
    EXPECT_EQ(manager.Uses(u"a.xml"), 1);

    struct Case {
      const char* what;
      bool removeDocument, refuseLoad;
    } cases[] = {{"document deleted", true, false}, {"document unreadable", false, true}};
    for (const Case& c : cases) {
      // Puts the document back and loads it, so that each case starts with one use to lose, also
      // after the case before emptied the cache.
      documents = {u"a.xml"};
      manager.refuse.clear();
      ASSERT_EQ(entry.LoadComposer(&opener), 0) << c.what;
      if (c.removeDocument) documents.clear();
      // Here the file still opens but the manager gives no composer, while the cleared set fails
      // earlier, in OpenAssetFile.
      if (c.refuseLoad) manager.refuse.insert(u"a.xml");
      EXPECT_EQ(entry.LoadComposer(&opener), 1) << c.what;
      EXPECT_EQ(entry.GetComposer(), nullptr) << c.what;
      EXPECT_TRUE(manager.cache.empty()) << c.what;
      EXPECT_EQ(Text(entry.GetPath()), u"a.xml") << c.what;
    }
    // Releasing twice is harmless; so is an entry without manager.
    entry.ReleaseComposer();
    entry.ReleaseComposer();
    Entry orphan(nullptr, nullptr);
    EXPECT_EQ(orphan.LoadComposer(&opener), 1);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace

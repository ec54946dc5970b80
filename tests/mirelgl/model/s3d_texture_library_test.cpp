// The texture library: its own table and ownership, the lookup chain over a
// parent and referenced libraries (qualified names, chained indices, cycles),
// the detach rules, copies and the device operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/s3d_render_device.h"
#include "library_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_texture_library_test {

using namespace LibraryTest;

// An image that records what the library asks of it.
class FakeImage : public MGLImageObject {
 public:
  explicit FakeImage(bool* died = nullptr) : m_died(died) {}
  ~FakeImage() override {
    if (m_died) *m_died = true;
  }
  int32_t GetImageInfo(MGLImageInfo* info) override {
    if (!infoKnown) return 1;
    info->format = format;
    return 0;
  }
  uint64_t GetBufferFlags() override { return bufferFlags; }
  // The other four arguments are ORed into one value, so a nonzero bit in any of them, a negative
  // size included, breaks the expectation. Only the format is recorded.
  int32_t NormalizeFormat(uint32_t f, uint32_t depth, uint32_t flags, int32_t width, int32_t height) override {
    normalized.push_back(f);
    EXPECT_EQ(depth | flags | uint32_t(width) | uint32_t(height), 0u);
    return 0;
  }
  int32_t RemoveBufferInterface(uint32_t key) override {
    removedStores.push_back(key);
    return 0;
  }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }

  bool infoKnown = true;
  uint32_t format = 0;
  uint64_t bufferFlags = 0;
  std::vector<uint32_t> normalized;
  std::vector<uint32_t> removedStores;

 private:
  bool* m_died;
};

// A device that counts the images it is asked to commit.
class RecordingDevice : public S3DRenderDevice {
 public:
  int32_t CommitImage(MGLImageObject* image, int64_t timeoutMs) override {
    committed.push_back(image);
    timeouts.push_back(timeoutMs);
    return 0;
  }
  std::vector<MGLImageObject*> committed;
  std::vector<int64_t> timeouts;
};

// Each UTF-16 unit is cut to one char, which keeps ASCII names readable. The lookup table below
// also passes a null name, so Text has to cope with null.
std::string Narrow(const char16_t* s) {
  const std::u16string text = Text(s);
  return std::string(text.begin(), text.end());
}

class TextureLibraryTest : public HeapBalancedTest {};

// Own A, B; parent C; referenced D, E: the chained order of every index
// operation.
struct Chain {
  // Members die in reverse order of declaration, so the libraries go before the images. Among the
  // libraries own goes last, after those it links to, so the destructor body has to unlink it
  // beforehand.
  FakeImage a, b, c, d, e;
  S3DTextureLibrary own, parent, referenced;
  Chain() {
    own.AddTextureAs(u"A", &a);
    own.AddTextureAs(u"B", &b);
    parent.AddTextureAs(u"C", &c);
    referenced.AddTextureAs(u"D", &d);
    referenced.AddTextureAs(u"E", &e);
    own.SetParentLibrary(&parent);
    own.AddReferenceLibrary(&referenced);
  }
  // Links go before the images they point at.
  ~Chain() {
    own.ReleaseAll();
    parent.ReleaseAll();
    referenced.ReleaseAll();
  }
};

TEST_F(TextureLibraryTest, ChainedIndicesRunOwnThenParentThenReferences) {
  Chain chain;
  S3DTextureLibrary& lib = chain.own;
  EXPECT_EQ(lib.GetTextureCount(), 5);
  const char16_t* names[] = {u"A", u"B", u"C", u"D", u"E"};
  MGLImageObject* images[] = {&chain.a, &chain.b, &chain.c, &chain.d, &chain.e};
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(lib.GetTextureIdentityAt(i)), names[i]);
    EXPECT_EQ(lib.GetTextureAt(i), images[i]);
    // FindTexture has to undo GetTextureAt across the whole chain: C comes back as 2, although it
    // is entry 0 of the parent's own table.
    EXPECT_EQ(lib.FindTexture(static_cast<FakeImage*>(images[i])), i);
    EXPECT_EQ(Text(lib.GetTextureIdentityOf(static_cast<FakeImage*>(images[i]))), names[i]);
  }
  for (int32_t outside : {-1, 5, 1000}) {
    EXPECT_EQ(lib.GetTextureIdentityAt(outside), nullptr);
    EXPECT_EQ(lib.GetTextureAt(outside), nullptr);
  }
  FakeImage stranger;
  EXPECT_EQ(lib.FindTexture(&stranger), -1);
  EXPECT_EQ(lib.GetTextureIdentityOf(&stranger), nullptr);
  EXPECT_EQ(lib.GetResource(u"E"), &chain.e);
}

TEST_F(TextureLibraryTest, LookupsFollowTheOwnTableParentAndQualifiedReferences) {
  FakeImage own, literal, inLib, inOther, parentTex, plain;
  S3DTextureLibrary lib, parent, named, other;
  named.SetLibraryName(u"lib");
  other.SetLibraryName(u"other");
  named.AddTextureAs(u"tex", &inLib);
  other.AddTextureAs(u"tex", &inOther);
  other.AddTextureAs(u"only", &plain);
  parent.AddTextureAs(u"ptex", &parentTex);
  lib.AddTextureAs(u"own", &own);
  lib.SetParentLibrary(&parent);
  // other is linked before named and both hold tex, so a plain tex resolves to inOther. Only the
  // prefix can lead to inLib, which shows that the library name decides and not the order.
  lib.AddReferenceLibrary(&other);
  lib.AddReferenceLibrary(&named);

  struct Case {
    const char16_t* name;
    bool localOnly;
    MGLImageObject* expected;
  };
  const Case cases[] = {
      {u"own", false, &own},
      {u"own", true, &own},
      {u"ptex", false, &parentTex},
      {u"ptex", true, nullptr},          // local only: never the parent
      {u"lib#tex", false, &inLib},       // the library named lib, not the first one with tex
      {u"other#tex", false, &inOther},
      {u"lib#tex", true, nullptr},       // local only: never the references
      {u"tex", false, &inOther},         // no prefix: every reference in order
      {u"#tex", false, &inOther},        // empty prefix: every reference
      {u"nobody#only", false, nullptr},  // no library of that name, no whole-name entry
      {u"missing", false, nullptr},
      {nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(lib.GetTextureAs(c.name, c.localOnly), c.expected);
  }
  // An own entry literally named "lib#tex" comes first.
  lib.AddTextureAs(u"lib#tex", &literal);
  // The name now has two possible answers, literal in the own table and inLib through the prefix.
  // The own table is asked first.
  EXPECT_EQ(lib.GetTextureAs(u"lib#tex", false), &literal);
  // The whole name is tried in every referenced library last.
  other.AddTextureAs(u"x#y", &plain);
  // No library is called x, and neither the own table nor the parent has the entry, so the search
  // gets as far as the unsplit name in other.
  EXPECT_EQ(lib.GetTextureAs(u"x#y", false), &plain);
  lib.ReleaseAll();
  named.ReleaseAll();
  other.ReleaseAll();
  parent.ReleaseAll();
}

TEST_F(TextureLibraryTest, OwnTableOperations) {
  FakeImage wood, wood1, other;
  S3DTextureLibrary lib;
  lib.AddTextureAs(u"wood", &wood);
  lib.AddTextureAs(u"wood1", &wood1);
  MSystem::SString name(u"wood");
  EXPECT_EQ(Text(lib.MakeUniqueName(name).GetString()), u"wood2");
  MSystem::SString absent(u"oak");
  EXPECT_EQ(Text(lib.MakeUniqueName(absent).GetString()), u"oak");

  // Equal names both stay; a lookup finds one of them, a removal takes the
  // one found and leaves the other.
  lib.AddTextureAs(u"wood", &other);
  EXPECT_EQ(lib.GetOwnTextureCount(), 3u);
  MGLImageObject* found = lib.GetTextureAs(u"wood", true);
  // Either image is accepted, since the test does not fix which of two equal names a lookup meets.
  // What has to hold is that the removal below takes the same one.
  ASSERT_TRUE(found == &wood || found == &other);
  MGLImageObject* left = found == &wood ? static_cast<MGLImageObject*>(&other) : &wood;
  lib.RemoveTextureAs(u"wood");
  EXPECT_EQ(lib.GetOwnTextureCount(), 2u);
  EXPECT_EQ(lib.GetTextureAs(u"wood", true), left);

  EXPECT_EQ(lib.RenameTexture(&wood1, u"birch"), 0);
  EXPECT_EQ(lib.GetTextureAs(u"birch", true), &wood1);
  EXPECT_EQ(lib.GetTextureAs(u"wood1", true), nullptr);

  lib.RemoveTextureAs(u"nothing");
  EXPECT_EQ(lib.GetOwnTextureCount(), 2u);

  S3DTextureLibrary copy;
  // The copy gets entries for the same image objects, not duplicates of them, hence the comparison
  // by address. A null source adds nothing and still returns 0.
  EXPECT_EQ(copy.AddTexturesFrom(&lib), 0);
  EXPECT_EQ(copy.GetTextureAs(u"birch", true), &wood1);
  EXPECT_EQ(copy.AddTexturesFrom(nullptr), 0);
  copy.RemoveAllTextures();
  EXPECT_EQ(copy.GetTextureCount(), 0);
  // A null image returns 0 as well, so the return value does not tell whether an entry was made;
  // the count does.
  EXPECT_EQ(lib.AddTextureAs(u"null", nullptr), 0);
  EXPECT_EQ(lib.GetOwnTextureCount(), 2u);
  // An entry whose image went stays as an empty slot: no name, no image.
  {
    // gone is destroyed at the closing brace while lib still has its entry, so the library must
    // notice the death of an image it does not own. The count is then 3 for two live images and
    // one empty slot, and an index in range can give null.
    FakeImage gone;
    lib.AddTextureAs(u"zzz", &gone);
  }
  EXPECT_EQ(lib.GetTextureCount(), 3);
  EXPECT_EQ(lib.GetTextureIdentityAt(2), nullptr);
  EXPECT_EQ(lib.GetTextureAt(2), nullptr);
  EXPECT_EQ(lib.GetTextureAs(u"zzz", false), nullptr);
  lib.ReleaseAll();
}

TEST_F(TextureLibraryTest, RenamingAnImageOnlyTheParentHoldsChangesNothing) {
  Chain chain;
  // Lookups reach C and D through the links, but a rename works on the own table alone; 1 says the
  // image has no entry there.
  EXPECT_EQ(chain.own.RenameTexture(&chain.c, u"renamed"), 1);
  EXPECT_EQ(chain.own.RenameTexture(&chain.d, u"renamed"), 1);
  EXPECT_EQ(chain.own.GetTextureAs(u"C", false), &chain.c);
  EXPECT_EQ(chain.parent.GetTextureAs(u"C", true), &chain.c);
  EXPECT_EQ(chain.own.GetTextureAs(u"renamed", false), nullptr);
}

TEST_F(TextureLibraryTest, OwnedImagesDieWithTheLibrarySharedOnesSurvive) {
  bool ownedDied = false, sharedDied = false;
  // AddNewTextureAs hands the image to the library, AddTextureAs merely refers to it. After the
  // block owned dangles, while shared is still the test's to delete.
  FakeImage* owned = new FakeImage(&ownedDied);
  FakeImage* shared = new FakeImage(&sharedDied);
  {
    S3DTextureLibrary lib;
    ASSERT_EQ(lib.AddNewTextureAs(u"owned", owned), 0);
    ASSERT_EQ(lib.AddTextureAs(u"shared", shared), 0);
    EXPECT_EQ(lib.GetTextureAs(u"owned", true), owned);  // seen through its holder
    EXPECT_EQ(lib.FindTexture(owned), 0);
    EXPECT_EQ(Text(lib.GetTextureIdentityAt(0)), u"owned");
  }
  EXPECT_TRUE(ownedDied);
  EXPECT_FALSE(sharedDied);
  delete shared;
  EXPECT_TRUE(sharedDied);

  // A renamed owned image stays alive across the rename.
  bool renamedDied = false;
  S3DTextureLibrary lib;
  FakeImage* image = new FakeImage(&renamedDied);
  lib.AddNewTextureAs(u"a", image);
  // The library owns this image, so a rename done as remove and add would delete it halfway unless
  // something kept hold of it in between. The flag shows that it survived.
  EXPECT_EQ(lib.RenameTexture(image, u"b"), 0);
  EXPECT_FALSE(renamedDied);
  EXPECT_EQ(lib.GetTextureAs(u"b", true), image);
  lib.RemoveTextureAs(u"b");
  EXPECT_TRUE(renamedDied);
}

TEST_F(TextureLibraryTest, ReferencesAreAddedOnceAndDetachedToTheCaller) {
  S3DTextureLibrary lib;
  S3DTextureLibrary* plain = new S3DTextureLibrary;
  S3DTextureLibrary* held = new S3DTextureLibrary;
  MSystem::SSmartObject* holder = new MSystem::SSmartObject(held);
  // The return value is the index of the reference. plain gets 0 both times, the holder gets 1,
  // and held finds that same 1 instead of making a third entry; null gives -1.
  EXPECT_EQ(lib.AddReferenceLibrary(plain), 0);
  EXPECT_EQ(lib.AddReferenceLibrary(plain), 0);
  EXPECT_EQ(lib.AddReferenceLibrary(holder), 1);
  EXPECT_EQ(lib.AddReferenceLibrary(held), 1);  // the library a holder holds counts as referenced
  EXPECT_EQ(lib.AddReferenceLibrary(nullptr), -1);
  EXPECT_EQ(lib.GetReferenceLibraryCount(), 2);
  EXPECT_EQ(lib.GetReferenceLibraryAt(1), held);
  EXPECT_EQ(lib.GetReferenceLibraryAt(2), nullptr);
  EXPECT_EQ(lib.GetReferenceLibraryAt(-1), nullptr);

  // The holder gives its library up: the caller owns it, the holder goes.
  EXPECT_EQ(lib.DetachReferenceLibraryAt(1), held);
  EXPECT_EQ(lib.DetachReferenceLibraryOf(plain), plain);
  EXPECT_EQ(lib.DetachReferenceLibraryAt(0), nullptr);
  EXPECT_EQ(lib.GetReferenceLibraryCount(), 0);
  // Writing the name touches the library's memory, so a library deleted along with its holder
  // could show up here. Deleting it is now the test's job.
  held->SetLibraryName(u"alive");
  delete held;
  delete plain;

  // Detaching all leaves every held library alive.
  S3DTextureLibrary* one = new S3DTextureLibrary;
  S3DTextureLibrary* two = new S3DTextureLibrary;
  // The test keeps no pointer to either holder, so detaching has to delete the holders without
  // taking one and two along.
  lib.AddReferenceLibrary(new MSystem::SSmartObject(one));
  lib.AddReferenceLibrary(new MSystem::SSmartObject(two));
  lib.DetachAllReferenceLibraries();
  EXPECT_EQ(lib.GetReferenceLibraryCount(), 0);
  one->SetLibraryName(u"alive");
  delete one;
  delete two;

  // A holder of something else gives null and deletes what it held.
  bool died = false;
  lib.AddReferenceLibrary(new MSystem::SSmartObject(new FakeImage(&died)));
  EXPECT_EQ(lib.DetachReferenceLibraryAt(0), nullptr);
  EXPECT_TRUE(died);
}

TEST_F(TextureLibraryTest, CyclesOfParentsAndReferencesEndEveryWalk) {
  FakeImage x, y;
  S3DTextureLibrary a, b;
  a.AddTextureAs(u"x", &x);
  b.AddTextureAs(u"y", &y);
  struct Link {
    const char* name;
    void (*make)(S3DTextureLibrary&, S3DTextureLibrary&);
  };
  const Link links[] = {
      {"parents", [](S3DTextureLibrary& a, S3DTextureLibrary& b) { a.SetParentLibrary(&b), b.SetParentLibrary(&a); }},
      {"references", [](S3DTextureLibrary& a, S3DTextureLibrary& b) { a.AddReferenceLibrary(&b), b.AddReferenceLibrary(&a); }},
      {"parent and reference",
       [](S3DTextureLibrary& a, S3DTextureLibrary& b) { a.SetParentLibrary(&b), b.AddReferenceLibrary(&a); }},
      {"itself", [](S3DTextureLibrary& a, S3DTextureLibrary&) { a.SetParentLibrary(&a), a.AddReferenceLibrary(&a); }},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.name);
    link.make(a, b);
    // A name nobody has is the hard case: the walk cannot stop early at a hit and must end by
    // itself instead of going round the cycle. The next line asks the same of a qualified name.
    EXPECT_EQ(a.GetTextureAs(u"missing", false), nullptr);
    EXPECT_EQ(a.GetTextureAs(u"lib#missing", false), nullptr);
    EXPECT_EQ(a.GetTextureAs(u"x", false), &x);
    // Only the last row leaves b unlinked, and it is recognised by comparing with links[3]; a row
    // inserted before it would shift that index.
    const bool bLinked = link.make != links[3].make;
    EXPECT_EQ(a.GetTextureAs(u"y", false), bLinked ? &y : nullptr);
    EXPECT_EQ(a.GetTextureCount(), bLinked ? 2 : 1);
    EXPECT_EQ(a.GetTextureAt(a.GetTextureCount()), nullptr);
    FakeImage stranger;
    EXPECT_EQ(a.FindTexture(&stranger), -1);
    RecordingDevice device;
    EXPECT_EQ(a.CommitToDevice(&device, 0), 0);
    EXPECT_EQ(device.committed.size(), bLinked ? 2u : 1u);
    // The links are cut so that the next shape starts from two unconnected libraries. Detaching
    // must not delete what it detaches, because a and b are locals.
    a.SetParentLibrary(nullptr);
    b.SetParentLibrary(nullptr);
    a.DetachAllReferenceLibraries();
    b.DetachAllReferenceLibraries();
  }
  a.ReleaseAll();
  b.ReleaseAll();
}

// Long parent chains and graphs that reach one library along very many paths
// (each library refers to the next two) end every walk.
TEST_F(TextureLibraryTest, DeepChainsAndManyPathGraphsEndEveryWalk) {
  FakeImage near, far;
  std::vector<S3DTextureLibrary> chain(1000);
  for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i].SetParentLibrary(&chain[i + 1]);
  chain[3].AddTextureAs(u"near", &near);
  chain.back().AddTextureAs(u"far", &far);
  EXPECT_EQ(chain[0].GetTextureAs(u"near", false), &near);
  EXPECT_EQ(chain[0].GetTextureAs(u"far", false), nullptr);  // beyond the depth a walk goes
  // The count stops at a depth too: near, three links away, is counted, while far, 999 links away,
  // is not.
  EXPECT_EQ(chain[0].GetTextureCount(), 1);
  EXPECT_EQ(chain[0].FindTexture(&near), 0);

  std::vector<S3DTextureLibrary> graph(40);
  // The paths from a library to the last one grow like the Fibonacci numbers: 1 for library 38, 2
  // for library 37 and 102334155 for library 0. A walk that followed each of them would take far
  // too long.
  for (size_t i = 0; i < graph.size(); ++i)
    for (size_t j = i + 1; j <= i + 2 && j < graph.size(); ++j) graph[i].AddReferenceLibrary(&graph[j]);
  graph.back().AddTextureAs(u"deep", &far);
  EXPECT_EQ(graph[0].GetTextureAs(u"missing", false), nullptr);
  EXPECT_EQ(graph[0].GetTextureAs(u"deep", false), &far);
  // Many paths lead to the one image, so the test asks for at least one hit and, for commits, at
  // most kMaxEntries. How often it is counted stays open.
  EXPECT_GE(graph[0].GetTextureCount(), 1);
  RecordingDevice device;
  graph[0].CommitToDevice(&device, 0);
  EXPECT_GE(device.committed.size(), 1u);
  EXPECT_LE(device.committed.size(), size_t{S3DLibraryWalk::kMaxEntries});
  for (auto* libs : {&chain, &graph})
    for (S3DTextureLibrary& l : *libs) l.ReleaseAll();
}

TEST_F(TextureLibraryTest, CommitsAndReleasesReachEveryChainedImageOnce) {
  Chain chain;
  RecordingDevice device;
  EXPECT_EQ(chain.own.CommitToDevice(&device, 10), 0);
  const std::vector<MGLImageObject*> all = {&chain.a, &chain.b, &chain.c, &chain.d, &chain.e};
  EXPECT_EQ(device.committed, all);
  // The parentheses matter: this is five values of 10, where braces would give the two values 5
  // and 10.
  EXPECT_EQ(device.timeouts, std::vector<int64_t>(5, 10));
  EXPECT_EQ(chain.own.CommitToDevice(nullptr, 0), 0);

  EXPECT_EQ(chain.own.ReleaseAllDeviceResources(), 0);
  for (FakeImage* image : {&chain.a, &chain.b, &chain.c, &chain.d, &chain.e})
    EXPECT_EQ(image->removedStores, std::vector<uint32_t>{mglStoreKeyTexture});
}

TEST_F(TextureLibraryTest, SetTextureFlagsNormalisesOnlyUncompressedNormalisableImages) {
  Chain chain;
  EXPECT_EQ(chain.own.SetTextureFlags(0x20), 3);
  for (FakeImage* image : {&chain.a, &chain.b, &chain.c, &chain.d, &chain.e})
    EXPECT_TRUE(image->normalized.empty());

  chain.a.bufferFlags = 0x800;                     // normalised with the flags
  chain.b.bufferFlags = 0x800;                     // and the carried format bit
  chain.b.format = 0x4000001;
  chain.c.bufferFlags = 0x800;                     // compressed: skipped
  chain.c.format = 0x1000;
  chain.d.bufferFlags = 0x10;                      // not normalisable
  chain.e.bufferFlags = 0x800;                     // no image information: still normalised
  chain.e.infoKnown = false;
  // e has the same format as the skipped c, but its GetImageInfo fails without writing it, so the
  // value cannot cause a skip.
  chain.e.format = 0x1000;
  // For b the result is 0x1001 | 0x4000000 = 0x4001001, since that bit of its format is carried
  // over; a, with format 0, gets the flags unchanged. d lacks bit 0x800 and is left alone, yet the
  // call still returns 0.
  EXPECT_EQ(chain.own.SetTextureFlags(0x1001), 0);
  EXPECT_EQ(chain.a.normalized, std::vector<uint32_t>{0x1001});
  EXPECT_EQ(chain.b.normalized, std::vector<uint32_t>{0x4001001});
  EXPECT_TRUE(chain.c.normalized.empty());
  EXPECT_TRUE(chain.d.normalized.empty());
  EXPECT_EQ(chain.e.normalized, std::vector<uint32_t>{0x1001});
}

TEST_F(TextureLibraryTest, CopiesTakeLinksAndEntriesButNotTheName) {
  Chain chain;
  chain.own.SetLibraryName(u"source");
  // The copy links to the same parent and reference objects, so its count of 5 is two copied
  // entries plus three reached through the links.
  S3DTextureLibrary copy(chain.own);
  EXPECT_TRUE(copy.GetLibraryName().IsEmpty());
  EXPECT_EQ(copy.GetParentLibrary(), &chain.parent);
  EXPECT_EQ(copy.GetReferenceLibraryCount(), 1);
  EXPECT_EQ(copy.GetTextureCount(), 5);

  FakeImage kept;
  S3DTextureLibrary assigned;
  assigned.SetLibraryName(u"mine");
  assigned.AddTextureAs(u"kept", &kept);
  assigned.AddReferenceLibrary(&chain.parent);
  // Assignment treats the parts differently: the name stays, the entries are merged, so kept joins
  // A and B for 3, and the references are replaced, so chain.parent leaves that list and
  // chain.referenced takes its place.
  assigned = chain.own;
  EXPECT_EQ(Text(assigned.GetLibraryName().GetString()), u"mine");
  EXPECT_EQ(assigned.GetOwnTextureCount(), 3u);  // existing entries stay
  EXPECT_EQ(assigned.GetParentLibrary(), &chain.parent);
  EXPECT_EQ(assigned.GetReferenceLibraryCount(), 1);
  EXPECT_EQ(assigned.GetReferenceLibraryAt(0), &chain.referenced);
  // Self-assignment must not merge the table into itself, which would double the 3 entries.
  assigned = assigned;
  EXPECT_EQ(assigned.GetOwnTextureCount(), 3u);
  copy.ReleaseAll();
  assigned.ReleaseAll();
}

}  // namespace
}  // namespace MirelGL

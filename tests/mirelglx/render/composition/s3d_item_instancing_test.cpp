// The instance list of instancing items: its text and binary forms against
// hostile data, editing with the index map and index objects, generated
// lists from controllers, the render list and the draw dispatch.
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "instancing_test_support.h"
#include "support/heap_balance.h"
#include "system/s_text_encoding.h"

namespace MirelGL {
namespace instancing_test {

// The last argument of each line names the interface that is mixed into the test class; the final
// test starts from a plain ZSLObject pointer to an EntryController and looks that interface up.
S3D_IMPLEMENT_INSTANCING_MIXIN(InstancingItem, "test::InstancingItem", nullptr, S3DInstancingItemInterface)
S3D_IMPLEMENT_INSTANCING_MIXIN(EntryController, "test::EntryController", nullptr, S3DInstancingEntryInterface)
S3D_IMPLEMENT_INSTANCING_MIXIN(ModifierController, "test::ModifierController", nullptr,
                               S3DPotentialInstancingInterface)
S3D_IMPLEMENT_INSTANCING_MIXIN(RendererController, "test::RendererController", nullptr,
                               S3DItemInstancingSerializer::MultiRenderer)

namespace s3d_item_instancing_test {

using Member = S3DItemInstancingSerializer;

// Two fixed instances: (1, 2, 3) opaque white, and scale 2 at (-1, 0, 5)
// with multiplier 0x80FF0000 and addend 0x01020304 (the text made by an
// independent writer of the layout).
const char16_t kTwoInstances[] =
    u"AAEAAAAAAACUAAAAAAAAAAIAAAAAAIA/AAAAAAAAAAAAAIA/AAAAAAAAgD8AAAAAAAAAQAAAAAAAAAAAAACAPwAAQEAAAAAAAAAAAAAAAAAAAIA/"
    u"/////wAAAAAAAABAAAAAAAAAAAAAAIC/AAAAAAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAQAAAoEAAAAAAAAAAAAAAAAAAAIA/AAD/gAQDAgE=";

// Encodes raw bytes into well-formed base64, so a test that damages the bytes exercises the checks
// on the decoded data and not those on the characters.
std::u16string TextOf(const std::vector<uint8_t>& bytes) {
  MSystem::SString s;
  MSystem::EncodeBase64(s, bytes.data(), uint32_t(bytes.size()));
  return std::u16string(s.GetString());
}
// Appends the value low byte first, whatever the byte order of the machine: 0x100 becomes 00 01 00
// 00, the first four bytes the empty-list test expects.
void Put(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Header {format, 0, size, 0}, a count and `records` zero-filled records.
std::vector<uint8_t> Data(uint32_t format, uint32_t count, uint32_t records) {
  // The claimed count and the records really present are separate arguments, so a header can
  // promise more than follows. A matching pair gives 16 header bytes, 4 for the count and 72 per
  // record: Data(0x100, 1, 1) is 92 bytes long.
  std::vector<uint8_t> b;
  Put(b, format);
  Put(b, 0);
  // Computed in 32 bits, so it wraps for huge counts: for 0x3FFFFFFF the product is -72 modulo
  // 2^32 and the size field becomes 0xFFFFFFBC. The field therefore agrees with a reader doing the
  // same 32-bit arithmetic, and only a check against the bytes present can refuse the data.
  Put(b, 4 + 72 * count);
  Put(b, 0);
  Put(b, count);
  b.resize(b.size() + 72 * size_t(records));
  return b;
}

class InstancingTest : public HeapBalancedTest {};

// Covers both directions: the text must give the expected matrices and colours, and saving must
// give the text back character for character. Any change to the layout, the field order or the
// padding fails here.
TEST_F(InstancingTest, TheGoldenTextReadsAndWritesByteExactly) {
  Member m;
  m.DecodeInstanceText(kTwoInstances);
  ASSERT_EQ(m.GetInstanceCount(), 2u);
  S4DFloatMatrix a, b;
  S3DColor ca, cb;
  ASSERT_TRUE(m.GetInstance(0, a, ca));
  ASSERT_TRUE(m.GetInstance(1, b, cb));
  EXPECT_EQ(a, At(1, 2, 3));
  EXPECT_EQ(ca, kIdentity);
  EXPECT_EQ(b, At(-1, 0, 5, 2, 2, 2));
  EXPECT_EQ(cb, (S3DColor{0x80FF0000u, 0x01020304u}));
  m.SaveInstanceText();
  EXPECT_EQ(std::u16string(m.GetInstanceText()), std::u16string(kTwoInstances));

  // This member has never been given the text, so an equal result can only come from writing the
  // instances out. It also shows that inserted and decoded instances are stored alike.
  Member built;
  built.InsertInstance(0, At(1, 2, 3), kIdentity, nullptr);
  built.InsertInstance(1, At(-1, 0, 5, 2, 2, 2), S3DColor{0x80FF0000u, 0x01020304u}, nullptr);
  built.SaveInstanceText();
  EXPECT_EQ(std::u16string(built.GetInstanceText()), std::u16string(kTwoInstances));
}

TEST_F(InstancingTest, AnEmptyListWritesHeaderAndCountAndReadsBackEmpty) {
  // With no instances the property is the 16 header bytes and a zero count, 20 in all. The size
  // field at byte 8 holds 4, because it counts what follows the header and here that is the count
  // alone.
  Member m;
  EXPECT_EQ(m.GetBinaryProperty(nullptr, 0), 20u);
  uint8_t buffer[20];
  ASSERT_EQ(m.GetBinaryProperty(buffer, 20), 20u);
  const uint8_t expected[20] = {0, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer, expected, 20), 0);
  m.SaveInstanceText();
  Member back;
  // Gives the member something to lose: decoding an empty list has to replace the old instance,
  // not leave it in place.
  back.InsertInstance(0, At(1, 1, 1), kIdentity, nullptr);
  back.DecodeInstanceText(m.GetInstanceText());
  EXPECT_EQ(back.GetInstanceCount(), 0u);
}

// Counts from the data never size an array before they are checked
// against the bytes present; an invalid text leaves the list empty.
TEST_F(InstancingTest, HostileTextsLeaveTheListEmpty) {
  // Two records make 164 bytes; with the last one cut off, header and count still claim both, so
  // the second record is incomplete by a single byte.
  std::vector<uint8_t> truncated = Data(0x100, 2, 2);
  truncated.resize(truncated.size() - 1);
  std::vector<uint8_t> oneShort = Data(0x100, 1, 1);
  // One byte below the 92 that a single record needs, the closest refused neighbour of the valid
  // data at the end of this test.
  oneShort.resize(91);
  const std::vector<uint8_t> cases[] = {
      Data(0x100, 3, 2),           // claims more records than present
      Data(0x101, 1, 1),           // foreign format
      Data(0x100, 0x3FFFFFFF, 1),  // 72 x count wraps in 32 bits
      Data(0x100, 0xFFFFFFFF, 1),
      Data(0x100, SceneLimits::kMaxInstances + 1, 1),  // above the cap
      truncated,
      oneShort,
  };
  for (const auto& data : cases) {
    Member m;
    // Without this instance a decoder that returned early and changed nothing would pass as well;
    // the count of 0 below shows that a refused text also clears the old list.
    m.InsertInstance(0, At(1, 1, 1), kIdentity, nullptr);
    const std::u16string text = TextOf(data);
    m.DecodeInstanceText(text.c_str());
    EXPECT_EQ(m.GetInstanceCount(), 0u) << data.size();
    // The text is kept as it was given although nothing could be read from it, so the stored text
    // and the instance list may disagree after a refused decode.
    EXPECT_EQ(std::u16string(m.GetInstanceText()), text);
  }
  // These fail at or just after the base64 step: a character outside the alphabet, a length that
  // is no multiple of four, no text, and padding alone. The last one is the first 28 characters of
  // kTwoInstances, 21 bytes, which end one byte into the first record.
  for (const char16_t* text : {u"AAEA*AAA", u"AAE", u"", u"====", u"AAEAAAAAAACUAAAAAAAAAAIAAAAA"}) {
    Member m;
    m.DecodeInstanceText(text);
    EXPECT_EQ(m.GetInstanceCount(), 0u);
  }
  // The control for the cases above: the same builder with a true count is accepted, so the
  // refusals come from the damage and not from the way Data lays out its bytes. Zero-filled
  // records are valid instances.
  Member one;
  one.DecodeInstanceText(TextOf(Data(0x100, 1, 1)).c_str());
  EXPECT_EQ(one.GetInstanceCount(), 1u);
}

TEST_F(InstancingTest, BinaryPropertySizesAndRefusedWrites) {
  Member m;
  m.DecodeInstanceText(kTwoInstances);
  const uint32_t whole = 20 + 72 * 2;
  EXPECT_EQ(m.GetBinaryProperty(nullptr, 0), whole);
  // One byte longer than the property, so that the request for whole + 1 bytes below still
  // describes memory the test owns.
  std::vector<uint8_t> buffer(whole + 1);
  // Sixteen bytes ask for the header alone. Its size field already describes the complete data, 4
  // + 144 = 148, so a caller can learn the full length from it before reading the rest.
  EXPECT_EQ(m.GetBinaryProperty(buffer.data(), 16), 16u);
  EXPECT_EQ(buffer[0], 0u);
  EXPECT_EQ(buffer[1], 1u);
  EXPECT_EQ(buffer[8], 4u + 144u);
  // Reading takes the header size or the exact whole size of 164. Everything else tried here
  // returns 0, including 20, which would cover header and count, and a buffer that is one byte too
  // large.
  for (uint32_t size : {0u, 15u, 17u, 20u, whole - 1, whole + 1}) EXPECT_EQ(m.GetBinaryProperty(buffer.data(), size), 0u);
  ASSERT_EQ(m.GetBinaryProperty(buffer.data(), whole), whole);

  Member copy;
  // A successful write also renews the text: the comparison that follows needs no SaveInstanceText
  // first.
  EXPECT_EQ(copy.SetBinaryProperty(buffer.data(), whole), whole);
  EXPECT_EQ(std::u16string(copy.GetInstanceText()), std::u16string(kTwoInstances));
  ASSERT_EQ(copy.GetInstanceCount(), 2u);

  std::vector<uint8_t> foreign = buffer;
  foreign[0] = 0x01;
  std::vector<uint8_t> huge = Data(0x100, 0x3FFFFFFF, 1);
  const struct {
    const uint8_t* data;
    uint32_t size;
  } refused[] = {{foreign.data(), whole}, {buffer.data(), whole - 1}, {buffer.data(), 19}, {nullptr, whole},
                 {huge.data(), uint32_t(huge.size())}};
  // Refused binary data leaves instances and text as they were, unlike DecodeInstanceText, which
  // empties the list. The cases are a foreign format, a missing byte, fewer bytes than header and
  // count, a null pointer with a size, and a count far above the 92 bytes given.
  for (const auto& r : refused) {
    EXPECT_EQ(copy.SetBinaryProperty(r.data, r.size), 0u);
    EXPECT_EQ(copy.GetInstanceCount(), 2u);
    EXPECT_EQ(std::u16string(copy.GetInstanceText()), std::u16string(kTwoInstances));
  }
}

// Instances, map entries and index objects are shifted separately. An index beyond the array is
// clamped for the instances only; the map and the index objects work with the number as it was
// asked for.
TEST_F(InstancingTest, InsertBeyondTheCountAppendsAndRemoveBeyondItStillShiftsTheMap) {
  Member m;
  for (int i = 0; i < 3; ++i) m.InsertInstance(uint32_t(i), At(float(i), 0, 0), kIdentity, nullptr);
  m.ResetIndexMap();
  // The list holds 3 instances, so the new one lands at position 3, while its map entry records
  // 10. Map entry and position then differ, which is why callers should insert at most at the
  // count.
  m.InsertInstance(10, At(9, 0, 0), kIdentity, nullptr);
  ASSERT_EQ(m.GetInstanceCount(), 4u);
  S4DFloatMatrix last;
  S3DColor c;
  ASSERT_TRUE(m.GetInstance(3, last, c));
  EXPECT_EQ(last.m[0][3], 9.0f);
  ASSERT_EQ(m.GetIndexMapLength(), 4u);
  EXPECT_EQ(m.GetIndexMapEntry(3), 10);

  // Removing past the arrays changes no instance, yet entries and index
  // objects above the index move down and the one at it goes.
  Member::RefIndex* at20 = m.GetRefIndex(20);
  Member::RefIndex* at30 = m.GetRefIndex(30);
  // Watches the index object without keeping it alive: the removal at 20 deletes it, and the empty
  // target is how the test learns this without touching the dead pointer.
  MSystem::SSyncReference watch(at20);
  m.InsertInstance(30, At(8, 0, 0), kIdentity, nullptr);  // map: 0 1 2 10 30 (the old 30 ref is now 31)
  EXPECT_EQ(at30->m_nIndex, 31);
  // Traced with the map 0 1 2 10 30 and index objects at 20 and 31: the object at 20 goes, 31
  // becomes 30, entry 30 becomes 29 and entry 10 stays. Index 20 is past the 5 instances, so none
  // of them is removed.
  m.RemoveInstance(20, nullptr);
  EXPECT_EQ(m.GetInstanceCount(), 5u);
  EXPECT_EQ(watch.GetTarget(), nullptr);
  EXPECT_EQ(at30->m_nIndex, 30);
  EXPECT_EQ(m.GetIndexMapEntry(4), 29);
  EXPECT_EQ(m.GetIndexMapEntry(3), 10);
  EXPECT_EQ(m.GetRefIndexCount(), 1u);
  m.RemoveInstance(1000000, nullptr);
  EXPECT_EQ(m.GetInstanceCount(), 5u);
}

TEST_F(InstancingTest, IndexMapEntriesAndSources) {
  PlainItem item;
  auto* entry = new EntryController;
  entry->matrices = {At(5, 0, 0), At(6, 0, 0)};
  entry->colors = {kIdentity, kIdentity};
  item.AddController(entry);
  Member m;
  m.InsertInstance(0, At(1, 0, 0), kIdentity, nullptr);
  // The item has an entry controller but no modifier, so the member's own instance stays apart and
  // the entry's two follow it. The map therefore covers 1 + 2 = 3 instances.
  m.CollectInstances(&item);
  EXPECT_EQ(m.ResetIndexMap(), 3u);
  int32_t source = -1;
  // An own instance has no source item, so the answer is null. Pick 2 is the second collected
  // instance, and the index handed back counts from the first collected one: 2 - 1 own = 1. Pick 3
  // is past the end.
  EXPECT_EQ(m.GetInstanceSource(source, 0), nullptr);
  EXPECT_EQ(m.GetInstanceSource(source, 2), &item);
  EXPECT_EQ(source, 1);
  EXPECT_EQ(m.GetInstanceSource(source, 3), nullptr);
  // The argument is a pick, not an instance index. Picks keep their numbers while the indices
  // behind them close up: afterwards pick 2 reads 1, yet a second removal of pick 1 finds nothing.
  EXPECT_TRUE(m.RemoveIndexMapEntry(1));
  EXPECT_FALSE(m.RemoveIndexMapEntry(1));
  EXPECT_EQ(m.GetIndexMapEntry(2), 1);
  EXPECT_EQ(m.FindIndexMapEntry(1), 2);
  EXPECT_EQ(m.FindIndexMapEntry(7), -1);
  EXPECT_EQ(m.GetIndexMapEntry(99), -1);
  // Asking twice for the same index gives the same object, so holders of one instance share it and
  // a shift of the list has one object to update.
  Member::RefIndex* r = m.GetRefIndex(2);
  EXPECT_EQ(m.GetRefIndex(2), r);
  EXPECT_EQ(m.IndexOfRef(r), 2);
  EXPECT_EQ(m.IndexOfRef(nullptr), -1);
}

// The quaternion is not normalised before use: its matrix grows with the squared length, so length
// 2 scales by 4. Instance 0 goes from 1 to 4 and instance 1 from 2 to 8, while both positions stay
// as they were.
TEST_F(InstancingTest, ABaseQuaternionOfLengthTwoScalesByFour) {
  Member m;
  m.DecodeInstanceText(kTwoInstances);
  m.SetBaseRotation(S3DQuaternion(2, 0, 0, 0));
  S4DFloatMatrix a;
  S3DColor c;
  ASSERT_TRUE(m.GetInstance(0, a, c));
  EXPECT_EQ(a, At(1, 2, 3, 4, 4, 4));
  ASSERT_TRUE(m.GetInstance(1, a, c));
  EXPECT_EQ(a, At(-1, 0, 5, 8, 8, 8));
  // A quarter turn about z with scale (1, 2, 3): column j scaled by s[j].
  m.SetBaseRotation(S3DQuaternion(std::sqrt(0.5), 0, 0, std::sqrt(0.5)));
  m.SetBaseScale(S3DVector{1, 2, 3});
  ASSERT_TRUE(m.GetInstance(0, a, c));
  // Tells column scaling from row scaling. The quarter turn has -1 at [0][1] and 1 at [1][0];
  // scaling columns by (1, 2, 3) gives -2 and 1, scaling rows would give -1 and 2.
  EXPECT_NEAR(a.m[0][1], -2.0f, 1e-6);
  EXPECT_NEAR(a.m[1][0], 1.0f, 1e-6);
  EXPECT_NEAR(a.m[2][2], 3.0f, 1e-6);
  EXPECT_NEAR(a.m[0][0], 0.0f, 1e-6);
}

// Every instance keeps its own 3x3 part through edits, saves and base
// changes: the property written after an edit, the text saved under a base
// scale and read again, and a base change after an edit give each instance
// its own scale, with the base applied once.
TEST_F(InstancingTest, EditsSavesAndBaseChangesKeepEachInstancesOwnLinearPart) {
  const S3DColor kHalf{0x80FF0000u, 0x01020304u};
  const struct {
    const char* name;
    void (*edit)(Member&);
    float base;  // the base scale of the member reading the result back
    std::vector<S4DFloatMatrix> expected;
  } cases[] = {
      {"remove the first", [](Member& m) { m.RemoveInstance(0, nullptr); }, 1, {At(-1, 0, 5, 2, 2, 2)}},
      {"insert in front",
       [](Member& m) { m.InsertInstance(0, At(7, 0, 0, 3, 3, 3), kIdentity, nullptr); },
       1,
       {At(7, 0, 0, 3, 3, 3), At(1, 2, 3), At(-1, 0, 5, 2, 2, 2)}},
      {"insert between",
       [](Member& m) { m.InsertInstance(1, At(7, 0, 0, 3, 3, 3), kIdentity, nullptr); },
       1,
       {At(1, 2, 3), At(7, 0, 0, 3, 3, 3), At(-1, 0, 5, 2, 2, 2)}},
      {"save under a base scale",
       [](Member& m) {
         // The saved text must hold the own scales 1 and 2 without the base. Read back under base
         // 2 they give 2 and 4; had the base been written into the text, they would come out as 4
         // and 8.
         m.SetBaseScale(S3DVector{2, 2, 2});
         m.SaveInstanceText();
       },
       2,
       {At(1, 2, 3, 2, 2, 2), At(-1, 0, 5, 4, 4, 4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Member m;
    m.DecodeInstanceText(kTwoInstances);
    c.edit(m);
    // Taken straight after the edit with no save in between, so the property has to reflect the
    // current instances and not the text that was decoded earlier.
    std::vector<uint8_t> property(m.GetBinaryProperty(nullptr, 0));
    ASSERT_EQ(m.GetBinaryProperty(property.data(), uint32_t(property.size())), property.size());
    // Form 0 goes through the binary property and form 1 through the saved text; both must restore
    // the same instances.
    for (int form = 0; form < 2; ++form) {
      Member back;
      // The base is set before the data arrives, so loading has to apply it to the new instances.
      // The base change after loading is checked separately below.
      back.SetBaseScale(S3DVector{c.base, c.base, c.base});
      if (form == 0) {
        ASSERT_EQ(back.SetBinaryProperty(property.data(), uint32_t(property.size())), property.size());
      } else {
        m.SaveInstanceText();
        back.DecodeInstanceText(m.GetInstanceText());
      }
      ASSERT_EQ(back.GetInstanceCount(), c.expected.size());
      for (uint32_t i = 0; i < c.expected.size(); ++i) {
        S4DFloatMatrix a;
        S3DColor color;
        ASSERT_TRUE(back.GetInstance(i, a, color));
        EXPECT_EQ(a, c.expected[i]) << "form " << form << ", instance " << i;
      }
    }
  }
  // A base change after an edit scales each remaining instance's own part.
  Member m;
  m.DecodeInstanceText(kTwoInstances);
  // Only the instance with own scale 2 is left, now at index 0. Base 3 must give 6; a 3 would mean
  // that it had taken over the removed instance's scale of 1. Its colour has to move down with it.
  m.RemoveInstance(0, nullptr);
  m.SetBaseScale(S3DVector{3, 3, 3});
  S4DFloatMatrix a;
  S3DColor color;
  ASSERT_TRUE(m.GetInstance(0, a, color));
  EXPECT_EQ(a, At(-1, 0, 5, 6, 6, 6));
  EXPECT_EQ(color, kHalf);
}

TEST_F(InstancingTest, CollectedListsFollowEntriesAndModifiers) {
  PlainItem item;
  auto* first = new EntryController;
  first->matrices = {At(5, 0, 0)};
  first->colors = {kIdentity};
  auto* modifier = new ModifierController;
  auto* disabled = new EntryController;
  disabled->matrices = {At(99, 0, 0)};
  disabled->colors = {kIdentity};
  // Its marker 99 must turn up in no list below: a disabled controller supplies nothing.
  disabled->SetControllerEnabled(false);
  auto* second = new EntryController;
  second->matrices = {At(7, 0, 0)};
  second->colors = {kIdentity};
  item.AddController(first);
  item.AddController(modifier);
  item.AddController(disabled);
  item.AddController(second);
  Member m;
  m.InsertInstance(0, At(1, 0, 0), kIdentity, nullptr);

  // A modifier answering false keeps the list: own copies, then entries.
  m.CollectInstances(&item);
  // Controllers are taken in their order, so the modifier sees the own instance and the first
  // entry, 1 and 5, but not the 7 of the entry added after it.
  EXPECT_TRUE(m.IsGeneratedMode());
  ASSERT_EQ(modifier->seen.size(), 2u);
  EXPECT_EQ(modifier->seen[0].m[0][3], 1.0f);
  EXPECT_EQ(modifier->seen[1].m[0][3], 5.0f);
  const S4DFloatMatrix* gm;
  const S3DColor* gc;
  ASSERT_EQ(m.GetGeneratedInstances(gm, gc), 3u);
  EXPECT_EQ(gm[0].m[0][3], 1.0f);
  EXPECT_EQ(gm[1].m[0][3], 5.0f);
  EXPECT_EQ(gm[2].m[0][3], 7.0f);
  // In generated mode the own instance is already copied into the list and is not counted again: 3
  // instances are drawn, not 4.
  EXPECT_EQ(m.GetDrawnInstanceCount(), 3u);

  // A modifier with a rewritten list replaces what came before it.
  modifier->rewrite = true;
  modifier->matrices = {At(2, 0, 0), At(3, 0, 0), At(4, 0, 0)};
  modifier->colors = {kIdentity, kIdentity, kIdentity};
  m.ClearGeneratedInstances();
  m.CollectInstances(&item);
  // The modifier's three replace the 1 and 5 collected before it, and the later entry's 7 is
  // appended after them, so a modifier affects only what precedes it in the controller order.
  ASSERT_EQ(m.GetGeneratedInstances(gm, gc), 4u);
  const float xs[] = {2, 3, 4, 7};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gm[i].m[0][3], xs[i]);

  // Without modifiers the own list stays apart and entries follow it.
  item.RemoveController(1);
  m.ClearGeneratedInstances();
  m.CollectInstances(&item);
  // With the modifier gone no copies are made, and the drawn count is the sum of both lists: 1 own
  // instance plus 5 and 7 from the entries.
  EXPECT_FALSE(m.IsGeneratedMode());
  EXPECT_EQ(m.GetDrawnInstanceCount(), 3u);
}

TEST_F(InstancingTest, EditingNotifiesPotentialControllers) {
  PlainItem item;
  auto* modifier = new ModifierController;
  item.AddController(modifier);
  Member m;
  // Passing the item is what lets its controllers hear of the edit. They are told the index asked
  // for, 4, although the instance lands at 0 in the empty list, which is also where it is removed
  // from next.
  m.InsertInstance(4, At(1, 0, 0), kIdentity, &item);
  m.RemoveInstance(0, &item);
  EXPECT_EQ(modifier->inserted, std::vector<uint32_t>{4});
  EXPECT_EQ(modifier->removed, std::vector<uint32_t>{0});
}

Member::View FrontView() {
  Member::View v;  // camera at the origin looking down +z, 640 x 480
  return v;
}

// Reads the x translations in render order. The tests give instances x values that serve as
// markers, so a list of them shows both what was kept and how it was ordered.
std::vector<float> RenderXs(const Member& m) {
  const S4DFloatMatrix* rm;
  const S3DColor* rc;
  std::vector<float> xs;
  for (uint32_t i = 0, n = m.GetRenderList(rm, rc); i < n; ++i) xs.push_back(rm[i].m[0][3]);
  return xs;
}

TEST_F(InstancingTest, DepthLimitsApplyInEveryCullingMode) {
  for (const char16_t* mode : {u"no_culling", u"by_z", u"by_frustum"}) {
    Member m;
    ASSERT_TRUE(m.SetCullingModeByName(mode));
    m.SetFarDistance(100.0f);
    m.InsertInstance(0, At(0, 0, 50), kIdentity, nullptr);
    m.InsertInstance(1, At(1, 0, 100.5f), kIdentity, nullptr);  // within far + radius
    m.InsertInstance(2, At(2, 0, 101.5f), kIdentity, nullptr);  // beyond it
    m.InsertInstance(3, At(3, 0, -1.5f), kIdentity, nullptr);   // before near - radius
    // The fourth argument is the instance radius, here 1. It widens the far limit from 100 to 101,
    // which lets 100.5 pass and drops 101.5.
    m.BuildRenderList(FrontView(), S3DMatrix(), S3DVector{}, 1.0, 0.0);
    // On failure the message shows the length of the mode's name, 10, 4 or 11, which is enough to
    // tell the three modes apart.
    EXPECT_EQ(RenderXs(m), (std::vector<float>{0, 1})) << std::u16string(mode).size();
  }
  Member m;
  // An unknown name is refused and leaves the mode at its default.
  EXPECT_FALSE(m.SetCullingModeByName(u"by_x"));
  EXPECT_EQ(m.GetCullingMode(), Member::cullNone);
}

TEST_F(InstancingTest, FrustumCullingKeepsWhatTheScreenShows) {
  Member m;
  m.SetCullingModeByName(u"by_frustum");
  // Focal 1000, centre (320, 240): at z = 1000 the screen spans x in
  // [-320, 320] and y in [-240, 240].
  const float xs[] = {0, 300, 330, -330, 0};
  const float ys[] = {0, 0, 0, 0, 250};
  // The third, fourth and fifth instance each lie 10 units outside an edge: x at 330 and -330
  // against 320, y at 250 against 240. A radius of 5 does not bridge that gap and a radius of 20
  // does.
  for (int i = 0; i < 5; ++i) m.InsertInstance(uint32_t(i), At(xs[i], ys[i], 1000), kIdentity, nullptr);
  m.BuildRenderList(FrontView(), S3DMatrix(), S3DVector{}, 5.0, 0.0);
  EXPECT_EQ(RenderXs(m), (std::vector<float>{0, 300}));
  // A radius that reaches back into the view keeps them.
  m.BuildRenderList(FrontView(), S3DMatrix(), S3DVector{}, 20.0, 0.0);
  EXPECT_EQ(RenderXs(m).size(), 5u);
  // Parallel projection: the screen is 640 x 480 around the centre.
  Member::View parallel = FrontView();
  // A focal length of 0 selects the parallel projection, where the visible width does not change
  // with depth.
  parallel.projection.focal = 0.0f;
  m.BuildRenderList(parallel, S3DMatrix(), S3DVector{}, 5.0, 0.0);
  EXPECT_EQ(RenderXs(m), (std::vector<float>{0, 300}));
}

TEST_F(InstancingTest, OnlyTransparentSortsTheTransparentSectionBehindTheOpaque) {
  const struct {
    std::vector<uint32_t> alphas;
    int32_t start;
    std::vector<float> order;  // by x, which is also the depth here
  } cases[] = {
      {{255, 254, 255}, 3, {1, 2, 3}},
      {{0, 128, 253}, 0, {3, 2, 1}},
      {{255, 10, 254, 20}, 2, {1, 3, 4, 2}},
  };
  // The start is the position of the first transparent instance, or the count if there is none.
  // Alpha 254 still counts as opaque and 253 does not. In the third case x 1 and 3 are opaque and
  // keep their order, so the start is 2; the transparent ones follow deepest first, 4 at depth 40
  // before 2 at depth 20.
  for (const auto& t : cases) {
    Member m;
    ASSERT_TRUE(m.SetSortModeByName(u"only_transparenct"));
    for (uint32_t i = 0; i < t.alphas.size(); ++i)
      m.InsertInstance(i, At(float(i + 1), 0, float(10 * (i + 1))), Alpha(t.alphas[i]), nullptr);
    m.BuildRenderList(FrontView(), S3DMatrix(), S3DVector{}, 1.0, 0.0);
    const Member::SortKey* keys;
    int32_t start = -1;
    m.GetSortKeys(keys, start);
    EXPECT_EQ(start, t.start);
    EXPECT_EQ(RenderXs(m), t.order);
  }
  // Without a sort mode even fully transparent instances stay in list order, and the start equals
  // the count.
  Member none;
  none.InsertInstance(0, At(1, 0, 10), Alpha(0), nullptr);
  none.InsertInstance(1, At(2, 0, 20), Alpha(0), nullptr);
  none.BuildRenderList(FrontView(), S3DMatrix(), S3DVector{}, 1.0, 0.0);
  const Member::SortKey* keys;
  int32_t start = -1;
  none.GetSortKeys(keys, start);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(RenderXs(none), (std::vector<float>{1, 2}));
}

// The fast order equals the selection sort's, equal depths included.
TEST_F(InstancingTest, SortByDepthGivesTheSelectionSortsOrder) {
  std::mt19937 random(7);
  for (uint32_t n : {2u, 3u, 17u, 64u, 300u}) {
    std::vector<Member::SortKey> keys(n), plain;
    for (uint32_t i = 0; i < n; ++i) keys[i] = {float(random() % 8), int32_t(i)};
    plain = keys;
    // The reference is not a stable sort, because each swap throws the displaced key further back.
    // With depths 1, 1, 2 for indices 0, 1, 2 the first swap exchanges 0 and 2, giving the order
    // 2, 1, 0; a stable sort would give 2, 0, 1. With only eight different depths such ties are
    // frequent, and SortByDepth must break them the same way.
    for (uint32_t i = 0; i + 1 < n; ++i) {
      uint32_t best = i;
      for (uint32_t j = i + 1; j < n; ++j)
        if (plain[j].depth > plain[best].depth) best = j;
      std::swap(plain[i], plain[best]);
    }
    Member::SortByDepth(keys.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(keys[i].depth, plain[i].depth);
      EXPECT_EQ(keys[i].index, plain[i].index) << n << " " << i;
    }
  }
}

// The same with signed depths, both zeros, infinities and NaN (after every
// number): the order of the selection sort that treats NaN as shallowest.
TEST_F(InstancingTest, SortByDepthOrdersSignedZeroInfiniteAndNaNDepthsAsTheSelectionSort) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // 4096.0005f is the next float above 4096, so a sort that rounded its keys would wrongly treat
  // the two as equal. The two zeros, in contrast, compare equal and must be handled as a tie.
  const float pool[] = {-3.5f, -0.0f, 0.0f, 2.0f, 1e30f, -1e-30f, inf, -inf, nan, 4096.0f, 4096.0005f};
  // A plain a > b is false whenever NaN is involved, which would leave a NaN in place once it had
  // become the best candidate. Here any number beats a NaN and a NaN beats nothing, so they gather
  // at the end.
  auto deeper = [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a > b; };
  std::mt19937 random(11);
  for (uint32_t n : {2u, 5u, 40u, 999u, 1200u}) {  // the last past the radix sort's threshold
    std::vector<Member::SortKey> keys(n), plain;
    for (uint32_t i = 0; i < n; ++i) keys[i] = {pool[random() % std::size(pool)], int32_t(i)};
    plain = keys;
    for (uint32_t i = 0; i + 1 < n; ++i) {
      uint32_t best = i;
      for (uint32_t j = i + 1; j < n; ++j)
        if (deeper(plain[j].depth, plain[best].depth)) best = j;
      std::swap(plain[i], plain[best]);
    }
    Member::SortByDepth(keys.data(), n);
    // Compares indices only: a NaN depth is not equal to itself, and the index identifies the key
    // anyway.
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(keys[i].index, plain[i].index) << n << " " << i;
  }
  // Mostly distinct depths of both signs through the radix sort.
  std::uniform_real_distribution<float> spread(-1000.0f, 1000.0f);
  std::vector<Member::SortKey> keys(1500), plain;
  // Every seventh key gets depth 5, which leaves 215 ties among the otherwise scattered depths, so
  // tie-breaking is tested at this size too.
  for (uint32_t i = 0; i < keys.size(); ++i) keys[i] = {i % 7 ? spread(random) : 5.0f, int32_t(i)};
  plain = keys;
  for (uint32_t i = 0; i + 1 < plain.size(); ++i) {
    uint32_t best = i;
    for (uint32_t j = i + 1; j < plain.size(); ++j)
      if (plain[j].depth > plain[best].depth) best = j;
    std::swap(plain[i], plain[best]);
  }
  Member::SortByDepth(keys.data(), uint32_t(keys.size()));
  for (uint32_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].index, plain[i].index) << i;
}

TEST_F(InstancingTest, BillboardInstancesTakeTheBillboardTurnAndTheirScale) {
  Member m;
  m.SetBillboard(true);
  // A quarter turn about y as the billboard orientation.
  m.SetBillboardMatrix(S3DFloatMatrix(0, 0, 1, 0, 1, 0, -1, 0, 0));
  m.InsertInstance(0, At(0, 0, 10, 1, 2, 3), kIdentity, nullptr);
  m.BuildRenderList(FrontView(), S3DMatrix(), S3DVector{}, 1.0, 0.0);
  const S4DFloatMatrix* rm;
  const S3DColor* rc;
  ASSERT_EQ(m.GetRenderList(rm, rc), 1u);
  // The position stays at (0, 0, 10) in the last column, so the turn is about the instance's own
  // origin; about the world's origin it would have moved the instance to (10, 0, 0).
  EXPECT_EQ(rm[0], S4DFloatMatrix(0, 0, 2, 0, 0, 2, 0, 0, -1, 0, 0, 10, 0, 0, 0, 1));
}

TEST_F(InstancingTest, DrawDispatchGoesThroughMultiRenderers) {
  PlainItem item;
  auto* renderer = new RendererController;
  item.AddController(renderer);
  Member m;
  for (int i = 0; i < 3; ++i) m.InsertInstance(uint32_t(i), At(float(i), 0, 10), kIdentity, nullptr);
  m.BuildRenderList(FrontView(), S3DMatrix(), S3DVector{}, 1.0, 0.0);
  const S4DFloatMatrix* rm;
  const S3DColor* rc;
  // The pointers lead to the member's render list and serve all the draws below; the list is not
  // built again in between.
  const uint32_t n = m.GetRenderList(rm, rc);
  RecordingTarget target;

  EXPECT_TRUE(m.DrawInstances(nullptr, nullptr, &item, &target, 0, 0, 0, 0, -1, n, rm, rc, nullptr, 0));
  ASSERT_EQ(target.draws.size(), 1u);
  EXPECT_EQ(target.draws[0].n, 3);

  target.draws.clear();
  // The renderer now answers with two batches. The second holds 2 instances and begins at x = 1,
  // so the first took only the instance at x = 0.
  renderer->split = true;
  EXPECT_TRUE(m.DrawInstances(nullptr, nullptr, &item, &target, 0, 0, 0, 0, -1, n, rm, rc, nullptr, 0));
  ASSERT_EQ(target.draws.size(), 2u);
  EXPECT_EQ(target.draws[1].n, 2);
  EXPECT_EQ(target.draws[1].firstX, 1.0f);

  target.draws.clear();
  // A renderer that answers false makes the whole dispatch return false, and nothing reaches the
  // target.
  renderer->answer = false;
  EXPECT_FALSE(m.DrawInstances(nullptr, nullptr, &item, &target, 0, 0, 0, 0, -1, n, rm, rc, nullptr, 0));
  EXPECT_TRUE(target.draws.empty());

  // A batch count past the list's capacity: only the list is read (its
  // 15 unused batches are empty).
  target.draws.clear();
  renderer->answer = true;
  renderer->split = false;
  renderer->lyingCount = 1000;
  EXPECT_TRUE(m.DrawInstances(nullptr, nullptr, &item, &target, 0, 0, 0, 0, -1, n, rm, rc, nullptr, 0));
  ASSERT_EQ(target.draws.size(), 1u);
  EXPECT_EQ(target.draws[0].n, 3);
  renderer->lyingCount = 0;
  target.draws.clear();

  // A disabled renderer is not asked; a batch of none draws only for a
  // target that draws without instances.
  renderer->SetControllerEnabled(false);
  // Drawing nothing is still a success here: the result is true although the target received no
  // call.
  EXPECT_TRUE(m.DrawInstances(nullptr, nullptr, &item, &target, 0, 0, 0, 0, -1, 0, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(target.draws.empty());
  target.drawsEmpty = true;
  EXPECT_TRUE(m.DrawInstances(nullptr, nullptr, &item, &target, 0, 0, 0, 0, -1, 0, nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(target.draws.size(), 1u);
  EXPECT_EQ(target.draws[0].n, 0);
  // The four calls are the plain, split, refused and oversized dispatches; the two made while the
  // renderer was disabled add none.
  EXPECT_EQ(renderer->calls, 4);
  // A plain buffer draws nothing for an empty batch.
  S3DVertexBuffer plain(nullptr, false);
  EXPECT_FALSE(plain.DrawsWithoutInstances());
}

TEST(InstancingInterfaces, ClassNamesAndCastsOfMixedInInterfaces) {
  EntryController entry;
  // The lookup starts from the controller side of the object and has to arrive at the interface
  // part, whose address the compiler's own static_cast supplies for comparison. An interface that
  // the class does not mix in gives null.
  ZSLObject* asController = static_cast<S3DSceneComposer::Controller*>(&entry);
  EXPECT_EQ(S3DInstancingInterfaceOf<S3DInstancingEntryInterface>(asController),
            static_cast<S3DInstancingEntryInterface*>(&entry));
  EXPECT_EQ(S3DInstancingInterfaceOf<S3DPotentialInstancingInterface>(asController), nullptr);
  // The runtime class check follows both branches: the object counts as its mixed-in interface and
  // as a Controller.
  EXPECT_TRUE(asController->IsKindOf(&S3DInstancingEntryInterface::m_RuntimeClass));
  EXPECT_TRUE(asController->IsKindOf(&S3DSceneComposer::Controller::m_RuntimeClass));
  EXPECT_STREQ(S3DItemInstancingSerializer::MultiRenderer::m_RuntimeClass.m_pszClassName,
               "MirelGL::S3DItemInstancingSerializer::MultiRenderer");
  EXPECT_STREQ(S3DInstancingEntryEditInterface::m_RuntimeClass.m_pszClassName,
               "MirelGL::S3DInstancingEntryEditInterface");
}

}  // namespace
}  // namespace instancing_test
}  // namespace MirelGL

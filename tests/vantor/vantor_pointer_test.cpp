// Pointer objects: windows, bounds, the buffer's list of attached pointers
// and their refresh; the display form of integers.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "vantor/vantor_pointer.h"
#include "vantor/vantor_type.h"


namespace vantor_pointer_test {
using Vantor::LArrayBufStorage;
using Vantor::LPointerObj;
using Vantor::LPtr;

// Follows m_next from the buffer's first pointer and checks on the way that each m_previous names
// the node just visited, null for the first. A comparison of the returned vector therefore covers
// both link directions. The walk takes no lock, so it needs a moment when no other thread attaches
// or detaches.
std::vector<LPointerObj*> Attached(Vantor::LArrayBuffer& buffer) {
  std::vector<LPointerObj*> list;
  LPointerObj* previous = nullptr;
  for (LPointerObj* p = buffer.m_pFirstPointer; p; p = p->m_next) {
    EXPECT_EQ(p->m_previous, previous);
    list.push_back(p);
    previous = p;
  }
  return list;
}


TEST(VantorPointer, AClassOnlyPointerAllowsNothing) {
  LPointerObj p(nullptr);
  // Even zero bytes at displacement 0 are refused: without a buffer there is no position to allow.
  EXPECT_EQ(p.GetPointer(0, 0), nullptr);
  EXPECT_EQ(p.GetPointer(0, 1), nullptr);
  EXPECT_FALSE(p.m_buffer);
}

TEST(VantorPointer, WindowsAndBounds) {
  auto buffer = std::make_shared<LArrayBufStorage>(10);
  LPointerObj p(nullptr);
  p.SetPointer(buffer, 8, 4);
  EXPECT_EQ(p.m_lower, 8u);
  // 8 + 4 would end at 12, so the upper bound is cut to the 10 bytes of the buffer.
  EXPECT_EQ(p.m_upper, 10u);
  uint8_t* base = buffer->data();
  const struct {
    int64_t displacement, bytes;
    bool allowed;
  } cases[] = {
      {0, 1, true},  {1, 1, true},   {0, 2, true},          {0, 3, false},         {2, 0, true},
      {3, 0, false}, {-1, 1, false}, {-1, 0, false},        {0x7FFFFFFF, 0, false}, {0x7FFFFFFF, 1, false},
      {-8, 8, false}, {0, -1, false}, {INT64_MIN, 2, false}, {0, INT64_MAX, false}, {-0x100000000ll + 1, 1, false},
  };
  // The position 8 + displacement must lie in 8..10 and its end may not pass 10. {2, 0} sits
  // exactly at 10 and is allowed, {3, 0} is at 11 and is not. {-8, 8} lies inside the buffer but
  // below the window. The last row has the low 32 bits of 1, so a displacement cut to 32 bits
  // would pass as {1, 1}.
  for (const auto& c : cases) {
    uint8_t* address = p.GetPointer(c.displacement, c.bytes);
    if (c.allowed) EXPECT_EQ(address, base + 8 + c.displacement) << c.displacement << "," << c.bytes;
    else EXPECT_EQ(address, nullptr) << c.displacement << "," << c.bytes;
  }
}

TEST(VantorPointer, NegativeDisplacementsNeverWrap) {
  // A script index of -1 on an int pointer at offset 0 reaches back 4 bytes;
  // in 32 bits the position and its end wrap to 0xFFFFFFFC and 4.
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LPointerObj p(nullptr, buffer, 0);
  EXPECT_EQ(p.GetPointer(-4, 8), nullptr);
  // The end of this range is exactly 0, which is no later than the upper bound; only a check of
  // the start refuses it.
  EXPECT_EQ(p.GetPointer(-4, 4), nullptr);
  EXPECT_EQ(p.GetPointer(0, 16), buffer->data());
  EXPECT_EQ(p.GetPointer(12, 4), buffer->data() + 12);
  // A window whose offset + range passes 2^32 ends at the buffer's size.
  p.SetPointer(buffer, 4, 0xFFFFFFFF);
  EXPECT_EQ(p.m_upper, 16u);
  // The offset lies past the 16 bytes, so not even an empty range is allowed. Displacement -8
  // gives byte 12, which the buffer has but the window does not.
  p.SetPointer(buffer, 20, 4);
  EXPECT_EQ(p.GetPointer(0, 0), nullptr);
  EXPECT_EQ(p.GetPointer(-8, 1), nullptr);
}

TEST(VantorPointer, TheBufferListKeepsItsOrder) {
  auto buffer = std::make_shared<LArrayBufStorage>(8);
  {
    LPtr<LPointerObj> a(new LPointerObj(nullptr, buffer, 0));
    LPtr<LPointerObj> b(new LPointerObj(*a));
    LPtr<LPointerObj> c(new LPointerObj(nullptr, buffer, 4));
    // A new pointer enters at the head, so the creation order a, b, c reads back as c, b, a. The
    // copy b is a node of its own.
    EXPECT_EQ(Attached(*buffer), (std::vector<LPointerObj*>{c.Ptr(), b.Ptr(), a.Ptr()}));
    // One reference is the local variable, the other three belong to the attached pointers.
    EXPECT_EQ(buffer.use_count(), 4);
    // The removals cover each place in the list: b from the middle, c from the head, and a as the
    // last node when the scope ends.
    b.Reset();
    EXPECT_EQ(Attached(*buffer), (std::vector<LPointerObj*>{c.Ptr(), a.Ptr()}));
    c.Reset();
    EXPECT_EQ(Attached(*buffer), (std::vector<LPointerObj*>{a.Ptr()}));
  }
  EXPECT_EQ(buffer->m_pFirstPointer, nullptr);
  EXPECT_EQ(buffer.use_count(), 1);
}

TEST(VantorPointer, AssignmentAndSetPointerMoveBetweenBuffers) {
  auto one = std::make_shared<LArrayBufStorage>(8);
  auto two = std::make_shared<LArrayBufStorage>(4);
  LPointerObj a(nullptr, one, 0), b(nullptr, one, 2), c(nullptr, two, 0);
  EXPECT_EQ(Attached(*one), (std::vector<LPointerObj*>{&b, &a}));
  // Same buffer: the list is not touched.
  a = b;
  EXPECT_EQ(Attached(*one), (std::vector<LPointerObj*>{&b, &a}));
  // The window is taken over although the node stays where it was.
  EXPECT_EQ(a.m_offset, 2u);
  // Detaching and attaching again would put a at the head, so the unchanged order b, a shows that
  // neither happened.
  a = a;
  EXPECT_EQ(Attached(*one), (std::vector<LPointerObj*>{&b, &a}));
  // With a different buffer a leaves the first list and enters the second at its head, with the
  // bounds of c.
  a = c;
  EXPECT_EQ(Attached(*one), (std::vector<LPointerObj*>{&b}));
  EXPECT_EQ(Attached(*two), (std::vector<LPointerObj*>{&a, &c}));
  EXPECT_EQ(a.m_upper, 4u);
  // A null buffer detaches the pointer and empties the window, whatever range is passed.
  a.SetPointer(nullptr, 0, 4);
  EXPECT_EQ(Attached(*two), (std::vector<LPointerObj*>{&c}));
  EXPECT_EQ(a.m_data, nullptr);
  EXPECT_EQ(a.m_upper, 0u);
  EXPECT_EQ(a.GetPointer(0, 0), nullptr);
}

TEST(VantorPointer, RefreshFollowsTheStorage) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LPointerObj whole(nullptr, buffer, 0), window(nullptr);
  window.SetPointer(buffer, 4, 8);
  ASSERT_TRUE(buffer->SetBufferBytes(1 << 20));
  // Each pointer holds its own m_data and m_size, and a resize can move the bytes, so the refresh
  // must come before the next access.
  buffer->RefreshPointers();
  EXPECT_EQ(whole.m_data, buffer->data());
  EXPECT_EQ(whole.m_size, 1u << 20);
  EXPECT_EQ(whole.m_upper, 16u);  // grown storage does not widen a window
  EXPECT_EQ(window.m_upper, 12u);
  ASSERT_TRUE(buffer->SetBufferBytes(6));
  // Giving back spare capacity may move the bytes once more, this time with a smaller size.
  buffer->shrink_to_fit();
  buffer->RefreshPointers();
  EXPECT_EQ(whole.m_data, buffer->data());
  EXPECT_EQ(whole.m_upper, 6u);
  // The window 4..12 is cut to 4..6, which leaves two bytes to read.
  EXPECT_EQ(window.m_upper, 6u);
  EXPECT_EQ(window.GetPointer(0, 2), buffer->data() + 4);
  EXPECT_EQ(window.GetPointer(0, 3), nullptr);
}

TEST(VantorPointer, ThreadsAttachAndDetachOnOneBuffer) {
  auto buffer = std::make_shared<LArrayBufStorage>(64);
  LPointerObj keeper(nullptr, buffer, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([buffer] {
      for (int i = 0; i < 2000; ++i) {
        // Each round attaches two pointers and detaches both at its end, so 8 threads make 32000
        // attachments on one list.
        LPtr<LPointerObj> p(new LPointerObj(nullptr, buffer, uint32_t(i % 64)));
        LPtr<LPointerObj> q(new LPointerObj(*p));
      }
    });
  }
  // All threads must have ended before Attached reads the list; by then their captured buffer
  // references are gone too.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Attached(*buffer), (std::vector<LPointerObj*>{&keeper}));
  EXPECT_EQ(buffer.use_count(), 2);
}

TEST(VantorPointer, FormatIntegerForDisplay) {
  const struct {
    int64_t value;
    std::u16string text;
  } cases[] = {
      {255, u"255"},          {10, u"10"},           {256, u"0x100"},   {4294967295ll, u"0xFFFFFFFF"},
      {4278190080ll, u"0xFF000000"}, {-256, u"-256"}, {0, u"0"},         {1, u"1"},
      {INT64_MIN, u"-9223372036854775808"}, {INT64_MAX, u"0x7FFFFFFFFFFFFFFF"}, {65536, u"0x10000"},
  };
  // Values up to 255 and all negative ones are decimal, larger ones are hexadecimal without
  // padding. INT64_MIN has no positive counterpart in int64_t, so plain negation cannot produce
  // its digits.
  for (const auto& c : cases) {
    Vantor::LString text;
    Vantor::FormatIntegerForDisplay(text, c.value);
    EXPECT_EQ(text, c.text) << c.value;
  }
}

TEST(VantorPointer, TypedLoadsAndStores) {
  using namespace Vantor;
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LPointerObj p(nullptr, buffer, 0);
  (*buffer)[0] = 0x80;
  EXPECT_EQ(p.LoadInteger(0, typeInt8), -128);
  EXPECT_EQ(p.LoadInteger(0, typeUint8), 128);
  EXPECT_EQ(p.LoadDouble(0, typeInt8), -128.0);
  // A boolean load returns the raw byte; only a store reduces the value to 0 or 1.
  EXPECT_EQ(p.LoadInteger(0, typeBoolean), 128);

  EXPECT_TRUE(p.StoreInteger(0, typeUint8, -1));
  EXPECT_EQ(p.LoadInteger(0, typeUint8), 255);
  EXPECT_TRUE(p.StoreDouble(4, typeInt32, 3.9));
  EXPECT_EQ(p.LoadInteger(4, typeInt32), 3);
  EXPECT_TRUE(p.StoreDouble(1, typeBoolean, 3.9));
  EXPECT_EQ(p.LoadInteger(1, typeBoolean), 1);
  EXPECT_TRUE(p.StoreDouble(1, typeBoolean, std::nan("")));
  EXPECT_EQ(p.LoadInteger(1, typeBoolean), 1);
  // The low byte of 256 is 0, so the test for zero must come before the value is narrowed.
  EXPECT_TRUE(p.StoreInteger(2, typeBoolean, 256));
  EXPECT_EQ(p.LoadInteger(2, typeBoolean), 1);

  const struct {
    double value;
    int32_t code;
    int64_t integer;
  } stores[] = {
      {-1.5, typeInt16, -1},        {70000.0, typeInt16, 70000 - 65536}, {1e10, typeInt32, INT32_MIN},
      {-1.0, typeUint32, 0xFFFFFFFF}, {1e300, typeInt64, INT64_MIN},        {9223372036854775808.0, typeUint64, INT64_MIN},
      {1e19, typeUint64, int64_t(10000000000000000000ull)}, {2.5, typeFloat, 2}, {1e300, typeInt8, 0},
  };
  // Fractions are cut toward zero, and 70000 keeps its low 16 bits, 4464. Unsigned 64-bit values
  // come back from LoadInteger as the same bits in an int64_t, so 2^63 reads as INT64_MIN.
  for (const auto& s : stores) {
    ASSERT_TRUE(p.StoreDouble(8, s.code, s.value));
    EXPECT_EQ(p.LoadInteger(8, s.code), s.integer) << s.value << " as " << s.code;
  }
  // 1e300 is beyond the range of a float and becomes infinity, whose integer form here is
  // INT64_MIN.
  ASSERT_TRUE(p.StoreDouble(8, typeFloat, 1e300));
  EXPECT_TRUE(std::isinf(p.LoadDouble(8, typeFloat)));
  EXPECT_EQ(p.LoadInteger(8, typeFloat), INT64_MIN);
  ASSERT_TRUE(p.StoreInteger(8, typeDouble, -5));
  EXPECT_EQ(p.LoadDouble(8, typeDouble), -5.0);
  ASSERT_TRUE(p.StoreInteger(8, typeUint64, -1));
  // The stored bits are 2^64 - 1, which a double cannot hold exactly; it rounds to 2^64.
  EXPECT_EQ(p.LoadDouble(8, typeUint64), 18446744073709551616.0);
  EXPECT_EQ(p.LoadDouble(8, typeInt64), -1.0);

  // Object codes and positions outside the window move nothing.
  const std::vector<uint8_t> before(*buffer);
  for (int32_t code : {11, 13, 15, 22, -1, 23}) {
    EXPECT_EQ(p.LoadInteger(0, code), 0);
    EXPECT_EQ(p.LoadDouble(0, code), 0.0);
    EXPECT_FALSE(p.StoreInteger(0, code, 7));
    EXPECT_FALSE(p.StoreDouble(0, code, 7.0));
  }
  EXPECT_FALSE(p.StoreInteger(12, typeInt64, 7));
  EXPECT_FALSE(p.StoreInteger(-1, typeUint8, 7));
  EXPECT_FALSE(p.StoreDouble(16, typeUint8, 7));
  // Bytes 9 to 16 would be needed and the last is byte 15, so the load gives 0 and no partial
  // value.
  EXPECT_EQ(p.LoadInteger(9, typeInt64), 0);
  EXPECT_EQ(std::vector<uint8_t>(*buffer), before);
  EXPECT_EQ(p.m_offset, 0u);
}

}  // namespace vantor_pointer_test

// Array buffers, typed pointers and reference numbers: windows onto raw
// bytes, element reads and writes in place, and what becomes of them when
// the buffer under them changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_core_classes.h"
#include "kavren_test_support.h"

namespace ks_array_buffer_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::RunScript;

using Case = kavren_test::ScriptCase;

// Fixture for tests written wholly in script. The rows of a table share one context, and RunScript
// clears the exception a row leaves pending, so a row that ends in "!" does not disturb the next
// one.
class ArrayBufferTest : public MachineTest {
 protected:
  void RunCases(const Case* cases, size_t count) {
    kavren_test::ExpectScriptResults(ctx, cases, count);
  }
};

TEST_F(ArrayBufferTest, PointersFromScript) {
  // The second constructor argument is an offset in bytes, while indices and "+" count elements.
  // With offset 8 in 16 bytes, p[0] and p[1] are elements 2 and 3 of the whole buffer and p[2] is
  // out of range. Adding 4 to a pointer of 4 elements gives an empty window at offset 0. Adding 3
  // and then taking 3 away gives back all 16 bytes. A Uint8Pointer variable accepts an
  // Int16Pointer and takes on its element type, so u[1] reads 300; an Int32Pointer variable
  // refuses it. memset stores the low byte of its value, so 0x1FF writes 255.
  const Case cases[] = {
      {u"Int32Pointer p = new Int32Pointer(4); return p.length() + \",\" + p.getBytes() + \",\" + p.getOffset() + \",\" + p[0] + p[3];",
       u"4,16,0,00"},
      {u"ArrayBuffer b = new ArrayBuffer(16); Int32Pointer p = new Int32Pointer(b, 8); p[0] = 1; p[1] = 2;"
       u" Int32Pointer all = new Int32Pointer(b); return p[0] + p[1] + \",\" + all[2] + all[3];",
       u"3,12"},
      {u"ArrayBuffer b = new ArrayBuffer(16); Int32Pointer p = new Int32Pointer(b, 8); return p[2];", u"!指標が範囲外です"},
      {u"Int32Pointer p = new Int32Pointer(4); try { p[4] = 1; } catch (IndexOutOfBoundsException e) { return \"caught\"; }",
       u"caught"},
      {u"Int32Pointer p = new Int32Pointer(4); Int32Pointer q = p + 4; return q.getBytes() + \",\" + q.getOffset();", u"0,0"},
      {u"Int32Pointer p = new Int32Pointer(4); Int32Pointer q = p + 3; q[0] = 9; Int32Pointer r = q - 3; return \"\" + r[3] + \",\" + r.getBytes();",
       u"9,16"},
      {u"Int16Pointer s = new Int16Pointer(4); Int32Pointer p = new Int32Pointer(2); p = s;", u"!ポインタ型が一致しません"},
      {u"Int16Pointer s = new Int16Pointer(4); Uint8Pointer u = new Uint8Pointer(1); u = s; s[1] = 300;"
       u" return \"\" + u[1] + \",\" + u.length() + \",\" + u.getBytes();",
       u"300,4,8"},
      {u"ArrayBuffer b = new ArrayBuffer(12); Int32Pointer p = new Int32Pointer(1); p = b; return p.length();", u"3"},
      {u"Int32Pointer p = new Int32Pointer(1); p = null; return \"\" + p;", u"null"},
      {u"Int32Pointer p = new Int32Pointer(1); p = \"x\";", u"!ポインタに変換できません"},
      {u"Uint8Pointer p = new Uint8Pointer(8); Uint8Pointer q = new Uint8Pointer(p.getBuffer(), 4);"
       u" ArrayBuffer.memset(q, 255, -1); return \"\" + p[3] + \",\" + p[4] + \",\" + p[7];",
       u"0,255,255"},
      {u"Uint8Pointer p = new Uint8Pointer(8); ArrayBuffer.memset(p, 0x1FF, 2); return \"\" + p[0] + \",\" + p[1] + \",\" + p[2];",
       u"255,255,0"},
      {u"ArrayBuffer.memset(null, 1, 2);", u"!ArrayBuffer.memset 関数の引数が null です"},
      {u"Uint8Pointer p = new Uint8Pointer(2); ArrayBuffer.memmove(p, null, 2);", u"!ArrayBuffer.memmove 関数の引数が null です"},
      {u"ArrayBuffer b = new ArrayBuffer(5); return b.length();", u"5"},
      {u"ArrayBuffer b = new ArrayBuffer(-3); return b.length();", u"0"},
      {u"Int32Pointer p = new Int32Pointer(-5); return p.getBytes() + \",\" + p.length();", u"0,0"},
      {u"Int32Pointer p = new Int32Pointer(2); Int32Pointer q = new Int32Pointer(p); q[1] = 4; return p[1];", u"4"},
      {u"Int32Pointer p; return \"\" + p;", u"null"},
  };
  RunCases(cases, std::size(cases));
}

// memmove over overlapping windows of one buffer gives what memmove gives.
TEST_F(ArrayBufferTest, MemmoveOfOverlappingWindows) {
  // Both offsets and the count are in bytes, within a buffer of 8.
  struct Move {
    int destination, source, count;
  };
  // The first two rows overlap in either direction, so a plain forward or backward byte loop would
  // fail one of them. The others cover a count past the end, a move onto itself and a negative
  // count.
  const Move moves[] = {{2, 0, 5}, {0, 2, 5}, {1, 0, 100}, {0, 0, 8}, {3, 1, -1}};
  for (const Move& move : moves) {
    uint8_t expected[8];
    for (int i = 0; i < 8; ++i) expected[i] = static_cast<uint8_t>(i);
    // A negative count is taken as unsigned: -1 becomes 4294967295, which means as much as fits.
    size_t n = static_cast<uint32_t>(move.count);
    // The count is cut to what both windows have left. For {3, 1, -1} that is min(4294967295, 5,
    // 7) = 5 bytes; for {1, 0, 100} it is 7.
    n = std::min(n, static_cast<size_t>(8 - move.destination));
    n = std::min(n, static_cast<size_t>(8 - move.source));
    std::memmove(expected + move.destination, expected + move.source, n);
    std::u16string want;
    // The bytes are 0 to 7, so each one is a single digit. The row {2, 0, 5} expects "01012347".
    for (uint8_t b : expected) want += static_cast<char16_t>(u'0' + b);
    // The script fills its buffer with the same 0 to 7 and makes both windows on that one buffer,
    // each running from its offset to the end. The empty text in front of the result makes "+"
    // join the digits instead of adding them.
    std::u16string script = u"Uint8Pointer p = new Uint8Pointer(8); for (int i = 0; i < 8; i++) p[i] = i;"
                            u" ArrayBuffer b = p.getBuffer(); ArrayBuffer.memmove(new Uint8Pointer(b, " +
                            kavren_test::Text(MSystem::SString(move.destination, 0, 10)) + u"), new Uint8Pointer(b, " +
                            kavren_test::Text(MSystem::SString(move.source, 0, 10)) + u"), " +
                            kavren_test::Text(MSystem::SString(move.count, 0, 10)) +
                            u"); return \"\" + p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + p[7];";
    EXPECT_EQ(RunScript(ctx, script.c_str()), want) << move.destination << "," << move.source << "," << move.count;
  }
}

// Fixture for tests that call the objects from C++. Here the test owns the references it gets and
// has to give each one back with ReleaseObject.
class ArrayBufferNativeTest : public MachineTest {
 protected:
  // The caller owns the buffer returned. The check is an EXPECT because a fatal gtest assertion
  // cannot be used in a function that returns a value.
  KSArrayBuffer* MakeBuffer(uint32_t size) {
    auto* buffer = new KSArrayBuffer(ctx->GetBuiltinClass(kBuiltinArrayBuffer));
    EXPECT_TRUE(buffer->Allocate(size));
    return buffer;
  }
  // The new pointer takes over one reference to the buffer, hence the AddRef; without it the
  // caller's own release at the end would be one too many. The position is in bytes, and a length
  // of -1 takes everything up to the end of the buffer.
  KSTypedArrayPointer* MakePointer(KSArrayBuffer* buffer, int32_t code, uint32_t position, int32_t length = -1) {
    KSObject::AddRef(buffer);
    return ks_cast<KSTypedArrayPointer>(ctx->NewTypedArrayPointer(buffer, code, position, length, nullptr, false));
  }
  // Reads the pending message and clears it, so that a later check sees only what was raised after
  // this call. The text is empty when nothing is pending.
  std::u16string Taken() {
    std::u16string message = PendingMessage(ctx);
    ctx->ClearException();
    return message;
  }
};

TEST_F(ArrayBufferNativeTest, WindowArithmetic) {
  KSArrayBuffer* buffer = MakeBuffer(16);
  KSTypedArrayPointer* p = MakePointer(buffer, kElementInt32, 0);
  KSObject* four = ctx->NewInteger(4, 7);
  KSObject* five = ctx->NewInteger(5, 7);
  KSObject* minusOne = ctx->NewInteger(-1, 7);
  // Four int32 elements are 16 bytes, exactly the end of the buffer. That is still a valid place
  // for a pointer, with an empty window.
  KSObject* end = p->OpAdd(ctx, four);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(ks_cast<KSTypedArrayPointer>(end)->GetWindowLength(), 0u);
  // Five elements would end at byte 20, past the buffer, and the next two moves would land before
  // byte 0. Each gives null and raises nothing, so a C++ caller has to test the result and cannot
  // rely on HasException.
  EXPECT_EQ(p->OpAdd(ctx, five), nullptr);
  EXPECT_EQ(p->OpAdd(ctx, minusOne), nullptr);
  EXPECT_EQ(p->OpSubtract(ctx, five), nullptr);
  EXPECT_FALSE(ctx->HasException());

  // ++ moves a whole element even with no bytes left; -- stops at 0.
  KSTypedArrayPointer* u = MakePointer(buffer, kElementUint8, 16);
  EXPECT_EQ(u->GetPosition(), 0u);  // a position at the end clips to an empty window
  EXPECT_EQ(u->GetBuffer(), buffer);
  // SetTarget places the window on the last byte, and the AddRef supplies the reference it takes
  // over. The two increments then go from 15 to 16 and on to 17, beyond the 16 bytes. The position
  // keeps counting while the window stays empty and the address is null.
  u->SetTarget(static_cast<KSArrayBuffer*>(KSObject::AddRef(buffer)), kElementUint8, 15, -1);
  // The operator returns an object reference even when the pointer itself is moved, so the result
  // has to be released.
  ctx->ReleaseObject(u->OpIncrement(ctx));
  ctx->ReleaseObject(u->OpIncrement(ctx));
  EXPECT_EQ(u->GetPosition(), 17u);
  EXPECT_EQ(u->GetWindowLength(), 0u);
  EXPECT_EQ(u->GetDataAddress(), nullptr);
  KSTypedArrayPointer* z = MakePointer(buffer, kElementInt32, 0);
  // At position 0 the decrement changes neither the position nor the length; the window must not
  // grow beyond its 16 bytes.
  ctx->ReleaseObject(z->OpDecrement(ctx));
  EXPECT_EQ(z->GetPosition(), 0u);
  EXPECT_EQ(z->GetWindowLength(), 16u);
  // A step forward and back, 0 to 4 to 0, restores the full length, so the 4 bytes given up by the
  // increment are regained.
  ctx->ReleaseObject(z->OpIncrement(ctx));
  ctx->ReleaseObject(z->OpDecrement(ctx));
  EXPECT_EQ(z->GetPosition(), 0u);
  EXPECT_EQ(z->GetWindowLength(), 16u);

  // The casts give the braced list a single element type, which the range loop needs to deduce it.
  for (KSObject* o : {static_cast<KSObject*>(p), end, four, five, minusOne, static_cast<KSObject*>(u),
                      static_cast<KSObject*>(z), static_cast<KSObject*>(buffer)})
    ctx->ReleaseObject(o);
}

TEST_F(ArrayBufferNativeTest, AlignmentAndPointerText) {
  KSArrayBuffer* buffer = MakeBuffer(16);
  KSObject::AddRef(buffer);
  KSObject* p = ctx->NewTypedArrayPointer(buffer, kElementInt32, 2, -1);
  // Byte 2 is not a multiple of the 4-byte element, so an exception is left pending, yet a pointer
  // is still returned. The caller therefore has an object to release as well as an exception to
  // clear.
  EXPECT_EQ(Taken(), u"アライメントエラー");
  ASSERT_NE(p, nullptr);
  // The position is kept as given, not rounded to an element, which leaves 16 - 2 = 14 bytes in
  // the text below.
  EXPECT_EQ(ks_cast<KSTypedArrayPointer>(p)->GetPosition(), 2u);
  // The texts name no host address.
  EXPECT_EQ(ObjectText(p), u"pointer:{buffer:{16bytes},offset:2,length:14,type:int32}");
  EXPECT_EQ(ObjectText(buffer), u"buffer:{16bytes}");
  // A buffer that was never allocated must also be able to give its text.
  auto* empty = new KSArrayBuffer(ctx->GetBuiltinClass(kBuiltinArrayBuffer));
  EXPECT_EQ(ObjectText(empty), u"buffer:{0bytes}");
  ctx->ReleaseObject(empty);
  ctx->ReleaseObject(p);
  ctx->ReleaseObject(buffer);
}

TEST_F(ArrayBufferNativeTest, DuplicateCopiesOwnedBytesAndSharesAttachedOnes) {
  KSArrayBuffer* buffer = MakeBuffer(16);
  // The last byte is marked before the request for only 10 bytes. The copy must still have 16
  // bytes with the 7 at index 15.
  buffer->GetMemory()[15] = 7;
  ASSERT_TRUE(buffer->Allocate(10));
  auto* copy = ks_cast<KSArrayBuffer>(buffer->Duplicate(ctx));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetSize(), 16u);
  // Different addresses show that the bytes were copied and not shared.
  EXPECT_NE(copy->GetMemory(), buffer->GetMemory());
  EXPECT_EQ(copy->GetMemory()[15], 7);

  uint8_t outside[4] = {1, 2, 3, 4};
  // Attached bytes belong to the caller. The duplicate points at the same array, so the array has
  // to outlive the use of both buffers.
  buffer->AttachMemory(outside, 4);
  auto* shared = ks_cast<KSArrayBuffer>(buffer->Duplicate(ctx));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->GetMemory(), outside);
  EXPECT_EQ(shared->GetSize(), 4u);
  for (KSObject* o : {buffer, copy, shared}) ctx->ReleaseObject(o);
}

TEST_F(ArrayBufferNativeTest, NativeAddressesNeedTheirBytes) {
  KSArrayBuffer* buffer = MakeBuffer(96);
  // The window runs from byte 64 to 96 and so holds 32 bytes. A request for 64 is refused
  // outright, not shortened.
  KSTypedArrayPointer* p = MakePointer(buffer, kElementUint8, 64);
  KSObject* arguments[] = {p};
  // The list reads the array it was given and keeps no copy, so storing into arguments[0] further
  // down changes what the same args object sees.
  KSContext::SArgList args(arguments, 1);
  EXPECT_EQ(args.GetBufferPointer(0, 64), nullptr);
  EXPECT_EQ(args.GetBufferPointer(0, 32), buffer->GetMemory() + 64);
  // A value no call would give here, so the check shows that GetBuffer wrote the size.
  uint32_t bytes = 99;
  EXPECT_EQ(args.GetBuffer(0, &bytes), buffer->GetMemory() + 64);
  EXPECT_EQ(bytes, 32u);
  ASSERT_TRUE(buffer->Allocate(128));
  EXPECT_EQ(args.GetBufferPointer(0, 64), nullptr);  // the window is still 32 bytes
  // The length is fixed when a pointer is made: this one, made after the growth, covers 128 - 64 =
  // 64 bytes, while p keeps its 32.
  KSTypedArrayPointer* wide = MakePointer(buffer, kElementUint8, 64);
  arguments[0] = wide;
  EXPECT_EQ(args.GetBufferPointer(0, 64), buffer->GetMemory() + 64);
  // A buffer that shrank under the window gives no address.
  ASSERT_TRUE(buffer->Allocate(70));
  // Six bytes (64 to 69) are still there, but a request for even one is refused, because the whole
  // 64-byte window no longer fits in the buffer.
  EXPECT_EQ(args.GetBufferPointer(0, 1), nullptr);
  EXPECT_EQ(args.GetBuffer(0, &bytes), nullptr);
  // The failing call sets the size to 0; it still held 32 from the call that succeeded.
  EXPECT_EQ(bytes, 0u);
  KSObject* notPointer = ctx->NewInteger(3, 7);
  arguments[0] = notPointer;
  EXPECT_EQ(args.GetBuffer(0, &bytes), nullptr);
  EXPECT_EQ(bytes, 0u);
  for (KSObject* o : {static_cast<KSObject*>(p), static_cast<KSObject*>(wide), notPointer,
                      static_cast<KSObject*>(buffer)})
    ctx->ReleaseObject(o);
}

// A reference number and a window made before the buffer changes follow
// the buffer's memory and size as they are at each access.
TEST_F(ArrayBufferNativeTest, StaleAddressesFollowTheBuffer) {
  KSArrayBuffer* buffer = MakeBuffer(16);
  KSTypedArrayPointer* p = MakePointer(buffer, kElementInt32, 0);
  KSObject* element = p->GetElementAt(ctx, 2);  // offset 8
  ASSERT_NE(element, nullptr);
  KSObject* value = ctx->NewInteger(77, 7);
  ctx->ReleaseObject(element->OpAssign(ctx, value));

  ASSERT_TRUE(buffer->Allocate(4096));  // the storage moves
  // Only the low byte changes. Reading 78 also needs the three zero bytes of the stored 77 to have
  // been carried over to the new storage.
  buffer->GetMemory()[8] = 78;
  int64_t read = 0;
  EXPECT_TRUE(element->AsInteger(read));
  EXPECT_EQ(read, 78);
  KSObject* again = p->GetElementAt(ctx, 2);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->AsInteger(read));
  EXPECT_EQ(read, 78);
  ctx->ReleaseObject(again);

  ASSERT_TRUE(buffer->Allocate(4));
  // The element at bytes 8 to 11 now lies outside the 4-byte buffer. Reading it just returns
  // false, while assigning to it gives null and raises an exception.
  EXPECT_FALSE(element->AsInteger(read));
  EXPECT_EQ(element->OpAssign(ctx, value), nullptr);
  EXPECT_EQ(Taken(), u"ヌルポインタへの代入です");
  EXPECT_EQ(p->GetElementAt(ctx, 2), nullptr);
  EXPECT_EQ(Taken(), u"指標が範囲外です");
  EXPECT_EQ(p->GetDataAddress(), nullptr);

  // Twelve bytes are exactly enough for element 2 (8 + 4), though fewer than the 16 the window was
  // made with. The existing element works again because it looks up the buffer's memory at each
  // access.
  uint8_t outside[12] = {};
  outside[8] = 5;
  buffer->AttachMemory(outside, 12);
  EXPECT_TRUE(element->AsInteger(read));
  EXPECT_EQ(read, 5);
  ctx->ReleaseObject(element->OpAssign(ctx, value));
  EXPECT_EQ(outside[8], 77);
  KSObject* last = p->GetElementAt(ctx, 2);
  ASSERT_NE(last, nullptr);
  ctx->ReleaseObject(last);
  // The same array attached with 8 bytes ends where element 2 begins, so the index is refused
  // although the memory behind it exists.
  buffer->AttachMemory(outside, 8);
  EXPECT_EQ(p->GetElementAt(ctx, 2), nullptr);
  EXPECT_EQ(Taken(), u"指標が範囲外です");
  EXPECT_FALSE(element->AsInteger(read));

  for (KSObject* o : {element, value, static_cast<KSObject*>(p), static_cast<KSObject*>(buffer)})
    ctx->ReleaseObject(o);
}

TEST_F(ArrayBufferNativeTest, OversizedConstructorsAllocateNothing) {
  // The hooks stay in force until the end of the test body, where the destructor restores them
  // before the fixture is torn down.
  kavren_test::RefusingLargeBlocks refusing;
  // 0x40000000 elements of 4 bytes are 2^32 bytes, which is 0 in 32 bits. A size computed that way
  // would pass as tiny, so the count has to be refused before the multiplication can wrap.
  EXPECT_EQ(RunScript(ctx, u"new Int32Pointer(0x40000000);"), u"!Int32Pointer の初期値が不正です");
  EXPECT_EQ(RunScript(ctx, u"new Float64Pointer(0x7FFFFFFF);"), u"!Float64Pointer の初期値が不正です");
  // Shows that the constructors refused the size themselves, and not because a huge allocation was
  // tried and failed.
  EXPECT_LT(refusing.GetLargestRequest(), size_t{1} << 20);
  // The assignment never takes place when the constructor throws, so p is still null.
  EXPECT_EQ(RunScript(ctx, u"Int32Pointer p; try { p = new Int32Pointer(0x40000000); } catch (Exception e) {} return \"\" + p;"),
            u"null");
}

TEST_F(ArrayBufferTest, ReferenceNumbersFromScript) {
  // Stored integers keep their low bits: 300 gives 44 in a byte, 40000 gives 40000 - 65536 =
  // -25536 in an Int16, and 1.0E10 gives 1410065408 in an Int32. Reals round to the nearest
  // integer with halves to even, so 2.5 becomes 2 and 3.5 becomes 4. "++" on the float element
  // works on the rounded value: 2.7 becomes 3, then 4. Division truncates toward zero (-7 / 2 is
  // -3, remainder -1), and ">>>" works on 64 bits, so -7 >>> 60 is 15.
  const Case cases[] = {
      {u"Int8Pointer p = new Int8Pointer(1); p[0] = 127; var r = ++p[0]; return \"\" + r + \",\" + p[0];", u"-128,-128"},
      {u"Uint8Pointer p = new Uint8Pointer(2); p[0] = 300; p[1] = -1; return \"\" + p[0] + \",\" + p[1];", u"44,255"},
      {u"Int16Pointer p = new Int16Pointer(1); p[0] = 40000; return p[0];", u"-25536"},
      {u"Uint16Pointer p = new Uint16Pointer(1); p[0] = -2; return p[0];", u"65534"},
      {u"Int32Pointer p = new Int32Pointer(3); p[0] = 2.5; p[1] = 3.5; p[2] = 1.0E10; return \"\" + p[0] + \",\" + p[1] + \",\" + p[2];",
       u"2,4,1410065408"},
      {u"Float32Pointer f = new Float32Pointer(1); f[0] = 2.7; var r = ++f[0]; return \"\" + r + \",\" + (f[0] == 4.0);", u"4,true"},
      {u"Uint32Pointer u = new Uint32Pointer(1); u[0] = -1; return u[0];", u"4294967295"},
      {u"Int32Pointer p = new Int32Pointer(1); p[0] = 5; return p[0] / 0;", u"!零除算エラー"},
      {u"Int32Pointer p = new Int32Pointer(1); p[0] = 5; return p[0] % 0;", u"!零除算エラー"},
      {u"Int32Pointer p = new Int32Pointer(1); p[0] = -7; return \"\" + p[0] / 2 + \",\" + p[0] % 2 + \",\" + (p[0] << 1) + \",\" + (p[0] >>> 60);",
       u"-3,-1,-14,15"},
      {u"Int32Pointer p = new Int32Pointer(1); p[0] = 6; return (p[0] * 2) + \",\" + (p[0] - 1) + \",\" + (p[0] & 3) + \",\" + (p[0] | 1) + \",\" + (p[0] ^ 5) + \",\" + ~p[0] + \",\" + -p[0];",
       u"12,5,2,7,3,-7,-6"},
      {u"Int32Pointer p = new Int32Pointer(1); p[0] = 6; return (p[0] < 7) + \",\" + (p[0] >= 7) + \",\" + (p[0] == 6) + \",\" + (p[0] != 6) + \",\" + (p[0] > 5.5);",
       u"true,false,true,false,true"},
      {u"Int32Pointer p = new Int32Pointer(1); p[0] = new ArrayBuffer(1);", u"!バッファへ書き込めないオブジェクトです"},
      {u"Int32Pointer p = new Int32Pointer(1); p[0] = 3; p[0] += 4; return p[0];", u"7"},
      {u"Float64Pointer d = new Float64Pointer(1); d[0] = 1.5; return d[0] * 2 == 3;", u"true"},
      {u"Int64Pointer q = new Int64Pointer(1); q[0] = 0x7FFFFFFFFFFFFFFF; return q[0] + 1;", u"-9223372036854775808"},
  };
  RunCases(cases, std::size(cases));
}

TEST_F(ArrayBufferNativeTest, ReferenceNumberConversions) {
  KSArrayBuffer* buffer = MakeBuffer(16);
  KSObject::AddRef(buffer);
  // The three numbers of this test lie side by side in the 16 bytes, at 0 to 3, 4 to 7 and 8 to
  // 15, so writing one leaves the others alone. Each takes over a reference to the buffer.
  auto* u32 = ks_cast<KSReferenceNumber>(ctx->NewReferenceNumber(buffer, 0, kElementUint32));
  ASSERT_NE(u32, nullptr);
  ASSERT_TRUE(u32->WriteInteger(4294967295LL));
  int64_t integer = 0;
  double real = 0;
  EXPECT_TRUE(u32->ReadInteger(integer));
  // All 32 bits are set; reading them as signed would give -1.
  EXPECT_EQ(integer, 4294967295LL);
  EXPECT_TRUE(u32->ReadDouble(real));
  EXPECT_EQ(real, 4294967295.0);
  EXPECT_TRUE(u32->IsInteger());
  EXPECT_FALSE(u32->IsNumber());
  // Little-endian whatever the host.
  EXPECT_EQ(buffer->GetMemory()[0], 0xFF);
  ASSERT_TRUE(u32->WriteInteger(0x01020304));
  EXPECT_EQ(buffer->GetMemory()[0], 4);
  EXPECT_EQ(buffer->GetMemory()[3], 1);

  // A float read as an integer: NaN and out of range give the minimum.
  KSObject::AddRef(buffer);
  auto* f32 = ks_cast<KSReferenceNumber>(ctx->NewReferenceNumber(buffer, 4, kElementFloat32));
  ASSERT_NE(f32, nullptr);
  // 3e9 is above 2147483647 and gives the minimum. The last row is the minimum itself, which is in
  // range and reads as the same value.
  const struct {
    double stored;
    int64_t read;
  } floats[] = {{2.5, 2}, {-2.5, -2}, {3e9, INT32_MIN}, {std::nan(""), INT32_MIN}, {-2147483648.0, INT32_MIN}};
  for (const auto& row : floats) {
    ASSERT_TRUE(f32->WriteDouble(row.stored));
    EXPECT_TRUE(f32->ReadInteger(integer));
    EXPECT_EQ(integer, row.read) << row.stored;
  }
  ASSERT_TRUE(f32->WriteDouble(1.0));
  KSObject* zero = ctx->NewInteger(0, 7);
  // A real divided by an integer zero gives infinity and raises nothing, unlike the integer
  // division further down.
  KSObject* quotient = f32->OpDivide(ctx, zero);
  ASSERT_NE(quotient, nullptr);
  EXPECT_TRUE(quotient->AsDouble(real));
  EXPECT_TRUE(std::isinf(real));
  EXPECT_FALSE(ctx->HasException());

  // The minimum 64-bit value divided by -1 wraps instead of trapping.
  KSObject::AddRef(buffer);
  auto* i64 = ks_cast<KSReferenceNumber>(ctx->NewReferenceNumber(buffer, 8, kElementInt64));
  ASSERT_TRUE(i64->WriteInteger(INT64_MIN));
  KSObject* minusOne = ctx->NewInteger(-1, 7);
  // The true quotient, 2^63, does not fit in 64 bits, and a plain machine division can trap on it.
  // The remainder needs the same care, though its value is simply 0.
  KSObject* divided = i64->OpDivide(ctx, minusOne);
  KSObject* remainder = i64->OpModulo(ctx, minusOne);
  ASSERT_NE(divided, nullptr);
  ASSERT_NE(remainder, nullptr);
  EXPECT_TRUE(divided->AsInteger(integer));
  EXPECT_EQ(integer, INT64_MIN);
  EXPECT_TRUE(remainder->AsInteger(integer));
  EXPECT_EQ(integer, 0);

  // Division by zero replaces an exception already pending.
  ctx->ThrowException(u"earlier");
  EXPECT_EQ(i64->OpDivide(ctx, zero), nullptr);
  EXPECT_EQ(Taken(), u"零除算エラー");

  // Clone shares the element; Duplicate gives the value.
  KSObject* clone = i64->Clone(ctx);
  KSObject* value = i64->Duplicate(ctx);
  // Writing after both copies were made tells them apart: the clone reads the new 12, and the
  // duplicate keeps the old minimum.
  ASSERT_TRUE(i64->WriteInteger(12));
  EXPECT_TRUE(clone->AsInteger(integer));
  EXPECT_EQ(integer, 12);
  EXPECT_TRUE(value->AsInteger(integer));
  EXPECT_EQ(integer, INT64_MIN);

  for (KSObject* o : {static_cast<KSObject*>(u32), static_cast<KSObject*>(f32), static_cast<KSObject*>(i64), zero,
                      quotient, minusOne, divided, remainder, clone, value, static_cast<KSObject*>(buffer)})
    ctx->ReleaseObject(o);
}

}  // namespace

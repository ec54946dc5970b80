#include "common/qlncs/qlncs_executable_module_maker.h"

#include <cmath>
#include <cstring>

#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "zsl/zsl_bytes.h"

namespace ZCSMirel2 {

ZSL_IMPLEMENT_NAMED_CLASS(ExecutableModuleMaker, "ZCSMirel2::ExecutableModuleMaker")

namespace {

using namespace ZCSMirel2Processor;

// The packed group's lane-wise "not equal" compare, used against #zero.
constexpr uint8_t kPackedCompareNotEqual = 0x42;

// The memory forms, in the order {bp indexed, bp, indexed with
// displacement, indexed, displacement, plain}.
constexpr uint8_t kLoadOpcodes[6] = {kOpLoadLocalIndexed,  kOpLoadLocal,  kOpLoadIndexedDisplaced,
                                     kOpLoadIndexed,       kOpLoadDisplaced, kOpLoad};
constexpr uint8_t kStoreOpcodes[6] = {kOpStoreLocalIndexed, kOpStoreLocal, kOpStoreIndexedDisplaced,
                                      kOpStoreIndexed,      kOpStoreDisplaced, kOpStore};
// Base registers the mode byte can name; higher ones go through the index.
constexpr uint8_t kBaseFieldLimit = 16;
constexpr uint8_t kIndexedBaseField = REG_ZP;

constexpr uint32_t kJumpLength = InstructionLength(kOpJump);
constexpr uint32_t kConditionalJumpLength = InstructionLength(kOpJumpIfTrue);
static_assert(InstructionLength(kOpJumpIfFalse) == kConditionalJumpLength);
// A text's address in the constant image: the slot bits are filled in by
// Relocate.
constexpr uint32_t kConstSegment = kSegmentConst << 24;
constexpr double kPi = 3.14159265358979323846;
constexpr double kPiTolerance = 1e-14;

void Append(MSystem::SSmartBuffer& stream, const void* bytes, uint32_t count) {
  stream.Seek(0, 2);
  if (count) stream.Write(bytes, count);
}

}  // namespace

ExecutableModuleMaker::~ExecutableModuleMaker() { m_arraySourcePosition.FreeStorage(); }

void ExecutableModuleMaker::Clear() {
  ExecutableModule::Clear();
  // The open function's record went with the table.
  m_strFunction.FreeBuffer();
  m_pCurrentFunction = nullptr;
}

void ExecutableModuleMaker::InitializeHeader() {
  m_header = MODULE_HEADER{};
  m_header.header0 = kMakerHeader0;
  m_header.header1 = kMakerHeader1;
  m_header.header2 = kMakerHeader2;
}

void ExecutableModuleMaker::BeginFunction(const char16_t* name) {
  FUNCTION_INFO info;
  info.flags = kFunctionCompile;
  info.offsetCode = GetCodePosition();
  int32_t at = m_tableFunction.SetAt(name, info);
  m_pCurrentFunction = at < 0 ? nullptr : &m_tableFunction.GetValueAt(static_cast<uint32_t>(at));
  m_strFunction = name ? name : u"";
}

void ExecutableModuleMaker::EndFunction() {
  if (m_pCurrentFunction && !m_strFunction.IsEmpty())
    m_pCurrentFunction->sizeCode = static_cast<int32_t>(GetCodePosition() - m_pCurrentFunction->offsetCode);
  m_strFunction.FreeBuffer();
}

void ExecutableModuleMaker::CancelFunction() {
  int32_t at = m_tableFunction.Find(m_strFunction.GetString());
  if (at >= 0) m_tableFunction.RemoveAt(static_cast<uint32_t>(at));
  m_strFunction.FreeBuffer();
  m_pCurrentFunction = nullptr;
}

void ExecutableModuleMaker::AddSourcePosition(uint32_t offset, uint32_t codeRecord, uint32_t position) {
  const SOURCE_POSITION entry = {offset, codeRecord, position};
  const uint32_t count = m_arraySourcePosition.GetLength();
  if (count == 0 || m_arraySourcePosition[count - 1].offsetCode <= offset) {
    m_arraySourcePosition.Add(entry);
    return;
  }
  uint32_t lo = 0, hi = count;  // the first entry whose offset is greater
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (m_arraySourcePosition[mid].offsetCode > offset)
      hi = mid;
    else
      lo = mid + 1;
  }
  m_arraySourcePosition.Insert(lo, entry);
}

const ExecutableModuleMaker::SOURCE_POSITION* ExecutableModuleMaker::FindSourcePosition(uint32_t offset) const {
  const uint32_t count = m_arraySourcePosition.GetLength();
  if (count == 0) return nullptr;
  uint32_t lo = 0, hi = count;  // the first entry whose offset is greater
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (m_arraySourcePosition[mid].offsetCode > offset)
      hi = mid;
    else
      lo = mid + 1;
  }
  return &m_arraySourcePosition[lo == 0 ? 0 : lo - 1];
}

uint32_t ExecutableModuleMaker::InternNakedFunction(const char16_t* name) {
  int32_t position = m_arrayNakedFunction.Find(name);
  if (position >= 0) return static_cast<uint32_t>(position);
  return m_arrayNakedFunction.Add(new MSystem::SString(name ? name : u""));
}

void ExecutableModuleMaker::AddNakedReference(uint32_t offset) { m_arrayNakedReference.Add(offset); }

namespace {

void DropOffsetsFrom(ExecutableModule::OffsetList& list, uint32_t offset) {
  for (uint32_t i = list.GetLength(); i-- > 0;)
    if (list[i] >= offset) list.RemoveAt(i);
}

}  // namespace

void ExecutableModuleMaker::DropCodeFrom(uint32_t offset) {
  if (offset >= GetCodePosition()) return;
  m_streamCode.Seek(offset, 0);
  m_streamCode.SetEndOfFile();
  m_streamCode.Seek(0, 2);
  for (uint32_t i = m_arraySourcePosition.GetLength(); i-- > 0;)
    if (m_arraySourcePosition[i].offsetCode >= offset) m_arraySourcePosition.RemoveAt(i);
  for (OffsetList* list : {&m_arrayCodeRelocation, &m_arrayGlobalRelocation, &m_arrayConstRelocation,
                           &m_arraySharedRelocation, &m_arrayClassReference, &m_arrayNakedReference})
    DropOffsetsFrom(*list, offset);
  for (ReferenceTable* table :
       {&m_tableFunctionReference, &m_tableGlobalReference, &m_tableConstReference, &m_tableSharedReference})
    for (uint32_t i = 0; i < table->GetLength(); ++i) DropOffsetsFrom(table->GetValueAt(i), offset);
}

// --- emitters

void ExecutableModuleMaker::EmitWord(uint32_t value) {
  uint8_t bytes[4];
  zslStore32(bytes, value);
  Append(m_streamCode, bytes, 4);
}

void ExecutableModuleMaker::EmitMove(uint8_t dst, uint8_t src) {
  if (dst != src) EmitBytes3(kOpMove, dst, src);
}

void ExecutableModuleMaker::EmitLoadImmediate(uint8_t reg, uint64_t value) {
  uint8_t bytes[10] = {kOpMoveImmediate, reg};
  zslStore64(bytes + 2, value);
  Append(m_streamCode, bytes, sizeof bytes);
}

void ExecutableModuleMaker::EmitLoadInteger(uint8_t reg, int64_t value) {
  if (value == 0)
    EmitBytes3(kOpMove, reg, REG_ZERO);
  else if (value == 1)
    EmitBytes3(kOpMove, reg, REG_ONE);
  else if (value == -1)
    EmitBytes3(kOpMove, reg, REG_FILL);
  else if (value >= -INT32_MAX && value <= INT32_MAX)
    EmitAddImmediate(reg, REG_ZERO, static_cast<int32_t>(value));
  else
    EmitLoadImmediate(reg, static_cast<uint64_t>(value));
}

void ExecutableModuleMaker::EmitLoadReal(uint8_t reg, double value) {
  if (value == 0.0) {
    EmitBytes3(kOpMove, reg, REG_ZERO);  // -0.0 too
  } else if (value == 1.0) {
    EmitBytes3(kOpMove, reg, REG_DOUBLE_ONE);
  } else if (std::fabs(value - kPi) < kPiTolerance) {
    EmitBytes3(kOpMove, reg, REG_DOUBLE_PI);
  } else {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    EmitLoadImmediate(reg, bits);
  }
}

void ExecutableModuleMaker::EmitLoadString(uint8_t, const char16_t* text) {
  if (!text) {
    EmitLoadInteger(REG_ACC, 0);
    return;
  }
  if (m_streamConst.GetLength() & 1) {
    const uint8_t pad = 0;
    Append(m_streamConst, &pad, 1);
  }
  const uint32_t offset = static_cast<uint32_t>(m_streamConst.GetLength());
  const uint32_t units = MSystem::SString::GetTextLength(text);
  // Units are stored little-endian as the host holds them.
  Append(m_streamConst, text, units * 2);
  const uint8_t terminator[4] = {};
  Append(m_streamConst, terminator, sizeof terminator);
  EmitLoadImmediate(REG_ACC, MakeAddress(kConstSegment, offset));
  m_arrayConstRelocation.Add(GetCodePosition() - 8);
}

void ExecutableModuleMaker::EmitAddImmediate(uint8_t dst, uint8_t src, int32_t value) {
  EmitBytes3(kOpAddImmediate, dst, src);
  EmitWord(static_cast<uint32_t>(value));
}

void ExecutableModuleMaker::EmitMulImmediate(uint8_t dst, uint8_t src, int32_t value) {
  EmitBytes3(kOpMulImmediate, dst, src);
  EmitWord(static_cast<uint32_t>(value));
}

uint32_t ExecutableModuleMaker::EmitAddSP(int32_t value) {
  const uint8_t opcode = kOpAddSp;
  Append(m_streamCode, &opcode, 1);
  const uint32_t at = GetCodePosition();
  EmitWord(static_cast<uint32_t>(value));
  return at;
}

void ExecutableModuleMaker::EmitPush(uint8_t reg) { EmitBytes2(kOpPush, reg); }
void ExecutableModuleMaker::EmitPop(uint8_t reg) { EmitBytes2(kOpPop, reg); }
void ExecutableModuleMaker::EmitPushRange(uint8_t reg, uint8_t count) { EmitBytes3(kOpPushRange, reg, count); }
void ExecutableModuleMaker::EmitPopRange(uint8_t reg, uint8_t count) { EmitBytes3(kOpPopRange, reg, count); }

uint32_t ExecutableModuleMaker::EmitJump(uint32_t target) {
  const uint32_t p = GetCodePosition();
  const uint8_t opcode = kOpJump;
  Append(m_streamCode, &opcode, 1);
  EmitWord(target - (p + kJumpLength));
  return GetCodePosition();
}

uint32_t ExecutableModuleMaker::EmitJumpIfTrue(uint8_t reg, uint32_t target) {
  const uint32_t p = GetCodePosition();
  EmitBytes2(kOpJumpIfTrue, reg);
  EmitWord(target - (p + kConditionalJumpLength));
  return GetCodePosition();
}

uint32_t ExecutableModuleMaker::EmitJumpIfFalse(uint8_t reg) {
  const uint32_t p = GetCodePosition();
  EmitBytes2(kOpJumpIfFalse, reg);
  EmitWord(0u - (p + kConditionalJumpLength));
  return GetCodePosition();
}

void ExecutableModuleMaker::EmitNakedCall(const char16_t* name) {
  const uint32_t number = InternNakedFunction(name);
  const uint8_t opcode = kOpSysCall;
  Append(m_streamCode, &opcode, 1);
  AddNakedReference(GetCodePosition());
  EmitWord(number);
}

void ExecutableModuleMaker::EmitReturn() {
  const uint8_t opcode = kOpReturn;
  Append(m_streamCode, &opcode, 1);
}

void ExecutableModuleMaker::EmitMathOp(uint8_t operation, uint8_t dst, uint8_t src) {
  EmitBytes4(kOpMath, operation, dst, src);
}

void ExecutableModuleMaker::EmitMaskNonZero() {
  EmitBytes4(kOpPacked, kPackedCompareNotEqual, static_cast<uint8_t>(REG_ACC), static_cast<uint8_t>(REG_ZERO));
}

void ExecutableModuleMaker::EmitBytes2(uint8_t b0, uint8_t b1) {
  const uint8_t bytes[] = {b0, b1};
  Append(m_streamCode, bytes, sizeof bytes);
}
void ExecutableModuleMaker::EmitBytes3(uint8_t b0, uint8_t b1, uint8_t b2) {
  const uint8_t bytes[] = {b0, b1, b2};
  Append(m_streamCode, bytes, sizeof bytes);
}
void ExecutableModuleMaker::EmitBytes4(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t bytes[] = {b0, b1, b2, b3};
  Append(m_streamCode, bytes, sizeof bytes);
}
void ExecutableModuleMaker::EmitBytes(const void* bytes, uint32_t count) { Append(m_streamCode, bytes, count); }

void ExecutableModuleMaker::EmitMemory(const uint8_t opcodes[6], uint8_t reg, uint8_t mode, uint8_t base, int32_t disp,
                                       int32_t index) {
  uint8_t field = base;
  if (base >= kBaseFieldLimit) {
    field = kIndexedBaseField;
    index = base;
  }
  const uint8_t modeByte = static_cast<uint8_t>(field << 3 | mode);
  const auto indexByte = static_cast<uint8_t>(index);
  if (field == REG_BP) {
    if (index >= 0)
      EmitBytes4(opcodes[0], mode, indexByte, reg);
    else
      EmitBytes3(opcodes[1], mode, reg);
    EmitWord(static_cast<uint32_t>(disp));
  } else if (index >= 0) {
    if (disp != 0) {
      EmitBytes4(opcodes[2], modeByte, indexByte, reg);
      EmitWord(static_cast<uint32_t>(disp));
    } else {
      EmitBytes4(opcodes[3], modeByte, indexByte, reg);
    }
  } else if (disp != 0) {
    EmitBytes3(opcodes[4], modeByte, reg);
    EmitWord(static_cast<uint32_t>(disp));
  } else {
    EmitBytes3(opcodes[5], modeByte, reg);
  }
}

void ExecutableModuleMaker::EmitLoad(uint8_t dst, uint8_t mode, uint8_t base, int32_t disp, int32_t index) {
  EmitMemory(kLoadOpcodes, dst, mode, base, disp, index);
}

void ExecutableModuleMaker::EmitStore(uint8_t src, uint8_t mode, uint8_t base, int32_t disp) {
  EmitMemory(kStoreOpcodes, src, mode, base, disp, -1);
}

// --- patches

void ExecutableModuleMaker::PatchUInt32(uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  zslStore32(bytes, value);
  PatchBytes(offset, bytes, sizeof bytes);
}

void ExecutableModuleMaker::PatchJump(uint32_t after, uint32_t target) { PatchUInt32(after - 4, target - after); }

// A patch rewrites code already written: one that does not lie wholly
// inside it (a wrong offset, a jump patched with an "after" below 4) is
// dropped, so it can neither grow the code nor move the code position.
void ExecutableModuleMaker::PatchBytes(uint32_t offset, const void* bytes, uint32_t count) {
  if (count && uint64_t{offset} + count <= m_streamCode.GetLength()) m_streamCode.WriteAt(offset, bytes, count);
  m_streamCode.Seek(0, 2);
}

// --- images

uint32_t ExecutableModuleMaker::FinishImages() {
  MSystem::SSmartBuffer* streams[] = {&m_streamCode, &m_streamGlobal, &m_streamConst, &m_streamShared};
  Buffer* images[] = {&m_imageCode, &m_imageGlobal, &m_imageConst, &m_imageShared};
  bool ok = true;
  for (uint32_t i = 0; i < 4 && ok; ++i) {
    const uint32_t length = static_cast<uint32_t>(streams[i]->GetLength());
    ok = images[i]->Allocate(length, 0) == 0 && streams[i]->ReadAt(0, images[i]->GetBuffer(), length) == length;
  }
  // Companion 0 is the native entry table: no entries yet.
  ok = ok && m_imageCode.AllocateCompanions() == 0;
  if (!ok) {
    for (Buffer* image : images) image->Free();
    return 1;
  }
  if (m_imageCode.GetCompanion0()) std::memset(m_imageCode.GetCompanion0(), 0, m_imageCode.GetCapacity());
  if (m_imageCode.GetCompanion1()) m_streamCode.ReadAt(0, m_imageCode.GetCompanion1(), m_imageCode.GetLength());
  return 0;
}

}  // namespace ZCSMirel2

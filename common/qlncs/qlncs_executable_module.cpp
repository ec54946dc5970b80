#include "common/qlncs/qlncs_executable_module.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "common/qlncs/jit/zcs_jit_native_compiler.h"
#include "common/qlncs/jit/zcs_jit_x86_generic_assembler.h"
#include "common/qlncs/jit/zcs_jit_x86_sse2_assembler.h"
#include "common/qlncs/qlncs_native_calls.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "platform/clock.h"
#include "platform/jit_arena.h"
#include "system/s_chunk_file.h"
#include "system/s_file_interface.h"
#include "system/s_trace.h"
#include "zsl/zsl_bytes.h"

namespace ZCSMirel2 {

ZSL_IMPLEMENT_NAMED_CLASS(ExecutableModule, "ZCSMirel2::ExecutableModule")

namespace {

static_assert(std::endian::native == std::endian::little, "names are read as little-endian UTF-16 in place");

constexpr uint32_t kSlotMask = 0x00FFFFFF;
constexpr uint32_t kKindMask = 0xFF000000;
constexpr uint32_t kAddressBytes = 8;
constexpr uint32_t kOperandBytes = 4;
// Fixed bytes ahead of the name in a symbol or function record.
constexpr uint32_t kRecordWords = 4;
constexpr uint32_t kNoNumber = UINT32_MAX;

// The entries a file gives one table, from all its chunks, stored into
// the table in one pass when the reading ends: a sorted array takes
// entries inserted out of order in quadratic time, and so did storing
// each chunk on its own (many one-entry chunks took minutes). They are
// sorted (stably: of equal names the later wins, as when inserted one by
// one) and merged with the table's own elements by moving pointers.
template <class T>
class TableBatch {
 public:
  using Table = MSystem::SStringKeyedArray<T>;
  using Element = typename Table::Element;

  TableBatch() = default;
  TableBatch(const TableBatch&) = delete;
  TableBatch& operator=(const TableBatch&) = delete;
  ~TableBatch() {
    for (uint32_t i = 0; i < m_items.GetLength(); ++i) delete m_items[i];
  }

  bool Add(const char16_t* name, const T& value) {
    Element* element = new Element(name, value);
    if (!element) return false;
    m_items.Add(element);
    return true;
  }

  // False when memory ran out; the table is then as it was.
  bool StoreInto(Table& table) {
    const uint32_t count = m_items.GetLength();
    if (count == 0) return true;
    Sort();
    MSystem::SArray<void*>& stored = table;
    const uint32_t old = stored.GetLength();
    MSystem::SArray<void*> merged;
    merged.Reserve(old + count);
    if (!merged.GetData() || merged.GetCapacity() < old + count) return false;
    uint32_t a = 0;
    for (uint32_t b = 0; b < count; ++b) {
      Element* item = m_items[b];
      if (b + 1 < count && Compare(item, m_items[b + 1]) == 0) continue;  // a later equal name replaces it
      while (a < old && Compare(static_cast<Element*>(stored[a]), item) < 0) merged.Add(stored[a++]);
      if (a < old && Compare(static_cast<Element*>(stored[a]), item) == 0) delete static_cast<Element*>(stored[a++]);
      merged.Add(item);
      m_items[b] = nullptr;  // the table owns it now
    }
    while (a < old) merged.Add(stored[a++]);
    stored = static_cast<MSystem::SArray<void*>&&>(merged);
    return true;
  }

 private:
  static int32_t Compare(const Element* a, const Element* b) {
    return MSystem::SSortedStringArray::CompareText(&a->key, b->key.GetString());
  }
  void Sort() {
    Element** first = m_items.GetData();
    std::stable_sort(first, first + m_items.GetLength(), [](const Element* a, const Element* b) { return Compare(a, b) < 0; });
  }

  MSystem::SArray<Element*> m_items;
};

// The reader's chunk file. Counts are checked against the bytes left in
// the current chunk before anything is allocated for them, so a forged
// count fails as a short read instead of asking for memory.
class ModuleChunkFile : public MSystem::SChunkFile {
 public:
  uint64_t Left() {
    uint64_t position = GetPosition(), length = GetLength();
    return length > position ? length - position : 0;
  }
  // The body length the current chunk's head gives; the window the chunk
  // file opens is cut at the parent's end, so a larger value means the
  // body is cut short.
  uint64_t DeclaredLength() {
    const CHUNK* chunk = Current();
    if (!chunk || chunk->dataStart < 8) return 0;
    uint64_t position = m_pFile->GetPosition();
    uint8_t word[8];
    m_pFile->Seek(static_cast<int64_t>(chunk->dataStart - 8), 0);
    uint32_t got = 0;  // the file may hand the word out in short reads
    while (got < sizeof word)
      if (uint32_t n = m_pFile->Read(word + got, sizeof word - got); n && n <= sizeof word - got)
        got += n;
      else
        break;
    m_pFile->Seek(static_cast<int64_t>(position), 0);
    return got == sizeof word ? zslLoad64(word) : UINT64_MAX;
  }
  // The current chunk holds the body its head declares. One that runs
  // past its parent (the file) is cut there by the chunk file, and would
  // swallow the chunks behind it.
  bool IsWhole() { return DeclaredLength() == GetLength(); }
  bool ReadAll(void* buffer, uint64_t bytes) {
    auto* to = static_cast<uint8_t*>(buffer);
    while (bytes) {
      uint32_t step = bytes > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(bytes);
      uint32_t got = Read(to, step);
      if (got == 0) return false;
      to += got;
      bytes -= got;
    }
    return true;
  }
  bool ReadWord(uint32_t& value) {
    uint8_t bytes[4];
    if (!ReadAll(bytes, sizeof bytes)) return false;
    value = zslLoad32(bytes);
    return true;
  }
  // A count of records of at least unit bytes each that the chunk can hold.
  bool ReadCount(uint32_t& count, uint32_t unit) {
    return ReadWord(count) && uint64_t{count} * unit <= Left();
  }
  bool ReadString(MSystem::SString& text) {
    uint32_t count;
    if (!ReadCount(count, 2)) return false;
    if (count == 0) {
      text.FreeBuffer();
      return true;
    }
    char16_t* units = text.GetBuffer(count);
    if (!units || !ReadAll(units, uint64_t{count} * 2)) return false;
    // Names are texts: a zero unit ends one, so every name compares the
    // same way as a stored string and as a search key.
    uint32_t length = 0;
    while (length < count && units[length]) ++length;
    text.ReleaseBuffer(static_cast<int32_t>(length));
    return true;
  }
  // A list with a non-zero count replaces the target; count 0 leaves it.
  bool ReadOffsetList(ExecutableModule::OffsetList& target) {
    uint32_t count;
    if (!ReadCount(count, 4)) return false;
    if (count == 0) return true;
    ExecutableModule::OffsetList list;
    list.SetLength(count);
    if (!ReadAll(list.GetData(), uint64_t{count} * 4)) return false;
    target = static_cast<ExecutableModule::OffsetList&&>(list);
    return true;
  }
  // Appends names; a naked-name table refuses the trusted prefix.
  bool ReadStringTable(MSystem::SSortedStringArray& names, bool naked) {
    uint32_t count;
    if (!ReadCount(count, 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      MSystem::SString* name = new MSystem::SString;
      if (!name) return false;
      // A trusted name is refused also in the forms that import resolution
      // turns into it (":" and "::" become "_", so ":_nks_x" is "__nks_x").
      if (!ReadString(*name) ||
          (naked && MSystem::SString::CompareTextPrefix(ConvertImportName(name->GetString()).c_str(),
                                                        ExecutableModule::kTrustedNakedPrefix) == 0)) {
        delete name;
        return false;
      }
      names.Append(name);  // the index is sorted once, when it is next searched
    }
    return true;
  }
  bool ReadReferenceTable(TableBatch<ExecutableModule::OffsetList>& batch) {
    uint32_t count;
    if (!ReadCount(count, 8)) return false;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
      MSystem::SString name;
      ExecutableModule::OffsetList offsets;
      ok = ReadString(name) && ReadOffsetList(offsets) && batch.Add(name.GetString(), offsets);
    }
    return ok;
  }
};

bool ReadSymbols(ModuleChunkFile& chunk, TableBatch<ExecutableModule::SYMBOL_INFO>& batch) {
  uint32_t count;
  if (!chunk.ReadCount(count, kRecordWords * 4 + 4)) return false;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    uint8_t words[kRecordWords * 4] = {};
    MSystem::SString name;
    ok = chunk.ReadAll(words, sizeof words) && chunk.ReadString(name);
    ExecutableModule::SYMBOL_INFO info = {zslLoad32(words), zslLoad32(words + 4), zslLoad32(words + 8),
                                          zslLoad32(words + 12)};
    ok = ok && batch.Add(name.GetString(), info);
  }
  return ok;
}

// The attribute block is taken as far as the chunk holds it; an attribute
// whose head is cut off ends it, one whose data is cut off keeps its size
// word and the bytes there.
void ParseAttributes(ExecutableModule::FUNCTION_INFO& info) {
  const uint32_t length = info.bytesAttribute.GetLength();
  const uint8_t* bytes = info.bytesAttribute.GetData();
  uint32_t at = 0;
  while (length - at >= 8) {
    ExecutableModule::FUNCTION_ATTRIBUTE attribute;
    attribute.tag = zslLoad32(bytes + at);
    attribute.size = zslLoad32(bytes + at + 4);
    attribute.offset = at + 8;
    uint32_t room = length - attribute.offset;
    attribute.present = attribute.size < room ? attribute.size : room;
    info.arrayAttribute.Add(attribute);
    at = attribute.offset + attribute.present;
  }
}

bool ReadFunctions(ModuleChunkFile& chunk, TableBatch<ExecutableModule::FUNCTION_INFO>& batch) {
  uint32_t count;
  if (!chunk.ReadCount(count, kRecordWords * 4 + 4)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t words[kRecordWords * 4];
    MSystem::SString name;
    if (!chunk.ReadAll(words, sizeof words) || !chunk.ReadString(name)) return false;
    ExecutableModule::FUNCTION_INFO info;
    info.flags = zslLoad32(words);
    info.offsetCode = zslLoad32(words + 4);
    info.sizeCode = static_cast<int32_t>(zslLoad32(words + 8));
    info.sizeAttribute = zslLoad32(words + 12);
    uint64_t left = chunk.Left();
    uint32_t present = info.sizeAttribute < left ? info.sizeAttribute : static_cast<uint32_t>(left);
    if (present) {
      info.bytesAttribute.SetLength(present);
      chunk.ReadAll(info.bytesAttribute.GetData(), present);  // the chunk holds them
      ParseAttributes(info);
    }
    if (!batch.Add(name.GetString(), info)) return false;
  }
  return true;
}

// An image is the whole body: a head that declares 4 GiB or more, or more
// than the file holds, fails, as does memory that cannot be had.
bool ReadImage(ModuleChunkFile& chunk, Buffer& image) {
  uint64_t declared = chunk.DeclaredLength();
  uint64_t length = chunk.GetLength();
  if (declared > UINT32_MAX || declared != length) return false;
  if (image.Allocate(static_cast<uint32_t>(length), 0)) {
    image.Free();
    return false;
  }
  return chunk.ReadAll(image.GetBuffer(), length);
}

bool ReadHeader(ModuleChunkFile& chunk, ExecutableModule::MODULE_HEADER& header) {
  uint8_t bytes[ExecutableModule::kHeaderWords * 4];
  uint32_t got = 0;
  while (got < sizeof bytes) {
    uint32_t n = chunk.Read(bytes + got, sizeof bytes - got);
    if (n == 0) break;
    got += n;
  }
  uint32_t words[ExecutableModule::kHeaderWords];
  std::memcpy(words, &header, sizeof words);
  for (uint32_t i = 0; (i + 1) * 4 <= got; ++i) words[i] = zslLoad32(bytes + 4 * i);
  std::memcpy(&header, words, sizeof words);
  return true;
}

bool ReadNativeImports(ModuleChunkFile& chunk, ExecutableModule& module) {
  while (chunk.Descend(nullptr) == 0) {
    if (!chunk.IsWhole()) return false;
    if (chunk.IsCurrentChunkID(ExecutableModule::kChunkNakedFunction) &&
        (!chunk.ReadStringTable(module.m_arrayNakedFunction, true) ||
         !chunk.ReadOffsetList(module.m_arrayNakedReference)))
      return false;
    chunk.Ascend();
  }
  return true;
}

// The table entries of the whole file, stored into the module's tables
// once, when the reading ends (successfully or not).
struct PendingTables {
  TableBatch<ExecutableModule::FUNCTION_INFO> functions;
  TableBatch<ExecutableModule::SYMBOL_INFO> symbols;
  TableBatch<ExecutableModule::OffsetList> functionReferences;
  TableBatch<ExecutableModule::OffsetList> globalReferences;
  TableBatch<ExecutableModule::OffsetList> constReferences;
  TableBatch<ExecutableModule::OffsetList> sharedReferences;

  bool StoreInto(ExecutableModule& module) {
    bool ok = functions.StoreInto(module.m_tableFunction);
    ok = symbols.StoreInto(module.m_tableSymbol) && ok;
    ok = functionReferences.StoreInto(module.m_tableFunctionReference) && ok;
    ok = globalReferences.StoreInto(module.m_tableGlobalReference) && ok;
    ok = constReferences.StoreInto(module.m_tableConstReference) && ok;
    return sharedReferences.StoreInto(module.m_tableSharedReference) && ok;
  }
};

bool ReadLinks(ModuleChunkFile& chunk, ExecutableModule& module, PendingTables& pending) {
  uint32_t flags;
  if (!chunk.ReadWord(flags)) return false;
  const bool code = (flags & ExecutableModule::kLinkHasCode) != 0;
  if (!chunk.ReadOffsetList(module.m_arrayGlobalRelocation) || !chunk.ReadOffsetList(module.m_arrayConstRelocation) ||
      !chunk.ReadOffsetList(module.m_arraySharedRelocation) ||
      (code && !chunk.ReadOffsetList(module.m_arrayCodeRelocation)))
    return false;
  return chunk.ReadReferenceTable(pending.globalReferences) && chunk.ReadReferenceTable(pending.constReferences) &&
         chunk.ReadReferenceTable(pending.sharedReferences) &&
         (!code || chunk.ReadReferenceTable(pending.functionReferences));
}

bool ReadChunk(ModuleChunkFile& chunk, ExecutableModule& module, PendingTables& pending) {
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkHeader)) return ReadHeader(chunk, module.m_header);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkImageCode)) return ReadImage(chunk, module.m_imageCode);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkImageGlobal)) return ReadImage(chunk, module.m_imageGlobal);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkImageConst)) return ReadImage(chunk, module.m_imageConst);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkImageShared)) return ReadImage(chunk, module.m_imageShared);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkInitFunction))
    return chunk.ReadOffsetList(module.m_arrayInitFunction) && chunk.ReadOffsetList(module.m_arrayFinalFunction);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkClassInfo))
    return chunk.ReadStringTable(module.m_arrayClassName, false);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkSymbolInfo)) return ReadSymbols(chunk, pending.symbols);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkFunctionInfo)) return ReadFunctions(chunk, pending.functions);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkClassReference))
    return chunk.ReadOffsetList(module.m_arrayClassReference);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkLink)) return ReadLinks(chunk, module, pending);
  if (chunk.IsCurrentChunkID(ExecutableModule::kChunkImportNative)) return ReadNativeImports(chunk, module);
  return true;  // unknown chunks are skipped
}

bool ListFits(const ExecutableModule::OffsetList& list, uint64_t length, uint32_t bytes) {
  for (uint32_t i = 0; i < list.GetLength(); ++i)
    if (uint64_t{list[i]} + bytes > length) return false;
  return true;
}

bool TableFits(const ExecutableModule::ReferenceTable& table, uint64_t length) {
  for (uint32_t i = 0; i < table.GetLength(); ++i)
    if (!ListFits(table.GetValueAt(i), length, kAddressBytes)) return false;
  return true;
}

void ClearList(ExecutableModule::OffsetList& list) {
  list.Clear();
  list.FreeStorage();
}

template <class Table>
void ClearTable(Table& table) {
  table.RemoveAt(0, table.GetLength());
  table.FreeStorage();
}

uint32_t WithSlot(uint32_t segment, uint32_t slot) { return (segment & kKindMask) | (slot & kSlotMask); }

// Compiling and giving back code buffers, one thread at a time: two
// run-time compiles of one module would free each other's buffers. The
// world lock does not serialise them (lockers share it).
std::recursive_mutex& CompileMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

ExecutableModule::~ExecutableModule() {
  DeleteCodeBuffers();
  delete m_pFileOpener;
  m_pFileOpener = nullptr;
}

void ExecutableModule::DeleteCodeBuffers() {
  std::lock_guard<std::recursive_mutex> compiling(CompileMutex());
  uint8_t* code = m_imageCode.GetBuffer();
  const uint8_t* original = m_imageCode.GetCompanion1();
  if (m_countPatched && code && original) {
    // No context may run a native-entry byte whose stub is going away, nor prepare
    // a run with the bitmap freed below.
    ZCSMirel2Processor::AutoLockAllContexts world;
    const uint32_t length = std::min(m_imageCode.GetLength(), m_entryBitmap.GetLength() * 8);
    for (uint32_t o = 0; o < length; ++o)
      if (m_entryBitmap[o >> 3] >> (o & 7) & 1) code[o] = original[o];
    m_imageCode.SetEntryBitmap(nullptr);
  }
  m_imageCode.SetEntryBitmap(nullptr);
  m_entryBitmap.Clear();
  m_entryBitmap.FreeStorage();
  m_countPatched = 0;
  if (m_bOwnCodeBuffer) delete m_pCodeBuffer;
  if (m_bOwnColdCodeBuffer) delete m_pColdCodeBuffer;
  m_pCodeBuffer = nullptr;
  m_pColdCodeBuffer = nullptr;
  m_bOwnCodeBuffer = false;
  m_bOwnColdCodeBuffer = false;
}

bool ExecutableModule::ReadCodeWord(uint32_t offset, uint32_t& value) const {
  if (!m_imageCode.GetBuffer() || uint64_t{offset} + 4 > m_imageCode.GetLength()) return false;
  value = zslLoad32(m_imageCode.GetBuffer() + offset);
  return true;
}

bool ExecutableModule::WriteCodeWord(uint32_t offset, uint32_t value) {
  if (!m_imageCode.GetBuffer() || uint64_t{offset} + 4 > m_imageCode.GetLength()) return false;
  zslStore32(m_imageCode.GetBuffer() + offset, value);
  return true;
}

void ExecutableModule::Clear() {
  // The patched bytes go back while the image is still there.
  DeleteCodeBuffers();
  m_imageCode.Free();
  m_imageGlobal.Free();
  m_imageConst.Free();
  m_imageShared.Free();
  ClearList(m_arrayInitFunction);
  ClearList(m_arrayFinalFunction);
  m_arrayClassName.RemoveAt(0, m_arrayClassName.GetLength());
  m_arrayNakedFunction.RemoveAt(0, m_arrayNakedFunction.GetLength());
  ClearTable(m_tableFunction);
  ClearTable(m_tableSymbol);
  ClearList(m_arrayCodeRelocation);
  ClearList(m_arrayGlobalRelocation);
  ClearList(m_arrayConstRelocation);
  ClearList(m_arraySharedRelocation);
  ClearList(m_arrayClassReference);
  ClearList(m_arrayNakedReference);
  ClearList(m_arrayClassNumber);
  ClearList(m_arrayNakedNumber);
  ClearTable(m_tableFunctionReference);
  ClearTable(m_tableGlobalReference);
  ClearTable(m_tableConstReference);
  ClearTable(m_tableSharedReference);
}

uint32_t ExecutableModule::ReadModule(MSystem::SFileInterface* file) {
  Clear();
  m_header = MODULE_HEADER{};
  if (!file) return 1;
  ModuleChunkFile chunk;
  if (chunk.Open(file, false, 0, nullptr)) return 1;
  PendingTables pending;
  bool ok = true;
  while (ok && chunk.Descend(nullptr) == 0) {
    ok = chunk.IsWhole() && ReadChunk(chunk, *this, pending);
    chunk.Ascend();
  }
  chunk.Close();
  ok = pending.StoreInto(*this) && ok;
  if (!ok) return 1;
  // Chunks come in any order, so the places in the code are checked once
  // the code image is known.
  const uint64_t length = m_imageCode.GetLength();
  const OffsetList* addresses[] = {&m_arrayCodeRelocation, &m_arrayGlobalRelocation, &m_arrayConstRelocation,
                                   &m_arraySharedRelocation};
  for (const OffsetList* list : addresses)
    if (!ListFits(*list, length, kAddressBytes)) return 1;
  if (!ListFits(m_arrayClassReference, length, kOperandBytes) || !ListFits(m_arrayNakedReference, length, kOperandBytes))
    return 1;
  const ReferenceTable* tables[] = {&m_tableFunctionReference, &m_tableGlobalReference, &m_tableConstReference,
                                    &m_tableSharedReference};
  for (const ReferenceTable* table : tables)
    if (!TableFits(*table, length)) return 1;
  return 0;
}

void ExecutableModule::MapNumbers(const MSystem::SSortedStringArray& names, MSystem::SSortedStringArray& machineNames,
                                  const OffsetList& operands, const OffsetList& local) {
  const uint32_t count = names.GetLength();
  if (count == 0) return;
  auto text = [&names](uint32_t i) {
    const MSystem::SString* name = names.GetAt(i);
    return name ? name->GetString() : u"";
  };
  // Names the machine has keep their numbers; the missing ones are
  // appended in the module's order, a repeated name once, and the machine's
  // index is sorted once (inserting each name into it would cost the
  // index's length every time).
  OffsetList map, missing;
  map.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t position = machineNames.Find(text(i));
    map[i] = position < 0 ? kNoNumber : static_cast<uint32_t>(position);
    if (position < 0) missing.Add(i);
  }
  if (missing.GetLength()) {
    uint32_t* first = missing.GetData();
    std::stable_sort(first, first + missing.GetLength(), [&names](uint32_t a, uint32_t b) {
      const MSystem::SString* name = names.GetAt(b);
      return MSystem::SSortedStringArray::CompareText(names.GetAt(a), name ? name->GetString() : u"") < 0;
    });
    // first[k]'s earliest equal name: the first of its run.
    OffsetList earliest;
    earliest.SetLength(count);
    for (uint32_t k = 0; k < missing.GetLength(); ++k) {
      const bool repeat = k > 0 && MSystem::SSortedStringArray::CompareText(names.GetAt(first[k - 1]), text(first[k])) == 0;
      earliest[first[k]] = repeat ? earliest[first[k - 1]] : first[k];
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (map[i] != kNoNumber) continue;
      if (earliest[i] != i) {
        map[i] = map[earliest[i]];
        continue;
      }
      MSystem::SString* copy = new MSystem::SString(text(i));
      if (copy) map[i] = machineNames.Append(copy);
    }
    machineNames.RebuildIndex();
  }
  // A number past the names stays as it is; a name the machine could not
  // take (no memory) leaves the operand at its local number.
  for (uint32_t i = 0; i < operands.GetLength() && i < local.GetLength(); ++i) {
    const uint32_t number = local[i];
    if (number == kNoNumber || number >= count) continue;
    WriteCodeWord(operands[i], map[number] != kNoNumber ? map[number] : number);
  }
}

void ExecutableModule::SaveLocalNumbers(const OffsetList& operands, OffsetList& local) const {
  // Operands not yet seen (or not readable before) give their number from
  // the code, which no mapping has written there.
  if (local.GetLength() > operands.GetLength()) local.SetLength(operands.GetLength());
  for (uint32_t i = 0; i < operands.GetLength(); ++i) {
    if (i < local.GetLength() && local[i] != kNoNumber) continue;
    uint32_t number;
    if (!ReadCodeWord(operands[i], number)) number = kNoNumber;
    if (i < local.GetLength())
      local[i] = number;
    else
      local.Add(number);
  }
}

void ExecutableModule::Relocate(uint32_t slot, MSystem::SSortedStringArray& classNames,
                                MSystem::SSortedStringArray& nakedNames) {
  m_indexModule = static_cast<int32_t>(slot);
  // Compiled code holds the operands it was compiled from as immediates:
  // it goes before they change (the module runs interpreted until it is
  // compiled again).
  if (m_pCodeBuffer) DeleteCodeBuffers();
  // Before any address is patched, so an operand that overlaps one keeps
  // the number the file gave it.
  SaveLocalNumbers(m_arrayClassReference, m_arrayClassNumber);
  SaveLocalNumbers(m_arrayNakedReference, m_arrayNakedNumber);
  const OffsetList* lists[] = {&m_arrayCodeRelocation, &m_arrayGlobalRelocation, &m_arrayConstRelocation,
                               &m_arraySharedRelocation};
  for (const OffsetList* list : lists)
    for (uint32_t i = 0; i < list->GetLength(); ++i) {
      const uint32_t high = (*list)[i] + 4;
      uint32_t segment;
      if ((*list)[i] <= UINT32_MAX - 4 && ReadCodeWord(high, segment)) WriteCodeWord(high, WithSlot(segment, slot));
    }
  MapNumbers(m_arrayClassName, classNames, m_arrayClassReference, m_arrayClassNumber);
  MapNumbers(m_arrayNakedFunction, nakedNames, m_arrayNakedReference, m_arrayNakedNumber);
  for (uint32_t i = 0; i < m_tableSymbol.GetLength(); ++i) {
    SYMBOL_INFO& symbol = m_tableSymbol.GetValueAt(i);
    symbol.addrHigh = WithSlot(symbol.addrHigh, slot);
  }
}

uint32_t ExecutableModule::LinkReferences(const ModuleArray& modules) {
  if (m_pCodeBuffer) DeleteCodeBuffers();  // as in Relocate
  uint32_t unresolved = 0;
  const ReferenceTable* tables[] = {&m_tableFunctionReference, &m_tableGlobalReference, &m_tableConstReference,
                                    &m_tableSharedReference};
  for (const ReferenceTable* table : tables) {
    const bool functions = table == &m_tableFunctionReference;
    for (uint32_t e = 0; e < table->GetLength(); ++e) {
      const char16_t* name = table->GetKeyAt(e).GetString();
      bool found = false;
      uint32_t low = 0, high = 0;
      for (uint32_t slot = 0; slot < modules.GetLength() && !found; ++slot) {
        const ExecutableModule* module = modules[slot];
        if (!module) continue;
        if (functions) {
          if (const FUNCTION_INFO* info = module->m_tableFunction.FindValue(name)) {
            low = info->offsetCode;
            high = WithSlot(kSegmentCode << 24, slot);
            found = true;
          }
        } else if (const SYMBOL_INFO* symbol = module->m_tableSymbol.FindValue(name)) {
          low = symbol->addrLow;
          high = symbol->addrHigh;
          found = true;
        }
      }
      if (!found) {
        ++unresolved;
        continue;
      }
      const OffsetList& offsets = table->GetValueAt(e);
      for (uint32_t i = 0; i < offsets.GetLength(); ++i) {
        const uint32_t o = offsets[i];
        if (uint64_t{o} + kAddressBytes > m_imageCode.GetLength()) continue;
        WriteCodeWord(o, low);
        WriteCodeWord(o + 4, high);
      }
    }
  }
  return unresolved;
}

uint32_t ExecutableModule::CompileNativeCode(uint8_t unchecked, uint64_t features) {
  using ZCSMirel2JIT::NativeCompiler;
  using ZCSMirel2JIT::X86CodeBuffer;
  std::lock_guard<std::recursive_mutex> compiling(CompileMutex());
  const uint64_t start = platform::TickCount64();
  MSystem::Trace("JIT compiling for x86 family CPU\n");
  DeleteCodeBuffers();
  const uint32_t length = m_imageCode.GetLength();
  if (!m_imageCode.GetBuffer() || length == 0 || m_imageCode.AllocateCompanions()) return 1;
  uint8_t* code = m_imageCode.GetBuffer();
  uint8_t* table = m_imageCode.GetCompanion0();
  std::memcpy(m_imageCode.GetCompanion1(), code, length);
  // Every x86-64 processor has SSE2: the mask alone decides.
  const bool sse2 = (features & 0x10) != 0;
  if (sse2) MSystem::Trace("enabled SSE2 instruction set\n");
  auto* main = new X86CodeBuffer;
  auto* cold = new X86CodeBuffer;
  m_pCodeBuffer = main;
  m_pColdCodeBuffer = cold;
  m_bOwnCodeBuffer = m_bOwnColdCodeBuffer = true;
  ZCSMirel2JIT::X86GenericAssembler genericMain, genericCold;
  ZCSMirel2JIT::X86SSE2Assembler sse2Main, sse2Cold;
  ZCSMirel2JIT::X86GenericAssembler& mainAsm = sse2 ? sse2Main : genericMain;
  ZCSMirel2JIT::X86GenericAssembler& coldAsm = sse2 ? sse2Cold : genericCold;
  mainAsm.output = mainAsm.mainBuffer = main;
  mainAsm.outOfLineBuffer = cold;
  coldAsm.output = coldAsm.mainBuffer = cold;
  coldAsm.outOfLineBuffer = nullptr;
  mainAsm.unchecked = coldAsm.unchecked = unchecked;
  MSystem::Trace("start JIT compiling...");
  NativeCompiler compiler;
  compiler.SetAssemblers(&mainAsm, &coldAsm);
  // Entries as absolute code offsets; a byte claimed by an earlier record
  // is not compiled again (overlapping functions would patch each other).
  std::vector<NativeCompiler::Entry> entries;
  std::vector<uint8_t> claimed((length + 7) / 8, 0);
  auto isClaimed = [&claimed](uint32_t o) { return claimed[o >> 3] >> (o & 7) & 1; };
  bool failed = false;
  for (uint32_t i = 0; i < m_tableFunction.GetLength() && !failed; ++i) {
    const FUNCTION_INFO& info = m_tableFunction.GetValueAt(i);
    if (!(info.flags & 0x20) || info.sizeCode <= 0) continue;
    const uint32_t offset = info.offsetCode;
    const auto size = static_cast<uint32_t>(info.sizeCode);
    if (uint64_t{offset} + size > length) continue;
    // Every byte looked at is claimed, by a refused or skipped record too:
    // records lying over the same bytes are not scanned again, so the work
    // stays bound by the image's length, not records times length.
    uint32_t free = offset;
    while (free < offset + size && !isClaimed(free)) ++free;
    for (uint32_t o = offset; o < free; ++o) claimed[o >> 3] |= static_cast<uint8_t>(1u << (o & 7));
    if (free < offset + size) continue;
    compiler.SetFunction(code + offset, table + offset, offset, size);
    if (!compiler.Prescan()) continue;
    compiler.Compile();
    if (main->Failed() || cold->Failed() || !compiler.Bound()) {
      failed = true;
      break;
    }
    for (const NativeCompiler::Entry& e : compiler.Entries()) entries.push_back({offset + e.position, e.stub});
  }
  compiler.FreeLabels();
  if (!mainAsm.FinishCode() || !coldAsm.FinishCode()) failed = true;
  if (!failed && !entries.empty()) {
    m_entryBitmap.SetLength((length + 7) / 8);
    std::memset(m_entryBitmap.GetData(), 0, m_entryBitmap.GetLength());
    const uint8_t* base = platform::JitArenaBase();
    ZCSMirel2Processor::g_pNativeCodeBase.store(base);
    // Contexts may already run the module (initialisers start threads):
    // each byte turns native-entry only after its table word and bitmap bit.
    ZCSMirel2Processor::AutoLockAllContexts world;
    m_imageCode.SetEntryBitmap(m_entryBitmap.GetData());
    for (const NativeCompiler::Entry& e : entries) {
      zslStore32(table + e.position, static_cast<uint32_t>(e.stub - base));
      m_entryBitmap[e.position >> 3] |= static_cast<uint8_t>(1u << (e.position & 7));
      code[e.position] = ZCSMirel2Processor::kOpNativeEntry;
    }
    m_countPatched = static_cast<uint32_t>(entries.size());
  }
  MSystem::Trace("finished %d [ms]\n", static_cast<int>(platform::TickCount64() - start));
  return failed ? 1 : 0;
}

const char16_t* ExecutableModule::FindFunctionByOffset(uint32_t offset, const FUNCTION_INFO** record) const {
  for (uint32_t i = 0; i < m_tableFunction.GetLength(); ++i) {
    const FUNCTION_INFO& info = m_tableFunction.GetValueAt(i);
    if (info.sizeCode < 0 || offset < info.offsetCode) continue;
    if (offset - info.offsetCode < static_cast<uint32_t>(info.sizeCode)) {
      if (record) *record = &info;
      return m_tableFunction.GetKeyAt(i).GetString();
    }
  }
  if (record) *record = nullptr;
  return nullptr;
}

}  // namespace ZCSMirel2

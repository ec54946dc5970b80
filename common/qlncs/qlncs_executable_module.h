// ZCSMirel2::ExecutableModule: a module of machine code with its data
// images and the tables that bind it to a machine.
//
// File: a Zelto chunk file whose top-level chunks, in any order, are
//   "header  " nine uint32 words (MODULE_HEADER); missing words keep their
//              defaults, bytes past the ninth word are ignored
//   "image   " "imgglobl" "imgconst" "imgshare"   the images, byte for byte
//   "initnfnc" offset list of initialisers, then of finalisers
//   "classinf" string table of class names (appended)
//   "symblinf" count, then {info0, info1, addrLow, addrHigh, name}
//   "funcinfo" count, then {flags, offsetCode, sizeCode, sizeAttribute, name,
//              sizeAttribute bytes of {tag, size, size bytes}}
//   "refclass" offset list of class-number operands
//   "linkex64" flags, the global, constant, shared (and, with flag 0x8, code)
//              relocation lists, then the global, constant, shared (and
//              function) reference tables {name, offset list}
//   "impnativ" sub-chunks; "nakedfnc": string table of naked-function names
//              (appended), then the offset list of their operands
// A string is a uint32 count of UTF-16 units and the units (a zero unit
// ends the name read from it); an offset list a uint32 count and that many
// uint32 code offsets; all little-endian and unpadded. Unknown chunks and
// sub-chunks are skipped. A chunk whose head declares more bytes than its
// parent holds fails the load: cut at the file's end, it would swallow the
// chunks behind it.
//
// Rules a loaded module keeps: every address offset o (relocation lists,
// reference tables) has o + 8 within the code image and every class or
// naked operand o + 4; no naked name begins with "__nks_" (those functions
// trust host pointers and are only reached through the compiler's own
// builder). A list with a non-zero count replaces the list it goes to;
// table entries are kept in name order, a repeated name replacing the
// record. Patching never writes outside the code image.
#pragma once
#include <cstdint>

#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"
#include "system/s_array.h"
#include "system/s_sorted_string_array.h"
#include "system/s_string.h"
#include "system/s_string_keyed_array.h"
#include "zsl/zsl_object.h"

namespace MSystem {
class SFileInterface;
class SFileOpener;
}  // namespace MSystem

namespace ZCSMirel2 {

class ExecutableModule : public ZSLObject {
  ZSL_DECLARE_CLASS(ExecutableModule, ZSLObject)
 public:
  // Chunk identifiers (8 characters, blank-padded).
  static constexpr const char* kChunkHeader = "header  ";
  static constexpr const char* kChunkImageCode = "image   ";
  static constexpr const char* kChunkImageGlobal = "imgglobl";
  static constexpr const char* kChunkImageConst = "imgconst";
  static constexpr const char* kChunkImageShared = "imgshare";
  static constexpr const char* kChunkInitFunction = "initnfnc";
  static constexpr const char* kChunkClassInfo = "classinf";
  static constexpr const char* kChunkSymbolInfo = "symblinf";
  static constexpr const char* kChunkFunctionInfo = "funcinfo";
  static constexpr const char* kChunkClassReference = "refclass";
  static constexpr const char* kChunkLink = "linkex64";
  static constexpr const char* kChunkImportNative = "impnativ";
  static constexpr const char* kChunkNakedFunction = "nakedfnc";

  // "linkex64" flag: the code relocation list and the function reference
  // table follow.
  static constexpr uint32_t kLinkHasCode = 0x8;
  // Function flag: the just-in-time compiler compiles the function.
  static constexpr uint32_t kFunctionCompile = 0x20;
  // Naked names a module file may not import.
  static constexpr const char16_t* kTrustedNakedPrefix = u"__nks_";

  static constexpr uint32_t kHeaderWords = 9;
  static constexpr uint32_t kDefaultStackSize = 4096;
  static constexpr uint32_t kDefaultHeapBlockSize = 4096;
  static constexpr int32_t kNoOffset = -1;

  struct MODULE_HEADER {
    uint32_t header0 = 0;
    uint32_t header1 = 0;
    uint32_t header2 = 0;
    uint32_t header3 = 0;
    uint32_t sizeStack = kDefaultStackSize;
    uint32_t sizeHeapBlock = kDefaultHeapBlockSize;
    int32_t offsetMain = kNoOffset;
    int32_t offsetStaticInitialize = kNoOffset;
    int32_t header8 = kNoOffset;
  };
  static_assert(sizeof(MODULE_HEADER) == kHeaderWords * 4);

  // An attribute of a function: its tag and size word, and where its data
  // lies in the function's attribute bytes. Only the bytes the file held
  // are stored (present <= size); the rest of the size reads as zero.
  struct FUNCTION_ATTRIBUTE {
    uint32_t tag;
    uint32_t size;
    uint32_t offset;
    uint32_t present;
  };
  struct FUNCTION_INFO {
    uint32_t flags = 0;
    uint32_t offsetCode = 0;
    int32_t sizeCode = 0;
    uint32_t sizeAttribute = 0;
    MSystem::SArray<FUNCTION_ATTRIBUTE> arrayAttribute;
    MSystem::SArray<uint8_t> bytesAttribute;

    // Byte i of an attribute's data; 0 past the bytes present.
    uint8_t GetAttributeByte(const FUNCTION_ATTRIBUTE& attribute, uint32_t i) const {
      return i < attribute.present ? bytesAttribute[attribute.offset + i] : 0;
    }
  };
  struct SYMBOL_INFO {
    uint32_t info0;
    uint32_t info1;
    uint32_t addrLow;
    uint32_t addrHigh;
  };
  using OffsetList = MSystem::SArray<uint32_t>;
  // A REFERENCE_ENTRY is {name, offsets}: the table's key and value.
  using ReferenceTable = MSystem::SStringKeyedArray<OffsetList>;
  using REFERENCE_ENTRY = ReferenceTable::Element;
  using FunctionTable = MSystem::SStringKeyedArray<FUNCTION_INFO>;
  using SymbolTable = MSystem::SStringKeyedArray<SYMBOL_INFO>;
  using ModuleArray = MSystem::SArray<ExecutableModule*>;

  ExecutableModule() = default;
  ExecutableModule(const ExecutableModule&) = delete;
  ExecutableModule& operator=(const ExecutableModule&) = delete;
  ~ExecutableModule() override;

  // --- the module's slots, in order
  // Binds the module to a slot: the slot bits of every relocated address
  // and symbol, class and naked numbers mapped into the machine's tables
  // (names it lacks are appended).
  virtual void Relocate(uint32_t slot, MSystem::SSortedStringArray& classNames,
                        MSystem::SSortedStringArray& nakedNames);
  // Writes the addresses of the referenced functions and symbols, taken
  // from the first module in slot order that defines each name; returns
  // the number of names none defines.
  virtual uint32_t LinkReferences(const ModuleArray& modules);
  // Empties images, lists and tables and drops native code; the header,
  // the slot and the file opener stay.
  virtual void Clear();
  // Empties the module and reads a module file from the file's current
  // position (the file stays the caller's). 0, or 1 when the file is no
  // module, any table is cut short or names a place outside the code.
  virtual uint32_t ReadModule(MSystem::SFileInterface* file);
  // Compiles the functions flagged 0x20 whose code lies inside the image
  // and patches their entry points (under the world lock, after the code
  // is sealed; table and bitmap before each native-entry byte). A function the
  // compiler refuses, or one overlapping another, stays interpreted; when
  // executable memory runs out nothing is patched. 0, or 1 when nothing
  // could be compiled (no image, no memory).
  virtual uint32_t CompileNativeCode(uint8_t unchecked, uint64_t features);
  // The code bytes now patched to kOpNativeEntry.
  uint32_t GetPatchedEntryCount() const { return m_countPatched; }

  // The function whose code holds the offset (name order; functions with a
  // negative size are never found): its name, or null. record, when given,
  // receives its record or null.
  const char16_t* FindFunctionByOffset(uint32_t offset, const FUNCTION_INFO** record = nullptr) const;
  uint32_t GetStackSize() const { return m_header.sizeStack; }

  int32_t m_indexModule = -1;
  MODULE_HEADER m_header;
  DualBufferObject m_imageCode;
  BufferObject m_imageGlobal;
  BufferObject m_imageConst;
  BufferObject m_imageShared;
  OffsetList m_arrayInitFunction;
  OffsetList m_arrayFinalFunction;
  MSystem::SSortedStringArray m_arrayClassName;
  MSystem::SSortedStringArray m_arrayNakedFunction;
  FunctionTable m_tableFunction;
  SymbolTable m_tableSymbol;
  MSystem::SFileOpener* m_pFileOpener = nullptr;
  OffsetList m_arrayCodeRelocation;
  OffsetList m_arrayGlobalRelocation;
  OffsetList m_arrayConstRelocation;
  OffsetList m_arraySharedRelocation;
  OffsetList m_arrayClassReference;
  OffsetList m_arrayNakedReference;
  ReferenceTable m_tableFunctionReference;
  ReferenceTable m_tableGlobalReference;
  ReferenceTable m_tableConstReference;
  ReferenceTable m_tableSharedReference;
  // The just-in-time compiler's main and cold code, each deleted through
  // its ZSLObject root when owned.
  ZSLObject* m_pCodeBuffer = nullptr;
  bool m_bOwnCodeBuffer = false;
  ZSLObject* m_pColdCodeBuffer = nullptr;
  bool m_bOwnColdCodeBuffer = false;
  // Bit o set: code offset o is patched and its entry-table word is valid.
  MSystem::SArray<uint8_t> m_entryBitmap;
  uint32_t m_countPatched = 0;

 protected:
  // The 32-bit word at a code offset, when all four bytes lie inside the
  // code image.
  bool ReadCodeWord(uint32_t offset, uint32_t& value) const;
  bool WriteCodeWord(uint32_t offset, uint32_t value);
  // Maps the numbers at the operand offsets from the module's names to
  // the machine's (appending the names it lacks). The module's own numbers
  // are kept in local on the first Relocate, so a module attached again
  // (after a detach, or to another machine) maps from them and not from
  // the numbers an earlier machine wrote.
  void MapNumbers(const MSystem::SSortedStringArray& names, MSystem::SSortedStringArray& machineNames,
                  const OffsetList& operands, const OffsetList& local);
  // Keeps the module-local numbers of operands not yet kept.
  void SaveLocalNumbers(const OffsetList& operands, OffsetList& local) const;
  // Gives the patched bytes back from companion 1 (under the world lock)
  // and drops the native code.
  void DeleteCodeBuffers();

  // The module-local class and naked numbers of the operands, in the order
  // of m_arrayClassReference and m_arrayNakedReference; filled by Relocate.
  OffsetList m_arrayClassNumber;
  OffsetList m_arrayNakedNumber;
};

}  // namespace ZCSMirel2

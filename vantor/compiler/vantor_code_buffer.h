// The compiled code of one function: 16-byte instruction words, the
// objects the code refers to (kept alive here), a share of the source file
// it came from, and two position tables:
// - the source map: words [codeBegin, codeEnd) came from the characters
//   [sourceBegin, sourceEnd) of the source;
// - the local scopes: a table of variables live over [first, end) of the
//   words.
// Every range is half-open and compares as unsigned 32-bit numbers. A word
// inserted into emitted code moves both tables (InsertCode): a begin above
// the insertion index and an end at or above it grow by one, so the new
// word joins the stretch it lands in, also at a stretch's end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vantor/vantor_local_var.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LFunctionObj;
class LSourceFile;
struct LInstructionDesc;

class LCodeBuffer : public Object, public std::enable_shared_from_this<LCodeBuffer> {
 public:
  // One instruction: operation code, two small operands, the operator code
  // (op3), a 32-bit immediate and an 8-byte operand word.
  struct Word {
    uint8_t code;
    uint8_t sop1;
    uint8_t sop2;
    uint8_t op3;
    int32_t imm;
    union {
      int64_t integer;
      uint64_t word;
      double number;
      void* pointer;
    } imop;
  };
  static_assert(sizeof(Word) == 16, "instruction words are 16 bytes");
  static_assert(offsetof(Word, code) == 0 && offsetof(Word, sop1) == 1 && offsetof(Word, sop2) == 2 &&
                    offsetof(Word, op3) == 3,
                "the four byte operands lead the word");
  static_assert(offsetof(Word, imm) == 4, "the immediate follows the four byte operands");
  static_assert(offsetof(Word, imop) == 8, "the operand word is the second half");

  // The local variables visible in [first, end) of the instructions (the
  // two indexes read as unsigned).
  struct LocalScope {
    std::shared_ptr<LLocalVarArray> variables;
    int32_t first = 0;
    int32_t end = 0;
  };

  // The words [codeBegin, codeEnd) came from the characters
  // [sourceBegin, sourceEnd) of the source: one per statement with code.
  struct SourceRange {
    uint32_t codeBegin;
    uint32_t codeEnd;
    uint32_t sourceBegin;
    uint32_t sourceEnd;
  };
  static_assert(sizeof(SourceRange) == 16, "a source range is four 32-bit indexes");

  // Every live code buffer is recorded, so that a code address read from a
  // script's stack word can be checked before it is run.
  LCodeBuffer();
  LCodeBuffer(const LCodeBuffer& other);
  LCodeBuffer& operator=(const LCodeBuffer&) = default;
  ~LCodeBuffer() override;
  // Whether code is null or a live code buffer.
  static bool IsLive(const void* code);
  // A number of this buffer's own for as long as it lives (a copy gets a
  // new one); texts show it instead of the buffer's address.
  uint64_t GetIdentity() const { return m_identity.value; }

  const Word* Begin() const { return m_code.data(); }
  const Word* End() const { return m_code.data() + m_code.size(); }
  size_t GetLength() const { return m_code.size(); }
  // The word at index; an index at or past the end throws
  // std::out_of_range (callers compare with GetLength first).
  const Word& GetWordAt(size_t index) const { return m_code.at(index); }

  // Keeps the object (one more reference) for as long as the code; returns
  // its index, the count before.
  int32_t AddObject(const LPtr<LObject>& object);

  void AddCode(const Word& word) { m_code.push_back(word); }
  // Inserts word before the one at index (index == length appends) and
  // moves the source map and the local scopes over it; false, nothing
  // changed, for an index past the end.
  bool InsertCode(uint32_t index, const Word& word);

  // Replaces the source file; the old share is let go.
  void SetSourceFile(std::shared_ptr<LSourceFile> file) { m_source = std::move(file); }
  std::shared_ptr<LSourceFile> GetSourceFile() const { return m_source; }
  void AddSourceRange(const SourceRange& range) { m_arraySourceRanges.push_back(range); }
  // The range holding the code index; else the one ending last at or
  // before it; else the one beginning first after it (the first of equals
  // each time); null without ranges.
  const SourceRange* FindSourceRangeOfCode(uint32_t index) const;
  // The first range whose source characters hold position; null when none.
  const SourceRange* FindCodeRange(uint32_t position) const;
  void AddLocalScope(std::shared_ptr<LLocalVarArray> variables, int32_t first, int32_t end) {
    m_localScopes.push_back({std::move(variables), first, end});
  }
  // Appends the scopes with first <= index < end, in the order kept, each
  // with a share of its table; scopes already in the vector stay.
  void GetLocalVarArraysAt(uint32_t index, std::vector<LocalScope>& scopes) const;

  // A 32-bit word the compiler keeps with the code.
  void SetReserved(uint32_t value) { m_reserved = value; }
  uint32_t GetReserved() const { return m_reserved; }

  // The template (null: empty) with each "%(name)" replaced by the text of
  // the word's field of that name; an unknown name gives "?". An object in
  // imop is read only when owner holds it (else "?"); a class or function
  // is read unless owner holds that pointer as an object of another kind.
  static LString FormatMnemonic(const char16_t* pattern, const Word& word, const LCodeBuffer* owner = nullptr);
  // The listing line of word at position in this buffer: mnemonic padded
  // to 16, operands, pop counts, and a comment at column 48 naming the
  // frame slot's variable or the virtual function called.
  LString FormatInstruction(const Word& word, int32_t position) const;
  // The same line from the given row of the instruction table.
  LString FormatInstruction(const LInstructionDesc& desc, const Word& word, int32_t position) const;

  std::vector<Word> m_code;
  uint32_t m_reserved = 0;
  std::vector<LPtr<LObject>> m_objects;
  LFunctionObj* m_pFunction = nullptr;  // the function whose body this is; not counted
  std::shared_ptr<LSourceFile> m_source;
  std::vector<SourceRange> m_arraySourceRanges;
  std::vector<LocalScope> m_localScopes;

 private:
  struct Identity {
    Identity();
    Identity(const Identity&) : Identity() {}
    Identity& operator=(const Identity&) { return *this; }
    uint64_t value;
  };
  Identity m_identity;
};

// Whether the opcode pushes one value: the push forms 24-30, the fetched
// addresses 31-33 and the loads 36-40 (the alignment checks 34 and 35 push
// nothing).
constexpr bool IsPushInstruction(uint32_t code) { return (code >= 24 && code <= 33) || (code >= 36 && code <= 40); }

}  // namespace Vantor

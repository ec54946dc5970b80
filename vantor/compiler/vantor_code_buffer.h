// The compiled code of one function: 16-byte instruction words, the
// objects the code refers to (kept alive here), a share of the source file
// it came from, and the local-variable scopes by instruction range.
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

  // The local variables visible in [first, end) of the instructions.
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
  void SetSourceFile(std::shared_ptr<LSourceFile> file) { m_source = std::move(file); }
  void AddSourceRange(const SourceRange& range) { m_arraySourceRanges.push_back(range); }
  // The range holding the code index; else the one ending last at or
  // before it; else the one beginning first after it (the first of equals
  // each time); null without ranges.
  const SourceRange* FindSourceRangeOfCode(uint32_t index) const;
  void AddLocalScope(std::shared_ptr<LLocalVarArray> variables, int32_t first, int32_t end) {
    m_localScopes.push_back({std::move(variables), first, end});
  }
  // Appends the scopes with first <= index < end, in the order kept, each
  // with a share of its table.
  void GetLocalVarArraysAt(int32_t index, std::vector<LocalScope>& scopes) const;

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
  std::vector<uint32_t> m_reserved;  // kept with the code; the compiler never touches it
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

}  // namespace Vantor

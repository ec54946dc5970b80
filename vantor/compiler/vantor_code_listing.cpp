// Instruction words back to text, one line per word, from the instruction
// table's templates. Names inside "%(" ")" are matched exactly; the line
// carries names and expression texts only (no addresses but a closure
// prototype's code identity).
#include <string>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_type.h"

namespace Vantor {

namespace {

// The names of the primitive codes 0-10 as the listing prints them.
constexpr const char16_t* kTypeNames[typeDouble + 1] = {u"boolean", u"byte", u"uint8", u"short", u"uint16", u"int",
                                                        u"uint",    u"long", u"ulong", u"float", u"double"};

std::u16string Decimal(int64_t value, bool sign) {
  LString text;
  text.IntegerOf(value);
  std::u16string out = text;
  if (sign && value >= 0) out.insert(out.begin(), u'+');
  return out;
}

// What the listing may read through imop. A constant object is read only
// when the listed buffer holds it (every object the code pushes is kept
// there), so a forged word never makes the listing follow a wild pointer;
// without a buffer no object is read. Classes and functions are the code's
// links into the machine: the listing follows them as the interpreter does,
// unless the buffer holds the pointer as an object of another kind.
enum class Reach { null, held, unknown };

Reach ReachOf(const void* pointer, const LCodeBuffer* owner, LObject** held) {
  *held = nullptr;
  if (!pointer) return Reach::null;
  if (owner) {
    for (const LPtr<LObject>& object : owner->m_objects) {
      if (object.Ptr() == pointer) {
        *held = object.Ptr();
        return Reach::held;
      }
    }
  }
  return Reach::unknown;
}

// The object's expression text when the buffer holds it, else "?".
LString ObjectText(const void* pointer, const LCodeBuffer* owner) {
  LObject* held = nullptr;
  const Reach reach = ReachOf(pointer, owner, &held);
  if (reach == Reach::unknown) return LString(u"?");
  LString text;
  LObject::ToExpression(text, held);
  return text;
}

// A class or function pointer: a held object of another kind is not read.
template <typename T>
T* LinkOf(void* pointer, const LCodeBuffer* owner, bool* readable) {
  LObject* held = nullptr;
  const Reach reach = ReachOf(pointer, owner, &held);
  *readable = true;
  if (reach == Reach::held) {
    T* typed = dynamic_cast<T*>(held);
    *readable = typed != nullptr;
    return typed;
  }
  return static_cast<T*>(pointer);
}

LString ExpandField(const LString& name, const LCodeBuffer::Word& word, const LCodeBuffer* owner) {
  const std::u16string& n = name;
  if (n == u"imm") return LString(Decimal(word.imm, false));
  if (n == u"+imm") return LString(Decimal(word.imm, true));
  if (n == u"imop.i") return LString(Decimal(word.imop.integer, false));
  if (n == u"+imop.i") return LString(Decimal(word.imop.integer, true));
  if (n == u"sop1") return LString(Decimal(word.sop1, false));
  if (n == u"sop2") return LString(Decimal(word.sop2, false));
  if (n == u"op3") return LString(Decimal(word.op3, false));
  if (n == u"op3.type") return LString(word.op3 <= typeDouble ? kTypeNames[word.op3] : u"obj");
  if (n == u"op3.operator") {
    const LCompiler::OperatorDesc* desc = LCompiler::GetOperatorDesc(word.op3);
    if (!desc) return LString(u"?");
    std::u16string out = u"op.";
    if (desc->name) out += desc->name;
    return LString(out);
  }
  if (n == u"imop") {
    if (word.op3 == typeBoolean) return LString((word.imop.word & 0xFF) ? u"true" : u"false");
    if (word.op3 <= typeUint64) return LString(Decimal(word.imop.integer, false));
    if (word.op3 <= typeDouble) {
      LString text;
      text.NumberOf(word.imop.number);
      return text;
    }
    return ObjectText(word.imop.pointer, owner);
  }
  if (n == u"imop.func") {
    bool readable = true;
    auto* function = LinkOf<LFunctionObj>(word.imop.pointer, owner, &readable);
    if (!readable) return LString(u"?");
    if (!function) return LString(u"null");
    LString text;
    function->GetFullName(text);
    return text;
  }
  if (n == u"imop.cls") {
    bool readable = true;
    auto* cls = LinkOf<LClass>(word.imop.pointer, owner, &readable);
    if (!readable) return LString(u"?");
    if (!cls) return LString(u"null");
    LString text;
    cls->GetFullName(text);
    return text;
  }
  if (n == u"imop.obj") return ObjectText(word.imop.pointer, owner);
  return LString(u"?");
}

// The comment column: the line is padded to 48 characters, then "  ; ".
void StartComment(std::u16string& line) {
  if (line.size() < 48) line.append(48 - line.size(), u' ');
  line += u"  ; ";
}

}  // namespace

LString LCodeBuffer::FormatMnemonic(const char16_t* pattern, const Word& word, const LCodeBuffer* owner) {
  return LString::Format(pattern ? pattern : u"",
                         [&word, owner](const LString& name) { return ExpandField(name, word, owner); });
}

LString LCodeBuffer::FormatInstruction(const Word& word, int32_t position) const {
  const LInstructionDesc* desc = GetInstructionDesc(word.code);
  return desc ? FormatInstruction(*desc, word, position) : LString(u"???");
}

LString LCodeBuffer::FormatInstruction(const LInstructionDesc& row, const Word& word, int32_t position) const {
  const LInstructionDesc* desc = &row;
  std::u16string line = FormatMnemonic(desc->mnemonic, word, this);
  line.append(line.size() < 16 ? 16 - line.size() : 1, u' ');
  line += FormatMnemonic(desc->operands, word, this);
  if ((desc->flags & instrPopCount) && word.imm > 0) {
    line += u", pop(" + Decimal(word.imm, false) + u")";
  }
  if ((desc->flags & instrCpop) && GetCpop(word) != 0) {
    line += u", cpop(" + Decimal(GetCpop(word), false) + u")";
  }
  if (desc->flags & instrSlotMask) {
    const int32_t slot = (desc->flags & instrSlotImm)    ? word.imm
                         : (desc->flags & instrSlotSop1) ? int32_t(word.sop1)
                                                         : static_cast<int32_t>(static_cast<uint32_t>(word.imop.word));
    for (const LocalScope& scope : m_localScopes) {
      if (!scope.variables || position < scope.first || position >= scope.end) continue;
      const std::u16string* name = scope.variables->GetLocalVarNameAt(slot);
      if (!name) continue;
      StartComment(line);
      line += *name;
      if (LLocalVarArray::SharedVar variable = scope.variables->GetLocalVarAt(slot)) {
        LString type;
        variable->m_value.m_type.GetTypeName(type);
        line += u": ";
        line += type;
      }
      break;
    }
  }
  if (desc->flags & instrVirtualCall) {
    bool readable = true;
    auto* cls = LinkOf<LClass>(word.imop.pointer, this, &readable);
    if (cls && word.imm >= 0) {
      const LFunctionTable& table = cls->GetFunctionTable();
      if (static_cast<size_t>(word.imm) < table.GetFunctionCount()) {
        if (LFunctionObj* function = table.m_functions[static_cast<size_t>(word.imm)].Ptr()) {
          StartComment(line);
          LString name;
          function->GetPrintName(name);
          line += name;
          if (function->m_prototype) {
            LString text;
            function->m_prototype->GetPrototypeString(text);
            line += u": ";
            line += text;
          }
        }
      }
    }
  }
  return LString(line);
}

}  // namespace Vantor

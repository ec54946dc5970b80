/*
 * Turns static description tables into live functions, variables and operators of a class or
 * namespace. Each loader builds a NativeLoad, which makes a temporary compiler current and fixes
 * the scopes for type names, then walks its table up to the end record. Function records become a
 * prototype plus a function object, variables go either into a byte arrangement or into object
 * elements, and operators become records stored in the class. The tables of ready-made operator
 * records at the end need no parsing and are copied in directly.
 */
#include "vantor/vantor_native_class.h"

#include <cstring>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

// Each pass must move the parser or the loop ends: either the modifier reader advances, or one
// token is skipped. In "public foo const", foo is skipped and both modifiers are still collected.
uint32_t ParseModifierWord(const char16_t* text) {
  if (!text) return 0;
  // The compiler's modifier reader, run word by word: a word that is no
  // modifier is passed over.
  const LCompiler reader(nullptr, nullptr);
  LStringParser parser{LString(text)};
  uint32_t modifiers = 0;
  while (parser.PassSpace()) {
    const uint32_t before = parser.GetIndex();
    modifiers = reader.ParseModifiers(parser, modifiers, 0);
    if (parser.GetIndex() != before) continue;
    LString skipped;
    if (parser.NextToken(skipped) == 0) break;
  }
  return modifiers;
}

// The whole text must match, so "=" does not find the row of "==". The first matching row gives
// the code.
int32_t OperatorCodeOfSymbol(const char16_t* symbol) {
  if (!symbol) return -1;
  const std::u16string text = symbol;
  for (const LCompiler::OperatorDesc& row : LCompiler::s_operatorTable) {
    if (row.symbol && text == row.symbol) return row.code;
  }
  return -1;
}

namespace {

// The state of one load: the scopes type names are searched in and the
// temporary compiler, current for the load's duration.
class NativeLoad {
 public:
  // The initialisers depend on the order in which the fields are declared: the compiler needs the
  // machine, and the scope object needs the compiler. Destruction runs backwards, so the scope
  // ends while its compiler still exists.
  NativeLoad(LNamespace* target, const std::vector<LNamespace*>* extraScopes)
      : m_target(target),
        m_machine(MachineOf(dynamic_cast<LClass*>(target)) ? MachineOf(dynamic_cast<LClass*>(target))
                                                           : target->GetMachine()),
        m_compiler(m_machine, nullptr),
        m_scope(&m_compiler) {
    // The target stands first in the list, ahead of the extra scopes, so a type it defines itself
    // is found before one of the same name there.
    m_scopes.push_back(target);
    if (extraScopes) m_scopes.insert(m_scopes.end(), extraScopes->begin(), extraScopes->end());
  }

  // A type text; the plain object type when it does not read.
  LType ReadType(const char16_t* text) {
    LType type;
    if (!text) return type;
    LStringParser parser(text);
    // A failed read may leave type half filled, hence the reset to a fresh one.
    if (!parser.NextTypeExpr(type, true, m_machine, &m_scopes, true, true)) type = LType();
    return type;
  }

  // A text that reads wholly as a type, read without reporting; false for
  // anything else (a parameter name stored where a type should stand).
  bool ReadTypeIfAny(const char16_t* text, LType& type) {
    if (!text) return false;
    LStringParser parser(text);
    LType read;
    if (!parser.NextTypeExpr(read, false, m_machine, &m_scopes, true, true)) return false;
    // Text left over after the type means it was not a type alone: "String" passes, but "long val"
    // stops at val and fails. The result is copied out only after this test, so the caller's type
    // is untouched on failure.
    if (parser.PassSpace()) return false;
    type = read;
    return true;
  }

  // "type name [= default], ..." into the prototype's argument entries:
  // the compiler's parameter reader, as for source text.
  void ReadParameters(LPrototype& prototype, const char16_t* text) {
    if (!text) return;
    LStringParser parser(text);
    // Cleared before and after, so that nothing set while reading one parameter list carries over
    // into the next record or later work of this compiler.
    m_compiler.m_errStatement = 0;
    m_compiler.ParseArgumentList(parser, prototype, &m_scopes, u"");
    m_compiler.m_errStatement = 0;
  }

  // Returns a new function whose creation reference the caller must release after handing it to a
  // table. A null owner gives a function bound to no class.
  LFunctionObj* MakeFunction(const LNativeFuncDesc& record, LClass* owner) {
    auto prototype = std::make_shared<LPrototype>();
    prototype->m_modifiers = ParseModifierWord(record.modifiers);
    // Only non-static functions get an owner class; ImplementNativeClass later tests this field to
    // decide whether the function object gets one too.
    if (!(prototype->m_modifiers & modifierStatic)) prototype->m_ownerClass = owner;
    prototype->m_returnType = ReadType(record.returnType);
    ReadParameters(*prototype, record.parameters);
    if (record.description && *record.description) {
      // AddComment appends to m_comments, so on success the last entry is the one just made, and
      // the prototype shares it. An empty text adds nothing, and back() would then be some other
      // comment.
      if (m_target->AddComment(record.description)) prototype->m_comment = m_target->m_comments.back();
    }
    auto* function = new LFunctionObj(m_machine ? m_machine->GetFunctionClass() : nullptr, prototype);
    if (!function) return nullptr;
    // Without a routine no native entry is set, and the function stays a declaration.
    if (record.routine) function->SetNativeEntry(record.routine, uint8_t(record.flags & 0xFF));
    function->m_constExpr = uint8_t(record.flags & 0xFF);
    function->m_name = record.name ? record.name : u"";
    return function;
  }

  // Builds the signature of the overload to be replaced: modifiers and return type are the new
  // function's own, and only the parameters come from matchParameters. Null means the record names
  // no overload to replace.
  std::unique_ptr<LPrototype> MatchPrototype(const LNativeFuncDesc& record, LClass* owner) {
    if (!record.matchParameters) return nullptr;
    auto match = std::make_unique<LPrototype>();
    match->m_modifiers = ParseModifierWord(record.modifiers);
    if (!(match->m_modifiers & modifierStatic)) match->m_ownerClass = owner;
    match->m_returnType = ReadType(record.returnType);
    ReadParameters(*match, record.matchParameters);
    return match;
  }

  LNamespace* m_target;
  LVirtualMachine* m_machine;
  LCompiler m_compiler;
  LCurrentCompilerScope m_scope;
  std::vector<LNamespace*> m_scopes;
};

// Tells members stored as bytes inside an arrangement from those held as references to objects;
// LoadVariable takes a different path for each.
bool IsValueMemberType(const LType& type) {
  return type.IsPrimitive() || type.IsStructure() || type.IsDataArray();
}

// Adds one variable, static or per instance, with its default. Value members have the default
// written into the arrangement's buffer; other members get an object reference in the class or its
// prototype object.
void LoadVariable(NativeLoad& load, LClass& cls, const LNativeVariableDesc& record) {
  const std::u16string name = record.name;
  const uint32_t modifiers = ParseModifierWord(record.modifiers);
  LType type = load.ReadType(record.type);
  // Modifiers from the record are added to those the type text itself carried, not put in their
  // place.
  type.m_modifiers |= modifiers;
  if (record.description && *record.description) type.SetComment(cls.AddComment(record.description));
  const bool isStatic = (modifiers & modifierStatic) != 0;
  if (IsValueMemberType(type)) {
    LArrangementBuffer& arrangement = isStatic ? cls.m_staticArrangement : cls.m_prototypeArrangement;
    if (!arrangement.AddMember(name, type)) return;
    LArrangement::Element element;
    if (!arrangement.GetElement(element, name)) return;
    // A name already in the arrangement keeps its member: the default is
    // written in that member's type, never wider than its bytes.
    const LType stored = element.type;
    std::shared_ptr<LArrayBufStorage> image = arrangement.GetBuffer();
    // Only primitive members take a default here; structures and data arrays keep the bytes the
    // arrangement gave them.
    if (!image || !stored.IsPrimitive()) return;
    LValue value;
    bool have = false;
    if (record.initialValue) {
      // An initial value text takes precedence even when it fails: the error is reported and
      // defaultValue is not tried, so the member keeps its existing bytes.
      have = LCompiler::EvalConstExpr(value, record.initialValue, std::char_traits<char16_t>::length(record.initialValue));
      if (!have) LCompiler::ReportErrorOnCurrent(msgNotConstant, record.initialValue, nullptr);
    } else if (record.defaultValue) {
      value = *record.defaultValue;
      have = true;
    }
    if (!have) return;
    LPointerObj pointer(load.m_machine ? load.m_machine->GetPointerClass() : nullptr);
    pointer.SetPointer(image, 0, uint32_t(image->size()));
    // The member's type, not the value's, picks the conversion: an initial value of 3 for a double
    // member is stored as 3.0.
    if (stored.m_code == typeFloat || stored.m_code == typeDouble) {
      pointer.StoreDouble(element.offset, stored.m_code, value.AsDouble());
    } else {
      pointer.StoreInteger(element.offset, stored.m_code, value.AsInteger());
    }
    return;
  }
  LObject* object = nullptr;
  if (record.initialValue) {
    LValue value;
    if (LCompiler::EvalConstExpr(value, record.initialValue, std::char_traits<char16_t>::length(record.initialValue))) {
      object = value.m_object.Ptr();
    } else {
      LCompiler::ReportErrorOnCurrent(msgNotConstant, record.initialValue, nullptr);
    }
    // The reference must be taken inside this block, since value gives up its own when it goes out
    // of scope.
    LPtr<LObject>::AddRef(object);
  } else if (record.defaultValue && record.defaultValue->m_type.m_code > typeDouble) {
    object = record.defaultValue->m_object.Ptr();
    LPtr<LObject>::AddRef(object);
  }
  if (isStatic) {
    // DefineObjectAs consumes the reference taken above, so none is released here.
    cls.DefineObjectAs(name, type, object);
    return;
  }
  LObject* prototype = cls.m_prototypeObject.Ptr();
  // With no prototype object there is nowhere to put the member, and the reference must be given
  // back or the object would leak.
  if (!prototype) {
    LPtr<LObject>::Release(object);
    return;
  }
  // The element set before under this name comes back from the call and is released; the new
  // object's reference stays with the prototype.
  LPtr<LObject>::Release(prototype->SetElementAs(name, object));
  prototype->SetElementTypeAs(name, type);
}

void LoadOperator(NativeLoad& load, LClass& cls, const LNativeOperatorDesc& record) {
  LBinaryOperator op;
  op.unary = 0;
  op.code = OperatorCodeOfSymbol(record.symbol);
  // A symbol without a code names no operator (and -1 ends record tables).
  if (op.code < 0) return;
  op.description = record.description;
  // The two low bytes of flags are split: 0x0102 gives operatorFlag 2 and constSafe 1.
  op.operatorFlag = uint8_t(record.flags & 0xFF);
  op.constSafe = uint8_t((record.flags >> 8) & 0xFF);
  op.resultType = load.ReadType(record.resultType);
  op.ownerClass = &cls;
  op.routine = record.routine;
  op.rightType = load.ReadType(record.rightType);
  op.extra = 0;
  op.function = nullptr;
  // A replaced type that names no type (some tables hold the operand's
  // name there) counts as none.
  LType match;
  // With a match type, the store is told which right operand type the replaced record has;
  // otherwise it goes by the new record alone.
  if (load.ReadTypeIfAny(record.matchRightType, match)) {
    cls.StoreBinaryOperator(op, &match);
  } else {
    cls.StoreBinaryOperator(op);
  }
}

}  // namespace

// Variables are loaded before functions and operators. Each section is optional, and a null table
// pointer skips it.
void LClass::ImplementNativeClass(const LNativeClassDesc& description) {
  NativeLoad load(this, nullptr);
  if (description.description) SetComment(description.description);
  if (description.variables) {
    for (const LNativeVariableDesc* record = description.variables; record->name; record++) {
      LoadVariable(load, *this, *record);
    }
  }
  if (description.memberFunctions) {
    for (const LNativeFuncDesc* record = description.memberFunctions; record->name; record++) {
      std::unique_ptr<LPrototype> match = load.MatchPrototype(*record, this);
      LFunctionObj* function = load.MakeFunction(*record, this);
      if (!function) continue;
      LFunctionTable::AddResult result;
      // A record in the member table whose modifiers say static has no owner in its prototype, and
      // the function object is then left without one as well.
      if (function->m_prototype->m_ownerClass) function->m_ownerClass = this;
      m_functionTable.AddFunction(result, function->m_name, function, match.get(), false);
      // Drops the creation reference from MakeFunction, leaving the function to the references the
      // table holds.
      LPtr<LFunctionObj>::Release(function);
    }
  }
  if (description.staticFunctions) {
    for (const LNativeFuncDesc* record = description.staticFunctions; record->name; record++) {
      if (LFunctionObj* function = load.MakeFunction(*record, this)) {
        const std::u16string name = function->m_name;
        // An equal static one already there is replaced and let go.
        LPtr<LFunctionObj>::Release(AddFunctionAs(name, function));
        LPtr<LFunctionObj>::Release(function);
      }
    }
  }
  if (description.operators) {
    for (const LNativeOperatorDesc* record = description.operators; record->symbol; record++) {
      LoadOperator(load, *this, *record);
    }
  }
}

// Adds functions to the class through its own AddFunction, whereas ImplementNativeClass writes to
// the function table directly. The match prototype lives only for one round of the loop.
void LClass::AddNativeFunctions(const LNativeFuncDesc* table) {
  if (!table) return;
  NativeLoad load(this, nullptr);
  for (const LNativeFuncDesc* record = table; record->name; record++) {
    std::unique_ptr<LPrototype> match = load.MatchPrototype(*record, this);
    if (LFunctionObj* function = load.MakeFunction(*record, this)) {
      LFunctionTable::AddResult result;
      const std::u16string name = function->m_name;
      AddFunction(result, name, function, match.get());
      LPtr<LFunctionObj>::Release(function);
    }
  }
}

// The extra scopes let type texts name types that lie outside the class and its parents.
void LClass::AddNativeVariables(const LNativeVariableDesc* table, const std::vector<LNamespace*>* extraScopes) {
  if (!table) return;
  NativeLoad load(this, extraScopes);
  for (const LNativeVariableDesc* record = table; record->name; record++) LoadVariable(load, *this, *record);
}

void LClass::AddNativeOperators(const LNativeOperatorDesc* table, const std::vector<LNamespace*>* extraScopes) {
  if (!table) return;
  NativeLoad load(this, extraScopes);
  for (const LNativeOperatorDesc* record = table; record->symbol; record++) LoadOperator(load, *this, *record);
}

// Loading stops at count or at the record with code -1, whichever comes first: a count of 100 with
// the end record at index 12 stores 12 operators.
void LClass::AddNativeUnaryOperatorTable(const LUnaryOperator* records, int32_t count) {
  if (!records || count <= 0) return;
  // Room for the records there are: a count larger than the table (ended
  // by code -1) reserves no more than the table holds.
  int32_t real = 0;
  while (real < count && records[real].code != -1) real++;
  m_unaryOperators.reserve(m_unaryOperators.size() + size_t(real));
  for (int32_t i = 0; i < real; i++) {
    // The table is const and may be shared, so the owner is filled in on a copy. A record that
    // already names an owner class keeps it.
    LUnaryOperator record = records[i];
    if (!record.ownerClass) record.ownerClass = this;
    StoreUnaryOperator(record);
  }
}

void LClass::AddNativeBinaryOperatorTable(const LBinaryOperator* records, int32_t count) {
  if (!records || count <= 0) return;
  // Room for the records there are: a count larger than the table (ended
  // by code -1) reserves no more than the table holds.
  int32_t real = 0;
  while (real < count && records[real].code != -1) real++;
  m_binaryOperators.reserve(m_binaryOperators.size() + size_t(real));
  for (int32_t i = 0; i < real; i++) {
    // Works on a copy for the same reason as the unary loader, and stores without a match type.
    LBinaryOperator record = records[i];
    if (!record.ownerClass) record.ownerClass = this;
    StoreBinaryOperator(record);
  }
}

void LNamespace::AddNativeNamespaceFunctions(const LNativeFuncDesc* table, const std::vector<LNamespace*>* extraScopes) {
  if (!table) return;
  NativeLoad load(this, extraScopes);
  for (const LNativeFuncDesc* record = table; record->name; record++) {
    // The null owner keeps namespace functions free of a class even when their modifiers do not
    // say static.
    if (LFunctionObj* function = load.MakeFunction(*record, nullptr)) {
      const std::u16string name = function->m_name;
      // AddFunctionAs returns an equivalent overload it has replaced, with its reference;
      // releasing that result lets the old function go.
      LPtr<LFunctionObj>::Release(AddFunctionAs(name, function));
      LPtr<LFunctionObj>::Release(function);
    }
  }
}

}  // namespace Vantor

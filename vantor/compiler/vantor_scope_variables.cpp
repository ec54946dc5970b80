// Variables declared at namespace scope: data in the namespace's static
// arrangement or a class's member layout, objects as elements of the
// namespace or of the class's prototype object. Initialisers are compiled
// at once: constants are written into the data or become the element's
// value; other object initialisers become a store in the top-level code.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_parser_range.h"
#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_static_data.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

LString TypeTextOf(const LType& type) {
  LString text;
  type.GetTypeName(text);
  return text;
}

// The structure class whose image fills a member of type: the structure
// itself, or the element of a data array of structures.
LClass* StructureImageClassOf(const LType& type) {
  if (type.IsStructure()) return type.GetStructureClass();
  if (type.IsDataArray()) {
    if (auto* array = dynamic_cast<LDataArrayClass*>(type.m_class)) {
      const LType& element = array->GetElementTypeRef();
      if (element.IsStructure()) return element.GetStructureClass();
    }
  }
  return nullptr;
}

// Copies the structure's default image over [offset, offset + bytes) of
// data, once per stride of the structure's size.
void FillWithStructureImage(uint8_t* data, int64_t offset, int64_t bytes, LClass* structure) {
  if (!data || !structure || bytes <= 0) return;
  std::shared_ptr<LArrayBufStorage> image;
  int64_t stride = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(structure->GetLock());
    image = structure->m_prototypeArrangement.m_buffer;
    stride = structure->m_prototypeArrangement.GetStorageSize();
  }
  if (!image || stride <= 0) return;
  const int64_t imageBytes = std::min<int64_t>(image->GetBufferBytes(), stride);
  if (imageBytes <= 0) return;
  for (int64_t at = 0; at < bytes; at += stride)
    std::memcpy(data + offset + at, image->GetBuffer(), size_t(std::min(imageBytes, bytes - at)));
}

}  // namespace

void LCompiler::DefineScopeVariable(LStringParser& parser, LNamespace* scope, const LType& type, const LString& name,
                                    const NamespaceList* namespaces, const char16_t* stops) {
  if (!scope) {
    OnError(msgVariableNotDefinable, name.c_str(), nullptr);
    parser.PassExpression(u"", stops);
    return;
  }
  LType declared(type);
  // The comment before the statement belongs to its first declarator.
  if (!m_strComment.empty())
    if (LType::LComment* comment = scope->AddComment(m_strComment.c_str())) declared.SetComment(comment);
  auto record = std::make_shared<DelayInitVar>();
  DefineScopeStorage(scope, declared, name, nullptr, record.get());
  if (m_errStatement) {
    parser.PassExpression(u";", u"}");
    return;
  }
  if (!parser.HasNextChars(u"=")) return;
  record->parser = &parser;
  record->begin = parser.GetIndex();
  parser.PassExpression(u"", stops);
  record->end = parser.GetIndex();
  record->m_name = name;
  record->m_pNamespaceList = namespaces;
  CompileDelayInitVar(*record);
  if (m_errStatement) parser.PassExpression(u";", u"}");
}

void LCompiler::DefineConstScopeVariable(LNamespace* scope, const LType& type, const LString& name,
                                         const XValue& value) {
  if (!scope) {
    OnError(msgVariableNotDefinable, name.c_str(), nullptr);
    return;
  }
  DefineScopeStorage(scope, type, name, value, nullptr);
}

void LCompiler::DefineScopeStorage(LNamespace* scope, const LType& type, const LString& name, const XValue& value,
                                   DelayInitVar* record) {
  auto* cls = dynamic_cast<LClass*>(scope);
  const bool isStatic = !cls || (type.m_modifiers & modifierStatic);
  if (type.IsPrimitiveOrStructure()) {
    // A structure whose body is still open has no size yet: it cannot lie
    // by value inside itself (or in anything declared in its body). The
    // body may be open in an outer context: a generic instance compiled
    // while another one's body is read (a cycle through their members).
    if (LClass* structure = StructureImageClassOf(type); structure) {
      // Declared without body so far: no size either; a body given later
      // would make its fields alias the members laid after this one.
      if (!structure->IsCompleted()) {
        OnError(msgVariableNotDefinable, name.c_str(), TypeTextOf(type).c_str());
        return;
      }
      for (const Context* ctx = m_pCtx.get(); ctx; ctx = ctx->m_pOuter.get()) {
        for (const CodeNest* nest = ctx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
          if (nest->m_pNamespace.Ptr() == structure) {
            OnError(msgVariableNotDefinable, name.c_str(), TypeTextOf(type).c_str());
            return;
          }
        }
      }
    }
    LArrangementBuffer& buffer = isStatic ? scope->m_staticArrangement : cls->m_prototypeArrangement;
    // Static data is committed as it is laid out: bounded per machine.
    if (isStatic && !buffer.IsMember(name) && !ReserveStaticData(m_vm, type.GetDataBytes())) {
      OnError(msgVariableNotDefinable, name.c_str(), TypeTextOf(type).c_str());
      return;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(scope->GetLock());
      DefineBufferVariable(buffer, type, name, value);
      if (!isStatic) cls->UpdateInstanceDataSize();
    }
    if (record) record->m_pBuffer = &buffer;
    return;
  }
  if (isStatic) {
    DefineStaticObjectVariable(scope, type, name, value);
    if (record) {
      LPtr<LObject>::AddRef(scope);
      record->m_pObject = scope;
    }
    return;
  }
  if (dynamic_cast<LStructureClass*>(cls)) OnError(msgObjectInStructure, name.c_str(), TypeTextOf(type).c_str());
  LPtr<LObject> prototype(cls->GetPrototypeObject());
  DefineMemberObjectVariable(prototype.Ptr(), type, name, value);
  if (record) record->m_pObject = prototype;
}

void LCompiler::DefineBufferVariable(LArrangementBuffer& buffer, const LType& type, const LString& name,
                                     const XValue& value) {
  if (buffer.IsMember(name)) {
    OnError(msgMemberNameClash, name.c_str(), nullptr);
    return;
  }
  if (type.IsFetchAddr()) OnWarning(msgFetchAddrIgnored, 1, name.c_str(), nullptr);
  if (!type.IsPrimitiveOrStructure()) {
    OnError(msgObjectInBuffer, name.c_str(), nullptr);
    return;
  }
  LArrangement::Element element;
  if (!buffer.AddMember(name, type) || !buffer.GetElement(element, name)) {
    OnError(msgVariableNotDefinable, name.c_str(), nullptr);
    return;
  }
  std::shared_ptr<LArrayBufStorage> data = buffer.GetBuffer();
  if (!data || int64_t(element.offset) + element.bytes > int64_t(data->GetBufferBytes())) {
    OnError(msgVariableNotDefinable, name.c_str(), nullptr);
    return;
  }
  if (LClass* structure = StructureImageClassOf(element.type))
    FillWithStructureImage(data->GetBuffer(), element.offset, element.bytes, structure);
  if (!value) return;
  if (element.type.m_code > typeDouble) {
    OnError(msgAutoBadType, name.c_str(), TypeTextOf(element.type).c_str());
    return;
  }
  XValue constant = CastValueTo(value, element.type);
  if (m_errStatement) return;
  constant = constant ? ToConstValue(constant) : constant;
  if (!constant || !constant->IsConstExpr() || constant->m_kind != LExprValue::exprValue) {
    OnError(msgInitializerNotConstant, name.c_str(), nullptr);
    return;
  }
  if (!m_vm) return;
  LPtr<LPointerObj> pointer(new LPointerObj(m_vm->GetPointerClass()));
  if (!pointer) return;
  pointer->SetPointer(data, uint32_t(element.offset), uint32_t(element.bytes));
  if (element.type.IsFloating())
    pointer->StoreDouble(0, element.type.m_code, constant->m_value.AsDouble());
  else
    pointer->StoreInteger(0, element.type.m_code, int64_t(constant->m_value.m_slot));
}

void LCompiler::DefineStaticObjectVariable(LNamespace* scope, const LType& type, const LString& name,
                                           const XValue& value) {
  if (type.IsFetchAddr()) OnWarning(msgFetchAddrIgnored, 1, name.c_str(), nullptr);
  if (type.m_code <= typeDouble || type.m_code == typeStructure || type.IsStructure() || type.IsDataArray()) {
    OnError(msgNonObjectInObject, name.c_str(), nullptr);
    return;
  }
  LPtr<LObject> initial = MakeInitialObject(type, name, value);
  if (m_errStatement) return;
  std::lock_guard<std::recursive_mutex> lock(scope->GetLock());
  if (scope->GetElementTypePtrAs(name)) {
    OnError(msgMemberNameClash, name.c_str(), nullptr);
    return;
  }
  scope->DefineObjectAs(name, type, initial.Detach());
}

void LCompiler::DefineMemberObjectVariable(LObject* prototype, const LType& type, const LString& name,
                                           const XValue& value) {
  if (!prototype) {
    OnError(msgVariableNotDefinable, name.c_str(), nullptr);
    return;
  }
  if (type.IsFetchAddr()) OnWarning(msgFetchAddrIgnored, 1, name.c_str(), nullptr);
  if (type.IsPrimitiveOrStructure()) {
    OnError(msgNonObjectInObject, name.c_str(), nullptr);
    return;
  }
  LPtr<LObject> initial = MakeInitialObject(type, name, value);
  if (m_errStatement) return;
  LType existing;
  prototype->GetElementTypeAs(existing, name);
  if (!existing.IsPlainObject() || prototype->FindElementAs(name) >= 0) {
    OnError(msgMemberNameClash, name.c_str(), nullptr);
    return;
  }
  LPtr<LObject>::Release(prototype->SetElementAs(name, initial.Detach()));
  prototype->SetElementTypeAs(name, type);
}

LPtr<LObject> LCompiler::MakeInitialObject(const LType& type, const LString& name, const XValue& value) {
  if (!value) return LPtr<LObject>();
  XValue converted = CastValueTo(value, type);
  if (m_errStatement || !converted) return LPtr<LObject>();
  converted = ResolveValue(converted);
  if (m_errStatement || !converted) return LPtr<LObject>();
  if (!converted->IsConstExpr() || converted->m_kind != LExprValue::exprValue) {
    OnError(msgInitializerNotConstant, name.c_str(), nullptr);
    return LPtr<LObject>();
  }
  return converted->m_value.GetObject();
}

void LCompiler::CompileDelayInitVar(const DelayInitVar& record) {
  if (!record.parser) return;
  LStringParser& parser = *record.parser;
  ParserRangeScope range(parser, record.begin, record.end);
  if (record.m_pBuffer) {
    LArrangement::Element element;
    std::shared_ptr<LArrayBufStorage> data;
    bool found;
    {
      LNamespace* scope = GetCurrentNamespace().Ptr();
      std::unique_lock<std::recursive_mutex> lock;
      if (scope) lock = std::unique_lock<std::recursive_mutex>(scope->GetLock());
      found = record.m_pBuffer->GetElement(element, record.m_name);
      if (found) data = record.m_pBuffer->GetBuffer();
    }
    if (!found || !data || !m_vm || element.bytes <= 0) return;
    // The value is built in bytes of its own and copied in under the
    // namespace's lock: another thread may grow the data meanwhile.
    auto staging = std::make_shared<LArrayBufStorage>(size_t(element.bytes));
    if (!staging || staging->GetBufferBytes() != uint32_t(element.bytes)) return;
    {
      LNamespace* scope = GetCurrentNamespace().Ptr();
      std::unique_lock<std::recursive_mutex> lock;
      if (scope) lock = std::unique_lock<std::recursive_mutex>(scope->GetLock());
      std::memcpy(staging->GetBuffer(), data->GetBuffer() + element.offset, size_t(element.bytes));
    }
    LPtr<LPointerObj> pointer(new LPointerObj(m_vm->GetPointerClass()));
    if (!pointer) return;
    pointer->SetPointer(staging, 0, uint32_t(element.bytes));
    ParseConstInitializer(parser, element.type, pointer.Ptr(), record.m_pNamespaceList, u"");
    if (m_errStatement) return;
    LNamespace* scope = GetCurrentNamespace().Ptr();
    std::unique_lock<std::recursive_mutex> lock;
    if (scope) lock = std::unique_lock<std::recursive_mutex>(scope->GetLock());
    data = record.m_pBuffer->GetBuffer();
    if (data && int64_t(element.offset) + element.bytes <= int64_t(data->GetBufferBytes()))
      std::memcpy(data->GetBuffer() + element.offset, staging->GetBuffer(), size_t(element.bytes));
    return;
  }
  LObject* holder = record.m_pObject.Ptr();
  if (!holder) return;
  LType type;
  holder->GetElementTypeAs(type, record.m_name);
  XValue value;
  ParseExpression(value, parser, record.m_pNamespaceList, u"", prioritySemicolon);
  if (m_errStatement) return;
  if (value) value = ResolveValue(value);
  if (value && !m_errStatement) value = CastValueTo(value, type);
  if (m_errStatement) return;
  if (!value) {
    OnError(msgInitializerSyntax, record.m_name.c_str(), nullptr);
    return;
  }
  if (value->IsConstExpr() && value->m_kind == LExprValue::exprValue) {
    LPtr<LObject> object = value->m_value.GetObject();
    LPtr<LObject>::Release(holder->SetElementAs(record.m_name, object.Detach()));
    return;
  }
  OnWarning(msgInitializerOrder, 4, record.m_name.c_str(), nullptr);
  const int64_t index = holder->FindElementAs(record.m_name);
  if (index < 0 || !RequireCodeBuffer()) return;
  auto* cls = dynamic_cast<LClass*>(holder);
  LPtr<LObject>::AddRef(holder);
  auto owner = std::make_shared<LExprValue>(LValue(LType(cls), LPtr<LObject>(holder)));
  XValue at = PushConstLong(index);
  auto target = std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
  target->SetKindWith(LExprValue::exprElementAt, std::move(owner), std::move(at));
  StoreValue(std::move(target), std::move(value), true);
  FlushFreeStack();
}

}  // namespace Vantor

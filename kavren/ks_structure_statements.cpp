// The "struct" statement and the field declarations of a structure body.
#include "kavren/ks_messages.h"
#include "kavren/ks_text_join.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_structure.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;
using Op = KSCodeOperator;

namespace {

bool IsSquareGroup(KSCode* code) {
  return code && code->GetKind() == KSCode::kGroup &&
         static_cast<KSParenthesis*>(code)->GetBracket() == KSParenthesis::kSquare;
}

}  // namespace

void KSContext::DeclareStructureFields(KSCodeStream& stream, const char16_t* name, uint32_t attributes,
                                       KSClass* type, KSStructuredPointerClass* owner, const void* comment) {
  if (!type) {
    ThrowException(kMessageVoidVariable);
    return;
  }
  for (;;) {
    uint32_t count = 0;
    KSObject* initial = nullptr;
    if (IsSquareGroup(stream.PeekCode(0))) {
      auto* group = static_cast<KSParenthesis*>(stream.NextCodeAt(0));
      KSCodeStream inner(group, 0, -1);
      KSObject* length = Execute(inner, 0);
      int64_t n = 0;
      const bool valid = length && !m_pException && length->AsInteger(n) && n >= 1 && n <= kMaxBufferBytes;
      ReleaseObject(length);
      if (m_pException) return;
      if (!valid) {
        ThrowException(kMessageBadFieldLength);
        return;
      }
      count = static_cast<uint32_t>(n);
      if (IsSquareGroup(stream.PeekCode(0))) {
        ThrowException(u"構造体メンバに多次元配列は使用できません");
        return;
      }
      if (stream.NextOperator(Op::kAssign)) {
        ThrowException(u"構造体メンバの初期値が記述されています");
        return;
      }
    } else if (stream.NextOperator(Op::kAssign)) {
      initial = Execute(stream, 1);
      if (m_pException) {
        ReleaseObject(initial);
        return;
      }
    }
    owner->AddField(this, name, type, attributes, count, initial, comment);
    ReleaseObject(initial);
    if (m_pException) return;
    if (stream.NextOperator(Op::kComma)) {
      KSCodeSymbol* symbol = stream.NextSymbol();
      if (!symbol) {
        ThrowException(kMessageNoNameAfterComma);
        return;
      }
      name = NameOf(symbol);
      continue;
    }
    if (stream.NextOperator(Op::kSemicolon) || !stream.PeekCode(0)) return;
    ThrowException(kMessageNoSeparator);
    return;
  }
}

void KSContext::StatementStruct(KSCodeStream& stream, KSClass* owner) {
  const void* comment = m_pDocumentComment;
  KSCodeSymbol* symbol = stream.NextSymbol();
  if (!symbol) {
    ThrowException(u"構造体名が指定されていません");
    return;
  }
  const char16_t* name = NameOf(symbol);
  KSStructuredPointerClass* cls = nullptr;
  KSObject* found = FindVariable(name);
  if (m_pException) {
    ReleaseObject(found);
    return;
  }
  KSObject* target = found ? found->GetObject() : nullptr;
  if (!found) target = GetClassByPath(name);
  if (found || target) {
    cls = AsStructureClass(target);
    if (!cls) {
      ReleaseObject(found);
      ThrowException(Joined(name, kMessageNotAStructure).GetString());
      return;
    }
    KSObject::AddRef(cls);
    ReleaseObject(found);
    if (cls->IsDefined()) {
      if (!stream.NextOperator(Op::kSemicolon))
        ThrowException(Joined(cls->GetName().GetString(), u" 構造体が二重定義されています").GetString());
      ReleaseObject(cls);
      return;
    }
  } else {
    cls = new KSStructuredPointerClass(GetClassClass(), name);
    if (!cls) return;
    CreateVariable(name, KSObject::AddRef(cls));
    if (m_pException) {
      ReleaseObject(cls);
      return;
    }
    if (owner) cls->SetOuterClass(owner);
    // The machine keeps every script class until its reset.
    if (m_pMachine) m_pMachine->KeepClass(static_cast<KSClass*>(KSObject::AddRef(cls)));
  }
  if (comment && !cls->GetDocumentation()) cls->SetDocumentation(comment);
  if (stream.NextOperator(Op::kSemicolon)) {
    ReleaseObject(cls);
    return;
  }
  if (comment) cls->SetDocumentation(comment);
  if (stream.NextControl(KSCodeControl::kExtends)) {
    bool first = true;
    do {
      KSStructuredPointerClass* base = AsStructureClass(ReadType(stream));
      if (!base || base == cls) {
        ReleaseObject(cls);
        if (!m_pException) ThrowException(kMessageBadBaseStructure);
        return;
      }
      if (first)
        cls->InheritFrom(this, base);
      else
        cls->EmbedStructure(this, base);
      first = false;
      if (m_pException) {
        ReleaseObject(cls);
        return;
      }
    } while (stream.NextOperator(Op::kComma));
  }
  cls->Initialize(this);
  KSParenthesis* body = m_pException ? nullptr : stream.NextParenthesis(KSParenthesis::kCurly);
  if (!body) {
    ReleaseObject(cls);
    if (!m_pException) ThrowException(u"構造体実装がありません");
    return;
  }
  const int32_t frames = GetFrameCount();
  PushFrame(nullptr, KSObject::AddRef(cls), kAccessPrivate, false, nullptr);
  KSCodeStream inner(body, 0, -1);
  RunStatements(inner, cls);
  while (GetFrameCount() > frames) PopFrame();
  cls->FinishDefinition(this);
  stream.NextOperator(Op::kSemicolon);
  ReleaseObject(cls);
}

}  // namespace Kavren

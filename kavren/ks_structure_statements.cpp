// The "struct" statement and the field declarations of a structure body.
#include "kavren/ks_messages.h"
#include "kavren/ks_text_join.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_held.h"
#include "kavren/ks_reference.h"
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
    {
      uint32_t count = 0;
      // The field copies the initial value; this reference goes before the
      // next name is read.
      Held initial(this);
      if (IsSquareGroup(stream.PeekCode(0))) {
        auto* group = static_cast<KSParenthesis*>(stream.NextCodeAt(0));
        KSCodeStream inner(group, 0, -1);
        int64_t n = 0;
        bool valid = false;
        {
          Held length(this, Execute(inner, 0));
          valid = length && !m_pException && length->AsInteger(n) && n >= 1 && n <= kMaxBufferBytes;
        }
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
        initial.Reset(Execute(stream, 1));
        if (m_pException) return;
      }
      owner->AddField(this, name, type, attributes, count, initial.Get(), comment);
    }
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
  // As a class being declared, the structure is held elsewhere too (its
  // variable, the machine or the registry): the holder may drop it after an
  // error is raised.
  Held<KSStructuredPointerClass> cls(this);
  {
    Held found(this, FindVariable(name));
    if (m_pException) return;
    // A map's answer for a name it lacks names no structure.
    if (KSReferenceMember::IsUnbound(found.Get())) found.Reset();
    KSObject* target = found ? found->GetObject() : nullptr;
    if (!found) target = GetClassByPath(name);
    if (found || target) {
      KSStructuredPointerClass* named = AsStructureClass(target);
      if (!named) {
        found.Reset();
        ThrowException(Joined(name, kMessageNotAStructure).GetString());
        return;
      }
      cls.Reset(static_cast<KSStructuredPointerClass*>(KSObject::AddRef(named)));
    }
  }
  if (cls) {
    if (cls->IsDefined()) {
      if (!stream.NextOperator(Op::kSemicolon))
        ThrowException(Joined(cls->GetName().GetString(), u" 構造体が二重定義されています").GetString());
      return;
    }
  } else {
    cls.Reset(new KSStructuredPointerClass(GetClassClass(), name));
    if (!cls) return;
    CreateVariable(name, KSObject::AddRef(cls.Get()));
    if (m_pException) return;
    if (owner) cls->SetOuterClass(owner);
    // The machine keeps every script class until its reset.
    if (m_pMachine) m_pMachine->KeepClass(static_cast<KSClass*>(KSObject::AddRef(cls.Get())));
  }
  if (comment && !cls->GetDocumentation()) cls->SetDocumentation(comment);
  if (stream.NextOperator(Op::kSemicolon)) return;
  if (comment) cls->SetDocumentation(comment);
  if (stream.NextControl(KSCodeControl::kExtends)) {
    bool first = true;
    do {
      KSStructuredPointerClass* base = AsStructureClass(ReadType(stream));
      if (!base || base == cls.Get()) {
        if (!m_pException) ThrowException(kMessageBadBaseStructure);
        return;
      }
      if (first)
        cls->InheritFrom(this, base);
      else
        cls->EmbedStructure(this, base);
      first = false;
      if (m_pException) return;
    } while (stream.NextOperator(Op::kComma));
  }
  cls->Initialize(this);
  KSParenthesis* body = m_pException ? nullptr : stream.NextParenthesis(KSParenthesis::kCurly);
  if (!body) {
    if (!m_pException) ThrowException(u"構造体実装がありません");
    return;
  }
  const int32_t frames = GetFrameCount();
  PushFrame(nullptr, KSObject::AddRef(cls.Get()), kAccessPrivate, false, nullptr);
  KSCodeStream inner(body, 0, -1);
  RunStatements(inner, cls.Get());
  while (GetFrameCount() > frames) PopFrame();
  cls->FinishDefinition(this);
  stream.NextOperator(Op::kSemicolon);
}

}  // namespace Kavren

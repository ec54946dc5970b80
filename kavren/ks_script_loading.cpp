// KSVirtualMachine: loading, compiling and registering scripts, and binding
// native callbacks to functions that scripts declare.
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_expression_script.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;

namespace {

// The debug trace: the texts are formatted for it and shown nowhere.
void Trace(const char*, const char16_t* = nullptr, const char16_t* = nullptr) {}

}  // namespace

KSVirtualMachine::ScriptEntry::~ScriptEntry() {
  if (script) script->Release();
}

SString KSVirtualMachine::NormalizeScriptName(const char16_t* name) {
  const char16_t* text = name ? name : u"";
  const char16_t* start = text;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u'\\' || *p == u'/') start = p + 1;
  }
  SString key(start);
  key.MakeLower();
  return key;
}

KSScript* KSVirtualMachine::FindScript(const char16_t* name) {
  const SString key = NormalizeScriptName(name);
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (uint32_t i = 0; i < m_scripts.GetLength(); ++i) {
    if (m_scripts[i]->name.Compare(key) == 0) return m_scripts[i]->script;
  }
  return nullptr;
}

KSScript* KSVirtualMachine::LoadScript(KSContext* context, const char16_t* name) {
  MSystem::SFileInterface* file = OpenScriptFile(name);
  if (!file) {
    SString message(u"'");
    message += name ? name : u"";
    message += u"' を開けませんでした";
    SString fileName, lineText;
    int32_t offset = 0, line = 0;
    if (context && context->GetCurrentPosition(fileName, lineText, offset, line) == 0) {
      AddMessage(message.GetString(), fileName.GetString(), lineText.GetString(), line, 0);
    } else {
      AddMessage(message.GetString(), nullptr, nullptr, 0, 0);
    }
    return nullptr;
  }
  Trace("load Kavren script: '%s'\n", name);
  KSScript* script = nullptr;
  {
    KSSourceParser parser;
    if (ReadSourceFile(parser, file, -1) == 0) script = CompileScript(context, parser.GetText(), name);
    else AddMessage(kMessageSourceNotRead, name, nullptr, 0, 0);
  }
  delete file;
  return script;
}

KSScript* KSVirtualMachine::CompileScript(KSContext* context, const char16_t* text, const char16_t* sourceName) {
  MSystem::SParserErrorLogger logger;
  auto* script = new KSScript;
  if (!script) return nullptr;
  script->SetDebugMarks(m_bDebugMarks != 0);
  script->SetFileName(sourceName);
  KSContext* compiling = LockCompileContext();
  const int32_t compiled = script->CompileText(compiling ? compiling : context, text ? text : u"", &logger);
  UnlockCompileContext();
  AddLoggerMessages(&logger, sourceName);
  if (compiled != 0) {
    script->Release();
    return nullptr;
  }
  // The table holds the script's maker reference; functions of an older
  // script of the same name keep that one alive on their own.
  KSScript* replaced = nullptr;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    const SString key = NormalizeScriptName(sourceName);
    uint32_t at = 0;
    while (at < m_scripts.GetLength() && m_scripts[at]->name.Compare(key) < 0) ++at;
    if (at < m_scripts.GetLength() && m_scripts[at]->name.Compare(key) == 0) {
      replaced = m_scripts[at]->script;
      m_scripts[at]->script = script;
    } else {
      auto* entry = new ScriptEntry;
      if (entry) {
        entry->name = key;
        const uint32_t before = m_scripts.GetLength();
        m_scripts.Insert(at, entry);
        if (m_scripts.GetLength() != before + 1) {
          delete entry;
          replaced = script;  // not registered: it goes after its run
        } else {
          entry->script = script;
        }
      } else {
        replaced = script;  // not registered: it goes after its run
      }
    }
  }
  if (context) {
    KSCodeStream stream(script, 0, -1);
    context->PushFrame(nullptr, AddRef(this), 0, true, nullptr);
    {
      KSContext::PositionKeeper keeper(context);
      context->RunStatements(stream, nullptr);
    }
    context->PopFrame();
    // A return at the top level ends it; its value is not kept. A break
    // or continue there ends it too and is not passed on.
    context->ReleaseObject(context->TakeReturnValue());
    if (context->GetControlState() != kStateAbort) context->SetControlState(kStateNormal);
  }
  if (replaced) replaced->Release();
  return replaced == script ? nullptr : script;
}

KSScript* KSVirtualMachine::LoadScriptFile(const char16_t* name, MSystem::SParserErrorInterface* errors) {
  KSContext context(this, nullptr);
  KSScript* script = LoadScript(&context, name);
  if (script && errors) context.ReportException(errors);
  context.ClearException();
  return script;
}

KSScript* KSVirtualMachine::LoadScriptText(const char16_t* text, const void* /*unused*/,
                                           MSystem::SParserErrorInterface* errors) {
  KSContext context(this, nullptr);
  KSScript* script = CompileScript(&context, text, u"<inline>");
  if (script && errors) context.ReportException(errors);
  context.ClearException();
  return script;
}

KSExpressionScript* KSVirtualMachine::NewExpressionScript(const char16_t* text,
                                                          MSystem::SParserErrorInterface* errors) {
  auto* script = new KSExpressionScript;
  if (!script) return nullptr;
  if (script->Prepare(this, text, errors) != 0) {
    script->Discard();
    return nullptr;
  }
  return script;
}

bool KSVirtualMachine::BindNativeFunction(KSObject* start, KSContext* context, const char16_t* path,
                                          NativeCallback callback, uintptr_t data) {
  KSSourceParser parser(path ? path : u"");
  KSObject* current = AddRef(start);
  auto release = [context](KSObject* object) {
    if (context) {
      context->ReleaseObject(object);
    } else {
      ReleaseWithoutContext(object);
    }
  };
  SString previous(u"");
  for (;;) {
    parser.SkipSpace();
    SString token;
    parser.NextToken(token);
    if (token.IsEmpty()) {
      Trace("syntax error for method: %s\n", path);
      release(current);
      return true;
    }
    KSObject* member = current ? current->GetMember(context, token.GetString()) : nullptr;
    if (!member && current && current->GetKind() == kKindClass)
      member = static_cast<KSClass*>(current)->GetMethod(token.GetString());
    if (!member) {
      Trace("not found member '%s' of '%s'\n", token.GetString(), previous.GetString());
      release(current);
      return true;
    }
    release(current);
    current = member;
    previous = token;
    parser.SkipSpace();
    if (parser.IsEnd()) break;
    SString separator;
    parser.NextToken(separator);
    if (separator.Compare(u":") == 0 && parser.PassString(u":")) separator = u"::";
    if (separator.Compare(u".") == 0 || separator.Compare(u"::") == 0) continue;
    Trace("syntax error '%s' of '%s'\n", separator.GetString(), path);
    release(current);
    return true;
  }
  KSObject* target = current ? current->GetObject() : nullptr;
  auto* function = target && target->GetKind() == kKindFunction ? static_cast<KSFunctionObject*>(target) : nullptr;
  KSFunctionPrototype* prototype = function ? function->GetPrimaryPrototype() : nullptr;
  if (!prototype && function) prototype = function->GetPrototype(0);
  if (!prototype) {
    Trace("'%s' is not function.\n", path);
    release(current);
    return true;
  }
  if (prototype->GetBody()) Trace("warning: '%s' is implemented.\n", path);
  prototype->SetNative(callback, data);
  release(current);
  return false;
}

}  // namespace Kavren

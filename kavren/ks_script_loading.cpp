// KSVirtualMachine: loading, compiling and registering scripts, and binding
// native callbacks to functions that scripts declare.
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_expression_script.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_message_language.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "platform/clock.h"
#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;

namespace {

// Turns script files and texts into compiled scripts, enters them by name in the machine's table
// and runs their top level in the given context. Host loads go through LoadForHost, which adds a
// context, a deadline, a message mark and a per-thread result around the common path; LoadScript
// and CompileScript enter that path directly. The table is changed under the global critical
// section, while the running loads and the last results each have a mutex. Native binding walks a
// path of member names, so the function must already be declared when it is called.
constexpr const char16_t* kMessageRunStopped = u"スクリプトの実行が止められました";
constexpr const char16_t* kMessageRunTimedOut = u"スクリプトの実行が制限時間を過ぎたため中断しました";

// The debug trace: the texts are formatted for it and shown nowhere.
void Trace(const char*, const char16_t* = nullptr, const char16_t* = nullptr) {}

// Keeps each report and passes it on to the host's receiver, so that the
// machine's message and the printed one are the same text at the same place.
class PassingLogger : public MSystem::SParserErrorLogger {
 public:
  explicit PassingLogger(MSystem::SParserErrorInterface* next) : m_pNext(next) {}
  // The logger keeps the text as stored; any translation happens further on, in the receiver
  // behind m_pNext, which may be null.
  void OnError(MSystem::SStringParser& parser, const char16_t* message) override {
    SParserErrorLogger::OnError(parser, message);
    if (m_pNext) m_pNext->OnError(parser, message);
  }
  void OnWarning(MSystem::SStringParser& parser, const char16_t* message) override {
    SParserErrorLogger::OnWarning(parser, message);
    if (m_pNext) m_pNext->OnWarning(parser, message);
  }

 private:
  MSystem::SParserErrorInterface* m_pNext;
};

// Hands the host's receiver each report in the engine's language.
class HostLanguageReceiver : public MSystem::SParserErrorInterface {
 public:
  // Unlike PassingLogger, next is used without a null test, so this receiver may be handed on only
  // when the host gave one.
  explicit HostLanguageReceiver(MSystem::SParserErrorInterface* next) : m_pNext(next) {}
  void OnError(MSystem::SStringParser& parser, const char16_t* message) override {
    m_pNext->OnError(parser, HostMessageText(message).GetString());
  }
  void OnWarning(MSystem::SStringParser& parser, const char16_t* message) override {
    m_pNext->OnWarning(parser, HostMessageText(message).GetString());
  }

 private:
  MSystem::SParserErrorInterface* m_pNext;
};

}  // namespace

// Gives back the table's count on the script. An entry that never received a script releases
// nothing.
KSVirtualMachine::ScriptEntry::~ScriptEntry() {
  if (script) script->Release();
}

// The key is what follows the last '\' or '/', in lower case: "Lib\Sub/Main.KS" becomes "main.ks".
// Files of the same name in different folders therefore share one table entry, and the later load
// replaces the earlier. Null gives an empty key.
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

// The pointer is borrowed: no count is added for the caller, who must take one to keep the script
// beyond its time in the table.
KSScript* KSVirtualMachine::FindScript(const char16_t* name) {
  const SString key = NormalizeScriptName(name);
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (uint32_t i = 0; i < m_scripts.GetLength(); ++i) {
    if (m_scripts[i]->name.Compare(key) == 0) return m_scripts[i]->script;
  }
  return nullptr;
}

KSScript* KSVirtualMachine::LoadScript(KSContext* context, const char16_t* name) {
  return LoadScriptReporting(context, name, nullptr, nullptr);
}

KSScript* KSVirtualMachine::LoadScriptReporting(KSContext* context, const char16_t* name,
                                                MSystem::SParserErrorInterface* errors, bool* syntaxError) {
  MSystem::SFileInterface* file = OpenScriptFile(name);
  if (!file) {
    SString message(u"'");
    message += name ? name : u"";
    message += u"' を開けませんでした";
    SString fileName, lineText;
    int32_t offset = 0, line = 0;
    // When the context has a current position (result 0), the message points at the script line
    // that asked for the load; otherwise it has no place at all.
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
    // A failed read is recorded under the script's name and leaves script null. It does not set
    // syntaxError, which is how LoadForHost tells an unread file from a faulty one.
    if (ReadSourceFile(parser, file, -1) == 0)
      script = CompileScriptReporting(context, parser.GetText(), name, errors, syntaxError);
    else AddMessage(kMessageSourceNotRead, name, nullptr, 0, 0);
  }
  delete file;
  return script;
}

KSScript* KSVirtualMachine::CompileScript(KSContext* context, const char16_t* text, const char16_t* sourceName) {
  return CompileScriptReporting(context, text, sourceName, nullptr, nullptr);
}

// Compiles, registers, then runs. Syntax errors alone do not end it: they set the flag, and as
// long as CompileParser gives 0 the script is still registered and run. Null comes back when
// compiling fails or the table could not take the script.
KSScript* KSVirtualMachine::CompileScriptReporting(KSContext* context, const char16_t* text,
                                                   const char16_t* sourceName, MSystem::SParserErrorInterface* errors,
                                                   bool* syntaxError) {
  PassingLogger logger(errors);
  auto* script = new KSScript;
  if (!script) return nullptr;
  script->SetDebugMarks(m_bDebugMarks != 0);
  script->SetFileName(sourceName);
  KSContext* compiling = LockCompileContext();
  int32_t compiled;
  {
    // Named, so that a receiver's report gives the file and its line.
    KSSourceParser parser(text ? text : u"");
    parser.SetFileName(sourceName ? sourceName : u"");
    // The machine's compile context is preferred, and the caller's serves only when there is none.
    // The lock spans just the compile, so the top level below runs without it.
    compiled = script->CompileParser(compiling ? compiling : context, parser, &logger);
  }
  UnlockCompileContext();
  AddLoggerMessages(&logger, sourceName);
  // Only errors count, not warnings. The flag is never cleared here, so the caller must start it
  // at false.
  if (syntaxError && logger.GetErrorCount() > 0) *syntaxError = true;
  if (compiled != 0) {
    script->Release();
    return nullptr;
  }
  // The table holds the script's maker reference; functions of an older
  // script of the same name keep that one alive on their own.
  KSScript* replaced = nullptr;
  // The run holds the script: a load of the same name, on another thread
  // or from inside the run, replaces it in the table and releases it.
  script->AddRef();
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    const SString key = NormalizeScriptName(sourceName);
    // Finds the first entry whose name is not below the key, which keeps the table sorted by name
    // and makes an equal name show up exactly at this index.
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
        // A failed insertion shows only in the unchanged length. The entry is given its script
        // after this test, so that deleting it here does not also release the script.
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
  // Without a context the script is compiled and registered but its top level is not run.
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
    // An abort is left standing so that LoadForHost can see afterwards that the run was stopped or
    // timed out.
    if (context->GetControlState() != kStateAbort) context->SetControlState(kStateNormal);
  }
  const bool registered = replaced != script;
  // Released only after the lock is dropped and the run is over, since this may be the last count
  // and delete the older script.
  if (replaced) replaced->Release();
  script->Release();
  return registered ? script : nullptr;
}

KSScript* KSVirtualMachine::LoadScriptFile(const char16_t* name, MSystem::SParserErrorInterface* errors) {
  return LoadForHost(name, nullptr, errors);
}

KSScript* KSVirtualMachine::LoadScriptText(const char16_t* text, const void* /*unused*/,
                                           MSystem::SParserErrorInterface* errors) {
  // Null text becomes an empty one because LoadForHost takes null to mean "load from a file". All
  // inline texts share the key "<inline>", so each load replaces the previous one in the table.
  return LoadForHost(u"<inline>", text ? text : u"", errors);
}

KSScript* KSVirtualMachine::LoadForHost(const char16_t* name, const char16_t* text,
                                        MSystem::SParserErrorInterface* hostErrors) {
  // The machine keeps the stored texts; the host reads them in the
  // engine's language, printed and through GetLastError alike.
  HostLanguageReceiver translating(hostErrors);
  MSystem::SParserErrorInterface* errors = hostErrors ? &translating : nullptr;
  // Marks form a per-thread chain, innermost first. The member first is the index of the first
  // message added during this load, with -1 for none so far.
  LoadMark mark{this, -1, t_pLoadMark};
  t_pLoadMark = &mark;
  KSContext context(this, nullptr);
  const int64_t limit = GetRunTimeLimit();
  // A negative limit means no deadline. With the tick count at 10000 and a limit of 500, the
  // deadline is 10501.
  if (limit >= 0) context.SetRunDeadline(platform::TickCount64() + static_cast<uint64_t>(limit) + 1);
  {
    std::lock_guard<std::mutex> lock(m_runningLoadsMutex);
    // From here StopScripts can reach the context from another thread. It must be taken out again
    // before this function returns, because the list holds a bare pointer to a local.
    m_runningLoads.push_back(&context);
  }
  bool syntaxError = false;
  KSScript* script = text ? CompileScriptReporting(&context, text, name, errors, &syntaxError)
                          : LoadScriptReporting(&context, name, errors, &syntaxError);
  {
    std::lock_guard<std::mutex> lock(m_runningLoadsMutex);
    std::erase(m_runningLoads, &context);
  }
  LoadResult result = kLoadDone;
  // A syntax error outranks every other result, even if the script also ran and raised an
  // exception or was stopped.
  if (syntaxError) {
    result = kLoadSyntaxError;
  } else if (!script) {
    result = kLoadNotRead;
    // No parser read anything: the receiver gets the message alone.
    if (errors && mark.first >= 0) {
      MSystem::SStringParser none;
      errors->OnError(none, GetMessage(mark.first)->message.GetString());
    }
  }
  // An uncaught exception reaches the receiver through the logger and is then stored as messages,
  // under the load's name when the record has no file. It changes the result only if nothing worse
  // was found.
  if (context.HasException()) {
    // Kept among the messages with the place the receiver is given.
    PassingLogger logger(errors);
    context.ReportException(&logger);
    for (uint32_t i = 0; i < logger.GetErrorCount(); ++i) {
      const MSystem::SParserErrorRecord* record = logger.GetErrorAt(i);
      AddMessage(record->message.GetString(), record->fileName.IsEmpty() ? name : record->fileName.GetString(),
                 record->lineText.GetString(), record->line, record->column);
    }
    if (result == kLoadDone) result = kLoadRunError;
  }
  // The error the host reads first: the stop's, which says why the run
  // ended, else the load's first.
  int32_t firstError = mark.first;
  if (script && context.GetControlState() == kStateAbort && result != kLoadSyntaxError) {
    result = context.IsTimedOut() ? kLoadTimedOut : kLoadStopped;
    const char16_t* message = result == kLoadTimedOut ? kMessageRunTimedOut : kMessageRunStopped;
    const int32_t loadFirst = mark.first;
    // Clearing the mark makes the next AddMessage record its own index. If the load's first
    // message was 12 and the stop's is 15, firstError becomes 15 for the host, while the mark goes
    // back to 12 for an enclosing load.
    mark.first = -1;
    AddMessage(message, name, nullptr, 0, 0);
    firstError = mark.first;
    if (loadFirst >= 0) mark.first = loadFirst;
    if (errors) {
      MSystem::SStringParser none;
      errors->OnError(none, message);
    }
  }
  context.ClearException();
  // A load run from inside another's run on this thread: its messages are
  // that one's too.
  t_pLoadMark = mark.outer;
  // An enclosing load takes over this index only if it is on the same machine, since indexes refer
  // to that machine's messages, and has no message of its own yet.
  if (mark.outer && mark.outer->machine == this && mark.outer->first < 0) mark.outer->first = mark.first;
  Message error;
  const Message* first = result != kLoadDone && firstError >= 0 ? GetMessage(firstError) : nullptr;
  if (first) {
    error.message = HostMessageText(first->message.GetString());
    error.source = first->source;
    error.lineText = first->lineText;
    error.line = first->line;
    error.column = first->column;
  }
  {
    std::lock_guard<std::mutex> lock(m_lastLoadMutex);
    // One result is kept per thread, and a later load on the thread overwrites it. A successful
    // load stores an empty error, which clears the previous one.
    LastLoad& last = m_lastLoads[std::this_thread::get_id()];
    last.result = result;
    last.error = error;
    m_lastLoadThread = std::this_thread::get_id();
  }
  // The host gets null for a run error, stop or timeout too, though nothing here takes the script
  // out of the table again.
  return result == kLoadDone ? script : nullptr;
}

// Aborts every load in progress through LoadForHost, on any thread, and returns how many there
// were. Holding the mutex keeps each context alive meanwhile, as a finishing load needs the same
// mutex to remove its own.
int32_t KSVirtualMachine::StopScripts() {
  std::lock_guard<std::mutex> lock(m_runningLoadsMutex);
  for (KSContext* context : m_runningLoads) context->Abort();
  return static_cast<int32_t>(m_runningLoads.size());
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

// Returns true on failure and false once the callback is bound. Paths are names joined by "." or
// "::", as in "Outer::Inner.method". Throughout the walk, current holds one reference, which every
// way out must release.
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
    // An empty token means an empty path or one that ends in a separator, such as "Outer.".
    if (token.IsEmpty()) {
      Trace("syntax error for method: %s\n", path);
      release(current);
      return true;
    }
    KSObject* member = current ? current->GetMember(context, token.GetString()) : nullptr;
    // A class whose member lookup finds nothing is asked for a method of that name as well.
    if (!member && current && current->GetKind() == kKindClass)
      member = static_cast<KSClass*>(current)->GetMethod(token.GetString());
    if (!member) {
      Trace("not found member '%s' of '%s'\n", token.GetString(), previous.GetString());
      release(current);
      return true;
    }
    // The member is fetched before its holder is let go, so the walk always has a reference to the
    // object it stands on.
    release(current);
    current = member;
    previous = token;
    parser.SkipSpace();
    if (parser.IsEnd()) break;
    SString separator;
    parser.NextToken(separator);
    // The token reader may hand over "::" as two colons; a second one right after the first is
    // joined to it here. A lone ":" stays as it is and is refused below.
    if (separator.Compare(u":") == 0 && parser.PassString(u":")) separator = u"::";
    if (separator.Compare(u".") == 0 || separator.Compare(u"::") == 0) continue;
    Trace("syntax error '%s' of '%s'\n", separator.GetString(), path);
    release(current);
    return true;
  }
  KSObject* target = current ? current->GetObject() : nullptr;
  auto* function = target && target->GetKind() == kKindFunction ? static_cast<KSFunctionObject*>(target) : nullptr;
  // Only one prototype receives the callback: the primary one, or the first when there is no
  // primary. Other overloads of the function stay unchanged.
  KSFunctionPrototype* prototype = function ? function->GetPrimaryPrototype() : nullptr;
  if (!prototype && function) prototype = function->GetPrototype(0);
  if (!prototype) {
    Trace("'%s' is not function.\n", path);
    release(current);
    return true;
  }
  // A body written in script does not prevent the binding.
  if (prototype->GetBody()) Trace("warning: '%s' is implemented.\n", path);
  prototype->SetNative(callback, data);
  // The function was reached through current, so the reference is given up only after the
  // prototype has been changed.
  release(current);
  return false;
}

}  // namespace Kavren

// "Runnable" and "Thread".
#include "kavren/natives/io/ks_thread_classes.h"

#include <string>

#include "kavren/ks_thread.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "system/s_stream.h"
#include "system/s_trace.h"

namespace Kavren {

KS_NATIVE_CLASS_RECORD(KSRunnableClass, KSClass)
KS_NATIVE_CLASS_RECORD(KSThreadClass, KSClass)

namespace {

KSThread* ThreadThis(KSContext* context, KSObject* self, const char16_t* member) {
  return CheckOwnThis<KSThread>(context, self, KSReceiverForm::kQualified, u"Thread", member);
}

KSObject* ArgumentObject(KSObject** arguments, int32_t count, int32_t index) {
  return count > index && arguments[index] ? arguments[index]->GetObject() : nullptr;
}

// The work of a started Thread: "run" on the Thread object (a subclass's
// wins), an exception written to the debug trace and dropped.
void RunThread(KSThread* thread, KSContext* context, void*) {
  context->ReleaseObject(context->CallMethod(thread, u"run", nullptr, 0, 0, nullptr));
  if (context->HasPendingException()) {
    MSystem::SParserErrorTracer tracer;
    context->ReportException(&tracer);
    context->ClearException();
  }
}

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSThread* thread = ThreadThis(context, self, u"<init>");
  if (thread) thread->SetTarget(context, ArgumentObject(arguments, count, 0));
  return nullptr;
}

KSObject* Start(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // A start that fails, or a second one, is no error: the thread runs once.
  if (KSThread* thread = ThreadThis(context, self, u"start")) thread->StartOnce(&RunThread, nullptr);
  return nullptr;
}

KSObject* Run(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  auto* thread = ks_cast<KSThread>(self ? self->GetObject() : nullptr);
  // Taken with a reference: another thread may replace the target meanwhile.
  KSObject* target = thread ? thread->TakeTarget() : nullptr;
  if (!target) return nullptr;
  context->ReleaseObject(context->CallMethod(target, u"run", nullptr, 0, 0, nullptr));
  context->ReleaseObject(target);
  return nullptr;
}

KSObject* Join(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSThread* thread = ThreadThis(context, self, u"join");
  if (!thread) return nullptr;
  int64_t millis = -1;
  KSObject* arg = ArgumentObject(arguments, count, 0);
  if (!arg || !arg->AsInteger(millis) || millis <= 0) millis = -1;
  thread->WaitForEnd(context, millis);
  return nullptr;
}

KSObject* CurrentThread(KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  if (KSThread* running = KSThread::GetCurrent()) return KSObject::AddRef(running);
  return context->GetOwner();
}

KSObject* SleepFor(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  int64_t millis = 0;
  KSObject* arg = ArgumentObject(arguments, count, 0);
  if (!arg || !arg->AsInteger(millis)) millis = 0;
  // Slices of at most 10 ms that end at a stop request; a negative time
  // returns at once.
  context->Sleep(millis);
  return nullptr;
}

// Collects the call stack's text (UTF-8) to hand it to the trace by lines.
class StackText : public MSystem::SOutputStream {
 public:
  uint32_t Write(const void* data, uint32_t bytes) override {
    m_text.append(static_cast<const char*>(data), bytes);
    return bytes;
  }
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

KSObject* DumpStack(KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  StackText stack;
  context->WriteCallStack(&stack);
  const std::string& text = stack.Text();
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    size_t stop = end > begin && text[end - 1] == '\r' ? end - 1 : end;
    MSystem::Trace("%s\n", text.substr(begin, stop - begin).c_str());
    begin = end + 1;
  }
  MSystem::Trace("\n");
  return nullptr;
}

const KSNativeMember kRunnableMethods[] = {
    {u"run", nullptr, u"", nullptr, KSClass::kNativeAbstract},
};

const KSNativeMember kThreadConstructors[] = {{u"<init>", nullptr, u"Runnable target", Construct, 0}};
const KSNativeMember kThreadMethods[] = {
    {u"start", nullptr, u"", Start, 0},
    {u"run", nullptr, u"", Run, 0},
    {u"join", nullptr, u"", Join, 0},
    {u"join", nullptr, u"long millis", Join, 0},
};
const KSNativeMember kThreadStatics[] = {
    {u"currentThread", u"Thread", u"", CurrentThread, 0},
    {u"sleep", nullptr, u"long millis", SleepFor, 0},
    {u"dumpStack", nullptr, u"", DumpStack, 0},
};

}  // namespace

void KSRunnableClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  DeclareMethods(this, context, &tracer, kRunnableMethods, RowCount(kRunnableMethods));
}

void KSThreadClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetPrototypeObject(context, new KSThread(context->GetMachine(), nullptr, this));
  DeclareConstructors(this, context, &tracer, kThreadConstructors, RowCount(kThreadConstructors));
  DeclareMethods(this, context, &tracer, kThreadMethods, RowCount(kThreadMethods));
  DeclareStaticFunctions(this, context, &tracer, kThreadStatics, RowCount(kThreadStatics));
}

}  // namespace Kavren

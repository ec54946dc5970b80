// Translation of the machine's script functions into executable modules of
// the attached bytecode machine, and the calls of translated functions on
// a context's compiled-code thread.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/ks_class.h"
#include "kavren/ks_compiler_factory.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MSystem::SString;
using ZCSMirel2::ExecutableModuleMaker;
using ZCSMirel2::StandardVM;
using ZCSMirel2::ThreadObject;

struct KSVirtualMachine::TranslatedFunction {
  KSFunctionPrototype* prototype = nullptr;  // not counted
  SString* name = nullptr;                   // owned
  ~TranslatedFunction() { delete name; }
  static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
  static void operator delete(void* block) noexcept { ZSLObject::operator delete(block); }
};

namespace {

// The header every translated module starts with.
constexpr uint32_t kHeaderWord0 = 1;
constexpr uint32_t kHeaderWord1 = 64;
constexpr uint32_t kHeaderWord2 = 257;
constexpr uint32_t kHeaderWord3 = 0;
constexpr uint32_t kHeaderStackSize = 4096;
constexpr uint32_t kHeaderHeapBlockSize = 4096;
constexpr int32_t kHeaderNoOffset = -1;
// Compiler option bits: always, and from a non-zero option byte.
constexpr uint32_t kCompilerOptionAlways = 1;
constexpr uint32_t kCompilerOptionFromCaller = 2;
// Functions compiled code would run slower are left to the evaluator.
constexpr uint32_t kCompilerOptionLeaveSlow = 8;
// The module will run as native code (weighs what is left as slower).
constexpr uint32_t kCompilerOptionNativeRun = 16;
// Native compilation of a module with every feature the host has.
constexpr uint64_t kAllFeatures = ~uint64_t{0};
// The most suffixes tried for a unique symbol name.
constexpr int64_t kMaxSymbolSuffix = 2147483646;

// A compiled local's record in machine memory: {value, link to the
// previous record's link word, kind (1 object, 0 pointer), reference}.
constexpr uint32_t kFrameRecordBytes = 32;
constexpr uint64_t kFrameKindObject = 1;
// A direct call's record of its caller's pushed temporaries (the compiler's
// kFrameKindOwnedSlots): the block, the link, the kind, a mask of the
// slots that own an object.
constexpr uint64_t kFrameKindOwnedSlots = 2;
// Argument slots of a compiled call kept on the host stack.
constexpr uint32_t kInPlaceArguments = 32;

// While a translation runs on this thread: per symbol base, one more than
// the first suffix not yet known to be taken (0 stands for the bare base).
thread_local std::unordered_map<std::u16string, int64_t>* g_nextSuffix = nullptr;

void AppendMessages(MSystem::SParserErrorLogger& from, MSystem::SParserErrorLogger* to) {
  if (!to) return;
  for (uint32_t i = 0; i < from.GetErrorCount(); ++i)
    if (auto* copy = new MSystem::SParserErrorRecord(*from.GetErrorAt(i))) to->AddError(copy);
  for (uint32_t i = 0; i < from.GetWarningCount(); ++i)
    if (auto* copy = new MSystem::SParserErrorRecord(*from.GetWarningAt(i))) to->AddWarning(copy);
}

}  // namespace

// ---------------------------------------------------------------------------
// The attached machine

void KSVirtualMachine::AttachBytecodeMachine(StandardVM* machine) {
  MSystem::SCriticalSection::AutoLock lock(&m_csTranslation);
  if (machine == m_pBytecodeMachine) {
    if (machine) machine->SetExceptionHandler(this);
    return;
  }
  // The modules of the old machine cannot move: they leave it first, but
  // not while compiled code runs in them.
  if (m_nCompiledCalls.load() > 0) return;
  ReleaseBytecodeModules();
  m_pBytecodeMachine = machine;
  if (machine) machine->SetExceptionHandler(this);
}

bool KSVirtualMachine::HandleBytecodeException(ZCSMirel2::VirtualMachine*, ZCSMirel2Processor::Context*,
                                               const char16_t*) {
  return true;
}

void KSVirtualMachine::ReleaseBytecodeModules() {
  StandardVM* machine = m_pBytecodeMachine;
  if (machine) {
    machine->SetExceptionHandler(nullptr);
    for (uint32_t i = 0; i < m_modules.GetLength(); ++i) machine->DetachModule(m_modules[i]);
  }
  for (uint32_t i = 0; i < m_modules.GetLength(); ++i) delete m_modules[i];
  m_modules.FreeStorage();
  m_pBytecodeMachine = nullptr;
}

void KSVirtualMachine::ClearTranslatedFunctions() {
  for (uint32_t i = 0; i < m_translated.GetLength(); ++i) delete m_translated[i];
  m_translated.FreeStorage();
}

const char16_t* KSVirtualMachine::FindTranslatedSymbol(const KSFunctionPrototype* prototype) const {
  // The table is kept in the order of its prototypes' addresses.
  uint32_t low = 0, high = m_translated.GetLength();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (m_translated[middle]->prototype < prototype)
      low = middle + 1;
    else
      high = middle;
  }
  if (low < m_translated.GetLength() && m_translated[low]->prototype == prototype)
    return m_translated[low]->name->GetString();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Translation

int32_t KSVirtualMachine::TranslateToModule(uint8_t option, uint8_t jit, MSystem::SParserErrorLogger* logger) {
  // A second thread waits for the running translation and then finds
  // only what is still untranslated.
  MSystem::SCriticalSection::AutoLock lock(&m_csTranslation);
  if (!m_pBytecodeMachine) return 1;
  const KSCompilerFactory* factory = GetCompilerFactory();
  if (!factory || !m_pMainContext || m_pTranslatingMaker) return 1;
  auto* maker = new ExecutableModuleMaker;
  if (!maker) return 1;
  maker->InitializeHeader();
  auto& header = maker->m_header;
  header.header0 = kHeaderWord0;
  header.header1 = kHeaderWord1;
  header.header2 = kHeaderWord2;
  header.header3 = kHeaderWord3;
  header.sizeStack = kHeaderStackSize;
  header.sizeHeapBlock = kHeaderHeapBlockSize;
  header.offsetMain = kHeaderNoOffset;
  header.offsetStaticInitialize = kHeaderNoOffset;
  header.header8 = kHeaderNoOffset;
  ClearTranslatedFunctions();
  const bool native = m_nTranslationRunMode == kRunAsJitByte ? jit != 0 : m_nTranslationRunMode == kRunAsNativeCode;
  const uint32_t options = kCompilerOptionAlways | (option ? kCompilerOptionFromCaller : 0) |
                           (m_bCompileEveryFunction ? 0 : kCompilerOptionLeaveSlow) |
                           (native ? kCompilerOptionNativeRun : 0);
  void* compiler = factory->create(m_pMainContext, maker, options);
  if (!compiler) {
    delete maker;
    return 1;
  }
  m_pTranslatingMaker = maker;
  std::unordered_map<std::u16string, int64_t> nextSuffix;
  g_nextSuffix = &nextSuffix;
  int32_t result = TranslateNamespace(compiler, this, logger);
  g_nextSuffix = nullptr;
  m_pTranslatingMaker = nullptr;
  m_translating.FreeStorage();
  factory->destroy(compiler);
  if (result != 0 || m_translated.GetLength() == 0) {
    delete maker;
    return result;
  }
  if (maker->FinishImages() != 0 || m_pBytecodeMachine->AddModule(maker) < 0) {
    delete maker;
    return 1;
  }
  m_modules.Add(maker);
  if (jit) maker->CompileNativeCode(0, kAllFeatures);
  for (uint32_t i = 0; i < m_translated.GetLength(); ++i) {
    TranslatedFunction* record = m_translated[i];
    const uint64_t address = m_pBytecodeMachine->FindFunction(record->name->GetString());
    if (address && record->prototype->GetCompiledCode() == KSFunctionPrototype::kNoCompiledCode)
      record->prototype->SetCompiledCode(address);
  }
  return 0;
}

namespace {

// The function object an element is or refers to, or null.
KSFunctionObject* FunctionOf(KSObject* element) {
  if (!element) return nullptr;
  if (auto* function = ks_cast<KSFunctionObject>(element)) return function;
  return ks_cast<KSFunctionObject>(element->GetObject());
}

}  // namespace

int32_t KSVirtualMachine::TranslateElement(void* compiler, KSObject* element, MSystem::SParserErrorLogger* logger) {
  if (!element) return 0;
  if (element->GetKind() == kKindClass) return TranslateNamespace(compiler, static_cast<KSClass*>(element), logger);
  if (KSFunctionObject* function = FunctionOf(element)) return TranslateFunction(compiler, function, logger);
  KSObject* target = element->GetObject();
  if (target && target != element && target->GetKind() == kKindClass)
    return TranslateNamespace(compiler, static_cast<KSClass*>(target), logger);
  return 0;
}

int32_t KSVirtualMachine::TranslateNamespace(void* compiler, KSObject* space, MSystem::SParserErrorLogger* logger) {
  if (!compiler || !space || !m_pTranslatingMaker) return 0;
  KSContext* context = m_pMainContext;
  auto* cls = space->GetKind() == kKindClass ? static_cast<KSClass*>(space) : nullptr;
  // A class reachable from its own members (a static holding the class)
  // is entered once per path.
  if (cls) {
    if (m_translating.IndexOf(space) >= 0) return 0;
    m_translating.Add(space);
  }
  int32_t result = 0;
  const int64_t count = space->GetElementCount();
  for (int64_t i = 0; i < count; ++i) {
    KSObject* element = space->GetElementAt(context, i);
    result |= TranslateElement(compiler, element, logger);
    context->ReleaseObject(element);
  }
  // The machine's classes live in its class table: script classes (their
  // methods) are translated from there.
  if (space == this) {
    MSystem::SPointerArray<KSObject> classes;
    {
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      for (uint32_t i = 0; i < m_classes.GetLength(); ++i)
        if (KSObject* object = m_classes[i]->object) classes.Add(AddRef(object));
    }
    for (uint32_t i = 0; i < classes.GetLength(); ++i) {
      result |= TranslateElement(compiler, classes[i], logger);
      context->ReleaseObject(classes[i]);
    }
  }
  if (cls && !cls->AreMethodsTranslated()) {
    KSGenericObject::MemberTable& methods = cls->GetMethodTable();
    for (int32_t i = 0; i < methods.GetCount(); ++i) {
      KSObject* element = methods.GetValueAt(i);
      if (KSFunctionObject* function = FunctionOf(element)) result |= TranslateFunction(compiler, function, logger);
      context->ReleaseObject(element);
    }
    cls->SetMethodsTranslated();
  }
  if (cls) m_translating.RemoveAt(m_translating.GetLength() - 1);
  return result ? 1 : 0;
}

int32_t KSVirtualMachine::TranslateFunction(void* compiler, KSFunctionObject* function,
                                            MSystem::SParserErrorLogger* logger) {
  ExecutableModuleMaker* maker = m_pTranslatingMaker;
  const KSCompilerFactory* factory = GetCompilerFactory();
  if (!compiler || !function || !maker || !factory) return 0;
  int32_t result = 0;
  for (int32_t p = 0; p < function->GetPrototypeCount(); ++p) {
    KSFunctionPrototype* prototype = function->GetPrototype(p);
    if (!prototype || prototype->IsTranslated() ||
        prototype->GetCompiledCode() != KSFunctionPrototype::kNoCompiledCode || prototype->GetCallback() ||
        FindTranslatedSymbol(prototype))
      continue;
    KSClass* owner = prototype->GetDefiningClass();
    SString base;
    if (owner) {
      owner->GetFullName(base);
      base += u".";
    }
    base += function->GetName().IsEmpty() ? u"function" : function->GetName().GetString();
    // Unique in this module and among the functions the machine has
    // loaded already: the address is found by name in the whole machine.
    auto taken = [&](const SString& name) {
      return maker->m_tableFunction.Find(name.GetString()) >= 0 ||
             m_pBytecodeMachine->FindFunction(name.GetString()) != 0;
    };
    // The suffixes below the one remembered for the base are taken: each
    // name is probed once per translation, not once per function.
    std::u16string key(base.GetString(), base.GetTextLength());
    int64_t n = g_nextSuffix ? (*g_nextSuffix)[key] - 1 : -1;
    SString symbol;
    auto name = [&](int64_t suffix) {
      symbol = base;
      if (suffix < 0) return;
      char16_t digits[24];
      int32_t at = 23;
      digits[at] = 0;
      int64_t v = suffix;
      do {
        digits[--at] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
      } while (v);
      symbol += &digits[at];
    };
    name(n);
    while (taken(symbol) && n < kMaxSymbolSuffix) name(++n);
    if (taken(symbol)) {
      if (g_nextSuffix) (*g_nextSuffix)[key] = n + 1;
      prototype->SetTranslated();
      continue;
    }
    MSystem::SParserErrorLogger local;
    if (logger) local.SetUserValue(logger->GetUserValue());
    maker->BeginFunction(symbol.GetString());
    const bool compiled = factory->compile(compiler, owner, prototype, &local);
    AppendMessages(local, logger);
    if (compiled) {
      if (local.GetErrorCount()) result = 1;
      auto* record = new TranslatedFunction;
      if (record) {
        record->prototype = prototype;
        record->name = new SString(symbol);
        uint32_t at = 0, high = m_translated.GetLength();
        while (at < high) {
          const uint32_t middle = at + (high - at) / 2;
          if (m_translated[middle]->prototype < prototype)
            at = middle + 1;
          else
            high = middle;
        }
        m_translated.InsertAt(at, record);
      }
      maker->EndFunction();
      if (g_nextSuffix) (*g_nextSuffix)[key] = n + 2;
    } else {
      // The cancelled name is free again.
      maker->CancelFunction();
      if (g_nextSuffix) (*g_nextSuffix)[key] = n + 1;
    }
    prototype->SetTranslated();
  }
  return result;
}

bool KSVirtualMachine::FindCodePosition(uint32_t words[2], uint32_t offset, uint32_t key) {
  StandardVM* machine = m_pBytecodeMachine;
  if (!machine || !words) return false;
  const uint32_t slots = machine->GetModuleCount();
  for (uint32_t slot = 0; slot < slots; ++slot) {
    ZCSMirel2::ExecutableModule* module;
    {
      MSystem::SCriticalSection::AutoLock lock(&machine->GetLock());
      module = machine->GetModuleAt(static_cast<int32_t>(slot));
      if (!module || module->m_imageCode.m_handle != key) continue;
    }
    // Only this machine's translations carry its position records.
    int32_t mine = -1;
    for (uint32_t i = 0; i < m_modules.GetLength(); ++i)
      if (m_modules[i] == module) mine = static_cast<int32_t>(i);
    if (mine < 0) continue;
    const ExecutableModuleMaker::SOURCE_POSITION* found = m_modules[static_cast<uint32_t>(mine)]->FindSourcePosition(offset);
    if (!found) continue;
    words[0] = found->codeRecord;
    words[1] = found->position;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Compiled calls

ZCSMirel2::ThreadObject* KSContext::GetCompiledThread() {
  if (m_pCompiledThread) return m_pCompiledThread;
  StandardVM* machine = m_pMachine ? m_pMachine->GetBytecodeMachine() : nullptr;
  if (!machine) return nullptr;
  ThreadObject* thread = ZCSMirel2::NewThreadObject();
  if (!thread) return nullptr;
  {
    ZCSMirel2Processor::AutoLockAllContexts world;
    thread->Attach(machine);
  }
  if (!thread->m_handle) {
    delete thread;
    return nullptr;
  }
  // The run-time functions work only with the context recorded.
  thread->m_pKavrenContext = this;
  m_pCompiledThread = thread;
  return thread;
}

void KSContext::ReleaseCompiledThread() {
  ThreadObject* thread = m_pCompiledThread;
  m_pCompiledThread = nullptr;
  if (!thread) return;
  thread->m_pKavrenContext = nullptr;
  // The machine it is registered with takes it back; deleting a registered
  // thread would leave its handle naming freed memory.
  if (auto* machine = thread->m_pMachine) {
    machine->ReleaseHandle(ZCSMirel2::MakeAddress(thread->m_handle, 0), nullptr);
  } else {
    delete thread;
  }
}

namespace {

// The references held by the open frame records of a failed run, from
// yp down to the record that was newest when the call began. The walk
// ends at a record the machine does not translate, at one met before, or
// after as many records as the stack block holds.
struct HeldReference {
  uint64_t reference;
  uint64_t kind;
};
std::vector<HeldReference> CollectHeldReferences(StandardVM* machine, ThreadObject* thread, uint64_t yp,
                                                 uint64_t stop) {
  std::vector<HeldReference> held;
  const uint32_t base = thread->GetBase();
  const uint64_t limit =
      (base < ThreadObject::kStackTop ? ThreadObject::kStackTop - base : ThreadObject::kMaxStack) / kFrameRecordBytes;
  std::unordered_set<uint64_t> seen;
  MSystem::SCriticalSection::AutoLock lock(&machine->GetLock());
  for (uint64_t n = 0; yp != stop && yp != 0 && n < limit; ++n) {
    if (!seen.insert(yp).second) break;
    const uint64_t record = yp - 8;
    const auto* host = static_cast<const uint8_t*>(
        machine->TranslateAddress(ZCSMirel2::OffsetOf(record), ZCSMirel2::SegmentOf(record), kFrameRecordBytes));
    if (!host) break;
    uint64_t words[4];
    std::memcpy(words, host, sizeof words);
    if (words[2] == kFrameKindOwnedSlots) {
      // A direct call's record: the objects its caller's pushed slots own.
      for (uint32_t i = 0; i < 64; ++i) {
        if (!(words[3] >> i & 1)) continue;
        const uint64_t slot = words[0] + 8 * i;
        const auto* at = static_cast<const uint8_t*>(
            machine->TranslateAddress(ZCSMirel2::OffsetOf(slot), ZCSMirel2::SegmentOf(slot), 8));
        if (!at) continue;
        uint64_t object;
        std::memcpy(&object, at, 8);
        if (object) held.push_back({object, kFrameKindObject});
      }
    } else if (words[3]) {
      held.push_back({words[3], words[2]});
    }
    yp = words[1];
  }
  return held;
}

}  // namespace

KSObject* KSContext::CallCompiledPrototype(KSFunctionPrototype* prototype, KSObject* thisObject, KSObject** arguments,
                                           int32_t count) {
  // An aborted context runs no more code, as the evaluator runs no more
  // statements: the caller's check after the call leaves.
  if (GetControlState() == kStateAbort) return nullptr;
  ThreadObject* thread = GetCompiledThread();
  StandardVM* machine = m_pMachine ? m_pMachine->GetBytecodeMachine() : nullptr;
  if (!thread || !machine) {
    ThrowException(u"実行コンテキストを作成できません");
    return nullptr;
  }
  const uint32_t parameters = prototype->GetParameterCount();
  if (static_cast<uint32_t>(count) > parameters) {
    ThrowException(kMessageTooManyArguments);
    return nullptr;
  }
  uint64_t inPlace[kInPlaceArguments];
  std::unique_ptr<uint64_t[]> onHeap;
  uint64_t* slots = inPlace;
  if (parameters > kInPlaceArguments) {
    onHeap.reset(new (std::nothrow) uint64_t[parameters]);
    if (!onHeap) {
      ThrowException(kMessageTooManyArguments);
      return nullptr;
    }
    slots = onHeap.get();
  }
  for (int32_t i = 0; i < count; ++i) slots[i] = reinterpret_cast<uintptr_t>(arguments[i]);
  for (uint32_t i = static_cast<uint32_t>(count); i < parameters; ++i) {
    KSObject* value = prototype->GetDefaultValue(i);
    KSObject* made = value ? value->Duplicate(this) : NewPointer(nullptr, nullptr);
    slots[i] = reinterpret_cast<uintptr_t>(made);
  }

  // The thread runs nested calls of its own code: its registers come back
  // after each. Compiled code names registers below 128 only (the rest are
  // the machine's constants and the exception's arguments, which the
  // machine writes when it raises): those and the exception's are kept.
  struct SavedState {
    uint64_t registers[ZCSMirel2Processor::REG_EXCEPTION + 4];
    uint64_t ip;
  };
  // Not value-initialised: the copy below fills it (zeroing it first was a
  // fifth of the call's own time).
  std::unique_ptr<SavedState> saved(new (std::nothrow) SavedState);
  if (!saved) {
    for (uint32_t i = static_cast<uint32_t>(count); i < parameters; ++i)
      ReleaseObject(reinterpret_cast<KSObject*>(static_cast<uintptr_t>(slots[i])));
    ThrowException(u"実行コンテキストを作成できません");
    return nullptr;
  }
  std::memcpy(saved->registers, thread->m_registers, sizeof saved->registers);
  saved->ip = thread->GetIP();
  const void* savedCode = m_pCurrentCode;
  const int32_t savedOffset = m_nCurrentOffset;
  const bool savedGroup = m_bCurrentCodeIsGroup;
  void* savedKavren = thread->m_pKavrenContext;
  thread->m_pKavrenContext = this;
  thread->m_registers[ZCSMirel2Processor::REG_TP] = reinterpret_cast<uintptr_t>(thisObject);
  KSParenthesis* body = prototype->GetBody();
  SetCodePosition(body, 0);

  // Direct calls inside the run count the depth themselves; a failed run
  // leaves theirs counted, so the depth comes back as it was.
  const int32_t savedDepth = m_nCallDepth;
  const uint32_t savedCallees = m_directCallees.GetLength();
  m_pMachine->EnterCompiledCall();
  const char16_t* text = thread->CallFunction(prototype->GetCompiledCode(), slots, parameters);
  m_pMachine->LeaveCompiledCall();
  m_nCallDepth = savedDepth;
  // The functions a failed run's direct virtual calls still held.
  while (m_directCallees.GetLength() > savedCallees) {
    KSObject* callee = m_directCallees[m_directCallees.GetLength() - 1];
    m_directCallees.SetLength(m_directCallees.GetLength() - 1);
    ReleaseObject(callee);
  }
  KSObject* result = nullptr;
  if (text) {
    const uint64_t failedAt = thread->GetIP();
    const std::vector<HeldReference> held = CollectHeldReferences(
        machine, thread, thread->m_registers[ZCSMirel2Processor::REG_YP], saved->registers[ZCSMirel2Processor::REG_YP]);
    for (const HeldReference& h : held) {
      if (h.kind == kFrameKindObject) {
        ReleaseObject(reinterpret_cast<KSObject*>(static_cast<uintptr_t>(h.reference)));
      } else {
        uint64_t word = h.reference;
        // The hook takes the thread's context part (not the thread object's
        // first base, which lies elsewhere in it).
        ZCSMirel2Processor::Context* context = thread;
        if (const KSCompilerFactory* factory = GetCompilerFactory()) factory->releasePointer(context, &word);
      }
    }
    uint32_t words[2];
    // The instruction before the failure's address (a failure at offset 0
    // names the first record).
    const uint32_t at = ZCSMirel2::OffsetOf(failedAt);
    // The offset is one of the failing function's script: direct calls
    // name their callee's body as they enter it and their caller's as they
    // leave, so the group named last is that function's (another script's
    // for a callee translated from one).
    const auto* group = m_bCurrentCodeIsGroup ? static_cast<const KSParenthesis*>(m_pCurrentCode) : body;
    if (m_pMachine->FindCodePosition(words, at ? at - 1 : 0, ZCSMirel2::SegmentOf(failedAt)) && group)
      SetCodePosition(group, static_cast<int32_t>(words[1]));
    if (!m_pException) ThrowException(text);
  } else {
    result = reinterpret_cast<KSObject*>(static_cast<uintptr_t>(thread->m_registers[ZCSMirel2Processor::REG_ACC]));
  }
  for (uint32_t i = static_cast<uint32_t>(count); i < parameters; ++i)
    ReleaseObject(reinterpret_cast<KSObject*>(static_cast<uintptr_t>(slots[i])));
  std::memcpy(thread->m_registers, saved->registers, sizeof saved->registers);
  thread->SetIP(saved->ip);
  thread->m_pKavrenContext = savedKavren ? savedKavren : this;
  m_pCurrentCode = savedCode;
  m_nCurrentOffset = savedOffset;
  m_bCurrentCodeIsGroup = savedGroup;
  return result;
}

}  // namespace Kavren

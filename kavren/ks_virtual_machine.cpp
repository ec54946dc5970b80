/*
 * Builds and tears down a script machine: its built-in classes, a class table sorted by name, the
 * global members, the contexts and the thread bookkeeping. Initialize makes everything new,
 * InitializeFrom shares the classes of a master, and Reset undoes either. The process-wide lock
 * MSystem::g_csmutexGlobal guards the class and member tables and the thread list, while messages
 * have a mutex of their own. Class lookups answer borrowed pointers, so classes that leave a table
 * wait in retired lists until Reset. Script threads and shared sections raise one common count,
 * and an exclusive section is granted only at zero.
 */
#include "kavren/ks_messages.h"
#include "kavren/ks_virtual_machine.h"

#include <atomic>

#include "kavren/ks_callback_gate.h"
#include "kavren/ks_class.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_sorted_search.h"
#include "kavren/ks_standard_output.h"
#include "kavren/ks_structure.h"
#include "kavren/ks_thread.h"
#include "system/s_buffered_file.h"
#include "system/s_environment_variable.h"
#include "system/s_parser_error.h"
#include "system/s_system.h"
#include "zsl/zsl_result.h"

namespace Kavren {

using MSystem::SString;

KS_IMPLEMENT_OWNER_CLASS(KSVirtualMachine, KSNamespace, "Kavren::KSVirtualMachine")

namespace {

// Head of a process-wide chain linked through next. Each machine that runs Initialize copies the
// whole chain into its own m_natives.
std::atomic<KSVirtualMachine::NativeFunctionRecord*> s_pNativeFunctions{nullptr};

using AutoLock = MSystem::SCriticalSection::AutoLock;

const char16_t* const kStandardExceptions[] = {
    u"ArrayIndexOutOfBoundsException", u"IndexOutOfBoundsException", u"NullPointerException",
    u"FileNotFoundException",          u"IOException",               u"IllegalArgumentException",
    u"IllegalMonitorStateException",
};

}  // namespace

KSVirtualMachine::KSVirtualMachine()
    : KSNamespace(nullptr, 0, nullptr, nullptr), m_pInput(&MirelGL::cin), m_pOutput(&MirelGL::cout) {
  // Built as a namespace; as kind 15 it never goes into a recycle cache.
  m_nKind = kKindOther;
}

// A stream other than cout is answered at once. For cout the wrapped file is checked under the
// stream's own lock, and with no file behind it the output goes to the KSStandardOutput instance
// instead.
MSystem::SOutputStream* KSVirtualMachine::GetOutputStream() const {
  if (m_pOutput != &MirelGL::cout) return m_pOutput;
  AutoLock lock(&MirelGL::cout.GetLock());
  if (MirelGL::cout.GetWrappedFile()) return m_pOutput;
  return &KSStandardOutput::Instance();
}

KSVirtualMachine::~KSVirtualMachine() {
  // Contexts made and dropped while the machine goes must not delete it a
  // second time.
  SetRefCount(1 << 30);
  // Reset leaves the class table and the retired lists alone when there is no main context, so the
  // steps below empty them once more for a machine that was not initialised.
  Reset();
  ClearTranslatedFunctions();
  ReleaseBytecodeModules();
  m_messages.RemoveAll();
  m_natives.RemoveAll();
  // The scripts are owned with the script loading; none is loaded here.
  m_scripts.RemoveAll();
  m_openers.FreeStorage();
  m_includePaths.RemoveAll();
  m_idleEvent.Close();
  m_sectionMutex.Close();
  m_pending.FreeStorage();
  for (uint32_t i = 0; i < m_retired.GetLength(); ++i) ReleaseWithoutContext(m_retired[i]);
  m_retired.FreeStorage();
  for (uint32_t i = 0; i < m_retiredGlobals.GetLength(); ++i) ReleaseWithoutContext(m_retiredGlobals[i]);
  m_retiredGlobals.FreeStorage();
  ClassTableChanged();
  // The entries are moved out first, so that a release which comes back to the machine does not
  // walk a table whose entries are being deleted.
  MSystem::SArray<ClassEntry*> entries(static_cast<MSystem::SArray<ClassEntry*>&&>(m_classes));
  for (uint32_t i = 0; i < entries.GetLength(); ++i) {
    ReleaseWithoutContext(entries[i]->object);
    delete entries[i];
  }
}

// ---------------------------------------------------------------------------
// Class table

uint32_t KSVirtualMachine::NextClassTableEpoch() {
  // The counter is shared by all machines, so two tables do not get the same epoch short of a
  // wrap. Relaxed order is enough, as only the distinct number matters.
  static std::atomic<uint32_t> s_last{0};
  uint32_t next;
  // Zero is skipped on a wrap: after 4294967295 the sum is 0, the loop runs again and the next
  // epoch is 1.
  do {
    next = s_last.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (next == 0);
  return next;
}

// When the name is not found, the index is the place where it has to be inserted to keep the table
// sorted; PutClassLocked relies on that.
int32_t KSVirtualMachine::SearchClass(const char16_t* name, bool* found) const {
  return SearchSortedByName(m_classes, name, found);
}

// Takes over the caller's reference to object; the caller must hold the global lock. Null means a
// new entry was made, the old object means it was replaced in place, and object itself means it
// could not be stored. Whatever comes back is the caller's to release, after leaving the lock.
KSObject* KSVirtualMachine::PutClassLocked(const char16_t* name, KSObject* object) {
  ClassTableChanged();
  bool found;
  int32_t index = SearchClass(name, &found);
  if (found) {
    ClassEntry* entry = m_classes[static_cast<uint32_t>(index)];
    KSObject* old = entry->object;
    entry->object = object;
    return old;
  }
  auto* entry = new ClassEntry;
  if (!entry) return object;  // not stored: the caller releases it
  entry->name = name ? name : u"";
  entry->object = object;
  // InsertAt's success is read from the length: only a growth of exactly one counts. Otherwise the
  // entry is deleted and the object goes back to the caller.
  uint32_t before = m_classes.GetLength();
  m_classes.InsertAt(static_cast<uint32_t>(index), entry);
  if (m_classes.GetLength() != before + 1) {
    entry->object = nullptr;
    delete entry;
    return object;
  }
  return nullptr;
}

// The caller must hold the global lock. The answer is borrowed, and an entry that holds something
// other than a class counts as not found.
KSClass* KSVirtualMachine::FindClassLocked(const char16_t* name) {
  bool found;
  int32_t index = SearchClass(name, &found);
  if (!found) return nullptr;
  KSObject* object = m_classes[static_cast<uint32_t>(index)]->object;
  return object && object->GetKind() == kKindClass ? static_cast<KSClass*>(object) : nullptr;
}

// A class among the global members comes before one of the same name in the class table, while a
// member that is not a class does not hide the table's entry. The pointer is borrowed: the retired
// lists keep it alive until the reset.
KSClass* KSVirtualMachine::FindClass(const char16_t* name) {
  // Both steps under the lock: another thread's top level may be inserting
  // into the member table meanwhile.
  AutoLock lock(MSystem::g_csmutexGlobal);
  int32_t index = m_members.FindIndex(name);
  if (index >= 0) {
    KSObject* object = m_members.GetRecord(index)->value;
    if (object && object->GetKind() == kKindClass) return static_cast<KSClass*>(object);
  }
  return FindClassLocked(name);
}

// An index holds only until the table changes: entries are sorted by name, so one insertion shifts
// those behind it. Out of range gives null.
KSClass* KSVirtualMachine::GetClassAt(int32_t index) {
  AutoLock lock(MSystem::g_csmutexGlobal);
  if (index < 0 || static_cast<uint32_t>(index) >= m_classes.GetLength()) return nullptr;
  return ks_cast<KSClass>(m_classes[static_cast<uint32_t>(index)]->object);
}

// Takes over the caller's reference. Unless skipInitialization is set, the class is queued, and
// InitializePendingClasses completes it later.
void KSVirtualMachine::RegisterClass(KSClass* cls, uint8_t skipInitialization) {
  if (!cls) return;
  KSContext context(this, nullptr);
  KSObject* replaced;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    replaced = PutClassLocked(cls->GetName().GetString(), cls);
    // PutClassLocked answers cls itself when it could not store it or when it was already the
    // entry. Either way the reference passed in is surplus, so the class is not queued and the
    // release at the end drops it.
    if (replaced != cls && !skipInitialization) m_pending.Add(cls);
    // Another thread may be using the replaced class, found by name: it is
    // kept until the reset.
    if (replaced && replaced != cls) {
      uint32_t before = m_retired.GetLength();
      m_retired.Add(replaced);
      // Once the list has taken the reference, replaced is cleared so that it is not released as
      // well. If the list could not grow, it stays set and is released below.
      if (m_retired.GetLength() == before + 1) replaced = nullptr;
    }
  }
  // Anything else is released after leaving the lock: its release may run
  // code that takes the lock.
  context.ReleaseObject(replaced);
}

// Hands the caller's reference to the retired list, which holds it until the reset. If the list
// cannot grow, the reference is released at once, outside the lock.
void KSVirtualMachine::KeepClass(KSClass* cls) {
  if (!cls) return;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    const uint32_t before = m_retired.GetLength();
    m_retired.Add(cls);
    if (m_retired.GetLength() == before + 1) return;
  }
  ReleaseWithoutContext(cls);
}

// The queue takes no reference, and none is released when it is cleared, so the class must be kept
// alive elsewhere until it has been initialised.
void KSVirtualMachine::AddPendingClass(KSClass* cls) {
  AutoLock lock(MSystem::g_csmutexGlobal);
  m_pending.Add(cls);
}

void KSVirtualMachine::InitializePendingClasses() {
  KSContext context(this, nullptr);
  // The length is read again on each round, so a class queued by another's Initialize is handled
  // in the same pass. The queue is cleared only at its end, which keeps the indexes valid, and the
  // lock is off while class code runs.
  for (uint32_t i = 0;; ++i) {
    KSClass* cls;
    {
      AutoLock lock(MSystem::g_csmutexGlobal);
      if (i >= m_pending.GetLength()) {
        m_pending.Clear();
        break;
      }
      cls = m_pending[i];
    }
    cls->Initialize(&context);
    cls->FinishDefinition(&context);
  }
}

// Relies on the eight primitive slots lying next to each other from kBuiltinPrimitiveBoolean. The
// boolean class sits in the first one, n = 0, and gives 32; the last gives 39. A class that is not
// primitive, or null, gives -1.
int32_t KSVirtualMachine::GetPrimitiveTypeCode(const KSClass* cls) const {
  if (!cls) return -1;
  for (int32_t n = 0; n < 8; ++n)
    if (m_pBuiltin[kBuiltinPrimitiveBoolean + n] == cls) return 32 + n;
  return -1;
}

// The result is the offset from kBuiltinUint8Pointer, which is also the number CreateCoreClasses
// gave the class: Int32Pointer gives 5. A class that is no pointer class, or null, gives 9.
int32_t KSVirtualMachine::GetPointerElementType(const KSClass* cls) const {
  if (!cls) return 9;
  for (int32_t n = 0; n < 9; ++n)
    if (m_pBuiltin[kBuiltinUint8Pointer + n] == cls) return n;
  return 9;
}

// ---------------------------------------------------------------------------
// Members of the global namespace

KSObject* KSVirtualMachine::GetMember(KSContext* context, const char16_t* name) {
  // The lookup must not run while another thread inserts into or removes from the member table.
  AutoLock lock(MSystem::g_csmutexGlobal);
  return KSNamespace::GetMember(context, name);
}

// Takes over the caller's reference to value, which goes to the table, and returns a second one
// for the caller. If the insertion fails, value is released and null returned, with the old entry
// already gone.
KSObject* KSVirtualMachine::SetMember(KSContext* context, const char16_t* name, KSObject* value) {
  // The entry is always new; the old value is released after the lock.
  KSObject* old = nullptr;
  KSObject* result = nullptr;
  bool stored;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    int32_t index = m_members.FindIndex(name);
    // A class that is replaced moves to m_retiredGlobals and leaves old null; any other value
    // stays in old and is released once the lock is off.
    if (index >= 0) old = RetireIfClassLocked(m_members.RemoveAt(index));
    stored = m_members.Insert(name, value);
    if (stored) result = AddRef(value);
  }
  ReleaseValue(context, old);
  if (!stored) ReleaseValue(context, value);
  return result;
}

// Returns null when there is no such member; otherwise the entry leaves the table and the value
// goes to the caller.
KSObject* KSVirtualMachine::DeleteMember(KSContext*, const char16_t* name) {
  AutoLock lock(MSystem::g_csmutexGlobal);
  int32_t index = m_members.FindIndex(name);
  if (index < 0) return nullptr;
  KSObject* value = m_members.RemoveAt(index);
  // The caller gets the table's reference; a class keeps one more here.
  if (value && value->GetKind() == kKindClass) RetireIfClassLocked(AddRef(value));
  return value;
}

KSObject* KSVirtualMachine::RetireIfClassLocked(KSObject* value) {
  // FindClass answers a global class borrowed: one that leaves the table
  // is kept until the reset, for another thread that found it.
  if (!value || value->GetKind() != kKindClass) return value;
  // Null tells the caller that the list now holds the reference. If the list did not grow, the
  // value comes back and the caller still has to release it.
  uint32_t before = m_retiredGlobals.GetLength();
  m_retiredGlobals.Add(value);
  return m_retiredGlobals.GetLength() == before + 1 ? nullptr : value;
}

// Unlike SetMember, this does not replace: a taken name raises the double definition message and
// leaves the old member as it was. The value's reference is consumed on each path, and an
// insertion that fails for another reason gives null without an exception.
KSObject* KSVirtualMachine::CreateMember(KSContext* context, const char16_t* name, KSObject* value) {
  bool taken;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    taken = m_members.FindIndex(name) >= 0;
    if (!taken) {
      if (m_members.Insert(name, value)) return AddRef(value);
    }
  }
  // Released outside the lock, since the release may run code that needs it.
  ReleaseValue(context, value);
  if (taken && context) {
    SString message(name ? name : u"");
    message += kMessageDoubleDefinition;
    context->ThrowException(message.GetString());
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Life cycle

void KSVirtualMachine::CreateCoreClasses() {
  // The class of classes comes first and gets no class itself, as none exists yet; the others are
  // created with it as their class.
  KSClass* classClass = new KSClassClass(nullptr, u"Class");
  m_pBuiltin[kBuiltinClass] = classClass;
  KSClass* c = classClass;
  m_pBuiltin[kBuiltinVar] = new KSAbstractPointerClass(c, u"var");
  m_pBuiltin[kBuiltinBoolean] = new KSBooleanClass(c, u"boolean");
  // One object fills two slots. Initialize therefore counts a reference for each slot but enters
  // the class in the table only once.
  m_pBuiltin[kBuiltinPrimitiveBoolean] = m_pBuiltin[kBuiltinBoolean];
  m_pBuiltin[kBuiltinInteger] = new KSIntegerClass(c, u"Integer", 7);
  m_pBuiltin[kBuiltinNumber] = new KSNumberClass(c, u"Number");
  m_pBuiltin[kBuiltinString] = new KSStringClass(c, u"String");
  m_pBuiltin[kBuiltinArray] = new KSArrayClass(c, u"Array");
  m_pBuiltin[kBuiltinArrayBuffer] = new KSArrayBufferClass(c, u"ArrayBuffer");
  m_pBuiltin[kBuiltinException] = new KSExceptionClass(c, u"Exception");
  m_pBuiltin[kBuiltinObject] = new KSGenricObjectClass(c, u"Object");
  m_pBuiltin[kBuiltinNativeObject] = new RNativeObjectClass(c, u"NativeObject");
  m_pBuiltin[kBuiltinHashMap] = new KSDynamicObjectClass(c, u"HashMap");
  m_pBuiltin[kBuiltinStructure] = new KSStructureClass(c, u"Structure");
  m_pBuiltin[kBuiltinByte] = new KSIntegerClass(c, u"byte", 1);
  m_pBuiltin[kBuiltinShort] = new KSIntegerClass(c, u"short", 3);
  m_pBuiltin[kBuiltinChar] = new KSIntegerClass(c, u"char", 4);
  m_pBuiltin[kBuiltinInt] = new KSIntegerClass(c, u"int", 5);
  m_pBuiltin[kBuiltinLong] = new KSIntegerClass(c, u"long", 7);
  m_pBuiltin[kBuiltinFloat] = new KSNumberClass(c, u"float");
  m_pBuiltin[kBuiltinDouble] = new KSNumberClass(c, u"double");
  static const char16_t* const kPointerNames[9] = {
      u"Uint8Pointer", u"Int8Pointer",  u"Uint16Pointer",  u"Int16Pointer",   u"Uint32Pointer",
      u"Int32Pointer", u"Int64Pointer", u"Float32Pointer", u"Float64Pointer",
  };
  // n is both the slot offset and the number passed to the class, so the order of the names must
  // follow the order of the slots; GetPointerElementType depends on it.
  for (int32_t n = 0; n < 9; ++n) m_pBuiltin[kBuiltinUint8Pointer + n] = new KSTypedArrayPointerClass(c, kPointerNames[n], n);
}

// Object comes first because Class takes it as its base, and Function is held back until the
// classes of the table are done. Each step skips a slot that is null.
void KSVirtualMachine::InitializeCoreClasses(KSContext* context) {
  KSClass* object = m_pBuiltin[kBuiltinObject];
  KSClass* classClass = m_pBuiltin[kBuiltinClass];
  KSClass* function = m_pBuiltin[kBuiltinFunction];
  KSClass* uint8Pointer = m_pBuiltin[kBuiltinUint8Pointer];
  if (object) {
    object->Initialize(context);
    object->FinishDefinition(context);
  }
  if (classClass) {
    classClass->SetBaseClass(context, object);
    classClass->Initialize(context);
    classClass->FinishDefinition(context);
  }
  if (uint8Pointer) uint8Pointer->Initialize(context);
  // The rest in table order (ascending name).
  MSystem::SPointerArray<KSClass> others;
  {
    // The pointers are copied under the lock and used after it, because Initialize runs class code
    // and may change the table while the list is walked.
    AutoLock lock(MSystem::g_csmutexGlobal);
    for (uint32_t i = 0; i < m_classes.GetLength(); ++i) {
      auto* cls = ks_cast<KSClass>(m_classes[i]->object);
      if (cls && cls != object && cls != classClass && cls != function && cls != uint8Pointer) others.Add(cls);
    }
  }
  for (uint32_t i = 0; i < others.GetLength(); ++i) {
    others[i]->Initialize(context);
    others[i]->FinishDefinition(context);
  }
  if (function) {
    function->Initialize(context);
    function->FinishDefinition(context);
  }
}

void KSVirtualMachine::Initialize(int32_t groupMask) {
  // A registrar hook asking for a new start while this one runs is
  // refused: the reset would free the classes the start is still using.
  if (m_nInitStep != 0) return;
  // Every locked path of the machine takes the process-wide lock, which
  // exists only while the system layer is up: before MSystem::Initialize
  // they would all run unlocked, so the machine does not start.
  if (!MSystem::g_csmutexGlobal) {
    zslTrace("KSVirtualMachine::Initialize: the system layer is not started\n");
    return;
  }
  // An initialised machine is reset first: its classes and contexts would
  // otherwise be lost, not freed.
  if (m_pMainContext) Reset();
  // From here until the step returns to 0, Reset, InitializeFrom and a nested Initialize return at
  // once. The Reset above therefore has to come before this line, or it would do nothing.
  m_nInitStep = 1;
  m_bDerived = 0;
  m_nInitStep = 2;
  CreateCoreClasses();
  m_nInitStep = 3;
  // Created only now because a context copies the built-in slots, which CreateCoreClasses has just
  // filled. It also stands in below if the main context could not be made.
  KSContext context(this, nullptr);
  m_nInitStep = 4;
  static const KSBuiltinClass kTableOrder[] = {
      kBuiltinClass,        kBuiltinVar,           kBuiltinBoolean,        kBuiltinInteger,      kBuiltinNumber,
      kBuiltinString,       kBuiltinArray,         kBuiltinArrayBuffer,    kBuiltinException,    kBuiltinObject,
      kBuiltinNativeObject, kBuiltinHashMap,       kBuiltinStructure,      kBuiltinByte,         kBuiltinShort,
      kBuiltinChar,         kBuiltinInt,           kBuiltinLong,           kBuiltinFloat,        kBuiltinDouble,
      kBuiltinUint8Pointer, kBuiltinInt8Pointer,   kBuiltinUint16Pointer,  kBuiltinInt16Pointer, kBuiltinUint32Pointer,
      kBuiltinInt32Pointer, kBuiltinInt64Pointer,  kBuiltinFloat32Pointer, kBuiltinFloat64Pointer,
  };
  // Passing 1 keeps the core classes out of the pending queue; InitializeCoreClasses completes
  // them in an order of its own. The table takes over the reference each class was created with.
  for (KSBuiltinClass slot : kTableOrder) RegisterClass(m_pBuiltin[slot], 1);
  m_nInitStep = 5;
  m_pBuiltin[kBuiltinFunction] = new KSFunctionClass(m_pBuiltin[kBuiltinClass], u"Function");
  RegisterClass(m_pBuiltin[kBuiltinFunction], 1);
  // The slots hold references of their own: a core class whose table entry
  // is replaced stays the one contexts copy, until the reset.
  for (KSClass* slot : m_pBuiltin) AddRef(slot);

  m_nInitStep = 6;
  m_pMainContext = new KSContext(this, nullptr);
  m_pCompileContext = new KSContext(this, nullptr);
  // The compile context gets a lasting base frame with an empty namespace, so compiling has a
  // scope before any script is loaded.
  if (m_pCompileContext)
    m_pCompileContext->PushFrame(nullptr, new KSNamespace(nullptr, 0, nullptr, nullptr), 0, true, nullptr);
  m_nInitStep = 7;
  InitializeCoreClasses(m_pMainContext ? m_pMainContext : &context);

  RegisterClassGroups(groupMask, &context);  // steps 8 to 25

  m_nInitStep = 26;
  for (const char16_t* name : kStandardExceptions) GetExceptionClass(name);
  m_nInitStep = 27;
  AttachClassDescriptions();
  m_nInitStep = 28;
  // Copies the process-wide chain as it stands now; a record pushed later reaches this machine
  // only at its next Initialize.
  RegisterNativeFunctions();
  m_nInitStep = 29;
  InitializeRuntime();
  m_nInitStep = 0;
}

// Builds a machine that shares the master's classes instead of creating its own. A null master,
// the machine itself or a running start is refused. m_bDerived makes Reset release the shared
// classes without clearing their members, which the master still needs.
void KSVirtualMachine::InitializeFrom(KSVirtualMachine* master) {
  if (!master || master == this || m_nInitStep != 0) return;
  if (m_pMainContext) Reset();
  m_bDerived = 1;
  for (int32_t i = 0; i < kBuiltinClassCount; ++i) m_pBuiltin[i] = static_cast<KSClass*>(AddRef(master->m_pBuiltin[i]));
  KSContext context(this, nullptr);
  MSystem::SPointerArray<KSObject> replaced;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    // One lock covers both tables, since it is process-wide. The result is a copy of the moment:
    // classes the master registers later do not appear here.
    for (uint32_t i = 0; i < master->m_classes.GetLength(); ++i) {
      const ClassEntry* entry = master->m_classes[i];
      if (entry->name.IsEmpty() || !entry->object) continue;
      // Collects a replaced object as well as one that could not be stored, for in both cases the
      // reference is left over. They are released after the lock.
      KSObject* old = PutClassLocked(entry->name.GetString(), AddRef(entry->object));
      if (old) replaced.Add(old);
    }
  }
  for (uint32_t i = 0; i < replaced.GetLength(); ++i) context.ReleaseObject(replaced[i]);
  m_pMainContext = new KSContext(this, nullptr);
  m_pCompileContext = new KSContext(this, nullptr);
  // Comes after the table is filled, because the main thread object needs the class found under
  // "Thread".
  InitializeRuntime();
  for (uint32_t i = 0; i < master->m_natives.GetLength(); ++i) {
    const NativeFunctionEntry* entry = master->m_natives[i];
    AddNativeFunction(entry->name.GetString(), entry->callback, entry->data);
  }
}

// Closing before creating lets the same steps serve a first start and a repeated one. The section
// count goes back to zero together with the mutex and the event.
void KSVirtualMachine::InitializeRuntime() {
  m_nSections = 0;
  m_sectionMutex.Close();
  m_sectionMutex.Create();
  m_idleEvent.Close();
  m_idleEvent.Create(1);
  // The old thread is released last, after both contexts have the new one as their owner, so that
  // neither points to a freed thread.
  KSThread* old = m_pMainThread;
  m_pMainThread = new KSThread(this, nullptr, FindClass(u"Thread"));
  if (m_pMainContext) m_pMainContext->SetOwner(m_pMainThread);
  if (m_pCompileContext) m_pCompileContext->SetOwner(m_pMainThread);
  ReleaseWithoutContext(old);
}

// The fields are cleared before the deletes, so code that runs during a delete finds no context
// rather than one half destroyed.
void KSVirtualMachine::DeleteContexts() {
  KSContext* main = m_pMainContext;
  KSContext* compile = m_pCompileContext;
  m_pMainContext = nullptr;
  m_pCompileContext = nullptr;
  delete main;
  delete compile;
}

namespace {

// Adds the scopes the class's functions captured to the list, each once
// and counted.
void CollectCapturedScopes(KSClass* cls, MSystem::SPointerArray<KSObject>& scopes) {
  // Members and methods can both hold functions, and each overload has a prototype with a captured
  // scope of its own, so all of them are visited.
  for (KSGenericObject::MemberTable* table : {&cls->GetMemberTable(), &cls->GetMethodTable()}) {
    for (int32_t i = 0; i < table->GetCount(); ++i) {
      auto* function = ks_cast<KSFunctionObject>(table->GetRecord(i)->value);
      for (int32_t p = 0; function && p < function->GetPrototypeCount(); ++p) {
        KSFunctionPrototype* prototype = function->GetPrototype(p);
        KSObject* scope = prototype ? prototype->GetCapturedScope() : nullptr;
        // IndexOf keeps a scope shared by several functions to one entry and one reference, which
        // the single release per entry in Reset balances.
        if (scope && scopes.IndexOf(scope) < 0) scopes.Add(KSObject::AddRef(scope));
      }
    }
  }
}

}  // namespace

// Empties the machine but leaves it usable for another start. The order matters: threads stop
// first, then the tables are moved out, the contexts deleted, the classes cleared, the captured
// scopes swept, and the built-in classes released last.
void KSVirtualMachine::Reset() {
  // Not while Initialize runs (from a registrar hook): it still uses them.
  if (m_nInitStep != 0) return;
  // No call from an engine thread runs while the machine is torn down:
  // the ones in progress end first, later ones are refused.
  struct Gate {
    KSVirtualMachine* machine;
    explicit Gate(KSVirtualMachine* m) : machine(m) { CloseMachineCallbacks(m); }
    ~Gate() { OpenMachineCallbacks(machine); }
  } gate(this);
  m_nResets.fetch_add(1, std::memory_order_acq_rel);
  // Has to be done before a table is emptied, because running threads still look up classes and
  // members.
  StopAllThreads();
  if (m_pMainContext) {
    KSContext* context = m_pMainContext;
    MSystem::SPointerArray<KSClass> classes;
    int64_t count = GetElementCount();
    // Each element comes with a reference. Classes keep theirs in the list so that their members
    // can be cleared later; other values are released at once.
    for (int64_t i = 0; i < count; ++i) {
      KSObject* element = GetElementAt(context, i);
      if (element && element->GetKind() == kKindClass)
        classes.Add(static_cast<KSClass*>(element));
      else
        context->ReleaseObject(element);
    }
    MSystem::SArray<ClassEntry*> entries;
    MSystem::SPointerArray<KSObject> retired;
    MSystem::SPointerArray<KSObject> retiredGlobals;
    {
      AutoLock lock(MSystem::g_csmutexGlobal);
      // The table's classes are collected for clearing only when this machine owns them. Clearing
      // them from a derived machine would empty the master's classes too.
      if (!m_bDerived) {
        for (uint32_t i = 0; i < m_classes.GetLength(); ++i) {
          KSObject* object = m_classes[i]->object;
          if (object && object->GetKind() == kKindClass) classes.Add(static_cast<KSClass*>(AddRef(object)));
        }
      }
      // Under the lock the lists are only moved to locals; the releases follow outside it, as they
      // may run code that takes the lock again.
      entries = static_cast<MSystem::SArray<ClassEntry*>&&>(m_classes);
      ClassTableChanged();
      m_pending.Clear();
      retired = static_cast<MSystem::SPointerArray<KSObject>&&>(m_retired);
      retiredGlobals = static_cast<MSystem::SPointerArray<KSObject>&&>(m_retiredGlobals);
    }
    // The namespace part empties as a scope's reset empties it; engine
    // references to the machine stay, for the machine stays.
    m_members.ResetAll(context);
    KSObject::ResetForReuse(context);
    ReleaseLinks(context);
    for (uint32_t i = 0; i < entries.GetLength(); ++i) {
      if (m_bDerived)
        ReleaseWithoutContext(entries[i]->object);
      else
        context->ReleaseObject(entries[i]->object);
      delete entries[i];
    }
    // The contexts go before the classes are cleared, so that neither is left to run code in a
    // class without members.
    DeleteContexts();
    // Scopes the classes' methods captured: the functions declared in
    // them may hold them in turn, a cycle swept once the methods are gone.
    MSystem::SPointerArray<KSObject> scopes;
    for (uint32_t i = 0; i < classes.GetLength(); ++i) {
      // Must precede ClearMembers, which drops the functions through which the scopes are found.
      CollectCapturedScopes(classes[i], scopes);
      classes[i]->ClearMembers();
      ReleaseWithoutContext(classes[i]);
    }
    // Classes that left the table: a derived machine's are its master's.
    for (uint32_t i = 0; i < retired.GetLength(); ++i) {
      auto* cls = ks_cast<KSClass>(retired[i]);
      if (cls && !m_bDerived) {
        CollectCapturedScopes(cls, scopes);
        cls->ClearMembers();
      }
      ReleaseWithoutContext(retired[i]);
    }
    // Classes that left the namespace are the machine's own.
    for (uint32_t i = 0; i < retiredGlobals.GetLength(); ++i) {
      if (auto* cls = ks_cast<KSClass>(retiredGlobals[i])) {
        CollectCapturedScopes(cls, scopes);
        cls->ClearMembers();
      }
      ReleaseWithoutContext(retiredGlobals[i]);
    }
    // The slots' own references go last. A master's classes are cleared
    // by the master only.
    KSClass* builtin[kBuiltinClassCount];
    // The slots are emptied before the classes are touched, so that nothing reaches a class
    // through m_pBuiltin while it is being cleared.
    for (int32_t i = 0; i < kBuiltinClassCount; ++i) {
      builtin[i] = m_pBuiltin[i];
      m_pBuiltin[i] = nullptr;
    }
    for (KSClass* cls : builtin) {
      if (cls && !m_bDerived) {
        CollectCapturedScopes(cls, scopes);
        cls->ClearMembers();
      }
    }
    // Swept while the built-in classes still live. The scopes go without a
    // context: the classes whose finalisers they would run are gone.
    if (scopes.GetLength()) {
      KSContext sweep(this, nullptr);
      sweep.ReleaseDroppedScopes(&scopes[0], scopes.GetLength());
      for (uint32_t i = 0; i < scopes.GetLength(); ++i) ReleaseWithoutContext(scopes[i]);
    }
    for (KSClass* cls : builtin) ReleaseWithoutContext(cls);
    KSThread* thread = m_pMainThread;
    m_pMainThread = nullptr;
    ReleaseWithoutContext(thread);
    m_nSections = 0;
    m_sectionMutex.Close();
    m_idleEvent.Close();
  }
  // The contexts gave their compiled-code threads back above; the modules
  // leave the bytecode machine, which is detached.
  ReleaseBytecodeModules();
  ClearTranslatedFunctions();
}

// ---------------------------------------------------------------------------
// Host configuration

void KSVirtualMachine::AddIncludePath(const char16_t* folder) {
  auto* path = new SString(folder ? folder : u"");
  if (path) m_includePaths.Add(path);
}

// Splits the variable's value at semicolons and skips empty pieces. With "a;;b" the separator at 1
// adds "a", the one at 2 finds nothing between, and the end at 4 adds "b". An empty value adds
// nothing.
void KSVirtualMachine::AddIncludePaths(const char16_t* variableName) {
  SString value;
  MSystem::GetEnvironmentVariableString(variableName, value);
  uint32_t length = value.GetTextLength();
  uint32_t start = 0;
  // Runs one step past the last character, so that the final piece is taken without a semicolon
  // after it.
  for (uint32_t i = 0; i <= length; ++i) {
    if (i == length || value.GetCharAt(i) == u';') {
      if (i > start) AddIncludePath(value.Middle(start, static_cast<int32_t>(i - start)).GetString());
      start = i + 1;
    }
  }
}

void KSVirtualMachine::AddFileOpener(MSystem::SFileOpener* opener) {
  if (m_openers.IndexOf(opener) < 0) m_openers.Add(opener);
}

// Unlike AddFileOpener, it puts the source in front of the others. False means that the list did
// not change: the source is null or already listed, and then it keeps its place.
bool KSVirtualMachine::PushIncludeSource(MSystem::SFileOpener* source) {
  if (!source || m_openers.IndexOf(source) >= 0) return false;
  m_openers.InsertAt(0, source);
  return true;
}

void KSVirtualMachine::RemoveFileOpener(MSystem::SFileOpener* opener) {
  int32_t index = m_openers.IndexOf(opener);
  if (index >= 0) m_openers.RemoveAt(static_cast<uint32_t>(index));
}

// ---------------------------------------------------------------------------
// Messages and native functions

void KSVirtualMachine::AddMessage(const char16_t* message, const char16_t* source, const char16_t* lineText,
                                  int32_t line, int32_t column) {
  // The record is filled before the lock is taken, so the mutex is held only for the insertion.
  // Null texts are stored as empty ones.
  auto* record = new Message;
  if (!record) return;
  record->message = message ? message : u"";
  record->source = source ? source : u"";
  record->lineText = lineText ? lineText : u"";
  record->line = line;
  record->column = column;
  std::lock_guard<std::mutex> lock(m_messagesMutex);
  m_messages.Add(record);
  // Notes the index of the first message added during the load running on this thread; later ones
  // leave it alone. With 3 messages already held, the new one has index 3. The machine is compared
  // too, as one thread may be loading for another machine.
  LoadMark* mark = t_pLoadMark;
  if (mark && mark->machine == this && mark->first < 0) mark->first = static_cast<int32_t>(m_messages.GetLength()) - 1;
}

int32_t KSVirtualMachine::GetMessageCount() const {
  std::lock_guard<std::mutex> lock(m_messagesMutex);
  return static_cast<int32_t>(m_messages.GetLength());
}

const KSVirtualMachine::Message* KSVirtualMachine::GetMessage(int32_t index) const {
  std::lock_guard<std::mutex> lock(m_messagesMutex);
  return index >= 0 ? m_messages.GetAt(static_cast<uint32_t>(index)) : nullptr;
}

thread_local KSVirtualMachine::LoadMark* KSVirtualMachine::t_pLoadMark = nullptr;

// Prefers the calling thread's own last load and falls back to the one made by m_lastLoadThread,
// so a thread that has loaded nothing still gets an answer. Null means neither is recorded.
const KSVirtualMachine::LastLoad* KSVirtualMachine::FindLastLoad() const {
  std::lock_guard<std::mutex> lock(m_lastLoadMutex);
  auto found = m_lastLoads.find(std::this_thread::get_id());
  if (found == m_lastLoads.end()) found = m_lastLoads.find(m_lastLoadThread);
  return found == m_lastLoads.end() ? nullptr : &found->second;
}

// With no load recorded the answer is kLoadDone, the same as after a successful one; GetLastError
// then gives null.
KSVirtualMachine::LoadResult KSVirtualMachine::GetLastLoadResult() const {
  const LastLoad* last = FindLastLoad();
  return last ? last->result : kLoadDone;
}

const KSVirtualMachine::Message* KSVirtualMachine::GetLastError() const {
  const LastLoad* last = FindLastLoad();
  return last && last->result != kLoadDone ? &last->error : nullptr;
}

void KSVirtualMachine::AddLoggerMessages(MSystem::SParserErrorLogger* logger, const char16_t* source) {
  if (!logger) return;
  for (uint32_t i = 0; i < logger->GetErrorCount(); ++i) {
    const MSystem::SParserErrorRecord* record = logger->GetErrorAt(i);
    if (record)
      AddMessage(record->message.GetString(), source, record->lineText.GetString(), record->line, record->column);
  }
}

// Gives 0 when found and 1 when not. Either output may be null, and both are left untouched when
// the name is unknown.
int32_t KSVirtualMachine::FindNativeFunction(NativeCallback* callback, uintptr_t* data, const void*,
                                             const char16_t* name) {
  bool found;
  int32_t index = SearchSortedByName(m_natives, name, &found);
  if (!found) return 1;
  const NativeFunctionEntry* entry = m_natives[static_cast<uint32_t>(index)];
  if (callback) *callback = entry->callback;
  if (data) *data = entry->data;
  return 0;
}

// A known name keeps its entry and gets the new callback and data, so the last registration wins.
// A new one goes in at the index the search gave, which keeps the array sorted for
// FindNativeFunction.
void KSVirtualMachine::AddNativeFunction(const char16_t* name, NativeCallback callback, uintptr_t data) {
  bool found;
  int32_t index = SearchSortedByName(m_natives, name, &found);
  if (found) {
    m_natives[static_cast<uint32_t>(index)]->callback = callback;
    m_natives[static_cast<uint32_t>(index)]->data = data;
    return;
  }
  auto* entry = new NativeFunctionEntry;
  if (!entry) return;
  entry->name = name ? name : u"";
  entry->callback = callback;
  entry->data = data;
  uint32_t before = m_natives.GetLength();
  m_natives.InsertAt(static_cast<uint32_t>(index), entry);
  if (m_natives.GetLength() != before + 1) delete entry;
}

// Swaps the head in one atomic step and returns the old one. The caller has to link that as
// record->next, or RegisterNativeFunctions will not reach the earlier records.
KSVirtualMachine::NativeFunctionRecord* KSVirtualMachine::PushNativeFunctionRecord(NativeFunctionRecord* record) {
  return s_pNativeFunctions.exchange(record);
}

// Turns a C++ style name into the dotted key. A name with a dot stays as it is. With a leading
// underscore, that one is dropped, each double underscore becomes a dot and single ones stay:
// "_Foo__bar_baz" gives "Foo.bar_baz". Otherwise each underscore becomes a dot: "Foo_bar" gives
// "Foo.bar".
SString KSVirtualMachine::NativeFunctionKey(const char16_t* name) {
  SString key(name ? name : u"");
  if (key.Find(u'.') >= 0) return key;
  SString result;
  uint32_t length = key.GetTextLength();
  if (length > 0 && key.GetCharAt(0) == u'_') {
    for (uint32_t i = 1; i < length; ++i) {
      if (key.GetCharAt(i) == u'_' && key.GetCharAt(i + 1) == u'_' && i + 1 < length) {
        result.AppendChar(u'.');
        ++i;
      } else {
        result.AppendChar(key.GetCharAt(i));
      }
    }
    return result;
  }
  key.ReplaceChar(u'_', u'.');
  return key;
}

void KSVirtualMachine::RegisterNativeFunctions() {
  for (NativeFunctionRecord* record = s_pNativeFunctions.load(); record; record = record->next)
    AddNativeFunction(NativeFunctionKey(record->name).GetString(), record->callback, 0);
}

// ---------------------------------------------------------------------------
// Threads and sections

void KSVirtualMachine::AddThread(KSThread* thread) {
  // The thread goes to the head of the list and counts as one section, in the same counter that
  // LockShared raises.
  if (!thread) return;
  AutoLock lock(MSystem::g_csmutexGlobal);
  thread->m_pPrevThread = nullptr;
  thread->m_pNextThread = m_pFirstThread;
  if (m_pFirstThread) m_pFirstThread->m_pPrevThread = thread;
  m_pFirstThread = thread;
  // While a script thread runs no exclusive section is granted.
  if (++m_nSections == 1) m_idleEvent.ResetSignal();
}

void KSVirtualMachine::RemoveThread(KSThread* thread) {
  if (!thread) return;
  AutoLock lock(MSystem::g_csmutexGlobal);
  // Having no predecessor and not being the head means the thread is not linked. Returning before
  // the count is touched keeps a second removal from lowering it twice.
  if (thread->m_pPrevThread)
    thread->m_pPrevThread->m_pNextThread = thread->m_pNextThread;
  else if (m_pFirstThread == thread)
    m_pFirstThread = thread->m_pNextThread;
  else
    return;  // not in the list
  if (thread->m_pNextThread) thread->m_pNextThread->m_pPrevThread = thread->m_pPrevThread;
  thread->m_pPrevThread = nullptr;
  thread->m_pNextThread = nullptr;
  if (--m_nSections <= 0) m_idleEvent.SetSignal();
}

void KSVirtualMachine::StopAllThreads() {
  // Called by one of the machine's own script threads, that thread is
  // aborted but not waited for: it cannot wait for its own end.
  KSThread* self = KSThread::GetCurrent();
  // Repeats until a pass finds no other thread, since a thread may start another one before it
  // stops.
  for (;;) {
    MSystem::SPointerArray<KSThread> threads;
    bool selfLinked = false;
    {
      AutoLock lock(MSystem::g_csmutexGlobal);
      for (KSThread* thread = m_pFirstThread; thread; thread = thread->m_pNextThread) {
        // Each listed thread gets a reference, so it can leave the list and end while Stop is
        // still working on it. Stop is called without the lock, because RemoveThread needs that
        // lock.
        if (thread == self)
          selfLinked = true;
        else
          threads.Add(static_cast<KSThread*>(AddRef(thread)));
      }
    }
    if (selfLinked) self->Stop();
    if (threads.GetLength() == 0) return;
    for (uint32_t i = 0; i < threads.GetLength(); ++i) {
      threads[i]->Stop();
      ReleaseWithoutContext(threads[i]);
    }
  }
}

// Returns with m_lock held, even when the context is null, so each call must be paired with
// UnlockCompileContext.
KSContext* KSVirtualMachine::LockCompileContext() {
  m_lock.Lock();
  return m_pCompileContext;
}

void KSVirtualMachine::UnlockCompileContext() { m_lock.Unlock(); }

// The section mutex is only a gate: it is held just long enough to raise the count, so shared
// sections can overlap. An exclusive section keeps the gate closed and makes this wait. A non-zero
// result means that nothing was counted, and UnlockShared must not follow.
int32_t KSVirtualMachine::LockShared(int64_t timeoutMs) {
  int32_t result = m_sectionMutex.Wait(timeoutMs);
  if (result != 0) return result;
  {
    AutoLock lock(MSystem::g_csmutexGlobal);
    ++m_nSections;
    m_idleEvent.ResetSignal();
  }
  m_sectionMutex.Release();
  return 0;
}

void KSVirtualMachine::UnlockShared() {
  if (m_sectionMutex.Wait(-1) != 0) return;
  {
    // An unlock without a lock is ignored: below zero, an exclusive
    // section would wait for ever.
    AutoLock lock(MSystem::g_csmutexGlobal);
    // Only the last section to leave signals: going from 2 to 1 does nothing, going from 1 to 0
    // sets the event that LockExclusive waits for.
    if (m_nSections > 0 && --m_nSections == 0) m_idleEvent.SetSignal();
  }
  m_sectionMutex.Release();
}

// On 0 the section mutex stays held, which keeps new shared sections out until UnlockExclusive.
// Any other result leaves it free. The time limit applies to each wait for the idle event, not to
// the call as a whole.
int32_t KSVirtualMachine::LockExclusive(int64_t timeoutMs) {
  int32_t result = m_idleEvent.Wait(timeoutMs);
  if (result != 0) return result;
  // A shared section may slip in between the event and the mutex, so the count is read again once
  // the mutex is held.
  for (;;) {
    result = m_sectionMutex.Wait(-1);
    if (result != 0) return result;
    int32_t sections;
    {
      AutoLock lock(MSystem::g_csmutexGlobal);
      sections = m_nSections;
    }
    if (sections == 0) return 0;
    // The mutex has to be given up before waiting, because UnlockShared needs it to lower the
    // count; holding it here would block both sides.
    m_sectionMutex.Release();
    result = m_idleEvent.Wait(timeoutMs);
    if (result != 0) return result;
  }
}

// To be called only after LockExclusive returned 0, by the thread that holds the section mutex
// from it.
void KSVirtualMachine::UnlockExclusive() { m_sectionMutex.Release(); }

}  // namespace Kavren

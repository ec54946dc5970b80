// The variables processor (see dgl_variables_processor.h).
#include "common/dravin/dgl_variables_processor.h"

#include <cstring>

#include "common/dravin/dgl_code.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_module.h"
#include "common/dravin/dgl_thread.h"
#include "common/dravin/dravin_limits.h"
#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_text_encoding.h"
#include "system/s_xml_document.h"
#include "vantor/vantor_array_obj.h"

namespace DravinGL {

// Holds the flags that scripts share with the scenario, keeps read marks and deed counts in two
// stores inside the shared flags, and serves the tags that change them. LoadConfiguration
// evaluates the flag objects and binds both stores when the shared flags are a Kavren object.
// Deeds and flags are read and written directly in the script objects. Read marks instead live in
// m_readMarks, a sorted table of bit arrays, and reach the read store as text through
// SaveReadMarks. So marks are saved before the shared flags are written, and the stores are bound
// again after the flags are loaded.
ZSL_IMPLEMENT_NAMED_CLASS(DGLVariablesProcessor, "DravinGL::DGLVariablesProcessor")

EpicFunctionEntry* DGLVariablesProcessor::s_pFirstEpicFunction = nullptr;

EPIC_FUNCTION_ENTRY(DGLVariablesProcessor, label)
EPIC_FUNCTION_ENTRY(DGLVariablesProcessor, add_deed)
EPIC_FUNCTION_ENTRY(DGLVariablesProcessor, init_sflag)
EPIC_FUNCTION_ENTRY(DGLVariablesProcessor, set_sflag)
EPIC_FUNCTION_ENTRY(DGLVariablesProcessor, add_sflag)

namespace {

// AddDeed stops counting here, since one more would overflow a signed integer, which is undefined.
constexpr int64_t kDeedLimit = INT64_MAX;
// The bytes of the marks an index below the limit can reach.
constexpr uint32_t kReadMarkBytesLimit = kReadMarkIndexLimit / 8;

// Null stands for a missing element, a missing attribute and an empty one alike, so the tag
// functions need a single test for all three.
const char16_t* Attr(DGLCode* element, const char16_t* name) {
  const MSystem::SString* value = element ? element->GetAttribute(name) : nullptr;
  return value && value->GetTextLength() != 0 ? value->GetString() : nullptr;
}

// The cast is unchecked: the tag functions must be called with a DGLVariablesProcessor.
DGLVariablesProcessor* Self(DGLEpicProcessor* processor) { return static_cast<DGLVariablesProcessor*>(processor); }

// What a member value refers to: a Kavren object answers members as
// references to their slots, which convert to nothing themselves.
ScriptValue Referred(const ScriptValue& value) {
  // TakeReferredObject hands over a reference and AdoptKavren takes it on. A value without a
  // Kavren object comes back as it is.
  Kavren::KSObject* object = value.GetKavrenObject();
  if (!object) return value;
  return ScriptValue::AdoptKavren(Kavren::KSObject::TakeReferredObject(object), value.GetKavrenContext());
}

// A member that holds nothing: a null value, or a Kavren member reference
// to no object (what a Kavren object answers for a member it lacks).
bool HoldsNothing(const ScriptValue& value) {
  if (value.IsNull()) return true;
  Kavren::KSObject* object = value.GetKavrenObject();
  // Without an object, a value of Kavren kind holds nothing, while one of another kind, such as a
  // Vantor value, keeps its content elsewhere and counts as held.
  if (!object) return value.GetKind() == ScriptValue::kindKavren;
  Kavren::KSObject* referred = Kavren::KSObject::TakeReferredObject(object);
  const bool nothing = referred == nullptr;
  // The reference taken for the test is given back here, since no ScriptValue adopts it as in
  // Referred.
  Kavren::KSObject::ReleaseValue(value.GetKavrenContext(), referred);
  return nothing;
}

}  // namespace

// The store names start with the defaults LoadConfiguration also uses, so BindReadStore and
// BindDeedStore work for flags that came through SetSharedFlags with no configuration read.
DGLVariablesProcessor::DGLVariablesProcessor()
    : DGLEpicFuncProcessor(s_pFirstEpicFunction, u"variables"), m_strReadName(u".read"), m_strDeedName(u".deed") {}

DGLVariablesProcessor::~DGLVariablesProcessor() { ForgetValues(); }

// The values are replaced, not cleared: a cleared value keeps the context
// that made it, and the kernel deletes its context after OnDetach, so a
// later release through it would reach into freed memory.
void DGLVariablesProcessor::ForgetValues() {
  // The marks' bindings and the stores go before m_engine, in whose context the processor makes
  // its own maps, texts and numbers.
  m_readMarks.RemoveAll();
  m_gameFlags = ScriptValue();
  m_sharedFlags = ScriptValue();
  m_readStore = ScriptValue();
  m_deedStore = ScriptValue();
  m_engine.Release();
}

// ---- Kernel hooks ----

int32_t DGLVariablesProcessor::SaveState(MSystem::SXMLDocument* element, DGLKernel*) {
  // Only the game flags belong to the scenario state. The shared flags are written by
  // SaveSharedFlags.
  if (element && !m_gameFlags.IsNull()) m_gameFlags.SaveToXML(m_engine, element);
  return 0;
}

int32_t DGLVariablesProcessor::LoadState(MSystem::SXMLDocument* element, DGLKernel*) {
  // Null flags stay null, because LoadFlags picks the engine by the kind of the value already
  // there. The result is 0 even when the saved value was unreadable.
  if (element && !m_gameFlags.IsNull()) LoadFlags(&m_gameFlags, element);
  return 0;
}

bool DGLVariablesProcessor::LoadFlags(ScriptValue* flags, MSystem::SXMLDocument* element) {
  // Vantor flags are read by the kernel's engine: the processor's own one
  // is bound to Kavren only, and without a machine nothing reads back.
  ScriptEngine& engine = flags->GetKind() == ScriptValue::kindVantor && !m_engine.GetVantorMachine() && m_pKernel
                             ? m_pKernel->GetScriptEngine()
                             : m_engine;
  // Reading goes into a copy, and *flags is replaced only after the copy has proved not to be
  // null.
  ScriptValue loaded = *flags;
  loaded.LoadFromXML(engine, element);
  if (loaded.IsNull()) {
    if (m_pKernel) m_pKernel->Trace(u"DGLVariablesProcessor:error:saved flags unreadable, kept as they were\n");
    return false;
  }
  *flags = loaded;
  return true;
}

void DGLVariablesProcessor::LoadConfiguration(MSystem::SXMLDocument* configuration) {
  if (!configuration || !m_pKernel) return;
  MSystem::SXMLDocument* variables = configuration->GetChildTag(MSystem::SXMLDocument::tagElement, u"variables");
  if (!variables) return;
  // An absent attribute leaves its flags as they were, so flags given through SetGameFlags or
  // SetSharedFlags stay in use.
  if (const MSystem::SString* game = variables->GetAttribute(u"game_flags"))
    m_gameFlags = m_pKernel->EvaluateValue(game->GetString(), ScriptValue());
  if (const MSystem::SString* shared = variables->GetAttribute(u"shared_flags"))
    m_sharedFlags = m_pKernel->EvaluateValue(shared->GetString(), ScriptValue());
  // The names and stores below are set for Kavren flags only. While the stores are null,
  // SetReadMark makes no new key and AddDeed counts nothing.
  if (m_sharedFlags.GetKind() != ScriptValue::kindKavren) return;
  m_strReadName = variables->GetAttrString(u"shared_read", u".read");
  BindReadStore();
  m_strDeedName = variables->GetAttrString(u"shared_deed", u".deed");
  BindDeedStore();
}

void DGLVariablesProcessor::OnStart() {
  // The game flags object is emptied in place, not replaced by a new one. The shared flags are
  // left alone, since they outlive a play.
  if (m_gameFlags.IsNull()) return;
  if (m_gameFlags.GetKind() == ScriptValue::kindVantor) {
    const Vantor::LValue& value = m_gameFlags.GetVantorValue();
    if (value.m_type.IsArrayObject() || value.m_type.IsMapObject()) {
      Vantor::LPtr<Vantor::LObject> object = value.GetObject();
      if (object) static_cast<Vantor::LArrayObj*>(object.Ptr())->RemoveAll();
    }
    return;
  }
  Kavren::KSContext* context = m_engine.GetKavrenContext();
  Kavren::KSObject* flags = m_gameFlags.GetKavrenObject();
  if (!context || !flags) return;
  bool matched = false;
  Kavren::KSObject* result = context->CallMethod(flags, u"clear", nullptr, 0, 0, &matched);
  if (result) context->ReleaseObject(result);
  // An exception raised by the call is dropped, so that it does not stay pending in the context
  // that later flag accesses use.
  if (context->HasException()) context->ClearException();
}

void DGLVariablesProcessor::OnDetach() {
  ForgetValues();
  m_pMachine = nullptr;
}

// BindStore, NewText and NewNumber make their values in this context, so it has to be attached
// before the stores are bound. A null machine only releases the old context and gives false.
bool DGLVariablesProcessor::AttachKavren(Kavren::KSVirtualMachine* machine) {
  m_pMachine = machine;
  m_engine.Release();
  if (!machine) return false;
  auto* context = new Kavren::KSContext(machine, nullptr);
  if (!context) return false;
  m_engine.SetKavren(context);
  return true;
}

// ---- Stores ----

ScriptValue DGLVariablesProcessor::BindStore(const MSystem::SString& name) {
  if (m_sharedFlags.GetKind() != ScriptValue::kindKavren || name.GetTextLength() == 0) return ScriptValue();
  ScriptValue member = Referred(m_sharedFlags.GetMember(m_engine, name.GetString()));
  // A store the flags lack is made here. The new map is put into the shared flags before it is
  // returned, so that it is saved with them; if that fails no store is returned, as marks or deeds
  // in a loose map would be lost.
  if (HoldsNothing(member)) {
    ScriptValue map = m_engine.NewMap();
    if (map.IsNull() || !m_sharedFlags.SetMember(m_engine, name.GetString(), map)) return ScriptValue();
    member = map;
  }
  return member;
}

void DGLVariablesProcessor::BindReadStore() {
  // Flags of another kind or an empty name leave the present store and table untouched. Otherwise
  // the table is rebuilt from the store, and marks not yet saved are gone.
  if (m_sharedFlags.GetKind() != ScriptValue::kindKavren || m_strReadName.GetTextLength() == 0) return;
  m_readStore = BindStore(m_strReadName);
  LoadReadMarks();
}

void DGLVariablesProcessor::BindDeedStore() {
  if (m_sharedFlags.GetKind() != ScriptValue::kindKavren || m_strDeedName.GetTextLength() == 0) return;
  m_deedStore = BindStore(m_strDeedName);
}

void DGLVariablesProcessor::SetReadStore(const ScriptValue& value) {
  // The table's entries are bound to the former store, so they are read anew; unsaved marks are
  // dropped with them.
  m_readStore = value;
  LoadReadMarks();
}

void DGLVariablesProcessor::SaveSharedFlags(MSystem::SXMLDocument* element) {
  if (!element || m_sharedFlags.IsNull()) return;
  // The flags are written with whatever text the read store holds at that moment, so the changed
  // marks have to go into it first.
  SaveReadMarks();
  m_sharedFlags.SaveToXML(m_engine, element);
}

void DGLVariablesProcessor::LoadSharedFlags(MSystem::SXMLDocument* element) {
  if (!element || m_sharedFlags.IsNull()) return;
  // When the saved value is unreadable the stores still match the flags. Returning here also keeps
  // the unsaved marks, which BindReadStore would discard.
  if (!LoadFlags(&m_sharedFlags, element)) return;
  // Both stores still refer to members of the former flags, so they are looked up again in the
  // loaded ones.
  BindReadStore();
  BindDeedStore();
}

// ---- Read marks ----

uint32_t DGLVariablesProcessor::EntrySlot(const char16_t* key, bool* found) const {
  const MSystem::SString wanted(key ? key : u"");
  uint32_t lo = 0, hi = m_readMarks.GetLength();
  *found = false;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const int32_t c = m_readMarks[mid]->key.Compare(wanted);
    if (c == 0) {
      *found = true;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Not found: lo is where the key has to be inserted to keep the order. With keys "a" and "c",
  // the search for "b" narrows 0..2 to 0..1 and then to 1..1, and gives slot 1.
  return lo;
}

// The pointer leads into an entry of its own on the heap, so inserting other keys does not move
// it. It is void once LoadReadMarks or ForgetValues empties the table.
DGLVariablesProcessor::ReadMarks* DGLVariablesProcessor::FindReadMarks(const char16_t* key) {
  bool found;
  const uint32_t slot = EntrySlot(key, &found);
  return found ? &m_readMarks[slot]->marks : nullptr;
}

ScriptValue DGLVariablesProcessor::NewText(const char16_t* text) {
  if (Kavren::KSContext* context = m_engine.GetKavrenContext())
    return ScriptValue::AdoptKavren(context->NewString(text), context);
  ScriptValue value = m_engine.NewString();
  value.SetString(text);
  return value;
}

ScriptValue DGLVariablesProcessor::NewNumber(int64_t number) {
  ScriptValue value = m_engine.NewInteger();
  value.SetInteger(number);
  return value;
}

// Gives a key its text in the store before there are marks to save. If the text cannot be stored,
// the member that holds nothing is returned instead.
ScriptValue DGLVariablesProcessor::BindReadMember(const char16_t* key) {
  ScriptValue member = Referred(m_readStore.GetMember(m_engine, key));
  if (HoldsNothing(member)) {
    ScriptValue text = NewText(u"");
    if (!text.IsNull() && m_readStore.SetMember(m_engine, key, text)) member = text;
  }
  return member;
}

void DGLVariablesProcessor::LoadReadMarks() {
  // The table is emptied even when there is no store, so marks of a former store cannot linger.
  m_readMarks.RemoveAll();
  if (m_readStore.IsNull()) return;
  const int64_t n = m_readStore.GetElementCount();
  for (int64_t i = 0; i < n; ++i) {
    const MSystem::SString name = m_readStore.GetElementName(i);
    if (name.GetTextLength() == 0) continue;
    auto* entry = new Entry;
    if (!entry) return;
    entry->key = name;
    entry->marks.binding = Referred(m_readStore.GetElementAt(m_engine, i));
    // A key whose member holds nothing gets an empty text, which decodes to no bytes and so to no
    // marks.
    if (HoldsNothing(entry->marks.binding)) entry->marks.binding = BindReadMember(name.GetString());
    MSystem::SArray<unsigned char> bytes;
    MSystem::DecodeBase64(bytes, entry->marks.binding.AsString().GetString());
    uint32_t length = bytes.GetLength();
    if (length > kReadMarkBytesLimit) length = kReadMarkBytesLimit;
    entry->marks.bits.SetLength(length);
    if (length) std::memcpy(entry->marks.bits.GetData(), bytes.GetData(), length);
    // The exact count is not stored, so it comes back rounded up to whole bytes. The text "gEA="
    // gives the bytes 0x80 0x40, which is a count of 16 with marks 0 and 9 set.
    entry->marks.count = length * 8;
    bool found;
    const uint32_t slot = EntrySlot(name.GetString(), &found);
    // If the store names a key twice, the later element wins. The table owns its entries, so the
    // replaced one is deleted by hand.
    if (found) {
      delete m_readMarks[slot];
      m_readMarks.GetData()[slot] = entry;
    } else {
      m_readMarks.InsertAt(slot, entry);
    }
  }
}

uint32_t DGLVariablesProcessor::SetReadMark(const char16_t* key, uint32_t index) {
  // Refused before anything is looked up or made: an index past the limit
  // marks nothing and allocates nothing.
  if (index != kReadMarkClearAll && index >= kReadMarkIndexLimit) return 0;
  // A key already in the table can be marked without a store; a new one needs the store for its
  // binding. Apart from the empty text made for a new key, the store changes only in
  // SaveReadMarks.
  bool found;
  const uint32_t slot = EntrySlot(key, &found);
  Entry* entry = found ? m_readMarks[slot] : nullptr;
  if (!entry) {
    if (m_readStore.IsNull()) return 0;
    entry = new Entry;
    if (!entry) return 0;
    entry->key = MSystem::SString(key ? key : u"");
    entry->marks.binding = BindReadMember(entry->key.GetString());
    m_readMarks.InsertAt(slot, entry);
  }
  ReadMarks& marks = entry->marks;
  if (index == kReadMarkClearAll) {
    // The entry stays and is marked dirty, so that the next save overwrites the old text with an
    // empty one.
    marks.bits.SetLength(0);
    marks.count = 0;
    marks.dirty = 1;
    return 0;
  }
  if (index >= marks.count) {
    const uint32_t old = marks.bits.GetLength();
    // This is the byte count that includes the index: index 7 needs 15 / 8 = 1 byte, index 9 needs
    // 17 / 8 = 2.
    const uint32_t bytes = uint32_t((uint64_t(index) + 8) / 8);
    if (bytes > old) {
      marks.bits.SetLength(bytes);
      // The added bytes are zeroed, so that the marks skipped between the old end and index read
      // as unmarked.
      std::memset(marks.bits.GetData() + old, 0, bytes - old);
    }
    marks.count = index + 1;
  }
  // For index 9 this is 0x80 >> 1 = 0x40, set in byte 1 and returned to the caller.
  const uint8_t bit = uint8_t(0x80u >> (index % 8));
  marks.bits.GetData()[index / 8] |= bit;
  marks.dirty = 1;
  return bit;
}

bool DGLVariablesProcessor::IsReadMarked(const char16_t* key, uint32_t index) {
  const ReadMarks* marks = FindReadMarks(key);
  // Both the count and the byte length are checked, since FindReadMarks hands the structure out
  // for change. An unknown key or an index past the end is simply unmarked.
  if (!marks || index >= marks->count || index / 8 >= marks->bits.GetLength()) return false;
  return (marks->bits[index / 8] & (0x80u >> (index % 8))) != 0;
}

void DGLVariablesProcessor::SaveReadMarks() {
  for (uint32_t i = 0; i < m_readMarks.GetLength(); ++i) {
    ReadMarks& marks = m_readMarks[i]->marks;
    // Without a binding there is no place for the text, so such marks stay dirty.
    if (!marks.dirty || marks.binding.IsNull()) continue;
    // Rounds up to whole bytes, 10 marks taking 2, and is then cut to the bytes really held, so
    // that the encoder cannot read past them.
    uint32_t bytes = uint32_t((uint64_t(marks.count) + 7) / 8);
    if (bytes > marks.bits.GetLength()) bytes = marks.bits.GetLength();
    MSystem::SString text;
    MSystem::EncodeBase64(text, marks.bits.GetData(), bytes);
    if (marks.binding.GetKind() == ScriptValue::kindKavren && !m_readStore.IsNull()) {
      // A Kavren string read out of an object does not take a new text in
      // place: a new string is stored under the key and bound.
      ScriptValue value = NewText(text.GetString());
      if (!value.IsNull() && m_readStore.SetMember(m_engine, m_readMarks[i]->key.GetString(), value))
        marks.binding = value;
    } else {
      marks.binding.SetString(text.GetString());
    }
    marks.dirty = 0;
  }
}

// ---- Deeds ----

int64_t DGLVariablesProcessor::GetDeed(const char16_t* name) {
  if (m_deedStore.IsNull() || !name) return 0;
  const ScriptValue member = Referred(m_deedStore.GetMember(m_engine, name));
  // A deed never counted reads as 0 and is not created by asking.
  return HoldsNothing(member) ? 0 : member.AsInteger();
}

int64_t DGLVariablesProcessor::AddDeed(const char16_t* name) {
  if (m_deedStore.IsNull() || !name) return 0;
  int64_t value = GetDeed(name);
  // At the limit the count stays as it is and is stored again unchanged.
  if (value != kDeedLimit) ++value;
  ScriptValue number = NewNumber(value);
  if (!number.IsNull()) m_deedStore.SetMember(m_engine, name, number);
  return value;
}

// ---- Tags ----

int32_t DGLVariablesProcessor::epic_label(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  const char16_t* id = Attr(element, u"id");
  DGLModule* module = thread ? thread->GetCurrentModule() : nullptr;
  if (!id || !module || !thread->GetCurrentBlock()) return EPIC_NEXT;
  // The deed is named by title and label: label "b" in a module titled "a" counts under "a#b".
  MSystem::SString name(module->GetTitle());
  name += u"#";
  name += id;
  Self(processor)->AddDeed(name.GetString());
  return EPIC_NEXT;
}

int32_t DGLVariablesProcessor::epic_add_deed(DGLEpicProcessor* processor, DGLThread*, DGLCode* element) {
  if (const char16_t* var = Attr(element, u"var")) Self(processor)->AddDeed(var);
  return EPIC_NEXT;
}

int32_t DGLVariablesProcessor::epic_init_sflag(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLVariablesProcessor* p = Self(processor);
  const char16_t* var = Attr(element, u"var");
  const char16_t* expr = Attr(element, u"expr");
  if (!var || !expr || p->m_sharedFlags.IsNull() || !p->m_pKernel || !thread) return EPIC_NEXT;
  // A flag that already holds something keeps its value, and then the expression is not evaluated
  // at all. This is the one difference from epic_set_sflag.
  if (!HoldsNothing(Referred(p->m_sharedFlags.GetMember(p->m_engine, var)))) return EPIC_NEXT;
  p->m_sharedFlags.SetMember(p->m_engine, var, p->m_pKernel->EvaluateValue(expr, thread->GetInstance()));
  return EPIC_NEXT;
}

int32_t DGLVariablesProcessor::epic_set_sflag(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLVariablesProcessor* p = Self(processor);
  const char16_t* var = Attr(element, u"var");
  const char16_t* expr = Attr(element, u"expr");
  if (!var || !expr || p->m_sharedFlags.IsNull() || !p->m_pKernel || !thread) return EPIC_NEXT;
  p->m_sharedFlags.SetMember(p->m_engine, var, p->m_pKernel->EvaluateValue(expr, thread->GetInstance()));
  return EPIC_NEXT;
}

int32_t DGLVariablesProcessor::epic_add_sflag(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLVariablesProcessor* p = Self(processor);
  const char16_t* var = Attr(element, u"var");
  const char16_t* expr = Attr(element, u"expr");
  if (!var || !expr || p->m_sharedFlags.IsNull()) return EPIC_NEXT;
  const ScriptValue member = Referred(p->m_sharedFlags.GetMember(p->m_engine, var));
  // A missing flag counts from 0, so adding 5 to it creates the flag with 5.
  const int64_t start = HoldsNothing(member) ? 0 : member.AsInteger();
  // The sum wraps around in 64 bits.
  const uint64_t sum = uint64_t(start) + uint64_t(p->EvaluateInteger(thread, expr, 0));
  ScriptValue number = p->NewNumber(int64_t(sum));
  if (!number.IsNull()) p->m_sharedFlags.SetMember(p->m_engine, var, number);
  return EPIC_NEXT;
}

}  // namespace DravinGL

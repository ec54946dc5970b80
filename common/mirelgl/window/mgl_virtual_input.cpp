// The event model of the virtual input: events and their order, the maps,
// the event and command queues, the button states and the locking.
#include "common/mirelgl/window/mgl_virtual_input.h"

#include "system/s_synchronism.h"

namespace MirelGL {

ZSLRuntimeClass MGLVirtualInput::m_RuntimeClass = {"MirelGL::MGLVirtualInput", &MGLObject::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLVirtualInput::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLVirtualInput::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLVirtualInput::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); }
ZSLObject* MGLVirtualInput::DynamicCast(const ZSLRuntimeClass* rc) {
  if (MGLSpriteMouseListener::IsInterfaceClass(rc))
    return static_cast<MGLSpriteMouseListener&>(m_filter).AsObjectPointer();
  if (MGLSpriteKeyListener::IsInterfaceClass(rc)) return static_cast<MGLSpriteKeyListener&>(m_filter).AsObjectPointer();
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(this) : nullptr;
}

namespace {

// The difference a - b; where it would wrap, only its sign (a wrapped
// difference would break the order the maps' binary search relies on).
template <class T>
int64_t Difference(T a, T b) {
  int64_t d;
  if (__builtin_sub_overflow(static_cast<int64_t>(a), static_cast<int64_t>(b), &d)) return a < b ? -1 : 1;
  return d;
}

}  // namespace

// --- events ---------------------------------------------------------------

int64_t MGLVirtualInput::InputEvent::Compare(const InputEvent& other) const {
  if (int64_t d = Difference(typeDevice, other.typeDevice)) return d;
  if (int64_t d = Difference(numDevice, other.numDevice)) return d;
  if (int64_t d = Difference(codeKey, other.codeKey)) return d;
  return strCommand.Compare(other.strCommand);
}

// --- maps -----------------------------------------------------------------

uint32_t MGLVirtualInput::InputEventMap::LowerBound(const InputEvent& event, bool* found) const {
  uint32_t low = 0, high = m_entries.GetLength();
  *found = false;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    int64_t c = m_entries[mid]->input.Compare(event);
    if (c < 0) {
      low = mid + 1;
    } else {
      if (c == 0) *found = true;
      high = mid;
    }
  }
  return low;
}

void MGLVirtualInput::InputEventMap::SetEntry(const InputEvent& input, const InputEvent& output) {
  bool found;
  uint32_t i = LowerBound(input, &found);
  if (found) {
    m_entries[i]->output = output;
    return;
  }
  auto* entry = new InputMapEntry{input, output};
  m_entries.InsertAt(i, entry);
}

bool MGLVirtualInput::InputEventMap::RemoveEntry(const InputEvent& input) {
  bool found;
  uint32_t i = LowerBound(input, &found);
  if (!found) return false;
  m_entries.RemoveAt(i);
  return true;
}

const MGLVirtualInput::InputMapEntry* MGLVirtualInput::InputEventMap::Find(const InputEvent& event) const {
  bool found;
  uint32_t i = LowerBound(event, &found);
  return found ? m_entries[i] : nullptr;
}

std::optional<MGLVirtualInput::InputEvent> MGLVirtualInput::InputEventMap::MapEvent(const InputEvent& event) const {
  const InputMapEntry* entry = Find(event);
  if (!entry && (event.codeKey & vkeyContextMask)) {
    InputEvent plain = event;
    plain.codeKey = event.codeKey & vkeyCodeMask;
    entry = Find(plain);
  }
  if (!entry) return std::nullopt;
  const InputEvent* result = &entry->output;
  for (int32_t step = 0; step < kMapChainLimit; ++step) {
    const InputMapEntry* next = Find(*result);
    if (!next) break;
    result = &next->output;
  }
  return *result;
}

// --- construction -----------------------------------------------------------

MGLVirtualInput::MGLVirtualInput() : m_filter(this), m_pMutex(MSystem::g_mutexGlobal) {
  Hold hold(this);
  for (auto& row : m_buttonStates)
    for (uint32_t& word : row) word = 0;
}

MGLVirtualInput::~MGLVirtualInput() {
  m_commandQueue.RemoveAll();
  m_eventQueue.RemoveAll();
  m_refVRProducer.ReleaseReference();
  m_inputMap.RemoveAll();
}

// --- locking ----------------------------------------------------------------

int32_t MGLVirtualInput::Lock(int64_t timeoutMs) { return m_pMutex ? m_pMutex->Wait(timeoutMs) : 0; }

int32_t MGLVirtualInput::Lock(const char*, int, int64_t timeoutMs) { return Lock(timeoutMs); }

int32_t MGLVirtualInput::Unlock() {
  if (m_pMutex) m_pMutex->Release();
  return 0;
}

// The sharable form keeps the mutex's table of holders in step; the plain
// mutex's UnlockAll would leave this thread listed as holder.
int32_t MGLVirtualInput::UnlockAll() { return m_pMutex ? m_pMutex->UnlockAllShared() : 0; }

int32_t MGLVirtualInput::Relock(int32_t count) { return m_pMutex ? m_pMutex->Relock(count) : 0; }

int32_t MGLVirtualInput::GetLockCount() { return m_pMutex ? m_pMutex->GetLockCount() : 0; }

// --- events -----------------------------------------------------------------

void MGLVirtualInput::OnInputDown(const InputEvent& event) {
  Hold hold(this);
  InputEvent mapped = event;
  if (auto result = m_inputMap.MapEvent(event)) mapped = *result;

  if (mapped.typeDevice == deviceJoyStick && HasState(mapped.numDevice, mapped.codeKey)) {
    uint32_t& word = m_buttonStates[mapped.numDevice][mapped.codeKey];
    word = kPressedBit | (((word & kCounterMask) + 1) & kCounterMask);
    m_connected[mapped.numDevice] = true;
    m_current[mapped.numDevice].buttons |= uint64_t{1} << mapped.codeKey;
  }
  if (mapped.typeDevice == deviceCommand) AddCommand(mapped.strCommand.GetString(), 0, 0, commandNormal, false);

  uint32_t count = m_eventQueue.GetLength();
  if (count >= m_nQueueLimit) m_eventQueue.RemoveBetween(0, count - m_nQueueLimit + 1);
  m_eventQueue.Add(new InputEvent(event));
}

void MGLVirtualInput::OnInputUp(const InputEvent& event) {
  InputEvent mapped = event;
  if (auto result = GetInputMapAs(event)) mapped = *result;
  if (mapped.typeDevice != deviceJoyStick || !HasState(mapped.numDevice, mapped.codeKey)) return;
  Hold hold(this);
  m_buttonStates[mapped.numDevice][mapped.codeKey] &= ~kPressedBit;
  m_current[mapped.numDevice].buttons &= ~(uint64_t{1} << mapped.codeKey);
}

int32_t MGLVirtualInput::GetInputEvent(InputEvent& out) {
  Hold hold(this);
  if (m_eventQueue.GetLength() == 0) return 1;
  out = *m_eventQueue[0];
  m_eventQueue.RemoveAt(0);
  return 0;
}

void MGLVirtualInput::FlushInputQueue() {
  Hold hold(this);
  m_eventQueue.RemoveAll();
}

uint32_t MGLVirtualInput::GetInputQueueLength() {
  Hold hold(this);
  return m_eventQueue.GetLength();
}

// --- button states ------------------------------------------------------------

bool MGLVirtualInput::IsJoyButtonPushing(int64_t code, int64_t number) {
  return HasState(number, code) && (m_buttonStates[number][code] & kPressedBit) != 0;
}

uint32_t MGLVirtualInput::GetJoyButtonPushed(int64_t code, int64_t number) {
  return HasState(number, code) ? m_buttonStates[number][code] & kCounterMask : 0;
}

void MGLVirtualInput::ResetJoyButtonPushed(int64_t code, int64_t number) {
  if (!HasState(number, code)) return;
  Hold hold(this);
  m_buttonStates[number][code] &= kPressedBit;
}

void MGLVirtualInput::ResetAllJoyButtonPushed() {
  Hold hold(this);
  for (auto& row : m_buttonStates)
    for (uint32_t& word : row) word = 0;
}

// --- commands -------------------------------------------------------------------

void MGLVirtualInput::AddCommand(const char16_t* name, int64_t param, int64_t code, int32_t priority,
                                 bool overwritable) {
  if (!name) name = u"";
  Hold hold(this);
  if (overwritable) {
    for (uint32_t i = 0; i < m_commandQueue.GetLength(); ++i) {
      Command* queued = m_commandQueue[i];
      if (queued->fOverwritable && queued->strFullID.Compare(name) == 0) {
        queued->nParam = param;
        queued->nCode = code;
        return;
      }
    }
  }
  auto* command = new Command;
  command->strFullID = name;
  command->strID = command->strFullID.Middle(command->strFullID.FindFileNameIndex(u'\\'));
  command->nParam = param;
  command->nCode = code;
  command->nPriority = priority;
  command->fOverwritable = overwritable;
  uint32_t i = 0;
  while (i < m_commandQueue.GetLength() && m_commandQueue[i]->nPriority >= priority) ++i;
  m_commandQueue.InsertAt(i, command);
}

int32_t MGLVirtualInput::GetCommand(Command& out) {
  Hold hold(this);
  if (m_commandQueue.GetLength() == 0) return 1;
  out = *m_commandQueue[0];
  m_commandQueue.RemoveAt(0);
  return 0;
}

void MGLVirtualInput::FlushCommandQueue() {
  Hold hold(this);
  m_commandQueue.RemoveAll();
}

// --- maps -----------------------------------------------------------------------

void MGLVirtualInput::AddEntry(InputEventMap& map, const InputEvent& input, const InputEvent& output) {
  if (input == output) return;
  Hold hold(this);
  map.SetEntry(input, output);
}

void MGLVirtualInput::AddFilter(const InputEvent& input, const InputEvent& output) {
  AddEntry(m_filter.GetFilterMap(), input, output);
}

void MGLVirtualInput::AddInputMap(const InputEvent& input, const InputEvent& output) {
  AddEntry(m_inputMap, input, output);
}

void MGLVirtualInput::RemoveFilter(const InputEvent& input) {
  Hold hold(this);
  m_filter.GetFilterMap().RemoveEntry(input);
}

void MGLVirtualInput::RemoveInputMap(const InputEvent& input) {
  Hold hold(this);
  m_inputMap.RemoveEntry(input);
}

void MGLVirtualInput::RemoveAllFilter() {
  Hold hold(this);
  m_filter.GetFilterMap().RemoveAll();
}

void MGLVirtualInput::RemoveAllInputMap() {
  Hold hold(this);
  m_inputMap.RemoveAll();
}

std::optional<MGLVirtualInput::InputEvent> MGLVirtualInput::GetFilterAs(const InputEvent& event) {
  Hold hold(this);
  return m_filter.GetFilterMap().MapEvent(event);
}

std::optional<MGLVirtualInput::InputEvent> MGLVirtualInput::GetInputMapAs(const InputEvent& event) {
  Hold hold(this);
  return m_inputMap.MapEvent(event);
}

}  // namespace MirelGL

#include "vantor/vantor_generic_obj.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The clones under way on this thread, by source: an element met again
// inside its own clone (a cycle) becomes the clone being filled from it, so
// cloning ends and the clone's cycle closes on the clone, not the source.
thread_local std::unordered_multimap<const LObject*, LGenericObj*> t_cloning;

LGenericObj* CloneUnderWay(const LObject* object) {
  auto found = t_cloning.find(object);
  return found == t_cloning.end() ? nullptr : found->second;
}

std::shared_ptr<LArrayBufStorage> CopyOf(const std::shared_ptr<LArrayBufStorage>& data) {
  if (!data) return nullptr;
  auto copy = std::make_shared<LArrayBufStorage>(*data);
  return copy->size() == data->size() ? copy : nullptr;
}

}  // namespace

LGenericObj::LGenericObj(LClass* objectClass) : LMapObj(objectClass) {
  if (!objectClass || GetInstanceDataSize() == 0) return;
  const auto& image = objectClass->m_prototypeArrangement.m_buffer;
  if (image) m_instanceData = CopyOf(image);
}

LGenericObj::LGenericObj(const LGenericObj& other)
    : LMapObj(other), m_elementTypes(other.m_elementTypes), m_instanceData(CopyOf(other.m_instanceData)) {}

LGenericObj::~LGenericObj() = default;

int64_t LGenericObj::GetInstanceDataSize() const {
  return m_class ? m_class->m_prototypeArrangement.GetStorageSize() : 0;
}

void LGenericObj::GetElementTypeAt(LType& type, int64_t index) {
  LockNames();
  if (index >= 0 && static_cast<uint64_t>(index) < m_elementTypes.size()) {
    LType copy = m_elementTypes[static_cast<size_t>(index)];
    UnlockNames();
    type = copy;
    return;
  }
  UnlockNames();
  type = LType();
}

void LGenericObj::GetElementTypeAs(LType& type, const std::u16string& name) {
  const int64_t index = FindElementAs(name);
  if (index < 0) {
    type = LType();
  } else {
    GetElementTypeAt(type, index);
  }
}

void LGenericObj::SetElementTypeAt(int64_t index, const LType& type) {
  if (index < 0) return;
  const int64_t count = GetElementCount();
  LockNames();
  if (static_cast<uint64_t>(index) >= m_elementTypes.size()) {
    if (index >= count) {
      UnlockNames();
      return;
    }
    m_elementTypes.resize(static_cast<size_t>(index) + 1);
  }
  m_elementTypes[static_cast<size_t>(index)] = type;
  UnlockNames();
}

void LGenericObj::SetElementTypeAs(const std::u16string& name, const LType& type) {
  const int64_t index = FindElementAs(name);
  if (index >= 0) SetElementTypeAt(index, type);
}

LPointerObj* LGenericObj::GetBufferPointer() {
  LockNames();
  if (!m_bufferPointer && m_instanceData) {
    LVirtualMachine* machine = MachineOf(m_class);
    auto* pointer = new LPointerObj(machine ? machine->GetPointerClass() : nullptr);
    if (pointer) {
      pointer->SetPointer(m_instanceData, 0, m_instanceData->GetBufferBytes());
      m_bufferPointer = pointer;
    }
  }
  LPointerObj* pointer = m_bufferPointer.Ptr();
  LPtr<LPointerObj>::AddRef(pointer);
  UnlockNames();
  return pointer;
}

LGenericObj* LGenericObj::NewCloneShell() { return new LGenericObj(m_class); }

LObject* LGenericObj::CloneObject() {
  LGenericObj* clone = NewCloneShell();
  if (clone) clone->CopyContentsFrom(*this);
  return clone;
}

LObject* LGenericObj::DuplicateObject() {
  LockNames();
  LockElements();
  // The copy constructor takes the flags itself: copy what it copies here.
  auto* copy = new LGenericObj(m_class);
  if (copy) {
    copy->m_elements = m_elements;
    for (LObject* element : copy->m_elements) LPtr<LObject>::AddRef(element);
    copy->m_maxLength = m_maxLength;
    copy->m_names = m_names;
    copy->m_elementTypes = m_elementTypes;
    copy->m_instanceData = CopyOf(m_instanceData);
  }
  UnlockElements();
  UnlockNames();
  return copy;
}

void LGenericObj::ReleaseContents() {
  RemoveAll();
  // The kept buffer pointer, if any, keeps the bytes it points into.
  LockNames();
  std::shared_ptr<LArrayBufStorage> dropped = std::move(m_instanceData);
  UnlockNames();
}

void LGenericObj::RemoveAt(int64_t index) {
  LMapObj::RemoveAt(index);
  LockNames();
  if (index >= 0 && static_cast<uint64_t>(index) < m_elementTypes.size()) m_elementTypes.erase(m_elementTypes.begin() + index);
  UnlockNames();
}

void LGenericObj::RemoveAll() {
  LMapObj::RemoveAll();
  LockNames();
  std::vector<LType> types;
  types.swap(m_elementTypes);
  UnlockNames();
}

bool LGenericObj::AsString(LString& text) { return AsExpression(text, 0, 0); }

namespace {

// The fields of a layout in offset order (names break ties).
std::vector<std::pair<std::u16string, LArrangement::Element>> FieldsInOffsetOrder(const LArrangement& layout) {
  std::vector<std::pair<std::u16string, LArrangement::Element>> fields(layout.m_members.begin(),
                                                                        layout.m_members.end());
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.second.offset < b.second.offset; });
  return fields;
}

void AppendName(LString& text, const std::u16string& name, bool compact) {
  if (!compact && LStringParser::IsValidSymbolName(name.c_str())) {
    text.append(name);
    return;
  }
  text.append(u"\"");
  if (!name.empty()) text.append(LStringParser::EncodeStringLiteral(name.c_str(), uint32_t(name.size())));
  text.append(u"\"");
}

}  // namespace

bool LGenericObj::AsExpression(LString& text, int32_t, int32_t options) {
  // Namespaces and classes read as their names, not as their members.
  if (dynamic_cast<LNamespace*>(this)) return AsString(text);
  const LWalkStep step(this);
  if (!step) {
    text = std::u16string(u"null");
    return true;
  }
  const bool compact = (options & 1) != 0;
  // Names, element references and the instance data read together, written
  // with no flag held.
  std::vector<std::pair<std::u16string, LPtr<LObject>>> entries;
  std::shared_ptr<LArrayBufStorage> data;
  LockNames();
  LockElements();
  try {
    entries.reserve(m_names.size());
    for (const auto& [name, index] : m_names) {
      LObject* element = index < m_elements.size() ? m_elements[index] : nullptr;
      LPtr<LObject>::AddRef(element);
      entries.emplace_back(name, LPtr<LObject>(element));
    }
  } catch (const std::bad_alloc&) {
    entries.clear();
  }
  data = m_instanceData;
  UnlockElements();
  UnlockNames();
  LString result = std::u16string(compact ? u"{" : u"{ ");
  LString piece;
  bool first = true;
  auto fits = [&result, &piece] { return uint64_t(result.size()) + piece.size() <= kMaxArrayElements; };
  for (const auto& [name, element] : entries) {
    if (!first) result.append(compact ? u"," : u", ");
    first = false;
    AppendName(result, name, compact);
    result.append(compact ? u":" : u": ");
    ToExpression(piece, element.Ptr(), 0, options & kExpressionExactReals);
    if (!fits()) {
      text = std::u16string(u"null");
      return true;
    }
    result.append(piece);
  }
  LVirtualMachine* machine = MachineOf(m_class);
  if (m_class && machine) {
    for (const auto& [name, field] : FieldsInOffsetOrder(m_class->m_prototypeArrangement)) {
      if (!first) result.append(compact ? u"," : u", ");
      first = false;
      AppendName(result, name, compact);
      result.append(compact ? u":" : u": ");
      LClass* pointerClass = machine->GetPointerClassOf(field.type);
      if (!pointerClass) continue;
      LPtr<LPointerObj> pointer(data ? new LPointerObj(pointerClass, data, uint32_t(field.offset))
                                     : new LPointerObj(pointerClass));
      piece.clear();
      if (!pointer || !pointer->AsExpression(piece, 0, options & kExpressionExactReals)) continue;
      if (!fits()) {
        text = std::u16string(u"null");
        return true;
      }
      result.append(piece);
    }
  }
  result.append(compact ? u"}" : u" }");
  text = std::move(result);
  return true;
}

bool LGenericObj::MergeFrom(LObject* source) {
  if (!source) return false;
  const int64_t count = source->GetElementCount();
  // Only maps name their elements: any other source has nothing to merge
  // by name (and a Pointer may count billions of bytes).
  auto* map = dynamic_cast<LMapObj*>(source);
  if (!map) return count <= 0;
  // The names and elements are read once, together, under the source's
  // flags: looking each index's name up again would walk every name for
  // every element.
  std::vector<const std::u16string*> names;
  std::map<std::u16string, uint32_t> nameList;
  std::vector<LPtr<LObject>> values;
  map->LockNames();
  map->LockElements();
  try {
    nameList = map->m_names;
    values.reserve(map->m_elements.size());
    for (LObject* element : map->m_elements) {
      LPtr<LObject>::AddRef(element);
      values.emplace_back(element);
    }
  } catch (const std::bad_alloc&) {
    map->UnlockElements();
    map->UnlockNames();
    return false;
  }
  map->UnlockElements();
  map->UnlockNames();
  names.assign(values.size(), nullptr);
  for (const auto& [text, at] : nameList) {
    if (at < names.size()) names[at] = &text;
  }
  LVirtualMachine* machine = MachineOf(m_class);
  bool merged = true;
  for (size_t i = 0; i < values.size(); i++) {
    if (!names[i]) {
      merged = false;
      continue;
    }
    const LString name(*names[i]);
    LPtr<LObject> value = std::move(values[i]);
    const int64_t index = FindElementAs(name);
    if (index >= 0) {
      LType type;
      GetElementTypeAt(type, index);
      if (type.m_code >= typeObject && value) {
        LClass* target = type.m_class ? type.m_class : (machine ? machine->GetObjectClass() : nullptr);
        value = LPtr<LObject>(target ? value->CastClass(target) : nullptr);
      }
      LPtr<LObject>::Release(SetElementAt(index, value.Detach()));
      continue;
    }
    LArrangement::Element field;
    if (!m_class || !m_class->m_prototypeArrangement.GetElement(field, name)) {
      merged = false;
      continue;
    }
    LPtr<LPointerObj> pointer(GetBufferPointer());
    if (!pointer) continue;
    const LType valueType = value && value->m_class ? LType(value->m_class) : LType();
    if (!pointer->StoreValueAs(field.offset, field.type, LValue(valueType, value))) merged = false;
  }
  return merged;
}

namespace {

// One object being filled from its source: the source's contents taken
// under its flags, and the clones of its elements as they are made.
struct CloneFrame {
  LGenericObj* source;
  LGenericObj* target;
  std::vector<LObject*> elements;  // each with a reference of its own
  std::map<std::u16string, uint32_t> names;
  std::vector<LType> types;
  std::vector<LObject*> clones;
  size_t next = 0;
};

void BeginFrame(CloneFrame& frame) {
  LGenericObj& source = *frame.source;
  LGenericObj& target = *frame.target;
  source.LockNames();
  std::shared_ptr<LArrayBufStorage> data = CopyOf(source.m_instanceData);
  source.UnlockNames();
  if (data) {
    target.LockNames();
    target.m_instanceData.swap(data);
    target.UnlockNames();
  }
  source.LockNames();
  source.LockElements();
  frame.elements = source.m_elements;
  for (LObject* element : frame.elements) LPtr<LObject>::AddRef(element);
  frame.names = source.m_names;
  if (&source != frame.target) frame.types = source.m_elementTypes;
  source.UnlockElements();
  source.UnlockNames();
  frame.clones.assign(frame.elements.size(), nullptr);
  t_cloning.emplace(&source, frame.target);
}

void EndFrame(CloneFrame& frame) {
  auto [first, last] = t_cloning.equal_range(frame.source);
  for (auto at = first; at != last; ++at) {
    if (at->second == frame.target) {
      t_cloning.erase(at);
      break;
    }
  }
  LGenericObj& target = *frame.target;
  target.LockNames();
  target.LockElements();
  if (frame.source != &target) target.m_elementTypes.swap(frame.types);
  target.m_names.swap(frame.names);
  target.m_elements.swap(frame.clones);
  target.UnlockElements();
  target.UnlockNames();
  for (LObject* old : frame.clones) LPtr<LObject>::Release(old);
  for (LObject* element : frame.elements) LPtr<LObject>::Release(element);
}

}  // namespace

void LGenericObj::CopyContentsFrom(LGenericObj& source) {
  // Depth first over a list of frames: a generic element gets an empty
  // clone at once and is filled in a frame of its own.
  std::vector<CloneFrame> frames;
  frames.push_back(CloneFrame{&source, this, {}, {}, {}, {}});
  BeginFrame(frames.back());
  while (!frames.empty()) {
    CloneFrame& frame = frames.back();
    if (frame.next == frame.elements.size()) {
      EndFrame(frame);
      frames.pop_back();
      continue;
    }
    const size_t index = frame.next++;
    LObject* element = frame.elements[index];
    if (!element) continue;
    if (LGenericObj* underWay = CloneUnderWay(element)) {
      LPtr<LObject>::AddRef(underWay);
      frame.clones[index] = underWay;
      continue;
    }
    auto* generic = dynamic_cast<LGenericObj*>(element);
    LGenericObj* shell = generic ? generic->NewCloneShell() : nullptr;
    if (!shell) {
      frame.clones[index] = element->CloneObject();
      continue;
    }
    frame.clones[index] = shell;
    frames.push_back(CloneFrame{generic, shell, {}, {}, {}, {}});
    BeginFrame(frames.back());
  }
}

void LGenericObj::UpdateInstanceData() {
  const int64_t size = GetInstanceDataSize();
  if (size == 0 || size > int64_t(kMaxBufferBytes)) return;
  const auto& image = m_class->m_prototypeArrangement.m_buffer;
  // The data is taken and put back under the name flag: another thread may
  // drop it (ReleaseContents) or ask for its pointer meanwhile, and the
  // share taken here keeps it alive while it grows.
  LockNames();
  std::shared_ptr<LArrayBufStorage> data = m_instanceData;
  UnlockNames();
  if (!data) {
    std::shared_ptr<LArrayBufStorage> made =
        image ? CopyOf(image) : std::make_shared<LArrayBufStorage>(static_cast<size_t>(size));
    LockNames();
    if (!m_instanceData) m_instanceData = std::move(made);
    UnlockNames();
    return;
  }
  const size_t old = data->size();
  if (old >= static_cast<size_t>(size) || !data->SetBufferBytes(static_cast<size_t>(size))) return;
  if (image && image->size() > old) {
    std::memcpy(data->data() + old, image->data() + old, std::min<size_t>(image->size(), size) - old);
  }
  data->RefreshPointers();
  // The kept pointer covers the whole instance data, the new fields too.
  LockNames();
  if (m_bufferPointer && m_bufferPointer->m_buffer == data) {
    m_bufferPointer->SetPointer(data, 0, data->GetBufferBytes());
  }
  UnlockNames();
}

LNativeObj::LNativeObj(const LNativeObj& other)
    : LGenericObj(other), m_native(const_cast<LNativeObj&>(other).GetNativeObject()) {}

LGenericObj* LNativeObj::NewCloneShell() {
  auto* shell = new LNativeObj(m_class);
  if (shell) shell->m_native = GetNativeObject();
  return shell;
}

LObject* LNativeObj::CloneObject() { return LGenericObj::CloneObject(); }

namespace {
std::atomic<LNativeObj::CastRule> g_castRule{nullptr};
}  // namespace

void LNativeObj::SetCastRule(CastRule rule) { g_castRule.store(rule, std::memory_order_release); }

LObject* LNativeObj::CastClass(LClass* target) {
  if (LObject* cast = LGenericObj::CastClass(target)) return cast;
  const CastRule rule = g_castRule.load(std::memory_order_acquire);
  if (!rule || !target) return nullptr;
  std::shared_ptr<Object> native = GetNativeObject();
  if (!native || !rule(*native, *target)) return nullptr;
  LObject* object = target->NewInstance();
  auto* holder = dynamic_cast<LNativeObj*>(object);
  if (!holder) {
    if (object) LPtr<LObject>::Release(object);
    return nullptr;
  }
  holder->SetNativeObject(std::move(native));
  return holder;
}

LObject* LNativeObj::DuplicateObject() { return new LNativeObj(*this); }

void LNativeObj::ReleaseContents() {
  LGenericObj::ReleaseContents();
  SetNativeObject(nullptr);
}

void LNativeObj::SetNativeObject(std::shared_ptr<Object> native) {
  LockNative();
  m_native.swap(native);
  UnlockNative();
}

std::shared_ptr<Object> LNativeObj::GetNativeObject() {
  LockNative();
  std::shared_ptr<Object> native = m_native;
  UnlockNative();
  return native;
}

void LNativeObj::SetNativeObject(LObject* object, std::shared_ptr<Object> native) {
  if (auto* holder = dynamic_cast<LNativeObj*>(object)) holder->SetNativeObject(std::move(native));
}

bool LExceptionObj::AsString(LString& text) {
  text = m_message;
  return true;
}

bool LExceptionObj::AsExpression(LString& text, int32_t, int32_t) {
  LString className;
  if (m_class) m_class->GetFullName(className);
  std::u16string result = u"new " + className + u"(\"";
  result += LStringParser::EncodeStringLiteral(m_message.c_str(), static_cast<uint32_t>(m_message.size()));
  result += u"\")";
  text = result;
  return true;
}

LObject* LExceptionObj::CloneObject() { return new LExceptionObj(*this); }

LExceptionObj::LExceptionObj(const LExceptionObj& other) : LGenericObj(other), m_message(other.m_message) {
  other.LockPlace();
  m_thrownCode = other.m_thrownCode;
  m_thrown = other.m_thrown;
  m_thrownPosition = other.m_thrownPosition;
  other.UnlockPlace();
}

void LExceptionObj::SetThrownPlace(const LCodeBuffer* code, uint32_t position) {
  if (!code) return;
  std::weak_ptr<const LCodeBuffer> reference = code->weak_from_this();
  LockPlace();
  if (!m_thrown) {
    m_thrown = true;
    m_thrownCode.swap(reference);
    m_thrownPosition = position;
  }
  UnlockPlace();
}

bool LExceptionObj::GetThrownSource(LString& fileName, LStringParser::LineInfo& position) const {
  LockPlace();
  std::weak_ptr<const LCodeBuffer> reference = m_thrownCode;
  const uint32_t thrownPosition = m_thrownPosition;
  UnlockPlace();
  const std::shared_ptr<const LCodeBuffer> code = reference.lock();
  if (!code || !code->m_source) return false;
  // The position is the index after the raising instruction: the range
  // looked up is that instruction's, not the next statement's.
  const uint32_t raising = thrownPosition > 0 ? thrownPosition - 1 : 0;
  const LCodeBuffer::SourceRange* range = code->FindSourceRangeOfCode(raising);
  if (!range) return false;
  const LSourceFile& source = *code->m_source;
  position = source.FindLineContainingIndexAt(range->sourceBegin);
  fileName = source.GetFileName();
  return position.line != 0;
}

LObject* LExceptionObj::DuplicateObject() { return new LExceptionObj(*this); }

}  // namespace Vantor

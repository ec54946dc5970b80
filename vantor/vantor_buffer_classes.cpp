/*
 * Implements the type rules and memory layout of values stored inline in byte buffers. Pointer and
 * data-array classes carry an element type plus a hold on its class, while the element class keeps
 * raw cache links back to its pointer classes, which have to be cut before a pointer class goes. A
 * structure grows one prototype arrangement as bases and embedded structures are added, with each
 * offset computed before the layout grows. Creating an instance copies that arrangement's default
 * image into a new buffer and wraps it in a pointer object.
 */
#include "vantor/vantor_buffer_classes.h"

#include <cstring>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

void LPointerClass::GetBufferElementType(LType& type) const {
  // One step is enough: a data-array class flattens nested arrays when it is built, so its element
  // type is not itself a data array.
  if (const LDataArrayClass* array = dynamic_cast<const LDataArrayClass*>(m_elementType.GetDataArrayClass())) {
    type = array->m_elementType;
  } else {
    type = m_elementType;
  }
}

int32_t LPointerClass::IsInstanceOf(LClass* other) {
  auto* pointer = dynamic_cast<LPointerClass*>(other);
  if (!pointer) return LClass::IsInstanceOf(other);
  const LType& e = m_elementType;
  const LType& f = pointer->m_elementType;
  // An untyped target skips the comparison of pointed types, but the const test at the end still
  // applies to it.
  if (!(f.m_code == typeObject && !f.m_class)) {
    bool agree;
    if (e.IsPrimitive()) {
      agree = f.m_code == e.m_code;
    } else if (e.IsDataArray()) {
      agree = f.IsDataArray() ? f.GetClass() == e.GetClass()
                              : f.m_code == e.m_code && f.m_class == e.m_class;
    } else {
      LClass* own = e.GetStructureClass();
      LClass* others = f.GetStructureClass();
      // Only a result of exactly 1 counts as agreement between structures.
      agree = own && others && own->IsInstanceOf(others) == 1;
    }
    if (!agree) return LClass::IsInstanceOf(other);
  }
  // A pointer to const int tested against a pointer to int gives 2, so callers must tell 2 from 1
  // and not just test for nonzero.
  return e.IsConst() && !f.IsConst() ? 2 : 1;
}

LDataArrayClass::LDataArrayClass(LVirtualMachine* machine, LClass* classOfClass, const char16_t* name,
                                 const LType& elementType, const std::vector<uint32_t>& dimensions)
    : LClass(machine, machine ? machine->m_globalNamespace.Ptr() : nullptr, classOfClass, name),
      m_elementType(elementType),
      m_dimensions(dimensions) {
  // A pointer to a data array contributes only that array's element type; its dimensions are not
  // added. A directly nested array does add them: dimensions {3} over an element array of {4}
  // become {3, 4}.
  if (const LPointerClass* pointer = dynamic_cast<const LPointerClass*>(elementType.GetPointerClass())) {
    pointer->GetBufferElementType(m_elementType);
  } else if (const LDataArrayClass* array = dynamic_cast<const LDataArrayClass*>(elementType.GetDataArrayClass())) {
    m_elementType = array->m_elementType;
    m_dimensions.insert(m_dimensions.end(), array->m_dimensions.begin(), array->m_dimensions.end());
  }
  // The hold is taken on the resolved m_elementType, not on the constructor argument, because the
  // branches above may have replaced the class.
  LPtr<LClass>::AddRef(m_elementType.m_class);
  m_elementHold = m_elementType.m_class;
}

LDataArrayClass::~LDataArrayClass() = default;

void LDataArrayClass::ReleaseNamespace() {
  LClass::ReleaseNamespace();
  // The type's raw class pointer is cleared before the hold lets go, so it cannot dangle.
  // Primitive element types have no class and stay as they are.
  if (m_elementType.m_class) m_elementType = LType();
  m_elementHold.Reset();
}

void LPointerClass::ReleaseNamespace() {
  LClass::ReleaseNamespace();
  // This has to run while m_elementType still names the class, since the cache links are found
  // through it. The destructor's later call then finds no class and does nothing.
  ForgetElement();
  if (m_elementType.m_class) m_elementType = LType();
  m_elementHold.Reset();
}

LPointerClass::~LPointerClass() { ForgetElement(); }

// The pointed class's caches never outlive the pointer class they name.
void LPointerClass::ForgetElement() {
  // A cache is cleared only if it names this very object. A clone shares the element type without
  // being the cached class, so destroying the clone leaves the link intact.
  if (auto* structure = dynamic_cast<LStructureClass*>(m_elementType.m_class)) {
    if (structure->m_pointerClassCache == this) structure->m_pointerClassCache = nullptr;
    if (structure->m_constPointerClassCache == this) structure->m_constPointerClassCache = nullptr;
  } else if (auto* dataArray = dynamic_cast<LDataArrayClass*>(m_elementType.m_class)) {
    if (dataArray->m_pointerClassCache == this) dataArray->m_pointerClassCache = nullptr;
  }
}

int32_t LDataArrayClass::GetElementAlign() const { return m_elementType.GetAlignBytes(); }

int64_t LDataArrayClass::GetElementBytes() const { return m_elementType.GetDataBytes(); }

int64_t LDataArrayClass::GetDataBytes() const {
  // Dimensions are 32-bit and the element at most 2^31-1 bytes, but their
  // product may pass any width: it saturates instead of wrapping.
  int64_t bytes = GetElementBytes();
  // A 4-byte element with dimensions {3, 5} goes 4, 12, 60. With no dimensions the result is the
  // element size alone.
  for (uint32_t dimension : m_dimensions) {
    if (__builtin_mul_overflow(bytes, int64_t(dimension), &bytes)) return INT64_MAX;
  }
  return bytes;
}

void LDataArrayClass::GetElementType(LType& type) const {
  // Indexing removes the first dimension: {3, 4} yields the data array class of {4}, and {4}
  // yields the plain element type. If no inner class can be had, the plain element type is the
  // fallback.
  if (m_dimensions.size() > 1) {
    LVirtualMachine* machine = MachineOf(this);
    std::vector<uint32_t> inner(m_dimensions.begin() + 1, m_dimensions.end());
    if (LClass* cls = machine ? machine->GetDataArrayClassOf(m_elementType, inner) : nullptr) {
      type = LType(cls);
      return;
    }
  }
  type = m_elementType;
}

LClass* LDataArrayClass::GetElementPointerClass() const {
  LVirtualMachine* machine = MachineOf(this);
  if (!machine) return nullptr;
  LType element;
  GetElementType(element);
  return machine->GetPointerClassOf(element);
}

namespace {

// The size rounded to the alignment unit, then to the largest alignment.
int64_t RoundedDataSize(const LArrangement& arrangement) {
  // With size 9, unit 4 and largest alignment 8, the size goes to 12 and then to 16.
  return LArrangement::RoundUp(LArrangement::RoundUp(arrangement.m_size, arrangement.m_alignUnit),
                               arrangement.m_maxAlign);
}

}  // namespace

LObject* LStructureClass::NewInstance() {
  LVirtualMachine* machine = MachineOf(this);
  LClass* pointerClass = machine ? machine->GetPointerClassOf(LType(this)) : nullptr;
  if (!pointerClass) return nullptr;
  const int64_t bytes = RoundedDataSize(m_prototypeArrangement);
  if (bytes < 0 || static_cast<uint64_t>(bytes) > kMaxBufferBytes) return nullptr;
  auto buffer = std::make_shared<LArrayBufStorage>(static_cast<size_t>(bytes));
  // A storage that did not reach the requested size counts as a failed allocation.
  if (buffer->size() != static_cast<size_t>(bytes)) return nullptr;
  // An empty structure needs no image and still gets a pointer, over zero bytes.
  if (bytes) {
    std::shared_ptr<LArrayBufStorage> image = m_prototypeArrangement.GetBuffer();
    if (!image) return nullptr;
    // The image may end before the rounded size, as trailing padding need not be stored yet. It is
    // grown first so that the copy does not read past its end.
    if (image->size() < static_cast<size_t>(bytes) && !image->SetBufferBytes(static_cast<size_t>(bytes))) {
      return nullptr;
    }
    std::memcpy(buffer->data(), image->data(), static_cast<size_t>(bytes));
  }
  auto* pointer = new LPointerObj(pointerClass);
  if (!pointer) return nullptr;
  pointer->SetPointer(buffer, 0, static_cast<uint32_t>(bytes));
  return pointer;
}

bool LStructureClass::AddSuperClass(LClass* superClass) {
  // Taken before the base class call, which may change the arrangement. If deriving fails, no
  // offset is recorded.
  const int64_t offset = RoundedDataSize(m_prototypeArrangement);
  if (!LClass::AddSuperClass(superClass)) return false;
  m_baseOffsets.emplace(superClass, static_cast<int32_t>(offset));
  return true;
}

bool LStructureClass::AddImplementClass(LClass* interfaceClass) {
  if (!interfaceClass || !CanDeriveFrom(interfaceClass)) return false;
  LArrangementBuffer& own = m_prototypeArrangement;
  const LArrangementBuffer& embedded = interfaceClass->m_prototypeArrangement;
  // The embedded members start at the recorded offset: the size is moved
  // there first, so the record and the layout agree.
  const int64_t offset = LArrangement::RoundUp(
      LArrangement::RoundUp(LArrangement::RoundUp(own.m_size, embedded.m_maxAlign), own.m_alignUnit),
      own.m_maxAlign);
  // For an own size of 10, an embedded alignment of 8 and own unit and largest alignment of 4, the
  // offset is 16. The old size is kept so that a failed merge can put it back, and the 64-bit
  // offset is checked before it is narrowed.
  const int32_t savedSize = own.m_size;
  if (offset > INT32_MAX) {
    LCompiler::ReportErrorOnCurrent(msgClassDefinitionFailed, m_name.c_str(), interfaceClass->m_name.c_str());
    return false;
  }
  own.m_size = static_cast<int32_t>(offset);
  if (!InheritArrangement(own, embedded)) {
    own.m_size = savedSize;
    LCompiler::ReportErrorOnCurrent(msgClassDefinitionFailed, m_name.c_str(), interfaceClass->m_name.c_str());
    return false;
  }
  m_implementClasses.push_back(interfaceClass);
  // Reporting this error does not stop the embedding; the offset, access and function steps below
  // still run.
  if (LObject* prototype = interfaceClass->m_prototypeObject.Ptr(); prototype && prototype->GetElementCount() != 0) {
    LCompiler::ReportErrorOnCurrent(msgInterfaceHasMembers, m_name.c_str(), interfaceClass->m_name.c_str());
  }
  m_baseOffsets.emplace(interfaceClass, static_cast<int32_t>(offset));
  // Private members of the embedded structure are hidden here.
  for (const auto& entry : embedded.m_members) {
    auto found = own.m_members.find(entry.first);
    if (found == own.m_members.end()) continue;
    uint32_t& modifiers = found->second.type.m_modifiers;
    // Only the access bits are replaced, and only in this structure's table, so the embedded class
    // keeps its own private marking.
    if ((modifiers & accessMask) == accessPrivate) modifiers = (modifiers & ~uint32_t(accessMask)) | accessHidden;
  }
  // The instance size is refreshed only now, once the merged arrangement has its final size.
  UpdateInstanceDataSize();
  MergeImplementedFunctions(interfaceClass);
  return true;
}

const int32_t* LStructureClass::GetStructureOffset(LClass* base) const {
  // Finds only classes recorded directly on this structure. The returned address points into the
  // map entry, which stays in place when other entries are added.
  auto it = m_baseOffsets.find(base);
  return it == m_baseOffsets.end() ? nullptr : &it->second;
}

}  // namespace Vantor

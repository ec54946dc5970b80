// The property table over a script object's members: parsing the members'
// comments, and reading and writing the members by property index.
#include "vantor/bindings/scene/vantor_scene_custom_property.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/mirelgl/s3d_float_quaternion.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "vantor/bindings/vantor_machine_binding.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor/vantor_xml_parser.h"

namespace Vantor {

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneCustomProperty, "Vantor::S3DSceneCustomProperty")

namespace {

using MirelGL::S3DMatrix;
using MirelGL::S3DVector;

// Object-typed members: the class's full name gives the kind, first match.
struct KindRow {
  const char16_t* className;
  int32_t kind;
  uint32_t bytes;  // value bytes of a by-value structure, 0 otherwise
};
// Names are compared whole, so "Matrix3" cannot catch a "Matrix3d" class and the order of the rows
// decides nothing between them. A class missing here, such as one derived from "Vector3", gets no
// kind from this table; ParseProperty makes a single exception, for classes derived from the scene
// item class.
constexpr KindRow kKindTable[] = {
    {u"Matrix3d", S3DSceneCustomProperty::kindMatrix3d, 72},
    {u"Matrix3", S3DSceneCustomProperty::kindMatrix3, 36},
    {u"Quaterniond", S3DSceneCustomProperty::kindQuaterniond, 32},
    {u"Quaternion", S3DSceneCustomProperty::kindQuaternion, 16},
    {u"Vector3d", S3DSceneCustomProperty::kindVector3d, 24},
    {u"Vector3", S3DSceneCustomProperty::kindVector3, 12},
    {u"Matrix4d", S3DSceneCustomProperty::kindMatrix4d, 128},
    {u"Matrix4", S3DSceneCustomProperty::kindMatrix4, 64},
    {u"Vector4d", S3DSceneCustomProperty::kindVector4d, 32},
    {u"Vector4", S3DSceneCustomProperty::kindVector4, 16},
    {u"Vector2d", S3DSceneCustomProperty::kindVector2d, 16},
    {u"Vector2", S3DSceneCustomProperty::kindVector2, 8},
    {u"ARGB8", S3DSceneCustomProperty::kindARGB8, 4},
    {u"String", S3DSceneCustomProperty::kindString, 0},
    {u"Quillon4.Image", S3DSceneCustomProperty::kindImage, 0},
    {u"Quillon4.AudioPlayer", S3DSceneCustomProperty::kindAudioPlayer, 0},
    {u"Quillon4.ModelBuffer", S3DSceneCustomProperty::kindModelBuffer, 0},
    {u"Quillon4.ModelPose", S3DSceneCustomProperty::kindModelPose, 0},
    {u"Quillon4.SceneItem", S3DSceneCustomProperty::kindSceneItem, 0},
};

// Value bytes of the by-value kinds 0 to 12, by kind.
constexpr uint32_t kValueBytes[13] = {72, 36, 32, 16, 24, 12, 128, 64, 32, 16, 16, 8, 4};

// The resource classes, in the order of kinds 17 to 21.
constexpr const char16_t* kResourceClassPaths[5] = {u"Quillon4.Image", u"Quillon4.AudioPlayer",
                                                     u"Quillon4.ModelBuffer", u"Quillon4.ModelPose",
                                                     u"Quillon4.SceneItem"};

// Kind -> property type and added flags (the sub type and the comment's
// elements refine some rows in ParseProperty).
struct TypeRow {
  int32_t type;
  uint32_t flags;
};
// Indexed directly by kind, from 0 to kindSceneItem, so the rows have to stay in the order of the
// kind numbers. ParseProperty refuses any kind outside that range before it looks here.
constexpr TypeRow kTypeTable[22] = {
    {MirelGL::typeMatrix, 0},   {MirelGL::typeMatrix, 0},   {MirelGL::typeRotation, 0},
    {MirelGL::typeRotation, 0}, {MirelGL::typePosition, 0}, {MirelGL::typePosition, 0},
    {MirelGL::typeMatrix4, 0},  {MirelGL::typeMatrix4, 0},  {MirelGL::typeVector4, 0},
    {MirelGL::typeVector4, 0},  {MirelGL::typeVector2, 0},  {MirelGL::typeVector2, 0},
    {MirelGL::typeColor, 0},    {MirelGL::typeBoolean, 0},  {MirelGL::typeInteger, 0},
    {MirelGL::typeScalar, 0},   {MirelGL::typeCommand, 0},  {MirelGL::typeSelector, MirelGL::attrStringEnumeration},
    {MirelGL::typeSelector, MirelGL::attrStringEnumeration}, {MirelGL::typeSelector, MirelGL::attrStringEnumeration},
    {MirelGL::typeSelector, MirelGL::attrStringEnumeration}, {MirelGL::typeSelector, MirelGL::attrStringEnumeration},
};

// Vector sub types of kinds 4 and 5.
struct SubTypeRow {
  const char16_t* name;
  int32_t type;
};
constexpr SubTypeRow kVectorSubTypes[] = {
    {u"direction", MirelGL::typeDirection},
    {u"zoom", MirelGL::typeZoom},
    {u"color", MirelGL::typeColor},
};

// Kinds 0 to 11 come in pairs, the double form on the even number and the float form on the odd
// one: Matrix3d is 0 and Matrix3 is 1, Vector4d is 8 and Vector4 is 9. ARGB8, kind 12, lies
// outside the pairs because it holds bytes, not reals.
bool IsFloatKind(int32_t kind) { return kind >= 0 && kind <= 11 && (kind & 1) == 1; }
bool IsResourceKind(int32_t kind) { return kind >= S3DSceneCustomProperty::kindImage && kind <= S3DSceneCustomProperty::kindSceneItem; }

// A decimal integer without the process locale; beyond 64 bits it
// saturates. Missing or unreadable text gives 0.
int64_t ReadDecimalInteger(const LString& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) at++;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  uint64_t value = 0;
  bool saturated = false;
  // Reading stops at the first character that is not a digit, so "12px" gives 12 and "px" gives 0.
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; at++) {
    const uint64_t digit = uint64_t(text[at] - u'0');
    // The test comes before the multiplication, so value never wraps. With value
    // 1844674407370955161, a further digit 5 still fits in 64 unsigned bits and passes, while a 6
    // sets saturated.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      saturated = true;
      break;
    }
    value = value * 10 + digit;
  }
  // The negative range reaches one further than the positive one: the magnitude may be 2^63 with a
  // minus sign, but only 2^63 - 1 without.
  const uint64_t limit = negative ? uint64_t(1) << 63 : uint64_t(std::numeric_limits<int64_t>::max());
  if (saturated || value > limit) value = limit;
  // The negation is done on the unsigned number because 2^63 has no positive signed form.
  // "-9223372036854775809" is first cut to the magnitude 2^63 and then comes out as the smallest
  // int64_t.
  return negative ? int64_t(0 - value) : int64_t(value);
}

// A real number without the process locale; unreadable text, and a text
// naming no finite number ("nan", "inf", beyond the range), gives 0.
double ReadReal(const LString& text) {
  // std::from_chars works on char, so the text is narrowed first, up to its first character
  // outside ASCII. Whatever follows that character is ignored.
  std::string bytes;
  for (char16_t c : text) {
    if (c > 0x7F) break;
    bytes.push_back(char(c));
  }
  size_t start = bytes.find_first_not_of(" \t");
  if (start == std::string::npos) return 0.0;
  // std::from_chars accepts a leading minus but not a leading plus, so the plus is stepped over
  // here.
  if (bytes[start] == '+') start++;
  double value = 0.0;
  const auto result = std::from_chars(bytes.data() + start, bytes.data() + bytes.size(), value);
  // Only the start of the text has to be a number: "2.5 m" gives 2.5. An out-of-range number is
  // reported through ec, whereas "inf" and "nan" parse without error and are caught by the
  // isfinite test.
  return result.ec == std::errc() && std::isfinite(value) ? value : 0.0;
}

// A missing attribute comes back as an empty text, which ReadReal and ReadDecimalInteger both turn
// into 0. A range without "min" therefore starts at 0.
LString AttributeText(const LXMLDocument& node, const char16_t* name) {
  auto found = node.GetAttributes().find(LString(name));
  return found == node.GetAttributes().end() ? LString() : found->second;
}

// The comment parsed as XML, once: a text with errors gives null and is
// parsed again next time. Kept under the process lock (the first parse
// wins) since machines sharing classes bind on several threads.
LXMLNodePtr ParsedComment(LType::LComment& comment) {
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (comment.m_reference) return std::static_pointer_cast<LXMLDocument>(comment.m_reference);
  }
  // Parsing runs outside the lock, so a long comment does not hold up the other users of the
  // global mutex. Two threads may both parse the same comment; the second to finish finds
  // m_reference set and drops its own document.
  LXMLDocParser parser(comment.c_str());
  LXMLNodePtr document = parser.ParseDocument();
  if (!document || parser.GetErrorCount() != 0) return nullptr;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!comment.m_reference) comment.m_reference = document;
  // The stored document is returned, not the one just parsed, so callers on different threads
  // share the same tree.
  return std::static_pointer_cast<LXMLDocument>(comment.m_reference);
}

// The rotation matrix of a quaternion {w, x, y, z}, not normalised.
S3DMatrix QuaternionMatrix(double w, double x, double y, double z) {
  // The length of the quaternion shows up squared in the result: {1, 0, 0, 0} gives the identity,
  // but {2, 0, 0, 0} gives a diagonal of 4. A caller that needs a pure rotation has to supply a
  // unit quaternion.
  S3DMatrix m;
  m.m[0][0] = w * w + x * x - y * y - z * z;
  m.m[0][1] = 2 * (x * y - w * z);
  m.m[0][2] = 2 * (x * z + w * y);
  m.m[1][0] = 2 * (x * y + w * z);
  m.m[1][1] = w * w - x * x + y * y - z * z;
  m.m[1][2] = 2 * (y * z - w * x);
  m.m[2][0] = 2 * (x * z - w * y);
  m.m[2][1] = 2 * (y * z + w * x);
  m.m[2][2] = w * w - x * x - y * y + z * z;
  return m;
}

// One access to a member's bytes; the Pointer over a structure member's
// object data is held for the access and released after it.
class MemberBytes {
 public:
  // Finds the address in one of two ways: through the object for an indexed element, or through
  // the object's buffer pointer plus the member's offset for a structure member. A null object, a
  // member that is too small or an absent buffer pointer leaves the address null, so callers test
  // Address() before they touch anything.
  MemberBytes(LObject* object, const S3DSceneCustomProperty::Entry& entry, int64_t bytes) {
    if (!object) return;
    if (entry.elementIndex >= 0) {
      m_address = object->GetPointerAt(entry.elementIndex, bytes);
      return;
    }
    // A structure of the kind's name but fewer bytes (declared by a
    // machine without the engine's declarations) is not served: the
    // access would reach its neighbours.
    const int64_t memberBytes = int64_t(entry.member.bytes) * std::max<int64_t>(entry.member.count, 1);
    // A count of 0 is taken as one element. A "Vector3" member declared with 8 bytes is refused,
    // since 8 is less than the 12 that its kind reads and writes.
    if (memberBytes < bytes) return;
    m_pointer = object->GetBufferPointer();
    if (m_pointer) m_address = m_pointer->GetPointer(entry.member.offset, bytes);
  }
  // Use the address only while this MemberBytes lives, because m_pointer is what keeps the
  // structure's data held.
  uint8_t* Address() const { return m_address; }

 private:
  LPtr<LPointerObj> m_pointer;
  uint8_t* m_address = nullptr;
};

template <class T>
void ReadReals(const uint8_t* at, double* out, int count) {
  // Each value goes through memcpy because a member's offset need not be aligned for T, and the
  // bytes were not necessarily written as a T.
  for (int i = 0; i < count; i++) {
    T value;
    std::memcpy(&value, at + i * sizeof(T), sizeof(T));
    out[i] = double(value);
  }
}
template <class T>
void WriteReals(uint8_t* at, const double* in, int count) {
  // For float members the double is rounded to the nearest float, so a value such as 0.1 reads
  // back slightly changed.
  for (int i = 0; i < count; i++) {
    const T value = T(in[i]);
    std::memcpy(at + i * sizeof(T), &value, sizeof(T));
  }
}
// count reals of the member, as floats or doubles by kind.
void ReadMemberReals(const uint8_t* at, int32_t kind, double* out, int count) {
  if (IsFloatKind(kind)) ReadReals<float>(at, out, count);
  else ReadReals<double>(at, out, count);
}
void WriteMemberReals(uint8_t* at, int32_t kind, const double* in, int count) {
  if (IsFloatKind(kind)) WriteReals<float>(at, in, count);
  else WriteReals<double>(at, in, count);
}

}  // namespace

S3DSceneCustomProperty::S3DSceneCustomProperty() = default;

S3DSceneCustomProperty::~S3DSceneCustomProperty() {
  // The teardown order matters. The binding's callback captures this, so it is unbound while the
  // object is still whole, and m_hold and m_object are read only after that. The script tie is cut
  // before the reference is released, since that release may destroy the script object together
  // with its native holder.
  m_alive.reset();
  if (m_binding) m_binding->Unbind();
  if (m_hold && m_object) {
    CutScriptTie(m_object);
    LPtr<LObject>::Release(m_object);
  }
  m_object = nullptr;
  m_entries.clear();
  m_descriptors.clear();
  ReleaseBinding();
}

void S3DSceneCustomProperty::ReleaseBinding() {
  // The field is emptied before the release, so code that runs during the release finds no task
  // here and cannot release it a second time.
  LTaskObj* task = m_task;
  m_task = nullptr;
  LPtr<LTaskObj>::Release(task);
}

// Separates a script object from its engine object without destroying the latter. An owning smart
// holder is told to give the object up; a plain reference, which is what HoldScriptObject leaves
// behind, is replaced by null so that a script object living on refers to nothing. Script objects
// that are not LNativeObj have no such tie and are left alone.
void S3DSceneCustomProperty::CutScriptTie(LObject* object) {
  auto* holder = dynamic_cast<LNativeObj*>(object);
  if (!holder) return;
  std::shared_ptr<LReference> reference = ReferenceOf(holder->GetNativeObject());
  if (!reference) return;
  if (auto* smart = dynamic_cast<MSystem::SSmartObject*>(reference->GetTarget())) {
    // The engine object is being destroyed by its owner: the holder must
    // not delete it again.
    smart->DetachObject();
    return;
  }
  holder->SetNativeObject(nullptr);
}

// Runs as the binding's callback. The entries and descriptors stay, so property indices remain
// valid, but with m_object null the numeric and vector getters give their defaults and the
// matching setters do nothing.
void S3DSceneCustomProperty::LetGoOfMachine() {
  // The part is emptied first: letting its object go may end the part
  // itself (the object holding, say, the composition that owns it).
  LObject* held = m_hold ? m_object : nullptr;
  LTaskObj* task = std::exchange(m_task, nullptr);
  m_hold = false;
  m_object = nullptr;
  m_machine = nullptr;
  for (LClass*& cls : m_resourceClasses) cls = nullptr;
  // From here on only locals are used, because releasing held may already have destroyed this
  // part. Any new step that needs a member belongs above this line.
  if (held) {
    CutScriptTie(held);
    LPtr<LObject>::Release(held);
  }
  LPtr<LTaskObj>::Release(task);
}

// Drops the former machine and object, then rebuilds the whole table, so property indices and
// descriptor pointers obtained earlier are no longer valid. The new object is stored without a
// reference of its own until HoldScriptObject is called. A null machine or object is accepted;
// without an object the table comes out empty.
void S3DSceneCustomProperty::Bind(LVirtualMachine* machine, LObject* object) {
  if (m_binding) m_binding->Unbind();
  if (m_hold && m_object) LPtr<LObject>::Release(m_object);
  ReleaseBinding();
  m_binding = LMachineBinding::Bind(machine, [this] { LetGoOfMachine(); });
  m_machine = machine;
  m_task = machine ? machine->NewTask() : nullptr;
  m_object = object;
  m_hold = false;
  m_className.clear();
  if (object && object->m_class) object->m_class->GetFullName(m_className);
  // The classes have to be looked up before BuildProperties, because ParseProperty uses the last
  // of them to recognise classes derived from the scene item class.
  for (size_t i = 0; i < std::size(m_resourceClasses); i++)
    m_resourceClasses[i] = machine ? machine->GetClassByPath(kResourceClassPaths[i]) : nullptr;
  BuildProperties();
}

void S3DSceneCustomProperty::HoldScriptObject() {
  // m_hold makes a repeated call harmless: one reference is added for each bound object, and Bind,
  // LetGoOfMachine or the destructor gives back that one.
  if (m_hold || !m_object) return;
  m_hold = true;
  LPtr<LObject>::AddRef(m_object);
  // Whoever made the script hold it owns the engine object from now on:
  // the script's holder gives it up and the script refers to it plainly,
  // so a script that disposes of its object deletes nothing under its
  // owner.
  auto* native = dynamic_cast<LNativeObj*>(m_object);
  std::shared_ptr<LReference> reference = native ? ReferenceOf(native->GetNativeObject()) : nullptr;
  auto* holder = reference ? dynamic_cast<MSystem::SSmartObject*>(reference->GetTarget()) : nullptr;
  // With no smart holder, an empty one, or an object that is not an SObject, the script object is
  // still held but its native tie stays as it was.
  if (!holder || !holder->GetObject()) return;
  ZSLObject* owned = holder->GetObject();
  auto* engine = zsl_cast<MSystem::SObject>(owned);
  if (!engine) return;
  // The holder gives up ownership before its reference is replaced; in the other order, dropping
  // the last reference could delete the engine object. The pointer was taken into owned and engine
  // beforehand, as the holder is not asked for it again.
  holder->DetachObject();
  reference.reset();
  native->SetNativeObject(MakeReference(engine));
}

// A property's index is its position in m_entries: first the prototype's elements in index order,
// then the structure members in offset order. Entries are never reordered afterwards, and the
// accessors rely on that index.
void S3DSceneCustomProperty::BuildProperties() {
  m_entries.clear();
  m_descriptors.clear();
  // Keys seen so far (one lookup each, however many members).
  std::unordered_set<std::u16string> keys;
  // Asking also records the key, so the first member with a key wins and later ones are dropped.
  // It is called only for members that parsed, so an ordinary member without a usable comment does
  // not block its name for another member's id.
  auto taken = [&](const LString& key) {
    return !keys.insert(std::u16string(key.c_str())).second || IsOwnersKey(key.c_str());
  };
  LClass* cls = m_object ? m_object->m_class : nullptr;
  if (cls) {
    const LType classType(cls);
    // For an object that points to a structure, the properties are those of the structure pointed
    // to, not of the pointer class.
    if (classType.IsPointerToStructure())
      if (LClass* pointed = classType.GetPointedStructureClass()) cls = pointed;
  }
  if (cls) {
    // The prototype supplies only names and types. The index found here is later applied to
    // m_object itself, whose elements are expected in the same order.
    if (LPtr<LObject> prototype(cls->GetPrototypeObject()); prototype) {
      const int64_t count = prototype->GetElementCount();
      for (int64_t i = 0; i < count; i++) {
        LType type;
        LString name;
        prototype->GetElementTypeAt(type, i);
        prototype->GetElementNameAt(name, i);
        std::unique_ptr<Entry> entry = ParseProperty(type, name);
        if (entry && !taken(entry->key)) {
          entry->elementIndex = i;
          m_entries.push_back(std::move(entry));
        }
      }
    }
    const LArrangement& arrangement = cls->GetPrototypeArrangement();
    for (const std::u16string& name : GetNamesInOrder(arrangement)) {
      LArrangement::Element element;
      if (!arrangement.GetElement(element, name)) continue;
      std::unique_ptr<Entry> entry = ParseProperty(element.type, LString(name.c_str()));
      if (entry && !taken(entry->key)) {
        // A negative elementIndex marks a structure member, reached by offset through the buffer
        // pointer. The accessors choose their path by this sign.
        entry->elementIndex = -1;
        entry->member = element;
        m_entries.push_back(std::move(entry));
      }
    }
  }
  m_descriptors.reserve(m_entries.size());
  // The descriptors point into the texts of the entries. Each entry sits behind its own
  // unique_ptr, so those texts do not move with the vector, but changing key, label or description
  // later would leave the descriptors dangling.
  for (const auto& entry : m_entries)
    m_descriptors.push_back(MirelGL::PROPERTY_DESCRIPTOR{entry->key.c_str(), entry->propertyType, entry->flags,
                                                         entry->label.c_str(), entry->description.c_str(),
                                                         entry->minimum, entry->maximum});
  OnPropertiesBuilt();
}

std::vector<std::u16string> S3DSceneCustomProperty::GetNamesInOrder(const LArrangement& arrangement) {
  // Repeatedly the member with the smallest offset not below the previous
  // member's end: members overlapping an earlier one are skipped.
  std::vector<std::u16string> names;
  int64_t floor = 0;
  for (;;) {
    const std::u16string* best = nullptr;
    int64_t bestOffset = 0, bestEnd = 0;
    // Each round scans all members again. With a at offset 0 (4 bytes), b also at 0 and c at 8,
    // the first round takes whichever of a and b the container yields first, since the comparison
    // is strict; floor becomes 4, the other one is skipped, and c follows.
    for (const auto& [name, element] : arrangement.m_members) {
      const int64_t offset = element.offset;
      if (offset < floor) continue;
      if (!best || offset < bestOffset) {
        best = &name;
        bestOffset = offset;
        // The size counts as at least 1, so floor rises in every round and the loop ends even when
        // a member has no bytes.
        bestEnd = offset + std::max<int64_t>(int64_t(element.bytes) * std::max(element.count, 1), 1);
      }
    }
    if (!best) break;
    names.push_back(*best);
    floor = bestEnd;
  }
  return names;
}

// Turns a member into a property only if its comment is XML without errors and carries a non-empty
// "name". Null means that the member is no property, which is the normal case and not an error.
// The caller fills in elementIndex and, for structure members, member.
std::unique_ptr<S3DSceneCustomProperty::Entry> S3DSceneCustomProperty::ParseProperty(const LType& type,
                                                                                     const LString& name) {
  if (type.GetAccessModifier() != 1) return nullptr;
  LType::LComment* comment = type.GetComment();
  if (!comment) return nullptr;
  LXMLNodePtr document = ParsedComment(*comment);
  if (!document) return nullptr;
  LXMLNodePtr label = document->GetTagAs(u"name");
  if (!label) return nullptr;
  auto entry = std::make_unique<Entry>();
  // The entry shares ownership of the document, so the selector node taken from it below stays
  // usable along with the tree it belongs to.
  entry->document = document;
  entry->memberType = type;
  entry->label = label->GetTextElement();
  if (entry->label.empty()) return nullptr;
  // The member's own name is the default key; an "id" element replaces it further down. An "id"
  // that is present but empty rejects the member instead of falling back to the name.
  entry->key = name;
  entry->flags = kPropertyGroup;
  entry->propertyType = -1;

  // The data kind.
  if (type.IsBoolean()) {
    entry->kind = kindBoolean;
  } else if (type.IsInteger()) {
    entry->kind = kindInteger;
  } else if (type.IsFloating()) {
    entry->kind = kindReal;
  } else if (LClass* cls = type.GetClass()) {
    LString fullName;
    cls->GetFullName(fullName);
    for (const KindRow& row : kKindTable)
      if (fullName == row.className) {
        entry->kind = row.kind;
        break;
      }
    // Reached when no full name matched. Only scene items admit derived classes; without a machine
    // the class pointer is null and the test is skipped.
    if (entry->kind < 0 && m_resourceClasses[4] && cls->IsInstanceOf(m_resourceClasses[4]))
      entry->kind = kindSceneItem;
  }
  if (entry->kind < 0 || entry->kind > kindSceneItem) return nullptr;

  LString subType;
  if (LXMLNodePtr sub = document->GetTagAs(u"sub_type")) subType = sub->GetTextElement();
  entry->selector = document->GetTagAs(u"selector");
  const TypeRow& row = kTypeTable[entry->kind];
  entry->propertyType = row.type;
  entry->flags |= row.flags;
  switch (entry->kind) {
    case kindMatrix3d:
    case kindMatrix3:
      if (subType == u"rotation") entry->propertyType = MirelGL::typeRotation;
      break;
    case kindVector3d:
    case kindVector3:
      for (const SubTypeRow& sub : kVectorSubTypes)
        if (subType == sub.name) entry->propertyType = sub.type;
      break;
    case kindInteger:
      // An integer with a selector is offered as a list of names, and GetString and SetString
      // translate between name and number. The unsigned flag is considered only when there is no
      // selector.
      if (entry->selector) {
        entry->propertyType = MirelGL::typeSelector;
        entry->flags |= MirelGL::attrStringEnumeration | MirelGL::attrUIOnlyEnumeration;
      } else if (type.IsUnsigned()) {
        entry->flags |= MirelGL::attrFlagSetInteger;
      }
      break;
    case kindString:
      if (entry->selector) {
        entry->propertyType = MirelGL::typeSelector;
        entry->flags |= MirelGL::attrStringEnumeration | MirelGL::attrUIOnlyEnumeration;
      }
      break;
    case kindReal:
      if (LXMLNodePtr range = document->GetTagAs(u"range")) {
        entry->flags |= MirelGL::attrUIScalarSlider;
        entry->minimum = ReadReal(AttributeText(*range, u"min"));
        entry->maximum = ReadReal(AttributeText(*range, u"max"));
      }
      break;
    default:
      break;
  }
  // Choices are collected for integers and strings alone, so for other kinds a selector leaves the
  // list empty. GetString, SetString and GetChoiceList take an empty list to mean that there are
  // no choices.
  if (entry->selector && (entry->kind == kindInteger || entry->kind == kindString)) {
    for (const LXMLNodePtr& child : entry->selector->GetElements()) {
      if (child->GetType() != LXMLDocument::typeElement || child->GetTag() != u"enum") continue;
      Choice choice;
      choice.name = AttributeText(*child, u"name");
      // The number is decimal, and a missing "num" gives 0. Where two choices share a number, the
      // first one in the comment names it when read back.
      if (entry->kind == kindInteger) choice.number = ReadDecimalInteger(AttributeText(*child, u"num"));
      else choice.text = AttributeText(*child, u"str");
      entry->choices.push_back(std::move(choice));
    }
  }
  if (LXMLNodePtr id = document->GetTagAs(u"id")) {
    entry->key = id->GetTextElement();
    if (entry->key.empty()) return nullptr;
  }
  if (LXMLNodePtr desc = document->GetTagAs(u"desc")) entry->description = desc->GetTextElement();
  return entry;
}

MirelGL::S3DSceneComposer* S3DSceneCustomProperty::GetComposer() {
  MirelGL::S3DSceneComposer::SpaceSerializer* composition = GetComposition();
  return composition ? composition->GetComposer() : nullptr;
}

// --- numbers

namespace {

// A value saturated to the range of an integer member of type code (a
// stored or edited number never comes back with another sign or value).
int64_t IntegerForMember(int32_t code, int64_t value) {
  // Examples: 300 for an int8 member becomes 127, and -1 for a uint32 member becomes 0. For uint64
  // only the lower end needs cutting, as an int64_t cannot exceed the upper one.
  switch (code) {
    case typeInt8: return SaturatedInteger<int8_t>(value);
    case typeUint8: return SaturatedInteger<uint8_t>(value);
    case typeInt16: return SaturatedInteger<int16_t>(value);
    case typeUint16: return SaturatedInteger<uint16_t>(value);
    case typeInt32: return SaturatedInteger<int32_t>(value);
    case typeUint32: return SaturatedInteger<uint32_t>(value);
    case typeUint64: return value < 0 ? 0 : value;
    default: return value;
  }
}

// A member's stored bits as a signed 64-bit number: an unsigned 64-bit
// member past 2^63 reads as the largest, not negative.
int64_t IntegerOfMember(int32_t code, int64_t stored) {
  return code == typeUint64 && stored < 0 ? std::numeric_limits<int64_t>::max() : stored;
}

}  // namespace

int64_t S3DSceneCustomProperty::GetInteger(uint32_t index) {
  const Entry* entry = EntryAt(index);
  // Boolean, integer and real are neighbouring kinds, so one range test covers the three; any
  // other kind reads as 0.
  if (!entry || entry->kind < kindBoolean || entry->kind > kindReal || !m_object) return 0;
  const int32_t code = entry->memberType.m_code;
  if (entry->elementIndex >= 0) {
    if (entry->kind == kindReal) return SaturatedInteger<int64_t>(m_object->GetDoubleAt(entry->elementIndex, 0.0));
    return IntegerOfMember(code, m_object->GetIntegerAt(entry->elementIndex, 0));
  }
  LPtr<LPointerObj> pointer(m_object->GetBufferPointer());
  // GetPointer serves here only as a test that the member's bytes can be reached; the load itself
  // goes by offset and type code.
  if (!pointer || !pointer->GetPointer(entry->member.offset, entry->member.bytes)) return 0;
  if (entry->kind == kindReal) {
    const double value = pointer->LoadDouble(entry->member.offset, code);
    return SaturatedInteger<int64_t>(value);
  }
  return IntegerOfMember(code, pointer->LoadInteger(entry->member.offset, code));
}

double S3DSceneCustomProperty::GetScalar(uint32_t index) {
  const Entry* entry = EntryAt(index);
  if (!entry || entry->kind < kindBoolean || entry->kind > kindReal || !m_object) return 0.0;
  // Integers and booleans take the GetInteger path, including its treatment of large unsigned
  // values. Beyond 2^53 the conversion to double may round.
  if (entry->kind != kindReal) return double(GetInteger(index));
  if (entry->elementIndex >= 0) return m_object->GetDoubleAt(entry->elementIndex, 0.0);
  LPtr<LPointerObj> pointer(m_object->GetBufferPointer());
  if (!pointer || !pointer->GetPointer(entry->member.offset, entry->member.bytes)) return 0.0;
  return pointer->LoadDouble(entry->member.offset, entry->memberType.m_code);
}

void S3DSceneCustomProperty::SetInteger(uint32_t index, int64_t value) {
  const Entry* entry = EntryAt(index);
  if (!entry || entry->kind < kindBoolean || entry->kind > kindReal || !m_object) return;
  // SetInteger and SetScalar pass a value to each other only when the kind belongs to the other
  // one, so the two cannot call each other endlessly.
  if (entry->kind == kindReal) return SetScalar(index, double(value));
  // The value is saturated before the paths split, so elements and structure members are limited
  // alike.
  value = IntegerForMember(entry->memberType.m_code, value);
  if (entry->elementIndex >= 0) return m_object->SetIntegerAt(entry->elementIndex, value);
  LPtr<LPointerObj> pointer(m_object->GetBufferPointer());
  if (!pointer || !pointer->GetPointer(entry->member.offset, entry->member.bytes)) return;
  pointer->StoreInteger(entry->member.offset, entry->memberType.m_code, value);
}

void S3DSceneCustomProperty::SetScalar(uint32_t index, double value) {
  const Entry* entry = EntryAt(index);
  if (!entry || entry->kind < kindBoolean || entry->kind > kindReal || !m_object) return;
  if (entry->kind != kindReal)
    return SetInteger(index, SaturatedInteger<int64_t>(value));
  if (entry->elementIndex >= 0) return m_object->SetDoubleAt(entry->elementIndex, value);
  LPtr<LPointerObj> pointer(m_object->GetBufferPointer());
  if (!pointer || !pointer->GetPointer(entry->member.offset, entry->member.bytes)) return;
  pointer->StoreDouble(entry->member.offset, entry->memberType.m_code, value);
}

// --- matrices and vectors

S3DMatrix S3DSceneCustomProperty::GetMatrix(uint32_t index) {
  S3DMatrix out;  // the identity
  const Entry* entry = EntryAt(index);
  // Kinds 0 to 3 are the two matrices and the two quaternions. For other kinds, or when the bytes
  // cannot be reached, the caller gets the identity and no sign of failure.
  if (!entry || entry->kind > kindQuaternion) return out;
  MemberBytes bytes(m_object, *entry, kValueBytes[entry->kind]);
  if (!bytes.Address()) return out;
  double reals[9];
  if (entry->kind == kindQuaterniond || entry->kind == kindQuaternion) {
    ReadMemberReals(bytes.Address(), entry->kind, reals, 4);
    return QuaternionMatrix(reals[0], reals[1], reals[2], reals[3]);
  }
  // The nine reals lie row by row: m[1][2] is real 5, at byte 40 of a Matrix3d and at byte 20 of a
  // Matrix3.
  ReadMemberReals(bytes.Address(), entry->kind, reals, 9);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) out.m[r][c] = reals[r * 3 + c];
  return out;
}

void S3DSceneCustomProperty::SetMatrix(uint32_t index, const S3DMatrix& value) {
  const Entry* entry = EntryAt(index);
  if (!entry || entry->kind > kindQuaternion) return;
  MemberBytes bytes(m_object, *entry, kValueBytes[entry->kind]);
  if (!bytes.Address()) return;
  if (entry->kind == kindQuaterniond) {
    // Double precision all the way.
    MirelGL::S3DQuaternion q;
    q.SetMatrix(value);
    const double reals[4] = {q.q0, q.q1, q.q2, q.q3};
    WriteMemberReals(bytes.Address(), entry->kind, reals, 4);
    return;
  }
  if (entry->kind == kindQuaternion) {
    MirelGL::S3DPackedFloatMatrix packed;
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) packed.m[r][c] = float(value.m[r][c]);
    MirelGL::S3DFloatQuaternion q;
    q.SetMatrix(packed);
    // The scalar part q0 goes first, matching the {w, x, y, z} order in which GetMatrix reads it
    // back. Widening to double and narrowing again in WriteMemberReals loses nothing.
    const double reals[4] = {q.q0, q.q1, q.q2, q.q3};
    WriteMemberReals(bytes.Address(), entry->kind, reals, 4);
    return;
  }
  double reals[9];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) reals[r * 3 + c] = value.m[r][c];
  WriteMemberReals(bytes.Address(), entry->kind, reals, 9);
}

S3DVector S3DSceneCustomProperty::GetVector(uint32_t index) {
  S3DVector out;
  const Entry* entry = EntryAt(index);
  if (!entry || (entry->kind != kindVector3d && entry->kind != kindVector3 && entry->kind != kindARGB8)) return out;
  MemberBytes bytes(m_object, *entry, kValueBytes[entry->kind]);
  if (!bytes.Address()) return out;
  if (entry->kind == kindARGB8) {
    // Bytes blue, green, red, alpha.
    const uint8_t* at = bytes.Address();
    // Channels are returned as 0 to 255, not 0 to 1, and alpha is left out: the bytes 10, 20, 30,
    // 255 give the vector (30, 20, 10).
    out.x = at[2];
    out.y = at[1];
    out.z = at[0];
    return out;
  }
  double reals[3];
  ReadMemberReals(bytes.Address(), entry->kind, reals, 3);
  out.x = reals[0];
  out.y = reals[1];
  out.z = reals[2];
  return out;
}

void S3DSceneCustomProperty::SetVector(uint32_t index, const S3DVector& value) {
  const Entry* entry = EntryAt(index);
  if (!entry || (entry->kind != kindVector3d && entry->kind != kindVector3 && entry->kind != kindARGB8)) return;
  MemberBytes bytes(m_object, *entry, kValueBytes[entry->kind]);
  if (!bytes.Address()) return;
  if (entry->kind == kindARGB8) {
    uint32_t pixel = 0;
    MirelGL::S3DColorFromVector(pixel, value);
    // The pixel's bytes in memory order blue, green, red, alpha (0).
    const uint8_t parts[4] = {uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16), uint8_t(pixel >> 24)};
    std::memcpy(bytes.Address(), parts, 4);
    return;
  }
  const double reals[3] = {value.x, value.y, value.z};
  WriteMemberReals(bytes.Address(), entry->kind, reals, 3);
}

namespace {
// Kinds 6 to 11: the exact byte count of the doubles handed across, and
// how many reals the member holds and takes part.
struct RawRow {
  uint32_t size;
  int count;  // reals handed across
  int moved;  // reals read from or written to the member
};
// The row is the kind minus kindMatrix4d. The buffer holds doubles for float members too, so a
// Matrix4 of 64 bytes travels as 128. The fourth row, Vector4, hands over four reals but moves
// only three.
constexpr RawRow kRawRows[6] = {
    {128, 16, 16}, {128, 16, 16}, {32, 4, 4}, {32, 4, 3}, {16, 2, 2}, {16, 2, 2},
};
}  // namespace

uint32_t S3DSceneCustomProperty::GetVectorX(uint32_t index, void* buffer, uint32_t size) {
  const Entry* entry = EntryAt(index);
  if (!entry || entry->kind < kindMatrix4d || entry->kind > kindVector2 || !buffer) return 0;
  const RawRow& row = kRawRows[entry->kind - kindMatrix4d];
  // The size has to match exactly; a larger buffer is refused as well. A result of 0 means that
  // nothing was copied.
  if (size != row.size) return 0;
  MemberBytes bytes(m_object, *entry, kValueBytes[entry->kind]);
  if (!bytes.Address()) return 0;
  double reals[16];
  ReadMemberReals(bytes.Address(), entry->kind, reals, row.moved);
  // "Vector4" keeps its fourth float out of the protocol: it reads as 1.
  if (row.moved < row.count) reals[3] = 1.0;
  std::memcpy(buffer, reals, size);
  return size;
}

uint32_t S3DSceneCustomProperty::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  const Entry* entry = EntryAt(index);
  if (!entry || entry->kind < kindMatrix4d || entry->kind > kindVector2 || !buffer) return 0;
  const RawRow& row = kRawRows[entry->kind - kindMatrix4d];
  if (size != row.size) return 0;
  MemberBytes bytes(m_object, *entry, kValueBytes[entry->kind]);
  if (!bytes.Address()) return 0;
  double reals[16];
  std::memcpy(reals, buffer, size);
  // A binary record reaches here unjudged: a real that is not finite (or
  // has no float, for a float member) is refused with the whole record.
  for (int i = 0; i < row.moved; ++i)
    if (IsFloatKind(entry->kind) ? !MirelGL::SceneLimits::FitsFloat(reals[i]) : !std::isfinite(reals[i])) return 0;
  // The checks above cover all moved reals before the first byte is written, so a refused record
  // leaves the member untouched. For Vector4 the fourth real is neither checked nor written, and
  // the member keeps its own.
  WriteMemberReals(bytes.Address(), entry->kind, reals, row.moved);
  return size;
}

// --- texts and choices

const char16_t* S3DSceneCustomProperty::GetString(uint32_t index) {
  Entry* entry = EntryAt(index);
  if (!entry) return nullptr;
  if (entry->elementIndex >= 0 && entry->kind >= kindString) {
    // Only strings are refreshed from the script object. For a resource kind, currentText is the
    // name last set through SetString, and the object is not consulted.
    if (entry->kind == kindString && m_object) m_object->GetStringAt(entry->currentText, entry->elementIndex, u"");
    if (entry->choices.empty()) return entry->currentText.c_str();
    for (const Choice& choice : entry->choices)
      if (choice.text == entry->currentText) return choice.name.c_str();
    return nullptr;
  }
  if (entry->kind == kindInteger && !entry->choices.empty()) {
    const int64_t value = GetInteger(index);
    for (const Choice& choice : entry->choices)
      if (choice.number == value) return choice.name.c_str();
  }
  return nullptr;
}

void S3DSceneCustomProperty::SetString(uint32_t index, const char16_t* text) {
  Entry* entry = EntryAt(index);
  if (!entry) return;
  const LString given(text ? text : u"");
  if (entry->elementIndex >= 0 && entry->kind >= kindString) {
    if (entry->kind == kindString && m_object) m_object->GetStringAt(entry->currentText, entry->elementIndex, u"");
    if (given == entry->currentText) return;
    if (entry->kind != kindString) {
      // ApplyResource receives only the index, so the new name has to be in the entry before the
      // call.
      entry->currentText = given;
      ApplyResource(index);
      return;
    }
    if (entry->choices.empty()) {
      entry->currentText = given;
      m_object->SetStringAt(entry->elementIndex, given);
      return;
    }
    // With choices, the caller passes a choice's name while the member receives its text. A name
    // that is not in the list changes nothing.
    for (const Choice& choice : entry->choices)
      if (choice.name == given) {
        entry->currentText = choice.text;
        m_object->SetStringAt(entry->elementIndex, choice.text);
        return;
      }
    return;
  }
  if (entry->kind == kindInteger && !entry->choices.empty()) {
    for (const Choice& choice : entry->choices)
      if (choice.name == given) return SetInteger(index, choice.number);
  }
}

namespace {
void AddSorted(MSystem::SObjectArray<MSystem::SString>& out, std::vector<std::u16string>& names) {
  // By UTF-16 code units.
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) out.Add(new MSystem::SString(name.c_str()));
}
}  // namespace

bool S3DSceneCustomProperty::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  const Entry* entry = EntryAt(index);
  if (!entry) return false;
  if (!entry->choices.empty()) {
    // Choices keep the order in which the comment lists them; only resource names are sorted.
    for (const Choice& choice : entry->choices) out.Add(new MSystem::SString(choice.name.c_str()));
    return true;
  }
  if (!IsResourceKind(entry->kind)) return false;
  std::vector<std::u16string> names;
  // On failure the function returns before adding anything, so out is unchanged whenever the
  // result is false.
  if (!ListResourceNames(entry->kind, entry->memberType, names)) return false;
  AddSorted(out, names);
  return true;
}

void S3DSceneCustomProperty::ApplyAllResources() {
  // ApplyResource is called for each entry whatever its kind, so it has to cope with indices of
  // properties that are not resources.
  for (uint32_t i = 0; i < m_entries.size(); i++) ApplyResource(i);
}

}  // namespace Vantor

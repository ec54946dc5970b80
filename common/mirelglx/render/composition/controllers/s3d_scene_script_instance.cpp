// The scene script instance (s3d_scene_script_instance.h).
#include "common/mirelglx/render/composition/controllers/s3d_scene_script_instance.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "kavren/ks_structure.h"
#include "kavren/ks_virtual_machine.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_virtual_machine.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

// Creates an object of a named Vantor or Kavren class and shows its members as property rows
// behind the row that holds the class name. Setting that name leads to BindClass, which looks the
// class up and has the rows and the object built for whichever engine knows it. The typed getters
// and setters then route a row index to the Vantor member table, to the Kavren object, or to the
// base class. Notify with bit 0x8 rebuilds everything, carrying member values over as snapshots.
// Where both locks are needed, the scene lock comes before m_lock.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneScriptInstance, "MirelGL::S3DSceneScriptInstance",
                                       []() -> ZSLObject* { return new S3DSceneScriptInstance; })

using Instance = S3DSceneScriptInstance;
using Hold = std::lock_guard<std::recursive_mutex>;

const PROPERTY_DESCRIPTOR Instance::kPrototypeRow = {u"prototype", typeSelector, 0x15, u"クラス",
                                                     u"インスタンスのクラスを指定します", 0.0, 1.0};

namespace {

constexpr uint32_t kCategory1 = 0x1000;
constexpr uint32_t kSlider = 0x40;
constexpr uint32_t kIntegerSelector = 0x100C;
constexpr const char16_t* kMemberCaption = u"メンバ変数";

// Structure names and the row types they give.
struct StructureType {
  const char16_t* name;
  int32_t type;
};
constexpr StructureType kStructureTypes[] = {
    {u"Vector3D4", typePosition}, {u"Vector3D", typeDirection}, {u"Quaternion", typeRotation},
    {u"Matrix3D", typeMatrix},    {u"RGBColor", typeColor},     {u"Vector2D", typeVector2},
    {u"Matrix4D", typeMatrix4},
};

// The name must match exactly. An unlisted structure gives typeInvalid, and AddMemberRow then adds
// no row for the member.
int32_t StructureRowType(const MSystem::SString& name) {
  for (const StructureType& s : kStructureTypes)
    if (name == s.name) return s.type;
  return typeInvalid;
}

// The held object of a member value, as the structured pointer it is.
Kavren::KSStructuredPointer* StructureOf(Kavren::KSObject* member) {
  // The result is borrowed from the member: it takes no reference of its own, so use it before the
  // member is released.
  return member ? Kavren::ks_cast<Kavren::KSStructuredPointer>(member->GetObject()) : nullptr;
}

// The document of a field's description, or null.
MSystem::SXMLDocument* DescriptionOf(const void* documentation) {
  auto* comment = static_cast<Kavren::KSDocumentComment*>(const_cast<void*>(documentation));
  return comment ? comment->GetXMLDocument() : nullptr;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative number.
int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The decimal integer of text, 0 when it is none; held to 32 bits.
int64_t DecimalOf(const MSystem::SString* text) {
  const char16_t* p = text ? text->GetString() : nullptr;
  if (!p) return 0;
  while (*p == u' ' || *p == u'\t') ++p;
  const bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') ++p;
  if (*p < u'0' || *p > u'9') return 0;
  int64_t value = 0;
  // Digits past the 32-bit range only keep the value at its bound.
  for (; *p >= u'0' && *p <= u'9'; ++p)
    if (value <= (int64_t{1} << 32)) value = value * 10 + (*p - u'0');
  // Parsing ends at the first character that is not a digit, so "-12px" gives -12. For
  // "99999999999" the value stops growing at 9999999999, the first one above 2^32, and is then
  // held to 2147483647; the limit also keeps the 64-bit product from overflowing.
  return Clamp32(negative ? -value : value);
}

// The matrix of a quaternion (w, x, y, z).
S3DMatrix MatrixOfQuaternion(double w, double x, double y, double z) {
  // A rotation only for a unit quaternion, as nothing is normalised here: (1, 0, 0, 0) gives the
  // identity, but (2, 0, 0, 0) gives a diagonal of 4.
  return S3DMatrix(w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),  //
                   2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),  //
                   2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z);
}

// Shared by all instances and null until SetVantorMembersMaker is called. Until then a Vantor
// class still gets its object, but no member rows.
std::atomic<Instance::VantorMembersMaker> g_vantorMembersMaker{nullptr};

}  // namespace

void Instance::SetVantorMembersMaker(VantorMembersMaker maker) { g_vantorMembersMaker.store(maker); }

// The snapshot owns its parameter copy until RestoreMemberValues takes it out and nulls the
// pointer.
Instance::MemberValueSnapshot::~MemberValueSnapshot() { delete parameter; }

Instance::S3DSceneScriptInstance() : Controller(u"script_obj_instance") {
  // Both indexes are taken from the running count, so they follow the base class's rows: if the
  // base adds 5, the class name is row 5 and members start at row 6. Later code cuts and appends
  // only from m_nFirstMemberRow on.
  m_nPrototypeRow = GetPropertyCount();
  AddProperty(kPrototypeRow);
  m_nFirstMemberRow = GetPropertyCount();
}

// In order: the Kavren object and class, the choice lists, the class name,
// the Vantor object and class, the Kavren context; then the bases.
Instance::~S3DSceneScriptInstance() {
  // The Kavren object is released through the context it was created in, so that context has to
  // outlive it and is deleted last.
  Kavren::KSObject::ReleaseValue(m_pContext, m_pKavrenObject);
  m_pKavrenObject = nullptr;
  Kavren::KSObject::ReleaseWithoutContext(m_pKavrenClass);
  m_pKavrenClass = nullptr;
  for (uint32_t i = 0; i < m_choices.GetLength(); ++i) delete m_choices[i];
  m_choices.SetLength(0);
  m_className = MSystem::SString();
  m_vantorMembers.reset();
  m_vantorObject.Reset();
  m_vantorClass.Reset();
  delete m_pContext;
  m_pContext = nullptr;
}

S3DCompositionManager* Instance::Manager() {
  ItemSerializer* owner = GetOwnerSerializer();
  return owner ? owner->GetCompositionManager() : nullptr;
}

S3DSceneScriptInstance* Instance::AsScriptInstanceNamed(const char16_t* name) {
  const Hold hold(m_lock);
  // A null name is compared as the empty string, so it matches an instance that has no class name
  // set.
  return m_className == MSystem::SString(name ? name : u"") ? this : nullptr;
}

Kavren::KSObject* Instance::GetKavrenObject() const {
  const Hold hold(m_lock);
  // Returns an added reference, which the caller has to release.
  return Kavren::KSObject::AddRef(m_pKavrenObject);
}

// Must run before m_pContext is deleted, because the Kavren object is released through it. The
// member table goes before the Vantor object it was made for. The classes stay, so members can be
// built again.
void Instance::ReleaseObjects() {
  Kavren::KSObject::ReleaseValue(m_pContext, m_pKavrenObject);
  m_pKavrenObject = nullptr;
  m_vantorMembers.reset();
  m_vantorObject.Reset();
}

void Instance::ReleaseClasses() {
  Kavren::KSObject::ReleaseWithoutContext(m_pKavrenClass);
  m_pKavrenClass = nullptr;
  m_vantorClass.Reset();
}

void Instance::DropMembers() {
  // The rows go first: their labels and descriptions point into the strings of m_labels, which are
  // freed below.
  TruncateProperties(m_nFirstMemberRow);
  for (uint32_t i = 0; i < m_choices.GetLength(); ++i) delete m_choices[i];
  m_choices.SetLength(0);
  m_labels.RemoveAll();
  ReleaseObjects();
}

void Instance::BindClass() {
  const Hold hold(m_lock);
  // From here on neither class is set, so the tests further down see only what this lookup finds.
  ReleaseClasses();
  S3DCompositionManager* manager = Manager();
  if (manager && !m_className.IsEmpty()) {
    if (Vantor::LVirtualMachine* vm = manager->GetVantorMachine().get()) {
      Vantor::LClass* cls = vm->GetClassByPath(m_className.GetString());
      if (cls) {
        // The lookup result is borrowed while the assignment adopts a reference, so one is added
        // first. Without it, releasing m_vantorClass would take away a reference held by someone
        // else.
        Vantor::LPtr<Vantor::LClass>::AddRef(cls);
        m_vantorClass = cls;
      }
    }
    // Vantor has precedence: a name known to both engines binds the Vantor class, and Kavren is
    // not asked. At most one of the two class pointers is set afterwards.
    if (!m_vantorClass) {
      Kavren::KSVirtualMachine& machine = manager->GetKavrenMachine();
      if (machine.GetMainContext()) m_pKavrenClass = static_cast<Kavren::KSClass*>(Kavren::KSObject::AddRef(machine.FindClass(m_className.GetString())));
    }
  }
  // When no engine knows the name, the rows and objects go but m_className stays, so a later
  // Notify with bit 0x8 can still bind it.
  if (m_vantorClass)
    BuildVantorMembers();
  else if (m_pKavrenClass)
    BuildKavrenMembers();
  else
    DropMembers();
}

// Builds from the classes already bound, without looking the name up again. The object is a new
// one and no values are carried over; only Notify does that, through snapshots.
void Instance::RebuildMembers() {
  const Hold hold(m_lock);
  if (m_vantorClass)
    BuildVantorMembers();
  else if (m_pKavrenClass)
    BuildKavrenMembers();
}

void Instance::BuildVantorMembers() {
  const Hold hold(m_lock);
  DropMembers();
  m_vantorObject = m_vantorClass->NewInstance();
  S3DCompositionManager* manager = Manager();
  // Loaded once into a local, so the null test and the call below see the same pointer even if
  // another thread changes the maker in between.
  const VantorMembersMaker maker = g_vantorMembersMaker.load();
  if (!m_vantorObject || !manager || !maker) return;
  m_vantorMembers.reset(maker(*this, manager->GetVantorMachine().get(), m_vantorObject.Ptr()));
  if (!m_vantorMembers) return;
  const uint32_t count = m_vantorMembers->GetRowCount();
  // Rows are appended in table order right after DropMembers, so table row n is property
  // m_nFirstMemberRow + n. The typed accessors depend on this when they subtract
  // m_nFirstMemberRow.
  for (uint32_t i = 0; i < count; ++i) AddProperty(m_vantorMembers->GetRow(i));
}

Instance::VantorMembers* Instance::VantorMemberTable(uint32_t index) {
  // Null means that the row is not a Vantor member, and the accessors go on to Kavren or the base.
  // With members starting at row 6, index 8 is table row 2.
  if (!m_vantorMembers || index < m_nFirstMemberRow || index >= GetPropertyCount()) return nullptr;
  return index - m_nFirstMemberRow < m_vantorMembers->GetRowCount() ? m_vantorMembers.get() : nullptr;
}

// Derives the row type from the member's class and then lets the description refine caption, help
// and range. The name pointer goes into the row as it is, so it must live as long as the row; here
// it belongs to the class. Needs m_pContext to be set.
void Instance::AddMemberRow(const char16_t* name, Kavren::KSClass* type, MSystem::SXMLDocument* description) {
  PROPERTY_DESCRIPTOR row{name, typeInvalid, kCategory1, name, nullptr, 0.0, 1.0};
  ChoiceList* choices = nullptr;
  if (auto* inner = Kavren::ks_cast<Kavren::KSStructuredPointerClass>(type)) {
    row.type = StructureRowType(inner->GetName());
  } else if (type && (type == m_pContext->GetBuiltinClass(Kavren::kBuiltinBoolean) ||
                      type == m_pContext->GetBuiltinClass(Kavren::kBuiltinPrimitiveBoolean))) {
    row.type = typeBoolean;
  } else if (Kavren::ks_cast<Kavren::KSNumberClass>(type)) {
    row.type = typeScalar;
  } else if (Kavren::ks_cast<Kavren::KSIntegerClass>(type)) {
    row.type = typeInteger;
    MSystem::SXMLDocument* selector =
        description ? description->GetChildTag(MSystem::SXMLDocument::tagElement, u"selector") : nullptr;
    if (selector) {
      row.type = typeSelector;
      row.flags = kIntegerSelector;
      choices = new ChoiceList;
      // One entry at most per element of the description.
      choices->entries.Reserve(selector->GetChildCount() + 1);
      // Each enum element with a name becomes one entry; name "low" with num "2" gives {low, 2},
      // and a missing num counts as 0. Other child elements are passed over.
      for (uint32_t i = 0; i < selector->GetChildCount(); ++i) {
        MSystem::SXMLDocument* e = selector->GetChildAt(i);
        if (!e || e->GetTagType() != MSystem::SXMLDocument::tagElement || !(e->GetTagName() == u"enum")) continue;
        MSystem::SString* enumName = e->GetAttribute(u"name");
        if (!enumName) continue;
        // The entry below stores a bare pointer to the text, so the string is kept in keywords for
        // as long as the list exists.
        auto* keyword = new MSystem::SString(*enumName);
        choices->keywords.Add(keyword);
        choices->entries.Add({keyword->GetString() ? keyword->GetString() : u"", DecimalOf(e->GetAttribute(u"num"))});
      }
      // The null keyword ends the table for the keyword lookups and for the loop in GetChoiceList.
      choices->entries.Add({nullptr, 0});
    }
  } else if (Kavren::ks_cast<Kavren::KSStringClass>(type)) {
    row.type = typeSelector;
  }
  // No choice list can be lost here, since one is created only together with typeSelector.
  if (row.type == typeInvalid) return;
  if (description) {
    if (MSystem::SXMLDocument* label = description->GetChildTag(MSystem::SXMLDocument::tagElement, u"name")) {
      // The row only points to its caption, so m_labels keeps the string alive until DropMembers.
      // Without a name element the member's own name stays as the caption.
      auto* text = new MSystem::SString(label->GetContentsText());
      m_labels.Add(text);
      row.label = text->GetString();
    }
    if (MSystem::SXMLDocument* help = description->GetChildTag(MSystem::SXMLDocument::tagElement, u"desc")) {
      auto* text = new MSystem::SString(help->GetContentsText());
      m_labels.Add(text);
      row.description = text->GetString();
    }
    if (MSystem::SXMLDocument* range = description->GetChildTag(MSystem::SXMLDocument::tagElement, u"range")) {
      // A range element turns the slider on and replaces the default bounds 0 and 1; a bound it
      // does not give becomes 0.
      row.flags |= kSlider;
      row.minimum = range->GetAttrReal(u"min", 0.0);
      row.maximum = range->GetAttrReal(u"max", 0.0);
    }
  }
  // The present count is the index the new row will get, so it must be read before AddProperty.
  // m_choices runs parallel to the properties and is padded with nulls: a list for row 7 in an
  // empty array makes it 8 long, with slots 0 to 6 null.
  const uint32_t at = GetPropertyCount();
  if (choices) {
    while (m_choices.GetLength() <= at) m_choices.Add(nullptr);
    delete m_choices[at];
    m_choices[at] = choices;
  }
  AddProperty(row);
}

void Instance::BuildKavrenMembers() {
  const Hold hold(m_lock);
  DropMembers();
  S3DCompositionManager* manager = Manager();
  if (!m_pKavrenClass || !manager) return;
  Kavren::KSVirtualMachine* machine = &manager->GetKavrenMachine();
  // The context is kept across rebuilds while the machine is the same. It can be deleted here
  // because DropMembers has already released the object that belonged to it.
  if (!m_pContext || m_pContext->GetMachine() != machine) {
    delete m_pContext;
    m_pContext = new Kavren::KSContext(machine, nullptr);
  }
  m_nContextPresent = m_pContext ? 1 : 0;
  if (!m_pContext) return;
  auto* structure = Kavren::ks_cast<Kavren::KSStructuredPointerClass>(m_pKavrenClass);
  if (structure) {
    // Fields are bounded by this size. In a structure of 16 bytes, a field of 8 bytes at offset 12
    // would end at 20 and gets no row; the sum is taken in 64 bits so that it cannot wrap.
    const uint32_t size = structure->GetStructureSize();
    const MSystem::SArray<int32_t>& order = structure->GetSortedFieldOrder();
    for (uint32_t n = 0; n < order.GetLength(); ++n) {
      const Kavren::KSStructuredPointerClass::Field* field = structure->GetField(order[n]);
      const char16_t* name = structure->GetFieldName(order[n]);
      if (!field || !name) continue;
      // A field past the structure's bytes cannot be read or written.
      if (static_cast<uint64_t>(field->offset) + field->size > size) continue;
      AddMemberRow(name, field->cls, DescriptionOf(field->documentation));
    }
  } else if (Kavren::KSObject* prototype = m_pKavrenClass->GetPrototypeObject()) {
    const int64_t count = prototype->GetElementCount();
    for (int64_t i = 0; i < count; ++i) {
      const char16_t* name = prototype->GetElementName(i);
      Kavren::KSObject* element = prototype->GetElementAt(m_pContext, i);
      if (!element) continue;
      Kavren::KSObject* value = element->GetObject();
      if (name && value) {
        // Documentation on the element itself comes first; that of the value it refers to is used
        // only when the element has none.
        const void* documentation = element->GetDocumentation() ? element->GetDocumentation() : value->GetDocumentation();
        AddMemberRow(name, value->GetObjectClass(), DescriptionOf(documentation));
      }
      // The element's reference is given back only after the row is made, as value and its
      // documentation are reached through it.
      m_pContext->ReleaseObject(element);
    }
  }
  Kavren::KSObject* arguments = m_pContext->NewArray(0x7FFFFFFF, nullptr);
  m_pKavrenObject = m_pKavrenClass->NewInstance(m_pContext, arguments);
  m_pContext->ReleaseObject(arguments);
  // An exception from the constructor is dropped, so that later member reads and writes do not
  // start with one pending in this context. The rows stay; if there is no object, IsKavrenMember
  // sends their access to the base class.
  if (m_pContext->HasException()) m_pContext->ClearException();
}

// Guards StructureBytes, ReadInteger and the direct member calls, which use the object and the
// context without testing them.
bool Instance::IsKavrenMember(uint32_t index) const {
  return index >= m_nFirstMemberRow && index < const_cast<Instance*>(this)->GetPropertyCount() && m_pKavrenObject &&
         m_pContext;
}

uint8_t* Instance::StructureBytes(uint32_t index, const char16_t* structure, uint32_t bytes) {
  // Finds the member's bytes, or null when the member is absent, is not a structure, has another
  // structure name, or gives no address for the requested size. The callers use this to try one
  // name after another. The index must have passed IsKavrenMember.
  Kavren::KSObject* member = m_pKavrenObject->GetMember(m_pContext, GetPropertyKey(index));
  if (!member) return nullptr;
  uint8_t* address = nullptr;
  if (Kavren::KSStructuredPointer* p = StructureOf(member)) {
    Kavren::KSStructuredPointerClass* cls = p->GetStructureClass();
    if (cls && cls->GetName() == structure) address = p->GetAddress(bytes);
  }
  // The member is a reference into the object's buffer: the bytes stay
  // with the object after the reference goes.
  m_pContext->ReleaseObject(member);
  return address;
}

int64_t Instance::ReadInteger(uint32_t index) {
  return m_pContext->GetIntegerMember(m_pKavrenObject, GetPropertyKey(index), 0, nullptr);
}

// ---- getters ----

S3DMatrix& Instance::GetMatrix(S3DMatrix& out, uint32_t index) {
  // The getters share one order: Vantor table, then Kavren object, then base class. A row that is
  // no member, or whose member does not fit the asked type, ends at the base.
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) return out = v->GetMatrix(index - m_nFirstMemberRow);
  if (IsKavrenMember(index)) {
    // 36 bytes are nine 32-bit floats, row by row. They are copied out with memcpy because the
    // address need not be aligned for a float.
    if (const uint8_t* p = StructureBytes(index, u"Matrix3D", 36)) {
      float f[9];
      std::memcpy(f, p, sizeof f);
      out = S3DMatrix(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
      return out;
    }
    if (const uint8_t* p = StructureBytes(index, u"Quaternion", 16)) {
      float q[4];
      std::memcpy(q, p, sizeof q);
      out = MatrixOfQuaternion(q[0], q[1], q[2], q[3]);
      return out;
    }
    // Asking for 0 bytes tests the type alone. A member that is a matrix or quaternion but cannot
    // supply its full size gives a zero matrix and does not fall through to the base class.
    if (StructureBytes(index, u"Matrix3D", 0) || StructureBytes(index, u"Quaternion", 0)) {
      out = S3DMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0);
      return out;
    }
  }
  return Controller::GetMatrix(out, index);
}

S3DVector& Instance::GetVector(S3DVector& out, uint32_t index) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) return out = v->GetVector(index - m_nFirstMemberRow);
  if (IsKavrenMember(index)) {
    const uint8_t* p = StructureBytes(index, u"Vector3D", 12);
    // Vector3D4 shares the path by way of its first three floats. Its remaining bytes are neither
    // read here nor changed by SetVector.
    if (!p) p = StructureBytes(index, u"Vector3D4", 12);
    if (p) {
      float f[3];
      std::memcpy(f, p, sizeof f);
      out = S3DVector{f[0], f[1], f[2]};
      return out;
    }
    if (const uint8_t* c = StructureBytes(index, u"RGBColor", 4)) {
      uint32_t color = 0;
      std::memcpy(&color, c, 4);
      return S3DVectorFromColor(out, color);
    }
  }
  return Controller::GetVector(out, index);
}

double Instance::GetScalar(uint32_t index) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) return v->GetScalar(index - m_nFirstMemberRow);
  if (!IsKavrenMember(index)) return Controller::GetScalar(index);
  // A member that gives no number reads as the 0.0 passed here.
  return m_pContext->GetNumberMember(m_pKavrenObject, GetPropertyKey(index), 0.0, nullptr);
}

int32_t Instance::GetInteger(uint32_t index) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index))
    return static_cast<int32_t>(static_cast<uint32_t>(v->GetInteger(index - m_nFirstMemberRow)));
  if (!IsKavrenMember(index)) return Controller::GetInteger(index);
  // Keeps the low 32 bits and does not saturate: 4294967297 reads as 1.
  return static_cast<int32_t>(static_cast<uint32_t>(ReadInteger(index)));
}

bool Instance::GetBoolean(uint32_t index) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) return v->GetInteger(index - m_nFirstMemberRow) != 0;
  if (!IsKavrenMember(index)) return Controller::GetBoolean(index);
  // Tests the full 64 bits, so 4294967296 is true here although GetInteger returns 0 for it.
  return ReadInteger(index) != 0;
}

const char16_t* Instance::GetString(uint32_t index) {
  const Hold hold(m_lock);
  if (index == m_nPrototypeRow) return m_className.GetString();
  if (VantorMembers* v = VantorMemberTable(index)) return v->GetString(index - m_nFirstMemberRow);
  if (IsKavrenMember(index)) {
    // A member with a choice list shows the keyword of its integer value. Kavren members without a
    // list take their text from the base class.
    if (const ChoiceList* list = GetMemberChoices(index))
      return MSystem::GetKeywordOfValue(list->entries.GetData(), ReadInteger(index));
  }
  return Controller::GetString(index);
}

uint32_t Instance::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) {
    if (const uint32_t done = buffer ? v->GetVectorX(index - m_nFirstMemberRow, buffer, size) : 0) return done;
  }
  if (IsKavrenMember(index) && buffer) {
    struct Raw {
      const char16_t* name;
      uint32_t floats;
    } raws[] = {{u"Vector2D", 2}, {u"Matrix4D", 16}};
    for (const Raw& r : raws) {
      // The caller's buffer holds doubles and the member floats, so the size must be exactly 8
      // bytes per real: 16 for Vector2D, 128 for Matrix4D. Any other size goes on to the base
      // class.
      if (size != r.floats * 8) continue;
      const uint8_t* p = StructureBytes(index, r.name, r.floats * 4);
      if (!p) continue;
      float f[16];
      std::memcpy(f, p, r.floats * 4);
      auto* out = static_cast<double*>(buffer);
      for (uint32_t i = 0; i < r.floats; ++i) out[i] = f[i];
      return size;
    }
  }
  return Controller::GetVectorX(buffer, size, index);
}

// ---- setters ----

void Instance::SetMatrix(uint32_t index, const S3DMatrix& value) {
  // Unlike the getters, this setter does not stop at the member: after writing it, the value also
  // goes to the base class. SetVector, SetScalar, SetInteger and SetBoolean do the same.
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) v->SetMatrix(index - m_nFirstMemberRow, value);
  if (IsKavrenMember(index)) {
    if (uint8_t* p = StructureBytes(index, u"Matrix3D", 36)) {
      float f[9];
      // Row-major order, matching GetMatrix: i = 5 takes m[1][2].
      for (int i = 0; i < 9; ++i) f[i] = static_cast<float>(value.m[i / 3][i % 3]);
      std::memcpy(p, f, sizeof f);
    } else if (uint8_t* q = StructureBytes(index, u"Quaternion", 16)) {
      S3DQuaternion quaternion;
      quaternion.SetMatrix(value);
      // q0 comes first because GetMatrix reads the four floats back as w, x, y, z.
      const float f[4] = {static_cast<float>(quaternion.q0), static_cast<float>(quaternion.q1),
                          static_cast<float>(quaternion.q2), static_cast<float>(quaternion.q3)};
      std::memcpy(q, f, sizeof f);
    }
  }
  Controller::SetMatrix(index, value);
}

void Instance::SetVector(uint32_t index, const S3DVector& value) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) v->SetVector(index - m_nFirstMemberRow, value);
  if (IsKavrenMember(index)) {
    uint8_t* p = StructureBytes(index, u"Vector3D", 12);
    // Tried only when the member is no Vector3D; the color case below comes last and packs the
    // vector into 4 bytes.
    if (!p) p = StructureBytes(index, u"Vector3D4", 12);
    if (p) {
      const float f[3] = {static_cast<float>(value.x), static_cast<float>(value.y), static_cast<float>(value.z)};
      std::memcpy(p, f, sizeof f);
    } else if (uint8_t* c = StructureBytes(index, u"RGBColor", 4)) {
      uint32_t color = 0;
      S3DColorFromVector(color, value);
      std::memcpy(c, &color, 4);
    }
  }
  Controller::SetVector(index, value);
}

void Instance::SetScalar(uint32_t index, double value) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) v->SetScalar(index - m_nFirstMemberRow, value);
  if (IsKavrenMember(index)) m_pContext->SetNumberMember(m_pKavrenObject, GetPropertyKey(index), value);
  Controller::SetScalar(index, value);
}

void Instance::SetInteger(uint32_t index, int32_t value) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) v->SetInteger(index - m_nFirstMemberRow, int64_t{value});
  if (IsKavrenMember(index)) m_pContext->SetIntegerMember(m_pKavrenObject, GetPropertyKey(index), int64_t{value});
  Controller::SetInteger(index, value);
}

void Instance::SetBoolean(uint32_t index, bool value) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) v->SetInteger(index - m_nFirstMemberRow, value ? 1 : 0);
  if (IsKavrenMember(index)) m_pContext->SetIntegerMember(m_pKavrenObject, GetPropertyKey(index), value ? 1 : 0);
  Controller::SetBoolean(index, value);
}

void Instance::SetString(uint32_t index, const char16_t* text) {
  const Hold hold(m_lock);
  if (index == m_nPrototypeRow) {
    // The same name binds again only while no Kavren class is bound.
    if (m_className == MSystem::SString(text) && m_pKavrenClass) return;
    m_className.SetString(text);
    BindClass();
    return;
  }
  if (VantorMembers* v = VantorMemberTable(index)) {
    v->SetString(index - m_nFirstMemberRow, text);
    GetOrCreateParameter(index);
  }
  if (IsKavrenMember(index)) {
    if (const ChoiceList* list = GetMemberChoices(index)) {
      int32_t found = -1;
      const int64_t value = MSystem::GetKeywordValue(list->entries.GetData(), text, 0, &found);
      // A text that is not in the list leaves found at -1 and the member unchanged. In either case
      // the base class is not told.
      if (found >= 0) m_pContext->SetIntegerMember(m_pKavrenObject, GetPropertyKey(index), value);
      return;
    }
    m_pContext->SetStringMember(m_pKavrenObject, GetPropertyKey(index), text);
    GetOrCreateParameter(index);
  }
  Controller::SetString(index, text);
}

uint32_t Instance::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  const Hold hold(m_lock);
  if (VantorMembers* v = VantorMemberTable(index)) {
    // A result of 0 means that the table did not take the value, and the attempts below go on.
    if (const uint32_t done = buffer ? v->SetVectorX(index - m_nFirstMemberRow, buffer, size) : 0) return done;
  }
  if (IsKavrenMember(index) && buffer) {
    struct Raw {
      const char16_t* name;
      uint32_t floats;
    } raws[] = {{u"Vector2D", 2}, {u"Matrix4D", 16}};
    for (const Raw& r : raws) {
      if (size != r.floats * 8) continue;
      uint8_t* p = StructureBytes(index, r.name, r.floats * 4);
      if (!p) continue;
      // Read as bytes (the record need not be aligned); a real that is not
      // finite or has no float is refused whole, as a property's are.
      double in[16];
      std::memcpy(in, buffer, r.floats * 8u);
      // All reals are converted here before the member is touched. Writing (1.0, 1e300) to a
      // Vector2D returns 0 and leaves both of its floats as they were, not just the second.
      float f[16];
      for (uint32_t i = 0; i < r.floats; ++i) {
        if (!SceneLimits::FitsFloat(in[i])) return 0;
        f[i] = static_cast<float>(in[i]);
      }
      std::memcpy(p, f, r.floats * 4);
      return size;
    }
  }
  return Controller::SetVectorX(index, buffer, size);
}

// ---- choice lists, captions, notification ----

bool Instance::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  const Hold hold(m_lock);
  // The class name row offers the structure classes of both engines, whereas BindClass takes any
  // class it can find by name. Without a manager there is no list to give.
  if (index == m_nPrototypeRow) {
    S3DCompositionManager* manager = Manager();
    if (!manager) return false;
    Kavren::KSVirtualMachine& machine = manager->GetKavrenMachine();
    if (Kavren::KSContext* context = machine.GetMainContext() ? manager->GetKavrenContext() : nullptr) {
      const int64_t count = machine.GetElementCount();
      for (int64_t i = 0; i < count; ++i) {
        Kavren::KSObject* element = machine.GetElementAt(context, i);
        if (!element) continue;
        auto* cls = Kavren::ks_cast<Kavren::KSStructuredPointerClass>(element->GetObject());
        if (cls) out.Add(new MSystem::SString(cls->GetName()));
        context->ReleaseObject(element);
      }
    }
    if (Vantor::LVirtualMachine* vm = manager->GetVantorMachine().get()) {
      const Vantor::LPtr<Vantor::LNamespace> global(vm->GetGlobalNamespace());  // adopts its reference
      if (global) {
        // Held while walking the object map, so that another thread using this lock cannot change
        // it under the loop.
        std::lock_guard<std::recursive_mutex> hold(global->GetLock());
        for (const auto& [name, object] : global->m_objects)
          if (dynamic_cast<Vantor::LStructureClass*>(object.Ptr())) out.Add(new MSystem::SString(name.c_str()));
      }
    }
    return true;
  }
  if (VantorMembers* v = VantorMemberTable(index)) return v->GetChoiceList(index - m_nFirstMemberRow, out);
  if (const ChoiceList* list = GetMemberChoices(index)) {
    for (const MSystem::KEYWORD_ENTRY* k = list->entries.GetData(); k && k->pwszKeyword; ++k)
      out.Add(new MSystem::SString(k->pwszKeyword));
    return true;
  }
  return false;
}

const char16_t* Instance::GetGroupCaption(uint32_t category) {
  return category == 1 || category == 7 ? kMemberCaption : nullptr;
}

// Copies each member row's key, value and parameter, so that nothing in a snapshot depends on the
// rows or the class, which may go before the values are restored.
void Instance::SaveMemberValues(Snapshots& out) {
  const Hold hold(m_lock);
  const uint32_t count = GetPropertyCount();
  for (uint32_t i = m_nFirstMemberRow; i < count; ++i) {
    auto* snapshot = new MemberValueSnapshot;
    snapshot->key.SetString(GetPropertyKey(i));
    // Values are kept as text and parsed later with the new row's type. A member that changed from
    // integer to scalar in the reloaded class is then read as a scalar.
    FormatValue(snapshot->text, GetPropertyType(i), i);
    if (S3DSceneComposer::Sequencer* parameter = GetParameter(i)) snapshot->parameter = parameter->Duplicate();
    // A second snapshot of one key replaces the first.
    for (uint32_t k = 0; k < out.GetLength(); ++k) {
      if (out[k]->key == snapshot->key) {
        out.RemoveAt(k);
        break;
      }
    }
    out.Add(snapshot);
  }
}

void Instance::RestoreMemberValues(Snapshots& snapshots) {
  const Hold hold(m_lock);
  for (uint32_t k = 0; k < snapshots.GetLength(); ++k) {
    MemberValueSnapshot* snapshot = snapshots[k];
    // Members are matched by key, not position, so reordered ones still find their values. The
    // signed comparison drops both keys that no longer exist and rows that belong to the base
    // class.
    const int32_t row = FindProperty(snapshot->key.GetString());
    if (row < static_cast<int32_t>(m_nFirstMemberRow)) continue;
    const uint32_t index = static_cast<uint32_t>(row);
    ParseValue(GetPropertyType(index), index, snapshot->text.GetString());
    if (snapshot->parameter) {
      S3DSceneComposer::Sequencer* parameter = snapshot->parameter;
      // Cleared before the handover, so that the snapshot's destructor does not delete a parameter
      // that now belongs to the row. If SetParameter refuses it, ownership stays here and it is
      // deleted at once.
      snapshot->parameter = nullptr;
      if (!SetParameter(index, parameter)) delete parameter;
    }
  }
}

uint32_t Instance::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  // The scene lock first: the values written below go through the gate,
  // which takes it, and it is never taken after the instance's own.
  const MSystem::SSystemHold scene;
  const Hold hold(m_lock);
  const uint32_t result = Controller::Notify(context, serializer, flags);
  if (flags & 0x8) {
    // The member rows' keys point into the old class: the snapshots copy
    // them before the class goes.
    Snapshots snapshots;
    SaveMemberValues(snapshots);
    // The object has to go while its context still exists. Nulling the context afterwards makes
    // BuildKavrenMembers create a new one for the manager's current machine.
    ReleaseObjects();
    delete m_pContext;
    m_pContext = nullptr;
    m_nContextPresent = 0;
    // Looks the stored class name up again and builds new rows. The snapshots can be applied only
    // after this, since they search those rows by key.
    BindClass();
    RestoreMemberValues(snapshots);
  }
  return result;
}

int32_t Instance::ReadElement(S3DSceneComposer* composer, SpaceSerializer* composition, MSystem::SXMLDocument& element) {
  const MSystem::SSystemHold scene;  // before the instance's own, as in Notify
  const Hold hold(m_lock);
  return Controller::ReadElement(composer, composition, element);
}

int32_t Instance::WriteElement(intptr_t argument, MSystem::SXMLDocument& element, uint32_t writeFlags) {
  // Held for the whole save, so a rebind on another thread cannot exchange the rows halfway
  // through.
  const Hold hold(m_lock);
  return Controller::WriteElement(argument, element, writeFlags);
}

}  // namespace MirelGL

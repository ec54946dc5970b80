// S3DSceneCustomProperty: a composition property table over the members of
// a Vantor script object. Every public member whose documentation comment
// is an XML text with a "name" element is a property; its type comes from
// the member's declared type, its presentation from the comment, and its
// value lives in the member itself.
//
// Invariants:
// - Keys are unique (stored compositions find properties by key): a
//   declaration repeating an earlier entry's key or one of the owner's is
//   no property.
// - Property index k is entry k; the descriptor table has one descriptor
//   per entry, in the same order, its texts pointing into the entry.
// - Without the hold flag the script object is not counted (the script
//   object owns the engine object through its native reference); with it,
//   one reference is held, and destruction first cuts the script object's
//   tie to the engine object so that nothing is deleted twice.
// - An index past the entries, or an entry a getter does not serve, gives
//   the zero result; such setters write nothing. A member address that the
//   object cannot give (missing, outside its buffer) reads zero.
// - The parsed comment is kept in the comment object, set once under the
//   process lock: machines sharing classes parse on several threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_string.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_xml_document.h"
#include "zsl/zsl_object.h"

namespace Vantor {

// A number read into an integer of type T: saturated to T's range with its
// sign kept, fractions cut toward zero, NaN as 0. Every integer read of a
// property (64-bit tables, 32-bit items and controllers) goes through it.
template <class T>
constexpr T SaturatedInteger(double value) {
  constexpr double kLowest = double(std::numeric_limits<T>::min());  // -2^(n-1), exact
  if (std::isnan(value)) return 0;
  if (value <= kLowest) return std::numeric_limits<T>::min();
  if (value >= -kLowest) return std::numeric_limits<T>::max();
  return T(value);
}
template <class T>
constexpr T SaturatedInteger(int64_t value) {
  if (value < int64_t(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value > int64_t(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return T(value);
}

class LClass;
class LMachineBinding;
class LObject;
class LTaskObj;
class LVirtualMachine;

class S3DSceneCustomProperty : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DSceneCustomProperty, ZSLObject)
 public:
  // Value kinds of members (kSceneItem also for classes derived from
  // Quillon4.SceneItem).
  enum DataKind : int32_t {
    kindMatrix3d = 0,
    kindMatrix3 = 1,
    kindQuaterniond = 2,
    kindQuaternion = 3,
    kindVector3d = 4,
    kindVector3 = 5,
    kindMatrix4d = 6,
    kindMatrix4 = 7,
    kindVector4d = 8,
    kindVector4 = 9,
    kindVector2d = 10,
    kindVector2 = 11,
    kindARGB8 = 12,
    kindBoolean = 13,
    kindInteger = 14,
    kindReal = 15,
    kindString = 16,
    kindImage = 17,
    kindAudioPlayer = 18,
    kindModelBuffer = 19,
    kindModelPose = 20,
    kindSceneItem = 21,
  };
  // Every property's flags start in group 7.
  static constexpr uint32_t kPropertyGroup = 0x7000;

  struct Choice {
    LString name;
    int64_t number = 0;  // integer members
    LString text;        // text members
  };

  struct Entry {
    LXMLNodePtr document;  // the parsed comment
    LXMLNodePtr selector;  // or null
    std::vector<Choice> choices;
    LType memberType;
    int32_t kind = -1;
    int64_t elementIndex = -1;  // -1: a structure member
    LArrangement::Element member;
    LString currentText;
    int32_t propertyType = -1;
    uint32_t flags = kPropertyGroup;
    double minimum = 0.0;
    double maximum = 0.0;
    LString key;
    LString label;
    LString description;
  };

  S3DSceneCustomProperty();
  S3DSceneCustomProperty(const S3DSceneCustomProperty&) = delete;
  S3DSceneCustomProperty& operator=(const S3DSceneCustomProperty&) = delete;
  ~S3DSceneCustomProperty() override;

  // A new task on machine, object kept uncounted, hold flag cleared; the
  // class name and resource classes taken, the table built. The part is
  // listed under machine: its release lets go of the task, the object
  // (released when held) and the machine's classes, so that a part the
  // engine keeps past the machine runs nothing of it.
  void Bind(LVirtualMachine* machine, LObject* object);
  // Counts the script object once, and takes the engine object out of the
  // script's holder (the script then refers to it without owning it).
  void HoldScriptObject();
  void BuildProperties();
  // A new entry for the member, or null when it is no property.
  std::unique_ptr<Entry> ParseProperty(const LType& type, const LString& name);

  // The composition the object belongs to, and its composer; null when
  // none.
  virtual MirelGL::S3DSceneComposer::SpaceSerializer* GetComposition() = 0;
  virtual MirelGL::S3DSceneComposer* GetComposer();

  // --- values by property index
  MirelGL::S3DMatrix GetMatrix(uint32_t index);
  MirelGL::S3DVector GetVector(uint32_t index);
  double GetScalar(uint32_t index);
  int64_t GetInteger(uint32_t index);
  bool GetBoolean(uint32_t index) { return GetInteger(index) != 0; }
  const char16_t* GetString(uint32_t index);
  uint32_t GetVectorX(uint32_t index, void* buffer, uint32_t size);
  void SetMatrix(uint32_t index, const MirelGL::S3DMatrix& value);
  void SetVector(uint32_t index, const MirelGL::S3DVector& value);
  void SetScalar(uint32_t index, double value);
  void SetInteger(uint32_t index, int64_t value);
  void SetBoolean(uint32_t index, bool value) { SetInteger(index, value ? 1 : 0); }
  void SetString(uint32_t index, const char16_t* text);
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size);
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out);
  void ApplyResource(uint32_t index);
  void ApplyAllResources();

  // --- the table
  uint32_t GetEntryCount() const { return static_cast<uint32_t>(m_entries.size()); }
  const Entry* GetEntry(uint32_t index) const { return index < m_entries.size() ? m_entries[index].get() : nullptr; }
  const std::vector<MirelGL::PROPERTY_DESCRIPTOR>& GetDescriptors() const { return m_descriptors; }
  LObject* GetScriptObject() const { return m_object; }
  LTaskObj* GetTask() const { return m_task; }
  LVirtualMachine* GetMachine() const { return m_machine; }
  // Held by a call into the script for its whole run (a release of the
  // machine on another thread waits for it); null before Bind.
  std::shared_ptr<LMachineBinding> GetBinding() const { return m_binding; }
  bool IsHoldingScriptObject() const { return m_hold; }
  const LString& GetScriptClassName() const { return m_className; }
  // Expires when the part is destroyed (a caller that may see it deleted
  // by the script it runs checks it afterwards).
  std::weak_ptr<const bool> GetLifeToken() const { return m_alive; }

  // The tie of a script object to its engine object cut: a holder's owned
  // object is given up (deleting nothing), any other reference released.
  static void CutScriptTie(LObject* object);
  // An arrangement's member names by ascending offset, each starting at or
  // after the previous one's end (overlapping members skipped).
  static std::vector<std::u16string> GetNamesInOrder(const LArrangement& arrangement);

 protected:
  // After every rebuild of the table: owners that copied or linked the
  // descriptors (whose texts point into the entries) take them again.
  virtual void OnPropertiesBuilt() {}
  // A key the owner's own properties use already (a declaration taking it
  // would be shadowed or shadow it).
  virtual bool IsOwnersKey(const char16_t*) { return false; }
  // Lookups counted for tests of the resource cache.
  virtual MSystem::SObject* FindResource(int32_t kind, const LString& name);

 private:
  Entry* EntryAt(uint32_t index) const { return index < m_entries.size() ? m_entries[index].get() : nullptr; }
  void ReleaseBinding();
  // The machine's release: task, object and classes let go.
  void LetGoOfMachine();
  bool ListResourceNames(int32_t kind, const LType& memberType, std::vector<std::u16string>& names);

  std::shared_ptr<LMachineBinding> m_binding;
  LTaskObj* m_task = nullptr;
  LObject* m_object = nullptr;
  LVirtualMachine* m_machine = nullptr;
  bool m_hold = false;
  LString m_className;
  // Quillon4.Image, AudioPlayer, ModelBuffer, ModelPose, SceneItem.
  LClass* m_resourceClasses[5] = {};
  std::vector<MirelGL::PROPERTY_DESCRIPTOR> m_descriptors;
  std::vector<std::unique_ptr<Entry>> m_entries;
  std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace Vantor

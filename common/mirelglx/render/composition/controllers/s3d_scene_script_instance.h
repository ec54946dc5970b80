// S3DSceneScriptInstance ("script_obj_instance"): one object of a script
// class attached to an item, its class chosen by the "prototype" row and
// its members published as further rows of the controller. The object is
// data: no script method is called beyond its creation.
//
// Rules that hold throughout:
// - Row 0 is "prototype"; member rows follow it and exist only while a
//   class is bound (rebuilt at every binding). Their keys point at names
//   the bound class keeps, so the class is held as long as the rows.
// - Classes are looked up in the manager's Vantor machine first, then in
//   its Kavren machine.
// - Member rows are built from script-written descriptions with bounds: an
//   "enum" value is read as 32 bits, a selector has at most one entry per
//   element of its description, and a structure field lying outside the
//   structure's size gives no row.
// - A member element of a document that matches no row is kept by the
//   controller base and written back unchanged.
// - A Vantor object's member rows and values come from its member table
//   (VantorMembers), made by the Vantor scene bindings, which sit above
//   this library, through the maker they install; without a maker a Vantor
//   object has no member rows. The table goes before the object it reads.
// - Every public operation (values, choices, binding, save and restore,
//   reading and writing the element, notification) runs under the
//   instance's own lock, so a rebinding on one thread never replaces rows,
//   table or objects under another thread's read or save.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "system/s_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_ptr.h"

namespace Kavren {
class KSClass;
class KSContext;
class KSObject;
}  // namespace Kavren

namespace MirelGL {

class S3DSceneScriptInstance : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DSceneScriptInstance, S3DSceneComposer::Controller)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  using SpaceSerializer = S3DSceneComposer::SpaceSerializer;

  // The choices of one Kavren integer selector member.
  struct ChoiceList {
    MSystem::SArray<MSystem::KEYWORD_ENTRY> entries;  // ends with {null, 0}
    MSystem::SObjectArray<MSystem::SString> keywords;  // the entries point into these
  };
  // A member row's value kept across a rebinding.
  struct MemberValueSnapshot {
    MSystem::SString key;
    MSystem::SString text;
    S3DSceneComposer::Sequencer* parameter = nullptr;  // a detached copy, owned
    ~MemberValueSnapshot();
  };
  using Snapshots = MSystem::SObjectArray<MemberValueSnapshot>;

  // The member rows of a Vantor object and their values, by member number
  // (row minus the first member row). Rows' texts stay valid as long as
  // the table.
  class VantorMembers {
   public:
    virtual ~VantorMembers() = default;
    virtual uint32_t GetRowCount() = 0;
    virtual const PROPERTY_DESCRIPTOR& GetRow(uint32_t member) = 0;
    virtual S3DMatrix GetMatrix(uint32_t member) = 0;
    virtual S3DVector GetVector(uint32_t member) = 0;
    virtual double GetScalar(uint32_t member) = 0;
    virtual int64_t GetInteger(uint32_t member) = 0;
    virtual const char16_t* GetString(uint32_t member) = 0;
    virtual uint32_t GetVectorX(uint32_t member, void* buffer, uint32_t size) = 0;
    virtual void SetMatrix(uint32_t member, const S3DMatrix& value) = 0;
    virtual void SetVector(uint32_t member, const S3DVector& value) = 0;
    virtual void SetScalar(uint32_t member, double value) = 0;
    virtual void SetInteger(uint32_t member, int64_t value) = 0;
    virtual void SetString(uint32_t member, const char16_t* text) = 0;
    virtual uint32_t SetVectorX(uint32_t member, const void* buffer, uint32_t size) = 0;
    virtual bool GetChoiceList(uint32_t member, MSystem::SObjectArray<MSystem::SString>& out) = 0;
  };
  // Makes the member table of object (of machine) for owner; null: none.
  using VantorMembersMaker = VantorMembers* (*)(S3DSceneScriptInstance& owner, Vantor::LVirtualMachine* machine,
                                                Vantor::LObject* object);
  // Set once by the Vantor scene bindings (null: none).
  static void SetVantorMembersMaker(VantorMembersMaker maker);

  static const PROPERTY_DESCRIPTOR kPrototypeRow;

  S3DSceneScriptInstance();
  ~S3DSceneScriptInstance() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;
  int32_t ReadElement(S3DSceneComposer* composer, SpaceSerializer* composition, MSystem::SXMLDocument& element) override;
  int32_t WriteElement(intptr_t argument, MSystem::SXMLDocument& element, uint32_t writeFlags) override;

  void BindClass();
  void RebuildMembers();
  void BuildKavrenMembers();
  void BuildVantorMembers();
  void SaveMemberValues(Snapshots& out);
  void RestoreMemberValues(Snapshots& snapshots);

  // The bound Kavren object with one reference added (release it without
  // a context), null when none.
  Kavren::KSObject* GetKavrenObject() const;
  Vantor::LObject* GetVantorObject() const { return m_vantorObject.Ptr(); }
  VantorMembers* GetVantorMembers() const { return m_vantorMembers.get(); }
  Kavren::KSClass* GetKavrenClass() const { return m_pKavrenClass; }
  Vantor::LClass* GetVantorClass() const { return m_vantorClass.Ptr(); }
  Kavren::KSContext* GetKavrenContext() const { return m_pContext; }
  // The item serializer's script look-ups: this instance when its class is
  // named exactly so (null matches an empty name), its context, its
  // object with one reference added.
  S3DSceneScriptInstance* AsScriptInstanceNamed(const char16_t* name) override;
  Kavren::KSContext* GetScriptInstanceContext() override { return GetKavrenContext(); }
  Kavren::KSObject* GetScriptInstanceObject() override { return GetKavrenObject(); }
  const MSystem::SString& GetPrototypeName() const { return m_className; }
  uint32_t GetPrototypeRow() const { return m_nPrototypeRow; }
  uint32_t GetFirstMemberRow() const { return m_nFirstMemberRow; }
  const ChoiceList* GetMemberChoices(uint32_t index) const {
    return index < m_choices.GetLength() ? m_choices[index] : nullptr;
  }

 private:
  // Steps shared by both builders: rows past the prototype dropped, the
  // choice lists deleted, both objects released.
  void DropMembers();
  void ReleaseObjects();
  // One member row of the type's kind, described by the document (may be
  // null); a type that gives no row adds nothing.
  void AddMemberRow(const char16_t* name, Kavren::KSClass* type, MSystem::SXMLDocument* description);
  void ReleaseClasses();
  S3DCompositionManager* Manager();
  bool IsKavrenMember(uint32_t index) const;
  // The Vantor member table when index is one of its rows, else null.
  VantorMembers* VantorMemberTable(uint32_t index);
  // The structure bytes of a member: the member's held structured pointer
  // of that structure name with at least bytes available; null otherwise.
  uint8_t* StructureBytes(uint32_t index, const char16_t* structure, uint32_t bytes);
  int64_t ReadInteger(uint32_t index);

  mutable std::recursive_mutex m_lock;  // see the rules above
  Kavren::KSContext* m_pContext = nullptr;  // owned
  int32_t m_nContextPresent = 0;
  Kavren::KSClass* m_pKavrenClass = nullptr;   // one reference
  Kavren::KSObject* m_pKavrenObject = nullptr;  // one reference
  Vantor::LPtr<Vantor::LClass> m_vantorClass;
  Vantor::LPtr<Vantor::LObject> m_vantorObject;
  std::unique_ptr<VantorMembers> m_vantorMembers;  // reads m_vantorObject
  MSystem::SString m_className;
  uint32_t m_nPrototypeRow = 0;
  uint32_t m_nFirstMemberRow = 1;
  MSystem::SPointerArray<ChoiceList> m_choices;  // by row index, owned, null entries elsewhere
  MSystem::SObjectArray<MSystem::SString> m_labels;  // labels and help texts of the member rows
};

}  // namespace MirelGL

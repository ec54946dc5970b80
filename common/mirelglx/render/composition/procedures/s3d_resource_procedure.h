// The frame of the composition's resource procedures: objects that make one
// resource of a composition (an image, a baked model) out of others when
// the assets are read, and write themselves back as the resource's options.
//
// Layout of every procedure: the procedure part first (its own virtual
// table), then a complete controller part (keyword, descriptor array,
// parameter array), then the procedure's own fields, the owning composer
// (not owned, null until SetComposer) first among them. The keyword given
// to the controller is static text, never copied.
//
// Values live in the procedures' own fields and are reached through the
// controller's typed accessors by property index; an index an accessor
// does not handle reads as the neutral value and is ignored on writing.
//
// Run answers 0 (the object was made), 1 (failure: a required source is
// missing, no composer) or kResultPending (a source container still waits
// for its own procedure: nothing is changed, the composer asks again). A
// source whose container is the procedure's own answers 1: a procedure
// never waits for itself.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_result.h"

namespace MirelGL {

class MGLImageObject;
struct MGLImageBuffer;

// The options element of a procedure: reading sets each property named by
// a child element from its "value"; writing sets "proc_id" to the keyword
// first, removes every child element and writes one child per stored
// property.
void S3DReadProcedureOptions(S3DSceneComposer::Controller& controller, const MSystem::SXMLDocument& element);
void S3DWriteProcedureOptions(S3DSceneComposer::Controller& controller, MSystem::SXMLDocument& element);

// Floating options hold finite values only: the option text writes an
// infinity or NaN in a form its reader does not take back, so a value
// once stored would not survive writing and reading. A setter refuses
// such a value and the option keeps the one it had.
inline bool S3DIsFiniteOption(double value) { return std::isfinite(value); }
inline bool S3DIsFiniteOption(const S3DVector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
inline bool S3DIsFiniteOption(const S3DMatrix& m) {
  for (const auto& row : m.m)
    for (double value : row)
      if (!std::isfinite(value)) return false;
  return true;
}

// The names of every resource of composer's store (and its imports) whose
// object is an image, appended to out; nothing without a composer.
void S3DEnumImageResourceNames(S3DSceneComposer* composer, MSystem::SObjectArray<MSystem::SString>& out);

// One source of an image procedure, looked up by name in store.
struct S3DProcedureSource {
  S3DSceneComposer::ResourceContainer* container = nullptr;  // null: no resource of the name
  MGLImageObject* image = nullptr;                           // null: no image (yet)
  S3DSceneComposer::ImageRsrcProcedure* procedure = nullptr;  // the container's image procedure
};
// 0 with the source filled; kResultPending when its container is pending;
// 1 when the container is self's own (a procedure naming itself).
ZSLResult S3DLookUpProcedureSource(S3DSceneComposer::ResourceAssets* store, const char16_t* name,
                                   const S3DSceneComposer::ResourceProcedure* self, S3DProcedureSource& out);

// Converts image in place to formatARGB of 32 bits when its format is
// neither formatARGB nor formatABGR, then appends the buffer of each frame
// to frames (the selected frame selected again at the end). The number of
// buffers appended. originalFormat, when given, receives the format the
// image had before (0 without an image).
uint32_t S3DCollectImageFrames(MGLImageObject* image, MSystem::SArray<MGLImageBuffer*>& frames,
                               uint32_t* originalFormat = nullptr);

// The buffer of each frame of image, appended (the selected frame restored).
void S3DListImageFrames(MGLImageObject* image, MSystem::SArray<MGLImageBuffer*>& frames);

// One frame a procedure makes a view of its result: the frame's buffer,
// its rectangle in the result's buffer, and (filled by S3DRebindFrames)
// the root it viewed before (null for a root) with its rectangle there.
struct S3DReboundFrame {
  MGLImageBuffer* buffer = nullptr;
  MGLImageRect rect;
  const MGLImageBuffer* oldRoot = nullptr;
  MGLImageRect oldPlace;
};
// Under MSystem::g_csmutexGlobal (the caller holds it, and runs the
// relinking of nested against the result's root after it with no release
// in between): rebinds each frame onto result at its rectangle. A frame
// that was a view leaves its old root in place, so each buffer of nested
// that viewed the same root within the frame's old rectangle is moved
// along, onto result at the frame's new rectangle plus its offset (a
// nested atlas's record is a view of its power-of-two root, and the
// atlas's sources are views of that root).
void S3DRebindFrames(MGLImageBuffer* result, S3DReboundFrame* frames, size_t count,
                     const MSystem::SArray<MGLImageBuffer*>& nested);

// The procedure part and the controller part of a procedure, in this order,
// with the owning composer first among the fields.
template <class ProcedureBase>
class S3DResourceProcedureFrame : public ProcedureBase, public S3DSceneComposer::Controller {
 public:
  explicit S3DResourceProcedureFrame(const char16_t* keyword) : S3DSceneComposer::Controller(keyword) {}

  void SetComposer(S3DSceneComposer* composer) override { m_pComposer = composer; }
  void ReadOptions(const MSystem::SXMLDocument& element) override { S3DReadProcedureOptions(*this, element); }
  void WriteOptions(MSystem::SXMLDocument& element) override { S3DWriteProcedureOptions(*this, element); }
  S3DSceneComposer* GetOwningComposer() const { return m_pComposer; }

  // Both parts are reached through a root pointer of either.
  S3DSceneComposer::ResourceProcedure* AsProcedure() { return this; }
  S3DSceneComposer::Controller* AsController() { return this; }

 protected:
  S3DSceneComposer* m_pComposer = nullptr;
};

// The object factory's creator of a procedure class: a new object as its
// procedure part's root, or null when the heap fails (no constructor runs).
template <class T>
ZSLObject* S3DCreateProcedureObject() {
  S3DSceneComposer::ResourceProcedure* procedure = new T;
  return procedure;
}

}  // namespace MirelGL

// The runtime-class record and root operations of a procedure class
// declared with ZSL_DECLARE_CLASS(Class, its procedure base): kind of its
// procedure chain (a cast gives the procedure part) and of the controller
// chain (the controller part). The class has two roots, so zsl_cast goes
// to one of the parts (ResourceProcedure, Controller), never to the class.
#define MGLX_IMPLEMENT_PROCEDURE_CLASS(Class, Name) MGLX_IMPLEMENT_PROCEDURE_CLASS_WITH_CREATOR(Class, Name, nullptr)
// The same with the record's creator set (classes that the object factory's
// registrars do not fill, such as the tests' procedures).
#define MGLX_IMPLEMENT_PROCEDURE_CLASS_WITH_CREATOR(Class, Name, Creator)                               \
  static_assert(std::is_base_of_v<Class::ZSLBaseClass, Class> &&                                       \
                    std::is_base_of_v<::MirelGL::S3DSceneComposer::Controller, Class>,                  \
                "a procedure class has its procedure base and the controller part");                   \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Class::ZSLBaseClass::m_RuntimeClass, Creator};        \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                     \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                     \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                               \
    return m_RuntimeClass.IsDerivedFrom(rc) || ::MirelGL::S3DSceneComposer::Controller::IsKindOf(rc);   \
  }                                                                                                     \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                                            \
    if (m_RuntimeClass.IsDerivedFrom(rc))                                                               \
      return static_cast<ZSLObject*>(static_cast<::MirelGL::S3DSceneComposer::ResourceProcedure*>(this)); \
    return ::MirelGL::S3DSceneComposer::Controller::DynamicCast(rc);                                    \
  }

// The object factory's static registrar of a procedure class (in the
// library's registrars file, which includes mgl_object.h): its creator in
// the factory's list and in its record, before main.
#define MGLX_REGISTER_PROCEDURE_CREATOR(Class) MGLX_REGISTER_PROCEDURE_CREATOR_AT(Class, __LINE__)
#define MGLX_REGISTER_PROCEDURE_CREATOR_AT(Class, line) MGLX_REGISTER_PROCEDURE_CREATOR_AT2(Class, line)
#define MGLX_REGISTER_PROCEDURE_CREATOR_AT2(Class, line)                                              \
  [[maybe_unused]] static const bool s_mglxProcedureRegistered##line =                                \
      (::MirelGL::MGLObject::RegisterClass(Class::m_RuntimeClass, &::MirelGL::S3DCreateProcedureObject<Class>), \
       true);

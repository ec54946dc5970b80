// The modifier base of the mesh-editor item and the keywords of its
// modifiers.
//
// A modifier is a composition controller attached to a mesh-editor item.
// The item never changes its own editor to show a modified mesh: on every
// rebuild it passes a private copy of it through its modifiers, each of
// which changes the copy in place and hands it on (ApplyToMesh).
//
// Rules that hold throughout (every modifier keeps them):
// - work is the caller's copy: changed in place, never deleted nor kept;
//   no pointer into it survives the call. The call returns work.
// - source (the item's editor, or a morph target while targets are built)
//   is only read. Per-patch data is read from it only for indices below
//   both patch counts whose point counts agree; patches an earlier step
//   added to work are left alone by such a modifier.
// - A modifier that changes work sets both of its change flags
//   (S3DMeshEditor::SetModified) and the change flags of every patch it
//   writes; one with no effect returns work untouched.
// - No state between calls beyond the properties and a mesh of its own.
// - The class is namespace-level because the item that nests its name
//   (S3DMeshEditorSerializer::MeshController, an alias) comes later and
//   modifiers are built without the item's header; its record carries the
//   nested name. It has no creator: the registry never makes it.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"

namespace MirelGL {

class S3DMeshEditor;

class S3DMeshModifierController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DMeshModifierController, S3DSceneComposer::Controller)
 public:
  // keyword: static text of the derived class (one of the rows below).
  explicit S3DMeshModifierController(const char16_t* keyword) : Controller(keyword) {}
  ~S3DMeshModifierController() override = default;

  // Applies the modifier to work (see the rules above) and returns work.
  virtual S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor* source) = 0;
  // The points work would hold after ApplyToMesh, counted before it runs
  // so that a step past the working mesh's budget is never taken. This
  // base answers work's own count (a modifier that adds no points).
  virtual uint64_t CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor* source) const;
  // The points of every patch of an editor.
  static uint64_t CountPoints(const S3DMeshEditor& editor);
};

// The modifier base of an object, or null (any other controller).
inline S3DMeshModifierController* S3DMeshModifierOf(ZSLObject* object) {
  return object ? static_cast<S3DMeshModifierController*>(
                      object->DynamicCast(&S3DMeshModifierController::m_RuntimeClass))
                : nullptr;
}

// The modifiers' keywords, one row each: the class name its record carries
// and the second base it adds (null: none). Derived classes hand their row's
// keyword to the base; the mesh keyword rows register them by it.
struct S3DMeshModifierKeyword {
  const char16_t* keyword;
  const char* className;
  const char* secondBase;
};

namespace MeshModifierKeywords {
inline constexpr char16_t kMorph[] = u"morph_mesh";
inline constexpr char16_t kNormal[] = u"mesh_normal";
inline constexpr char16_t kDisplacement[] = u"mesh_displacement";
inline constexpr char16_t kMirror[] = u"mesh_mirror";
inline constexpr char16_t kArray[] = u"mesh_array";
inline constexpr char16_t kBoolean[] = u"boolean_mesh";
inline constexpr char16_t kReduction[] = u"simple_mesh_reductor";
inline constexpr char16_t kBaked[] = u"baked_mesh";
}  // namespace MeshModifierKeywords

// The eight rows in the order above.
const S3DMeshModifierKeyword* GetMeshModifierKeywords(uint32_t* count);
// The row of a keyword, or null.
const S3DMeshModifierKeyword* FindMeshModifierKeyword(const char16_t* keyword);

}  // namespace MirelGL

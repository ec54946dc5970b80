/*
 * Keeps materials under names and answers searches by name or by material, first from its own
 * table and then through its parent and the libraries it references. The public searches and
 * ResolveTextures start with a null walk, and the private recursive methods behind them each add a
 * step, so cyclic links come to an end. Loading and saving turn table entries into XML elements
 * and back, and deal with this library's own entries alone. The texture queries at the end also
 * look only at the own table.
 */
#include "common/mirelgl/model/s3d_material_library.h"

#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using MSystem::SXMLDocument;

ZSL_IMPLEMENT_NAMED_CLASS(S3DMaterialLibrary, "MirelGL::S3DMaterialLibrary")

S3DMaterialLibrary::S3DMaterialLibrary()
    : m_table(&S3DMaterial::m_RuntimeClass), m_links(&S3DMaterialLibrary::m_RuntimeClass) {}

// The materials are shared, not duplicated: each entry becomes a new reference to the same target,
// so a material in a holder lives until the last table referring to it lets go. The referenced
// libraries, the library name and the texture library are not taken over.
S3DMaterialLibrary::S3DMaterialLibrary(const S3DMaterialLibrary& other)
    : MSystem::SObject(other), m_table(&S3DMaterial::m_RuntimeClass), m_links(&S3DMaterialLibrary::m_RuntimeClass) {
  m_links.CopyParentFrom(other.m_links);
  m_table.AddFrom(other.m_table);
}

S3DMaterialLibrary& S3DMaterialLibrary::operator=(const S3DMaterialLibrary& other) {
  if (&other == this) return *this;
  m_table.AddFrom(other.m_table);
  m_links.CopyParentFrom(other.m_links);
  return *this;
}

S3DMaterialLibrary::~S3DMaterialLibrary() {
  ReleaseAll();
  m_textureLibrary.ReleaseReference();
}

// --- own table ---------------------------------------------------------------

int32_t S3DMaterialLibrary::AddMaterialAs(const char16_t* name, S3DMaterial* material) {
  m_table.Add(name, material);
  return 0;
}

int32_t S3DMaterialLibrary::AddNewMaterialAs(const char16_t* name, S3DMaterial* material) {
  return m_table.AddNew(name, material);
}

int32_t S3DMaterialLibrary::RemoveMaterialAs(const char16_t* name) {
  m_table.Remove(name);
  return 0;
}

int32_t S3DMaterialLibrary::RemoveAllMaterials() {
  m_table.RemoveAll();
  return 0;
}

int32_t S3DMaterialLibrary::AddMaterialsFrom(const S3DMaterialLibrary* library) {
  if (library) m_table.AddFrom(library->m_table);
  return 0;
}

int32_t S3DMaterialLibrary::RenameMaterial(S3DMaterial* material, const char16_t* name) {
  return m_table.Rename(material, name);
}

int32_t S3DMaterialLibrary::FindMaterial(S3DMaterial* material) const { return m_table.IndexOf(material); }

// A negative index, such as the -1 that FindMaterial gives for a material without an entry, yields
// null.
const char16_t* S3DMaterialLibrary::GetMaterialIdentityAt(int32_t index) const {
  return index < 0 ? nullptr : m_table.GetNameAt(static_cast<uint32_t>(index));
}

// The static cast is valid because the table has already cast the entry to the S3DMaterial class
// and gives null for anything else.
S3DMaterial* S3DMaterialLibrary::GetMaterialAt(int32_t index) const {
  return index < 0 ? nullptr : static_cast<S3DMaterial*>(m_table.GetAt(static_cast<uint32_t>(index)));
}

// Leaves the texture library link in place; the destructor releases that one separately. Dropping
// the references can delete whole libraries, namely those whose holder loses its last reference
// here.
void S3DMaterialLibrary::ReleaseAll() {
  m_table.RemoveAll();
  m_links.ReleaseParent();
  m_links.RemoveAllReferences();
}

// --- chain and links -----------------------------------------------------------

S3DMaterialLibrary* S3DMaterialLibrary::LibraryAt(uint32_t index) const {
  return static_cast<S3DMaterialLibrary*>(m_links.GetReferenceAt(index));
}

S3DMaterialLibrary* S3DMaterialLibrary::GetParentLibrary() const {
  return static_cast<S3DMaterialLibrary*>(m_links.GetParent());
}

S3DMaterialLibrary* S3DMaterialLibrary::GetReferenceLibraryAt(int32_t index) const {
  return index < 0 ? nullptr : LibraryAt(static_cast<uint32_t>(index));
}

// When the reference pointed at a holder, the library returned has no owner any more and the
// caller must delete it. When it pointed at the library directly, ownership is as it was before.
S3DMaterialLibrary* S3DMaterialLibrary::DetachReferenceLibraryAt(int32_t index) {
  return index < 0 ? nullptr
                   : static_cast<S3DMaterialLibrary*>(m_links.DetachReferenceAt(static_cast<uint32_t>(index)));
}

S3DMaterialLibrary* S3DMaterialLibrary::DetachReferenceLibraryOf(MSystem::SObject* library) {
  return static_cast<S3DMaterialLibrary*>(m_links.DetachReferenceOf(library));
}

void S3DMaterialLibrary::SetTextureLibrary(S3DTextureLibrary* library) { m_textureLibrary.SetReference(library); }

S3DTextureLibrary* S3DMaterialLibrary::GetTextureLibrary() const {
  MSystem::SObject* target = m_textureLibrary.GetTarget();
  return target ? zsl_cast<S3DTextureLibrary>(static_cast<ZSLObject*>(target)) : nullptr;
}

S3DMaterial* S3DMaterialLibrary::GetMaterialAs(const char16_t* name, bool localOnly) {
  return Lookup(name, localOnly, nullptr);
}

// The order decides which of several equal names wins: own table, parent, references by split
// name, references by whole name. The parent is given the whole name and does its own split.
S3DMaterial* S3DMaterialLibrary::Lookup(const char16_t* name, bool localOnly, const Walk* walk) {
  if (S3DMaterial* own = static_cast<S3DMaterial*>(m_table.Find(name))) return own;
  if (localOnly) return nullptr;
  // The step records that the walk is inside this library. It must stay alive while the nested
  // calls run, since they follow its address back to the outermost step.
  const Walk step(this, walk);
  S3DMaterialLibrary* parent = GetParentLibrary();
  if (Walk::MayEnter(&step, parent))
    if (S3DMaterial* found = parent->Lookup(name, false, &step)) return found;
  const S3DQualifiedName qualified(name);
  const uint32_t n = m_links.GetReferenceCount();
  // For "metal#steel" this pass asks only references named "metal", and asks them for "steel".
  // Without a library part every reference that may be entered is asked for the rest.
  for (uint32_t i = 0; i < n; ++i) {
    S3DMaterialLibrary* library = LibraryAt(i);
    if (!Walk::MayEnter(&step, library)) continue;
    if (!qualified.library.IsEmpty() && !library->m_links.IsNamed(qualified.library)) continue;
    if (S3DMaterial* found = library->Lookup(qualified.rest, false, &step)) return found;
  }
  // A key may itself contain '#', so the references are now searched for the name as a whole:
  // "metal#steel" is found here if a library stores it under exactly that key.
  for (uint32_t i = 0; i < n; ++i) {
    S3DMaterialLibrary* library = LibraryAt(i);
    if (!Walk::MayEnter(&step, library)) continue;
    if (S3DMaterial* found = library->Lookup(name, false, &step)) return found;
  }
  return nullptr;
}

const char16_t* S3DMaterialLibrary::GetMaterialIdentityOf(S3DMaterial* material) {
  return IdentityOf(material, nullptr);
}

// Searches in the same order as Lookup, own table, parent, then references. The name returned is
// the bare key in whichever library has the material, without a library part, and the text belongs
// to that library's table.
const char16_t* S3DMaterialLibrary::IdentityOf(S3DMaterial* material, const Walk* walk) {
  if (!material) return nullptr;
  const int32_t own = m_table.IndexOf(material);
  if (own >= 0) return m_table.GetNameAt(static_cast<uint32_t>(own));
  const Walk step(this, walk);
  S3DMaterialLibrary* parent = GetParentLibrary();
  if (Walk::MayEnter(&step, parent))
    if (const char16_t* name = parent->IdentityOf(material, &step)) return name;
  for (uint32_t i = 0; i < m_links.GetReferenceCount(); ++i) {
    S3DMaterialLibrary* library = LibraryAt(i);
    if (!Walk::MayEnter(&step, library)) continue;
    if (const char16_t* name = library->IdentityOf(material, &step)) return name;
  }
  return nullptr;
}

// --- documents -------------------------------------------------------------------

namespace {

bool IsElement(const SXMLDocument* node, const char16_t* name) {
  return node && node->GetTagType() == SXMLDocument::tagElement && node->GetTagName() == name;
}

}  // namespace

// Adds to what the table already holds. A null element counts as nothing to load and gives 0, and
// children that are not material elements or have no id are passed over without failing the load.
int32_t S3DMaterialLibrary::LoadLibraryXML(SXMLDocument* element, S3DTextureLibraryReferencer* context) {
  if (!element) return 0;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    if (!IsElement(child, u"material")) continue;
    const MSystem::SString* id = child->GetAttribute(u"id");
    if (!id || id->IsEmpty()) continue;
    S3DMaterial* material = new S3DMaterial;
    if (!material) continue;
    if (AddNewMaterialAs(id->GetString(), material) != 0) {
      // AddNewMaterialAs takes ownership only when it returns 0, so after a failure the material
      // is still ours to delete.
      delete material;
      continue;
    }
    material->ReadXML(child, context);
  }
  return 0;
}

// The document must have a materials element at its top level, which is the root that
// SaveLibraryXMLFile writes. A file without one gives 1 and leaves the table untouched.
int32_t S3DMaterialLibrary::LoadLibraryXMLFile(const char16_t* path, S3DTextureLibraryReferencer* context) {
  if (!path) return 1;
  SXMLDocument document;
  if (document.ReadDocument(path, nullptr) != 0) return 1;
  SXMLDocument* materials = document.GetChildTag(SXMLDocument::tagElement, u"materials");
  if (!materials) return 1;
  return LoadLibraryXML(materials, context);
}

int32_t S3DMaterialLibrary::WriteLibraryXML(SXMLDocument* element, S3DTextureLibraryReferencer* context) {
  if (!element) return 1;
  for (uint32_t i = 0; i < m_table.GetCount(); ++i) {
    const char16_t* name = m_table.GetNameAt(i);
    S3DMaterial* material = static_cast<S3DMaterial*>(m_table.GetAt(i));
    // An entry with an empty name is left out because LoadLibraryXML ignores elements with an
    // empty id and could not read it back.
    if (!name || !*name || !material) continue;
    SXMLDocument* child = element->CreateElement();
    if (!child) return 1;
    child->SetTag(u"material");
    child->SetAttrString(u"id", name);
    element->AddChild(child);
    material->WriteXML(child, context);
  }
  return 0;
}

int32_t S3DMaterialLibrary::SaveLibraryXMLFile(const char16_t* path, S3DTextureLibraryReferencer* context) {
  if (!path) return 1;
  SXMLDocument document;
  SXMLDocument* root = document.CreateElement();
  if (!root) return 1;
  root->SetTag(u"materials");
  document.AddChild(root);
  // A failure here returns before path is touched, so an existing file keeps its content.
  if (WriteLibraryXML(root, context) != 0) return 1;
  return mglSaveXMLDocumentReplacing(path, &document);
}

// --- texture use -----------------------------------------------------------------

void S3DMaterialLibrary::ResolveTextures(S3DTextureLibrary* library) { Resolve(library, nullptr); }

// A library that has a texture library of its own leaves its materials alone, but the walk still
// goes on into its references with the same library argument. The parent is not visited, so
// resolving reaches downwards only. With a null library no material is changed.
void S3DMaterialLibrary::Resolve(S3DTextureLibrary* library, const Walk* walk) {
  if (!GetTextureLibrary() && library) {
    for (uint32_t i = 0; i < m_table.GetCount(); ++i)
      if (S3DMaterial* material = static_cast<S3DMaterial*>(m_table.GetAt(i))) material->ResolveTextures(library);
  }
  const Walk step(this, walk);
  for (uint32_t i = 0; i < m_links.GetReferenceCount(); ++i) {
    S3DMaterialLibrary* referenced = LibraryAt(i);
    if (Walk::MayEnter(&step, referenced)) referenced->Resolve(library, &step);
  }
}

bool S3DMaterialLibrary::IsTextureUsed(MGLImageObject* image) const {
  if (!image) return false;
  for (uint32_t i = 0; i < m_table.GetCount(); ++i) {
    const S3DMaterial* material = static_cast<S3DMaterial*>(m_table.GetAt(i));
    if (material && (material->IndexOfTexture(image) >= 0 || material->IndexOfBackTexture(image) >= 0)) return true;
  }
  return false;
}

uint32_t S3DMaterialLibrary::GetTextureUsage(MGLImageObject* image) const {
  // Empty slots could otherwise compare equal to a null image and report uses that do not exist.
  if (!image) return 0;
  const auto bitOf = [](int32_t kind) -> uint32_t {
    switch (kind) {
      case textureMain: return usageMain;
      case textureNormal: return usageNormal;
      case textureLuminous: return usageLuminous;
      case textureEnvironment: return usageEnvironment;
      case textureAlpha: return usageAlpha;
      default: return 0;
    }
  };
  // The bits gather over all materials and both sides: an image that is the main texture of one
  // material and a back normal texture of another gives usageMain | usageNormal. A kind outside
  // the five adds no bit, so 0 alone does not show that the image is unused; IsTextureUsed answers
  // that.
  uint32_t usage = 0;
  for (uint32_t i = 0; i < m_table.GetCount(); ++i) {
    const S3DMaterial* material = static_cast<S3DMaterial*>(m_table.GetAt(i));
    if (!material) continue;
    for (int32_t slot = 0; slot < textureMaxCount; ++slot) {
      if (material->GetTexture(slot) == image) usage |= bitOf(material->GetTextureType(slot));
      if (material->GetBackTexture(slot) == image) usage |= bitOf(material->GetBackTextureType(slot));
    }
  }
  return usage;
}

}  // namespace MirelGL

/*
 * Keeps a table of named images and answers requests from a chain: the own table, then the parent
 * library, then the referenced ones. Name lookup, image search, counting, access by index and the
 * device passes are recursions over that graph, which the public calls start with a null walk.
 * Each level links a Walk step to its caller's, and MayEnter checks that trail before another
 * library is entered. Find, Count, Locate and ForEachImage must keep to one order, since an index
 * from one is read back by another.
 */
#include "common/mirelgl/model/s3d_texture_library.h"

#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/s3d_render_device.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DTextureLibrary, "MirelGL::S3DTextureLibrary")

void mglReleaseImageDeviceResources(MGLImageObject* image) {
  if (image) image->RemoveBufferInterface(mglStoreKeyTexture);
}

S3DTextureLibrary::S3DTextureLibrary()
    : m_table(&MGLImageObject::m_RuntimeClass), m_links(&S3DTextureLibrary::m_RuntimeClass) {}

S3DTextureLibrary::S3DTextureLibrary(const S3DTextureLibrary& other)
    : MGLResourceProducer(other),
      S3DTextureLibraryReferencer(other),
      m_table(&MGLImageObject::m_RuntimeClass),
      m_links(&S3DTextureLibrary::m_RuntimeClass) {
  m_links.CopyParentFrom(other.m_links);
  m_links.CopyReferencesFrom(other.m_links);
  m_table.AddFrom(other.m_table);
}

S3DTextureLibrary& S3DTextureLibrary::operator=(const S3DTextureLibrary& other) {
  // Without this test a self-assignment would empty the reference list below and then copy from
  // the list it had just emptied.
  if (&other == this) return *this;
  m_table.AddFrom(other.m_table);
  m_links.CopyParentFrom(other.m_links);
  m_links.RemoveAllReferences();
  m_links.CopyReferencesFrom(other.m_links);
  return *this;
}

S3DTextureLibrary::~S3DTextureLibrary() { ReleaseAll(); }

MSystem::SObject* S3DTextureLibrary::GetResource(const char16_t* name) { return GetTextureAs(name, false); }

S3DTextureLibrary* S3DTextureLibrary::LibraryAt(uint32_t index) const {
  return static_cast<S3DTextureLibrary*>(m_links.GetReferenceAt(index));
}

S3DTextureLibrary* S3DTextureLibrary::GetParentLibrary() const {
  return static_cast<S3DTextureLibrary*>(m_links.GetParent());
}

S3DTextureLibrary* S3DTextureLibrary::GetReferenceLibraryAt(int32_t index) const {
  // Negative indices are stopped before the cast, where -1 would become 4294967295.
  return index < 0 ? nullptr : LibraryAt(static_cast<uint32_t>(index));
}

S3DTextureLibrary* S3DTextureLibrary::DetachReferenceLibraryAt(int32_t index) {
  return index < 0 ? nullptr : static_cast<S3DTextureLibrary*>(m_links.DetachReferenceAt(static_cast<uint32_t>(index)));
}

S3DTextureLibrary* S3DTextureLibrary::DetachReferenceLibraryOf(MSystem::SObject* library) {
  return static_cast<S3DTextureLibrary*>(m_links.DetachReferenceOf(library));
}

// --- own table ---------------------------------------------------------------

int32_t S3DTextureLibrary::AddTextureAs(const char16_t* name, MGLImageObject* image) {
  m_table.Add(name, image);
  return 0;
}

int32_t S3DTextureLibrary::AddNewTextureAs(const char16_t* name, MGLImageObject* image) {
  return m_table.AddNew(name, image);
}

int32_t S3DTextureLibrary::RemoveTextureAs(const char16_t* name) {
  m_table.Remove(name);
  return 0;
}

int32_t S3DTextureLibrary::RemoveAllTextures() {
  m_table.RemoveAll();
  return 0;
}

int32_t S3DTextureLibrary::RenameTexture(MGLImageObject* image, const char16_t* name) {
  return m_table.Rename(image, name);
}

int32_t S3DTextureLibrary::AddTexturesFrom(const S3DTextureLibrary* library) {
  if (library) m_table.AddFrom(library->m_table);
  return 0;
}

void S3DTextureLibrary::ReleaseAll() {
  m_table.RemoveAll();
  m_links.ReleaseParent();
  m_links.RemoveAllReferences();
}

// --- chain -------------------------------------------------------------------

MGLImageObject* S3DTextureLibrary::GetTextureAs(const char16_t* name, bool localOnly) {
  return Lookup(name, localOnly, nullptr);
}

MGLImageObject* S3DTextureLibrary::Lookup(const char16_t* name, bool localOnly, const Walk* walk) {
  if (MGLImageObject* own = static_cast<MGLImageObject*>(m_table.Find(name))) return own;
  if (localOnly) return nullptr;
  // The step lives in this stack frame and points to the caller's, so the trail of libraries being
  // visited needs no storage or clean-up of its own.
  const Walk step(this, walk);
  S3DTextureLibrary* parent = GetParentLibrary();
  // MayEnter also has to turn down a null parent, as the parent is dereferenced on its answer
  // alone.
  if (Walk::MayEnter(&step, parent))
    if (MGLImageObject* found = parent->Lookup(name, false, &step)) return found;
  // The parent was asked for the full name, prefix included, so that its own references could
  // resolve it; the name is split only from here on.
  const S3DQualifiedName qualified(name);
  const uint32_t n = m_links.GetReferenceCount();
  // First pass: a prefix limits the search to references of that name, which are asked for the
  // rest. For "wood#oak" a reference named "wood" is searched for "oak" and the others are
  // skipped.
  for (uint32_t i = 0; i < n; ++i) {
    S3DTextureLibrary* library = LibraryAt(i);
    if (!Walk::MayEnter(&step, library)) continue;
    if (!qualified.library.IsEmpty() && !library->m_links.IsNamed(qualified.library)) continue;
    if (MGLImageObject* found = library->Lookup(qualified.rest, false, &step)) return found;
  }
  // Second pass: the whole name goes to each reference, which reaches qualified names that only a
  // deeper library can resolve.
  for (uint32_t i = 0; i < n; ++i) {
    S3DTextureLibrary* library = LibraryAt(i);
    if (!Walk::MayEnter(&step, library)) continue;
    if (MGLImageObject* found = library->Lookup(name, false, &step)) return found;
  }
  return nullptr;
}

int32_t S3DTextureLibrary::FindTexture(MGLImageObject* image) { return Find(image, nullptr); }

int32_t S3DTextureLibrary::Find(MGLImageObject* image, const Walk* walk) {
  const int32_t own = m_table.IndexOf(image);
  if (own >= 0 || !image) return own;
  const Walk step(this, walk);
  // base is the chained index where the next library's entries begin. With 3 own entries and a
  // parent chain of 4, a hit at 1 in the first reference comes back as 3 + 4 + 1 = 8.
  int64_t base = m_table.GetCount();
  const auto tryLibrary = [&](S3DTextureLibrary* library) {
    if (!Walk::MayEnter(&step, library)) return -1;
    const int32_t i = library->Find(image, &step);
    if (i >= 0) return static_cast<int32_t>(base + i);
    // A library without the image still takes up its index range, so its whole chained count is
    // added, just as Locate takes it off.
    base += library->Count(&step);
    return -1;
  };
  if (int32_t i = tryLibrary(GetParentLibrary()); i >= 0) return i;
  for (uint32_t r = 0; r < m_links.GetReferenceCount(); ++r)
    if (int32_t i = tryLibrary(LibraryAt(r)); i >= 0) return i;
  return -1;
}

int32_t S3DTextureLibrary::GetTextureCount() { return Count(nullptr); }

int32_t S3DTextureLibrary::Count(const Walk* walk) {
  const Walk step(this, walk);
  // Summed in 64 bits because nested counts, each up to INT32_MAX, can pass 32 bits together; the
  // result is capped on return.
  int64_t count = m_table.GetCount();
  S3DTextureLibrary* parent = GetParentLibrary();
  if (Walk::MayEnter(&step, parent)) count += parent->Count(&step);
  for (uint32_t r = 0; r < m_links.GetReferenceCount(); ++r) {
    S3DTextureLibrary* library = LibraryAt(r);
    if (Walk::MayEnter(&step, library)) count += library->Count(&step);
  }
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

bool S3DTextureLibrary::Locate(int32_t index, const Walk* walk, const char16_t** name, MGLImageObject** image) {
  if (index < 0) return false;
  const uint32_t own = m_table.GetCount();
  if (static_cast<uint32_t>(index) < own) {
    *name = m_table.GetNameAt(static_cast<uint32_t>(index));
    *image = static_cast<MGLImageObject*>(m_table.GetAt(static_cast<uint32_t>(index)));
    return true;
  }
  // rest is the position behind the own entries, and each library that does not hold it takes off
  // its count. Index 5 with 3 own entries leaves 2, which a parent chain of 4 answers as its own
  // index 2.
  int32_t rest = index - static_cast<int32_t>(own);
  const Walk step(this, walk);
  const auto tryLibrary = [&](S3DTextureLibrary* library) {
    if (!Walk::MayEnter(&step, library)) return false;
    const int32_t count = library->Count(&step);
    if (rest < count) return library->Locate(rest, &step, name, image);
    rest -= count;
    return false;
  };
  if (tryLibrary(GetParentLibrary())) return true;
  for (uint32_t r = 0; r < m_links.GetReferenceCount(); ++r)
    if (tryLibrary(LibraryAt(r))) return true;
  return false;
}

const char16_t* S3DTextureLibrary::GetTextureIdentityAt(int32_t index) {
  const char16_t* name = nullptr;
  MGLImageObject* image = nullptr;
  return Locate(index, nullptr, &name, &image) ? name : nullptr;
}

MGLImageObject* S3DTextureLibrary::GetTextureAt(int32_t index) {
  const char16_t* name = nullptr;
  MGLImageObject* image = nullptr;
  return Locate(index, nullptr, &name, &image) ? image : nullptr;
}

const char16_t* S3DTextureLibrary::GetTextureIdentityOf(MGLImageObject* image) {
  // Goes by way of the chained index, so the name may come from a parent or a reference.
  const int32_t index = FindTexture(image);
  return index < 0 ? nullptr : GetTextureIdentityAt(index);
}

// --- device ------------------------------------------------------------------

void S3DTextureLibrary::ForEachImage(void (*visit)(MGLImageObject*, void*), void* context, const Walk* walk) {
  // Visits go by entry, not by image: an image entered twice in the chain is visited twice, which
  // a visitor must be able to bear.
  for (uint32_t i = 0; i < m_table.GetCount(); ++i)
    if (MGLImageObject* image = static_cast<MGLImageObject*>(m_table.GetAt(i))) visit(image, context);
  const Walk step(this, walk);
  S3DTextureLibrary* parent = GetParentLibrary();
  if (Walk::MayEnter(&step, parent)) parent->ForEachImage(visit, context, &step);
  for (uint32_t r = 0; r < m_links.GetReferenceCount(); ++r) {
    S3DTextureLibrary* library = LibraryAt(r);
    if (Walk::MayEnter(&step, library)) library->ForEachImage(visit, context, &step);
  }
}

int32_t S3DTextureLibrary::CommitToDevice(S3DRenderDevice* device, int64_t timeoutMs) {
  if (!device) return 0;
  // The visitor is a plain function pointer, so its lambda cannot capture; the device and the
  // time-out travel through the context pointer. The struct can live on the stack because
  // ForEachImage makes its calls before it returns.
  struct Commit {
    S3DRenderDevice* device;
    int64_t timeoutMs;
  } commit{device, timeoutMs};
  ForEachImage(
      [](MGLImageObject* image, void* context) {
        Commit* c = static_cast<Commit*>(context);
        c->device->CommitImage(image, c->timeoutMs);
      },
      &commit, nullptr);
  return 0;
}

int32_t S3DTextureLibrary::ReleaseAllDeviceResources() {
  ForEachImage([](MGLImageObject* image, void*) { mglReleaseImageDeviceResources(image); }, nullptr, nullptr);
  return 0;
}

int32_t S3DTextureLibrary::SetTextureFlags(uint32_t flags) {
  if (!(flags & textureFlagsValid)) return 3;
  ForEachImage(
      [](MGLImageObject* image, void* context) {
        const uint32_t flags = *static_cast<uint32_t*>(context);
        MGLImageInfo info;
        const bool known = image->GetImageInfo(&info) == 0;
        // This 0x1000 is a bit of the image's format and is unrelated to the equal value of
        // textureFlagsValid, which is a bit of the caller's flags.
        if (known && (info.format & formatCompressed)) return;
        // The carried bit is read from the image's present format: flags 0x1000 for an image whose
        // format has 0x4000000 are passed on as 0x4001000.
        if (image->GetBufferFlags() & bufferNormalizable)
          image->NormalizeFormat(flags | (info.format & formatCarriedBit), 0, 0, 0, 0);
      },
      &flags, nullptr);
  return 0;
}

}  // namespace MirelGL

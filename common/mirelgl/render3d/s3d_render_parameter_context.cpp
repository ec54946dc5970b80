// S3DRenderParameterContext: the kept parameters of every renderer.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <new>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "system/s_synchronism.h"
#include "system/zsl_stub.h"

namespace MirelGL {

// Holds the parameters a renderer draws with: targets and viewport, a stack of transformations,
// camera, projection, lights, shadow and environment maps, and optional state. Raw pointers to
// images and shaders are paired with link objects, and the getters refresh those links first, so
// that a pointer whose object has gone is dropped before it is handed out. Setters store values
// for later use, while the drawing helpers break meshes and batches into DrawImage calls. Two
// methods carry the settings elsewhere: CopyTargetTo for the targets and CopyParametersTo for the
// rest, without the transformation stack.
S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(S3DRenderParameterContext, "MirelGL::S3DRenderParameterContext")

namespace {

// Stands in for the top entry's colour while the transformation stack is empty.
constexpr S3DColor kNeutralColor{0x00FFFFFFu, 0};
// The block of featureOffsetBorder: colour, coefficient A, coefficient B.
constexpr uint32_t kBorderBlockSize = sizeof(OffsetBorderParam);

// 256 - (256 - t)(256 - old) / 256, held in 32 bits: values far outside
// 0..256 saturate instead of wrapping round to the other sign.
int32_t CombinedTransparency(int32_t old, int32_t t) {
  // What shows through multiplies: two half-transparent layers, old 128 and t 128, give 256 - (128
  // * 128 >> 8) = 192. With t 0 the old value comes back unchanged, and with t 256 the result is
  // 256. The product of two 32-bit distances fits in 64 bits.
  const int64_t v = 256 - (((int64_t(256) - t) * (int64_t(256) - old)) >> 8);
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The above for t up to 256, else 256.
int32_t AppendedTransparency(int32_t old, int32_t t) { return t > 256 ? 256 : CombinedTransparency(old, t); }

// Each of the four bytes of a and b added, at most 255.
uint32_t AddSaturated(uint32_t a, uint32_t b) {
  // The bytes are added one at a time so that an overflow cannot carry into the next channel: 0xC0
  // + 0x80 is 0x140 and is held at 0xFF.
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF);
    out |= std::min<uint32_t>(sum, 255) << shift;
  }
  return out;
}

// Each of the four bytes of a times (byte of b + 1) / 256.
uint32_t MultiplyBytes(uint32_t a, uint32_t b) {
  // The + 1 makes 0xFF neutral: 0xFF * 256 >> 8 is 0xFF again, whereas a plain product over 256
  // would lose one step at each multiplication. A byte of 0 in b still gives 0.
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= ((((a >> shift) & 0xFF) * (((b >> shift) & 0xFF) + 1)) >> 8) << shift;
  return out;
}

// The integer of features 3 (culling), 4 (depth mask), 5 (blend) and the
// float of features 8 (point size), 9 (line width), 10.
int32_t* FeatureValue(OptionalContextSet& s, int32_t feature) {
  // Any number other than 3 and 4 ends at blendOp, so callers must have sorted out the feature
  // first, as the case labels of SetOptionalFeature and GetOptionalFeature do.
  return feature == 3 ? &s.faceCulling : feature == 4 ? &s.depthMask : &s.blendOp;
}
// Falls through to fpReserved for numbers other than 8 and 9; callers pass 8 to 10 only.
float* FeatureFloat(OptionalContextSet& s, int32_t feature) {
  return feature == 8 ? &s.pointSize : feature == 9 ? &s.lineWidth : &s.fpReserved;
}

S4DFloatMatrix ZeroMatrix4() { return S4DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

// The groups of from whose bits are set in its option mask; the mask of
// to stays.
void CopyContextGroups(OptionalContextSet& to, const OptionalContextSet& from) {
  // The mask is read from the source block alone. A group whose bit is clear keeps its value in
  // the destination, so a caller can change one setting without knowing the others.
  const uint32_t mask = from.nOptionMask;
  if (mask & optionShadingFlag) to.nShadingFlags = from.nShadingFlags;
  if (mask & optionCustomShader) to.pShader = from.pShader;
  if (mask & optionBorderParam) to.opbBorder = from.opbBorder;
  if (mask & optionFaceCulling) to.faceCulling = from.faceCulling;
  if (mask & optionDepthMask) to.depthMask = from.depthMask;
  if (mask & optionBlendOp) to.blendOp = from.blendOp;
  if (mask & optionPointSize) to.pointSize = from.pointSize;
  if (mask & optionLineWidth) to.lineWidth = from.lineWidth;
  if (mask & 0x100) to.fpReserved = from.fpReserved;
}

}  // namespace

// ---- the engine-heap lists ----

template <typename T>
bool S3DRenderParameterContext::List<T>::Append(const T& value) {
  // Capacity runs 4, 8, 16 and so on. When growth fails, the list keeps its old block and contents
  // and the value is not added.
  if (count == capacity) {
    const uint64_t grown = capacity ? uint64_t(capacity) * 2 : 4;
    // Tested in 64 bits before the multiplication, so a large count is refused instead of asking
    // for a block that is too small.
    if (grown > 0x7FFFFFFF / sizeof(T)) return false;
    T* bigger = static_cast<T*>(zsl_stub_malloc(size_t(grown) * sizeof(T)));
    if (!bigger) return false;
    // Elements move as plain bytes and the old block is released without destructors, so T must be
    // a type that survives this. The value passed in must not be an element of this same list,
    // because the old block is gone before value is read.
    if (count) std::memcpy(static_cast<void*>(bigger), data, size_t(count) * sizeof(T));
    zsl_stub_free(data);
    data = bigger;
    capacity = uint32_t(grown);
  }
  data[count++] = value;
  return true;
}

// Releases the array only. Where the elements are owned pointers, the owner has to delete them
// first, as the destructor does with the links.
template <typename T>
void S3DRenderParameterContext::List<T>::Free() {
  zsl_stub_free(data);
  data = nullptr;
  count = capacity = 0;
}

// ---- construction ----

S3DRenderParameterContext::S3DRenderParameterContext() {
  m_matPers[0] = ZeroMatrix4();
  m_matPers[1] = ZeroMatrix4();
  m_envMap2.flags = 0x103;
  m_envMap2.matTexture = S3DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The pointer is stored before it is tracked because TrackShader clears m_state.pShader again when
// it finds no memory for a link; the other order would keep a shader that nothing watches.
void S3DRenderParameterContext::AttachCustomShader(MSystem::SObject* shader) {
  m_state.pShader = shader;
  TrackShader(shader);
}

// Returns null once the shader has gone, even though nobody detached it.
MSystem::SObject* S3DRenderParameterContext::GetCustomShader() {
  ForgetGoneShader();
  return m_state.pShader;
}

// Makes sure a link exists for this shader address. Links of earlier shaders stay in the list,
// since saved states on the transformation stack may still hold them and PopTransformation can
// bring one back as the current shader.
void S3DRenderParameterContext::TrackShader(MSystem::SObject* shader) {
  if (!shader) return;
  ShaderLink* spare = nullptr;
  for (uint32_t i = 0; i < m_shaderLinks.count; ++i) {
    ShaderLink* entry = m_shaderLinks.data[i];
    if (entry->key == shader) {
      // A new shader at a deleted one's address gets the link anew.
      if (entry->link.GetTarget() != shader) entry->link.SetReference(shader);
      return;
    }
    // The first link without a target is remembered, but the search goes on, as a later entry may
    // already carry this very address.
    if (!spare && !entry->link.GetTarget()) spare = entry;
  }
  // A link whose shader went is reused: what it vouched for is gone anyway.
  if (!spare) {
    spare = new ShaderLink;
    if (!spare) {
      m_state.pShader = nullptr;
      return;
    }
    if (!m_shaderLinks.Append(spare)) {
      delete spare;
      // A shader that cannot be linked is not kept, because later there would be no way to tell
      // whether it still exists.
      m_state.pShader = nullptr;
      return;
    }
  }
  spare->key = shader;
  spare->link.SetReference(shader);
}

// Compares addresses only and does not touch the shader object itself. The pointer survives only
// if an entry with its address still has it as target; an address without an entry is cleared too.
void S3DRenderParameterContext::ForgetGoneShader() {
  if (!m_state.pShader) return;
  for (uint32_t i = 0; i < m_shaderLinks.count; ++i) {
    const ShaderLink* entry = m_shaderLinks.data[i];
    if (entry->key == m_state.pShader) {
      if (entry->link.GetTarget() != m_state.pShader) m_state.pShader = nullptr;
      return;
    }
  }
  m_state.pShader = nullptr;
}

S3DRenderParameterContext::~S3DRenderParameterContext() {
  // Moves the whole stack onto the free list, so that the loop below reaches every entry through
  // that one list.
  S3DRenderParameterContext::ResetTransformation();
  while (TransformEntry* e = m_pFree) {
    m_pFree = e->next;
    // Entries were built by placement new in engine-heap memory, so the destructor call and the
    // release of the block are two separate steps.
    e->~TransformEntry();
    zsl_stub_free(e);
  }
  // Runs while the other lists still exist, and before its own array is released, because an
  // object's destructor may add further temporaries.
  DeleteTemporaryObjects();
  m_temporaries.Free();
  m_shadowMaps.Free();
  for (uint32_t i = 0; i < m_shadowLinks.count; ++i) delete m_shadowLinks.data[i];
  m_shadowLinks.Free();
  for (uint32_t i = 0; i < m_shaderLinks.count; ++i) delete m_shaderLinks.data[i];
  m_shaderLinks.Free();
  m_vectorLights.Free();
  m_pointLights.Free();
  m_fogLights.Free();
  m_multiTargets.Free();
  for (uint32_t i = 0; i < m_multiLinks.count; ++i) delete m_multiLinks.data[i];
  m_multiLinks.Free();
}

// ---- targets ----

int32_t S3DRenderParameterContext::GetViewPort(MGLImageRect* rect) {
  if (!rect) return 3;
  *rect = m_rectView;
  return 0;
}

// Brings the raw pointers in line with their links: where Refresh reports a change, the pointer
// takes what the link now stores. Methods that hand out or pass on targets call this first.
void S3DRenderParameterContext::ForgetGoneTargets() {
  if (m_targetLink.Refresh()) m_pTarget = m_targetLink.Stored();
  if (m_zbufferLink.Refresh()) m_pZBuffer = m_zbufferLink.Stored();
  MGLImageObject** stereo[4] = {&m_pStereoTarget[0], &m_pStereoTarget[1], &m_pStereoZBuffer[0], &m_pStereoZBuffer[1]};
  for (int i = 0; i < 4; ++i)
    if (m_stereoLinks[i].Refresh()) *stereo[i] = m_stereoLinks[i].Stored();
  // There can be more links than targets, since the links are kept when the number of targets
  // shrinks; testing both counts keeps the index inside both lists.
  for (uint32_t i = 0; i < m_multiTargets.count && i < m_multiLinks.count; ++i)
    if (m_multiLinks.data[i]->Refresh()) m_multiTargets.data[i] = m_multiLinks.data[i]->Stored();
}

MGLImageObject* S3DRenderParameterContext::GetTargetImage() {
  ForgetGoneTargets();
  return m_pTarget;
}

MGLImageObject* S3DRenderParameterContext::GetTargetZBuffer() {
  ForgetGoneTargets();
  return m_pZBuffer;
}

// Stores the pair without taking ownership and sets the viewport. With a target, the viewport is
// the whole image or the part of view that lies inside it. Without a target, view is taken
// unclipped, and if that is missing too, the earlier viewport stays.
int32_t S3DRenderParameterContext::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                                     const MGLImageRect* view) {
  m_pTarget = target;
  m_pZBuffer = zbuffer;
  m_targetLink.Set(target);
  m_zbufferLink.Set(zbuffer);
  if (target) {
    const MGLSize size = target->GetImageSize();
    // This overwrites m_rectView before view is read, so view must not point at m_rectView itself.
    m_rectView = MGLImageRect(0, 0, std::max(size.w, 0), std::max(size.h, 0));
    if (view) {
      // The intersection in 64 bits: a rect near the 32-bit ends cannot wrap.
      const int64_t left = std::max<int64_t>(view->x, 0), top = std::max<int64_t>(view->y, 0);
      // The viewport starts at 0, so its w and h are also its right and bottom edges. A view with
      // x -10 and w 50 on an image 640 wide gives left 0, right 40 and so a width of 40.
      const int64_t right = std::min<int64_t>(int64_t(view->x) + view->w, m_rectView.w);
      const int64_t bottom = std::min<int64_t>(int64_t(view->y) + view->h, m_rectView.h);
      // A view wholly outside the image becomes an all-zero rect, not one with a negative size.
      m_rectView = (right > left && bottom > top)
                       ? MGLImageRect(int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top))
                       : MGLImageRect(0, 0, 0, 0);
    }
  } else if (view) {
    m_rectView = *view;
  }
  return 0;
}

// Drops the references to the targets and deletes the temporaries handed over so far. The viewport
// stays as it was, and the stereo pointers remain stored but are ignored while the flag is false.
int32_t S3DRenderParameterContext::DetachTargetImage() {
  m_pTarget = nullptr;
  m_pZBuffer = nullptr;
  m_targetLink.Set(nullptr);
  m_zbufferLink.Set(nullptr);
  m_bStereoTarget = false;
  m_multiTargets.count = 0;
  for (uint32_t i = 0; i < m_multiLinks.count; ++i) m_multiLinks.data[i]->Set(nullptr);
  DeleteTemporaryObjects();
  return 0;
}

// Replaces the whole list; a null array or a count of 0 empties it. Too many images give 3 and a
// lack of memory gives 1.
int32_t S3DRenderParameterContext::AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) {
  if (!images) count = 0;
  if (count > S3DRenderContextInterface::kMaxMultiTargets) return 3;
  // Links are created on demand and kept afterwards. Those beyond count are set to null below, so
  // they stop following images that are no longer attached.
  while (m_multiLinks.count < count) {
    auto* link = new S3DImageLink;
    if (!m_multiLinks.Append(link)) {
      delete link;
      return 1;
    }
  }
  for (uint32_t i = 0; i < m_multiLinks.count; ++i) m_multiLinks.data[i]->Set(i < count ? images[i] : nullptr);
  if (count > m_multiTargets.capacity) {
    List<MGLImageObject*> bigger;
    for (uint32_t i = 0; i < count; ++i)
      if (!bigger.Append(images[i])) {
        bigger.Free();
        return 1;
      }
    m_multiTargets.Free();
    // The assignment hands over the block itself, so bigger must not be freed after this point.
    m_multiTargets = bigger;
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) m_multiTargets.data[i] = images[i];
  m_multiTargets.count = count;
  return 0;
}

// The returned array belongs to the context and holds good only until the list is next changed. It
// is null when there are no targets.
MGLImageObject* const* S3DRenderParameterContext::GetMultiTargetImages(uint32_t* count) {
  ForgetGoneTargets();
  if (count) *count = m_multiTargets.count;
  return m_multiTargets.count ? m_multiTargets.data : nullptr;
}

// Attaches the half of the stereo pair that belongs to the current view: index 1 for left, index 0
// for right and for any other value.
int32_t S3DRenderParameterContext::AttachViewTarget() {
  ForgetGoneTargets();
  const int32_t i = m_nStereoView == stereoViewLeft ? 1 : 0;
  // A copy is needed, as AttachTargetImage overwrites m_rectView before it reads the view it was
  // given.
  MGLImageRect view = m_rectView;
  const int32_t result = AttachTargetImage(m_pStereoTarget[i], m_pStereoZBuffer[i], &view);
  // A renderer's attach may detach first: the pair stays attached.
  m_bStereoTarget = true;
  return result;
}

int32_t S3DRenderParameterContext::AttachStereoTargetImages(MGLImageObject* rightImage, MGLImageObject* leftImage,
                                                            MGLImageObject* rightZ, MGLImageObject* leftZ,
                                                            const MGLImageRect* view) {
  m_pStereoTarget[0] = rightImage;
  m_pStereoTarget[1] = leftImage;
  m_pStereoZBuffer[0] = rightZ;
  m_pStereoZBuffer[1] = leftZ;
  MGLImageObject* const stereo[4] = {rightImage, leftImage, rightZ, leftZ};
  for (int k = 0; k < 4; ++k) m_stereoLinks[k].Set(stereo[k]);
  // Set before the attach so that an attach overridden by a renderer already sees a stereo pair,
  // and once more after it because detaching clears the flag.
  m_bStereoTarget = true;
  const int32_t i = m_nStereoView == stereoViewLeft ? 1 : 0;
  const int32_t result = AttachTargetImage(m_pStereoTarget[i], m_pStereoZBuffer[i], view);
  m_bStereoTarget = true;
  return result;
}

// The view is remembered even when no pair is attached; a later AttachStereoTargetImages then
// picks the image for it.
int32_t S3DRenderParameterContext::SelectParallaxView(int32_t view) {
  m_nStereoView = view;
  return m_bStereoTarget ? AttachViewTarget() : 0;
}

void S3DRenderParameterContext::CopyTargetTo(S3DRenderParameterContext* other) {
  if (!other || other == this) return;
  ForgetGoneTargets();
  MGLImageRect view = m_rectView;
  // With a stereo pair, the receiver chooses the image by its own current view, not by this
  // context's. CopyParametersTo passes the view on separately.
  if (m_bStereoTarget)
    other->AttachStereoTargetImages(m_pStereoTarget[0], m_pStereoTarget[1], m_pStereoZBuffer[0],
                                    m_pStereoZBuffer[1], &view);
  else
    other->AttachTargetImage(m_pTarget, m_pZBuffer, &view);
  other->AttachMultiTargetImages(m_multiTargets.data, m_multiTargets.count);
}

// Compares the stored addresses as they are, without refreshing the links. The viewport takes no
// part, so two contexts drawing to different areas of one image count as the same target.
bool S3DRenderParameterContext::IsSameTarget(const S3DRenderParameterContext* other) const {
  if (!other) return false;
  if (m_bStereoTarget != other->m_bStereoTarget) return false;
  if (m_bStereoTarget) {
    for (int i = 0; i < 2; ++i)
      if (m_pStereoTarget[i] != other->m_pStereoTarget[i] || m_pStereoZBuffer[i] != other->m_pStereoZBuffer[i])
        return false;
  } else if (m_pTarget != other->m_pTarget || m_pZBuffer != other->m_pZBuffer) {
    return false;
  }
  if (m_multiTargets.count != other->m_multiTargets.count) return false;
  for (uint32_t i = 0; i < m_multiTargets.count; ++i)
    if (m_multiTargets.data[i] != other->m_multiTargets.data[i]) return false;
  return true;
}

// The context takes ownership. The object may already be deleted when this returns, so the caller
// must not use the pointer again.
void S3DRenderParameterContext::AddTemporaryObject(ZSLObject* object) {
  if (!object) return;
  // An object handed over twice is held, and deleted, once.
  for (uint32_t i = 0; i < m_temporaries.count; ++i)
    if (m_temporaries.data[i] == object) return;
  // Kept for later, or, without room to keep it, deleted at once.
  if (!m_temporaries.Append(object)) delete object;
}

void S3DRenderParameterContext::DeleteTemporaryObjects() {
  // An object's destructor may add further temporaries: take them one by one.
  while (m_temporaries.count) {
    // The count drops before the delete, so a temporary added by this object's destructor takes
    // the free place and is picked up by the next round of the loop.
    ZSLObject* object = m_temporaries.data[--m_temporaries.count];
    delete object;
  }
}

// ---- the transformation stack ----

S3DRenderParameterContext::TransformEntry* S3DRenderParameterContext::TakeEntry() {
  TransformEntry* e = m_pFree;
  if (e) {
    // The successor has to be read first, since resetting the entry to its defaults overwrites
    // next as well.
    m_pFree = e->next;
    *e = TransformEntry();
  } else {
    void* block = zsl_stub_malloc(sizeof(TransformEntry));
    if (!block) return nullptr;
    // The block is raw memory, so the entry has to be constructed in place; the destructor undoes
    // this by hand.
    e = new (block) TransformEntry;
  }
  return e;
}

// Lets the setters work without a preceding push: on an empty stack they create the bottom entry.
// It records the current state, which ResetTransformation later goes back to.
S3DRenderParameterContext::TransformEntry* S3DRenderParameterContext::TopOrNew() {
  if (m_pTop) return m_pTop;
  TransformEntry* e = TakeEntry();
  if (!e) return nullptr;
  e->state = m_state;
  m_pTop = e;
  return e;
}

uint32_t S3DRenderParameterContext::CountFreeEntries() const {
  uint32_t n = 0;
  for (const TransformEntry* e = m_pFree; e; e = e->next) ++n;
  return n;
}

// Replaces only the 2D part and the transparency of the top entry; its matrix, translation and
// colour stay. The transparency is shared with the 3D setters and is stored here without a limit.
int32_t S3DRenderParameterContext::SetTransformation(const MGLAffine& affine, int32_t transparency) {
  TransformEntry* top = TopOrNew();
  if (!top) return 1;
  top->affine = affine;
  top->transparency = transparency;
  return 0;
}

// On an empty stack there is nothing to combine with, so the values are set as given. Otherwise
// transparency 128 appended to 128 gives 192.
int32_t S3DRenderParameterContext::AppendTransformation(const MGLAffine& affine, int32_t transparency) {
  if (!m_pTop) return SetTransformation(affine, transparency);
  m_pTop->affine *= affine;
  m_pTop->transparency = AppendedTransparency(m_pTop->transparency, transparency);
  return 0;
}

// An empty stack returns 1 but still fills in a default affine, so the output can be used either
// way.
int32_t S3DRenderParameterContext::CurrentAffine(MGLAffine* affine) {
  if (!affine) return 3;
  if (!m_pTop) {
    *affine = MGLAffine();
    return 1;
  }
  *affine = m_pTop->affine;
  return 0;
}

int32_t S3DRenderParameterContext::CurrentTransparency() { return m_pTop ? m_pTop->transparency : 0; }

int32_t S3DRenderParameterContext::PushTransformation() {
  TransformEntry* e = TakeEntry();
  if (!e) return 1;
  // The new entry starts as a copy of the one below, so that later appends build on it. On an
  // empty stack it keeps the defaults.
  if (TransformEntry* previous = m_pTop) {
    e->affine = previous->affine;
    e->matrix = previous->matrix;
    e->translation = previous->translation;
    e->color = previous->color;
    e->transparency = previous->transparency;
    // The state is saved in the entry below, as that is the one PopTransformation reads once the
    // new entry is gone. Changes made after this push are thereby undone by the pop.
    previous->state = m_state;
    previous->mode = m_renderMode;
  }
  e->state = m_state;
  e->mode = m_renderMode;
  e->next = m_pTop;
  m_pTop = e;
  return 0;
}

// Entries go to the free list, not back to the heap. Popping the last one leaves the current state
// and render mode as they are, since no entry remains to restore them from.
int32_t S3DRenderParameterContext::PopTransformation() {
  TransformEntry* e = m_pTop;
  if (!e) return 1;
  m_pTop = e->next;
  e->next = m_pFree;
  m_pFree = e;
  if (m_pTop) {
    m_state = m_pTop->state;
    m_renderMode = m_pTop->mode;
  }
  return 0;
}

int32_t S3DRenderParameterContext::ResetTransformation() {
  if (!m_pTop) return 0;
  TransformEntry* bottom = m_pTop;
  while (bottom->next) bottom = bottom->next;
  // The bottom entry holds the state as of the last push made directly above it, or of its own
  // creation if nothing was pushed there.
  m_state = bottom->state;
  m_renderMode = bottom->mode;
  // The chain is already linked, so joining its bottom to the free list returns all entries in one
  // step.
  bottom->next = m_pFree;
  m_pFree = m_pTop;
  m_pTop = nullptr;
  return 0;
}

bool S3DRenderParameterContext::TopTransformation(MGLAffine* affine) const {
  if (!m_pTop) return false;
  if (affine) *affine = m_pTop->affine;
  return true;
}

// Replaces the 3D part of the top entry. A null colour keeps the colour already there, and the
// transparency is capped at 256 but not limited below.
void S3DRenderParameterContext::SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos,
                                                        const S3DColor* color, int32_t transparency) {
  TransformEntry* top = TopOrNew();
  if (!top) return;
  top->matrix = mat;
  top->translation = pos;
  if (color) top->color = *color;
  top->transparency = std::min(transparency, 256);
}

void S3DRenderParameterContext::AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos,
                                                           const S3DColor* color, int32_t transparency) {
  if (!m_pTop) return SetMatrixTransformation(mat, pos, color, transparency);
  // The appended transformation applies first: w = M (mat p + pos) + t.
  m_pTop->translation = m_pTop->matrix * pos + m_pTop->translation;
  // Must follow the translation, which needs the old matrix. With M scaling by 2, t = 10, mat
  // scaling by 3 and pos = 3, the translation is 2 * 3 + 10 = 16; with the matrix changed first it
  // would be 6 * 3 + 10 = 28.
  m_pTop->matrix = m_pTop->matrix * mat;
  if (color) m_pTop->color *= *color;
  m_pTop->transparency = AppendedTransparency(m_pTop->transparency, transparency);
}

void S3DRenderParameterContext::GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color,
                                                        int32_t& transparency) {
  if (m_pTop) {
    mat = m_pTop->matrix;
    pos = m_pTop->translation;
    color = m_pTop->color;
    transparency = m_pTop->transparency;
  } else {
    mat = S3DMatrix();
    pos = S3DVector();
    color = kNeutralColor;
    transparency = 0;
  }
}

// The affine is filled in either way; the result tells whether its linear part differs from
// identity by more than 1e-5. A pure shift therefore returns false, and a caller that needs a13
// and a23 must read them regardless.
bool S3DRenderParameterContext::GetCurrent2DAffine(MGLAffine& affine) const {
  affine = m_pTop ? m_pTop->affine : MGLAffine();
  constexpr double kTolerance = 1e-5;
  return std::fabs(affine.a11 - 1.0) > kTolerance || std::fabs(affine.a22 - 1.0) > kTolerance ||
         std::fabs(double(affine.a21)) > kTolerance || std::fabs(double(affine.a12)) > kTolerance;
}

// Works out the value for one drawing without changing the stack. On an empty stack, t comes back
// as given if it is below 256.
int32_t S3DRenderParameterContext::CombineTransparency(int32_t t) const {
  if (t >= 256) return 256;
  if (!m_pTop) return t;
  return CombinedTransparency(m_pTop->transparency, t);
}

bool S3DRenderParameterContext::GetCurrentColors(S3DColor& color) const {
  color = m_pTop ? m_pTop->color : kNeutralColor;
  // True if applying the colour would change anything. The top byte of each value is masked off
  // and does not count.
  return (color.rgbAdd & 0xFFFFFF) != 0 || (color.rgbMul & 0xFFFFFF) != 0xFFFFFF;
}

// Joins the top entry and the camera into one step. A point p goes to C(Mp + t) - v, which is
// (CM)p + (Ct - v); v is thus subtracted after the camera's rotation.
void S3DRenderParameterContext::ComputeViewTransformation(S3DMatrix& matrix, S3DVector& vector) const {
  if (m_pTop) {
    matrix = m_matCamera * m_pTop->matrix;
    vector = m_matCamera * m_pTop->translation - m_vCamera;
  } else {
    matrix = m_matCamera;
    vector = -m_vCamera;
  }
  // Without parallax or a chosen eye, the plain camera view is the result.
  if (m_xParallax == 0.0 || m_nStereoView == stereoViewAuto) return;
  const double h = m_nStereoView == stereoViewRight ? m_xParallax : double(float(-m_xParallax));
  S3DMatrix rotation;
  // Turns the eye so that the focus point, at screen distance times focus rate, lies straight
  // ahead on Z. With a focus rate near zero there is no such point, and the rotation stays at its
  // default.
  if (m_zFocusRate > 1e-8) rotation.RotateVectorOntoZ(S3DVector{-h, 0.0, m_vScreen[2] * m_zFocusRate});
  matrix = rotation * matrix;
  // The sideways shift is measured along the axes of the turned eye, so it is subtracted after the
  // rotation and is not itself rotated.
  vector = rotation * vector - S3DVector{h, 0.0, 0.0};
}

void S3DRenderParameterContext::ApplyCameraTo(S3DRenderBufferInterface* buffer) const {
  if (!buffer) return;
  // Solving view = Cp - v for p gives inverse * view + inverse * v. Contents given in camera
  // coordinates thus land in world space. Of the top entry, only colour and transparency are used.
  S3DMatrix inverse;
  inverse.SetInverse(m_matCamera);
  const S3DColor color = m_pTop ? m_pTop->color : kNeutralColor;
  buffer->SetMatrixTransformation(inverse, inverse * m_vCamera, &color, m_pTop ? m_pTop->transparency : 0);
}

void S3DRenderParameterContext::ApplyMatrixTransformationTo(S3DRenderBufferInterface* buffer) const {
  if (!buffer) return;
  if (m_pTop)
    buffer->SetMatrixTransformation(m_pTop->matrix, m_pTop->translation, &m_pTop->color, m_pTop->transparency);
  else
    buffer->SetMatrixTransformation(S3DMatrix(), S3DVector(), nullptr, 0);
}

// Lays 2D pixel coordinates on a plane facing the camera, sized so that they project onto the same
// pixels. Offsets are taken from the screen centre, where the view axis meets the image.
void S3DRenderParameterContext::Place2DInSpace(double depth, S3DRenderBufferInterface* buffer,
                                               uint32_t flags) const {
  if (!buffer) return;
  S3DMatrix a;
  double ox = -double(m_vScreen[0]), oy = -double(m_vScreen[1]);
  if (m_pTop) {
    const MGLAffine& t = m_pTop->affine;
    a = S3DMatrix(t.a11, t.a12, 0.0, t.a21, t.a22, 0.0, 0.0, 0.0, 1.0);
    ox = double(t.a13) - m_vScreen[0];
    oy = double(t.a23) - m_vScreen[1];
  }
  const double z = m_vScreen[2] * m_zScale;
  double r = 1.0;
  double planeDepth = z;
  if (flags & 0x6) {
    // Size follows distance: with the natural depth z at 1000 and depth 500, r is 0.5, and a plane
    // half as large at half the distance covers the same pixels.
    r = depth / z;
    planeDepth = depth;
  } else if (z < 1.1 * m_zMin || z > 0.9 * m_zMax) {
    // A natural depth too close to either clip plane, or beyond it, moves to the middle of the
    // range. With zMin 1, zMax 101 and z 1000 the plane goes to 51 and r is 0.051, which leaves
    // the picture's size on screen unchanged.
    planeDepth = (m_zMin + m_zMax) / 2.0;
    r = planeDepth / z;
  }
  // Only the x and y part is scaled; the Z row and column stay as they are.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) a.m[i][j] *= r;
  ox *= r;
  oy *= r;
  S3DMatrix inverse;
  inverse.SetInverse(m_matCamera);
  const S3DMatrix matrix = inverse * a;
  // The camera's offset is added before the inverse rotation, undoing the view transformation in
  // reverse order.
  const S3DVector translation = inverse * (m_vCamera + S3DVector{ox, oy, planeDepth});
  if (m_pTop)
    buffer->SetMatrixTransformation(matrix, translation, &m_pTop->color, m_pTop->transparency);
  else
    buffer->SetMatrixTransformation(matrix, translation, nullptr, 0);
}

void S3DRenderParameterContext::ApplyStereoCamera(S3DRenderContextInterface* context, int32_t view) const {
  if (!context) return;
  const bool eye = view == stereoViewRight || view == stereoViewLeft;
  const double o = view == stereoViewRight ? -m_xParallax : view == stereoViewLeft ? m_xParallax : 0.0;
  // For a view that is neither right nor left, c is 1 and o is 0, which makes the rotation below
  // an identity.
  const double c = eye ? m_vScreen[2] * m_zFocusRate : 1.0;
  const double e = std::hypot(c, o);
  S3DMatrix rotation;
  // Turns the vector (-o, 0, c) onto the Z axis. With c 3 and o 4, e is 5 and (-4, 0, 3) becomes
  // (0, 0, 5). Testing e guards the division when both c and o are zero.
  if (m_zFocusRate > 1e-8 && e > 0.0) rotation = S3DMatrix(c / e, 0.0, o / e, 0.0, 1.0, 0.0, -o / e, 0.0, c / e);
  context->SetCamera(rotation * m_matCamera, rotation * m_vCamera - S3DVector{o, 0.0, 0.0});
  if (std::fabs(m_xScreenDelta) > 1e-5) {
    const double shift = view == stereoViewRight ? m_xScreenDelta : view == stereoViewLeft ? -m_xScreenDelta : 0.0;
    // The shift starts from the centre last set through SetProjectionScreen. With a base of 320
    // and a delta of 4, the right view gets 324, the left 316 and any other view 320.
    const float screen[3] = {float(m_xBaseCenter + shift), m_vScreen[1], m_vScreen[2]};
    context->SetProjectionScreen(screen, m_zScale, m_pixelAspect);
  }
}

// ---- image drawing ----

int32_t S3DRenderParameterContext::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t cols,
                                            int32_t rows, const MGLPaintParam& param, MGLImageObject* image,
                                            const MGLImageRect* clip) {
  if (!image || !dst) return 3;
  if (cols <= 0 || rows <= 0) return 0;
  const MGLImageRect area = clip ? *clip : image->GetImageSize().GetRect();
  // A mesh of cols by rows cells has one more point each way, so dst, and src if given, must hold
  // (cols + 1) * (rows + 1) points stored row by row. The 64-bit stride keeps the index from
  // overflowing.
  const int64_t stride = int64_t(cols) + 1;
  auto source = [&](int64_t row, int64_t col) {
    // Without source points, an even grid is laid over the clip rect or the whole image: 4 columns
    // on a width of 100 put the points at 0, 25, 50, 75 and 100.
    if (src) return src[row * stride + col];
    return S2DFloatVector(float(area.x) + float(col) * (float(area.w) / float(cols)),
                          float(area.y) + float(row) * (float(area.h) / float(rows)));
  };
  MGLPaintParam p = param;
  p.countVertex = 3;
  MGLAffine affine;
  float vertices[6];
  for (int64_t row = 0; row < rows; ++row) {
    for (int64_t col = 0; col < cols; ++col) {
      // The corners are ordered top left, top right, bottom left, bottom right. The first triangle
      // takes 0, 1, 2 and the second 1, 2, 3, so the two share the diagonal and leave no gap.
      const S2DFloatVector d[4] = {dst[row * stride + col], dst[row * stride + col + 1],
                                   dst[(row + 1) * stride + col], dst[(row + 1) * stride + col + 1]};
      const S2DFloatVector s[4] = {source(row, col), source(row, col + 1), source(row + 1, col),
                                   source(row + 1, col + 1)};
      for (int tri = 0; tri < 2; ++tri) {
        const bool last = tri == 1 && row == rows - 1 && col == cols - 1;
        // Every triangle but the mesh's last may be queued and reordered.
        p.nFlags = (last ? param.nFlags : param.nFlags | paintDelayable | paintOrderNoCare) | paintPolygonShaped;
        affine.MappingOf(&d[tri], &s[tri]);
        for (int k = 0; k < 3; ++k) {
          vertices[2 * k] = s[tri + k].x;
          vertices[2 * k + 1] = s[tri + k].y;
        }
        // The affine and the vertices are locals reused by the next triangle. DrawImage has to
        // take what it needs from them before it returns, even for a triangle it queues.
        p.pAffine = &affine;
        p.pVertices = vertices;
        DrawImage(p, image, clip);
      }
    }
  }
  return 0;
}

// The result is that of the last DrawImage call, or 0 for an empty batch, for which the arrays may
// be null.
int32_t S3DRenderParameterContext::DrawImages(uint32_t count, const MGLPaintParam* params,
                                              MGLImageObject* const* images, const MGLImageRect* clips) {
  if (count && (!params || !images)) return 3;
  int32_t result = 0;
  for (uint32_t i = 0; i < count; ++i) result = DrawImage(params[i], images[i], clips ? &clips[i] : nullptr);
  return result;
}

int32_t S3DRenderParameterContext::DrawTriangleImage(const S2DFloatVector dst[3], const S2DFloatVector src[3],
                                                     const MGLPaintParam& param, MGLImageObject* image) {
  if (!dst || !src || !image) return 3;
  MGLPaintParam p = param;
  MGLAffine affine;
  affine.MappingOf(dst, src);
  const float vertices[6] = {src[0].x, src[0].y, src[1].x, src[1].y, src[2].x, src[2].y};
  p.nFlags |= paintPolygonShaped;
  // The parameter block points at locals of this function, so these pointers are valid only during
  // the call below.
  p.pAffine = &affine;
  p.pVertices = vertices;
  p.countVertex = 3;
  return DrawImage(p, image, nullptr);
}

// ---- projection, camera, lights ----

int32_t S3DRenderParameterContext::SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) {
  if (screen) {
    m_vScreen[0] = screen[0];
    m_vScreen[1] = screen[1];
    m_vScreen[2] = screen[2];
    // Remembered apart from m_vScreen as the centre from which ApplyStereoCamera shifts each eye.
    m_xBaseCenter = screen[0];
  }
  m_zScale = zScale;
  m_pixelAspect = pixelAspect;
  return 0;
}

int32_t S3DRenderParameterContext::GetProjectionScreen(float screen[3], double& zScale, double& pixelAspect) {
  if (screen) {
    screen[0] = m_vScreen[0];
    screen[1] = m_vScreen[1];
    screen[2] = m_vScreen[2];
  }
  zScale = m_zScale;
  pixelAspect = m_pixelAspect;
  return 0;
}

bool S3DRenderParameterContext::GetPerspectiveMatrix(S4DFloatMatrix& m) {
  // A matrix set explicitly wins over the screen, viewport and clip range, and the first of the
  // two is returned whichever view is selected.
  if (m_bPersMatrix) {
    m = m_matPers[0];
    return true;
  }
  MGLImageRect view;
  GetViewPort(&view);
  const double hw = view.w / 2.0, hh = view.h / 2.0;
  const double s = m_vScreen[2];
  const double n = float(m_zMin), f = float(m_zMax);
  m = ZeroMatrix4();
  // Maps the viewport to -1..1. With a screen distance of 640 and a viewport 640 wide, the factor
  // is 2, so x / z = 0.5 reaches the right edge when the centre is in the middle. The viewport's
  // width and height are divisors and must not be zero.
  m.m[0][0] = float(s / hw);
  m.m[0][2] = float((view.x + double(m_vScreen[0]) - hw) / hw);
  // Negated because image y runs downwards while y in the result runs upwards.
  m.m[1][1] = float(-s / hh);
  m.m[1][2] = float(-(view.y + double(m_vScreen[1]) - hh) / hh);
  // Depth n comes out as -1 and depth f as 1 after the division by w, which the last row sets to
  // z. The two clip depths must differ.
  m.m[2][2] = float((f + n) / (f - n));
  m.m[2][3] = float(-2.0 * f * n / (f - n));
  m.m[3][2] = 1.0f;
  return true;
}

void S3DRenderParameterContext::SetPerspectiveMatrix(int32_t view, const S4DFloatMatrix& matPers, bool flag) {
  // View 0 sets the first matrix, 1 the second, and any other value both.
  if (view != 1) m_matPers[0] = matPers;
  if (view != 0) m_matPers[1] = matPers;
  m_bPersMatrix = flag;
}

void S3DRenderParameterContext::SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) {
  m_matCamera = matCamera;
  m_vCamera = vCamera;
}

void S3DRenderParameterContext::GetCamera(S3DMatrix& matCamera, S3DVector& vCamera) {
  matCamera = m_matCamera;
  vCamera = m_vCamera;
}

int32_t S3DRenderParameterContext::SetParallax(double xParallax, double zFocusRate, double xScreenDelta) {
  m_xParallax = xParallax;
  m_zFocusRate = zFocusRate;
  m_xScreenDelta = xScreenDelta;
  return 0;
}

void S3DRenderParameterContext::SetZClipRange(double zMin, double zMax) {
  m_zMin = zMin;
  m_zMax = zMax;
}

void S3DRenderParameterContext::SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) {
  m_rgbFog = rgbFog;
  m_zFogNear = zFogNear;
  m_zFogFar = zFogFar;
}

int32_t S3DRenderParameterContext::SetLightEntries(const S3DLightEntry* lights, uint32_t count) {
  if (!lights && count) return 3;
  // The lists are emptied but keep their blocks for reuse. The ambient sum starts at black and the
  // multiplier at white, the neutral values for the adding and multiplying below.
  m_vectorLights.count = m_pointLights.count = m_fogLights.count = 0;
  m_rgbAmbient = 0;
  m_rgbAmbientMul = 0x00FFFFFF;
  int32_t result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    S3DLightEntry copy = lights[i];
    // Keeps the light's place in the caller's array, which is lost when the lights are sorted into
    // lists. CopyParametersTo needs it to rebuild the original order.
    copy.nReserved2[0] = i;
    List<S3DLightEntry>* list = nullptr;
    switch (copy.typeLight & lightTypeMask) {
      case lightTypeAmbient:
        // Ambient lights are merged into one colour: 0x404040 and 0x808080 give 0xC0C0C0.
        m_rgbAmbient = AddSaturated(m_rgbAmbient, copy.rgbColor);
        break;
      case lightTypeVector:
        list = &m_vectorLights;
        break;
      case lightTypePoint:
      case lightTypeSpot:
        list = &m_pointLights;
        break;
      case lightTypeFog:
        list = &m_fogLights;
        break;
      case lightTypeAmbientMul:
        m_rgbAmbientMul = MultiplyBytes(m_rgbAmbientMul, copy.rgbColor);
        break;
      default:
        break;
    }
    // One light that cannot be stored does not stop the rest; the failure shows only in the
    // result.
    if (list && !list->Append(copy)) result = 1;
  }
  // Clears the top byte, so that the test for zero in CopyParametersTo looks at the colour alone.
  m_rgbAmbient &= 0x00FFFFFF;
  return result;
}

const S3DLightEntry* S3DRenderParameterContext::GetVectorLights(uint32_t& count) const {
  count = m_vectorLights.count;
  return m_vectorLights.data;
}
// Spot lights are in this list as well, so the reader has to check typeLight. The array belongs to
// the context and is overwritten by the next SetLightEntries.
const S3DLightEntry* S3DRenderParameterContext::GetPointLights(uint32_t& count) const {
  count = m_pointLights.count;
  return m_pointLights.data;
}
const S3DLightEntry* S3DRenderParameterContext::GetFogLights(uint32_t& count) const {
  count = m_fogLights.count;
  return m_fogLights.data;
}
const S3DRenderParameterContext::ShadowMapEntry* S3DRenderParameterContext::GetShadowMaps(uint32_t& count) {
  ForgetGoneImages();
  count = m_shadowMaps.count;
  return m_shadowMaps.data;
}

// Closes the gaps in the maps and their links together. Both lists must keep the same order,
// because a map finds its links by index alone.
void S3DRenderParameterContext::ForgetGoneImages() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_shadowMaps.count; ++i) {
    ShadowMapLinks* links = i < m_shadowLinks.count ? m_shadowLinks.data[i] : nullptr;
    ShadowMapEntry entry = m_shadowMaps.data[i];
    if (links) {
      if (links->second.Refresh()) entry.pSecond = nullptr;
      // A map whose depth image went is no map.
      if (links->depth.Refresh()) {
        // Skipping the rest of the round leaves kept where it is, so the next surviving map moves
        // into this place.
        delete links;
        continue;
      }
    }
    m_shadowMaps.data[kept] = entry;
    if (kept < m_shadowLinks.count) m_shadowLinks.data[kept] = links;
    ++kept;
  }
  m_shadowMaps.count = kept;
  // The counts shrink only after the loop, which still needs the old ones as its bounds.
  m_shadowLinks.count = kept < m_shadowLinks.count ? kept : m_shadowLinks.count;
  MGLImageObject** images[3] = {&m_envMap.pImage, &m_envMap2.pImage, &m_pEnvImage3};
  for (int i = 0; i < 3; ++i)
    if (m_envLinks[i].Refresh()) *images[i] = nullptr;
}

// With a depth image, adds a map to those of the light; with null, removes all maps of that light.
// Images are referenced and not owned.
int32_t S3DRenderParameterContext::SetShadowMap(int32_t idLight, MGLImageObject* depth, const ShadowMapInfo& info,
                                                MGLImageObject* second) {
  ForgetGoneImages();
  if (depth) {
    // An entry equal in every field to one held (a replay repeated each
    // frame) is kept once; maps that differ in anything, such as parts of
    // one depth image, stay apart.
    for (uint32_t i = 0; i < m_shadowMaps.count; ++i) {
      const ShadowMapEntry& held = m_shadowMaps.data[i];
      if (held.idLight == idLight && held.pDepth == depth && held.pSecond == second &&
          std::memcmp(&held.info, &info, sizeof info) == 0)
        return 0;
    }
    ShadowMapEntry entry;
    entry.idLight = idLight;
    entry.pDepth = depth;
    entry.pSecond = second;
    entry.info = info;
    auto* links = new ShadowMapLinks;
    links->depth.Set(depth);
    links->second.Set(second);
    // The links go in first, and if the map then finds no room they are taken back out. Either way
    // both lists end at the same length.
    if (!m_shadowLinks.Append(links)) {
      delete links;
      return 1;
    }
    if (m_shadowMaps.Append(entry)) return 0;
    delete links;
    --m_shadowLinks.count;
    return 1;
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_shadowMaps.count; ++i) {
    if (m_shadowMaps.data[i].idLight != idLight) {
      m_shadowLinks.data[kept] = m_shadowLinks.data[i];
      m_shadowMaps.data[kept++] = m_shadowMaps.data[i];
    } else {
      // Only the links are deleted here, since they are owned; the images they follow are left
      // alone.
      delete m_shadowLinks.data[i];
    }
  }
  m_shadowMaps.count = kept;
  m_shadowLinks.count = kept;
  return 0;
}

int32_t S3DRenderParameterContext::SetRayTracingParameter(const void* parameter) {
  if (!parameter) return 3;
  // Copies a fixed number of bytes, so parameter must point to a complete block of that size.
  std::memcpy(&m_rayTracing, parameter, sizeof m_rayTracing);
  return 0;
}

int32_t S3DRenderParameterContext::SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) {
  // The third-image bit is tested first and wins if both selector bits are set. For the third
  // image the flags are not stored.
  if (flags & envMappingThirdImage) {
    m_pEnvImage3 = image;
    m_envLinks[2].Set(image);
  } else if (flags & envMappingSecondMap) {
    m_envMap2.pImage = image;
    m_envMap2.flags = flags;
    m_envLinks[1].Set(image);
  } else {
    m_envMap.pImage = image;
    m_envMap.flags = flags;
    m_envLinks[0].Set(image);
  }
  return 0;
}

int32_t S3DRenderParameterContext::SetEnvironmentMappingMatrix(const S3DFloatMatrix& matrix) {
  // Both maps get the same matrix. A second map with a matrix of its own has to be set afterwards,
  // as CopyParametersTo does.
  m_envMap.matTexture = matrix;
  m_envMap2.matTexture = matrix;
  return 0;
}

// Bit 0 of the flags chooses Finish over Flush. The event is signalled after that call and
// whatever its result, so that a waiting thread is released even on failure.
int32_t S3DRenderParameterContext::FlushAndSignal(uint32_t flags, MSystem::SSynchronism* event) {
  const int32_t result = (flags & 0x1) ? Finish() : Flush();
  // An event's signal is its SetSignal.
  if (event) event->Signal();
  return result;
}

// Runs the function at once on the calling thread and passes its result through; a null function
// gives 1.
int32_t S3DRenderParameterContext::InvokeProcedure(Procedure function, void* user) {
  return function ? function(this, user) : 1;
}

// ---- optional features ----

int32_t S3DRenderParameterContext::SetOptionalFeature(int32_t feature, int32_t param1, const void* data,
                                                      uint32_t size) {
  // Integer features carry their value in param1 and need no data, only a size of 4. Blocks and
  // floats come through data. A wrong size or absent data gives 3, and an unknown feature gives
  // -1.
  auto sized = [&](uint32_t wanted) { return size == wanted && (data || wanted == 4); };
  switch (feature) {
    case featureSRGB:
      if (size != 4) return 3;
      m_bFeature0 = param1 != 0;
      return 0;
    case featureEnvMap: {
      if (!sized(kS3DEnvironmentMappingSize) || !data) return 3;
      S3DEnvironmentMapping block;
      std::memcpy(static_cast<void*>(&block), data, sizeof block);
      // The target map may be chosen by the block's own flags or by param1, so the two are merged
      // before the test.
      const uint32_t select = block.flags | uint32_t(param1);
      if (select & envMappingThirdImage) {
        m_pEnvImage3 = block.pImage;
        m_envLinks[2].Set(block.pImage);
      } else if (select & envMappingSecondMap) {
        m_envMap2 = block;
        // Keeps the selector bit in the stored flags even when it came only from param1;
        // GetOptionalFeature takes it off again.
        m_envMap2.flags |= envMappingSecondMap;
        m_envLinks[1].Set(block.pImage);
      } else {
        m_envMap = block;
        m_envLinks[0].Set(block.pImage);
      }
      return 0;
    }
    case featureOffsetBorder:
      if (size != kBorderBlockSize || !data) return 3;
      std::memcpy(&m_state.opbBorder, data, sizeof m_state.opbBorder);
      return 0;
    case 3:
    case 4:
    case 5:
      if (size != 4) return 3;
      *FeatureValue(m_state, feature) = param1;
      return 0;
    case featureContextSet: {
      if (size != kOptionalContextSetSize || !data) return 3;
      OptionalContextSet block;
      std::memcpy(static_cast<void*>(&block), data, sizeof block);
      // Only the groups named in the block's mask are taken over, so a partly filled block leaves
      // the other settings alone.
      CopyContextGroups(m_state, block);
      TrackShader(m_state.pShader);
      return 0;
    }
    case 8:
    case 9:
    case 10:
      if (size != 4 || !data) return 3;
      // Copied as bytes because data is an untyped pointer and need not be aligned for a float.
      std::memcpy(FeatureFloat(m_state, feature), data, 4);
      return 0;
    default:
      return -1;
  }
}

int32_t S3DRenderParameterContext::GetOptionalFeature(int32_t feature, int32_t param1, void* data, uint32_t size) {
  switch (feature) {
    case featureSRGB:
      // This feature can be read as one byte or as a 32-bit value; the size tells which one the
      // caller has room for.
      if (!data || (size != 4 && size != 1)) return 3;
      if (size == 1) {
        *static_cast<uint8_t*>(data) = m_bFeature0 ? 1 : 0;
      } else {
        const uint32_t value = m_bFeature0 ? 1 : 0;
        std::memcpy(data, &value, 4);
      }
      return 0;
    case featureEnvMap: {
      if (!data || size != kS3DEnvironmentMappingSize) return 3;
      ForgetGoneImages();
      S3DEnvironmentMapping block = m_envMap;
      // The third image has no block of its own, so it is returned in a copy of the first map's
      // block with image and flags replaced.
      if (uint32_t(param1) & envMappingThirdImage) {
        block.pImage = m_pEnvImage3;
        block.flags = envMappingThirdImage;
      } else if (uint32_t(param1) & envMappingSecondMap) {
        block = m_envMap2;
        block.flags &= ~envMappingSecondMap;
      }
      std::memcpy(data, static_cast<const void*>(&block), sizeof block);
      return 0;
    }
    case featureOffsetBorder:
      if (!data || size != kBorderBlockSize) return 3;
      std::memcpy(data, &m_state.opbBorder, sizeof m_state.opbBorder);
      return 0;
    case 3:
    case 4:
    case 5:
      if (!data || size != 4) return 3;
      std::memcpy(data, FeatureValue(m_state, feature), 4);
      return 0;
    case featureContextSet:
      if (!data || size != kOptionalContextSetSize) return 3;
      // Done before the copy, so that the block handed out does not carry the address of a shader
      // that has gone.
      ForgetGoneShader();
      std::memcpy(data, static_cast<const void*>(&m_state), sizeof m_state);
      return 0;
    case 8:
    case 9:
    case 10:
      if (!data || size != 4) return 3;
      std::memcpy(data, FeatureFloat(m_state, feature), 4);
      return 0;
    default:
      return -1;
  }
}

// ---- replaying into another context ----

void S3DRenderParameterContext::CopyParametersTo(S3DRenderContextInterface* other) {
  if (!other || other == this) return;
  // Drops images that have gone before their addresses are passed on below.
  ForgetGoneImages();
  other->SetPaintFlags(m_nPaintFlags);
  other->SetRayTracingParameter(&m_rayTracing);
  other->SetEnvironmentMappingImage(m_envMap.pImage, m_envMap.flags);
  other->SetEnvironmentMappingImage(m_pEnvImage3, envMappingThirdImage);
  other->SetEnvironmentMappingMatrix(m_envMap.matTexture);
  // Must come after SetEnvironmentMappingMatrix, which may write the first map's matrix into both
  // maps; this block then brings the second map's own matrix and flags.
  other->SetOptionalFeature(featureEnvMap, int32_t(envMappingSecondMap), &m_envMap2, kS3DEnvironmentMappingSize);
  ForgetGoneShader();
  other->SetOptionalFeature(featureContextSet, 0, &m_state, kOptionalContextSetSize);
  const uint32_t feature0 = m_bFeature0 ? 1 : 0;
  other->SetOptionalFeature(featureSRGB, int32_t(feature0), &feature0, 4);
  other->SetProjectionScreen(m_vScreen, m_zScale, m_pixelAspect);
  other->SetCamera(m_matCamera, m_vCamera);
  other->SetParallax(m_xParallax, m_zFocusRate, m_xScreenDelta);
  other->SetZClipRange(m_zMin, m_zMax);
  if (m_bPersMatrix) {
    other->SetPerspectiveMatrix(stereoViewRight, m_matPers[0], true);
    other->SetPerspectiveMatrix(stereoViewLeft, m_matPers[1], true);
  } else {
    other->EnablePerspectiveMatrix(false);
  }

  // The lights at their stored places; the ambient and multiplier entries
  // take the first free places.
  const List<S3DLightEntry>* lists[3] = {&m_vectorLights, &m_pointLights, &m_fogLights};
  // Finds the size of the original array from the highest stored place. For the input ambient,
  // vector, point the places are 1 and 2, which gives 3 slots, and a fourth is added for the
  // ambient colour.
  uint64_t slots = 0;
  for (const List<S3DLightEntry>* list : lists)
    for (uint32_t i = 0; i < list->count; ++i) slots = std::max<uint64_t>(slots, uint64_t(list->data[i].nReserved2[0]) + 1);
  const bool ambient = m_rgbAmbient != 0;
  const bool multiplier = m_rgbAmbientMul != 0x00FFFFFF;
  // One extra slot for each merged entry guarantees that the search for a hole below finds one
  // before the end of the array.
  slots += (ambient ? 1 : 0) + (multiplier ? 1 : 0);
  if (slots <= 0x7FFFFFFF / sizeof(S3DLightEntry)) {
    // Asks for at least one element, so that an empty set still gets a block and the call below
    // can clear the receiver's lights.
    auto* rebuilt = static_cast<S3DLightEntry*>(zsl_stub_malloc(size_t(slots ? slots : 1) * sizeof(S3DLightEntry)));
    if (rebuilt) {
      for (uint64_t i = 0; i < slots; ++i) {
        new (&rebuilt[i]) S3DLightEntry;
        rebuilt[i].typeLight = 0;  // a hole: skipped by every receiver
      }
      for (const List<S3DLightEntry>* list : lists)
        for (uint32_t i = 0; i < list->count; ++i) rebuilt[list->data[i].nReserved2[0]] = list->data[i];
      uint64_t next = 0;
      auto place = [&](const S3DLightEntry& entry) {
        while (rebuilt[next].typeLight != 0) ++next;
        rebuilt[next] = entry;
      };
      if (ambient) {
        S3DLightEntry entry;
        entry.typeLight = lightTypeAmbient;
        entry.rgbColor = m_rgbAmbient;
        entry.fpBrightness = 1.0f;
        place(entry);
      }
      if (multiplier) {
        S3DLightEntry entry;
        entry.typeLight = lightTypeAmbientMul;
        entry.rgbColor = m_rgbAmbientMul;
        entry.fpBrightness = 1.0f;
        place(entry);
      }
      uint32_t used = 0;
      // Cuts off unused holes at the end. In the example above the ambient entry fills place 0,
      // place 3 stays empty, and 3 entries are sent.
      for (uint64_t i = 0; i < slots; ++i)
        if (rebuilt[i].typeLight != 0) used = uint32_t(i + 1);
      other->SetLightEntries(rebuilt, used);
      zsl_stub_free(rebuilt);
    }
  }

  for (uint32_t i = 0; i < m_shadowMaps.count; ++i) {
    const ShadowMapEntry& entry = m_shadowMaps.data[i];
    // Adds to the maps the receiver already has. When this is repeated each frame, SetShadowMap
    // recognises an equal entry and does not store it twice.
    if (entry.pDepth) other->SetShadowMap(entry.idLight, entry.pDepth, entry.info, entry.pSecond);
  }
  other->SetFog(m_rgbFog, m_zFogNear, m_zFogFar);
  other->EnableFog(m_bFog);
  // Selecting the view may reattach one of the receiver's stereo targets, so it comes last, when
  // the other parameters are already in place.
  other->SelectParallaxView(m_nStereoView);
}

}  // namespace MirelGL

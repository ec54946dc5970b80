// MGLSpriteMultiView: a buffered sprite that keeps one off-screen buffer
// per secondary view (the two eyes of a head-mounted display, say), so
// that what it draws can differ per view. Its own buffer serves ordinary
// rendering (no producer); each MGLSecondaryViewProducer gets a
// SecondaryBuffer of its own, with per-view presentation settings:
// visible, an extra transparency and a 2x3 placement matrix per eye.
//
// Invariants:
// - The buffer map is sorted ascending by producer address; it owns its
//   buffers (removing an entry deletes the buffer).
// - The current buffer is the map's buffer of the current producer, or the
//   own buffer when that is a SecondaryBuffer and no producer is current,
//   or null. The sprite's update state and rectangle belong to the current
//   buffer: selecting another view saves them into the buffer left and
//   loads them from the buffer taken.
// - The producer rendering on a thread is that thread's
//   "MGLSecondaryViewProducer::Current" entry; FlushImage selects it,
//   OnAfterPaint selects no producer again.
// - Map, current producer and current buffer change only under the
//   sprite's sync lock.
//
// SecondaryBuffer stream form: the buffer's own record, then a state word
// (bit 0 visible, bit 1 valid), the left-eye image's width and height, and
// the two matrices (12 floats), all little-endian.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_array.h"

namespace MirelGL {

// One eye of SetSecondaryMatricesFromView: the view's rotation (three
// rows), translation, projection centre and focal factor.
struct MGLSecondaryEyeView {
  float rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float translation[3] = {0, 0, 0};
  float cx = 0.0f;
  float cy = 0.0f;
  float focal = 1.0f;
};

class MGLSpriteMultiView : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteMultiView, MGLSprite)
 public:
  class SecondaryBuffer : public MGLSprite::Buffer {
    ZSL_DECLARE_CLASS(SecondaryBuffer, MGLSprite::Buffer)
   public:
    static constexpr uint32_t kStateVisible = 0x1;
    static constexpr uint32_t kStateValid = 0x2;
    static constexpr uint32_t kExtraStreamBytes = 4 + 8 + 48;
    // The multisample bits, which make the buffer paint into resolve images.
    static constexpr uint64_t kMultisampleFlags = 0x600;

    explicit SecondaryBuffer(int32_t deviceKind = kDefaultDeviceKind);
    ~SecondaryBuffer() override;

    // A render context of kind 1; images of the source's colour size when
    // the source is valid; a clean update state.
    MGLObject* Duplicate() override;
    ZSLResult WriteData(MSystem::SFileInterface* file) override;
    ZSLResult ReadData(MSystem::SFileInterface* file) override;

    // Creates the images at one size; valid = success.
    int32_t CreateImages(int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags,
                         bool zbuffer, bool stereo);
    // Colour and left-eye images at their own sizes (the left eye only when
    // it can be made), a depth image over both; 1 when the colour image
    // cannot be made.
    int32_t CreateImages(MGLSize color, MGLSize left, uint32_t format, uint32_t depth, uint64_t flags,
                         bool zbuffer);

    bool IsValid() const { return m_bValid; }
    void SetVisible(bool visible) { m_bVisible = visible; }
    bool IsVisible() const { return m_bVisible; }
    void SetTransparency(int32_t t) { m_nTransparency = t; }
    int32_t GetTransparency() const { return m_nTransparency; }
    // 0, or 1 for an index above 1.
    int32_t SetMatrix(uint32_t index, const MGLAffine& matrix);
    // Matrix 1 for eye 1, matrix 0 for every other eye.
    const MGLAffine& GetMatrix(int32_t eye) const { return m_matrices[eye == 1 ? 1 : 0]; }
    int32_t GetUpdateState() const { return m_nUpdateState; }
    MGLImageRect GetUpdateRect() const { return m_rectUpdate; }
    // The left-eye size the buffer was made or read with.
    MGLSize GetLeftEyeSize() const { return m_sizeLeft; }
    // Owned; the old data is deleted.
    void SetAttachedData(MGLObject* data);
    MGLObject* GetAttachedData() const { return m_pData; }

   private:
    friend class MGLSpriteMultiView;

    bool m_bValid = false;
    bool m_bVisible = true;
    int32_t m_nUpdateState = 0;
    MGLImageRect m_rectUpdate{0, 0, -1, -1};
    int32_t m_nTransparency = 0;
    MGLAffine m_matrices[2];
    MGLSize m_sizeLeft;
    MGLObject* m_pData = nullptr;
  };

  MGLSpriteMultiView() = default;
  MGLSpriteMultiView(const MGLSpriteMultiView&) = delete;
  MGLSpriteMultiView& operator=(const MGLSpriteMultiView&) = delete;
  ~MGLSpriteMultiView() override;

  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void FlushImage(int32_t eye) override;
  void OnAfterPaint(int32_t eye) override;
  void PostUpdate(const MGLImageRect* rect) override;
  bool GetTransformation(MGLPaintParam* param, MGLAffine* matrix, const Virtual3DParam* parent3D,
                         int32_t eye) override;
  int32_t CreateBuffer(int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags, bool zbuffer,
                       bool stereo, int32_t deviceKind) override;
  void ReleaseBuffer() override;
  int32_t SetRenderDevice(S3DRenderContextInterface* device) override;
  Buffer* GetBuffer() override;

  // ---- Virtual operations after the sprite's ----
  virtual int32_t SelectSecondaryView(MGLSecondaryViewProducer* producer);
  virtual int32_t CreateSecondaryBuffer(MGLSize color, MGLSize left, uint32_t format, uint32_t depth,
                                        uint64_t flags, bool zbuffer, int32_t deviceKind);
  // After a buffer of the current view was made or read back.
  virtual void OnSecondaryBufferCreated(SecondaryBuffer* buffer, MGLSize color, MGLSize left, uint32_t format,
                                        uint32_t depth, uint64_t flags, bool zbuffer, bool stereo);
  // Before the current view's buffer goes, when it holds attached data.
  virtual void OnReleaseSecondaryData(MGLObject* data);

  SecondaryBuffer* FindSecondaryBuffer(MGLSecondaryViewProducer* producer);
  SecondaryBuffer* PrepareSecondaryBuffer(int32_t deviceKind);
  SecondaryBuffer* GetCurrentSecondaryBuffer() const { return m_pCurrentBuffer; }
  MGLSecondaryViewProducer* GetCurrentProducer() const { return m_pCurrentProducer; }
  // The current buffer's attached data (read under the sprite lock: a
  // render thread may select or release buffers meanwhile).
  MGLObject* GetSecondaryData() const;
  int32_t SetSecondaryVisible(bool visible);
  bool IsSecondaryVisible() const;
  int32_t SetSecondaryTransparency(int32_t transparency);
  int32_t GetSecondaryTransparency() const;
  int32_t SetSecondaryMatrices(const MGLAffine matrices[2]);
  // min(count, 2) matrices of the current buffer; their number.
  uint32_t GetSecondaryMatrices(MGLAffine* matrices, uint32_t count) const;
  // Both matrices from a 3D position seen by the two eyes: 0, or 1 when the
  // sprite has no transformation, the position is not in front of an eye,
  // a matrix would not be finite, an array is missing, or no buffer can be
  // prepared (nothing is stored then).
  int32_t SetSecondaryMatricesFromView(const MGLSecondaryEyeView views[2], const float position[3],
                                       const float anchor[2], const float scale[2]);
  // Arguments for SetSecondaryMatricesFromView that centre the image
  // straight ahead at the distance, size pixels wide: 0, or 1 without an
  // image or an array.
  int32_t GetCenteredPlacement(const MGLSecondaryEyeView views[2], float size, float distance, float position[3],
                               float anchor[2], float scale[2]);
  uint32_t GetSecondaryBufferCount() const { return m_map.GetLength(); }

 private:
  struct Entry {
    MGLSecondaryViewProducer* producer;
    SecondaryBuffer* buffer;
  };
  // The index of the producer's entry, or where it would go (*found false).
  uint32_t Search(MGLSecondaryViewProducer* producer, bool* found) const;
  // The sprite's image references on the buffer's images.
  void ShowImagesOf(Buffer* buffer);
  void SaveUpdateState();

  MSystem::SArray<Entry> m_map;
  MGLSecondaryViewProducer* m_pCurrentProducer = nullptr;
  SecondaryBuffer* m_pCurrentBuffer = nullptr;
};

}  // namespace MirelGL

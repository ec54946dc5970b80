// The image procedures of one source image: the repeater ("image_rep"),
// the channel inverter ("image_inverser") and the bump-to-normal converter
// ("bump_normal").
//
// All three name their source as property 0 ("ref_image") and read its
// selected frame only. A run answers 5 while the source's container is
// pending and 1 when the source has no image, or when its container is the
// procedure's own; nothing is made then. Their CollectSourceBuffers is the
// store's CollectImageBuffers of the source name.
//
// The repeater tiles the source x_repeat by y_repeat times (each 1..32)
// and makes the source's buffer a view of the first tile, then re-attaches
// the buffers already viewing the source (the source's own procedure's
// list) to the new image's buffer; rebinding and re-attaching run under
// MSystem::g_csmutexGlobal without a release in between, so no view is left
// on a record that has itself become a view. A result past the image
// limits (a side above mglImageMaxSide or a pixel block above
// mglImageMaxBlockBytes, computed in 64 bits) answers 1 and changes
// nothing. The inverter and the converter leave the source alone.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/procedures/s3d_resource_procedure.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

// The shared part: the source name and its look-up.
class S3DSingleSourceImageProc : public S3DResourceProcedureFrame<S3DSceneComposer::ImageRsrcProcedure> {
 public:
  static constexpr uint32_t propSource = 0;

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  // Index 0: the names of the composer's images (none without a
  // composer), true; other indexes false.
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  ZSLResult CollectSourceBuffers(S3DSceneComposer::ResourceAssets* store,
                                 MSystem::SArray<MGLImageBuffer*>& buffers) override;

 protected:
  // The keyword and the class's own properties after property 0.
  S3DSingleSourceImageProc(const char16_t* keyword, const PROPERTY_DESCRIPTOR* own, uint32_t count);
  // 0 with the source image; 5 pending; 1 missing or the procedure's own.
  ZSLResult FindSource(S3DSceneComposer::ResourceAssets* store, MGLImageObject*& image);
  // bufferSampleTiling, with the mipmap and compression flags when set.
  static uint64_t TextureFlags(bool mipmap, bool compressed);

  MSystem::SString m_source;
};

class S3DRsrcImageRepeaterProc : public S3DSingleSourceImageProc {
  ZSL_DECLARE_CLASS(S3DRsrcImageRepeaterProc, S3DSceneComposer::ImageRsrcProcedure)
 public:
  enum : uint32_t { propXRepeat = 1, propYRepeat, propCount };

  S3DRsrcImageRepeaterProc();
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  ZSLResult Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets* store) override;

 private:
  int32_t m_xRepeat = 2;
  int32_t m_yRepeat = 2;
};

class S3DRsrcImageNormalInverseProc : public S3DSingleSourceImageProc {
  ZSL_DECLARE_CLASS(S3DRsrcImageNormalInverseProc, S3DSceneComposer::ImageRsrcProcedure)
 public:
  enum : uint32_t { propMipmap = 1, propCompressed, propChannel0, propChannel1, propChannel2, propChannel3, propCount };

  S3DRsrcImageNormalInverseProc();
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  ZSLResult Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets* store) override;

 private:
  bool m_mipmap = false;
  bool m_compressed = false;
  bool m_invert[4] = {false, true, false, false};  // red, green, blue, alpha
};

class S3DRsrcImageBumpNormalProc : public S3DSingleSourceImageProc {
  ZSL_DECLARE_CLASS(S3DRsrcImageBumpNormalProc, S3DSceneComposer::ImageRsrcProcedure)
 public:
  enum : uint32_t { propMipmap = 1, propCompressed, propHeight, propCount };

  S3DRsrcImageBumpNormalProc();
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  ZSLResult Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets* store) override;

 private:
  double m_height = 1.0;
  bool m_mipmap = false;
  bool m_compressed = false;
};

}  // namespace MirelGL

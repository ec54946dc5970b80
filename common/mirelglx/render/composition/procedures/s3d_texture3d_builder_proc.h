// MirelGL::S3DRsrc3DTextureBuilderProc ("texture3d_builder"): stacks every
// frame of its source images, in order, as the slices of one multi-frame
// image used as a 3D texture or a texture array. The pixels are copied:
// the sources stay as they are and nothing of the result is shared.
//
// The slices take the largest width and the largest height among the
// frames; a smaller frame fills the top-left corner of its slice, the rest
// stays 0. A result past the image limits (side, bytes, frame count) is
// not made: the answer is 1 and nothing has changed but the sources'
// format conversions.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/procedures/s3d_resource_procedure_references.h"

namespace MirelGL {

class S3DRsrc3DTextureBuilderProc : public S3DReferenceImageProcedure {
  ZSL_DECLARE_CLASS(S3DRsrc3DTextureBuilderProc, S3DSceneComposer::ImageRsrcProcedure)
 public:
  static constexpr const char16_t* kKeyword = u"texture3d_builder";
  enum Property : uint32_t { propTexArray, propMipmap, propCompressed, propRefCount, propHead };
  // The image-object buffer flags asked for.
  static constexpr uint64_t kVolumeFlags = 0x21000;  // bufferSampleTiling | bufferTexture3D
  static constexpr uint64_t kArrayFlags = 0x22000;   // bufferSampleTiling | texture array
  static constexpr uint64_t kMipmapFlag = 0x20;
  static constexpr uint64_t kCompressedFlag = 0x800;
  static constexpr int64_t kDurationMs = 1000;

  S3DRsrc3DTextureBuilderProc();
  ~S3DRsrc3DTextureBuilderProc() override;

  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;

  // The buffer flags the result is created with.
  uint64_t GetResultFlags() const;

  ZSLResult Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets* store) override;
  // Lists nothing: the result shares no buffer with the sources.
  ZSLResult CollectSourceBuffers(S3DSceneComposer::ResourceAssets* store,
                                 MSystem::SArray<MGLImageBuffer*>& buffers) override;

 private:
  bool m_texArray = false;
  bool m_mipmap = true;
  bool m_compressed = true;
};

}  // namespace MirelGL

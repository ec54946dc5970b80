// MirelGL::S3DResourceAtlasTextureProc ("atlas_texture"): packs every frame
// of up to 128 source images into one texture and makes each source
// frame's buffer a view of its place there, so that everything drawing
// from the sources draws from the atlas afterwards.
//
// Each frame takes a place 2 pixels wider and higher than itself: the
// frame at +1, its border repeated into the margin when "clamp_border" is
// set or the frame has no alpha, else a transparent margin. Nothing is
// rebound before every source was found ready and the atlas was made; a
// frame that gets no place (the area may not grow past mglImageMaxSide)
// keeps its own pixels.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/procedures/s3d_resource_procedure_references.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

class S3DResourceAtlasTextureProc : public S3DReferenceImageProcedure {
  ZSL_DECLARE_CLASS(S3DResourceAtlasTextureProc, S3DSceneComposer::ImageRsrcProcedure)
 public:
  static constexpr const char16_t* kKeyword = u"atlas_texture";
  enum Property : uint32_t { propInitWidth, propInitHeight, propSizePOT, propClampBorder, propRefCount, propHead };

  S3DResourceAtlasTextureProc();
  ~S3DResourceAtlasTextureProc() override;

  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;

  ZSLResult Run(ZSLObject*& object, S3DSceneComposer::ResourceAssets* store) override;
  // The buffers of every source frame, after the lists of the sources'
  // own image procedures.
  ZSLResult CollectSourceBuffers(S3DSceneComposer::ResourceAssets* store,
                                 MSystem::SArray<MGLImageBuffer*>& buffers) override;

 private:
  int32_t m_initWidth = 128;
  int32_t m_initHeight = 128;
  bool m_sizePOT = false;
  bool m_clampBorder = false;
};

}  // namespace MirelGL

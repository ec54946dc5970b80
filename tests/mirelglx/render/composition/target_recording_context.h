// A render context that records each image draw of an effect with what it
// ran with: the context's name, the image, its transparency, the custom
// shader, the transform and clip, and the draw buffers attached. It keeps
// the device, draw buffers and custom shader it is given, as a real
// context does.
#pragma once
#include <string>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"

namespace effect_test {

class TargetRecordingContext : public MirelGL::S3DRenderContext {
 public:
  struct Draw {
    std::string on;  // the recording context's name
    MirelGL::MGLImageObject* image;
    int32_t transparency;
    MSystem::SObject* shader;
    bool affine;  // a transform was given
    MirelGL::MGLAffine transform;
    MirelGL::MGLImageRect rect;
    std::vector<MirelGL::MGLImageObject*> targets;
  };
  // Draws go to out when given, else to the context's own list.
  explicit TargetRecordingContext(std::string name = "", std::vector<Draw>* out = nullptr)
      : m_name(std::move(name)), m_pDraws(out ? out : &draws) {}
  int32_t DrawImage(const MirelGL::MGLPaintParam& param, MirelGL::MGLImageObject* image,
                    const MirelGL::MGLImageRect* rect) override {
    m_pDraws->push_back(Draw{m_name, image, param.nTransparency, shader, param.pAffine != nullptr,
                             param.pAffine ? *param.pAffine : MirelGL::MGLAffine(),
                             rect ? *rect : MirelGL::MGLImageRect(), targets});
    return 0;
  }
  MirelGL::S3DRenderDevice* GetRenderDevice(uint64_t) override { return device; }
  int32_t AttachMultiTargetImages(MirelGL::MGLImageObject* const* list, uint32_t count) override {
    targets.assign(list, list + (list ? count : 0));
    return 0;
  }
  MirelGL::MGLImageObject* const* GetMultiTargetImages(uint32_t* count) override {
    *count = uint32_t(targets.size());
    return targets.data();
  }
  void AttachCustomShader(MSystem::SObject* s) override { shader = s; }
  MSystem::SObject* GetCustomShader() override { return shader; }

  MirelGL::S3DRenderDevice* device = nullptr;
  std::vector<Draw> draws;
  std::vector<MirelGL::MGLImageObject*> targets;
  MSystem::SObject* shader = nullptr;

 private:
  std::string m_name;
  std::vector<Draw>* m_pDraws;
};

}  // namespace effect_test

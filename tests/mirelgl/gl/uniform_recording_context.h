// A render context that records the custom-shader uniforms a program
// hands it, in order: the name, type and count of each, its float values,
// or for a sampler the image pointer it was given.
#pragma once
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"

namespace test_support {

class UniformRecordingContext : public MirelGL::S3DRenderContext {
 public:
  using Value = MirelGL::S3DShaderUniformValue;
  struct Entry {
    std::u16string name;
    int32_t type;
    uint32_t count;
    std::vector<float> floats;
    const void* pointer;
  };
  void SetCustomShaderUniform(const char16_t* id, int32_t type, const void* data, uint32_t count) override {
    Entry e{id, type, count, {}, nullptr};
    if (type == Value::typeSampler) {
      e.pointer = *static_cast<MirelGL::MGLImageObject* const*>(data);
    } else {
      const auto* f = static_cast<const float*>(data);
      e.floats.assign(f, f + Value::ElementSize(type) / 4 * count);
    }
    entries.push_back(e);
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const Entry& e : entries) names.push_back(e.name);
    return names;
  }
  std::vector<Entry> entries;
};

}  // namespace test_support

// A render context drawing into a 100 x 100 32-bit target (and a depth image
// of the same size) under one set of processor forms, with a helper that
// draws a screen-space polygon at the focal distance.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "simd/zgl_image_buffer.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "tests/simd/processor_forms.h"

template <Forms kForms>
class RenderTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = zglCreateRenderKernel();
    ASSERT_NE(r, nullptr);
    pixels.assign(100 * 100, 0x00112233);
    depthPixels.assign(100 * 100, ZGL_FAR_DEPTH_BITS);
    Image(&target, pixels.data());
    Image(&depth, depthPixels.data());
    Attach(false);
  }
  void TearDown() override {
    for (auto* t : textures) zglDeleteImageBuffer(t);
    r->slots.Release(r);
  }
  static void Image(ZGL_IMAGE_INFO* i, uint32_t* p) {
    i->size = ZGL_IMAGE_INFO_PLAIN;
    i->pixels = reinterpret_cast<uint8_t*>(p);
    i->width = i->height = 100;
    i->bitsPerPixel = 32;
    i->pitch = 400;
  }
  void Attach(bool withDepth) {
    const float projection[3] = {50, 50, 100};
    r->slots.AttachTarget(r, &target, nullptr, withDepth ? &depth : nullptr, projection);
  }
  // A screen-space polygon at the focal distance (z = focal); set up only.
  int32_t SetUpPolygon(std::vector<float> xy, std::vector<uint32_t> colours, int32_t t = 0,
                       const ZGL_IMAGE_INFO* tex = nullptr, std::vector<float> uv = {}, uint32_t flags = 0) {
    std::vector<float> v;
    for (size_t i = 0; i < xy.size(); i += 2) v.insert(v.end(), {xy[i], xy[i + 1], 0, 0});
    E3D_DRAW_POLYGON p{};
    p.flags = E3D_DRAW_Z_FOCAL | flags;
    p.transparency = t;
    p.texture = tex;
    p.list.count = int32_t(xy.size() / 2);
    p.list.vertices = v.data();
    p.list.colors = colours.empty() ? nullptr : colours.data();
    p.list.texcoords = uv.empty() ? nullptr : uv.data();
    return r->slots.DrawPolygon(r, &p);
  }
  // The same polygon set up and drawn.
  int32_t Draw(std::vector<float> xy, std::vector<uint32_t> colours, int32_t t = 0, const ZGL_IMAGE_INFO* tex = nullptr,
               std::vector<float> uv = {}, uint32_t flags = 0) {
    if (int32_t code = SetUpPolygon(xy, colours, t, tex, uv, flags)) return code;
    return r->slots.DrawPrimitive(r);
  }
  uint32_t Px(int x, int y) const { return pixels[size_t(y) * 100 + x]; }

  ScopedForms forms{kForms};
  RenderKernelTable* r = nullptr;
  std::vector<uint32_t> pixels, depthPixels;
  ZGL_IMAGE_INFO target{}, depth{};
  std::vector<ZGL_IMAGE_INFO*> textures;
};

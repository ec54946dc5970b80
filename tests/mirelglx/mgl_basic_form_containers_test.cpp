// The sub-form's mask composition: the nested form's buffer shown through
// a mask image by the software renderer's alpha-texture stage.
#include "common/mirelglx/sprite/mgl_basic_form_containers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "system/s_thread.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {
namespace mgl_basic_form_containers_test {

using Form = MGLBasicForm;

// Nested form, masks and result share this side length, so a mask column maps to the same column
// of the picture.
constexpr int32_t kSide = 32;
constexpr uint32_t kColour = 0xFF3080C0;
// Mask bands along x: [0, 11) 255, [11, 22) 128, [22, 32) 0.
constexpr int32_t kEdges[2] = {11, 22};
constexpr uint32_t kBandLevels[3] = {255, 128, 0};

// The upper bounds are exclusive: column 10 is band 0, 11 is band 1 and 22 is band 2.
int Band(int32_t x) { return x < kEdges[0] ? 0 : x < kEdges[1] ? 1 : 2; }
// True for columns 9 to 12 and 20 to 23, the two on either side of each band change. The exact
// comparison leaves them out.
bool NearEdge(int32_t x) {
  for (int32_t e : kEdges)
    if (x >= e - 2 && x < e + 2) return true;
  return false;
}

// The alpha-texture stage: every channel of the texel times (m + 1) >> 8,
// drawn over the cleared image.
uint32_t Masked(uint32_t texel, uint32_t m) {
  // Adding 1 makes 255 an exact identity (256 / 256), while 0 gives a factor of 1, which the shift
  // by 8 reduces to nothing for every channel.
  const uint32_t f = m + 1;
  // Handles two channels per multiplication; 255 * 256 still fits in 16 bits, so none spills into
  // its neighbour. Alpha and green are shifted down first and land back in place by themselves.
  // With m = 128, 0xFF3080C0 becomes 0x80184060.
  return ((((texel & 0x00FF00FF) * f) >> 8) & 0x00FF00FF) | ((((texel >> 8) & 0x00FF00FF) * f) & 0xFF00FF00);
}

void MakeMask(MGLImage& mask, bool grey) {
  ASSERT_EQ(mask.CreateImage(kSide, kSide, grey ? formatGray : formatARGB, grey ? 8 : 32, 0), 0);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      const uint32_t a = kBandLevels[Band(x)];
      // The level goes into all four bytes, 128 giving 0x80808080, so the mask has the same
      // strength whether alpha or colour is read.
      const uint32_t value = grey ? a : (a << 24 | a << 16 | a << 8 | a);
      ASSERT_EQ(mask.SetPixel(x, y, &value), 0);
    }
}

std::vector<uint32_t> Pixels(MGLImageObject* image) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      // A non-zero filler, so a pixel that GetPixel does not write cannot pass for a cleared one.
      uint32_t p = 0xDEADBEEF;
      image->GetPixel(&p, x, y);
      out.push_back(p);
    }
  return out;
}

// A sub-form over a nested form that one opaque colour fills.
class MaskedSubForm : public ::testing::Test {
 protected:
  // Stock threads are released first so that blocks they hold do not blur the comparison between
  // start and end.
  static uint32_t UsedBlocks() {
    MSystem::SThread::ReleaseStockThreads();
    return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  }
  void SetUp() override {
    // Taken before the first allocation, so everything the fixture and the test create is covered
    // by the check in TearDown.
    m_used = UsedBlocks();
    m_pColour = new MGLImage;
    ASSERT_EQ(m_pColour->CreateImage(kSide, kSide, formatARGB, 32, 0), 0);
    m_pColour->FillImage(&kColour, nullptr);
    m_sub = new Form::SubForm;
    auto* nested = new Form;
    nested->SetRect(MGLImageRect(0, 0, kSide, kSide));
    auto* image = new Form::Image;
    image->SetImage(m_pColour);
    nested->AddItem(image, u"c");
    m_sub->SetForm(nested);
  }
  void TearDown() override {
    // Deleting the sub-form also frees the nested form and its item, but not the colour image,
    // which the item merely points to. That is why the image is deleted separately, and last.
    delete m_sub;
    delete m_pColour;
    EXPECT_EQ(UsedBlocks(), m_used);
  }
  // The image the sub-form adds to a list when painted.
  MGLImageObject* PaintOnce(uint32_t* count = nullptr) {
    MGLDrawImageParamList list;
    m_sub->Paint(&list);
    if (count) *count = list.GetCount();
    // Null stands for any list that does not hold exactly one image, so a test comparing the
    // result also checks the count.
    return list.GetCount() == 1 ? list.Images()[0] : nullptr;
  }

  MGLImage* m_pColour = nullptr;
  Form::SubForm* m_sub = nullptr;
  uint32_t m_used = 0;
};

TEST_F(MaskedSubForm, BandsShowTheColourThroughTheMask) {
  std::vector<uint32_t> pictures[2];
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "8-bit grey mask" : "32-bit mask with alpha");
    MGLImage mask;
    MakeMask(mask, grey);
    ASSERT_EQ(m_sub->SetMaskImage(&mask), 0);
    EXPECT_TRUE(m_sub->IsMasked());
    EXPECT_TRUE(m_sub->IsBuffered());
    EXPECT_EQ(m_sub->GetMaskImage(), &mask);
    // The nested form has to be marked as changed for its content to be drawn into the buffer
    // again.
    m_sub->GetNestedForm()->SetRedraw();
    MGLImageObject* shown = PaintOnce();
    ASSERT_EQ(shown, m_sub->GetMaskedImage());
    const std::vector<uint32_t> px = Pixels(shown);
    for (int32_t y = 2; y < kSide - 2; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        if (NearEdge(x)) continue;
        EXPECT_EQ(px[y * kSide + x], Masked(kColour, kBandLevels[Band(x)])) << x << "," << y;
      }
    // Column 3 lies under level 255 and keeps the colour exactly; column 28 lies under level 0 and
    // loses its alpha too.
    EXPECT_EQ(px[5 * kSide + 3], kColour);
    EXPECT_EQ(px[5 * kSide + 28], 0u);
    pictures[grey] = px;
    // Drops the buffers and the mask, so the second kind of mask starts from nothing.
    m_sub->ReleaseBuffers();
  }
  EXPECT_EQ(pictures[0], pictures[1]);
}

TEST_F(MaskedSubForm, MaterialAndImages) {
  MGLImage mask;
  MakeMask(mask, false);
  ASSERT_EQ(m_sub->SetMaskImage(&mask), 0);
  S3DMaterial* m = m_sub->GetMaskMaterial();
  EXPECT_EQ(m->SurfaceAttribute().flagsShading, 0x801400u);
  EXPECT_EQ(m->SurfaceAttribute().nDiffusion, 256);
  // The material takes the nested form's buffer as its colour and the mask as its alpha; the
  // result is drawn into the masked image.
  EXPECT_EQ(m->GetTexture(0), m_sub->GetBufferImage());
  EXPECT_EQ(m->GetTextureType(0), textureDiffusion);
  EXPECT_EQ(m->GetTexture(1), &mask);
  EXPECT_EQ(m->GetTextureType(1), textureAlpha);
  EXPECT_EQ(m->GetTextureApplication(1), 1.0f);
  EXPECT_EQ(m->GetTextureParameter(1), 0.0f);
  // Both images are memory images of the mask's size.
  for (MGLImage* image : {m_sub->GetBufferImage(), m_sub->GetMaskedImage()}) {
    MGLImageInfo info;
    ASSERT_EQ(image->GetImageInfo(&info), 0);
    EXPECT_EQ(info.width, kSide);
    EXPECT_EQ(info.depth, 32u);
    EXPECT_EQ(image->GetBufferFlags() & MGLImageObject::bufferOnDeviceOnly, 0u);
  }
}

TEST_F(MaskedSubForm, NullMaskAndReleasedBuffers) {
  MGLImage mask;
  MakeMask(mask, false);
  // A null mask changes nothing.
  EXPECT_EQ(m_sub->SetMaskImage(nullptr), 3);
  EXPECT_FALSE(m_sub->IsMasked());
  EXPECT_FALSE(m_sub->IsBuffered());
  ASSERT_EQ(m_sub->SetMaskImage(&mask), 0);
  // Null is refused with 3 and the current mask stays. Removing a mask is done with
  // ReleaseBuffers.
  EXPECT_EQ(m_sub->SetMaskImage(nullptr), 3);
  EXPECT_TRUE(m_sub->IsMasked());
  EXPECT_EQ(m_sub->GetMaskImage(), &mask);
  // Released: neither buffered nor masked; the nested form paints itself.
  m_sub->ReleaseBuffers();
  EXPECT_FALSE(m_sub->IsMasked());
  EXPECT_FALSE(m_sub->IsBuffered());
  EXPECT_EQ(m_sub->GetMaskImage(), nullptr);
  // The material must let go of the mask as well, or it would keep pointing at an image that may
  // soon be deleted.
  EXPECT_EQ(m_sub->GetMaskMaterial()->GetTexture(1), nullptr);
  EXPECT_EQ(PaintOnce(), m_pColour);
}

// Every operation called again: a mask of another size first, released
// twice, and a mask that has a size but no pixel memory (a device-only
// image) samples nothing out of bounds.
TEST_F(MaskedSubForm, SecondCallsAndAMaskWithoutPixels) {
  MGLImage mask, small;
  MakeMask(mask, false);
  m_sub->GetNestedForm()->SetRedraw();
  ASSERT_EQ(m_sub->SetMaskImage(&mask), 0);
  // Kept as the reference: after the detour through a smaller mask, the same mask must give the
  // same picture.
  const std::vector<uint32_t> want = Pixels(PaintOnce());
  ASSERT_EQ(small.CreateImage(kSide / 2, kSide / 2, formatARGB, 32, 0), 0);
  ASSERT_EQ(m_sub->SetMaskImage(&small), 0);
  // Setting a mask of another size makes the images anew, here 16 wide, and the next call brings
  // them back to 32.
  EXPECT_EQ(m_sub->GetMaskedImage()->GetWidth(), kSide / 2);
  m_sub->GetNestedForm()->SetRedraw();
  PaintOnce();
  ASSERT_EQ(m_sub->SetMaskImage(&mask), 0);
  EXPECT_EQ(m_sub->GetBufferImage()->GetWidth(), kSide);
  m_sub->GetNestedForm()->SetRedraw();
  EXPECT_EQ(Pixels(PaintOnce()), want);
  m_sub->ReleaseBuffers();
  m_sub->ReleaseBuffers();
  EXPECT_FALSE(m_sub->IsMasked());
  EXPECT_FALSE(m_sub->IsBuffered());
  EXPECT_EQ(PaintOnce(), m_pColour);
  MGLImage deviceOnly;
  ASSERT_EQ(deviceOnly.CreateImage(kSide, kSide, formatARGB, 32, MGLImageObject::bufferOnDeviceOnly, 1), 0);
  // Refusing such a mask is allowed too. If it is accepted, painting has to work, but the pixels
  // are not compared.
  if (m_sub->SetMaskImage(&deviceOnly) == 0) {
    m_sub->GetNestedForm()->SetRedraw();
    EXPECT_EQ(PaintOnce(), m_sub->GetMaskedImage());
  }
  m_sub->ReleaseBuffers();
}

TEST_F(MaskedSubForm, AMaskThatDiesLeavesTheMaskedImageCleared) {
  auto* mask = new MGLImage;
  MakeMask(*mask, false);
  ASSERT_EQ(m_sub->SetMaskImage(mask), 0);
  delete mask;
  // The sub-form does not own its mask and notices when it is deleted, so no dangling pointer is
  // left.
  EXPECT_EQ(m_sub->GetMaskImage(), nullptr);
  m_sub->GetNestedForm()->SetRedraw();
  MGLImageObject* shown = PaintOnce();
  ASSERT_EQ(shown, m_sub->GetMaskedImage());
  // The masked image is still what gets painted, but fully transparent: losing the mask does not
  // uncover the nested form.
  for (uint32_t p : Pixels(shown)) ASSERT_EQ(p, 0u);
}

TEST_F(MaskedSubForm, UnmaskedBufferKeepsItsPixels) {
  ASSERT_EQ(m_sub->CreateBuffer(kSide, kSide, 0, 0), 0);
  MGLImageObject* shown = PaintOnce();
  ASSERT_EQ(shown, m_sub->GetBufferImage());
  // Without a mask there are no bands and no edges to skip, so every pixel must match exactly.
  for (uint32_t p : Pixels(shown)) ASSERT_EQ(p, kColour);
}

}  // namespace
}  // namespace MirelGL

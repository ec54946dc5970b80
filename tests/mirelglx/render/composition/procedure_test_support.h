// Shared helpers of the resource procedure tests: images of known pixels,
// a store holding them, procedures that wait a number of rounds, and the
// engine heap's block count.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_heap.h"

namespace procedure_test {

using MirelGL::MGLImage;
using MirelGL::MGLImageObject;
using Assets = MirelGL::S3DSceneComposer::ResourceAssets;
using Procedure = MirelGL::S3DSceneComposer::ResourceProcedure;
using ImageProcedure = MirelGL::S3DSceneComposer::ImageRsrcProcedure;

inline uint32_t HeapBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// The pixel the test images hold at (x, y) of frame f: every pixel differs
// within 256 x 256 and 16 frames, alpha opaque.
inline uint32_t PatternPixel(int32_t x, int32_t y, uint32_t f) {
  return 0xFF000000u | (uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | ((f * 16 + 1) & 0xFF);
}

// A w x h image of frames frames in format (formatARGB 32 bits unless
// given) holding PatternPixel, converted to the format; null on failure.
inline MGLImage* MakeImage(int32_t w, int32_t h, uint32_t frames = 1, uint32_t format = MirelGL::formatARGB,
                           uint32_t depth = 32) {
  auto* image = new MGLImage;
  if (image->CreateImage(w, h, format, depth, 0, frames, 0) != 0) {
    delete image;
    return nullptr;
  }
  for (uint32_t f = 0; f < frames; ++f) {
    image->SelectFrame(f, 0);
    MirelGL::MGLImageBuffer* b = image->GetBuffer();
    const bool direct = format == MirelGL::formatARGB && depth == 32 && b && b->pixels;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t argb = PatternPixel(x, y, f);
        if (direct)  // 32-bit words 0xAARRGGBB: the fast way for large images
          std::memcpy(b->pixels + int64_t(y) * b->info.pitchLine + int64_t(x) * 4, &argb, 4);
        else
          image->SetPixelARGB(x, y, &argb);
      }
  }
  image->SelectFrame(0, 0);
  return image;
}

// The pixel of the selected frame as formatARGB (0xDEADBEEF outside).
inline uint32_t PixelAt(MGLImageObject* image, int32_t x, int32_t y) {
  MirelGL::MGLImageBuffer* b = image->GetBuffer();
  if (b && b->pixels && b->info.format == MirelGL::formatARGB && b->info.depth == 32 && x >= 0 && y >= 0 &&
      x < b->info.width && y < b->info.height) {
    uint32_t word;  // the fast way for large images: 32-bit words 0xAARRGGBB
    std::memcpy(&word, b->pixels + int64_t(y) * b->info.pitchLine + int64_t(x) * 4, 4);
    return word;
  }
  uint32_t argb = 0xDEADBEEFu;
  image->GetPixelARGB(&argb, x, y);
  return argb;
}

// A procedure that answers pending for its first rounds, then makes a copy
// of its pattern image (w x h).
class WaitingProcedure : public ImageProcedure {
 public:
  WaitingProcedure(int rounds, int32_t w, int32_t h) : m_rounds(rounds), m_w(w), m_h(h) {}
  void SetComposer(MirelGL::S3DSceneComposer*) override {}
  void ReadOptions(const MSystem::SXMLDocument&) override {}
  void WriteOptions(MSystem::SXMLDocument&) override {}
  ZSLResult Run(ZSLObject*& object, Assets*) override {
    object = nullptr;
    if (m_rounds-- > 0) return kResultPending;
    object = MakeImage(m_w, m_h);
    return object ? 0 : 1;
  }
  ZSLResult CollectSourceBuffers(Assets*, MSystem::SArray<MirelGL::MGLImageBuffer*>&) override { return 0; }

 private:
  int m_rounds;
  int32_t m_w;
  int32_t m_h;
};

// Adds an image resource to the store (which owns it from then on).
inline void AddImage(Assets& store, const char16_t* name, MGLImageObject* image) {
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(store.AddResource(name, image, u"image", u"", u"", nullptr), 0);
}

// Adds an empty image resource made by procedure; it is pending until its
// procedure has run.
inline MirelGL::S3DSceneComposer::ResourceContainer* AddProcedure(Assets& store, const char16_t* name,
                                                                  Procedure* procedure) {
  store.AddEmptyResource(name, u"image", u"", nullptr);
  MirelGL::S3DSceneComposer::ResourceContainer* c = store.FindResource(name);
  if (c) c->SetProcedure(procedure);
  return c;
}

inline std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// A store emptied after each test, and the engine heap's blocks back at
// their count before it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { m_before = HeapBlocks(); }
  void TearDown() override {
    m_store.Clear();
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  Assets m_store;
  uint32_t m_before = 0;
};

// A store test that also finds the image buffers in use back at their count.
class StoreImagesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    m_images = MirelGL::g_countUsedImageBuffer;
  }
  void TearDown() override {
    StoreTest::TearDown();
    EXPECT_EQ(MirelGL::g_countUsedImageBuffer, m_images);
  }
  int32_t m_images = 0;
};

// A stand-in procedure: its result is a 2w x h image holding its source at
// (w, 0), and at (0, 0) too when twice; the source's buffer becomes a view
// of the copy at (w, 0).
class PlacedCopyProcedure : public ImageProcedure {
 public:
  PlacedCopyProcedure(const char16_t* source, bool twice) : m_source(source), m_twice(twice) {}
  void SetComposer(MirelGL::S3DSceneComposer*) override {}
  void ReadOptions(const MSystem::SXMLDocument&) override {}
  void WriteOptions(MSystem::SXMLDocument&) override {}
  ZSLResult Run(ZSLObject*& object, Assets* store) override {
    object = nullptr;
    MGLImageObject* source = store->GetImage(m_source);
    if (!source) return 1;
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    auto* result = new MGLImage;
    result->CreateImage(2 * w, h, MirelGL::formatARGB, 32, 0);
    if (m_twice) result->CopyImage(source, 0, 0, nullptr);
    result->CopyImage(source, w, 0, nullptr);
    const MirelGL::MGLImageRect place(w, 0, w, h);
    MirelGL::mglRebindImageBuffer(source->GetBuffer(), result->GetBuffer(), &place);
    object = result;
    return 0;
  }
  ZSLResult CollectSourceBuffers(Assets* store, MSystem::SArray<MirelGL::MGLImageBuffer*>& buffers) override {
    return store->CollectImageBuffers(buffers, m_source);
  }

 private:
  const char16_t* m_source;
  bool m_twice;
};

// A new list procedure (the atlas or the builder) over the sources named,
// in order.
template <class Proc>
Proc* OverSources(const std::vector<const char16_t*>& sources) {
  auto* proc = new Proc;
  proc->SetInteger(Proc::propRefCount, static_cast<int32_t>(sources.size()));
  for (uint32_t i = 0; i < sources.size(); ++i) proc->SetString(Proc::propHead + i, sources[i]);
  return proc;
}

// A procedure made for a test case, as its two parts.
struct Made {
  Procedure* procedure;
  MirelGL::S3DSceneComposer::Controller* controller;
};
template <class T>
Made Parts(T* p) {
  return {p, p};
}

}  // namespace procedure_test

namespace procedure_test {

// The options element as document text: the tag, "proc_id" and each child
// element with its "value" (the procedures write nothing else).
inline std::u16string OptionsText(const MSystem::SXMLDocument& options) {
  std::u16string text = u"<options proc_id=\"" + Text(options.GetAttrString(u"proc_id", u"").GetString()) + u"\">";
  for (uint32_t i = 0; i < options.GetChildCount(); ++i) {
    const MSystem::SXMLDocument* child = options.GetChildAt(i);
    if (!child || child->GetTagType() != MSystem::SXMLDocument::tagElement) continue;
    text += u"<" + Text(child->GetTagName().GetString()) + u" value=\"" +
            Text(child->GetAttrString(u"value", u"").GetString()) + u"\"/>";
  }
  return text + u"</options>";
}

// Every property of a procedure as text, by index.
inline std::vector<std::u16string> PropertyTexts(MirelGL::S3DSceneComposer::Controller& c) {
  std::vector<std::u16string> out;
  MSystem::SString text;
  for (uint32_t i = 0; i < c.GetPropertyCount(); ++i) {
    c.FormatValue(text, c.GetPropertyType(i), i);
    out.push_back(Text(c.GetPropertyKey(i)) + u"=" + Text(text.GetString()));
  }
  return out;
}

// Reads the scene document text through a new composer: its resource
// "made" has a procedure (of className, when given) whose properties read
// as those of made. (The caller deletes made.)
inline void ExpectReadBackEqual(const char16_t* text, const Made& made, const char* name,
                                const char* className = nullptr) {
  MirelGL::S3DCompositionManager manager;
  MirelGL::S3DSceneComposer* composer = manager.CreateComposer();
  MSystem::SXMLDocument document;
  ASSERT_EQ(document.ParseText(text, nullptr), 0) << name;
  composer->ReadComposition(document, nullptr);
  MirelGL::S3DSceneComposer::ResourceContainer* container = composer->GetAssets().FindResource(u"made");
  ASSERT_NE(container, nullptr) << name;
  ASSERT_NE(container->GetProcedure(), nullptr) << name;
  if (className) {
    EXPECT_STREQ(container->GetProcedure()->GetClassName(), className);
  }
  auto* back = zsl_cast<MirelGL::S3DSceneComposer::Controller>(container->GetProcedure());
  ASSERT_NE(back, nullptr) << name;
  EXPECT_EQ(PropertyTexts(*back), PropertyTexts(*made.controller)) << name;
  delete composer;
}

}  // namespace procedure_test

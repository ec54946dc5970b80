// The lens flare item in a loaded document: a composition "main" holding
// the flare "lf", and white images added to the document's store.
#pragma once
#include <cstring>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/items/s3d_lens_flare_serializer.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composition/procedure_test_support.h"
#include "support/temp_dir.h"

namespace lens_flare_test {

using MirelGL::S3DLensFlareSerializer;

// Puts a lens flare into a real scene document and loads it as a program would, so that tests
// reach the flare through the composer. The constructor works in a fixed order: write the file,
// create the composer, load, add an image to the store, create the composition. The accessors then
// only look things up in what it left, and answer null where a step found nothing.
inline MirelGL::MGLImage* WhiteImage(int32_t w, int32_t h) {
  MirelGL::MGLImage* image = procedure_test::MakeImage(w, h);
  MirelGL::MGLImageBuffer rec;
  MirelGL::MGLImageBufferLock lock(image, rec, MirelGL::MGLImageObject::lockReadWrite);
  // Rows are stepped by pitchLine because a row may take more bytes than its pixels; for w = 4
  // each row gets 16 bytes of 0xFF, four opaque white pixels.
  for (int32_t y = 0; y < h; ++y) std::memset(rec.pixels + intptr_t(y) * rec.info.pitchLine, 0xFF, size_t(w) * 4);
  return image;
}

// The flare drawn through the scene's own pass, its images given in the
// store of a loaded document.
class FlareDocument {
 public:
  FlareDocument() {
    composer_test::WriteFile(m_dir.Path() + "/scene.xml",
                             "<scene><compositions><composition id=\"main\" total_frames=\"100\"><space><children>"
                             "<lens_flare id=\"lf\"/></children></space></composition></compositions></scene>");
    m_composer = m_manager.CreateComposer();
    const std::string path = m_dir.Path() + "/scene.xml";
    // Widens the path byte by byte, so it must be ASCII. A failed load is recorded but does not
    // stop the constructor, where gtest's fatal assertions cannot be used.
    EXPECT_EQ(m_composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    Store().AddResource(u"pic", WhiteImage(4, 4), u"image", nullptr, nullptr, nullptr);
    if (MirelGL::S3DSceneComposer::CompositionInfo* info = m_composer->FindComposition(u"main"))
      m_main = m_composer->CreateComposition(info, nullptr, 0);
  }
  ~FlareDocument() {
    // The composition goes before the composer that created it; m_manager and m_dir, being
    // members, are destroyed after this body and so outlast both.
    delete m_main;
    delete m_composer;
  }
  FlareDocument(const FlareDocument&) = delete;
  FlareDocument& operator=(const FlareDocument&) = delete;
  MirelGL::S3DSceneComposer::ResourceAssets& Store() { return m_composer->GetAssets(); }
  MirelGL::S3DScene::Space* Composition() const { return m_main; }
  S3DLensFlareSerializer* Flare() const {
    return m_main ? dynamic_cast<S3DLensFlareSerializer*>(m_main->FindItemByPath(u"lf")) : nullptr;
  }

 private:
  TempDir m_dir;
  MirelGL::S3DCompositionManager m_manager;
  MirelGL::S3DSceneComposer* m_composer = nullptr;
  MirelGL::S3DSceneComposer::Composition* m_main = nullptr;
};

}  // namespace lens_flare_test

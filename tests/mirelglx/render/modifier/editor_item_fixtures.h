// Small editors and helpers for the mesh-editor item's tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace editor_item_test {

using Item = MirelGL::S3DMeshEditorSerializer;
using Editor = MirelGL::S3DMeshEditor;
using Patch = Editor::Patch;

// A grid patch of columns x lines points in the xy plane, offset by dx:
// point (c, l) at (dx + c, l, 0); material slot part.
inline Patch* AddGrid(Editor& editor, uint32_t columns, uint32_t lines, float dx = 0.0f, int32_t part = 0,
                      uint32_t flags = 0) {
  Patch* patch = editor.CreatePatch();
  patch->SetFlags(flags);
  patch->SetSize(columns, lines);
  patch->SetLayer(part);
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t c = 0; c < columns; ++c) {
      const float xyz[3] = {dx + float(c), float(l), 0.0f};
      patch->SetPosition(patch->IndexOf(c, l), xyz);
    }
  editor.AddPatch(patch);
  editor.SetModified();
  return patch;
}

// Records each vertex buffer handed to the render buffer.
class DrawRecorder : public MirelGL::S3DSoftwareRenderer {
 public:
  struct Draw {
    MirelGL::S3DMaterial* material;
    MirelGL::S3DVertexBufferInterface* vb;
    int32_t instances;
  };
  std::vector<Draw> draws;
  int32_t AddVertexBuffer(MirelGL::S3DMaterial* material, uint32_t, MirelGL::S3DVertexBufferInterface* vb, int32_t,
                          int32_t, int32_t nInstancing, const MirelGL::S4DFloatMatrix*,
                          const MirelGL::S3DColor*) override {
    draws.push_back({material, vb, nInstancing});
    return 0;
  }
};

// A composer that keeps the message lines.
class LogComposer : public composer_test::TestComposer {
 public:
  std::vector<std::u16string> lines;
  void OutputLog(const char16_t* text) override { lines.push_back(text ? text : u""); }
};

// A composition of a log composer holding one item (deleted with it).
struct ItemInComposition {
  LogComposer composer;
  MirelGL::S3DSceneComposer::CompositionInfo info;
  MirelGL::S3DSceneComposer::Composition* composition;
  Item* item;
  explicit ItemInComposition(const char16_t* name = u"mesh") {
    composition = new MirelGL::S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    item = new Item;
    composition->AddItemChildOf(composition, item, name);
  }
  ~ItemInComposition() { delete composition; }
};

}  // namespace editor_item_test

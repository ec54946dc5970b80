// Writes the seeds of fuzz_sprite_object into the folder given: the record
// of a default object of every class made by name, and a sprite tree with
// filters (the second one the drawer), a timer, an action, a camera action,
// an animator, virtual 3D parameters and nested children; each as the byte
// 255 and the whole record.
#include <cstdio>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "common/mirelglx/sprite/mgl_sprite_animator.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "support/memory_file.h"
#include "system/s_system.h"

using namespace MirelGL;

namespace {

bool WriteSeed(const std::string& path, MGLObject* object) {
  test_support::MemoryFile out;
  if (MGLObject::WriteObject(object, &out) != 0) return false;
  std::vector<uint8_t> bytes = out.Contents();
  bytes.insert(bytes.begin(), 255);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

MGLSprite* MakeTree() {
  auto* s = new MGLSprite;
  s->SetPosition3D(10, 20, 3);
  s->SetZoom(2, 2);
  s->SetRotation(30);
  s->SetID(u"root");
  s->SetClickableRect(MGLImageRect(1, 2, 30, 40));
  s->AddOwnedFilter(new MGLSpriteFilter);
  auto* second = new MGLSpriteFilter;
  s->AddOwnedFilter(second);
  s->SetDrawer(second);
  s->AddOwnedTimer(new MGLSpriteTimer);
  s->AddOwnedTimer(new MGLSpriteCameraAction);
  auto* action = new MGLSpriteAction;
  action->SetDuration(500, 0);
  action->SetMoveTo(s, 50, 60, 0, 0);
  action->SetZoomTo(s, 3, 3, 0, 0);
  s->AddAction(action);
  s->SetImager(new MGLSpriteAnimator);
  const float screen[3] = {100, 200, 300};
  s->SetProjectionScreen(screen, 2.0, 1.5);
  s->SetParallax(7, 0.5, 0.25);
  auto* a = new MGLSprite;
  a->SetID(u"a");
  auto* b = new MGLSprite;
  b->AddChild(new MGLSprite);
  s->AddChild(a);
  s->AddChild(b);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  MSystem::Initialize();
  const std::string dir = argv[1];
  int failures = 0, n = 0;
  // Scene spaces and items write the objects they refer to by name through
  // the current mapper, as a saved composition does.
  auto* mapper = new MGLObjectSavingMapper;
  mapper->Attach();
  for (const auto& row : MGLObject::s_builtinObjectCreators) {
    if (!row.pfnCreate) continue;
    ZSLObject* made = row.pfnCreate();
    auto* object = made ? zsl_cast<MGLObject>(made) : nullptr;
    if (object && !WriteSeed(dir + "/class" + std::to_string(n++), object)) {
      std::string name;
      for (const char16_t* c = row.pwszClassName; c && *c; ++c) name += *c < 128 ? char(*c) : '?';
      std::fprintf(stderr, "cannot write a seed of %s\n", name.c_str());
      ++failures;
    }
    delete made;
  }
  MGLSprite* tree = MakeTree();
  if (!WriteSeed(dir + "/tree", tree)) ++failures;
  delete tree;
  // An edit sprite with text of every break kind, a prompt and a style.
  auto* edit = new MGLSpriteEdit;
  edit->SetText(u"first line\r\nsecond\rthird\tcol\nlast");
  edit->SetInputPrompt(u"prompt");
  if (!WriteSeed(dir + "/edit", edit)) ++failures;
  delete edit;
  mapper->Detach();
  delete mapper;
  MSystem::Finalize();
  return failures ? 1 : 0;
}

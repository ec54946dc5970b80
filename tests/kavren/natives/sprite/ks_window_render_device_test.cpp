// "Window.getRenderDevice" on receivers without a window: null, and no
// exception reaches the script.
#include <gtest/gtest.h>

#include "sprite_test_support.h"

namespace ks_window_render_device_test {

using sprite_test::RecordingSprite;

class WindowRenderDeviceTest : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
};

TEST_F(WindowRenderDeviceTest, NoWindowGivesNullWithoutException) {
  RecordingSprite plain;
  ctx->ReleaseObject(vm->CreateMember(ctx, u"notWindow", Kavren::WrapEngineObject(ctx, &plain, u"WindowSprite")));
  const kavren_test::ScriptCase cases[] = {
      // A wrapper of a sprite that is no window.
      {u"var raised = false; var d = 1; try { d = notWindow.getRenderDevice(); } catch (e) { raised = true; } "
       u"return \"\" + raised + \",\" + d;",
       u"false,null"},
      // A window sprite that has not made its window yet.
      {u"var w = new WindowSprite(); var raised = false; var d = 1; try { d = w.getRenderDevice(); } "
       u"catch (e) { raised = true; } return \"\" + raised + \",\" + d;",
       u"false,null"},
  };
  ExpectResults(cases, sizeof cases / sizeof cases[0]);
  Forget(u"notWindow");
}

}  // namespace

// ModelPose and ModelPoseLibrary through scripts: a pose library file
// written by the engine, loaded and read from scripts, the poses' readings
// and the failure values of both classes.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "kavren/natives/sprite/sprite_test_support.h"
#include "support/temp_dir.h"


namespace ks_model_pose_classes_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;

class ModelPoses : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  // A library file with one pose "walk" of 1500 ms at 30 frames a second.
  std::u16string WritePoseLibrary() {
    MirelGL::S3DModelPoseLibrary library;
    auto* pose = new MirelGL::S3DModelPose;
    MirelGL::S3DModelPose::MetaInfo info;
    info.duration = 1500;
    info.frame_ratio = 30 * 65536;
    pose->SetMetaInfo(info);
    EXPECT_EQ(library.AddPoseAs(u"walk", pose), 0);
    const std::string path = dir.Path() + "/poses.bin";
    const std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(library.SaveLibrary(wide.c_str()), 0);
    return wide;
  }
  TempDir dir;
};

TEST_F(ModelPoses, LibraryLoadedAndReadFromScripts) {
  const std::u16string path = WritePoseLibrary();
  const std::u16string load = u"var lib = new ModelPoseLibrary(); var ok = lib.loadLibrary(\"" + path + u"\"); ";
  const std::u16string open = u"var lib = new ModelPoseLibrary(); "
                              u"var is = new InputStream(\"" + path + u"\"); var ok = lib.readLibrary(is); is.close(); ";
  for (const std::u16string& start : {load, open}) {
    const std::u16string text =
        start + u"var p = lib.getPoseAs(\"walk\"); return ok + \",\" + p.getFramePerSec() + \",\" + "
                u"p.getAnimationTime() + \",\" + (lib.getPoseAs(\"run\") == null);";
    EXPECT_EQ(Run(text.c_str()), u"true,30.,1500,true") << std::string(start.begin(), start.end());
  }
}

TEST_F(ModelPoses, FailureValues) {
  const ScriptCase cases[] = {
      // A new pose has no rate stored; a disposed one reads the defaults.
      {u"var p = new ModelPose(); return p.getFramePerSec() + \",\" + p.getAnimationTime();", u"0.,0"},
      {u"var p = new ModelPose(); p.dispose(); return p.getFramePerSec() + \",\" + p.getAnimationTime();", u"30.,0"},
      // Nothing to apply to: nothing happens, nothing is raised.
      {u"var p = new ModelPose(); p.applyPoseTo(null); var m = new ModelBuffer(); m.dispose(); p.productPoseTo(m, 0.5); "
       u"p.dispose(); p.applyPoseTo(null, 1.0, 2.0); return 1;",
       u"1"},
      {u"return new ModelPoseLibrary().loadLibrary(\"/nonexistent/poses.bin\");", u"false"},
      {u"return new ModelPoseLibrary().readLibrary(null);", u"false"},
      {u"var l = new ModelPoseLibrary(); l.dispose(); return l.getPoseAs(\"walk\");",
       u"!ModelPoseLibrary.getPoseAs の this が null です"},
      {u"var l = new ModelPoseLibrary(); l.dispose(); return l.loadLibrary(\"x\");",
       u"!ModelPoseLibrary.loadLibrary の this が null です"},
      {u"var l = new ModelPoseLibrary(); l.dispose(); return l.readLibrary(null);",
       u"!ModelPoseLibrary.readLibrary の this が null です"},
      {u"var l = new ModelPoseLibrary(); l.dispose(); try { l.getPoseAs(\"a\"); } catch (NullPointerException e) "
       u"{ return \"caught\"; } return 0;",
       u"caught"},
  };
  ExpectResults(cases, RowCount(cases));
}

}  // namespace

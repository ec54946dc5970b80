// "Image": constants, buffer creation, frames and tables, the pixel
// pointer of "lockBuffer" and its revocation, files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "kavren/natives/ks_engine_memory_views.h"
#include "kavren/natives/sprite/sprite_test_support.h"

using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLImageObject;

namespace MirelGL::codec_test {
inline void Start() {
  MGLImageDecoderManager::Initialize();
  MGLImageEncoderManager::Initialize();
}
inline void Clear() {
  MGLImageDecoderManager::Finalize();
  MGLImageEncoderManager::Finalize();
}
}  // namespace MirelGL::codec_test

namespace {

class ImageClass : public sprite_test::SpriteMachineTest {
 protected:
  // A kept 4 x 3 32-bit image whose pixel (x, y) is 0x10 y + x.
  void KeepNumberedImage() {
    ASSERT_TRUE(Keep(u"img", u"var i = new Image(); i.createImage(4, 3); return i;"));
    MGLImageObject* image = EngineOf<MGLImageObject>(u"img");
    ASSERT_NE(image, nullptr);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const uint32_t v = 0x10 * y + x;
        ASSERT_EQ(image->SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), &v), 0);
      }
  }
};

TEST_F(ImageClass, ConstantsAndDefaultCreation) {
  const ScriptCase cases[] = {
      {u"return Image.stereoBoth;", u"-1"},
      {u"return \"\" + Image.formatARGB + \",\" + Image.formatDepth + \",\" + Image.lockReadWrite + \",\" + "
       u"Image.bufferSampleTiling + \",\" + Image.toneGamma;",
       u"67108865,73733,3,131072,4"},
      // Width and height only: 32-bit default format, one frame.
      {u"var i = new Image(); var ok = i.createImage(5, 7); var f = new Image.BufferInfo(); i.getImageInfo(f); "
       u"var z = i.getImageSize(); return \"\" + ok + \",\" + i.getFrameCount() + \",\" + f.depth + \",\" + "
       u"(f.format & Image.formatTypeMask) + \",\" + f.width + \",\" + f.height + \",\" + z.w + \",\" + z.h;",
       u"true,1,32,1,5,7,5,7"},
      {u"var i = new Image(); return \"\" + i.getFrameCount() + \",\" + i.getImageInfo(new Image.BufferInfo());",
       u"0,false"},
      {u"return new Image().getImageInfo(null);", u"false"},
      {u"new Image().createBuffer(null);", u"!Image.createBuffer の引数が null です"},
      {u"var f = new Image.BufferInfo(); f.width = 3; f.height = 2; f.depth = 32; var i = new Image(); "
       u"return \"\" + i.createBuffer(f, Image.bufferOnMemory, 2) + \",\" + i.getFrameCount();",
       u"true,2"},
      {u"var i = new Image(); i.dispose(); return i.getFrameCount();", u"!this が Image ではありません"},
      {u"new Image().createCloneBuffer(null);", u"!createCloneBuffer に複製元 Image が指定されていません"},
      {u"new Image().setPaletteTable(null);", u"!Image.setPaletteTable の引数が null です"},
      {u"new Image().setSequenceTable(null);", u"!Image.setSequenceTable の引数が null です"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(ImageClass, FramesSequenceAndPaletteTables) {
  const ScriptCase cases[] = {
      {u"var i = new Image(); i.createImage(2, 2, 0, 32, 0, 3); var s = new int[1]; var ok = i.selectFrame(2, "
       u"Image.stereoLeft); return \"\" + ok + \",\" + i.getSelectedFrame(s) + \",\" + s[0] + \",\" + "
       u"i.getSelectedFrame();",
       u"true,2,1,2"},
      {u"var i = new Image(); i.createImage(2, 2, 0, 32, 0, 3); var q = new int[3]; q[0] = 2; q[2] = 1; "
       u"i.setSequenceTable(q); var t = i.getSequenceTable(); return \"\" + t.length() + \":\" + t[0] + t[1] + t[2];",
       u"3:201"},
      {u"var i = new Image(); i.createImage(2, 2, Image.formatFlagPalette | 2, 8); "
       u"var q = new int[2]; q[0] = 0xFF000000; q[1] = 0x00123456; i.setPaletteTable(q); var p = i.getPaletteTable(); return \"\" + p[0] + \",\" + p[1];",
       u"4278190080,1193046"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(ImageClass, LockedPixelsReadInImageOrderAndEndWithTheLock) {
  KeepNumberedImage();
  const ScriptCase cases[] = {
      {u"var f = new Image.BufferInfo(); var p = img.lockBuffer(f); var r = \"\" + p[0] + \",\" + p[4] + \",\" + "
       u"p[f.pitchLine] + \",\" + f.width + \"x\" + f.height; img.unlockBuffer(); return r;",
       u"0,1,16,4x3"},
      // A rectangle past the bottom edge: only the inside lines.
      {u"var f = new Image.BufferInfo(); var p = img.lockBuffer(f, Image.lockRead, new Rect(1, 2, 2, 10)); "
       u"var r = \"\" + f.height + \",\" + p[0] + \",\" + p[4]; img.unlockBuffer(Image.lockRead); return r;",
       u"1,33,34"},
      {u"var f = new Image.BufferInfo(); var p = img.lockBuffer(f, Image.lockRead, new Rect(1, 2, 2, 10)); "
       u"img.unlockBuffer(Image.lockRead); return p[0];",
       u"!指標が範囲外です"},
      {u"var p = img.lockBuffer(new Image.BufferInfo(), Image.lockRead, new Rect(1, 2, 2, 10)); var q = p; "
       u"img.unlockBuffer(Image.lockRead); return q[0];",
       u"!指標が範囲外です"},
      // The view ends at the last locked pixel, not a pitch later.
      {u"var p = img.lockBuffer(new Image.BufferInfo(), Image.lockRead, new Rect(1, 2, 2, 10)); var v = p[7]; "
       u"var r = \"\" + v; try { r += p[8]; } catch (e) { r += \"!\"; } img.unlockBuffer(Image.lockRead); return r;",
       u"0!"},
      {u"return img.lockBuffer(null) == null;", u"true"},
      {u"return img.lockBuffer(new Image.BufferInfo(), 3, new Rect(10, 10, 2, 2)) == null;", u"true"},
      // An unlock without a lock changes nothing: the next pair works.
      {u"var a = img.unlockBuffer(); var f = new Image.BufferInfo(); var p = img.lockBuffer(f); p[0] = 7; "
       u"var b = img.unlockBuffer(); var c = img.unlockBuffer(); return \"\" + a + b + c;",
       u"falsetruefalse"},
      {u"var p = img.lockBuffer(new Image.BufferInfo()); var r = 0 + p[0]; img.unlockBuffer(); return r;", u"7"},
  };
  ExpectResults(cases, RowCount(cases));
  EXPECT_EQ(Kavren::KSEngineMemoryViews::GetViewCount(), 0u);
  MGLImageObject* image = EngineOf<MGLImageObject>(u"img");
  // Every lock of the script ended: a write lock is free again.
  MirelGL::MGLImageInfo info;
  ASSERT_NE(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr), nullptr);
  EXPECT_EQ(image->UnlockBuffer(MGLImageObject::lockWrite), 0);
  EXPECT_EQ(image->UnlockBuffer(MGLImageObject::lockRead), 1);
  Forget(u"img");
}

TEST_F(ImageClass, DisposingTheImageRevokesItsPointer) {
  KeepNumberedImage();
  ASSERT_TRUE(Keep(u"ptr", u"return img.lockBuffer(new Image.BufferInfo(), Image.lockRead);"));
  EXPECT_EQ(Run(u"return ptr[4];"), u"1");
  EXPECT_EQ(Run(u"img.dispose(); return ptr[4];"), u"!指標が範囲外です");
  EXPECT_EQ(Kavren::KSEngineMemoryViews::GetViewCount(), 0u);
  Forget(u"ptr");
  Forget(u"img");
}

// A bottom-up image: the pointer is positioned at the top line.
TEST_F(ImageClass, NegativePitchLocksStartAtTheTopLine) {
  ASSERT_TRUE(Keep(u"img", u"return new Image();"));
  MGLImageObject* image = EngineOf<MGLImageObject>(u"img");
  MirelGL::MGLImageInfo info;
  info.format = MirelGL::formatARGB;
  info.depth = 32;
  info.width = 2;
  info.height = 3;
  info.pitchPixel = 4;
  info.pitchLine = -8;
  ASSERT_EQ(image->CreateBuffer(info, 0, 1, 0), 0);
  for (int32_t y = 0; y < 3; ++y) {
    const uint32_t v = static_cast<uint32_t>(0x10 * y + 1);
    ASSERT_EQ(image->SetPixel(0, y, &v), 0);
  }
  MirelGL::MGLImageInfo check;
  ASSERT_EQ(image->GetImageInfo(&check), 0);
  if (check.pitchLine >= 0) GTEST_SKIP() << "the engine stores this image top line first";
  EXPECT_EQ(Run(u"var f = new Image.BufferInfo(); var p = img.lockBuffer(f); var r = \"\" + f.pitchLine + \",\" + "
                u"p.position() + \",\" + p[0] + \",\" + p[f.pitchLine]; img.unlockBuffer(); return r;"),
            u"-8,16,1,17");
  Forget(u"img");
}

TEST_F(ImageClass, SavedImagesLoadBackAlike) {
  MirelGL::codec_test::Start();
  KeepNumberedImage();
  char name[] = "/tmp/ks_image_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  std::remove(name);
  const std::string bmp = std::string(name) + ".bmp";
  const std::u16string path(bmp.begin(), bmp.end());
  ctx->ReleaseObject(vm->CreateMember(ctx, u"path", ctx->NewString(path.c_str())));
  // An empty MIME text goes by the extension, as none does.
  EXPECT_EQ(Run(u"return img.saveImage(path, \"\");"), u"true");
  EXPECT_EQ(Run(u"var j = new Image(); var ok = j.loadImage(path, \"\"); var f = new Image.BufferInfo(); "
                u"var p = j.lockBuffer(f, Image.lockRead); var r = \"\" + ok + \",\" + f.width + \"x\" + f.height + "
                u"\",\" + (0 + p[f.pitchLine * 2 + 12]); j.unlockBuffer(Image.lockRead); return r;"),
            u"true,4x3,35");
  EXPECT_EQ(Run(u"return new Image().loadImage(\"/nonexistent/none.bmp\");"), u"false");
  std::remove(bmp.c_str());
  Forget(u"path");
  Forget(u"img");
  MirelGL::codec_test::Clear();
}

TEST_F(ImageClass, NewReferenceIsOwnedByItsWrapper) {
  KeepNumberedImage();
  EXPECT_EQ(Run(u"var r = img.newReference(new Rect(1, 1, 2, 2)); var z = r.getImageSize(); "
                u"var f = new Image.BufferInfo(); var p = r.lockBuffer(f, Image.lockRead); var v = 0 + p[0]; "
                u"r.unlockBuffer(Image.lockRead); return \"\" + z.w + \"x\" + z.h + \",\" + v;"),
            u"2x2,17");
  EXPECT_EQ(Run(u"var j = new Image(); var ok = j.createCloneBuffer(img); var f = new Image.BufferInfo(); "
                u"var p = j.lockBuffer(f, Image.lockRead); var v = 0 + p[f.pitchLine + 8]; j.unlockBuffer(Image.lockRead); "
                u"return \"\" + ok + \",\" + v;"),
            u"true,18");
  Forget(u"img");
}

}  // namespace

// "Image": constants, buffer creation, frames and tables, the pixel
// pointer of "lockBuffer" and its revocation, files.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <vector>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "kavren/natives/ks_engine_memory_views.h"
#include "kavren/natives/sprite/sprite_test_support.h"
#include "support/temp_dir.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_heap.h"


namespace MirelGL::codec_test {
// Registers the image decoders and encoders. A test that saves or loads an image file calls this
// first and ends with Clear, so the managers are set up only while such a test runs.
inline void Start() {
  MGLImageDecoderManager::Initialize();
  MGLImageEncoderManager::Initialize();
}
inline void Clear() {
  MGLImageDecoderManager::Finalize();
  MGLImageEncoderManager::Finalize();
}
}  // namespace MirelGL::codec_test

namespace ks_image_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLImageObject;

class ImageClass : public sprite_test::SpriteMachineTest {
 protected:
  // A kept 4 x 3 32-bit image whose pixel (x, y) is 0x10 y + x.
  void KeepNumberedImage() {
    // A failed ASSERT here leaves only this helper: the calling test runs on, so later failures
    // there may stem from this one.
    ASSERT_TRUE(Keep(u"img", u"var i = new Image(); i.createImage(4, 3); return i;"));
    // Works on the engine object behind the script value, so the pixels are set without taking a
    // lock that the tests would then have to account for.
    MGLImageObject* image = EngineOf<MGLImageObject>(u"img");
    ASSERT_NE(image, nullptr);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        // The largest value is 0x23, so a pixel's whole value sits in its lowest byte and a script
        // can check it with one byte read. Pixel (1, 2) is 0x21, which the rows below see as 33.
        const uint32_t v = 0x10 * y + x;
        ASSERT_EQ(image->SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), &v), 0);
      }
  }
};

TEST_F(ImageClass, ConstantsAndDefaultCreation) {
  // Each row is a script and the text it must give. An expected text that starts with "!" stands
  // for a thrown error and its message, so the null-argument rows check the exact wording.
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
  // The sixth argument of createImage is the frame count. getSelectedFrame returns the frame and
  // also writes the stereo side into the array it is given, hence 2 and then 1. In the sequence
  // row q[1] is never set and reads back as 0, giving "201". Palette entries come back unsigned:
  // 0xFF000000 prints as 4278190080, not as a negative number.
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
  // Offsets into the pointer count bytes, so p[4] is pixel (1, 0) and p[f.pitchLine] is pixel (0,
  // 1), 0x10 = 16. The rectangle (1, 2, 2, 10) is cut to one line of two pixels, 0x21 and 0x22,
  // which makes a view of 8 bytes: p[7] is the top byte of 0x22, so 0, and p[8] throws. Values are
  // taken into r before the unlock, since p reads nothing after it.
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
  // The order of the rows matters: they share "img", and the last one reads the 7 that the row
  // before it wrote into pixel (0, 0).
  ExpectResults(cases, RowCount(cases));
  // Each lock registers a view that its pointers read through. A count above zero would mean that
  // some pointer still reaches pixels after its unlock.
  EXPECT_EQ(Kavren::KSEngineMemoryViews::GetViewCount(), 0u);
  MGLImageObject* image = EngineOf<MGLImageObject>(u"img");
  // Every lock of the script ended: a write lock is free again.
  MirelGL::MGLImageInfo info;
  ASSERT_NE(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr), nullptr);
  EXPECT_EQ(image->UnlockBuffer(MGLImageObject::lockWrite), 0);
  // The engine answers 0 when it ends a lock and 1 when none is held, the reverse of the true and
  // false that scripts see.
  EXPECT_EQ(image->UnlockBuffer(MGLImageObject::lockRead), 1);
  // Drops the script's hold on the image before the test ends, so that the kept object does not
  // outlive the test.
  Forget(u"img");
}

TEST_F(ImageClass, DisposingTheImageRevokesItsPointer) {
  KeepNumberedImage();
  // The pointer is kept with its lock still open. No unlock follows, so the dispose in the next
  // script is the only thing that can end the view.
  ASSERT_TRUE(Keep(u"ptr", u"return img.lockBuffer(new Image.BufferInfo(), Image.lockRead);"));
  // Shows that the pointer works before the dispose: byte 4 starts pixel (1, 0), whose value is 1.
  // Without this the error below could come from a pointer that never worked.
  EXPECT_EQ(Run(u"return ptr[4];"), u"1");
  EXPECT_EQ(Run(u"img.dispose(); return ptr[4];"), u"!指標が範囲外です");
  EXPECT_EQ(Kavren::KSEngineMemoryViews::GetViewCount(), 0u);
  Forget(u"ptr");
  Forget(u"img");
}

// An image stored bottom line first (the engine's own images are stored
// top line first): 2 x 3 pixels, pitch -8, pixel (0, y) = 0x10 y + 1.
class BottomUpImage : public MGLImageObject {
 public:
  BottomUpImage() {
    for (uint32_t y = 0; y < 3; ++y) pixels[(2 - y) * 2] = 0x10 * y + 1;
  }
  // Ignores mode and rectangle and hands out the whole image each time. Only the count of open
  // locks is kept.
  void* LockBuffer(MirelGL::MGLImageInfo* info, int32_t, const MirelGL::MGLImageRect*) override {
    info->format = MirelGL::formatARGB;
    info->depth = 32;
    info->width = 2;
    info->height = 3;
    info->pitchPixel = 4;
    // Two pixels of 4 bytes make a line of 8 bytes, and the sign says that the next line down lies
    // earlier in memory.
    info->pitchLine = -8;
    ++locks;
    return &pixels[4];  // the top line is the last in memory
  }
  // Keeps the engine's convention, 1 for an unlock without a lock, so the count cannot fall below
  // zero.
  int32_t UnlockBuffer(int32_t) override {
    if (locks == 0) return 1;
    --locks;
    return 0;
  }
  // The remaining overrides refuse or do nothing, so the pixels array stays the only buffer this
  // image ever has.
  MGLImageObject* NewReference(const MirelGL::MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MirelGL::MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MirelGL::MGLImageRect*, uint32_t) override { return 1; }
  // In memory order, bottom line first.
  uint32_t pixels[6] = {};
  // Read by the test to see that the script's unlock reached this object.
  int32_t locks = 0;
};

TEST_F(ImageClass, NegativePitchLocksStartAtTheTopLine) {
  auto* image = new BottomUpImage;
  // The test releases the reference it gets back; from then on the script name "img" keeps the
  // wrapper alive. The image itself still belongs to the test, which deletes it at the end.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"img", Kavren::WrapEngineObject(ctx, image, u"Image")));
  // From the top line, a step of pitchLine bytes goes one line down; the
  // bottom line is 16 bytes below the first pixel, the start of the view.
  EXPECT_EQ(Run(u"var f = new Image.BufferInfo(); var p = img.lockBuffer(f); var r = \"\" + f.pitchLine + \",\" + "
                u"p[0] + \",\" + (p - 8)[0] + \",\" + (p - 16)[0] + \",\" + p[7]; img.unlockBuffer(); "
                u"return r;"),
            u"-8,1,17,33,0");
  // The first script's unlock must have come through before the second script locks again, or the
  // counts of the two would mix.
  EXPECT_EQ(image->locks, 0);
  // The view: three lines from the bottom one, nothing above the top.
  EXPECT_EQ(Run(u"var p = img.lockBuffer(new Image.BufferInfo()); var r = \"\"; try { r += p[8]; } catch (e) "
                u"{ r += \"!\"; } img.unlockBuffer(); return r;"),
            u"!");
  // The wrapper goes before the image it points to. In the other order the script would be left
  // with a wrapper around freed memory.
  Forget(u"img");
  delete image;
}

TEST_F(ImageClass, SavedImagesLoadBackAlike) {
  MirelGL::codec_test::Start();
  KeepNumberedImage();
  const TempDir dir;
  const std::string bmp = dir.Path() + "/image.bmp";
  // Widens the path one char at a time, which gives the right text as long as the path is plain
  // ASCII.
  const std::u16string path(bmp.begin(), bmp.end());
  // Makes the path a script global, so the scripts below can name it without the text being pasted
  // and escaped into them.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"path", ctx->NewString(path.c_str())));
  // An empty MIME text goes by the extension, as none does.
  EXPECT_EQ(Run(u"return img.saveImage(path, \"\");"), u"true");
  // The byte read is at two lines down plus 12, the start of pixel (3, 2): 0x23 = 35. Taking the
  // last pixel of the image shows that neither the line order nor the line length changed on the
  // way through the file.
  EXPECT_EQ(Run(u"var j = new Image(); var ok = j.loadImage(path, \"\"); var f = new Image.BufferInfo(); "
                u"var p = j.lockBuffer(f, Image.lockRead); var r = \"\" + ok + \",\" + f.width + \"x\" + f.height + "
                u"\",\" + (0 + p[f.pitchLine * 2 + 12]); j.unlockBuffer(Image.lockRead); return r;"),
            u"true,4x3,35");
  // A file that is not there gives false, not an error thrown into the script.
  EXPECT_EQ(Run(u"return new Image().loadImage(\"/nonexistent/none.bmp\");"), u"false");
  std::remove(bmp.c_str());
  Forget(u"path");
  Forget(u"img");
  MirelGL::codec_test::Clear();
}

// libpng decodes what the script saved, and the script's load of that
// file gives the same pixels.
TEST_F(ImageClass, PngRoundTripMatchesLibpng) {
  MirelGL::codec_test::Start();
  KeepNumberedImage();
  MGLImageObject* image = EngineOf<MGLImageObject>(u"img");
  // Replaces the numbered pixels with ones whose red, green and blue differ, so swapped channels
  // would show. The y bits start at bit 20, above the bits that x + 1 <= 4 can reach in red, so
  // the parts never overlap: pixel (3, 2) is 0xFF24080C.
  for (int32_t x = 0; x < 4; ++x) {
    for (int32_t y = 0; y < 3; ++y) {
      // Opaque pixels: a transparent one keeps no colour through a load.
      const uint32_t v = 0xFF000000u | (0x10203u * static_cast<uint32_t>(x + 1)) | (static_cast<uint32_t>(y) << 20);
      ASSERT_EQ(image->SetPixel(x, y, &v), 0);
    }
  }
  const TempDir dir;
  const std::string png = dir.Path() + "/image.png";
  const std::u16string path(png.begin(), png.end());
  ctx->ReleaseObject(vm->CreateMember(ctx, u"path", ctx->NewString(path.c_str())));
  EXPECT_EQ(Run(u"return img.saveImage(path);"), u"true");

  png_image decoded{};
  // libpng's simplified reader wants the struct zeroed and its version set before the first call,
  // and refuses the read otherwise.
  decoded.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&decoded, png.c_str()), 0);
  // Has to be set between the two read calls: the first fills in the file's own format, the second
  // converts to the one found here. PNG_IMAGE_SIZE depends on it too, so the vector is sized
  // afterwards.
  decoded.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words
  // The macro gives bytes: 4 x 3 pixels of 4 bytes are 48, so 12 words.
  std::vector<uint32_t> oracle(PNG_IMAGE_SIZE(decoded) / 4);
  // A row stride of 0 means tightly packed lines, which the index y * 4 + x below relies on. No
  // background is needed because the alpha channel is kept.
  ASSERT_NE(png_image_finish_read(&decoded, nullptr, oracle.data(), 0, nullptr), 0);
  // Fatal on purpose: the loops below index the vector by a fixed 4 x 3 size and would run past
  // its end on a smaller picture.
  ASSERT_EQ(decoded.width, 4u);
  ASSERT_EQ(decoded.height, 3u);
  for (int32_t x = 0; x < 4; ++x)
    EXPECT_EQ(oracle[4 + x], 0xFF000000u | (0x10203u * static_cast<uint32_t>(x + 1)) | (1u << 20));

  ASSERT_TRUE(Keep(u"back", u"var j = new Image(); j.loadImage(path); return j;"));
  MGLImageObject* loaded = EngineOf<MGLImageObject>(u"back");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetWidth(), 4);
  EXPECT_EQ(loaded->GetHeight(), 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      uint32_t argb = 0;
      ASSERT_EQ(loaded->GetPixelARGB(&argb, x, y), 0);
      EXPECT_EQ(argb, oracle[static_cast<size_t>(y * 4 + x)]) << x << "," << y;
    }
  std::remove(png.c_str());
  Forget(u"back");
  Forget(u"path");
  Forget(u"img");
  MirelGL::codec_test::Clear();
}

// Stacked buffers (3D, layered, cube) keep to the frame bound of plain
// ones, device-only stacks too (one frame high, so their height bounds
// nothing): a count past it is refused before anything is made.
TEST_F(ImageClass, StackedBuffersKeepToTheFrameBound) {
  // The fields are pieces of script text, pasted as arguments into the createImage call built for
  // each row.
  struct Row {
    const char16_t* flags;
    const char16_t* frames;
    const char16_t* result;
  };
  // A refused count gives false and leaves the image with no frames; the rows with 8 frames show
  // that the same kinds of buffer are still made when the count is in range.
  const Row rows[] = {
      {u"Image.bufferTexture3D | Image.bufferOnDeviceOnly", u"1000000", u"false,0"},
      {u"Image.bufferTexture3D | Image.bufferOnDeviceOnly", u"-1", u"false,0"},
      {u"0x2000 | Image.bufferOnDeviceOnly", u"1000000", u"false,0"},
      {u"0x2000 | Image.bufferOnDeviceOnly", u"-1", u"false,0"},
      {u"Image.bufferCubeMapTexture | Image.bufferOnDeviceOnly", u"1000000", u"false,0"},
      {u"Image.bufferCubeMapTexture | Image.bufferOnDeviceOnly", u"-1", u"false,0"},
      {u"Image.bufferTexture3D", u"-1", u"false,0"},
      {u"Image.bufferCubeMapTexture", u"-1", u"false,0"},
      {u"Image.bufferMultisample", u"-1", u"false,0"},
      {u"Image.bufferOnMemory", u"65537", u"false,0"},
      {u"Image.bufferTexture3D | Image.bufferOnDeviceOnly", u"8", u"true,8"},
      {u"0x2000", u"8", u"true,8"},
      {u"Image.bufferCubeMapTexture", u"8", u"true,8"},
  };
  // Pixels live in the image heap (the scripts' own values elsewhere).
  const ZSLHeapHandle pixels = qlnGetImageGlobalHeap();
  for (const Row& row : rows) {
    const std::u16string make = std::u16string(u"var i = new Image(); var ok = i.createImage(4, 4, 0, 32, ") +
                                row.flags + u", " + row.frames + u"); return \"\" + ok + \",\" + i.getFrameCount();";
    // Every argument before the frame count is -1 here. The script ignores what createImage
    // answers: this call only has to return without an error and leave no pixels behind.
    const std::u16string text = std::u16string(u"var i = new Image(); i.createImage(-1, -1, -1, -1, -1, ") +
                                row.frames + u"); return 0;";
    // Taken anew for each row, so a block left over by one row is not blamed on the next.
    const uint32_t before = zslHeapGetStatistics(pixels).usedBlocks;
    EXPECT_EQ(Run(make.c_str()), row.result) << std::string(row.flags, row.flags + std::char_traits<char16_t>::length(row.flags));
    EXPECT_EQ(Run(text.c_str()), u"0");
    Run(u"return 0;");
    // Holds for the accepted rows as well: their image is a local of the script, so its pixels
    // must be gone once the script is over.
    EXPECT_EQ(zslHeapGetStatistics(pixels).usedBlocks, before);
  }
}

TEST_F(ImageClass, NewReferenceIsOwnedByItsWrapper) {
  KeepNumberedImage();
  // The reference starts at pixel (1, 1) of "img", so its first byte is 0x11 = 17. The script
  // never disposes r; its wrapper has to let go of the engine object.
  EXPECT_EQ(Run(u"var r = img.newReference(new Rect(1, 1, 2, 2)); var z = r.getImageSize(); "
                u"var f = new Image.BufferInfo(); var p = r.lockBuffer(f, Image.lockRead); var v = 0 + p[0]; "
                u"r.unlockBuffer(Image.lockRead); return \"\" + z.w + \"x\" + z.h + \",\" + v;"),
            u"2x2,17");
  // The clone has the full size, so pixel (2, 1) lies one line plus 8 bytes in: 0x12 = 18.
  EXPECT_EQ(Run(u"var j = new Image(); var ok = j.createCloneBuffer(img); var f = new Image.BufferInfo(); "
                u"var p = j.lockBuffer(f, Image.lockRead); var v = 0 + p[f.pitchLine + 8]; j.unlockBuffer(Image.lockRead); "
                u"return \"\" + ok + \",\" + v;"),
            u"true,18");
  Forget(u"img");
}

}  // namespace

namespace ks_image_class_test {

class ImageLockAttack : public sprite_test::SpriteMachineTest {};

// A lock ended by an unlock of another mode (the engine ends it all the
// same), or a buffer replaced while locked: no pointer outlives the lock.
TEST_F(ImageLockAttack, NoPointerOutlivesTheEngineLock) {
  ASSERT_TRUE(Keep(u"img", u"var i = new Image(); i.createImage(4, 3); return i;"));
  // In the last row the rectangle at (3, 2) with the largest sizes is cut to the single corner
  // pixel instead of overflowing, so that lock succeeds and gives "false" for the null test. The
  // other three lie outside or are empty and take no lock. The final unlock therefore finds
  // exactly one lock to end and returns true.
  const ScriptCase cases[] = {
      {u"var p = img.lockBuffer(new Image.BufferInfo(), Image.lockRead); var ok = img.unlockBuffer(Image.lockWrite); "
       u"var r = \"\" + ok; try { r += p[0]; } catch (e) { r += \"!\"; } return r;",
       u"true!"},
      {u"var p = img.lockBuffer(new Image.BufferInfo(), Image.lockWrite); img.createImage(64, 64); "
       u"var ok = img.unlockBuffer(Image.lockRead); var r = \"\" + ok; try { p[0] = 1; r += p[0]; } catch (e) "
       u"{ r += \"!\"; } return r;",
       u"true!"},
      {u"var p = img.lockBuffer(new Image.BufferInfo(), 7); var ok = img.unlockBuffer(); var r = \"\" + ok; "
       u"try { r += p[0]; } catch (e) { r += \"!\"; } return r;",
       u"true!"},
      // Nested locks of one mode: the pointer holds until the last unlock.
      {u"var f = new Image.BufferInfo(); var p = img.lockBuffer(f, Image.lockRead); var q = img.lockBuffer(f, "
       u"Image.lockRead); img.unlockBuffer(Image.lockRead); img.unlockBuffer(Image.lockRead); var r = \"\"; "
       u"try { r += p[0]; } catch (e) { r += \"!\"; } try { r += q[0]; } catch (e) { r += \"!\"; } return r;",
       u"!!"},
      {u"var f = new Image.BufferInfo(); return \"\" + (img.lockBuffer(f, 3, new Rect(-5, -5, 2, 2)) == null) + "
       u"(img.lockBuffer(f, 3, new Rect(0, 0, 0, 0)) == null) + (img.lockBuffer(f, 3, new Rect(3, 2, 0x7FFFFFFF, "
       u"0x7FFFFFFF)) == null) + (img.lockBuffer(f, 3, new Rect(-0x80000000, -0x80000000, -1, -1)) == null) + "
       u"img.unlockBuffer();",
       u"truetruefalsetruetrue"},
  };
  ExpectResults(cases, RowCount(cases));
  EXPECT_EQ(Kavren::KSEngineMemoryViews::GetViewCount(), 0u);
  MGLImageObject* image = EngineOf<MGLImageObject>(u"img");
  // The view count covers the script's side, this the engine's: an answer of 1 means that none of
  // the rows left a lock open.
  EXPECT_EQ(image->UnlockBuffer(MGLImageObject::lockReadWrite), 1);
  Forget(u"img");
}

}  // namespace

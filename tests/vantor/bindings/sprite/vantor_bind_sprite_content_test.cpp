// Sprite content from scripts: images and their centre, the off-screen
// buffer with its stereo image, fill colour and render device, animation
// without an animator, and the filter list.
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"
#include "tests/vantor/bindings/sprite/sprite_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_sprite_content_test {

// Scripts call the content methods of Quillon4.Sprite and return their results packed into decimal
// digits, while some tests also inspect the engine object behind a script object passed to keep().
// The fixture puts an image() helper and a softDevice() native in front of each script. That
// native reads a device slot shared through this function's static variable: a test fills it
// before its script asks for the device, and TearDown empties it.
MirelGL::S3DRenderDevice*& SoftDevice() {
  static MirelGL::S3DRenderDevice* device = nullptr;
  return device;
}
// Looks the slot up at each call, so the device has to exist when the script runs, not when it is
// compiled.
void SoftDeviceNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.RenderDevice", SoftDevice());
}

class SpriteContent : public SpriteScript {
 protected:
  void TearDown() override {
    // The kept script object may refer to the device, so it is released before the device is
    // deleted.
    Kept().Reset();
    delete SoftDevice();
    // The static outlives the fixture, so without this the next test would find a dangling
    // pointer. Tests that made no device delete a null pointer above, which does nothing.
    SoftDevice() = nullptr;
    SpriteScript::TearDown();
  }
  // Hides the base Script so that each test text can use the two helpers without declaring them.
  // The native is registered before the text that declares it is compiled.
  void Script(const std::u16string& text) {
    m_vm->AddNativeFunction(u"softDevice", SoftDeviceNative);
    SpriteScript::Script(
        u"native Quillon4.RenderDevice softDevice();\n"
        u"Quillon4.Image image(int w, int h) { Quillon4.Image i = new Quillon4.Image();\n"
        u"  i.createImage(w, h, 0x4000001, 32, 0, 1, 0); return i; }\n" +
        text);
  }
};

TEST_F(SpriteContent, AttachingImagesSetsTheCentreAndDropsTheBuffer) {
  Script(
      u"long centre() { Quillon4.Image i = image(10, 20); i.setImageOrigin(3, 4); Quillon4.Sprite s = new "
      u"Quillon4.Sprite();\n"
      u"  s.createBuffer(8, 8, 0x4000001, 32, 0, 0, 0); long a = s.isBuffered() ? 1 : 0; s.attachImage(i, null);\n"
      u"  double* c = s.getImageCenter(); long b = c[0] * 100 + c[1] * 10 + (s.isBuffered() ? 1 : 0);\n"
      u"  s.attachImage(null, null); long r = a * 1000000 + b * 1000 + c[0] * 10 + c[1];\n"
      u"  if (s.getAttachedImage() == null) r += 100; return r; }\n"
      u"long sizes() { Quillon4.Sprite s = new Quillon4.Sprite(); int32* n = s.getImageSize(); Quillon4.Image i = "
      u"image(10, 20);\n"
      u"  s.attachImage(i, null); int32* m = s.getImageSize(); int32 info[10]; long r = n[0] + n[1] + m[0] * 100 + "
      u"m[1];\n"
      u"  if (s.getImageInfo(info)) r += info[2] * 10000; return r; }\n"
      u"long noInfo() { Quillon4.Sprite s = new Quillon4.Sprite(); int32 info[10]; info[2] = 5; return "
      u"(s.getImageInfo(info) ? 1 : 0) + info[2] * 10; }\n"
      u"long shortInfo() { Quillon4.Sprite s = new Quillon4.Sprite(); int32 info[9]; s.getImageInfo(info); return 0; "
      u"}\n"
      u"long missing() { Quillon4.Sprite s = new Quillon4.Sprite(); Quillon4.Image i = image(2, 2); s.attachImage(i, "
      u"null);\n"
      u"  long r = s.loadImage(\"/nonexistent/none.png\") ? 1 : 0; if (s.getAttachedImage() != null) r += 10; return "
      u"r; }\n"
      u"long noAnimator() { Quillon4.Sprite s = new Quillon4.Sprite(); s.beginAnimation(1, 2, 3, 4, 5); "
      u"s.setLoopAnimation(1, 2, 3); return 1; }\n"
      u"long animationNull() { Quillon4.Sprite s = new Quillon4.Sprite(); int32 r[4]; s.attachAnimation(null, r); "
      u"return 0; }\n"
      u"long animationShort() { Quillon4.Sprite s = new Quillon4.Sprite(); int32 r[3]; s.attachAnimation(image(2, 2), "
      u"r); return 0; }\n"
      u"long animation() { Quillon4.Sprite s = new Quillon4.Sprite(); int32 r[4]; r[0] = 0; r[1] = 0; r[2] = 4; r[3] = "
      u"2;\n"
      u"  Quillon4.Image i = image(8, 8); s.attachAnimation(i, r); int32* n = s.getImageSize(); return n[0] * 10 + "
      u"n[1]; }\n");
  // The buffer exists at first, giving 1000000. With the image attached the centre is its origin
  // (3, 4) and the buffer is gone, so b is 340. After the detach the same pointer c reads 0 and 0,
  // so it shows the sprite's current centre rather than a copy, and the absent image adds 100.
  EXPECT_EQ(Value(u"centre"), 1000000 + 340000 + 100);
  // The size block n is read after the attach and still sums to 0, so unlike the centre it is a
  // snapshot. The second block gives 10 * 100 + 20, and info[2] holds the width 10, giving 100000.
  EXPECT_EQ(Value(u"sizes"), 100000 + 1020);
  // Without an image the call answers false and leaves the caller's 5 in place.
  EXPECT_EQ(Value(u"noInfo"), 50);
  // Nine entries are one short of the ten needed, and this raises even though there is no image to
  // describe.
  EXPECT_EQ(Raised(u"shortInfo"), kNull);
  // A failed load keeps the image that was attached before.
  EXPECT_EQ(Value(u"missing"), 10);
  // These calls return nothing to compare, so reaching the return without an exception is the
  // check.
  EXPECT_EQ(Value(u"noAnimator"), 1);
  EXPECT_EQ(Raised(u"animationNull"), kNull);
  // The rectangle needs four integers and gets three; the image is valid, so the short block alone
  // raises.
  EXPECT_EQ(Raised(u"animationShort"), kNull);
  // The rectangle is 4 by 2 inside an 8 by 8 image, and the sprite reports the rectangle's size,
  // not 88.
  EXPECT_EQ(Value(u"animation"), 42);
}

TEST_F(SpriteContent, BufferStereoAndFillColour) {
  // In stereo() the ones digit is the attached image and the tens digit the left one. In
  // fillColour() the three calls before the buffer exists must fail and leave c at 7, or 100000 is
  // added. Afterwards setting, reading and clearing give 1000, 100 and 10, the last read must
  // answer false, and c still holding 0xFF112233 adds 10000.
  Script(
      u"long stereo(int on) { Quillon4.Sprite s = new Quillon4.Sprite();\n"
      u"  if (!s.createBuffer(8, 8, 0x4000001, 32, 0, 0, on)) return -1;\n"
      u"  return (s.getAttachedImage() == null ? 0 : 1) + (s.getAttachedLeftImage() == null ? 0 : 10); }\n"
      u"long one() { return stereo(1); }\n"
      u"long wide() { return stereo(256); }\n"
      u"long fillColour() { Quillon4.Sprite s = new Quillon4.Sprite(); uint32 c[1]; c[0] = 7; long r = 0;\n"
      u"  if (s.setFillBackColor(1, 1)) r += 100000; if (s.getFillBackColor(c)) r += 100000; if (c[0] != 7) r += "
      u"100000;\n"
      u"  s.createBuffer(8, 8, 0x4000001, 32, 0, 0, 0); if (s.setFillBackColor(0xFF112233, 1)) r += 1000;\n"
      u"  if (s.getFillBackColor(c)) r += 100; if (s.setFillBackColor(0, 0)) r += 10; if (s.getFillBackColor(c)) r += "
      u"1;\n"
      u"  if (c[0] == 0xFF112233) r += 10000; return r; }\n"
      u"long release() { Quillon4.Sprite s = new Quillon4.Sprite(); s.createBuffer(8, 8, 0x4000001, 32, 0, 1, 0);\n"
      u"  s.releaseBuffer(); return s.isBuffered() ? 1 : 0; }\n");
  EXPECT_EQ(Value(u"one"), 11);
  // Only the low byte of the switch counts.
  EXPECT_EQ(Value(u"wide"), 1);
  // A clear flag keeps the colour.
  EXPECT_EQ(Value(u"fillColour"), 11110);
  EXPECT_EQ(Value(u"release"), 0);
}

TEST_F(SpriteContent, TheBuffersRenderDeviceIsTheOneSet) {
  // Made before any script call, because the native hands out whatever the slot holds.
  SoftDevice() = new MirelGL::MGLSoftwareRenderDevice;
  Script(
      u"long set() { Quillon4.Sprite s = new Quillon4.Sprite(); if (!s.createBuffer(8, 8, 0x4000001, 32, 0, 0, 0)) "
      u"return -1;\n"
      u"  boolean ok = s.setRenderDevice(softDevice()); keep(s.getBufferRenderDevice()); return ok ? 1 : 0; }\n"
      u"long unbuffered() { Quillon4.Sprite s = new Quillon4.Sprite();\n"
      u"  return (s.setRenderDevice(softDevice()) ? 1 : 0) + (s.getBufferRenderDevice() == null ? 10 : 0); }\n"
      u"long none() { Quillon4.Sprite s = new Quillon4.Sprite(); s.createBuffer(8, 8, 0x4000001, 32, 0, 0, 0);\n"
      u"  s.setRenderDevice(null); return 0; }\n");
  EXPECT_EQ(Value(u"set"), 1);
  ASSERT_TRUE(Kept());
  EXPECT_EQ(Kept()->m_class, m_vm->GetClassByPath(u"Quillon4.RenderDevice"));
  // The script object is a wrapper, so identity is checked on the engine pointer behind it.
  EXPECT_EQ(KeptEngine<MirelGL::S3DRenderDevice>(), SoftDevice());
  // Without a buffer the set is refused, adding 0, and the device reads back as null, adding 10.
  EXPECT_EQ(Value(u"unbuffered"), 10);
  // A null device raises even though the buffer is there.
  EXPECT_EQ(Raised(u"none"), kNull);
}

TEST_F(SpriteContent, FiltersAreListedPerCallAndRemovedFirstFirst) {
  // The filter f is a script global so that it outlives the function that adds it, until drop()
  // clears it.
  Script(
      u"Quillon4.SpriteFilterTone f;\n"
      u"long twice() { Quillon4.Sprite s = new Quillon4.Sprite(); keep(s); f = new Quillon4.SpriteFilterTone();\n"
      u"  s.addFilter(f); s.addFilter(f); s.removeFilter(f); return 0; }\n"
      u"long other() { Quillon4.Sprite s = new Quillon4.Sprite(); keep(s); f = new Quillon4.SpriteFilterTone();\n"
      u"  Quillon4.SpriteFilterBlendAlpha b = new Quillon4.SpriteFilterBlendAlpha(); s.addFilter(f); "
      u"s.removeFilter(b);\n"
      u"  s.addFilter(b); s.removeAllFilters(); return 0; }\n"
      u"long drop() { f = null; return 0; }\n"
      u"long none() { Quillon4.Sprite s = new Quillon4.Sprite(); s.addFilter(null); return 0; }\n"
      u"long notFilter() { Quillon4.Sprite s = new Quillon4.Sprite(); s.removeFilter(new Quillon4.Sprite()); return 0; "
      u"}\n");
  Value(u"twice");
  ASSERT_NE(KeptSprite(), nullptr);
  // Two adds of one filter made two entries, and the single remove took just one of them.
  EXPECT_EQ(KeptSprite()->GetFilterCount(), 1u);
  // The list refers to the filter: gone with its script object.
  Value(u"drop");
  // The entry now reads as null instead of pointing at a destroyed filter.
  EXPECT_EQ(KeptSprite()->GetFilterAt(0), nullptr);
  // Removing b before it was added must do no harm, and removeAllFilters then clears both filters
  // at once.
  Value(u"other");
  EXPECT_EQ(KeptSprite()->GetFilterCount(), 0u);
  Value(u"drop");
  EXPECT_EQ(Raised(u"none"), kNull);
  // An object of another class is treated like null rather than taken for a filter.
  EXPECT_EQ(Raised(u"notFilter"), kNull);
}

}  // namespace
}  // namespace VantorCompilerTest

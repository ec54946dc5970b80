// Material from scripts: slot reads and writes with their range rule, the
// 32-bit flags behind the type byte, the 8-bit back switch, the live
// attribute views (script-made materials kept alive by them, engine-owned
// ones revoking them), notification through a listener node, and images a
// script drops while a slot still names them.
#include <cstring>
#include <memory>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_material_test {

using MirelGL::S3DMaterial;

// A listener node: the material raises its modified flag on every change.
class Listener : public MirelGL::S3DMaterialBuffer {
 public:
  Listener() : S3DMaterialBuffer(99) { SetModified(false); }
  void Refresh(S3DMaterial*) override {}
};

S3DMaterial*& Owned() {
  static S3DMaterial* owned = nullptr;
  return owned;
}
void OwnedNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Material", Owned());
}
void DropOwnedNative(LContext&) {
  delete Owned();
  Owned() = nullptr;
}

class MaterialScript : public RenderScript {
 protected:
  void SetUp() override {
    RenderScript::SetUp();
    m_vm->AddNativeFunction(u"owned", OwnedNative);
    m_vm->AddNativeFunction(u"dropOwned", DropOwnedNative);
    Owned() = nullptr;
  }
  void TearDown() override {
    delete Owned();
    Owned() = nullptr;
    RenderScript::TearDown();
  }
  void Script(const std::u16string& text) {
    RenderScript::Script(u"native Quillon4.Material owned();\nnative void dropOwned();\n" +
                         std::u16string(kCommon) + text);
  }
  // The script's material m, kept by the test (listener attached).
  S3DMaterial* Material() {
    Value(u"make");
    S3DMaterial* material = KeptEngine<S3DMaterial>();
    EXPECT_NE(material, nullptr);
    return material;
  }
  static constexpr char16_t kCommon[] =
      u"Quillon4.Material m; Quillon4.Image img;\n"
      u"Quillon4.Image image() { Quillon4.Image i = new Quillon4.Image(); i.createImage(4, 4, 0x4000001, 32, 0, 1, 0);\n"
      u"  return i; }\n"
      u"long make() { m = new Quillon4.Material(); img = image(); keep(m); return 0; }\n";
};

TEST_F(MaterialScript, SlotsKeepTheirFlagsAndIgnoreIndicesOutOfRange) {
  Script(u"long set(long index) { m.setTexture(img, (int)index, 0x1FF, 0.5, 0.25); return 0; }\n"
         u"long setEmpty(long index) { m.setTexture(null, (int)index, 5, 1, 0); return 0; }\n"
         u"long type(long index) { return m.getTextureType((int)index); }\n"
         u"long apply(long index) { return (long)(m.getTextureApply((int)index) * 1000); }\n"
         u"long param(long index) { return (long)(m.getTextureParam((int)index) * 1000); }\n"
         u"long find(long type) { return m.findTextureTypeOf((int)type); }\n"
         u"long backType(long index) { return m.getBackTextureType((int)index); }\n"
         u"long same() { return m.getTexture(0) == m.getTexture(0) ? 1 : 0; }\n"
         u"long has(long index) { return m.getTexture((int)index) == null ? 0 : 1; }\n"
         u"long back(long on) { m.enableBackAttr((int)on); return m.isEnabledBackAttr() ? 1 : 0; }\n"
         u"long noThis() { Quillon4.Material none = null; none.updateBuffer(); return 0; }\n");
  S3DMaterial* material = Material();
  ASSERT_NE(material, nullptr);
  auto* listener = new Listener;
  material->AttachMaterialBuffer(listener);

  Value(u"set", 0);
  EXPECT_TRUE(listener->IsModified());
  EXPECT_EQ(Value(u"type", 0), 255) << "only the type byte is the type";
  EXPECT_EQ(material->GetTextureFlags(0), 0x1FFu) << "all 32 bits are kept";
  EXPECT_EQ(Value(u"apply", 0), 500);
  EXPECT_EQ(Value(u"param", 0), 250);
  EXPECT_EQ(Value(u"same"), 0) << "a new script object per call";
  EXPECT_EQ(Value(u"backType", 0), 0);
  // Indices out of range: no change, no notification.
  for (int64_t index : {5, -1}) {
    listener->SetModified(false);
    Value(u"set", index);
    EXPECT_FALSE(listener->IsModified()) << index;
    EXPECT_EQ(Value(u"type", index), 0) << index;
    EXPECT_EQ(Value(u"apply", index), 0) << index;
    EXPECT_EQ(Value(u"has", index), 0) << index;
  }
  // findTextureTypeOf: a matching type without an image does not count;
  // a type above 255 never matches.
  Value(u"setEmpty", 1);
  EXPECT_EQ(Value(u"find", 5), -1);
  EXPECT_EQ(Value(u"find", 255), 0);
  EXPECT_EQ(Value(u"find", 0x1FF), -1);
  // The back switch stores the low 8 bits.
  struct Switch {
    int64_t value;
    int64_t on;
  };
  for (const Switch& s : {Switch{1, 1}, Switch{256, 0}, Switch{257, 1}, Switch{0, 0}})
    EXPECT_EQ(Value(u"back", s.value), s.on) << s.value;
  EXPECT_EQ(Raised(u"noThis"), kNullText);
}

TEST_F(MaterialScript, ViewsShowTheAttributeAndNotifyOnlyThroughUpdateBuffer) {
  Script(u"long write(long value) { int32* p = m.faceAttr(); p[0] = (int)value; return 0; }\n"
         u"long size(long n) { capture(m.faceAttr(), n); return 0; }\n"
         u"long read() { int32* p = m.faceAttr(); return p[0]; }\n"
         u"long backWrite(long value) { int32* p = m.backAttr(); p[31] = (int)value; return 0; }\n"
         u"long update() { m.updateBuffer(); return 0; }\n"
         u"int32* v;\n"
         u"long dropKeepingView() { v = m.faceAttr(); m = null; keep(null); return 0; }\n"
         u"long viaView(long value) { v[1] = (int)value; return v[1]; }\n"
         u"long ownedView() { v = owned().faceAttr(); v[0] = 7; return v[0]; }\n"
         u"long afterDrop() { dropOwned(); return v[0]; }\n");
  S3DMaterial* material = Material();
  ASSERT_NE(material, nullptr);
  auto* listener = new Listener;
  material->AttachMaterialBuffer(listener);
  Value(u"write", 0x12345678);
  Value(u"size", 128);
  EXPECT_EQ(Captured().size(), 128u);
  Value(u"size", 129);
  EXPECT_TRUE(Captured().empty()) << "the view is 128 bytes";
  EXPECT_EQ(Value(u"read"), 0x12345678);
  uint32_t first = 0;
  std::memcpy(&first, &material->SurfaceAttribute(), 4);
  EXPECT_EQ(first, 0x12345678u) << "the view is the material's own memory";
  EXPECT_FALSE(listener->IsModified()) << "a write through a view notifies nobody";
  Value(u"update");
  EXPECT_TRUE(listener->IsModified());
  // The back view's last 4 bytes are the material's, not a neighbour's.
  Value(u"backWrite", -1);
  EXPECT_EQ(material->GetBackTexture(0), nullptr);
  EXPECT_EQ(material->GetBackTextureFlags(0), 0u);
  // A view keeps a script-made material alive after the script drops it.
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  Value(u"dropKeepingView");
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
  EXPECT_EQ(Value(u"viaView", 9), 9);
  // An engine-owned material that dies revokes its views.
  Owned() = new S3DMaterial;
  EXPECT_EQ(Value(u"ownedView"), 7);
  EXPECT_EQ(Raised(u"afterDrop").rfind("PointerOutOfBoundsException", 0), 0u);
}

TEST_F(MaterialScript, AnImageDroppedAfterSetTextureLeavesAnEmptySlot) {
  Script(u"long set() { m.setTexture(img, 0, 0, 1, 0); m.setBackTexture(img, 2, 0, 1, 0); return 0; }\n"
         u"long drop() { img = null; return 0; }\n"
         u"long has() { return (m.getTexture(0) == null ? 0 : 1) + (m.getBackTexture(2) == null ? 0 : 10); }\n"
         u"long found() { return m.findTextureTypeOf(0); }\n");
  S3DMaterial* material = Material();
  ASSERT_NE(material, nullptr);
  Value(u"set");
  EXPECT_EQ(Value(u"has"), 11);
  uint32_t colour = 0;
  EXPECT_TRUE(material->GetColorAt(1, 1, colour));
  Value(u"drop");
  EXPECT_EQ(Value(u"has"), 0);
  EXPECT_EQ(Value(u"found"), -1);
  // Sampling the material (what the software renderer does per pixel)
  // reads the empty slot, not the freed image.
  MirelGL::S3DMaterialSample sample;
  material->SampleAllTextures(0.5, 0.5, sample);
  EXPECT_EQ(sample.flags, 0u);
  EXPECT_TRUE(material->GetColorAt(1, 1, colour));
}

}  // namespace
}  // namespace VantorCompilerTest

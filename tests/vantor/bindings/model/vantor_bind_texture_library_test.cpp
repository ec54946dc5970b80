// TextureLibrary from scripts: the combined list over own, parent and
// reference entries, lookups local or not, references added once, images
// shared rather than owned, and committing to a device.
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_texture_library_test {

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// The native reads the device from here. It stays null unless a test sets it, and TearDown deletes
// it, so the test must not.
MirelGL::S3DRenderDevice*& Device() {
  static MirelGL::S3DRenderDevice* device = nullptr;
  return device;
}
void DeviceNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.RenderDevice", Device());
}

// build has to run before the other functions, as it creates the libraries and the alive array
// that image() adds to. It leaves this combined list: "a" and "b" of own at 0 and 1, three entries
// "p" of parent at 2 to 4, and "r" of ref at 5. The image of "r" is held by last and is
// deliberately absent from alive, so that dropImage can let it go.
constexpr char16_t kTextures[] =
    u"native Quillon4.RenderDevice device();\n"
    // The libraries share their images: the script keeps them alive.
    u"Array alive;\n"
    u"Quillon4.Image image() { Quillon4.Image i = new Quillon4.Image(); i.createImage(2, 2, 0x4000001, 32, 0, 1, 0);\n"
    u"  alive.add(i); return i; }\n"
    u"Quillon4.TextureLibrary own; Quillon4.TextureLibrary parent; Quillon4.TextureLibrary ref; Quillon4.Image last;\n"
    u"long build() { alive = []; own = new Quillon4.TextureLibrary(); parent = new Quillon4.TextureLibrary();\n"
    u"  ref = new Quillon4.TextureLibrary(); own.addTextureAs(\"a\", image()); own.addTextureAs(\"b\", image());\n"
    u"  for (int i = 0; i < 3; i++) parent.addTextureAs(\"p\", image()); last = new Quillon4.Image(); last.createImage(2, 2, 0x4000001, 32, 0, 1, 0); ref.addTextureAs(\"r\", last);\n"
    u"  own.setParentLibrary(parent); long first = own.addReferenceLibrary(ref); long again = own.addReferenceLibrary(ref);\n"
    u"  return first * 100 + again * 10 + own.getReferenceLibraryCount(); }\n"
    u"long combined() { return own.getTextureCount() * 1000 + (own.getTextureAt(5) == null ? 0 : 100) +\n"
    u"  (own.getTextureAt(6) == null ? 10 : 0) + own.getTextureIdentityAt(6).length(); }\n"
    u"long fifth() { return own.findTexture(last); }\n"
    u"long fifthIsLast() { Quillon4.Image i = own.getTextureAt(5); return ref.findTexture(i) == 0 ? 1 : 0; }\n"
    u"long lookup(long localOnly) { return own.getTextureAs(\"p\", localOnly != 0) == null ? 0 : 1; }\n"
    u"long identity() { return own.getTextureIdentityOf(last).length(); }\n"
    u"long removeAbsent() { boolean done = own.removeTextureAs(\"zzz\"); return (done ? 10 : 0) + own.getTextureCount(); }\n"
    u"long refAt(long i) { return own.getReferenceLibraryAt((int)i) == null ? 0 : 1; }\n"
    u"long clearParent() { own.setParentLibrary(null); return (own.getParentLibrary() == null ? 10 : 0) + own.getTextureCount(); }\n"
    u"long dropImage() { last = null; return own.getTextureAt(2) == null ? 0 : 1; }\n"
    u"long commit() { return own.commitToDevice(device(), -1) ? 1 : 0; }\n"
    u"long commitNull() { own.commitToDevice(null, 0); return 0; }\n"
    u"long noImage() { own.addTextureAs(\"x\", null); return 0; }\n"
    u"long cycle() { Quillon4.TextureLibrary a = new Quillon4.TextureLibrary(); Quillon4.TextureLibrary b = new Quillon4.TextureLibrary();\n"
    u"  a.addTextureAs(\"t\", image()); a.setParentLibrary(a); a.addReferenceLibrary(b); b.addReferenceLibrary(a); b.setParentLibrary(a);\n"
    u"  boolean none = a.getTextureAs(\"zz\", false) == null && b.getTextureAs(\"L#zz\", false) == null;\n"
    u"  long n = b.getTextureCount(); a.setParentLibrary(null); a.detachAllReferenceLibraries(); b.detachAllReferenceLibraries();\n"
    u"  return (none ? 1 : 0) + (n > 0 ? 10 : 0); }\n";

class TextureScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"device", DeviceNative);
    Script(kTextures);
  }
  void TearDown() override {
    // Tests without a device leave the pointer null, and deleting null does nothing.
    delete Device();
    Device() = nullptr;
    StructureScript::TearDown();
  }
  int64_t Number(const char16_t* name, int64_t number) {
    const LValue value(typeInt64, uint64_t(number));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
};

TEST_F(TextureScript, TheCombinedListRunsThroughOwnParentAndReferenceEntries) {
  // Both calls that add ref answer with index 0, and one reference is counted: 0 * 100 + 0 * 10 +
  // 1 = 1.
  EXPECT_EQ(Value(u"build"), 0 * 100 + 0 * 10 + 1) << "a library referred to twice: one entry";
  // Six entries give 6000, an image at index 5 gives 100, and null at index 6, one past the end,
  // gives 10. The identity there is empty and adds 0, which makes 6110.
  EXPECT_EQ(Value(u"combined"), 6 * 1000 + 100 + 10 + 0);
  EXPECT_EQ(Value(u"fifth"), 5);
  // Checks the image itself: what the combined list gives at 5 must be the first entry of ref.
  EXPECT_EQ(Value(u"fifthIsLast"), 1);
  EXPECT_EQ(Number(u"lookup", 0), 1) << "the parent's entry";
  EXPECT_EQ(Number(u"lookup", 1), 0) << "not a local one";
  // The image comes from the reference, yet its identity is the bare name "r", one character long.
  EXPECT_EQ(Value(u"identity"), 1);
  // Removing a name that does not exist still answers true, hence the 10, and the six entries stay
  // as they were. The result therefore does not tell whether something was removed.
  EXPECT_EQ(Value(u"removeAbsent"), 10 + 6);
  EXPECT_EQ(Number(u"refAt", -1), 0);
  EXPECT_EQ(Number(u"refAt", 0), 1);
  // Without the three entries of the parent, "a", "b" and "r" remain, so "r" moves from index 5 to
  // 2. dropImage relies on that index and must come after this step.
  EXPECT_EQ(Value(u"clearParent"), 10 + 3);
  // The library shares its images: the reference's image, dropped by the
  // script, reads as gone (index 2 after the parent was cleared).
  EXPECT_EQ(Value(u"dropImage"), 0);
  // A null image is refused when it is added, unlike an image that goes away later, which merely
  // reads as null.
  EXPECT_EQ(Raised(u"noImage"), kNullText);
}

TEST_F(TextureScript, ParentAndReferenceCyclesAnswerWithoutHanging) {
  // cycle makes its own libraries but calls image(), which needs the alive array that build sets
  // up.
  Value(u"build");
  // The 1 stands for two lookups of missing names that both came back null, the 10 for a count
  // above zero taken while the links still formed a cycle. The script then removes links so that
  // the cycle does not outlast the call.
  EXPECT_EQ(Value(u"cycle"), 10 + 1) << "lookups find nothing, the combined list stays bounded";
}

TEST_F(TextureScript, CommittingNeedsADevice) {
  // Set before the script runs, because device() reads the pointer at the time of the call.
  Device() = new MirelGL::MGLSoftwareRenderDevice;
  Value(u"build");
  EXPECT_EQ(Value(u"commit"), 1);
  // The same library has just been committed with success, so the exception here comes from the
  // null device alone.
  EXPECT_EQ(Raised(u"commitNull"), kNullText);
}

}  // namespace
}  // namespace VantorCompilerTest

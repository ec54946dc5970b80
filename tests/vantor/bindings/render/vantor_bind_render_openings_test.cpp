// The render classes' generated openings from scripts: a receiver that is
// null or an engine object of another class raises NullPointerException
// and calls nothing, a short Pointer or an argument of the wrong class
// likewise, a declared boolean is its one byte, and the reals a render
// context stores pass the engine's judgement.
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_render_openings_test {

using MirelGL::S3DRenderParameterContext;

// The text for a value that is refused, distinct from kNullText, which stands for a missing or
// wrong object. The comparison covers the whole string, so the message has to match exactly.
constexpr char kRefusedText[] = "IllegalArgumentException: 値が不正です";

// An engine object of a class none of the render classes is.
MirelGL::MGLImage*& Stranger() {
  // Native functions are plain functions that receive only the context, so they cannot reach the
  // fixture's members. This static is their way to the image. The fixture owns the image and sets
  // the pointer only between SetUp and TearDown.
  static MirelGL::MGLImage* stranger = nullptr;
  return stranger;
}
// Every instance returns the same image but under a different script class. The script's type
// check is satisfied while the engine object behind the reference is of the wrong class, which is
// the state the openings must detect.
template <const char16_t* Path>
void StrangerAs(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, Path, Stranger());
}
// The real the script's real() gives.
double& Real() {
  static double real = 0;
  return real;
}
// Lets a test hand the script any double, including a NaN or an infinity, without writing it in
// script source.
void RealNative(LContext& context) { Vantor::Binding::ReturnDouble(context, Real()); }
// A boolean whose word is the argument's whole word (the machine's own
// booleans use the low byte only).
void WideBooleanNative(LContext& context) {
  // Reads the argument as a full 64-bit word and stores it under the boolean type unchanged. A
  // word of 0x100 is thus nonzero as a whole while its low byte is zero.
  LNativeArguments arguments(context);
  context.rval = LValue(typeBoolean, uint64_t(arguments.NextInt64()));
}

// Named arrays at namespace scope, because a template argument of pointer type needs an object
// with static storage and cannot be a string literal. The text must agree with the class names in
// the native declarations below.
constexpr char16_t kContextPath[] = u"Quillon4.RenderContext";
constexpr char16_t kBufferPath[] = u"Quillon4.RenderBuffer";
constexpr char16_t kDevicePath[] = u"Quillon4.RenderDevice";
constexpr char16_t kVertexPath[] = u"Quillon4.VertexBuffer";
constexpr char16_t kVariantPath[] = u"Quillon4.VertexVariantBuffer";
constexpr char16_t kMaterialPath[] = u"Quillon4.Material";
constexpr char16_t kCollisionPath[] = u"Quillon4.Collision";
constexpr char16_t kColliderPath[] = u"Quillon4.Collider";
constexpr char16_t kShaderDescPath[] = u"Quillon4.RenderDevice.ShaderDesc";

class OpeningsScript : public RenderScript {
 protected:
  void SetUp() override {
    // The base goes first, since the natives are registered on the m_vm it provides.
    RenderScript::SetUp();
    m_stranger.reset(new MirelGL::MGLImage);
    Stranger() = m_stranger.get();
    // The names must match the native declarations a script carries. Those for wide and the
    // strange objects are added by Script() below, while real is declared by the one test that
    // uses it.
    m_vm->AddNativeFunction(u"wide", WideBooleanNative);
    m_vm->AddNativeFunction(u"real", RealNative);
    m_vm->AddNativeFunction(u"strangeContext", StrangerAs<kContextPath>);
    m_vm->AddNativeFunction(u"strangeBuffer", StrangerAs<kBufferPath>);
    m_vm->AddNativeFunction(u"strangeDevice", StrangerAs<kDevicePath>);
    m_vm->AddNativeFunction(u"strangeVertex", StrangerAs<kVertexPath>);
    m_vm->AddNativeFunction(u"strangeVariant", StrangerAs<kVariantPath>);
    m_vm->AddNativeFunction(u"strangeMaterial", StrangerAs<kMaterialPath>);
    m_vm->AddNativeFunction(u"strangeCollision", StrangerAs<kCollisionPath>);
    m_vm->AddNativeFunction(u"strangeCollider", StrangerAs<kColliderPath>);
    m_vm->AddNativeFunction(u"strangeShaderDesc", StrangerAs<kShaderDescPath>);
  }
  void TearDown() override {
    // The static is cleared before the image is freed, so it never points at a deleted object and
    // the next test starts from null.
    Stranger() = nullptr;
    m_stranger.reset();
    RenderScript::TearDown();
  }
  // Hides the base version and puts the native declarations in front of the text, so a test in
  // this fixture can call wide() and the strange functions without declaring them.
  void Script(const std::u16string& text) {
    RenderScript::Script(
        u"native boolean wide(long word);\n"
        u"native Quillon4.RenderContext strangeContext();\n"
        u"native Quillon4.RenderBuffer strangeBuffer();\n"
        u"native Quillon4.RenderDevice strangeDevice();\n"
        u"native Quillon4.VertexBuffer strangeVertex();\n"
        u"native Quillon4.VertexVariantBuffer strangeVariant();\n"
        u"native Quillon4.Material strangeMaterial();\n"
        u"native Quillon4.Collision strangeCollision();\n"
        u"native Quillon4.Collider strangeCollider();\n"
        u"native Quillon4.RenderDevice.ShaderDesc strangeShaderDesc();\n" +
        text);
  }
  // A direct software renderer, which keeps what it is given.
  S3DRenderParameterContext* MakeDirect() {
    // Makes a device only if the test has none yet. The renderer is stored in the fixture over
    // whatever was there, so call this before another renderer is made.
    if (!Objects().device) MakeSoftwareDevice();
    auto* direct = new MirelGL::S3DSoftwareRenderer;
    Objects().renderer = direct;
    return direct;
  }
  // Gives null if the current renderer is not a parameter context, so it is meant for use after
  // MakeDirect().
  S3DRenderParameterContext* Parameters() { return dynamic_cast<S3DRenderParameterContext*>(Objects().renderer); }
  std::unique_ptr<MirelGL::MGLImage> m_stranger;
};

// The fog switch is the boolean's one byte: a word of 0x100 is off, as
// the machine's own boolean loads keep only that byte.
TEST_F(OpeningsScript, TheFogSwitchReadsItsBooleansByte) {
  MakeDirect();
  Script(u"long fog(long word) { renderer().enableFog(wide(word)); return 0; }\n");
  // The words separate the low byte from the rest. 0x100 and 0xff00 are nonzero but have a zero
  // low byte, so fog is off. 0x101 is on, and 0x80 is on too, which shows that the whole byte
  // counts and not just its lowest bit.
  const struct {
    uint64_t word;
    bool on;
  } cases[] = {{1, true}, {0, false}, {0x100, false}, {0x101, true}, {0xff00, false}, {0x80, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Value(u"fog", int64_t(c.word));
    // Read from the engine's context and not through a script getter, so a second boolean
    // conversion cannot mask the first.
    EXPECT_EQ(Parameters()->IsFogEnabled(), c.on);
  }
}

// Every real a render context's setter stores passes the engine's
// judgement: a NaN, an infinity or a magnitude past the scene's limit
// raises and leaves the context's state as it was; a finite value is
// stored.
TEST_F(OpeningsScript, ContextRealsNotFiniteOrPastTheLimitRaiseAndChangeNothing) {
  S3DRenderParameterContext* direct = MakeDirect();
  // setBad() copies the test's value into a global, and each setter then puts it in a single place
  // among ordinary numbers, so a refusal can only be due to that one value. The screen and light
  // entries pass it through a float, whose range ends near 3.4e38, far short of 1e300.
  Script(
      u"native double real();\n"
      u"double bad;\n"
      u"long setBad() { bad = real(); return 0; }\n"
      u"long parallax() { renderer().setParallax(1.0, bad, 1.0); return 0; }\n"
      u"long clip() { renderer().setZClipRange(bad, 100.0); return 0; }\n"
      u"long fogRange() { renderer().setFog(0x808080, 1.0, bad); return 0; }\n"
      u"long screen() { float s[3]; s[0] = 1; s[1] = (float)bad; s[2] = 1; renderer().setProjectionScreen(s, 1.0, 1.0); return 0; }\n"
      u"long screenScale() { float s[3]; s[0] = 1; s[1] = 1; s[2] = 1; renderer().setProjectionScreen(s, bad, 1.0); return 0; }\n"
      u"long camera() { double m[9]; m[0] = 1; m[4] = 1; m[8] = bad; double p[3]; renderer().setCamera(m, p); return 0; }\n"
      u"long cameraAt() { double m[9]; m[0] = 1; m[4] = 1; m[8] = 1; double p[3]; p[1] = bad; renderer().setCamera(m, p); return 0; }\n"
      u"long angle() { double t[3]; t[2] = 10; double e[3]; e[0] = bad; double u[3]; u[1] = 1;\n"
      u"  renderer().setCameraAngleVector(t, e, u); return 0; }\n"
      u"long light() { float l[16]; Pointer p = l; int32* w = (int32*)p; w[0] = 2; w[1] = 0xFFFFFF; l[2] = (float)bad;\n"
      u"  renderer().setLightEntries(l, 1); return 0; }\n");
  // What each setter changes, read from the context.
  const auto camera = [&] {
    // Compares the matrix and the vector as raw bytes, so the smallest change counts. A comparison
    // by value would also go wrong with a NaN, which does not equal itself.
    MirelGL::S3DMatrix m;
    MirelGL::S3DVector v;
    direct->GetCamera(m, v);
    return std::string(reinterpret_cast<const char*>(&m), sizeof m) + std::string(reinterpret_cast<const char*>(&v), sizeof v);
  };
  // The number of lights stands for the state: a refused entry must leave it alone, and an
  // accepted one must change it.
  const auto lights = [&] {
    uint32_t count = 0;
    direct->GetVectorLights(count);
    return std::to_string(count);
  };
  const struct {
    const char16_t* setter;
    // A std::function, because the readers are lambdas of different types. The three camera
    // setters share one reader.
    std::function<std::string()> state;
  } cases[] = {
      {u"parallax", [&] { return std::to_string(direct->GetXParallax()) + "," + std::to_string(direct->GetZFocusRate()); }},
      {u"clip", [&] { return std::to_string(direct->GetZClipMin()); }},
      {u"fogRange", [&] { return std::to_string(direct->GetFogFar()); }},
      {u"screen", [&] { float s[3]; double z, a; direct->GetProjectionScreen(s, z, a); return std::to_string(s[1]); }},
      {u"screenScale", [&] { float s[3]; double z, a; direct->GetProjectionScreen(s, z, a); return std::to_string(z); }},
      {u"camera", camera},
      {u"cameraAt", camera},
      {u"angle", camera},
      {u"light", lights},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.setter).ToMultiByte());
    // Taken anew for each setter, since the good value at the end of the previous round has
    // already changed the context. The cameraAt case, for example, starts from the matrix that
    // camera stored.
    const std::string before = c.state();
    // Besides the two values that are not finite there is -1e300, which is finite but far too
    // large. Being negative, it also shows that the limit applies to the magnitude.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e300}) {
      SCOPED_TRACE(bad);
      // Both steps are needed in this order: the native reads Real() only when setBad() runs, and
      // the setters see only the script's own copy.
      Real() = bad;
      Value(u"setBad");
      EXPECT_EQ(Raised(c.setter), kRefusedText);
      // The exception alone is not enough. A setter that stored first and judged afterwards would
      // raise the right text and still fail here.
      EXPECT_EQ(c.state(), before);
    }
    // The counter-check with a good value: 3.0 lies below the clip range's 100.0 and above the
    // fog's 1.0. It shows that the same call works otherwise, and that the reader notices a
    // change, without which the equality above would mean nothing.
    Real() = 3.0;
    Value(u"setBad");
    EXPECT_EQ(Raised(c.setter), "");
    EXPECT_NE(c.state(), before);
  }
}

// A null receiver and an engine object of another class behind a render
// class's script object: NullPointerException, nothing reached.
TEST_F(OpeningsScript, AReceiverThatIsNullOrOfAnotherClassRaises) {
  MakeDirect();
  // The null cases cast null to the class, so that the method is found by its declared type and
  // the call gets as far as the receiver check. The strange cases pass the script's type rules,
  // and only the engine object behind them is wrong.
  Script(
      u"long contextNull() { ((Quillon4.RenderContext)null).enableFog(true); return 0; }\n"
      u"long contextStrange() { strangeContext().enableFog(true); return 0; }\n"
      u"long contextPaint() { strangeContext().getPaintFlags(); return 0; }\n"
      u"long contextLights() { int32 l[16]; strangeContext().setLightEntries(l, 1); return 0; }\n"
      u"long deviceNull() { ((Quillon4.RenderDevice)null).isOnRenderThread(); return 0; }\n"
      u"long deviceStrange() { strangeDevice().removeCustomShader(\"x\"); return 0; }\n"
      u"long deviceProcedure() { strangeDevice().procedure(null, 0); return 0; }\n"
      u"long materialNull() { ((Quillon4.Material)null).updateBuffer(); return 0; }\n"
      u"long materialStrange() { strangeMaterial().setTexture(null, 0, 0, 1.0, 1.0); return 0; }\n"
      u"long materialView() { strangeMaterial().faceAttr(); return 0; }\n"
      u"long collisionNull() { ((Quillon4.Collision)null).beginBatchBuild(); return 0; }\n"
      u"long collisionStrange() { strangeCollision().setSceneClassesMask(1); return 0; }\n"
      u"long collisionTubes() { float p[3]; strangeCollision().addSolidTubeList(p, 1, 1.0); return 0; }\n"
      u"long colliderNull() { double c[3]; ((Quillon4.Collider)null).isHitAgainstSphere(c, 1.0, new Array(), 1, 0, 0); return 0; }\n"
      u"long colliderStrange() { double c[3]; strangeCollider().isHitAgainstSphere(c, 1.0, new Array(), 1, 0, 0); return 0; }\n"
      u"long shaderDescNull() { ((Quillon4.RenderDevice.ShaderDesc)null).loadDescription(\"x\"); return 0; }\n"
      u"long shaderDescStrange() { strangeShaderDesc().loadDescription(\"x\"); return 0; }\n"
      u"long bufferNull() { ((Quillon4.RenderBuffer)null).setShadingFlag(1); return 0; }\n"
      u"long bufferStrange() { strangeBuffer().pushTransformation(); return 0; }\n"
      u"long bufferUniform() { int32 d[1]; strangeBuffer().setCustomShaderUniform(\"u\", 0, d, 1); return 0; }\n"
      u"long vertexNull() { ((Quillon4.VertexBuffer)null).getMeshCount(); return 0; }\n"
      u"long vertexStrange() { strangeVertex().setBufferUnitSize(16); return 0; }\n"
      u"long vertexReference() { strangeVertex().newReferenceVariantBuffer(); return 0; }\n"
      u"long vertexWeights() { float w[1]; strangeVertex().setMorphingTargetWeight(0, 0, 1, w); return 0; }\n"
      u"long variantNull() { ((Quillon4.VertexVariantBuffer)null).isEnabledToRenderMesh(0); return 0; }\n"
      u"long variantStrange() { strangeVariant().enableToRenderMesh(0, 1, true); return 0; }\n"
      u"long variantBones() { float r[9]; float t[3]; strangeVariant().setBoneMatrix(0, 1, r, t); return 0; }\n");
  // A function added to the script above runs only if its name is also listed here.
  for (const char16_t* call :
       {u"bufferNull", u"bufferStrange", u"bufferUniform", u"vertexNull", u"vertexStrange", u"vertexReference",
        u"vertexWeights", u"variantNull", u"variantStrange", u"variantBones",
        u"contextNull", u"contextStrange", u"contextPaint", u"contextLights", u"deviceNull", u"deviceStrange",
        u"deviceProcedure", u"materialNull", u"materialStrange", u"materialView", u"collisionNull",
        u"collisionStrange", u"collisionTubes", u"colliderNull", u"colliderStrange", u"shaderDescNull",
        u"shaderDescStrange"}) {
    SCOPED_TRACE(LString(call).ToMultiByte());
    // Null and wrong class must give the same text, so a script cannot tell the two apart.
    EXPECT_EQ(Raised(call), kNullText);
  }
  // Two of the calls above asked for fog on. The fixture's real renderer still has it off, so
  // neither request ended up there.
  EXPECT_FALSE(Parameters()->IsFogEnabled());
}

// A Pointer shorter than its record or an object of the wrong class where
// an engine object is declared: NullPointerException before the engine
// is called.
TEST_F(OpeningsScript, AShortPointerOrAnArgumentOfTheWrongClassRaises) {
  S3DRenderParameterContext* direct = MakeDirect();
  // Most short arrays miss the needed size by a single element or byte: two floats for a screen of
  // three, or 7 bytes where an 8-byte double is written. A check that is off by one would let them
  // through.
  Script(
      u"Quillon4.Collision set;\n"
      u"long make() { set = new Quillon4.Collision(); return 0; }\n"
      u"long shortScreen() { float s[2]; renderer().setProjectionScreen(s, 1.0, 1.0); return 0; }\n"
      u"long shortCell() { float s[3]; double z[1]; uint8 a[7]; renderer().getProjectionScreen(s, z, a); return 0; }\n"
      u"long shortAngle() { double t[3]; double e[3]; double u[2]; renderer().setCameraAngleVector(t, e, u); return 0; }\n"
      u"long shortSphere() { double c[2]; renderer().isSphereIntoView(c, 1.0); return 0; }\n"
      u"long shortShadow() { uint8 info[119]; renderer().setShadowMap(0, null, info, null); return 0; }\n"
      u"long copyStrange() { int32 r[4]; renderer().copyBufferFrom(strangeContext(), 1, 0, 0, r); return 0; }\n"
      u"long copyNull() { int32 r[4]; renderer().copyBufferFrom(null, 1, 0, 0, r); return 0; }\n"
      u"long shortFeatures() { uint8 f[135]; device().getDeviceFeatures(f); return 0; }\n"
      u"long commitNull() { device().commitImage(null, 0); return 0; }\n"
      u"long commitStrange() { device().commitVertexBuffer(strangeVertex(), 0); return 0; }\n"
      u"long releaseStrange() { device().releaseVertexBuffer(strangeVertex(), 0); return 0; }\n"
      u"long buildStrange() { device().buildCustomShader(\"x\", strangeShaderDesc()); return 0; }\n"
      u"long shortSolidSphere() { double c[2]; set.addSolidSphere(c, 1.0, 0); return 0; }\n"
      u"long shortSolidCube() { double c[3]; double e[2]; set.addSolidCube(c, e, 0); return 0; }\n"
      u"long shortBounds() { float l[3]; float h[2]; vertexBuffer().getCircumscribedParallelepiped(l, h); return 0; }\n"
      u"long shortCentre() { float c[2]; vertexBuffer().getCircumscribedSphere(c); return 0; }\n"
      u"long variantStrange() { vertexBuffer().updateVertexVariant(strangeVariant(), 0, 1); return 0; }\n"
      u"long viewStrange() { vertexBuffer().isModelIntoView(strangeContext(), 1.0, 0.0); return 0; }\n"
      u"long viewNull() { vertexBuffer().isModelIntoView(null, 1.0, 0.0); return 0; }\n"
      u"long shortMorph() { Quillon4.VertexVariantBuffer v = vertexBuffer().createVariantBuffer(); int64 t[1]; uint8 w[3];\n"
      u"  v.getMorphingApplication(0, t, w, 0); return 0; }\n");
  MakeBuffer();
  // Must run before the loop: while set is still null, the two addSolid calls would raise the same
  // text because of their receiver, and the short Pointer would go untested.
  Value(u"make");
  // As in the test before, the list decides which of the script's functions run. make is left out
  // because it prepares the others and must not raise.
  for (const char16_t* call :
       {u"shortBounds", u"shortCentre", u"variantStrange", u"viewStrange", u"viewNull", u"shortMorph",
        u"shortScreen", u"shortCell", u"shortAngle", u"shortSphere", u"shortShadow", u"copyStrange", u"copyNull",
        u"shortFeatures", u"commitNull", u"commitStrange", u"releaseStrange", u"buildStrange", u"shortSolidSphere",
        u"shortSolidCube"}) {
    SCOPED_TRACE(LString(call).ToMultiByte());
    EXPECT_EQ(Raised(call), kNullText);
  }
  float screen[3];
  double z, a;
  direct->GetProjectionScreen(screen, z, a);
  EXPECT_EQ(z, 1.0);
}

}  // namespace vantor_bind_render_openings_test
}  // namespace VantorCompilerTest

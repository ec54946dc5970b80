// The user shader's uniform binding and the user shader controller: rows
// from declarations, defaults, values kept across rebindings, the uniform
// calls (through a recording render context), compile failures and the
// hostile declarations of documents.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/controllers/s3d_shader_controllers.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "system/s_procedure.h"
#include "tests/support/drawless_context.h"

namespace MirelGL {
namespace s3d_user_shader_controller_test {

using composer_test::HeapBlocks;
using composer_test::TestComposer;
using composer_test::TestItem;
using composer_test::XmlText;
using UserShader = S3DSceneComposer::UserShader;
using Controller = S3DUserShaderController;

// A null result becomes the text "(null)", so a missing key or label fails a comparison readably;
// building a std::u16string from a null pointer would be undefined behaviour.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }
// Narrows text for failure messages. Each code unit from 0x80 up becomes one '?', so a character
// outside the basic plane shows as two.
std::string Ascii(const std::u16string& s) {
  std::string out;
  for (const char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A program that compiles nothing and stores nothing. FindUniform answers -1 and SetUniform drops
// its data, so the tests check uniform values at the render context, one step earlier. The log is
// fixed at construction for the failure reports to read.
class FakeProgram : public S3DCustomShader {
 public:
  explicit FakeProgram(const char16_t* log) : log(log) {}
  void ReleaseProgram() override {}
  const MSystem::SString& GetErrorLog() override { return log; }
  const MSystem::SString& GetErrorSource() override { return source; }
  void DeclareUniform(const char16_t*, int32_t, int32_t) override {}
  int32_t FindUniform(const char16_t*) override { return -1; }
  int32_t SetUniform(int32_t, int32_t, const void*, int32_t) override { return 0; }
  MSystem::SString log;
  MSystem::SString source{u"void main() {"};
};

// Builds at once on the asking thread; compiles answer compileCode.
class FakeDevice : public S3DRenderDevice {
 public:
  bool IsOnRenderThread() override { return true; }
  // Runs the whole procedure before returning, on the calling thread. A test can therefore check
  // the compile count and the attached shader right after an apply, without waiting for anything.
  int32_t Procedure(MSystem::SProcedure* procedure, int32_t) override {
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
  // The new program copies the log as it stands now, so a test that wants another log must set it
  // before the first apply that builds.
  S3DCustomShader* CreateCustomShader(int32_t) override { return new FakeProgram(log); }
  int32_t CompileCustomShader(S3DCustomShader*, const ProgramDescription*, S3DShaderBuildListener*) override {
    // Counted before the answer is given, so failed builds count as well. Tests use the number to
    // tell a reused program from a new build.
    ++compiles;
    return compileCode;
  }
  int compiles = 0;
  int32_t compileCode = 0;
  const char16_t* log = u"0:1: syntax error\n";
};

// One uniform call as floats (or ints, or the image pointer).
struct Call {
  std::u16string name;
  int32_t type;
  // Counts elements, not floats: a vec3 array of three arrives as one call with count 3 and nine
  // floats.
  uint32_t count;
  // The values are copied during the call, so a test can compare them later whatever becomes of
  // the buffer they came from.
  std::vector<float> floats;
  std::vector<int32_t> ints;
  // Kept for comparing addresses. It holds no reference, so it must not be dereferenced later,
  // when the image may be gone.
  const void* image = nullptr;
};

// Sits where the controller hands over its results: it keeps each uniform call for comparison,
// counts the attachments and passes the device on, so that the controller finds the FakeDevice to
// build with.
class RecordingContext : public test_support::DrawlessParameterContext {
 public:
  explicit RecordingContext(S3DRenderDevice* device) : m_device(device) {}
  int32_t DrawMesh(const S2DFloatVector*, const S2DFloatVector*, int32_t, int32_t, const MGLPaintParam&,
                   MGLImageObject*, const MGLImageRect*) override {
    return 0;
  }
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return m_device; }
  // Counts attachments of null too, which is how a failed build differs from an apply that
  // attaches nothing. The call still goes to the base class, so GetCustomShader answers what was
  // attached last.
  void AttachCustomShader(MSystem::SObject* shader) override {
    ++attaches;
    S3DRenderParameterContext::AttachCustomShader(shader);
  }
  void SetCustomShaderUniform(const char16_t* id, int32_t type, const void* data, uint32_t count) override {
    Call c{id ? id : u"", type, count, {}, {}, nullptr};
    // Floats per element, indexed by the uniform type. The branch using it admits types 1 to 7,
    // which stay inside the eight entries; the 3x3 matrix takes 9 in place of its table value.
    static const uint32_t kFloats[] = {0, 1, 2, 3, 4, 4, 12, 16};
    if (type == uniformInt) c.ints.assign(static_cast<const int32_t*>(data), static_cast<const int32_t*>(data) + count);
    else if (type == uniformTexture) {
      // A real context reads the image: a freed one shows under the sanitizer.
      c.image = *static_cast<MGLImageObject* const*>(data);
      // For a texture, data points to an image pointer, not to the image, hence the extra
      // dereference. Summing the frame counts makes the call really touch the image object.
      frames += (*static_cast<MGLImageObject* const*>(data))->GetFrameCount();
    }
    else if (type >= 1 && type <= 7) {
      const float* f = static_cast<const float*>(data);
      const uint32_t each = type == uniformMatrix3x3 ? 9 : kFloats[type];
      c.floats.assign(f, f + each * count);
    }
    // Recorded even when no branch knew the type. Such a call has empty values, yet it still shows
    // in the number of calls.
    calls.push_back(c);
  }
  // Finds the first call of that name; a second one would go unnoticed, so tests also check the
  // size of calls. The pointer leads into the vector and is dead after the next Apply, which
  // clears it.
  const Call* Find(const std::u16string& name) const {
    for (const Call& c : calls)
      if (c.name == name) return &c;
    return nullptr;
  }
  std::vector<Call> calls;
  int attaches = 0;
  uint32_t frames = 0;

 private:
  S3DRenderDevice* m_device;
};

// A user shader from its "uniforms" XML.
UserShader* MakeShader(const char16_t* name, const std::u16string& uniforms) {
  // The document is a local and ends with this function while the shader lives on in the composer,
  // so ReadDescription has to take what it needs out of the elements.
  MSystem::SXMLDocument doc;
  const std::u16string text = u"<shader><uniforms>" + uniforms + u"</uniforms></shader>";
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and does not
  // compile in a function that returns a pointer.
  EXPECT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
  auto* shader = new UserShader(name);
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == MSystem::SXMLDocument::tagElement) shader->ReadDescription(doc.GetChildAt(i));
  return shader;
}

// A composition with one item carrying a user shader controller; shaders
// and images are resources of its composer.
struct Fixture {
  // Member order matters: the manager comes before the composer that is given its address, so it
  // is destroyed after it. Likewise device comes before context, whose initializer takes the
  // device's address.
  S3DCompositionManager manager;
  TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* c = nullptr;
  // Neither the item nor the controller is deleted by the fixture. The constructor hands the item
  // to the composition and the controller to the item, and the heap count in TearDown would show
  // them if they were left behind.
  TestItem* item = new TestItem;
  Controller* shader = new Controller;
  FakeDevice device;
  RecordingContext context{&device};
  Fixture() {
    composer.SetCompositionManager(&manager);
    c = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    c->AddItemChildOf(c, item, u"owner");
    item->AddController(shader);
  }
  ~Fixture() {
    // The composition goes first, while the composer it was built on and the manager are still
    // alive. The manager is closed next, before the members themselves are destroyed.
    delete c;
    manager.Close();
  }
  void AddShader(const char16_t* name, const std::u16string& uniforms) {
    composer.AddNamedResource(name, MakeShader(name, uniforms), u"shader_def", u"s.xml", u"", nullptr);
  }
  // Lists the keys of the uniform rows alone. Rows 0 and 1 are the shader id and the target class,
  // so the first uniform has row 2, the index the tests use throughout.
  std::vector<std::u16string> Keys() {
    std::vector<std::u16string> keys;
    for (uint32_t i = Controller::kFirstUniformRow; i < shader->GetPropertyCount(); ++i)
      keys.push_back(Str(shader->GetPropertyKey(i)));
    return keys;
  }
  // Empties the recorded calls so that each check sees one apply. The attach counter is not reset
  // and adds up over the applies of a test.
  void Apply() {
    context.calls.clear();
    shader->ApplyShader(nullptr, 6, &context);
  }
};

class UserShaderTest : public ::testing::Test {
 protected:
  void SetUp() override { m_blocks = HeapBlocks(); }
  // The fixture is a local of the test body and is destroyed before TearDown runs, so a count that
  // differs from the one in SetUp means that a test left memory behind.
  void TearDown() override { EXPECT_EQ(HeapBlocks(), m_blocks); }
  uint32_t m_blocks = 0;
};

// A single uniform gives one row with the key ufid_ plus its name; an array gives one row per
// element, with ufeid_, the name and the index. The label is the name element if there is one,
// otherwise the uniform's name, with [index] for array elements.
TEST_F(UserShaderTest, DeclarationsGiveRowsWithTheirTypesLabelsAndRanges) {
  Fixture f;
  f.AddShader(u"s", u"<uniform type=\"float\" name=\"u_speed\"/>"
                    u"<uniform type=\"vec3\" name=\"u_off\" count=\"3\"/>"
                    u"<uniform type=\"float\" name=\"u_r\"><name>Radius</name><desc>how far</desc>"
                    u"<range min=\"-2\" max=\"5\"/></uniform>"
                    u"<uniform type=\"vec3\" name=\"u_tint\" sub_type=\"color\"/>"
                    u"<uniform type=\"int\" name=\"u_sel\"><selector><enum name=\"low\" num=\"0\"/>"
                    u"<enum name=\"high\" num=\"10\"/></selector></uniform>"
                    u"<uniform type=\"sampler\" name=\"u_tex\"/>"
                    u"<uniform type=\"mat4\" name=\"u_m\"/>");
  f.shader->SetString(0, u"s");
  struct Row {
    const char16_t* key;
    const char16_t* label;
    int32_t type;
    uint32_t flags;
    double minimum, maximum;
  };
  const Row rows[] = {
      {u"ufid_u_speed", u"u_speed", typeScalar, 0x1000, 0, 1},
      {u"ufeid_u_off_0", u"u_off[0]", typePosition, 0x1000, 0, 1},
      {u"ufeid_u_off_1", u"u_off[1]", typePosition, 0x1000, 0, 1},
      {u"ufeid_u_off_2", u"u_off[2]", typePosition, 0x1000, 0, 1},
      {u"ufid_u_r", u"Radius", typeScalar, 0x1040, -2, 5},
      {u"ufid_u_tint", u"u_tint", typeColor, 0x1000, 0, 1},
      {u"ufid_u_sel", u"u_sel", typeSelector, 0x100C, 0, 1},
      {u"ufid_u_tex", u"u_tex", typeSelector, 0x1004, 0, 1},
      {u"ufid_u_m", u"u_m", typeMatrix4, 0x1000, 0, 1},
  };
  // Seven declarations give nine rows, since the array of three takes three. This is an ASSERT
  // because the loop below reads a row for each table entry.
  ASSERT_EQ(f.shader->GetPropertyCount(), Controller::kFirstUniformRow + std::size(rows));
  for (uint32_t i = 0; i < std::size(rows); ++i) {
    const uint32_t r = Controller::kFirstUniformRow + i;
    const Row& w = rows[i];
    EXPECT_EQ(Str(f.shader->GetPropertyKey(r)), w.key);
    EXPECT_EQ(Str(f.shader->GetPropertyLabel(r)), w.label) << Ascii(w.key);
    EXPECT_EQ(f.shader->GetPropertyType(r), w.type) << Ascii(w.key);
    EXPECT_EQ(f.shader->GetPropertyFlags(r), w.flags) << Ascii(w.key);
  }
  // Row 6 is u_r: the two fixed rows, one for u_speed and three for u_off come before it.
  EXPECT_EQ(Str(f.shader->GetPropertyDescription(6)), u"how far");
  double lo = 0, hi = 0;
  EXPECT_TRUE(f.shader->GetPropertyRange(6, lo, hi));
  EXPECT_EQ(lo, -2.0);
  EXPECT_EQ(hi, 5.0);
  // Defaults: colour white (255 through the controller), mat4 identity.
  S3DVector v;
  EXPECT_EQ(f.shader->GetVector(v, 7).x, 255.0);
  double m[16] = {};
  // GetVectorX answers in bytes: 16 doubles of 8 bytes make 128. Elements 0 and 5 lie on the
  // diagonal of the identity and element 1 beside it.
  EXPECT_EQ(f.shader->GetVectorX(m, sizeof m, 10), 128u);
  EXPECT_EQ(m[0], 1.0);
  EXPECT_EQ(m[5], 1.0);
  EXPECT_EQ(m[1], 0.0);
  // A null buffer asks for the size needed. A buffer that is too small, here 64 bytes for a value
  // of 128, gets 0 and not a partial size.
  EXPECT_EQ(f.shader->GetVectorX(nullptr, 0, 10), 128u);
  EXPECT_EQ(f.shader->GetVectorX(m, 64, 10), 0u);
}

// The declarations take rows 2 to 10: u_speed 2, u_off 3 to 5, u_t 6, u_c 7, u_sel 8, u_two 9 and
// u_three 10. Values are set by row, but they are sent by declaration.
TEST_F(UserShaderTest, ApplySendsEachDeclarationOnce) {
  Fixture f;
  f.AddShader(u"s", u"<uniform type=\"float\" name=\"u_speed\"><default>0.25</default></uniform>"
                    u"<uniform type=\"vec3\" name=\"u_off\" count=\"3\"/>"
                    u"<uniform type=\"float\" name=\"u_t\" sub_type=\"timer\"><default>0.5</default></uniform>"
                    u"<uniform type=\"vec4\" name=\"u_c\"/>"
                    u"<uniform type=\"int\" name=\"u_sel\"><selector><enum name=\"low\" num=\"0\"/>"
                    u"<enum name=\"high\" num=\"10\"/></selector></uniform>"
                    u"<uniform type=\"mat2\" name=\"u_two\"/>"
                    u"<uniform type=\"mat3\" name=\"u_three\"><default>1 2 3 4 5 6 7 8 9</default></uniform>");
  f.shader->SetString(0, u"s");
  for (uint32_t k = 0; k < 3; ++k)
    f.shader->SetVector(3 + k, S3DVector{double(k), double(k) + 0.5, -double(k)});
  // The fourth component is set to 0 and the set is accepted with its 32 bytes, yet the program
  // receives 1 there, as the check of u_c below expects.
  double c4[4] = {0.2, 0.4, 0.6, 0.0};
  EXPECT_EQ(f.shader->SetVectorX(7, c4, sizeof c4), 32u);
  // A selector row is set and read as text by the name of its choice, while GetInteger and the
  // uniform call carry the number, here 10 for "high".
  f.shader->SetString(8, u"high");
  EXPECT_EQ(f.shader->GetInteger(8), 10);
  EXPECT_EQ(Str(f.shader->GetString(8)), u"high");
  f.shader->SetString(8, u"HIGH");
  EXPECT_EQ(f.shader->GetInteger(8), 10);
  f.Apply();
  EXPECT_EQ(f.context.GetCustomShader() != nullptr, true);
  ASSERT_EQ(f.context.calls.size(), 6u) << "mat2 sends nothing";
  const Call* speed = f.context.Find(u"u_speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->floats, std::vector<float>({0.25f}));
  const Call* off = f.context.Find(u"u_off");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->type, uniformVector3D);
  EXPECT_EQ(off->count, 3u);
  // The three rows arrive as one run of floats in row order: row k holds k, k + 0.5 and -k. The
  // last value of the first row is -0.0, which compares equal to 0.
  EXPECT_EQ(off->floats, std::vector<float>({0, 0.5f, 0, 1, 1.5f, -1, 2, 2.5f, -2}));
  EXPECT_EQ(f.context.Find(u"u_t")->floats, std::vector<float>({0.5f}));
  EXPECT_EQ(f.context.Find(u"u_c")->floats, std::vector<float>({0.2f, 0.4f, 0.6f, 1.0f}));
  EXPECT_EQ(f.context.Find(u"u_sel")->ints, std::vector<int32_t>({10}));
  EXPECT_EQ(f.context.Find(u"u_three")->floats, std::vector<float>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Timer steps of 1500 ms in all: 0.5 + 1.5.
  f.shader->OnTimer(nullptr, f.item, 1000);
  f.shader->OnTimer(nullptr, f.item, 500);
  // This apply clears the recorded calls, so speed and off from above must not be used any more;
  // the checks below look the names up again.
  f.Apply();
  EXPECT_EQ(f.context.Find(u"u_t")->floats, std::vector<float>({2.0f}));
  EXPECT_EQ(f.context.Find(u"u_speed")->floats, std::vector<float>({0.25f})) << "no timer flag";
  EXPECT_EQ(f.device.compiles, 1) << "built once for the device";
}

// A sampler row holds the name of an image as its value. While that name leads to no image the
// uniform is left out of the calls, so no null image pointer is sent.
TEST_F(UserShaderTest, ASamplerWithoutImageSendsNoTexture) {
  Fixture f;
  auto* wall = new MGLImage;
  f.composer.AddNamedResource(u"wall", wall, u"image", u"wall.png", u"", nullptr);
  f.composer.AddNamedResource(u"aa", new MGLImage, u"image", u"aa.png", u"", nullptr);
  f.AddShader(u"s", u"<uniform type=\"sampler\" name=\"u_tex\"/>");
  f.shader->SetString(0, u"s");
  f.Apply();
  EXPECT_EQ(f.context.Find(u"u_tex"), nullptr);
  f.shader->SetString(2, u"wall");
  EXPECT_EQ(Str(f.shader->GetString(2)), u"wall");
  f.Apply();
  ASSERT_NE(f.context.Find(u"u_tex"), nullptr);
  EXPECT_EQ(f.context.Find(u"u_tex")->image, static_cast<MGLImageObject*>(wall));
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(f.shader->GetChoiceList(2, names));
  ASSERT_EQ(names.GetLength(), 2u);
  // "aa" comes before "wall" although it was added after it, so the list does not follow the order
  // of adding.
  EXPECT_EQ(composer_test::Text(*names[0]), u"aa");
  EXPECT_EQ(composer_test::Text(*names[1]), u"wall");
  // The image goes; a rebinding looks the name up again and finds nothing.
  f.composer.GetAssets().RemoveResource(u"wall");
  f.shader->Notify(nullptr, f.item, 0x1);
  // The name stays in the row although no image answers to it, so the user's choice is not lost by
  // a rebinding.
  EXPECT_EQ(Str(f.shader->GetString(2)), u"wall");
  f.Apply();
  EXPECT_EQ(f.context.Find(u"u_tex"), nullptr) << "no stale pointer";
}

// There are two ways to bind again. Notify with bit 0x1 binds the same id and carries values over
// by key, while SetString on row 0 with another id starts from the defaults.
TEST_F(UserShaderTest, RebindingKeepsMatchingValuesAndANewIdDropsThem) {
  Fixture f;
  f.AddShader(u"a", u"<uniform type=\"float\" name=\"u_x\"/><uniform type=\"vec3\" name=\"u_y\"/>");
  f.AddShader(u"b", u"<uniform type=\"float\" name=\"u_x\"/>");
  f.shader->SetString(0, u"a");
  f.shader->SetScalar(2, 0.75);
  f.shader->SetVector(3, S3DVector{1, 2, 3});
  f.shader->SetString(0, u"a");  // the same id: nothing changes
  EXPECT_EQ(f.shader->GetScalar(2), 0.75);
  f.shader->Notify(nullptr, f.item, 0x1);
  // Through the value's text: the composer's real reader may be an ulp off.
  EXPECT_DOUBLE_EQ(f.shader->GetScalar(2), 0.75);
  S3DVector v;
  EXPECT_EQ(f.shader->GetVector(v, 3).z, 3.0);
  f.shader->Notify(nullptr, f.item, 0x2);  // other bits do not rebind
  EXPECT_DOUBLE_EQ(f.shader->GetScalar(2), 0.75);
  // Shader "b" declares u_x with the same type and therefore the same key, so the 0 read below
  // shows that a new id carries nothing over even where it could.
  f.shader->SetString(0, u"b");
  EXPECT_EQ(f.Keys(), std::vector<std::u16string>({u"ufid_u_x"}));
  EXPECT_EQ(f.shader->GetScalar(2), 0.0) << "another id drops even an equal key";
  f.shader->SetString(0, u"none");
  EXPECT_TRUE(f.Keys().empty());
  f.Apply();
  // Holds because this test applies nothing before this point; the counter runs over the whole
  // fixture.
  EXPECT_EQ(f.context.attaches, 0) << "no shader: nothing attached";
}

// Carrying a value over takes the same key and the same type. u_x keeps its key but turns from a
// float into a vec4, so its 0.5 is dropped for the default 0 0 0 1, while u_z keeps 0.25.
TEST_F(UserShaderTest, AChangedTypeStartsFromItsDefault) {
  Fixture f;
  f.AddShader(u"a", u"<uniform type=\"float\" name=\"u_x\"/><uniform type=\"float\" name=\"u_z\"/>");
  f.shader->SetString(0, u"a");
  f.shader->SetScalar(2, 0.5);
  f.shader->SetScalar(3, 0.25);
  // The asset is replaced: u_x became a vec4, u_z stayed.
  f.composer.GetAssets().RemoveResource(u"a");
  f.AddShader(u"a", u"<uniform type=\"vec4\" name=\"u_x\"/><uniform type=\"float\" name=\"u_z\"/>");
  f.shader->Notify(nullptr, f.item, 0x1);
  EXPECT_EQ(f.shader->GetScalar(3), 0.25);
  double x[4] = {};
  EXPECT_EQ(f.shader->GetVectorX(x, sizeof x, 2), 32u);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[3], 1.0);
}

// A colour is declared and sent in the range 0 to 1 but read and set through the controller as 0
// to 255: the default 0.5 reads as 127.5, and a set 255 is sent as 1.
TEST_F(UserShaderTest, ColourScalingAndVec4Completion) {
  Fixture f;
  f.AddShader(u"s", u"<uniform type=\"vec3\" name=\"u_c\" sub_type=\"color\"><default>1 0.5 0</default></uniform>"
                    u"<uniform type=\"vec4\" name=\"u_v\"/>");
  f.shader->SetString(0, u"s");
  S3DVector v;
  f.shader->GetVector(v, 2);
  EXPECT_EQ(v.x, 255.0);
  EXPECT_EQ(v.y, 127.5);
  EXPECT_EQ(v.z, 0.0);
  f.shader->SetVector(2, S3DVector{255, 0, 0});
  f.Apply();
  EXPECT_EQ(f.context.Find(u"u_c")->floats, std::vector<float>({1, 0, 0}));
  // SetVector carries three components, so a vec4 row gets 1 as its fourth.
  f.shader->SetVector(3, S3DVector{1, 2, 3});
  double w[4] = {};
  f.shader->GetVectorX(w, sizeof w, 3);
  EXPECT_EQ(std::vector<double>(w, w + 4), std::vector<double>({1, 2, 3, 1}));
}

// A declaration with an impossible count or an overlong name is dropped whole, without harm to its
// neighbours. A bad default does not drop the row: surplus numbers are ignored, so the vec2 takes
// 1 and 2 of the twenty, and a text that is no number gives 0.
TEST_F(UserShaderTest, HostileDeclarationsGiveNoRows) {
  Fixture f;
  const std::u16string longName(300, u'n');
  f.AddShader(u"s", u"<uniform type=\"float\" name=\"u_big\" count=\"100000\"/>"
                    u"<uniform type=\"float\" name=\"u_neg\" count=\"-1\"/>"
                    u"<uniform type=\"float\" name=\"u_edge\" count=\"1025\"/>"
                    u"<uniform type=\"float\" name=\"" + longName + u"\"/>"
                    u"<uniform type=\"vec2\" name=\"u_ok\"><default>1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"
                    u" 20</default></uniform>"
                    u"<uniform type=\"int\" name=\"u_i\"><default>x</default></uniform>");
  f.shader->SetString(0, u"s");
  EXPECT_EQ(f.Keys(), std::vector<std::u16string>({u"ufid_u_ok", u"ufid_u_i"}));
  double two[2] = {};
  EXPECT_EQ(f.shader->GetVectorX(two, sizeof two, 2), 16u);
  EXPECT_EQ(two[0], 1.0);
  EXPECT_EQ(two[1], 2.0);
  EXPECT_EQ(f.shader->GetInteger(3), 0);
  f.Apply();
  // The two calls belong to u_ok and u_i; the dropped declarations send nothing either.
  EXPECT_EQ(f.context.calls.size(), 2u);
  EXPECT_NE(f.context.Find(u"u_ok"), nullptr);
}

TEST_F(UserShaderTest, AFailedBuildAttachesNullAndReportsAtEveryApply) {
  struct Case {
    const char16_t* log;
    size_t reports;  // error lines per Apply
  };
  // A failed build with a log gives one error line at each apply. With an empty log no line is
  // written, but the apply behaves the same otherwise.
  const Case cases[] = {{u"0:1: syntax error\n", 1}, {u"", 0}};
  for (const Case& c : cases) {
    Fixture f;
    // Code and log must be set before the first apply, since that is where the build takes place.
    f.device.compileCode = 1;
    f.device.log = c.log;
    f.AddShader(u"broken", u"<uniform type=\"float\" name=\"u_x\"/>");
    f.shader->SetString(0, u"broken");
    for (int round = 0; round < 2; ++round) {
      f.composer.errors.clear();
      f.Apply();
      // The apply attaches null and does not skip the attachment, so the counter rises in each
      // round while the context ends up without a shader and receives no uniforms.
      EXPECT_EQ(f.context.attaches, round + 1);
      EXPECT_EQ(f.context.GetCustomShader(), nullptr);
      EXPECT_TRUE(f.context.calls.empty());
      ASSERT_EQ(f.composer.errors.size(), c.reports) << Ascii(c.log) << round;
      if (c.reports) {
        // Position 0 means that the message starts with this text; what follows it is left open.
        EXPECT_EQ(f.composer.errors[0].find(u"failed to compile shader 'broken'"), 0u);
      }
    }
  }
}

TEST_F(UserShaderTest, ShadowMapAndOtherLayersAttachNothing) {
  Fixture f;
  f.AddShader(u"s", u"<uniform type=\"float\" name=\"u_x\"/>");
  f.shader->SetString(0, u"s");
  // With this target the controller acts on layer 18 and not on 17, as the calls below show.
  f.shader->SetString(1, u"effect1");
  // The stage is a member of the scene that a derived class can reach, so this local type sets it
  // directly without running a render.
  struct ShadowScene : S3DScene {
    void SetStage(int32_t s) { m_nCurrentStage = s; }
  } scene;
  scene.SetStage(S3DScene::stageShadowMap);
  // The layer is the right one here, so the stage alone can stop the attachment. The next call has
  // the right stage and the wrong layer, and the third has both right; each refusal is thus tested
  // by itself.
  f.shader->BeforeRenderModel(&scene, 18, f.item, &f.context, 0, 0);
  EXPECT_EQ(f.context.attaches, 0);
  scene.SetStage(S3DScene::stageMain);
  f.shader->BeforeRenderModel(&scene, 17, f.item, &f.context, 0, 0);
  EXPECT_EQ(f.context.attaches, 0);
  f.shader->BeforeRenderModel(&scene, 18, f.item, &f.context, 0, 0);
  EXPECT_EQ(f.context.attaches, 1);
  EXPECT_NE(f.context.GetCustomShader(), nullptr);
}

TEST_F(UserShaderTest, PropertiesChoicesAndCreation) {
  Fixture f;
  // Shaders without any uniform still appear among the choices for the shader id.
  f.AddShader(u"one", u"");
  f.AddShader(u"two", u"");
  EXPECT_EQ(Str(f.shader->GetPropertyKey(0)), u"shader_id");
  EXPECT_EQ(f.shader->GetPropertyFlags(0), 0x1du);
  EXPECT_EQ(Str(f.shader->GetPropertyLabel(0)), u"シェーダ\u2015");
  EXPECT_EQ(f.shader->GetControllerFlags() & 0x28u, 0x28u);
  EXPECT_EQ(Str(f.shader->GetGroupCaption(1)), u"シェーダ\u2015設定");
  EXPECT_EQ(Str(f.shader->GetGroupCaption(0)), u"基本設定");
  // A group index without a caption of its own falls back to the basic one, the same as group 0.
  EXPECT_EQ(Str(f.shader->GetGroupCaption(5)), u"基本設定");
  MSystem::SObjectArray<MSystem::SString> ids;
  EXPECT_TRUE(f.shader->GetChoiceList(0, ids));
  EXPECT_EQ(ids.GetLength(), 2u);
  // This controller is made by class name and never added to an item, so it has no composer to ask
  // for shaders and the test itself must delete it.
  S3DSceneComposer::Controller* made = f.manager.CreateController(u"user_shader");
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DUserShaderController");
  EXPECT_TRUE(made->IsKindOf(&S3DCommonShaderController::m_RuntimeClass));
  MSystem::SObjectArray<MSystem::SString> none;
  EXPECT_TRUE(made->GetChoiceList(0, none)) << "no composer: an empty list";
  EXPECT_EQ(none.GetLength(), 0u);
  delete made;
}

// A document: uniform elements of a shader that does not exist are kept
// and written back unchanged; of one that exists they set the rows.
TEST_F(UserShaderTest, ElementsRoundTrip) {
  Fixture f;
  f.AddShader(u"s", u"<uniform type=\"float\" name=\"u_x\"/>");
  // The ASSERTs inside return from this lambda and not from the test, which goes on after a failed
  // read.
  auto read = [&](Controller& into, const std::u16string& xml) {
    MSystem::SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(xml.c_str(), nullptr), 0);
    MSystem::SXMLDocument* root = nullptr;
    for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
      if (doc.GetChildAt(i)->GetTagType() == MSystem::SXMLDocument::tagElement) root = doc.GetChildAt(i);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(into.ReadElement(&f.composer, f.c, *root), 0);
  };
  const std::u16string missing =
      u"<user_shader id=\"look\"><shader_id value=\"gone\"/><target_class value=\"effect1\"/>"
      u"<ufid_u_x value=\"0.5\"/><ufeid_u_v_0 value=\"1.000000 2.000000 3.000000\"/></user_shader>";
  read(*f.shader, missing);
  EXPECT_TRUE(f.Keys().empty());
  // The two ufid and ufeid elements find no row, as the shader "gone" gives none, and are kept as
  // they are. shader_id and target_class have fixed rows and do not count.
  EXPECT_EQ(f.shader->GetKeptElementCount(), 2u);
  MSystem::SXMLDocument out;
  ASSERT_EQ(f.shader->WriteElement(0, out, 0), 0);
  // The comparison is by text, so the order of the elements and the spelling of numbers such as
  // 1.000000 must survive as well.
  EXPECT_EQ(XmlText(out), missing);
  // The same elements against an existing shader set its row.
  auto* other = new Controller;
  // The second controller is added to the item, like the fixture's own, so that it goes with the
  // composition.
  f.item->AddController(other);
  read(*other, u"<user_shader id=\"b\"><shader_id value=\"s\"/><ufid_u_x value=\"0.5\"/></user_shader>");
  EXPECT_EQ(other->GetScalar(2), 0.5);
  EXPECT_EQ(other->GetKeptElementCount(), 0u);
}

// What a render uses outlives its asset: a removed or replaced shader or
// image keeps being drawn until the controller is bound again, and a device
// that released its programs builds again instead of getting a freed one.
TEST_F(UserShaderTest, RemovedOrReplacedAssetsStayUsableUntilRebound) {
  enum Change { removeShader, replaceShader, removeImage, replaceImage };
  const Change changes[] = {removeShader, replaceShader, removeImage, replaceImage};
  for (const Change change : changes) {
    Fixture f;
    auto* wall = new MGLImage;
    f.composer.AddNamedResource(u"wall", wall, u"image", u"wall.png", u"", nullptr);
    f.AddShader(u"s", u"<uniform type=\"float\" name=\"u_x\"><default>0.5</default></uniform>"
                      u"<uniform type=\"sampler\" name=\"u_tex\"/>");
    f.shader->SetString(0, u"s");
    f.shader->SetString(3, u"wall");
    switch (change) {
      case removeShader: f.composer.GetAssets().RemoveResource(u"s"); break;
      case replaceShader: f.AddShader(u"s", u"<uniform type=\"float\" name=\"u_y\"/>"); break;
      case removeImage: f.composer.GetAssets().RemoveResource(u"wall"); break;
      case replaceImage:
        f.composer.AddNamedResource(u"wall", new MGLImage, u"image", u"wall.png", u"", nullptr);
        break;
    }
    f.Apply();
    ASSERT_NE(f.context.Find(u"u_x"), nullptr) << change;
    EXPECT_EQ(f.context.Find(u"u_x")->floats, std::vector<float>({0.5f})) << change;
    ASSERT_NE(f.context.Find(u"u_tex"), nullptr) << change;
    // An address comparison: the image bound before the change is the one sent, even when another
    // image now has the name.
    EXPECT_EQ(f.context.Find(u"u_tex")->image, static_cast<MGLImageObject*>(wall)) << "the bound image" << change;
    f.shader->Notify(nullptr, f.item, 0x1);
    f.Apply();
    const bool shaderGone = change == removeShader;
    // After the rebinding, a removed shader sends neither uniform, a replaced one sends u_y in
    // place of u_x, and a change of the image leaves u_x as it was.
    EXPECT_EQ(f.context.Find(u"u_x") != nullptr, change != replaceShader && !shaderGone) << change;
    EXPECT_EQ(f.context.Find(u"u_y") != nullptr, change == replaceShader) << change;
    if (change == removeImage) {
      EXPECT_EQ(f.context.Find(u"u_tex"), nullptr) << change;
    }
  }
}

TEST_F(UserShaderTest, AReleasedDeviceBuildsAgain) {
  Fixture f;
  f.AddShader(u"s", u"<uniform type=\"float\" name=\"u_x\"/>");
  f.shader->SetString(0, u"s");
  f.Apply();
  ASSERT_NE(f.context.GetCustomShader(), nullptr);
  EXPECT_EQ(f.device.compiles, 1);
  // What a device does when it lets its resources go: programs deleted,
  // notifications told.
  for (int round = 0; round < 2; ++round) {
    // The context lets go of the program first, as the next line removes the programs from the
    // device.
    f.context.AttachCustomShader(nullptr);
    f.device.RemoveAllCustomShaders();
    f.device.NotifyAll();
    f.Apply();
    // One build was made before the loop, so the rounds end with 2 and 3: each release costs
    // exactly one new build.
    EXPECT_EQ(f.device.compiles, round + 2);
    ASSERT_NE(f.context.GetCustomShader(), nullptr);
    EXPECT_EQ(f.context.GetCustomShader(), static_cast<MSystem::SObject*>(f.device.GetCustomShaderAs(u"s")));
  }
  // A second device gets its own build; the first keeps its own.
  FakeDevice second;
  RecordingContext other(&second);
  f.shader->ApplyShader(nullptr, 6, &other);
  EXPECT_EQ(second.compiles, 1);
  EXPECT_EQ(other.GetCustomShader(), static_cast<MSystem::SObject*>(second.GetCustomShaderAs(u"s")));
  f.Apply();
  // Still 3: the build for the second device did not displace the first device's program.
  EXPECT_EQ(f.device.compiles, 3);
  EXPECT_EQ(f.context.GetCustomShader(), static_cast<MSystem::SObject*>(f.device.GetCustomShaderAs(u"s")));
  f.context.AttachCustomShader(nullptr);
  other.AttachCustomShader(nullptr);
  // With the asset removed and the controller bound to nothing, the shader is let go while both
  // devices are still alive.
  f.composer.GetAssets().RemoveResource(u"s");
  f.shader->Notify(nullptr, f.item, 0x1);
}

// Row keys become element names of saved documents: a uniform name that
// is no program name (which could never be sent) or that repeats an earlier
// declaration gets no rows, so the saved document reads back and a
// rebinding keeps each value in its own row.
TEST_F(UserShaderTest, NamesThatAreNoUniformNamesOrRepeatGetNoRows) {
  Fixture f;
  const char16_t* hostile[] = {u"a b", u"q&quot;r", u"&#x1F600;x", u"1abc", u"lights[2].color", u"",
                               u"a&lt;b", u"x&#x3000;y", u"&#x82;&#xA0;", u"light.pos"};
  std::u16string uniforms;
  for (const char16_t* n : hostile) uniforms += u"<uniform type=\"float\" name=\"" + std::u16string(n) + u"\"/>";
  // The first declaration of a name wins, even if the later one has another type or count:
  // light_pos keeps the default 0.5, and _u9 stays a vec2 array with two rows.
  uniforms += u"<uniform type=\"float\" name=\"light_pos\"><default>0.5</default></uniform>"
              u"<uniform type=\"vec2\" name=\"_u9\" count=\"2\"/>"
              u"<uniform type=\"float\" name=\"light_pos\"><default>2</default></uniform>"
              u"<uniform type=\"int\" name=\"_u9\"/>";
  f.AddShader(u"s", uniforms);
  f.shader->SetString(0, u"s");
  EXPECT_EQ(f.Keys(), std::vector<std::u16string>({u"ufid_light_pos", u"ufeid__u9_0", u"ufeid__u9_1"}));
  f.shader->SetScalar(2, 0.25);
  // Values are carried over by key, so two rows with the same key could exchange theirs here. With
  // one row per key the 0.25 stays where it was set.
  f.shader->Notify(nullptr, f.item, 0x1);
  EXPECT_DOUBLE_EQ(f.shader->GetScalar(2), 0.25);
  f.Apply();
  EXPECT_EQ(f.context.calls.size(), 2u);
  MSystem::SXMLDocument out;
  ASSERT_EQ(f.shader->WriteElement(0, out, 0), 0);
  MSystem::SXMLDocument back;
  EXPECT_EQ(back.ParseText(XmlText(out).c_str(), nullptr), 0) << Ascii(XmlText(out));
}

// Many declarations each within the element limit: the rows of one binding
// stop at kUniformRowLimit (a small document cannot make millions of rows).
TEST_F(UserShaderTest, TheRowsOfOneBindingAreLimited) {
  Fixture f;
  std::u16string uniforms;
  const int32_t each = S3DUserShaderUniforms::kUniformCountLimit;
  // This many full arrays use up the row limit exactly. Three more declarations follow, the last
  // with a single element, so even one row beyond the limit is refused.
  const int32_t fitting = static_cast<int32_t>(S3DUserShaderUniforms::kUniformRowLimit) / each;
  for (int32_t d = 0; d < fitting + 3; ++d) {
    // The names run through the letters from 'a', which allows 26 declarations; beyond 'z' come
    // characters that a uniform name may not contain.
    const std::u16string n = u"u" + std::u16string(1, static_cast<char16_t>(u'a' + d));
    uniforms += u"<uniform type=\"float\" name=\"" + n + u"\" count=\"" +
                (d == fitting + 2 ? std::u16string(u"1") : std::u16string(u"1024")) + u"\"/>";
  }
  f.AddShader(u"s", uniforms);
  f.shader->SetString(0, u"s");
  EXPECT_EQ(f.shader->GetPropertyCount(), Controller::kFirstUniformRow + S3DUserShaderUniforms::kUniformRowLimit);
  EXPECT_EQ(f.shader->GetUniforms().GetEntryCount(), S3DUserShaderUniforms::kUniformRowLimit);
  f.Apply();
  // An array goes out in one call however many rows it has, so the calls number the declarations
  // that fitted.
  EXPECT_EQ(f.context.calls.size(), static_cast<size_t>(fitting));
}

// Values a float cannot hold are refused (the old value stays): every
// value goes to the program as floats, and the documents' reader cannot read
// such a value back, so a saved and reloaded composition kept other values.
TEST_F(UserShaderTest, ValuesAFloatCannotHoldAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  // The last two are ordinary finite doubles, but a float ends near 3.4e38, so converting them
  // would not give a finite float.
  const double hostile[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -3.5e38};
  for (const double v : hostile) {
    Fixture f;
    f.AddShader(u"s", u"<uniform type=\"float\" name=\"u_f\"><default>0.5</default></uniform>"
                      u"<uniform type=\"vec3\" name=\"u_v\"><default>1 2 3</default></uniform>"
                      u"<uniform type=\"vec4\" name=\"u_w\"><default>1 2 3 4</default></uniform>"
                      u"<uniform type=\"mat3\" name=\"u_m\"/>"
                      u"<uniform type=\"mat4\" name=\"u_n\"/>"
                      u"<uniform type=\"int\" name=\"u_i\"><default>7</default></uniform>");
    f.shader->SetString(0, u"s");
    MSystem::SXMLDocument before;
    // The saved document serves as a snapshot of all rows, so one comparison at the end shows
    // whether any of the setters changed something.
    ASSERT_EQ(f.shader->WriteElement(0, before, 0), 0);
    f.shader->SetScalar(2, v);
    // One bad component refuses the whole value, not just itself. The matrix in row 6 shows it
    // best: its other elements are 0 and differ from the identity, so a partial write would appear
    // in the document.
    f.shader->SetVector(3, S3DVector{1, v, 3});
    double w[4] = {1, 2, v, 4};
    f.shader->SetVectorX(4, w, sizeof w);
    S3DMatrix m;
    m.m[2][1] = v;
    f.shader->SetMatrix(5, m);
    double n[16] = {};
    n[15] = v;
    f.shader->SetVectorX(6, n, sizeof n);
    MSystem::SXMLDocument after;
    ASSERT_EQ(f.shader->WriteElement(0, after, 0), 0);
    EXPECT_EQ(XmlText(after), XmlText(before)) << v;
    f.Apply();
    for (const Call& c : f.context.calls)
      for (const float x : c.floats) EXPECT_TRUE(std::isfinite(x)) << Ascii(c.name) << " " << v;
    // Comes after the comparison of the documents because this set is accepted and changes the
    // row.
    f.shader->SetScalar(7, v);  // an int saturates (NaN 0), as before
    // v != v is true for NaN alone. The smallest int is written as a difference because 2147483648
    // does not fit an int, so negating it would give a wider type.
    EXPECT_EQ(f.shader->GetInteger(7), v != v ? 0 : (v > 0 ? 2147483647 : -2147483647 - 1)) << v;
  }
}

// An int selector's choice whose number does not fit the uniform's 32 bits
// is no choice: chosen, it sent another number and read back as no name, so
// it was saved as an empty text.
TEST_F(UserShaderTest, ChoicesOutsideThirtyTwoBitsAreNoChoices) {
  Fixture f;
  f.AddShader(u"s", u"<uniform type=\"int\" name=\"u_sel\"><selector><enum name=\"big\" num=\"4294967299\"/>"
                    u"<enum name=\"low\" num=\"-2147483649\"/><enum name=\"ok\" num=\"-2147483648\"/>"
                    u"<enum name=\"three\" num=\"3\"/></selector></uniform>");
  f.shader->SetString(0, u"s");
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(f.shader->GetChoiceList(2, names));
  ASSERT_EQ(names.GetLength(), 2u);
  EXPECT_EQ(composer_test::Text(*names[0]), u"ok");
  EXPECT_EQ(composer_test::Text(*names[1]), u"three");
  // A valid choice is set first, so that the two refused names have a value to leave untouched:
  // number and name must both still be those of "three".
  f.shader->SetString(2, u"three");
  f.shader->SetString(2, u"big");
  f.shader->SetString(2, u"low");
  EXPECT_EQ(f.shader->GetInteger(2), 3);
  EXPECT_EQ(Str(f.shader->GetString(2)), u"three");
  f.shader->SetString(2, u"ok");
  EXPECT_EQ(f.shader->GetInteger(2), -2147483647 - 1);
  EXPECT_EQ(Str(f.shader->GetString(2)), u"ok");
}

// A script thread names one shader and another in turn (a rebinding that
// replaces every uniform row) and sets and reads a row, while the item's
// render dispatch applies the controller on this thread: each apply sends
// one whole binding, never rows of a freed one. Both threads run a fixed
// number of rounds.
TEST_F(UserShaderTest, AShaderNamedAnewOnAScriptThreadWhileTheRenderDispatchAppliesIt) {
  constexpr int kRounds = 2000;
  Fixture f;
  f.AddShader(u"a", u"<uniform type=\"float\" name=\"u_x\"><default>0.5</default></uniform>"
                    u"<uniform type=\"float\" name=\"u_y\"/>");
  std::u16string many;
  for (int k = 0; k < 12; ++k) many += u"<uniform type=\"vec3\" name=\"u_v" + std::u16string(1, char16_t(u'a' + k)) + u"\"/>";
  f.AddShader(u"b", many);
  f.shader->SetString(0, u"a");
  std::atomic<bool> go{false};
  double read = 0;
  // The script thread waits for the flag so that its rounds overlap with those of the render loop
  // instead of running out before it starts.
  std::thread script([&] {
    while (!go.load()) std::this_thread::yield();
    S3DVector v;
    for (int r = 0; r < kRounds; ++r) {
      f.shader->SetString(0, r & 1 ? u"b" : u"a");
      f.shader->SetScalar(3, 0.25);
      // Row 4 exists under "b" but not under "a", whose rows end at 3, so this read also covers an
      // index past the current binding. read is written by this thread and looked at after the
      // join, so it needs no lock.
      read += f.shader->GetScalar(3) + f.shader->GetVector(v, 4).x;
    }
  });
  go = true;
  int torn = 0;
  for (int r = 0; r < kRounds; ++r) {
    f.context.calls.clear();
    // Goes through the item and not straight to ApplyShader, so the item's own dispatch to its
    // controllers runs against the rebinding too.
    f.item->BeforeItemRenderModel(nullptr, &f.context, 0, 0);
    const size_t n = f.context.calls.size();
    // Torn applies are counted and checked once after the join, so a failure gives one message and
    // the script thread is never left unjoined. An apply that sends nothing is accepted.
    torn += !(n == 0 || n == 2 || n == 12);
  }
  script.join();
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(std::isfinite(read));
  // The last round (an odd one) named "b".
  EXPECT_EQ(Str(f.shader->GetString(0)), u"b");
  f.Apply();
  EXPECT_EQ(f.context.calls.size(), 12u);
  f.context.AttachCustomShader(nullptr);
}

}  // namespace
}  // namespace MirelGL

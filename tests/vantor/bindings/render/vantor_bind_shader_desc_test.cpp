// RenderDevice.ShaderDesc and Environment from scripts: descriptions read
// by path and through script files, documents that do not describe a
// shader, and environments whose file is missing.
#include <fstream>
#include <string>

#include "common/mirelgl/s3d_shader_descriptor.h"
#include "support/stub_environment.h"
#include "support/temp_dir.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"
#include "vantor/vantor_boxed_values.h"

namespace VantorCompilerTest {
namespace {

using Descriptor = MirelGL::S3DRenderDevice::ShaderDescriptor;

class ShaderDescScript : public RenderScript {
 protected:
  std::u16string Write(const char* name, const std::string& text) {
    const std::string path = m_dir.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return std::u16string(path.begin(), path.end());
  }
  Descriptor* Kept() { return KeptEngine<Descriptor>(); }
  TempDir m_dir;
};

TEST_F(ShaderDescScript, DocumentsFillTheDescriptorOnlyWhenTheyDescribeAShader) {
  const std::u16string first =
      Write("first.xml",
            "<shader><feature limit_bone=\"8\"/><uniforms><uniform type=\"float\" name=\"a\"/></uniforms>"
            "<vertex_shader>AAA</vertex_shader></shader>");
  const std::u16string second = Write(
      "second.xml", "<shader><uniforms><uniform type=\"vec2\" name=\"b\"/></uniforms><fragment_shader>BBB</fragment_shader></shader>");
  const std::u16string other = Write("other.xml", "<program><feature limit_bone=\"3\"/></program>");
  const std::u16string empty = Write("empty.xml", "<shader/>");
  const std::u16string broken = Write("broken.xml", "");
  Script(u"Quillon4.RenderDevice.ShaderDesc d;\n"
         u"long make() { d = new Quillon4.RenderDevice.ShaderDesc(); keep(d); return 0; }\n"
         u"long load(String path) { return d.loadDescription(path) ? 1 : 0; }\n"
         u"long read(String path) { File f = new File(path, File.modeRead); return d.readDescription(f) ? 1 : 0; }\n"
         u"long readNull() { File f = null; d.readDescription(f); return 0; }\n"
         u"long drop() { d = null; return 0; }\n");
  auto load = [&](const char16_t* function, const std::u16string& path) {
    const LValue value(new LStringObj(m_vm->GetStringClass(), path.c_str()));
    const auto run = Run(Global(function), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  };
  struct Case {
    const char16_t* function;
    const std::u16string* path;
    int64_t answer;
    int32_t boneLimit;
    uint32_t uniforms;
    const char* fragment;
  };
  const std::u16string missing = std::u16string(first) + u".none";
  const Case cases[] = {
      {u"load", &missing, 0, 16, 0, nullptr},  // missing: false, the defaults kept
      {u"load", &other, 0, 16, 0, nullptr},    // no "shader" element: unchanged
      {u"load", &empty, 1, 16, 0, nullptr},    // an empty "shader": true, unchanged
      {u"load", &first, 1, 8, 1, nullptr},
      // The second adds its uniforms and stage to the first's.
      {u"read", &second, 1, 8, 2, "BBB"},
      {u"read", &other, 0, 8, 2, "BBB"},
      {u"read", &broken, 0, 8, 2, "BBB"},
  };
  Value(u"make");
  ASSERT_NE(Kept(), nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.function, *c.path), c.answer) << LString(*c.path).ToMultiByte();
    const auto& description = Kept()->GetProgramDescription();
    EXPECT_EQ(description.boneLimit, c.boneLimit) << LString(*c.path).ToMultiByte();
    EXPECT_EQ(Kept()->GetUniformCount(), c.uniforms) << LString(*c.path).ToMultiByte();
    const char* vertex = description.vertex.text;
    EXPECT_EQ(std::string(vertex ? vertex : ""), c.uniforms ? "AAA" : "");
    const char* fragment = description.fragment.text;
    EXPECT_EQ(std::string(fragment ? fragment : ""), c.fragment ? c.fragment : "");
  }
  EXPECT_EQ(Raised(u"readNull"), kNullText);
  Value(u"drop");
}

TEST_F(ShaderDescScript, AnEnvironmentWhoseFileIsMissingLoadsNothing) {
  Script(u"long load(String path) { Quillon4.Environment e = new Quillon4.Environment();\n"
         u"  return e.loadEnvironment(path) ? 1 : 0; }\n"
         u"long unmade() { Quillon4.Environment e = null; e.loadEnvironment(\"x\"); return 0; }\n");
  const std::u16string missing = Write("present.txt", "") + u".none";
  const LValue value(new LStringObj(m_vm->GetStringClass(), missing.c_str()));
  const auto run = Run(Global(u"load"), &value, 1);
  EXPECT_FALSE(run.exception) << ExceptionText(run);
  EXPECT_EQ(int64_t(run.value.m_slot), 0);
  EXPECT_EQ(MSystem::SEnvironmentInterface::m_pDefault, nullptr) << "no settings object was installed";
  EXPECT_EQ(Raised(u"unmade"), kNullText);
}

// The settings object that serves no file, asked with what it was asked.
class AskedEnvironment : public test_support::StubEnvironment {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override {
    asked = path ? path : u"";
    askedFlags = flags;
    return nullptr;
  }
  std::u16string asked;
  uint32_t askedFlags = 0;
};

TEST_F(ShaderDescScript, AnEnvironmentFileIsAskedOfTheSettingsObjectFirst) {
  Script(u"long load(String path) { Quillon4.Environment e = new Quillon4.Environment();\n"
         u"  return e.loadEnvironment(path) ? 1 : 0; }\n");
  const std::u16string missing = Write("asked.txt", "") + u".none";
  AskedEnvironment settings;
  MSystem::SEnvironmentInterface::m_pDefault = &settings;
  const LValue value(new LStringObj(m_vm->GetStringClass(), missing.c_str()));
  const auto run = Run(Global(u"load"), &value, 1);
  MSystem::SEnvironmentInterface::m_pDefault = nullptr;
  EXPECT_FALSE(run.exception) << ExceptionText(run);
  EXPECT_EQ(int64_t(run.value.m_slot), 0) << "no opener serves it";
  EXPECT_EQ(settings.asked, missing);
  EXPECT_EQ(settings.askedFlags, 0x12u) << "read, share reading";
}

}  // namespace
}  // namespace VantorCompilerTest

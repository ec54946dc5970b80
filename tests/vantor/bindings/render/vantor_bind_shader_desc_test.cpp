// RenderDevice.ShaderDesc and Environment from scripts: descriptions read
// by path and through script files, documents that do not describe a
// shader, environments whose file is missing and a receiver of another
// class.
#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "support/eventually.h"
#include "support/stub_environment.h"
#include "support/temp_dir.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"
#include "platform/message_box.h"
#include "system/s_application_services.h"
#include "system/s_environment.h"
#include "system/s_system_steps.h"
#include "system/s_url_opener.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/vantor_call_gate.h"
#include "vantor/vantor_boxed_values.h"

namespace VantorCompilerTest {
namespace vantor_bind_shader_desc_test {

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

// An engine object of another class handed out as an Environment.
MirelGL::MGLImage*& NotAnEnvironment() {
  static MirelGL::MGLImage* image = nullptr;
  return image;
}
void NotAnEnvironmentNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Environment", NotAnEnvironment());
}

// A receiver of another class raises before the path is read or any file
// opened; the script's own machine, owned through its settings part, is
// still found (an empty path loads nothing).
TEST_F(ShaderDescScript, AnEnvironmentOfAnotherClassRaises) {
  NotAnEnvironment() = new MirelGL::MGLImage;
  m_vm->AddNativeFunction(u"notAnEnvironment", NotAnEnvironmentNative);
  Script(u"native Quillon4.Environment notAnEnvironment();\n"
         u"long other() { notAnEnvironment().loadEnvironment(\"x\"); return 0; }\n"
         u"long own() { Quillon4.Environment e = new Quillon4.Environment(); return e.loadEnvironment(\"\") ? 1 : 0; }\n");
  EXPECT_EQ(Raised(u"other"), kNullText);
  EXPECT_EQ(Value(u"own"), 0);
  delete NotAnEnvironment();
  NotAnEnvironment() = nullptr;
}

// One Environment shared by two script threads: a load replaces the
// machine's settings document, error text and state, so its calls take
// the machine's call gate. A load waits while the test holds the gate and
// loads once let through; two threads loading into the one machine again
// and again all load.
TEST_F(ShaderDescScript, AnEnvironmentSharedByTwoThreadsLoadsInTurn) {
  const std::u16string first = Write("first.xml", "<vestrel><display caption=\"First\"/></vestrel>");
  const std::u16string second = Write("second.xml", "<vestrel><display caption=\"Second\"/></vestrel>");
  Script(u"Quillon4.Environment e;\n"
         u"long make() { e = new Quillon4.Environment(); keep(e); return 0; }\n"
         u"long load(String path) { return e.loadEnvironment(path) ? 1 : 0; }\n"
         u"long loads(String path) { long ok = 0; for (int i = 0; i < 100; i++) if (e.loadEnvironment(path)) ok++;\n"
         u"  return ok; }\n"
         u"long drop() { e = null; keep(null); return 0; }\n");
  ASSERT_EQ(Value(u"make"), 0);
  auto* holder = dynamic_cast<LNativeObj*>(VantorCompilerTest::Kept().Ptr());
  ASSERT_NE(holder, nullptr);
  const std::shared_ptr<LReference> reference = ReferenceOf(holder->GetNativeObject());
  ASSERT_NE(reference, nullptr);
  const void* key = Vantor::Binding::CallGate::KeyOf(reference->GetTarget());
  LFunctionObj* load = Global(u"load");
  ASSERT_NE(load, nullptr);
  const LValue path(new LStringObj(m_vm->GetStringClass(), first.c_str()));
  {
    auto gate = std::make_unique<Vantor::Binding::CallGate>(key);
    int64_t loaded = -2;
    std::thread caller([&] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      const LContext::CallResult run = context.SyncCallFunction(load, &path, 1);
      loaded = run.exception ? -1 : int64_t(run.value.m_slot);
      LContext::SetCurrent(nullptr);
    });
    EXPECT_TRUE(test_support::Eventually("the load to wait at the machine's gate",
                                         [&] { return Vantor::Binding::CallGate::CallsOn(key) == 2; }));
    gate.reset();
    caller.join();
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
  }
  LFunctionObj* loads = Global(u"loads");
  ASSERT_NE(loads, nullptr);
  const LValue paths[2] = {path, LValue(new LStringObj(m_vm->GetStringClass(), second.c_str()))};
  std::array<int64_t, 2> results{-2, -2};
  std::thread threads[2];
  for (int t = 0; t < 2; t++)
    threads[t] = std::thread([&, t] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      const LContext::CallResult run = context.SyncCallFunction(loads, &paths[t], 1);
      results[size_t(t)] = run.exception ? -1 : int64_t(run.value.m_slot);
      LContext::SetCurrent(nullptr);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(results[0], 100);
  EXPECT_EQ(results[1], 100);
  EXPECT_EQ(Value(u"drop"), 0);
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

// What reaches the network: every open of an https path and of the
// update check's version list, counted and refused.
struct NetworkCount {
  int urls = 0;
  int lists = 0;
};
NetworkCount* g_network = nullptr;

class CountingOpener : public MSystem::SFileOpener {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t*, uint32_t) override {
    ++g_network->urls;
    return nullptr;
  }
  bool IsExistingFile(const char16_t*) override { return false; }
  int32_t GetFileStatus(const char16_t*, MSystem::FILE_STATUS&) override { return 1; }
  void ListFiles(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override {}
  void ListDirectories(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override {}
};

class CountingList : public MSystem::SVersionListInterface {
 public:
  int32_t Open(const char16_t*) override {
    ++g_network->lists;
    return 1;
  }
  int32_t CollectPackages(int64_t) override { return 0; }
  bool GetPackageSummary(int32_t, MSystem::SVersionPackageSummary&) override { return false; }
};

int AnswerBox(void*, const char*, const char*, uint32_t, void*) { return platform::IDOK; }

// A script's loadEnvironment starts no network access unless the host
// allows it: with the switch off the update check and the downloads are
// skipped, and the environment still loads.
TEST_F(ShaderDescScript, AScriptsEnvironmentReachesTheNetworkOnlyWhenTheHostAllowsIt) {
  Script(u"long load(String path) { Quillon4.Environment e = new Quillon4.Environment();\n"
         u"  return e.loadEnvironment(path) ? 1 : 0; }\n");
  const std::u16string path =
      Write("online.xml",
            "<vestrel><display caption=\"App\"/>"
            "<update url=\"https://h/list.xml\" auto_check=\"true\" no_confirm=\"true\" cmd=\"x\"/>"
            "<archive id=\"x\" path=\"" + m_dir.Path() + "/x.arc\" download=\"https://h/x.arc\"/>"
            "<online no_confirm=\"true\"/></vestrel>");
  NetworkCount count;
  g_network = &count;
  MSystem::SApplicationServices services;
  services.createVersionList = []() -> MSystem::SVersionListInterface* { return new CountingList; };
  MSystem::RegisterApplicationServices(services);
  MSystem::SVirtualURLOpener urls;
  urls.AddScheme(u"https://", new CountingOpener, MSystem::schemeNetwork);
  MSystem::SFileOpener* const previous = MSystem::g_pURLOpener;
  MSystem::g_pURLOpener = &urls;
  platform::SetMessageBoxHandler(AnswerBox, nullptr);

  const struct {
    bool allowed;
    bool reached;
  } cases[] = {{false, false}, {true, true}, {false, false}};
  for (const auto& c : cases) {
    count = NetworkCount();
    Vantor::Binding::AllowScriptEnvironmentNetwork(c.allowed);
    const LValue value(new LStringObj(m_vm->GetStringClass(), path.c_str()));
    const auto run = Run(Global(u"load"), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    if (c.allowed) {
      EXPECT_EQ(count.lists, 1) << "the update check asked for its list";
      EXPECT_GE(count.urls, 1) << "the download was tried";
    } else {
      EXPECT_EQ(count.lists, 0);
      EXPECT_EQ(count.urls, 0);
      EXPECT_EQ(int64_t(run.value.m_slot), 1) << "loaded without the network";
    }
  }
  Vantor::Binding::AllowScriptEnvironmentNetwork(false);
  platform::SetMessageBoxHandler(nullptr, nullptr);
  MSystem::g_pURLOpener = previous;
  MSystem::ResetApplicationServices();
  g_network = nullptr;
}

// With the switch off no other way of a script's environment reaches the
// network either: the environment named by an https path (served by the
// process-wide scheme table, as the default http and https schemes are),
// and a program cache an environment file names by one, open nothing there
// (the file then is not found, the cache not read; the rest loads). With
// the switch on both are opened.
TEST_F(ShaderDescScript, AScriptsEnvironmentOpensNoNetworkPathWhileTheSwitchIsOff) {
  Script(u"long load(String path) { Quillon4.Environment e = new Quillon4.Environment();\n"
         u"  return e.loadEnvironment(path) ? 1 : 0; }\n");
  const std::u16string cached = Write("cached.xml",
                                      "<vestrel><display caption=\"App\"/>"
                                      "<opengl program_cache=\"https://h/cache.bin\" program_ver=\"1\"/></vestrel>");
  NetworkCount count;
  g_network = &count;
  MSystem::SVirtualURLOpener urls;
  urls.AddScheme(u"https://", new CountingOpener, MSystem::schemeNetwork);
  MSystem::SFileOpener* const previous = MSystem::g_pURLOpener;
  MSystem::g_pURLOpener = &urls;
  // The counting scheme stands for the default ones for the test; they are
  // registered again after it.
  MSystem::g_defURLOpener.ClearSchemes();
  MSystem::g_defURLOpener.AddScheme(u"https://", new CountingOpener, MSystem::schemeNetwork);
  const struct {
    const char* what;
    std::u16string path;
    int64_t loaded;
  } cases[] = {
      {"the environment itself", u"https://h/env.xml", 0},
      {"a program cache it names", cached, 1},
  };
  for (const bool allowed : {false, true}) {
    Vantor::Binding::AllowScriptEnvironmentNetwork(allowed);
    for (const auto& c : cases) {
      count = NetworkCount();
      const LValue value(new LStringObj(m_vm->GetStringClass(), c.path.c_str()));
      const auto run = Run(Global(u"load"), &value, 1);
      EXPECT_FALSE(run.exception) << c.what << ": " << ExceptionText(run);
      EXPECT_EQ(int64_t(run.value.m_slot), c.loaded) << c.what;
      if (allowed)
        EXPECT_GE(count.urls, 1) << c.what << ": not opened though allowed";
      else
        EXPECT_EQ(count.urls, 0) << c.what << ": opened over the network";
    }
  }
  Vantor::Binding::AllowScriptEnvironmentNetwork(false);
  MSystem::g_defURLOpener.ClearSchemes();
  MSystem::RegisterDefaultSchemes();
  MSystem::g_pURLOpener = previous;
  g_network = nullptr;
}

}  // namespace
}  // namespace VantorCompilerTest

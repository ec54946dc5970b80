// The environment machine: boot states from a description and a module
// file, the "opengl" and "sound" elements, the program cache, and the
// plug-ins (real shared objects built beside this executable).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/mgl_font.h"
#include "common/qlncs/qlncs_environment_vm.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "platform/message_box.h"
#include "platform/shared_object.h"
#include "platform/special_file.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_environment_default.h"
#include "system/s_system.h"
#include "system/s_url_opener.h"
#include "tests/qlncs/module_file_writer.h"

// The plug-ins write every call they receive here.
extern "C" __attribute__((visibility("default"))) char g_qlncsPluginTrail[4096];
// Defined after a declaration that gives it C linkage and default visibility, so that the loaded
// plug-ins bind to this one array. Their notes are appended with strncat, so writing 0 to the
// first unit empties the trail, and text beyond 4095 characters is dropped.
char g_qlncsPluginTrail[4096];

namespace qlncs_environment_vm_test {

using ZCSMirel2::EnvironmentVM;
using ZCSMirel2::ExecutableModuleMaker;
using ZCSMirel2Processor::Context;
using ZCSMirel2Processor::REG_SP;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
// Widens unit by unit, which is right for ASCII only; a UTF-8 byte above 0x7F would not become the
// character it belongs to.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The text the last "Record" call got, and its address.
std::u16string g_recorded;
// An address inside the machine, segment and offset, not a host pointer.
uint64_t g_recordedAddress = 0;

// Called from the module's code with the pushed values in arguments. Returning nullptr lets the
// program go on; a returned text would be raised as an exception, which the failing finaliser test
// makes use of.
const char16_t* Record(Context* context, uint64_t* arguments) {
  g_recordedAddress = arguments[0];
  g_recorded.clear();
  auto* machine = static_cast<ZCSMirel2::StandardVM*>(context->m_pMachine);
  // Translates one unit at a time, asking for 2 bytes each, so a text near the end of its block is
  // read as far as it goes. Reading stops at an address that doesn't translate, at the zero unit,
  // or after 64 units, so a longer text is recorded cut off.
  for (uint32_t i = 0; i < 64; ++i) {
    const auto* unit = static_cast<const char16_t*>(
        machine->TranslateAddress(ZCSMirel2::OffsetOf(arguments[0]) + 2 * i, ZCSMirel2::SegmentOf(arguments[0]), 2));
    if (!unit || !*unit) break;
    g_recorded += *unit;
  }
  return nullptr;
}

// A main module: "init" returns initValue when hasInit, "main" hands its
// argument to Record, calls PluginProbe when asked, and returns 7.
std::vector<uint8_t> ModuleFile(bool hasMain, bool hasInit, int64_t initValue, bool probe = false,
                                bool interrupt = false) {
  ExecutableModuleMaker m;
  if (hasInit) {
    m.BeginFunction(u"init");
    // The header takes the position right after BeginFunction, before any code is emitted, so it
    // points at the function's first instruction. Without hasInit the field keeps the value the
    // maker gave it, which tells the machine there is no initialiser to run.
    m.m_header.offsetStaticInitialize = static_cast<int32_t>(m.GetCodePosition());
    m.EmitLoadInteger(0, initValue);
    m.EmitReturn();
    m.EndFunction();
  }
  if (hasMain) {
    m.BeginFunction(u"main");
    m.m_header.offsetMain = static_cast<int32_t>(m.GetCodePosition());
    const uint8_t loadArgument[] = {0x81, REG_SP << 3, 1, 8, 0, 0, 0};
    m.EmitBytes(loadArgument, sizeof loadArgument);
    m.EmitPush(1);
    m.EmitNakedCall(u"Record");
    // The naked call leaves its argument on the stack. These 8 bytes are the one 64-bit value
    // pushed above; left there, the return would not find the stack as main was entered with it.
    m.EmitAddSP(8);
    // The probe puts 4321 into register 0. The load of 7 comes after it, so a result of 7 shows
    // that main went on past the call.
    if (probe) m.EmitNakedCall(u"PluginProbe");
    if (interrupt) m.EmitBytes("\xFD", 1);  // the machine interrupt
    m.EmitLoadInteger(0, 7);
    m.EmitReturn();
    m.EndFunction();
  }
  // Zero means the images were built. EXPECT rather than ASSERT, because a fatal assertion can
  // only be used in a function that returns void.
  EXPECT_EQ(m.FinishImages(), 0u);
  return module_test::ModuleFileWriter().Module(m).Finish();
}

// The attributes go straight behind the element's name, so they must begin with a space, as in "
// src=\"x\"". Nothing is escaped: both texts have to be valid XML already.
std::string Description(const std::string& inside, const std::string& rootAttributes = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<script" + rootAttributes + ">\n" + inside + "</script>\n";
}

class EnvironmentTest : public HeapBalancedTest {
 protected:
  // The order matters: the system layer starts before the base class begins its heap count and, in
  // TearDown, ends after that count is taken, so its own allocations don't show up as a test's
  // leak.
  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
    g_qlncsPluginTrail[0] = 0;
    // The lambda captures nothing, since it is passed as a plain function, and reaches the test
    // through the last argument, which is the "this" given with it. Each box is counted and
    // answered at once, so no test waits for a user.
    platform::SetMessageBoxHandler(
        [](void*, const char*, const char*, uint32_t, void* test) {
          auto* self = static_cast<EnvironmentTest*>(test);
          ++self->boxes;
          return self->answer;
        },
        this);
    // Only this machine gets Record. A test that makes another one must register the function
    // again before it runs a module from ModuleFile that has a main.
    vm = new EnvironmentVM;
    vm->AddExternalFunction(u"zcs_nakedcall_Record", reinterpret_cast<void*>(&Record));
  }
  // The machine goes first, while the box handler is still set and before the base class counts
  // the heaps. The OpenGL options belong to the process and not to the machine, so they are put
  // back here; otherwise the next test would start from this one's switches.
  void TearDown() override {
    delete vm;
    platform::SetMessageBoxHandler(nullptr, nullptr);
    MirelGL::ResetOpenGLOptions();
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
  // Returns 0 when the description is taken. The file lives only for this call, so the machine
  // can't go on reading from it afterwards.
  uint32_t Load(const std::string& inside, const std::string& rootAttributes = "") {
    test_support::MemoryFile file(Bytes(Description(inside, rootAttributes)));
    return vm->LoadEnvironment(&file, nullptr);
  }
  // Gives the module from memory, so the description needs no src attribute. Passing nullptr to
  // LoadMainModule instead makes the machine open the path named by the description.
  uint32_t LoadModule(const std::vector<uint8_t>& bytes) {
    test_support::MemoryFile file(bytes);
    return vm->LoadMainModule(&file);
  }
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.Path() + "/" + name;
    // The stream is a temporary: it is closed, and its bytes are written out, at the end of this
    // statement, before a caller can hand the path to the machine.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // Register 0 of the primary thread, where the test modules leave their result, such as the 7
  // from main.
  uint64_t& Acc() { return vm->GetPrimaryThread()->m_registers[0]; }

  TempDir dir;
  // A test that deletes the machine itself sets this to nullptr at once, so that TearDown doesn't
  // delete it twice if a fatal assertion ends the test early.
  EnvironmentVM* vm = nullptr;
  int boxes = 0;
  int answer = platform::IDOK;
};

// Walks through the states the other tests refer to: 0 for a new machine, 1 with a description, 2
// with a main module, 4 after the static initialiser, 6 after main. Unloading goes back to 1 and
// keeps the description, so the module can be loaded from the same path again.
TEST_F(EnvironmentTest, BootsThroughItsStatesFromADescriptionAndAModuleFile) {
  const std::string path = WriteFile("main.mod", ModuleFile(true, true, 0));
  EXPECT_EQ(vm->GetState(), 0);
  ASSERT_EQ(Load("<network host=\"x\"/>\n", " src=\"" + path + "\""), 0u);
  EXPECT_EQ(vm->GetState(), 1);
  EXPECT_EQ(MSystem::SEnvironmentInterface::m_pDefault, static_cast<MSystem::SEnvironmentInterface*>(vm));
  ASSERT_EQ(vm->LoadMainModule(nullptr), 0u);
  EXPECT_EQ(vm->GetState(), 2);
  EXPECT_EQ(vm->StaticInitialize(), 0u);
  EXPECT_EQ(vm->GetState(), 4);
  EXPECT_EQ(vm->Main(u"hello"), 0u);
  EXPECT_EQ(vm->GetState(), 6);
  EXPECT_EQ(g_recorded, u"hello");
  EXPECT_EQ(Acc(), 7u);
  EXPECT_EQ(vm->UnloadMainModule(), 0u);
  EXPECT_EQ(vm->GetState(), 1);
  EXPECT_EQ(vm->GetModuleAt(0), nullptr);
  // Loaded again after unloading.
  ASSERT_EQ(vm->LoadMainModule(nullptr), 0u);
  // Run does the initialiser and main in one call, taking the machine from state 2 to 6.
  EXPECT_EQ(vm->Run(nullptr), 0u);
  EXPECT_EQ(vm->GetState(), 6);
}

TEST_F(EnvironmentTest, ModulePathComesFromScriptElseVestrel) {
  const std::string path = WriteFile("main.mod", ModuleFile(true, false, 0));
  // Written out in full because the Description helper always makes the root element "script".
  test_support::MemoryFile file(
      Bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vestrel src=\"" + path + "\"/>\n"));
  ASSERT_EQ(vm->LoadEnvironment(&file, nullptr), 0u);
  EXPECT_EQ(vm->LoadMainModule(nullptr), 0u);
  EXPECT_EQ(vm->Run(u"v"), 0u);
  EXPECT_EQ(g_recorded, u"v");
}

TEST_F(EnvironmentTest, DeclinedRequirementEndsTheLoadWithoutUserText) {
  // Cancelling the box makes the load return 1 and leaves the machine in state 0 with no error
  // text, since the user made that choice. The same description answered with OK loads as usual.
  answer = platform::IDCANCEL;
  EXPECT_EQ(Load("<requirement memory=\"2000000000\"/>\n"), 1u);
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(vm->GetErrorText().IsEmpty());
  EXPECT_EQ(vm->GetState(), 0);
  answer = platform::IDOK;
  EXPECT_EQ(Load("<requirement memory=\"2000000000\"/>\n"), 0u);
  EXPECT_EQ(vm->GetState(), 1);
}

TEST_F(EnvironmentTest, CompiledMainModuleGivesTheSameResult) {
  ASSERT_EQ(Load("<vm jit_compiler=\"true\"/>\n"), 0u);
  // Makes sure the compiler is really switched on; without this check the interpreter could give
  // the same results and the test would still pass.
  ASSERT_TRUE(vm->IsEnabledMirel2JITCompiler());
  ASSERT_EQ(LoadModule(ModuleFile(true, true, 0)), 0u);
  EXPECT_EQ(vm->Run(u"jit"), 0u);
  EXPECT_EQ(g_recorded, u"jit");
  EXPECT_EQ(Acc(), 7u);
}

TEST_F(EnvironmentTest, IsBothMachineAndSettingsObject) {
  EXPECT_STREQ(vm->GetClassName(), "ZCSMirel2::EnvironmentVM");
  const ZSLRuntimeClass* kinds[] = {&EnvironmentVM::m_RuntimeClass, &ZCSMirel2::StandardVM::m_RuntimeClass,
                                    &ZCSMirel2::VirtualMachine::m_RuntimeClass, &ZCSMirel2::Object::m_RuntimeClass,
                                    &MSystem::SEnvironment::m_RuntimeClass,
                                    &MSystem::SEnvironmentInterface::m_RuntimeClass,
                                    &MSystem::SParserErrorInterface::m_RuntimeClass};
  for (const ZSLRuntimeClass* kind : kinds) EXPECT_TRUE(vm->IsKindOf(kind)) << kind->m_pszClassName;
  // ZSLObject is a base through both the settings side and the machine side, so the expected
  // pointer is reached by naming the side first. DynamicCast must return the base that belongs to
  // the class asked for, not just any address inside the object.
  EXPECT_EQ(vm->DynamicCast(&MSystem::SEnvironmentInterface::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<MSystem::SEnvironmentInterface*>(vm)));
  EXPECT_EQ(vm->DynamicCast(&ZCSMirel2::StandardVM::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<ZCSMirel2::Object*>(vm)));
  EXPECT_EQ(vm->DynamicCast(&ZCSMirel2::BufferObject::m_RuntimeClass), nullptr);
}

TEST_F(EnvironmentTest, StepsOutOfOrderRefuseAndKeepTheState) {
  const std::vector<uint8_t> module = ModuleFile(true, false, 0);
  // A module is refused before there is a description, and again below while one is already
  // loaded. Each refusal returns 1 and must not move the state, so the second leaves it at 2.
  EXPECT_EQ(LoadModule(module), 1u);
  EXPECT_EQ(vm->GetState(), 0);
  EXPECT_EQ(vm->StaticInitialize(), 1u);
  EXPECT_EQ(vm->Main(nullptr), 1u);
  ASSERT_EQ(Load(""), 0u);
  EXPECT_EQ(vm->Main(nullptr), 1u);
  ASSERT_EQ(LoadModule(module), 0u);
  EXPECT_EQ(LoadModule(module), 1u);
  EXPECT_EQ(vm->GetState(), 2);
}

TEST_F(EnvironmentTest, ModuleWithoutMainOrInitialiserFinishesWithZeros) {
  ASSERT_EQ(Load(""), 0u);
  // The module holds no function at all. Both steps still succeed and the boot still reaches state
  // 6; a missing entry is not an error.
  ASSERT_EQ(LoadModule(ModuleFile(false, false, 0)), 0u);
  EXPECT_EQ(vm->StaticInitialize(), 0u);
  EXPECT_EQ(vm->Main(u"x"), 0u);
  EXPECT_EQ(vm->GetState(), 6);
}

TEST_F(EnvironmentTest, InitialiserResultStopsTheBootAtState2) {
  ASSERT_EQ(Load(""), 0u);
  // The initialiser's 64-bit result is cut to 32 bits: 0x100000007 becomes 7. Any result other
  // than 0 after that cut stops the boot, so the state stays at 2 and Main is refused with 1.
  ASSERT_EQ(LoadModule(ModuleFile(true, true, 0x100000007)), 0u);
  EXPECT_EQ(vm->StaticInitialize(), 7u);
  EXPECT_EQ(vm->GetState(), 2);
  EXPECT_EQ(vm->Main(u"x"), 1u);
  EXPECT_EQ(vm->GetState(), 2);
}

TEST_F(EnvironmentTest, MainWithoutArgumentGetsTheAddressOfAnEmptyText) {
  ASSERT_EQ(Load(""), 0u);
  ASSERT_EQ(LoadModule(ModuleFile(true, false, 0)), 0u);
  // A leftover text, so that the empty one found below proves Record was called and cleared it.
  // The address check adds that a null argument reaches main as the address of an empty text and
  // not as 0.
  g_recorded = u"stale";
  EXPECT_EQ(vm->Run(nullptr), 0u);
  EXPECT_NE(g_recordedAddress, 0u);
  EXPECT_EQ(g_recorded, u"");
  EXPECT_EQ(Acc(), 7u);
}

TEST_F(EnvironmentTest, FailuresLeaveTheUserTextOfTheirStep) {
  // No module setting; a file that is no module; a module whose naked
  // import cannot be found still attaches, one whose initialiser raises
  // does not.
  ASSERT_EQ(Load(""), 0u);
  // The description names no module. This and the unreadable file below end in the same user text,
  // which says that loading the module failed; the state stays at 1, so another load may be tried.
  EXPECT_EQ(vm->LoadMainModule(nullptr), 1u);
  EXPECT_EQ(std::u16string(vm->GetErrorText().GetString()), u"モジュールの読み込みに失敗しました");
  EXPECT_EQ(LoadModule(Bytes("not a module")), 1u);
  EXPECT_EQ(std::u16string(vm->GetErrorText().GetString()), u"モジュールの読み込みに失敗しました");
  EXPECT_EQ(vm->GetState(), 1);

  ExecutableModuleMaker m;
  m.BeginFunction(u"bad");
  const uint32_t bad = m.GetCodePosition();
  m.EmitBytes("\xD6\x03\x00\x00\x00", 5);  // an unknown system call
  m.EmitReturn();
  m.EndFunction();
  // Functions in this array run while the module is being attached, unlike offsetStaticInitialize,
  // which waits for StaticInitialize. The failure therefore comes out of LoadModule, with the text
  // that says initialising failed.
  m.m_arrayInitFunction.Add(bad);
  ASSERT_EQ(m.FinishImages(), 0u);
  DebugCapture debug;
  EXPECT_EQ(LoadModule(module_test::ModuleFileWriter().Module(m).Finish()), 1u);
  EXPECT_EQ(std::u16string(vm->GetErrorText().GetString()), u"モジュールの初期化に失敗しました");
  EXPECT_EQ(vm->GetState(), 1);
  // Accepts either outcome of the clean-up: the table has no slots left, or slot 0 is still there
  // and empty.
  EXPECT_EQ(vm->GetModuleCount() ? vm->GetModuleAt(0) : nullptr, nullptr);
  // A new description empties the text.
  ASSERT_EQ(Load(""), 0u);
  EXPECT_TRUE(vm->GetErrorText().IsEmpty());
}

TEST_F(EnvironmentTest, OpenGLSwitchesTakeOnlyTheExactWords) {
  EXPECT_TRUE(MirelGL::MGLOpenGLContext::m_disable_create_std_gouraud_shader);
  EXPECT_FALSE(MirelGL::g_disableAnyThread);
  EXPECT_EQ(MirelGL::g_limitBone, 12);
  // Only the lower-case words "enabled" and "disabled" count. "Enabled" leaves env_mapping off,
  // "off" leaves gl2_0 on, and a switch that isn't named, such as the gouraud shader, keeps its
  // default. "40" replaces the bone limit of 12.
  ASSERT_EQ(Load("<opengl env_mapping=\"Enabled\" normal_mapping=\"enabled\" any_thread=\"disabled\" "
                 "gl2_0=\"off\" std_phong_shader=\"enabled\" limit_bone=\"40\" limit_light=\"x4\"/>\n"),
            0u);
  EXPECT_TRUE(MirelGL::g_disableEnvMapping);
  EXPECT_FALSE(MirelGL::g_disableNormalMapping);
  EXPECT_TRUE(MirelGL::g_disableAnyThread);
  EXPECT_FALSE(MirelGL::g_disableGL2_0);
  EXPECT_FALSE(MirelGL::MGLOpenGLContext::m_disable_create_std_phong_shader);
  EXPECT_TRUE(MirelGL::MGLOpenGLContext::m_disable_create_std_gouraud_shader);
  EXPECT_EQ(MirelGL::g_limitBone, 40);
  EXPECT_EQ(MirelGL::g_limitShadowmap, 6);
  EXPECT_EQ(MirelGL::g_pShaderBinaryLibrary, nullptr);
}

// A cache file: version, identities {kind, vendor, renderer, version},
// then binary records.
module_test::Body CacheFile(uint32_t version) {
  // Returned open, so that a test can append binary records behind the identities.
  module_test::Body b;
  b.U32(version).U32(1).U32(1).Str(u"Mesa").Str(u"llvmpipe").U32(0xFFFFFFFF);
  return b;
}
// The lengths come before the texts and count 16-bit units without a terminator. Each unit is
// written low byte first, so "phong" gives the length 5 and the ten bytes 70 00 68 00 6F 00 6E 00
// 67 00.
void AddBinary(module_test::Body& b, const std::u16string& name, const std::u16string& options) {
  b.U32(uint32_t(name.size())).U32(4).U32(3).U32(uint32_t(options.size()));
  for (char16_t c : name) b.bytes.push_back(uint8_t(c)), b.bytes.push_back(uint8_t(c >> 8));
  b.U32(1).Raw({9, 8, 7});
  for (char16_t c : options) b.bytes.push_back(uint8_t(c)), b.bytes.push_back(uint8_t(c >> 8));
}

TEST_F(EnvironmentTest, ProgramCacheIsLoadedBelowFourMebibytesAndInstalled) {
  module_test::Body cache = CacheFile(5);
  // Options are names and values in turn, each ended by a zero. The length 8 has to be given, or
  // the string would end at the first zero: five letters, a zero, "2" and a zero. The literal is
  // in two pieces because "\02" would be read as a single octal escape.
  AddBinary(cache, u"phong", std::u16string(u"light\0" u"2\0", 8));
  const std::string small = WriteFile("small.bin", cache.bytes);
  std::vector<uint8_t> big = cache.bytes;
  // Exactly 4 MiB, 4194304 bytes: the first size that is refused. The file begins with the same
  // valid content as the small one, so only its size can be the reason.
  big.resize(0x400000);
  const std::string large = WriteFile("large.bin", big);
  DebugCapture debug;
  ASSERT_EQ(Load("<opengl program_cache=\"" + small + "\" program_ver=\"5\"/>\n"), 0u);
  EXPECT_NE(debug.Text().find("loaded OpenGL program chache '" + small + "'.\n"), std::string::npos) << debug.Text();
  MirelGL::S3DShaderBinaryLibrary* library = MirelGL::g_pShaderBinaryLibrary;
  ASSERT_NE(library, nullptr);
  // The entries are read between Lock and Unlock, and the lock is given back before the next load.
  library->Lock();
  ASSERT_EQ(library->GetBinaryCount(), 1u);
  EXPECT_EQ(std::u16string(library->GetBinaryAt(0)->name.GetString()), u"phong");
  const MSystem::SString* light = library->GetBinaryAt(0)->options.FindValue(u"light");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(std::u16string(light->GetString()), u"2");
  EXPECT_EQ(std::u16string(library->GetIdentityAt(0)->renderer.GetString()), u"llvmpipe");
  library->Unlock();

  debug.Clear();
  ASSERT_EQ(Load("<opengl program_cache=\"" + large + "\" program_ver=\"5\"/>\n"), 0u);
  EXPECT_NE(debug.Text().find("failed to open OpenGL program chache '" + large + "'.\n"), std::string::npos);
  // The file says version 5 and the description asks for 6. It is opened but not accepted, hence
  // "failed to load" where the oversized file gave "failed to open".
  ASSERT_EQ(Load("<opengl program_cache=\"" + small + "\" program_ver=\"6\"/>\n"), 0u);
  EXPECT_NE(debug.Text().find("failed to load OpenGL program chache '" + small + "'.\n"), std::string::npos);
  // Neither failed load replaces the library object. It belongs to the machine, and the global
  // pointer must be cleared when the machine is deleted below.
  EXPECT_EQ(MirelGL::g_pShaderBinaryLibrary, library);
  delete vm;
  vm = nullptr;
  EXPECT_EQ(MirelGL::g_pShaderBinaryLibrary, nullptr);
  vm = new EnvironmentVM;
}

// A FIFO named as the cache: start-up goes on at once, without a cache.
TEST_F(EnvironmentTest, AProgramCacheThatIsAFifoDoesNotHoldStartUp) {
  const std::string fifo = dir.Path() + "/cache.fifo";
  // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
  // here, so a load that waited would hang the test instead of failing it.
  ASSERT_TRUE(platform::MakeFifo(fifo.c_str()));
  DebugCapture debug;
  ASSERT_EQ(Load("<opengl program_cache=\"" + fifo + "\" program_ver=\"5\"/>\n"), 0u);
  EXPECT_NE(debug.Text().find("failed to open OpenGL program chache '" + fifo + "'.\n"), std::string::npos)
      << debug.Text();
  // A library is installed even when the cache could not be read; it is just empty.
  ASSERT_NE(MirelGL::g_pShaderBinaryLibrary, nullptr);
  EXPECT_TRUE(MirelGL::g_pShaderBinaryLibrary->IsEmpty());
}

// The same FIFO named by a relative path, which only a mount's folder
// resolves: a check of the name beforehand does not see it, the open itself
// must refuse it.
TEST_F(EnvironmentTest, AProgramCacheFifoInAMountsFolderDoesNotHoldStartUp) {
  ASSERT_TRUE(platform::MakeFifo((dir.Path() + "/cache.fifo").c_str()));
  const std::string base = dir.Path();
  vm->AddMount(new MSystem::SStandardFileOpener, u"cache", std::u16string(base.begin(), base.end()).c_str());
  DebugCapture debug;
  ASSERT_EQ(Load("<opengl program_cache=\"cache.fifo\" program_ver=\"5\"/>\n"), 0u);
  EXPECT_NE(debug.Text().find("failed to open OpenGL program chache 'cache.fifo'.\n"), std::string::npos)
      << debug.Text();
  ASSERT_NE(MirelGL::g_pShaderBinaryLibrary, nullptr);
  EXPECT_TRUE(MirelGL::g_pShaderBinaryLibrary->IsEmpty());
}

TEST_F(EnvironmentTest, SoundElementSetsTheOutputFormat) {
  // SDL's dummy driver stands in for the sound hardware, so the test also runs on a machine
  // without any.
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  ASSERT_EQ(Load("<sound frequency=\"22050\" channels=\"1\" bits_per_sample=\"8\"/>\n"), 0u);
  EXPECT_NE(MirelGL::MGLDirectSoundPlayer::m_idsbPrimary, nullptr);
  // The output belongs to the process. Releasing it makes the next description set one up from
  // nothing.
  MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
  // Formats no output takes do not stop the boot.
  const char* const bad[] = {"frequency=\"0\" channels=\"0\" bits_per_sample=\"0\"",
                             "frequency=\"-1\" channels=\"100000\" bits_per_sample=\"7\"",
                             "frequency=\"99999999999\""};
  for (const char* attributes : bad) {
    EXPECT_EQ(Load(std::string("<sound ") + attributes + "/>\n"), 0u) << attributes;
    EXPECT_EQ(vm->GetState(), 1);
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
  }
}

TEST_F(EnvironmentTest, ArgumentLargerThanTheStackRefusesMain) {
  ASSERT_EQ(Load(""), 0u);
  ASSERT_EQ(LoadModule(ModuleFile(true, false, 0)), 0u);
  ASSERT_EQ(vm->StaticInitialize(), 0u);
  // 9 << 20 is 9437184 units, or 18 MiB of UTF-16. Main is refused before the program starts and
  // the state stays at 4, so a shorter argument can follow without running the initialiser again.
  const std::u16string huge(9 << 20, u'x');
  EXPECT_EQ(vm->Main(huge.c_str()), 1u);
  EXPECT_EQ(vm->GetState(), 4);
  EXPECT_EQ(vm->Main(u"small"), 0u);
  EXPECT_EQ(g_recorded, u"small");
}

TEST_F(EnvironmentTest, SilenceLoopsUntilStoppedOrReplaced) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  vm->PlaySilence(100, 22050, 1, 8);
  EXPECT_TRUE(vm->IsPlayingSilence());
  // The second call replaces the first sound rather than adding to it: a single StopSilence is
  // then enough, and a further one finds nothing to stop and does no harm.
  vm->PlaySilence(50, 44100, 2, 16);
  EXPECT_TRUE(vm->IsPlayingSilence());
  vm->StopSilence();
  EXPECT_FALSE(vm->IsPlayingSilence());
  vm->StopSilence();
  // A format no output takes plays nothing.
  vm->PlaySilence(100, 0, 0, 0);
  EXPECT_FALSE(vm->IsPlayingSilence());
  // Left playing on purpose: the sound output is released under it, and TearDown then deletes a
  // machine whose silence was never stopped.
  vm->PlaySilence(100, 22050, 1, 16);
  MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
}

TEST_F(EnvironmentTest, DescriptionReadAgainAfterTheModuleLoaded) {
  ASSERT_EQ(Load(""), 0u);
  ASSERT_EQ(LoadModule(ModuleFile(true, false, 0)), 0u);
  EXPECT_EQ(vm->Run(u"a"), 0u);
  // Reading a description again brings the machine from state 6 back to 1. A module load in state
  // 2 is refused, so the next line succeeds only because of that.
  ASSERT_EQ(Load(""), 0u);
  EXPECT_EQ(LoadModule(ModuleFile(true, false, 0)), 0u);
  EXPECT_EQ(vm->Run(u"b"), 0u);
  EXPECT_EQ(g_recorded, u"b");
}

TEST_F(EnvironmentTest, ShutDownThenDestroyed) {
  // The src value is never opened, as the module comes from memory. It is there so that the lookup
  // after Shutdown can show that the settings were emptied.
  ASSERT_EQ(Load("<opengl any_thread=\"disabled\"/>\n", " src=\"x\""), 0u);
  ASSERT_EQ(LoadModule(ModuleFile(true, true, 0)), 0u);
  EXPECT_EQ(vm->Run(u"a"), 0u);
  vm->Shutdown();
  EXPECT_EQ(vm->GetModuleAt(0), nullptr);
  EXPECT_EQ(vm->GetMainModule().m_tableFunction.GetLength(), 0u);
  MSystem::SString value;
  EXPECT_FALSE(vm->GetEnvironmentString(value, u"script\\src"));
  // Booted again after the shut-down.
  ASSERT_EQ(Load(""), 0u);
  // Record is not registered again, so this run also shows that external functions outlive a
  // shut-down.
  ASSERT_EQ(LoadModule(ModuleFile(true, true, 0)), 0u);
  EXPECT_EQ(vm->Run(u"again"), 0u);
  EXPECT_EQ(g_recorded, u"again");
}

// A finaliser that raises leaves the module attached; the emptied main
// module must still leave the machine's table, or its slot keeps pointing
// at it and the next main module finds itself bound.
TEST_F(EnvironmentTest, FailingFinaliserStillDetachesTheMainModule) {
  vm->AddExternalFunction(u"zcs_nakedcall_Fail",
                          reinterpret_cast<void*>(+[](Context*, uint64_t*) -> const char16_t* { return u"fail"; }));
  ExecutableModuleMaker m;
  m.BeginFunction(u"main");
  m.m_header.offsetMain = static_cast<int32_t>(m.GetCodePosition());
  m.EmitLoadInteger(0, 7);
  m.EmitReturn();
  m.EndFunction();
  m.BeginFunction(u"fini");
  // Functions in this array run when the module is unloaded. This one calls Fail, whose returned
  // text is raised as an exception.
  m.m_arrayFinalFunction.Add(m.GetCodePosition());
  m.EmitNakedCall(u"Fail");
  m.EmitReturn();
  m.EndFunction();
  ASSERT_EQ(m.FinishImages(), 0u);
  const std::vector<uint8_t> failing = module_test::ModuleFileWriter().Module(m).Finish();

  ASSERT_EQ(Load(""), 0u);
  ASSERT_EQ(LoadModule(failing), 0u);
  EXPECT_EQ(vm->Run(u"a"), 0u);
  // Unloading reports success although the finaliser raised; the exception shows only as the one
  // box counted below. An index of -1 means that the module is bound to no slot, which the next
  // load needs.
  EXPECT_EQ(vm->UnloadMainModule(), 0u);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(vm->GetState(), 1);
  EXPECT_EQ(vm->GetMainModule().m_indexModule, -1);
  EXPECT_EQ(vm->GetModuleAt(0), nullptr);
  ASSERT_EQ(LoadModule(ModuleFile(true, false, 0)), 0u);
  EXPECT_EQ(vm->Run(u"again"), 0u);
  EXPECT_EQ(g_recorded, u"again");
}

TEST_F(EnvironmentTest, TwoMachinesOpenFilesThroughTheirOwnSettings) {
  const std::string path = WriteFile("main.mod", ModuleFile(true, false, 0));
  ASSERT_EQ(Load("", " src=\"" + path + "\""), 0u);
  auto* second = new EnvironmentVM;
  // Each machine has its own table of external functions, so the second one doesn't see the entry
  // made in SetUp.
  second->AddExternalFunction(u"zcs_nakedcall_Record", reinterpret_cast<void*>(&Record));
  test_support::MemoryFile file(Bytes(Description("", " src=\"" + path + "\"")));
  ASSERT_EQ(second->LoadEnvironment(&file, nullptr), 0u);
  // The first machine stays the process's settings object.
  EXPECT_EQ(MSystem::SEnvironmentInterface::m_pDefault, static_cast<MSystem::SEnvironmentInterface*>(vm));
  ASSERT_EQ(second->LoadMainModule(nullptr), 0u);
  EXPECT_EQ(second->Run(u"second"), 0u);
  EXPECT_EQ(g_recorded, u"second");
  MSystem::SFileInterface* opened = second->OpenFile(Wide(path).c_str(), 18);
  EXPECT_NE(opened, nullptr);
  // The caller owns the opened file.
  delete opened;
  delete second;
  ASSERT_EQ(vm->LoadMainModule(nullptr), 0u);
  EXPECT_EQ(vm->Run(u"first"), 0u);
  EXPECT_EQ(g_recorded, u"first");
}

// Two machines loading their settings at once take the process's default
// only when there is none, each in one step: a default that a third thread
// sets meanwhile is never overwritten, and a machine that ends gives up
// only its own.
TEST_F(EnvironmentTest, MachinesLoadingAtOnceKeepTheDefaultAnotherThreadSets) {
  const std::vector<uint8_t> description = Bytes(Description(""));
  for (int round = 0; round < 40; ++round) {
    // Every round starts without a default, so both machines have a reason to try for it.
    MSystem::SEnvironmentDefault::Set(nullptr);
    auto* first = new EnvironmentVM;
    auto* second = new EnvironmentVM;
    std::atomic<int> ready{0};
    // A starting line: each thread counts itself in and yields until all three have arrived, which
    // brings the loads and the Set as close together as possible. Capturing by reference is fine
    // because the threads are joined within the round.
    auto lineUp = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 3) std::this_thread::yield();
    };
    // Starts at 1, a failure, so that a load which never stored its result is noticed.
    uint32_t results[2] = {1, 1};
    auto load = [&](EnvironmentVM* machine, uint32_t* result) {
      test_support::MemoryFile file(description);
      lineUp();
      *result = machine->LoadEnvironment(&file, nullptr);
    };
    std::thread a(load, first, &results[0]);
    std::thread b(load, second, &results[1]);
    // Set replaces whatever is there, while a loading machine takes the default only if there is
    // none. If a machine gets in first, this overwrites it; if this comes first, both machines
    // leave it alone. In either order the default ends up as vm.
    std::thread c([&] {
      lineUp();
      MSystem::SEnvironmentDefault::Set(vm);
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(results[1], 0u);
    ASSERT_EQ(MSystem::SEnvironmentDefault::Get(), static_cast<MSystem::SEnvironmentInterface*>(vm)) << round;
    // Deleting these machines must leave the default alone, as it is not theirs; the check is
    // repeated below for that reason.
    delete first;
    delete second;
    ASSERT_EQ(MSystem::SEnvironmentDefault::Get(), static_cast<MSystem::SEnvironmentInterface*>(vm)) << round;
  }
  // Without a third thread one of the two takes it, and gives it up as it
  // ends.
  MSystem::SEnvironmentDefault::Set(nullptr);
  auto* first = new EnvironmentVM;
  auto* second = new EnvironmentVM;
  std::thread a([&] {
    test_support::MemoryFile file(description);
    EXPECT_EQ(first->LoadEnvironment(&file, nullptr), 0u);
  });
  std::thread b([&] {
    test_support::MemoryFile file(description);
    EXPECT_EQ(second->LoadEnvironment(&file, nullptr), 0u);
  });
  a.join();
  b.join();
  MSystem::SEnvironmentInterface* const taken = MSystem::SEnvironmentDefault::Get();
  EXPECT_TRUE(taken == static_cast<MSystem::SEnvironmentInterface*>(first) ||
              taken == static_cast<MSystem::SEnvironmentInterface*>(second));
  // vm does not hold the default, so Release returns false and changes nothing. Only the deletion
  // of the machine that took it clears it.
  EXPECT_FALSE(MSystem::SEnvironmentDefault::Release(vm));
  delete first;
  delete second;
  EXPECT_EQ(MSystem::SEnvironmentDefault::Get(), nullptr);
}

TEST_F(EnvironmentTest, FontsElementGoesToTheFontLayersReader) {
  DebugCapture debug;
  // The remapping from Head to Body takes effect although the font file is missing: that is noted
  // in the debug output and doesn't stop the boot.
  ASSERT_EQ(Load("<fonts><filter in=\"Head\" out=\"Body\"/><file name=\"Gone\" path=\"" + dir.Path() +
                 "/gone.fnt\" cache_kb=\"64\"/></fonts>\n"),
            0u);
  EXPECT_TRUE(MirelGL::MGLFont::ResolveFontRemap(u"Head") == u"Body");
  EXPECT_NE(debug.Text().find("failed to open bitmap font '" + dir.Path() + "/gone.fnt'\n"), std::string::npos)
      << debug.Text();
  EXPECT_EQ(vm->GetState(), 1);
  MirelGL::MGLFont::ReleaseFontTables();
}

// --- plug-ins ---

class PluginTest : public EnvironmentTest {
 protected:
  // Returns a copy, so a test can keep the text while the array is emptied or written on.
  std::string Trail() const { return g_qlncsPluginTrail; }
  static std::string Module(const std::string& file, const char* arg) {
    // With a null arg the attribute is left out altogether, and the plug-in is initialised with a
    // null argument.
    return "<module file=\"" + file + "\"" + (arg ? std::string(" arg=\"") + arg + "\"" : "") + "/>\n";
  }
};

TEST_F(PluginTest, LoadedByDllNameCalledInOrderAndReleasedBeforeUnloading) {
  // Windows-style names on purpose. The folder is dropped and the extension is accepted in either
  // case, and the shared objects beside the executable are found from what remains.
  ASSERT_EQ(Load(Module("plugins\\qlncs_test_plugin_a.dll", nullptr) + Module("qlncs_test_plugin_b.DLL", "x")), 0u);
  ASSERT_EQ(vm->GetPluginCount(), 2u);
  // The machine's own thread objects are announced once made.
  EXPECT_EQ(Trail().substr(0, 54), "a:entry(10000);a:init(null);b:entry(10000);b:init(x);a");
  EXPECT_NE(Trail().find("a:started;b:started;"), std::string::npos);
  g_qlncsPluginTrail[0] = 0;
  ASSERT_EQ(LoadModule(ModuleFile(true, false, 0)), 0u);
  EXPECT_EQ(Trail(), "a:loaded(0);b:loaded(0);");
  g_qlncsPluginTrail[0] = 0;
  // Destroying the machine unloads the module first, telling both plug-ins, and only then releases
  // them, each step in the order they were loaded.
  delete vm;
  vm = nullptr;
  const std::string trail = Trail();
  EXPECT_NE(trail.find("a:unloaded(0);b:unloaded(0);"), std::string::npos) << trail;
  EXPECT_NE(trail.find("a:release;b:release;"), std::string::npos) << trail;
  EXPECT_LT(trail.find("unloaded"), trail.find("release"));
  vm = new EnvironmentVM;
}

TEST_F(PluginTest, OnlyInitializeSetKeepsThePluginSilent) {
  // The plug-in empties its table down to Initialize during that very call, so the machine must go
  // by the entries as they stand afterwards and skip those that are null.
  ASSERT_EQ(Load(Module("qlncs_test_plugin_a.dll", "init-only")), 0u);
  ASSERT_EQ(LoadModule(ModuleFile(true, false, 0)), 0u);
  EXPECT_EQ(vm->Run(nullptr), 0u);
  vm->ReportException(vm->GetPrimaryThread(), u"quiet");
  EXPECT_EQ(vm->ClearInterrupt(nullptr, 0x40000000), 0x40000000u);
  delete vm;
  vm = nullptr;
  EXPECT_EQ(Trail(), "a:entry(10000);a:init(init-only);");
  vm = new EnvironmentVM;
}

TEST_F(PluginTest, InterruptsChainUntilTheBitIsClear) {
  EXPECT_EQ(vm->ClearInterrupt(nullptr, 0x40000001), 0x40000001u);
  // Each plug-in gets the flags its predecessor returned. "pass" adds 0x100: 0x40000001 becomes
  // 0x40000101, and the second plug-in, adding the same bit, changes nothing more. "clear" removes
  // 0x40000000, which leaves 1, and the second plug-in is not asked.
  const struct {
    const char* first;
    uint32_t result;
    const char* trail;
  } cases[] = {
      {"pass", 0x40000101, "a:interrupt(40000001);b:interrupt(40000101);"},
      {"clear", 0x00000001, "a:interrupt(40000001);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    delete vm;
    vm = new EnvironmentVM;
    ASSERT_EQ(Load(Module("qlncs_test_plugin_a.dll", c.first) + Module("qlncs_test_plugin_b.dll", "pass")), 0u);
    g_qlncsPluginTrail[0] = 0;
    EXPECT_EQ(vm->ClearInterrupt(nullptr, 0x40000001), c.result);
    EXPECT_EQ(Trail(), c.trail);
    // Without the bit nobody is asked.
    EXPECT_EQ(vm->ClearInterrupt(nullptr, 1), 1u);
    EXPECT_EQ(Trail(), c.trail);
  }
}

// The program's machine interrupt (0xFD, which leaves ip on itself) is
// taken once by the plug-in that clears it and moves ip on; the program
// then goes on.
TEST_F(PluginTest, PluginTakesTheProgramsMachineInterruptOnce) {
  ASSERT_EQ(Load(Module("qlncs_test_plugin_a.dll", "clear")), 0u);
  ASSERT_EQ(LoadModule(ModuleFile(true, false, 0, false, true)), 0u);
  g_qlncsPluginTrail[0] = 0;
  // Cleared so that the 7 below must come from this run, and so from the code behind the
  // interrupt. Had ip stayed on the 0xFD, it would be raised again and the trail would hold more
  // than one entry.
  Acc() = 0;
  EXPECT_EQ(vm->Run(u"a"), 0u);
  EXPECT_EQ(Acc(), 7u);
  EXPECT_EQ(Trail(), "a:interrupt(40000000);");
  EXPECT_EQ(vm->GetPrimaryThread()->GetStatus() & ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT, 0u);
  EXPECT_EQ(boxes, 0);
}

TEST_F(PluginTest, FirstPluginThatHandlesAnExceptionEndsTheReport) {
  // The box comes up only when no plug-in handles the exception. In that case the thread also goes
  // idle; a handled one leaves it running.
  const struct {
    const char* first;
    const char* second;
    const char* trail;
    int boxes;
  } cases[] = {
      {"handle", "handle", "a:exception(oops);", 0},
      {"pass", "handle", "a:exception(oops);b:exception(oops);", 0},
      {"pass", "pass", "a:exception(oops);b:exception(oops);", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "/" + c.second);
    delete vm;
    vm = new EnvironmentVM;
    boxes = 0;
    ASSERT_EQ(Load(Module("qlncs_test_plugin_a.dll", c.first) + Module("qlncs_test_plugin_b.dll", c.second)), 0u);
    ZCSMirel2::ThreadObject* thread = vm->GetPrimaryThread();
    // Set by hand, as no program is running here, to make the change to idle visible.
    thread->m_runState = ZCSMirel2Processor::RUN_STATE_RUNNING;
    g_qlncsPluginTrail[0] = 0;
    vm->ReportException(thread, u"oops");
    EXPECT_EQ(Trail(), c.trail);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(thread->m_runState.load(), c.boxes ? ZCSMirel2Processor::RUN_STATE_IDLE : ZCSMirel2Processor::RUN_STATE_RUNNING);
  }
}

TEST_F(PluginTest, LibraryWithoutEntryPointStillAnswersLookups) {
  // Only the first name gives a plug-in, one without an entry point. The missing file, the folder
  // name, the empty name, the name of 304 characters and the element without a file are passed
  // over, and the load still succeeds.
  ASSERT_EQ(Load(Module("qlncs_test_plugin_bare.dll", "x") + Module("missing.dll", "x") + Module("..", nullptr) +
                 Module("", nullptr) + Module(std::string(300, 'n') + ".dll", nullptr) + "<module arg=\"x\"/>\n"),
            0u);
  ASSERT_EQ(vm->GetPluginCount(), 1u);
  EXPECT_EQ(vm->GetPluginAt(0)->m_pFunctions, nullptr);
  EXPECT_EQ(Trail(), "");
  void* probe = vm->FindExternalFunction(u"zcs_nakedcall_PluginProbe");
  ASSERT_NE(probe, nullptr);
  // Lookups go to the plug-ins' exports even when a plug-in has no function table.
  EXPECT_EQ(probe, vm->GetPluginAt(0)->GetFunction("zcs_nakedcall_PluginProbe"));
  // The registered table still answers what no plug-in has.
  EXPECT_EQ(vm->FindExternalFunction(u"zcs_nakedcall_Record"), reinterpret_cast<void*>(&Record));
  EXPECT_EQ(vm->FindExternalFunction(u"nothing"), nullptr);
}

// A plug-in answers only with its own exports: the C library it links
// against is no export of it, so the machine's table keeps such names.
TEST_F(PluginTest, LookupsFindNoSymbolOfTheLibrariesAPluginUses) {
  ASSERT_EQ(Load(Module("qlncs_test_plugin_bare.dll", "x")), 0u);
  ASSERT_EQ(vm->GetPluginCount(), 1u);
  // A plain dlsym on a library handle also searches the libraries it depends on and would find all
  // of these, so GetFunction has to tell the plug-in's own symbols apart.
  for (const char* name : {"strlen", "malloc", "abort", "dlopen"})
    EXPECT_EQ(vm->GetPluginAt(0)->GetFunction(name), nullptr) << name;
  // Record serves only as a recognisable address here and is never called under this name.
  vm->AddExternalFunction(u"strlen", reinterpret_cast<void*>(&Record));
  EXPECT_EQ(vm->FindExternalFunction(u"strlen"), reinterpret_cast<void*>(&Record));
  EXPECT_EQ(vm->FindExternalFunction(u"abort"), nullptr);
  EXPECT_NE(vm->GetPluginAt(0)->GetFunction("zcs_nakedcall_PluginProbe"), nullptr);
}

TEST_F(PluginTest, EntryPointWithoutTableGivesASilentPlugin) {
  {
    // The plug-in reads the variable inside its entry point, so it needs to be set only while the
    // description is loaded.
    ScopedEnv noTable("QLNCS_TEST_PLUGIN_NO_TABLE", "1");
    ASSERT_EQ(Load(Module("qlncs_test_plugin_a.dll", "make")), 0u);
  }
  ASSERT_EQ(vm->GetPluginCount(), 1u);
  EXPECT_EQ(vm->GetPluginAt(0)->m_pFunctions, nullptr);
  ASSERT_EQ(LoadModule(ModuleFile(true, false, 0, true)), 0u);
  EXPECT_EQ(vm->Run(u"x"), 0u);
  EXPECT_EQ(Acc(), 7u);
  delete vm;
  vm = nullptr;
  // The entry ran, no table function did; the probe came through the exports.
  EXPECT_EQ(Trail(), "a:entry(10000);a:probe;");
  vm = new EnvironmentVM;
}

TEST_F(PluginTest, MachineDestroyedWithPluginObjectsAndImportsAlive) {
  // With "make" the plug-in registers an object of its own class once the module is loaded. The
  // object's destructor is code in the plug-in's library, so the machine must delete it before the
  // library is unloaded; the trail has to show it gone even before the release.
  ASSERT_EQ(Load(Module("qlncs_test_plugin_a.dll", "make")), 0u);
  ASSERT_EQ(LoadModule(ModuleFile(true, false, 0, true)), 0u);
  EXPECT_EQ(vm->Run(u"go"), 0u);
  EXPECT_NE(Trail().find("a:probe;"), std::string::npos) << Trail();
  EXPECT_EQ(Acc(), 7u);
  g_qlncsPluginTrail[0] = 0;
  delete vm;
  vm = nullptr;
  const std::string trail = Trail();
  ASSERT_NE(trail.find("a:made-deleted;"), std::string::npos) << trail;
  EXPECT_LT(trail.find("a:made-deleted;"), trail.find("a:release;")) << trail;
  vm = new EnvironmentVM;
}

}  // namespace

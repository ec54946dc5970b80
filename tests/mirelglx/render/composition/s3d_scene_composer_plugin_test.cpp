// Scene-composer plug-ins: libraries loaded by name through the platform's
// loader, plug-ins built on the base class creating through their host,
// and the dynamic plug-in's descriptors, handles and entry pointers.
#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"

#include <gtest/gtest.h>

#include <filesystem>


#include <climits>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "platform/process.h"
#include "platform/shared_object.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_scene_composer_plugin_test {

// The tests read this record in place through a pointer the loaded library hands out, so the order
// and types of its fields must match the library's own declaration. The two pointers serve only as
// identities to compare with the address of a host.
struct PluginState {
  const char* tag;
  int entryCalls;
  int creates;
  int destroys;
  void* createdWith;
  void* destroyedWith;
};

// Asks the library for its exported getter by name and calls it. The cast from an untyped symbol
// checks nothing, so the signature here must match the export. A library without the symbol gives
// null, which is why the tests assert on the result before they read a field.
PluginState* StateOf(void* module) {
  using Getter = PluginState* (*)();
  void* f = platform::FindSharedObjectSymbol(module, "composer_test_plugin_state");
  return f ? reinterpret_cast<Getter>(f)() : nullptr;
}

// Cuts the program's path before its last slash, so "/opt/t/tests" gives "/opt/t". The result has
// no trailing slash, and callers add their own.
std::string ExecutableFolder() {
  const std::string s = platform::ModuleFileNameUtf8();
  return s.substr(0, s.rfind('/'));
}

// Whether the process holds the library at that path (no new load).
bool IsResident(const std::string& path) { return platform::IsSharedObjectResident(path); }

// The two host integers are never read. Their distinct addresses show which host the plug-in was
// created and destroyed with.
TEST(ComposerPluginLibrary, ThePlainExportLoadsAndASecondLoadDestroysTheFirstHandle) {
  S3DSceneComposerPluginInstance instance;
  int hostA = 0, hostB = 0;
  // The name is given with ".dll" while the residency check below looks for ".so", so the loader
  // has to map the extension.
  ASSERT_EQ(instance.LoadPluginLibrary(u"composer_test_plugin.dll", &hostA), 0);
  // The pointer must be taken while this library is the current module, because the second load
  // replaces what GetModule answers. It stays readable afterwards only because the library remains
  // in the process.
  PluginState* state = StateOf(instance.GetModule());
  ASSERT_NE(state, nullptr);
  EXPECT_STREQ(state->tag, "plain");
  EXPECT_EQ(state->createdWith, &hostA);
  EXPECT_NE(instance.GetHandle(), nullptr);
  uint32_t count = 0;
  const S3DSCENE_PLUGIN_ENTRY* entries = instance.GetPluginEntries(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::u16string(entries[1].name), u"second");
  // A parameter of 21 gives a run value of 42, so the instance keeps what the plug-in's begin
  // returned and not the parameter it was given. Ending the run sets the value back to 0.
  instance.BeginPluginRun(21);
  EXPECT_EQ(instance.GetRunValue(), 42);
  instance.EndPluginRun();
  EXPECT_EQ(instance.GetRunValue(), 0);

  // The counter lives in the library, which stays loaded for the whole process, so it may already
  // hold destroys from other tests. Only the difference is compared.
  const int destroysBefore = state->destroys;
  // The load fails with 1, yet the first handle is already gone by then: the old plug-in is
  // released even when its successor turns out to be unusable. Its destroy receives hostA, the
  // host it was created with, and not the hostB of the failing call.
  ASSERT_EQ(instance.LoadPluginLibrary(u"composer_test_plugin_null.dll", &hostB), 1);  // a null table
  EXPECT_EQ(state->destroys, destroysBefore + 1);
  EXPECT_EQ(state->destroyedWith, &hostA);
  EXPECT_EQ(instance.GetHandle(), nullptr);
  EXPECT_EQ(instance.GetTable(), nullptr);
  EXPECT_TRUE(IsResident(ExecutableFolder() + "/composer_test_plugin.so"));  // never unloaded
}

// Two failures that both return 1 are told apart by the module: a library that opens but lacks the
// export leaves GetModule set, while a name that finds no library leaves it null.
TEST(ComposerPluginLibrary, WithoutTheExportNothingRunsAndTheLibraryStays) {
  S3DSceneComposerPluginInstance instance;
  EXPECT_EQ(instance.LoadPluginLibrary(u"composer_test_plugin_bare.dll", nullptr), 1);
  EXPECT_NE(instance.GetModule(), nullptr);
  EXPECT_EQ(instance.GetHandle(), nullptr);
  EXPECT_TRUE(IsResident(ExecutableFolder() + "/composer_test_plugin_bare.so"));
  // The same instance is reused on purpose, so the null module below also shows that a failed
  // search drops the module of the load before it.
  EXPECT_EQ(instance.LoadPluginLibrary(u"no_such_plugin.dll", nullptr), 1);
  EXPECT_EQ(instance.GetModule(), nullptr);
}

// Only the last component of a name counts, searched beside the program.
TEST(ComposerPluginLibrary, NamesInOtherFoldersLoadFromBesideTheProgramOnly) {
  S3DSceneComposerPluginInstance instance;
  EXPECT_EQ(instance.LoadPluginLibrary(u"elsewhere/composer_test_plugin_elsewhere.dll", nullptr), 1);
  // The return value of 1 alone would not show whether the library had been opened and then
  // rejected. Asking the process proves that it was never loaded.
  EXPECT_FALSE(IsResident(ExecutableFolder() + "/elsewhere/composer_test_plugin_elsewhere.so"));
  // A backslash separates folders as well, so this name is reduced to "composer_test_plugin.dll"
  // and loads. The tag below confirms which library answered.
  ASSERT_EQ(instance.LoadPluginLibrary(u"elsewhere\\composer_test_plugin.dll", nullptr), 0);
  PluginState* state = StateOf(instance.GetModule());
  ASSERT_NE(state, nullptr);
  EXPECT_STREQ(state->tag, "plain");
}

// A name with characters the code page lacks (outside the BMP, or a BMP
// one it has no byte for) loads nothing: they became '?', and "?.so" or
// "??.so" beside the program was loaded in its place.
TEST(ComposerPluginLibrary, NamesTheCodePageCannotHoldLoadNothing) {
  const std::string folder = ExecutableFolder();
  // Removes its link when the test ends, also when a failed ASSERT returns early. The error code
  // overload keeps the destructor from throwing if the link does not exist.
  struct Link {
    std::string path;
    ~Link() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } one{folder + "/?.so"}, two{folder + "/??.so"};
  // A link left by an interrupted run would make create_symlink fail, so any old one is removed
  // first. Both links lead to a working plug-in, so a name wrongly turned into question marks
  // would load with 0 instead of failing quietly.
  for (const Link* l : {&one, &two}) {
    std::error_code error;
    std::filesystem::remove(l->path, error);
    std::filesystem::create_symlink(folder + "/composer_test_plugin.so", l->path, error);
    ASSERT_FALSE(error) << error.message();
  }
  S3DSceneComposerPluginInstance instance;
  for (const char16_t* name : {u"\u00e9.dll", u"\U0001F600.dll", u"\xD800.dll"}) {
    EXPECT_EQ(instance.LoadPluginLibrary(name, nullptr), 1);
    EXPECT_EQ(instance.GetModule(), nullptr);
  }
  // The link itself loads by its own name: the files were there.
  EXPECT_EQ(instance.LoadPluginLibrary(u"?.dll", nullptr), 0);
}

// A host whose creators answer by keyword.
class TestHost : public S3DCompositionManager {
 public:
  // Records the keyword before handing on, so the test can see what was asked for whatever the
  // base class then answers.
  S3DSceneComposer::Controller* CreateController(const char16_t* keyword) override {
    last = keyword;
    return S3DCompositionManager::CreateController(keyword);
  }
  std::u16string last;
};

// A plug-in whose handle is the object itself. The table holds plain function pointers that cannot
// carry an instance, so Create takes the object from s_current, which must be set before the
// plug-in is attached.
class BasePlugin : public S3DSceneComposerPluginBase {
 public:
  using S3DSceneComposerPluginBase::S3DSceneComposerPluginBase;
  const S3DSCENE_PLUGIN_FUNCTIONS* GetFunctionTable() override { return &kTable; }
  static void* Create(void*, const S3DSCENE_PLUGIN_FUNCTIONS*) { return s_current; }
  // Does nothing because the test owns the plug-in as a local object, so releasing the handle must
  // not delete it.
  static void Destroy(void*, void*) {}
  static inline BasePlugin* s_current = nullptr;
  static constexpr S3DSCENE_PLUGIN_FUNCTIONS kTable = {&Create, &Destroy, &ForwardGetEntries,
                                                       &ForwardBegin, &ForwardEnd, &ForwardCall};
};

TEST(ComposerPluginBase, DefaultEntriesCreateThroughTheHostByKeyword) {
  // The count is taken before the inner scope and compared after it closes, once the destructors
  // of host, plug-in and instance have run. A block left over or freed twice would upset the
  // comparison.
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    TestHost host;
    // The function pointers are left null, yet the entries read back below can be called, so the
    // base class supplies its own creators. The second entry has a valid keyword but a kind of 4,
    // which leaves the kind as the only reason for it to be refused.
    const S3DSCENE_PLUGIN_ENTRY entries[] = {
        {S3DSCENE_PLUGIN_ENTRY::kindController, 0, u"rotator", u"instance_rotator", nullptr, nullptr},
        {4, 0, u"other", u"instance_rotator", nullptr, nullptr},
    };
    BasePlugin plugin(entries, 2);
    plugin.SetHost(&host);
    BasePlugin::s_current = &plugin;
    // Declared after the host and the plug-in, so it is destroyed first and lets go of its handle
    // while both still exist.
    S3DSceneComposerPluginInstance instance;
    EXPECT_EQ(instance.AttachPlugin(&plugin, &host), 0);
    uint32_t count = 0;
    const S3DSCENE_PLUGIN_ENTRY* e = instance.GetPluginEntries(&count);
    ASSERT_EQ(count, 2u);
    void* made = e[0].create(instance.GetHandle(), &e[0], 0);
    ASSERT_NE(made, nullptr);
    // The host is asked for the entry's keyword, "instance_rotator", and not for its name,
    // "rotator".
    EXPECT_EQ(host.last, u"instance_rotator");
    // A void pointer may only be cast back to the type it was made from. The creator must
    // therefore return the address of the Controller part, not that of a derived object, which may
    // differ.
    auto* controller = static_cast<S3DSceneComposer::Controller*>(made);
    EXPECT_STREQ(controller->GetClassName(), "MirelGL::S3DInstanceRotationController");
    delete controller;
    EXPECT_EQ(e[0].create(nullptr, &e[0], 0), nullptr);
    EXPECT_EQ(e[1].create(instance.GetHandle(), &e[1], 0), nullptr);  // kind 4
    EXPECT_EQ(e[0].second(instance.GetHandle(), &e[0], 5), 0);
    // Clears the static so that it does not keep the address of a local object after the scope
    // ends.
    BasePlugin::s_current = nullptr;
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

class CountingDescriptor : public S3DSceneComposerDynamicPlugin::Descriptor {
 public:
  // The null keyword is deliberate: the entry made from this descriptor must read back as an empty
  // string, which the next test checks.
  CountingDescriptor(int32_t tag) : Descriptor(2, u"name", nullptr), tag(tag) {}
  // Returns the descriptor itself, so comparing pointers shows which descriptor an entry led to.
  void* CreateObject(const S3DSCENE_PLUGIN_ENTRY*, intptr_t) override {
    ++creates;
    return this;
  }
  // Puts the tag in the hundreds and the parameter below it, so one number shows both: tag 2 with
  // parameter 7 gives 207.
  int32_t RunOperation(const S3DSCENE_PLUGIN_ENTRY*, intptr_t p) override { return tag * 100 + int32_t(p); }
  int32_t tag;
  int creates = 0;
};

TEST(ComposerDynamicPlugin, DescriptorsGiveEntriesInOrderAndOnlyTrueHandlesAndEntriesReachThem) {
  S3DSceneComposerDynamicPlugin plugin;
  int host = 0;
  plugin.CreatePluginHandle(&host);
  void* handle = plugin.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(S3DSceneComposerDynamicPlugin::IsLiveHandle(handle));
  auto* first = new CountingDescriptor(1);
  auto* second = new CountingDescriptor(2);
  plugin.AddDescriptor(first);
  uint32_t count = 0;
  // The entries are read once between the two additions, so a list built at the first request and
  // never refreshed would show up below as a count of 1. The array is fetched again afterwards,
  // since adding a descriptor may move it.
  plugin.GetTable()->getEntries(handle, &count);
  EXPECT_EQ(count, 1u);
  plugin.AddDescriptor(second);
  const S3DSCENE_PLUGIN_ENTRY* e = plugin.GetTable()->getEntries(handle, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(e[0].kind, 2);
  EXPECT_EQ(std::u16string(e[1].keyword), u"");
  EXPECT_EQ(e[1].create(handle, &e[1], 0), second);
  EXPECT_EQ(e[0].second(handle, &e[0], 7), 107);
  EXPECT_EQ(e[1].second(handle, &e[1], 7), 207);

  // Entry pointers before, past and between entries name nothing.
  const auto* bytes = reinterpret_cast<const unsigned char*>(e);
  // The third pointer lies 8 bytes into the first entry. It is inside the array but not at the
  // start of an entry, so a check of the range alone would let it through.
  const S3DSCENE_PLUGIN_ENTRY* outside[] = {e - 1, e + 2, reinterpret_cast<const S3DSCENE_PLUGIN_ENTRY*>(bytes + 8),
                                            nullptr};
  for (const S3DSCENE_PLUGIN_ENTRY* p : outside) {
    EXPECT_EQ(e[0].create(handle, p, 0), nullptr);
    EXPECT_EQ(e[0].second(handle, p, 0), 0);
  }
  // A handle its create did not return is never followed.
  int forged[4] = {};
  EXPECT_EQ(e[0].create(forged, &e[0], 0), nullptr);
  EXPECT_EQ(e[0].second(forged, &e[0], 1), 0);
  // The forged handle is an array on the stack, so a destroy that tried to delete it would corrupt
  // the heap. The call has to return without touching it.
  plugin.GetTable()->destroy(&host, forged);
  // No refused call above reached the first descriptor. The single create of the second comes from
  // the valid call made before them.
  EXPECT_EQ(first->creates, 0);
  EXPECT_EQ(second->creates, 1);

  plugin.UnloadPlugin();
  EXPECT_FALSE(S3DSceneComposerDynamicPlugin::IsLiveHandle(handle));
  // The entry is still read through e here, so unloading ends the handle but must leave the entry
  // array in place until the plug-in itself is destroyed.
  EXPECT_EQ(e[1].create(handle, &e[1], 0), nullptr);  // a destroyed handle
}

// The same descriptor given twice is owned once (it was deleted twice), on
// the plug-in, through a manager and through a second manager.
TEST(ComposerDynamicPlugin, ADescriptorGivenTwiceIsOwnedOnce) {
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    S3DSceneComposerDynamicPlugin plugin;
    auto* d = new CountingDescriptor(1);
    // Adding a descriptor the plug-in already owns counts as success and changes nothing.
    // AddDescriptor reports success as true, while the manager's AddPluginDescriptor reports it as
    // 0.
    EXPECT_TRUE(plugin.AddDescriptor(d));
    EXPECT_TRUE(plugin.AddDescriptor(d));
    EXPECT_EQ(plugin.GetDescriptorCount(), 1u);
    uint32_t count = 0;
    plugin.GetPluginEntries(&count);
    EXPECT_EQ(count, 1u);

    S3DCompositionManager manager;
    auto* m = new CountingDescriptor(2);
    EXPECT_EQ(manager.AddPluginDescriptor(m), 0);
    EXPECT_EQ(manager.AddPluginDescriptor(m), 0);  // it is the plug-in's already
    ASSERT_NE(manager.GetPlugin(0), nullptr);
    EXPECT_EQ(manager.GetPlugin(0)->GetDescriptorCount(), 1u);
    // A second manager, or another plug-in, is refused one owned already.
    S3DCompositionManager second;
    // A refusal must leave ownership with the first manager's plug-in. If this manager kept the
    // descriptor too, both would delete it at the end of the scope.
    EXPECT_EQ(second.AddPluginDescriptor(m), 1);
    EXPECT_FALSE(plugin.AddDescriptor(m));
    EXPECT_TRUE(plugin.AddDescriptor(d));
    EXPECT_EQ(plugin.GetDescriptorCount(), 1u);
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

// Handles made through a dynamic plug-in's table besides its own die with
// it: the table's functions then refuse them (they followed the handle to
// the deleted plug-in).
TEST(ComposerDynamicPlugin, HandlesMadeThroughItsTableGoWithThePlugin) {
  // Allocated on the heap so the test can end its life halfway and then use what was obtained from
  // it.
  auto* plugin = new S3DSceneComposerDynamicPlugin;
  plugin->AddDescriptor(new CountingDescriptor(1));
  plugin->CreatePluginHandle(nullptr);
  // Copied by value because the table belongs to the plug-in and goes with it. The functions it
  // points to stay callable after the delete.
  const S3DSCENE_PLUGIN_FUNCTIONS functions = *plugin->GetTable();
  void* other = functions.create(nullptr, plugin->GetTable());
  ASSERT_TRUE(S3DSceneComposerDynamicPlugin::IsLiveHandle(other));
  uint32_t count = 0;
  const S3DSCENE_PLUGIN_ENTRY* e = functions.getEntries(other, &count);
  ASSERT_EQ(count, 1u);
  // Copied for the same reason as the table: the create pointer is needed once the entry array is
  // gone.
  const S3DSCENE_PLUGIN_ENTRY entry = e[0];
  delete plugin;
  EXPECT_FALSE(S3DSceneComposerDynamicPlugin::IsLiveHandle(other));
  // Starts at 7 so that the 0 below proves the refused call wrote the count instead of leaving it
  // alone.
  count = 7;
  EXPECT_EQ(functions.getEntries(other, &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(functions.begin(other, 1), 0);
  // By now e points into freed memory, so the handle has to be refused before the entry is looked
  // at.
  EXPECT_EQ(entry.create(other, e, 0), nullptr);
  functions.destroy(nullptr, other);  // no second delete
  // Its create reads the plug-in from the seventh word of a live dynamic
  // plug-in's table only: six words of another table, or the deleted
  // plug-in's table, make no handle (it read past the six).
  static const S3DSCENE_PLUGIN_FUNCTIONS sixWords = functions;
  EXPECT_EQ(functions.create(nullptr, &sixWords), nullptr);
  EXPECT_EQ(functions.create(nullptr, nullptr), nullptr);
}

// A plug-in that answers no entry array has no entries, whatever count it
// writes (the count was kept beside a null array).
TEST(ComposerPluginInstance, ANullEntryArrayHasNoEntriesWhateverItsCount) {
  // Static, so the lambda below can name it without a capture. A lambda with a capture would not
  // convert to the plain function pointers of the table.
  static int handle = 0;
  // Static as well because the local class returns its address, and a local class cannot use the
  // automatic variables of the function around it.
  static const S3DSCENE_PLUGIN_FUNCTIONS table = {
      [](void*, const S3DSCENE_PLUGIN_FUNCTIONS*) -> void* { return &handle; }, [](void*, void*) {},
      [](void*, uint32_t* n) -> const S3DSCENE_PLUGIN_ENTRY* {
        *n = 5;
        return nullptr;
      },
      nullptr, nullptr, nullptr};
  class LyingPlugin : public S3DSceneComposerPluginBase {
   public:
    LyingPlugin() : S3DSceneComposerPluginBase(nullptr, 0) {}
    const S3DSCENE_PLUGIN_FUNCTIONS* GetFunctionTable() override { return &table; }
  } plugin;
  S3DSceneComposerPluginInstance instance;
  EXPECT_EQ(instance.AttachPlugin(&plugin, nullptr), 0);
  EXPECT_EQ(instance.GetHandle(), &handle);
  // Preset to 9, a number neither the plug-in nor the instance would give, so the 0 below must
  // have been written. The plug-in's own answer of 5 is dropped together with its null array.
  uint32_t count = 9;
  EXPECT_EQ(instance.GetPluginEntries(&count), nullptr);
  EXPECT_EQ(count, 0u);
  instance.BeginPluginRun(1);  // a table without run functions
  instance.CallPluginRun(1);
  instance.EndPluginRun();
  EXPECT_EQ(instance.GetRunValue(), 0);
}

TEST(ComposerPluginInstance, ANullHandleMakesEveryOperationANoOp) {
  // Create answers null, and destroy, begin, end and call each report a failure if they are
  // reached. The test therefore passes only if the instance checks its handle before it uses those
  // functions.
  static const S3DSCENE_PLUGIN_FUNCTIONS table = {
      [](void*, const S3DSCENE_PLUGIN_FUNCTIONS*) -> void* { return nullptr; },
      [](void*, void*) { ADD_FAILURE() << "destroy with a null handle"; },
      [](void*, uint32_t* n) -> const S3DSCENE_PLUGIN_ENTRY* {
        *n = 0;
        return nullptr;
      },
      [](void*, intptr_t) -> intptr_t {
        ADD_FAILURE() << "begin";
        return 0;
      },
      [](void*, intptr_t) { ADD_FAILURE() << "end"; },
      [](void*, intptr_t, intptr_t) { ADD_FAILURE() << "call"; }};
  class NullPlugin : public S3DSceneComposerPluginBase {
   public:
    NullPlugin() : S3DSceneComposerPluginBase(nullptr, 0) {}
    const S3DSCENE_PLUGIN_FUNCTIONS* GetFunctionTable() override { return &table; }
  } plugin;
  S3DSceneComposerPluginInstance instance;
  instance.AttachPlugin(&plugin, nullptr);
  EXPECT_EQ(instance.GetHandle(), nullptr);
  instance.BeginPluginRun(3);
  instance.CallPluginRun(3);
  instance.EndPluginRun();
  // Unloading with no handle still reports success, and it must skip destroy, whose stand-alone
  // function here would fail the test.
  EXPECT_EQ(instance.UnloadPlugin(), 0);
}

// A plug-in beside the manager's own that records its runs.
class RecordingPlugin : public S3DSceneComposerDynamicPlugin {
 public:
  // The parameter carries the address of the scene's context block, so its first byte can be
  // logged. The block must be valid for the length of this call.
  intptr_t BeginContextRun(intptr_t context, intptr_t parameter) override {
    calls.push_back("begin " + std::to_string(context) + " " +
                    std::to_string(reinterpret_cast<const uint8_t*>(parameter)[0]));
    // A fixed number that matches no parameter used in the test, so its return in the later "call"
    // and "end" lines shows that the run value was kept and passed on.
    return 77;
  }
  void EndContextRun(intptr_t, intptr_t run) override { calls.push_back("end " + std::to_string(run)); }
  void CallContextRun(intptr_t, intptr_t run, intptr_t parameter) override {
    calls.push_back("call " + std::to_string(run) + " " + std::to_string(parameter));
  }
  std::vector<std::string> calls;
};

// The layer's hooks make the manager's own plug-in (host: the manager), give
// it the descriptors, and run the listed plug-ins that have a handle.
TEST(ComposerManagerPluginList, DescriptorsReachTheOwnPluginAndRunsReachEveryPluginWithAHandle) {
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    // Declared before the manager so that both outlive it. They are local objects, so the manager
    // may list them but must not delete them.
    RecordingPlugin outside, unstarted;
    outside.CreatePluginHandle(nullptr);
    S3DCompositionManager manager;
    EXPECT_EQ(manager.AddPluginDescriptor(nullptr), 1);
    auto* a = new CountingDescriptor(1);
    auto* b = new CountingDescriptor(2);
    auto* c = new CountingDescriptor(3);
    for (CountingDescriptor* d : {a, b, c}) EXPECT_EQ(manager.AddPluginDescriptor(d), 0);
    ASSERT_EQ(manager.GetPluginCount(), 1u);
    S3DSceneComposerDynamicPlugin* own = manager.GetPlugin(0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(manager.GetPlugin(1), nullptr);
    ASSERT_NE(own->GetHandle(), nullptr);
    uint32_t count = 0;
    const S3DSCENE_PLUGIN_ENTRY* e = own->GetPluginEntries(&count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(e[1].create(own->GetHandle(), &e[1], 0), b);
    // The third descriptor has tag 3, so parameter 4 gives 3 * 100 + 4 = 304.
    EXPECT_EQ(e[2].second(own->GetHandle(), &e[2], 4), 304);

    manager.AddPlugin(&outside);
    manager.AddPlugin(&unstarted);  // no handle: skipped by every run
    // The first byte, 5, is what the recording plug-in logs at begin, and the second, 6, is looked
    // for in the copy that GetSceneContext fills.
    uint8_t block[S3DCompositionManager::kSceneContextSize] = {5, 6};
    uint8_t seen[S3DCompositionManager::kSceneContextSize] = {};
    manager.StartScene(block);
    ASSERT_TRUE(manager.GetSceneContext(seen));
    EXPECT_EQ(seen[1], 6);
    EXPECT_EQ(outside.GetRunValue(), 77);
    manager.NotifyPlugins(9);
    manager.EndScene();
    EXPECT_FALSE(manager.GetSceneContext(seen));
    EXPECT_EQ(outside.GetRunValue(), 0);
    // Begin logs context 0 and the block's first byte, the notification passes run value 77 with
    // parameter 9, and the end gets 77 again. The order matters as much as the values.
    EXPECT_EQ(outside.calls, (std::vector<std::string>{"begin 0 5", "call 77 9", "end 77"}));
    EXPECT_TRUE(unstarted.calls.empty());
    manager.Close();  // the own plug-in and its three descriptors go
    ASSERT_EQ(manager.GetPluginCount(), 2u);
    // With the manager's own plug-in gone, the added ones move up, so index 0 now names the first
    // of them.
    EXPECT_EQ(manager.GetPlugin(0), &outside);
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

// Each of the three kinds reaches its own creator of the host, by keyword.
TEST(ComposerPluginBase, EachKindCreatesThroughItsOwnCreator) {
  // Each override logs its own prefix before handing on, so the log shows which creator was chosen
  // as well as the keyword it received.
  class KindHost : public S3DCompositionManager {
   public:
    S3DSceneComposer::ItemSerializer* CreateItem(const char16_t* k) override {
      asked.push_back(u"item " + std::u16string(k));
      return S3DCompositionManager::CreateItem(k);
    }
    S3DSceneComposer::Controller* CreateController(const char16_t* k) override {
      asked.push_back(u"controller " + std::u16string(k));
      return S3DCompositionManager::CreateController(k);
    }
    S3DSceneComposer::ResourceProcedure* CreateResourceProcedure(const char16_t* k) override {
      asked.push_back(u"procedure " + std::u16string(k));
      return S3DCompositionManager::CreateResourceProcedure(k);
    }
    std::vector<std::u16string> asked;
  };
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  {
    KindHost host;
    const S3DSCENE_PLUGIN_ENTRY entries[] = {
        {S3DSCENE_PLUGIN_ENTRY::kindItem, 0, u"a", u"multi_instance", nullptr, nullptr},
        {S3DSCENE_PLUGIN_ENTRY::kindController, 0, u"b", u"physics_instance", nullptr, nullptr},
        {S3DSCENE_PLUGIN_ENTRY::kindProcedure, 0, u"c", u"no_such_procedure", nullptr, nullptr},
    };
    BasePlugin plugin(entries, 3);
    plugin.SetHost(&host);
    uint32_t count = 0;
    // No instance is needed here: the plug-in is asked directly, and its address is passed as the
    // handle, which is what its Create would return.
    const S3DSCENE_PLUGIN_ENTRY* e = plugin.GetEntries(&count);
    ASSERT_EQ(count, 3u);
    auto* item = static_cast<S3DSceneComposer::ItemSerializer*>(e[0].create(&plugin, &e[0], 0));
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->GetClassName(), "MirelGL::S3DMultiInstanceSerializer");
    auto* controller = static_cast<S3DSceneComposer::Controller*>(e[1].create(&plugin, &e[1], 0));
    ASSERT_NE(controller, nullptr);
    EXPECT_STREQ(controller->GetClassName(), "MirelGL::S3DOPhysicsInstancingController");
    // The keyword names no registered procedure, so the result is null. The log below still holds
    // the request, which shows that the right creator was reached.
    EXPECT_EQ(e[2].create(&plugin, &e[2], 0), nullptr);
    EXPECT_EQ(host.asked, (std::vector<std::u16string>{u"item multi_instance", u"controller physics_instance",
                                                       u"procedure no_such_procedure"}));
    // Created objects belong to the caller. They are deleted inside the scope, while the host
    // still exists and before the blocks are counted.
    delete controller;
    delete item;
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

}  // namespace
}  // namespace MirelGL

// ModelPoseLibrary from scripts: lookups through the parent and through
// qualified names, identities local or not, index ranges, the ownership
// move of addPoseAs (a script-made pose lives on in the library and is
// freed once; another library's pose is refused), wrappers of removed
// poses, and parent and reference cycles that must not hang.
#include <filesystem>
#include <string>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "tests/support/temp_dir.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {
namespace vantor_bind_model_pose_library_test {

using MirelGL::S3DModelPose;
using MirelGL::S3DModelPoseLibrary;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// Engine-owned libraries the natives hand out: 0 the parent, 1 a reference
// named "L", 2 a reference named "M".
S3DModelPoseLibrary*& Library(int i) {
  // Handed back by reference, so that SetUp can store new libraries here and TearDown can put null
  // back. The index is not checked; callers keep it within 0 to 2.
  static S3DModelPoseLibrary* libraries[3] = {nullptr, nullptr, nullptr};
  return libraries[i];
}
void LibraryNative(LContext& context) {
  LNativeArguments arguments(context);
  // The index is tested as a 64-bit value before it is narrowed to int, so a huge number cannot
  // wrap into 0 to 2. Anything outside the range hands out null.
  const int64_t i = arguments.NextInt64();
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.ModelPoseLibrary",
                                      i >= 0 && i < 3 ? Library(int(i)) : nullptr);
}

// Counts the blocks in use on the global heap. Comparing two readings tells whether a step between
// them freed engine memory.
uint32_t HeapBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// The functions share two globals: lib, the library under test, which make creates, and kept, a
// pose the script itself holds on to. keep(lib) is what lets the C++ side reach the same library
// through Own. Functions with an unused second parameter have it because the Value overload below
// passes a string and a number in every call. roundTrip answers -1, -2 or -3 for a failed save, a
// failed load or a wrong pose count, so these differ from a wrong name.
constexpr char16_t kLibrary[] =
    u"native Quillon4.ModelPoseLibrary library(long i);\n"
    u"Quillon4.ModelPoseLibrary lib; Quillon4.ModelPose kept;\n"
    u"long make() { lib = new Quillon4.ModelPoseLibrary(); keep(lib); return 0; }\n"
    u"long linkAll() { lib.setParentLibrary(library(0)); lib.addReferenceLibrary(library(1));\n"
    u"  return lib.addReferenceLibrary(library(2)) * 10 + lib.addReferenceLibrary(library(1)); }\n"
    u"long found(String name, long unused) { return lib.getPoseAs(name) == null ? 0 : 1; }\n"
    u"long same(String name, long i) { Quillon4.ModelPose p = lib.getPoseAs(name);\n"
    u"  return p != null && library(i).findPose(p) >= 0 ? 1 : 0; }\n"
    u"long identity(String name, long localOnly) { return lib.getPoseIdentityOf(library(0).getPoseAs(name), localOnly != 0).length(); }\n"
    u"long at(long i) { return (lib.getPoseAt((int)i) == null ? 0 : 1) + lib.getPoseIdentityAt((int)i).length() * 10; }\n"
    u"long findInParent() { return lib.findPose(library(0).getPoseAt(0)); }\n"
    u"long addMine(String name, long unused) { lib.addPoseAs(name, new Quillon4.ModelPose()); return lib.getPoseCount(); }\n"
    u"long addKept(String name, long unused) { kept = new Quillon4.ModelPose(); lib.addPoseAs(name, kept); return lib.getPoseCount(); }\n"
    u"long dropKept() { kept = null; return 0; }\n"
    u"long keptMeta() { kept.getMetaInfo(); return 0; }\n"
    u"long addForeign() { lib.addPoseAs(\"foreign\", library(0).getPoseAt(0)); return lib.getPoseCount() * 10 + library(0).getPoseCount(); }\n"
    u"long remove(String name, long unused) { lib.removePoseAs(name); return lib.getPoseCount(); }\n"
    u"long count() { return lib.getPoseCount(); }\n"
    u"long noPose() { lib.findPose(null); return 0; }\n"
    u"long selfParent() { lib.setParentLibrary(lib); return lib.getPoseAs(\"nothing\") == null ? 1 : 0; }\n"
    u"long loop() { Quillon4.ModelPoseLibrary b = new Quillon4.ModelPoseLibrary(); lib.setParentLibrary(b);\n"
    u"  b.setParentLibrary(lib); b.addReferenceLibrary(lib); lib.addReferenceLibrary(b);\n"
    u"  boolean none = lib.getPoseAs(\"nothing\") == null && lib.getPoseAs(\"L#nothing\") == null;\n"
    u"  b.setParentLibrary(null); b.detachAllReferenceLibraries(); return none ? 1 : 0; }\n"
    u"long parentNow() { return lib.getParentLibrary() == null ? 0 : 1; }\n"
    u"long detach(long i) { lib.detachReferenceLibraryAt((int)i); return lib.getReferenceLibraryCount(); }\n"
    // A pose named with a 0x5C trail byte's character and a pair outside the
    // basic plane, saved and loaded again (binary and XML).
    u"long roundTrip(String path, long xml) { Quillon4.ModelPoseLibrary a = new Quillon4.ModelPoseLibrary();\n"
    u"  a.addPoseAs(\"\u8868\U0002000B\", new Quillon4.ModelPose());\n"
    u"  boolean saved = xml != 0 ? a.saveLibraryXML(path) : a.saveLibrary(path); if (!saved) return -1;\n"
    u"  Quillon4.ModelPoseLibrary b = new Quillon4.ModelPoseLibrary(); boolean loaded = xml != 0 ? b.loadLibraryXML(path) : b.loadLibrary(path);\n"
    u"  if (!loaded) return -2; if (b.getPoseCount() != 1) return -3;\n"
    u"  return (b.getPoseAs(\"\u8868\U0002000B\") != null ? 10 : 0) + b.getPoseIdentityAt(0).length(); }\n"
    u"long missingXML() { return lib.loadLibraryXML(\"/nonexistent/poses.xml\") ? 1 : 0; }\n";

class PoseLibraryScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"library", LibraryNative);
    // The names are what a qualified lookup such as "M#jump" selects by.
    const char16_t* names[3] = {u"", u"L", u"M"};
    for (int i = 0; i < 3; ++i) {
      Library(i) = new S3DModelPoseLibrary;
      Library(i)->SetLibraryName(names[i]);
    }
    // "walk" is only in the parent, "jump" is in both references, and "run" is only in M. A lookup
    // of "jump" therefore has to respect the qualifier to find the right pose, and "L#run" has to
    // fail.
    Library(0)->AddPoseAs(u"walk", new S3DModelPose);
    Library(1)->AddPoseAs(u"jump", new S3DModelPose);
    Library(2)->AddPoseAs(u"jump", new S3DModelPose);
    Library(2)->AddPoseAs(u"run", new S3DModelPose);
    Script(kLibrary);
    // Every test begins with a new lib that has no poses and no links; linkAll is left to the test
    // that needs them.
    Value(u"make");
  }
  void TearDown() override {
    // The script's library may still name these three as parent and references, so it is let go
    // before they are deleted.
    ReleaseInstances();
    FreeScript();
    for (int i = 0; i < 3; ++i) {
      delete Library(i);
      Library(i) = nullptr;
    }
    StructureScript::TearDown();
  }
  // Drops the script's objects (the test's library among them).
  void FreeScript() { Kept().Reset(); }
  // The engine library behind the kept script object. The caller must not delete it, and it is
  // gone after FreeScript.
  S3DModelPoseLibrary* Own() { return KeptEngine<S3DModelPoseLibrary>(); }
  using StructureScript::Value;
  // Calls a script function with a string and a number. The using line above keeps the base
  // class's Value(name) visible, which this overload would otherwise hide.
  int64_t Value(const char16_t* name, const std::u16string& text, int64_t number = 0) {
    // The value takes the new string's reference.
    const LValue values[2] = {LValue(m_context->NewString(text)), LValue(typeInt64, uint64_t(number))};
    const auto run = Run(Global(name), values, 2);
    // An exception marks the test as failed but does not stop it; the slot is still returned, so a
    // follow-up mismatch can come from the same cause.
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  int64_t Number(const char16_t* name, int64_t number) {
    const LValue value(typeInt64, uint64_t(number));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
};

TEST_F(PoseLibraryScript, LookupsGoThroughTheParentAndQualifiedNames) {
  // addReferenceLibrary answers with the entry's index: M becomes 1, and L, asked again, gives its
  // old index 0, hence 10.
  EXPECT_EQ(Value(u"linkAll"), 1 * 10 + 0) << "a library referred to twice keeps one entry";
  // same looks the pose up through lib and then searches for it in library(i), so it proves which
  // library the pose came from and not merely that some pose has the name.
  EXPECT_EQ(Value(u"same", u"walk", 0), 1) << "found in the parent";
  EXPECT_EQ(Value(u"identity", u"walk", 1), 0) << "not a local pose";
  EXPECT_EQ(Value(u"identity", u"walk", 0), 4) << "the bare name";
  EXPECT_EQ(Value(u"same", u"M#jump", 2), 1) << "only the references named M";
  EXPECT_EQ(Value(u"same", u"L#jump", 1), 1);
  EXPECT_EQ(Value(u"found", u"L#run"), 0) << "run is only in M";
  EXPECT_EQ(Value(u"found", u"run"), 1) << "an unqualified name asks every reference";
  // findPose gives -1 for the parent's pose although getPoseAs finds that pose by name: the index
  // search does not extend to the parent.
  EXPECT_EQ(Value(u"findInParent"), -1);
  EXPECT_EQ(Value(u"parentNow"), 1);
  // detach answers with the number of references left. Indices 5 and -1 leave both in place, and
  // only index 0 brings the count to 1.
  EXPECT_EQ(Number(u"detach", 5), 2) << "an index out of range detaches nothing";
  EXPECT_EQ(Number(u"detach", -1), 2);
  EXPECT_EQ(Number(u"detach", 0), 1);
  EXPECT_EQ(Raised(u"noPose"), kNullText);
  // A file that cannot be read is reported by a false result, not by an exception.
  EXPECT_EQ(Value(u"missingXML"), 0);
}

TEST_F(PoseLibraryScript, IndicesNamesAndRemovedPoses) {
  EXPECT_EQ(Value(u"addMine", u"idle"), 1);
  EXPECT_EQ(Value(u"addMine", u"idle"), 2) << "two entries of one name";
  // With two poses in the library, -1 and 2 are the indices just outside the range. at gives 0
  // only if the pose is null and the identity is empty.
  for (int64_t i : {int64_t(-1), int64_t(2)}) EXPECT_EQ(Number(u"at", i), 0) << i;
  // 1 for a pose that is there plus ten times the length of its identity "idle": 41.
  EXPECT_EQ(Number(u"at", 0), 1 + 4 * 10);
  EXPECT_EQ(Value(u"remove", u"idle"), 1) << "one of the two";
  EXPECT_EQ(Value(u"remove", u"absent"), 1);
  // One "idle" is left from the steps above, so adding "kept" makes 2 and removing it brings the
  // count back to 1.
  EXPECT_EQ(Value(u"addKept", u"kept"), 2);
  EXPECT_EQ(Value(u"remove", u"kept"), 1);
  // The script variable still holds its object, so this is not a plain null receiver: the engine
  // pose behind it was freed by the removal, and the call must notice that.
  EXPECT_EQ(Raised(u"keptMeta"), kNullText) << "the removed pose's wrapper is cleared";
}

TEST_F(PoseLibraryScript, AddedPosesBelongToTheLibraryAlone) {
  EXPECT_EQ(Value(u"addKept", u"kept"), 1);
  // The script drops its object: the pose lives in the library.
  const uint32_t before = HeapBlocks();
  Value(u"dropKept");
  EXPECT_EQ(HeapBlocks(), before) << "the library's pose is not freed with the script object";
  // Stops the test here, since the next line goes through the pointer.
  ASSERT_NE(Own(), nullptr);
  EXPECT_NE(Own()->GetPoseAs(u"kept", true), nullptr);
  // Removing it from the library frees it once (the sanitizer sees a
  // second free).
  Value(u"remove", u"kept");
  // Asks only for fewer blocks than before, not for an exact number, so the test does not depend
  // on how many blocks a pose takes.
  EXPECT_LT(HeapBlocks(), before);
  // A pose another library owns is refused: no change on either side.
  EXPECT_EQ(Value(u"addForeign"), 0 * 10 + 1);
}

TEST_F(PoseLibraryScript, CyclesOfParentsAndReferencesAnswerWithoutHanging) {
  EXPECT_EQ(Value(u"selfParent"), 1);
  // loop makes lib and a second library each other's parent and reference, so a lookup of a
  // missing name, bare or qualified, could go round forever. It undoes the second library's links
  // before returning, which breaks the cycle before either is released.
  EXPECT_EQ(Value(u"loop"), 1);
}

TEST_F(PoseLibraryScript, NamesOutsideTheBasicPlaneSurviveASaveAndALoad) {
  TempDir temp;
  // The folder has the same characters as the pose name, so the path has to survive the
  // conversions as well as the names stored in the file.
  const std::filesystem::path folder = std::filesystem::path(temp.Path()) / u"\u8868\U0002000B";
  std::filesystem::create_directory(folder);
  // 0 takes the binary calls and 1 the XML calls of roundTrip, each with a file of its own.
  for (const int64_t xml : {0, 1}) {
    const std::u16string path = (folder / (xml ? u"poses.xml" : u"poses.bin")).u16string();
    // 10 says that the reloaded pose was found by its name. The identity is 3 UTF-16 units long:
    // one for the first character and a surrogate pair for the second.
    EXPECT_EQ(Value(u"roundTrip", path, xml), 10 + 3) << (xml ? "XML" : "binary") << ": found by name, 3 units";
  }
}

}  // namespace
}  // namespace VantorCompilerTest

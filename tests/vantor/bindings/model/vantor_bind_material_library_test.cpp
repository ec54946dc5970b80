// MaterialLibrary from scripts: entries that refer to added materials
// without keeping them, materials read from a document and owned by the
// library, qualified names through named references, and index ranges.
#include <fstream>
#include <string>

#include "common/mirelgl/model/s3d_material_library.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_material_library_test {

using MirelGL::S3DMaterialLibrary;

// Compared with the complete exception text, so both the exception's name and its message have to
// match.
constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// The globals carry state from one call to the next, so the order of calls in a test matters.
// make() has to run first, because every other function works on the lib it creates. Functions
// with several results pack them into one number: dropMine() adds 10 for a null entry to the entry
// count, so 11 means a null entry and one entry in total. The second parameter named unused lets
// those functions be called through the same helper as qualified().
constexpr char16_t kMaterials[] =
    u"Quillon4.MaterialLibrary lib; Quillon4.MaterialLibrary other; Quillon4.TextureLibrary textures;\n"
    u"Quillon4.Material mine; Quillon4.Material fromFile;\n"
    u"long make() { lib = new Quillon4.MaterialLibrary(); other = new Quillon4.MaterialLibrary(); keep(other);\n"
    u"  textures = new Quillon4.TextureLibrary(); return 0; }\n"
    u"long load(String path, long unused) { return lib.loadLibraryXML(path, textures) ? 1 : 0; }\n"
    u"long loadBare(String path, long unused) { lib.loadLibraryXML(path, null); return 0; }\n"
    u"long count() { return lib.getMaterialCount(); }\n"
    u"long addMine() { mine = new Quillon4.Material(); lib.addMaterialAs(\"x\", mine); return lib.addMaterialAs(\"x\", mine) ? lib.getMaterialCount() : -1; }\n"
    u"long remove(String name, long unused) { return (lib.removeMaterialAs(name) ? 100 : 0) + lib.getMaterialCount(); }\n"
    u"long takeFromFile() { fromFile = lib.getMaterialAs(\"m1\", true); return fromFile == null ? 0 : 1; }\n"
    u"long useFromFile() { return fromFile.isEnabledBackAttr() ? 1 : 0; }\n"
    u"long useMine() { mine.enableBackAttr(1); return mine.isEnabledBackAttr() ? 1 : 0; }\n"
    u"long dropMine() { mine = null; return (lib.getMaterialAt(0) == null ? 10 : 0) + lib.getMaterialCount(); }\n"
    u"long refer() { lib.addReferenceLibrary(other); return lib.addReferenceLibrary(other) * 10 + lib.getReferenceLibraryCount(); }\n"
    u"Quillon4.Material shared;\n"
    u"long qualified(String name, long localOnly) { shared = new Quillon4.Material(); other.addMaterialAs(\"m\", shared);\n"
    u"  Quillon4.Material got = lib.getMaterialAs(name, localOnly != 0); return got == null ? 0 : 1; }\n"
    u"long findOther() { return lib.findMaterial(shared) * 10 + lib.getMaterialIdentityOf(shared).length(); }\n"
    u"long ranges(long i) { return (lib.getMaterialAt((int)i) == null ? 0 : 1) + lib.getMaterialIdentityAt((int)i).length() * 10; }\n"
    u"long parent() { lib.setParentLibrary(other); boolean set = lib.getParentLibrary() != null; lib.setParentLibrary(null);\n"
    u"  return (set ? 10 : 0) + (lib.getParentLibrary() == null ? 1 : 0); }\n"
    u"long cycle() { lib.setParentLibrary(lib); other.addReferenceLibrary(lib); lib.addReferenceLibrary(other);\n"
    u"  boolean none = lib.getMaterialAs(\"zz\", false) == null && other.getMaterialAs(\"L#zz\", false) == null;\n"
    u"  lib.setParentLibrary(null); lib.detachAllReferenceLibraries(); other.detachAllReferenceLibraries(); return none ? 1 : 0; }\n";

class MaterialLibraryScript : public StructureScript {
 protected:
  // make runs here so that each test starts with fresh, empty libraries. It also passes the second
  // library to keep(), which is how a test later reaches its engine object.
  void SetUp() override {
    StructureScript::SetUp();
    Script(kMaterials);
    Value(u"make");
  }
  // Calls a script function declared as (String, long). An exception fails the test but does not
  // stop it, and the raw slot is still returned, so a raised call can show up as a second,
  // misleading mismatch.
  int64_t Text(const char16_t* name, const std::u16string& text, int64_t number = 0) {
    const LValue values[2] = {LValue(m_context->NewString(text)), LValue(typeInt64, uint64_t(number))};
    const auto run = Run(Global(name), values, 2);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  // Counterpart of Text for script functions that take a single long.
  int64_t Number(const char16_t* name, int64_t number) {
    const LValue value(typeInt64, uint64_t(number));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path reaches a script. A second call with the same name overwrites the file.
  std::u16string WriteFile(const char* name, const char* text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return LString(path);
  }
};

// One library goes through all the steps, so each expected count builds on the one before: 0, 1
// after the load, 3 after two adds, then 2 and 1 after the removals.
TEST_F(MaterialLibraryScript, AddedMaterialsAreReferredToAndFileMaterialsOwned) {
  const std::u16string file =
      WriteFile("vantor_materials.xml", "<materials><material id=\"m1\"><face/></material></materials>");
  const std::u16string bare = WriteFile("vantor_no_materials.xml", "<library><material id=\"m1\"/></library>");
  EXPECT_EQ(Text(u"load", bare), 0) << "no materials element";
  EXPECT_EQ(Value(u"count"), 0);
  // Run is called directly because Text would report the expected exception as a failure.
  const LValue values[2] = {LValue(m_context->NewString(file)), LValue(typeInt64, 0)};
  EXPECT_EQ(ExceptionText(Run(Global(u"loadBare"), values, 2)), kNullText);
  EXPECT_EQ(Text(u"load", file), 1);
  // Also shows that the load which raised added nothing, or the count would be 2 here.
  EXPECT_EQ(Value(u"count"), 1);
  EXPECT_EQ(Value(u"addMine"), 3) << "two adds of one name: two entries";
  // Removing a name that is not there still returns true, hence the 100. The count is what tells
  // whether an entry went away.
  EXPECT_EQ(Text(u"remove", u"absent"), 100 + 3);
  // A material read from the file belongs to the library: removing its
  // entry frees it, and its wrapper then holds nothing.
  EXPECT_EQ(Value(u"takeFromFile"), 1);
  EXPECT_EQ(Text(u"remove", u"m1"), 100 + 2);
  EXPECT_EQ(Raised(u"useFromFile"), kNullText);
  // An added material lives with its script objects, not the library.
  EXPECT_EQ(Text(u"remove", u"x"), 100 + 1);
  // One of the two entries named x is gone by now, yet the material still takes and returns its
  // attribute.
  EXPECT_EQ(Value(u"useMine"), 1);
  // Dropped by the script: the entry stays, counts and reads null.
  EXPECT_EQ(Value(u"dropMine"), 10 + 1);
}

TEST_F(MaterialLibraryScript, QualifiedNamesRangesAndParents) {
  // Names the library that make() kept, so that its materials can be addressed as L#m from the
  // library referring to it.
  KeptEngine<S3DMaterialLibrary>()->SetLibraryName(u"L");
  // The second add returns 0, the index of the existing entry, and the count stays 1.
  EXPECT_EQ(Value(u"refer"), 0 * 10 + 1) << "referred to twice: one entry";
  EXPECT_EQ(Text(u"qualified", u"L#m", 0), 1);
  EXPECT_EQ(Text(u"qualified", u"L#m", 1), 0) << "local only: the whole text is no own name";
  EXPECT_EQ(Text(u"qualified", u"K#m", 0), 0) << "no reference named K";
  // Looks up the material of the latest qualified call, since each call replaces shared. The
  // search by object gives -1, and the identity has length 1, as m has, not the three characters
  // of L#m; the sum is -9.
  EXPECT_EQ(Value(u"findOther"), -1 * 10 + 1) << "not own, but named through the references";
  // The library has no materials of its own here, so 0 is already past the end. A result of 0
  // needs both a null material and an empty identity.
  for (int64_t i : {int64_t(-1), int64_t(0)}) EXPECT_EQ(Number(u"ranges", i), 0) << i;
  EXPECT_EQ(Value(u"parent"), 10 + 1);
  // Looks for a name that exists nowhere, so the search has to end by itself although the links
  // lead back to where it began. The script then removes the links again.
  EXPECT_EQ(Value(u"cycle"), 1) << "a library its own parent, A and B referring to each other";
}

}  // namespace
}  // namespace VantorCompilerTest

// Source directives: @import of the test plug-in into a package of its
// own, @include of files relative to the including file (each compiled
// once, cycles included), @error and @todo reporting their line.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vantor_function_test.h"
#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_namespace.h"

namespace VantorCompilerTest {
namespace vantor_directives_test {

// Scripts reach the compiler by two paths: Source takes a text directly, while IncludeFile
// compiles a file that Write has put into the temporary folder. Either way a test then compares
// the reported codes, looks for pieces of the messages with Said, and reads from the trace the
// values that the script passed to put. Errors() is compared for the latest run alone, but a test
// that checks the output of a second script empties the trace first.
class VantorDirectives : public FunctionFixture {
 protected:
  std::u16string Write(const std::string& name, const std::string& text) {
    // The name may hold a folder, as lib/x.vt does, and opening a stream creates no folders.
    std::filesystem::create_directories((m_folder / name).parent_path());
    // Binary mode writes the line ends exactly as given. The stream is a temporary, so the file is
    // flushed and closed when this statement ends, before the compiler opens it.
    std::ofstream(m_folder / name, std::ios::binary) << text;
    const std::string path = (m_folder / name).string();
    // The path is widened char by char, so it is expected to be plain ASCII.
    return std::u16string(path.begin(), path.end());
  }
  // A file compiled as an included source would be.
  void IncludeFile(const std::u16string& path) {
    Restart();
    // Set up after Restart, so that it takes the compiler this run uses; it lasts until the method
    // returns and so spans the whole include.
    LCurrentCompilerScope current(&C());
    C().IncludeSource(LString(path), nullptr);
  }
  // Returns the first package of that name or null. The package stays owned by the virtual
  // machine.
  const LPackage* PackageNamed(const std::u16string& name) const {
    for (const auto& package : m_vm->GetPackages())
      if (std::u16string(package->m_name) == name) return package.get();
    return nullptr;
  }
  int32_t FirstError() const { return Errors().empty() ? 0 : Errors().front(); }

  TempDir m_temp;
  // Must stay below m_temp: members are initialised in the order of their declaration, and this
  // one reads m_temp's path.
  std::filesystem::path m_folder{m_temp.Path()};
};

TEST_F(VantorDirectives, ImportMakesAModulePackageOnce) {
  // The second import has text after the name and still reports nothing, whereas ImportErrors gets
  // 130 for such text on a first import.
  Source(u"@import vantor_test_plugin\n@import vantor_test_plugin and more text\nput(1);");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{1});
  const LPackage* package = PackageNamed(u"vantor_test_plugin");
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->GetKind(), LPackage::kindModule);
  LClass* cls = m_vm->m_globalNamespace->GetLocalClassAs(u"PluginClassexe");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(package->m_definedClasses, std::vector<LObject*>{cls});
  EXPECT_NE(m_vm->m_nativeFunctions.find(u"PluginTest.exe"), m_vm->m_nativeFunctions.end());
  // One package however often it is imported.
  size_t count = 0;
  // Each comparison adds 0 or 1, so the sum is the number of packages with that name.
  for (const auto& each : m_vm->GetPackages()) count += std::u16string(each->m_name) == u"vantor_test_plugin";
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(LPackage::GetCurrent(), nullptr);
}

TEST_F(VantorDirectives, ImportErrors) {
  struct Case {
    const char16_t* source;
    std::vector<int32_t> errors;
  };
  const Case cases[] = {
      {u"@import no_such_vantor_plugin", {131}},
      {u"@import vantor_test_plugin trailing", {130}},
      {u"@import \"vantor_test_plugin", {65}},
      {u"@import", {31}},
      {u"@import   \t\nput(1);", {31}},
      {u"@import ../bin/vantor_test_plugin", {131}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.source).ToMultiByte());
    // The fixture is rebuilt by hand for each case, because a plug-in imported by an earlier case
    // would turn a later import into a repeated one, which accepts trailing text.
    TearDown();
    SetUp();
    Source(c.source);
    EXPECT_EQ(Errors(), c.errors) << LString(Text()).ToMultiByte();
  }
  // The unclosed quote's text is still imported.
  EXPECT_EQ(PackageNamed(u"../bin/vantor_test_plugin"), nullptr);
  TearDown();
  SetUp();
  Source(u"@import \"vantor_test_plugin");
  EXPECT_NE(PackageNamed(u"vantor_test_plugin"), nullptr);
}

TEST_F(VantorDirectives, IncludedFilesCompileOnceRelativeToTheirIncluder) {
  Write("lib/x.vt", "put(1);");
  Write("lib/a b.vt", "put(2);");
  // x.vt is named twice, quoted and bare, but puts its 1 once. The quotes matter for "a b.vt",
  // whose name holds a blank; after a bare name further words are passed over.
  const std::u16string main = Write(
      "lib/main.vt",
      "native void put(long v);\n@include \"x.vt\"\n@include x.vt trailing words\n@include \"a b.vt\"\nput(3);\n");
  IncludeFile(main);
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(VantorDirectives, IncludeCyclesCompileEachFileOnce) {
  // The file being compiled already counts as included, so its own @include adds nothing and 3
  // comes once.
  const std::u16string self = Write("self.vt", "native void put(long v);\n@include self.vt\nput(3);\n");
  IncludeFile(self);
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{3});
  // The first script left its 3 here, which would spoil the comparison of the second.
  Trace().clear();
  Write("b.vt", "@include a.vt\nput(5);\n");
  // a.vt declares put before it includes b.vt, so b.vt can call it. The @include of a.vt inside
  // b.vt is skipped, and 5 comes before 4 because b.vt runs at the place of the directive.
  const std::u16string a = Write("a.vt", "native void put(long v);\n@include b.vt\nput(4);\n");
  IncludeFile(a);
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{5, 4}));
}

TEST_F(VantorDirectives, IncludeErrorsLetTheIncluderGoOn) {
  const std::u16string missing = Write("missing.vt", "@include nowhere_at_all.vt\nlong after() { return 1; }\n");
  IncludeFile(missing);
  EXPECT_EQ(Errors(), std::vector<int32_t>{132});
  EXPECT_TRUE(Said(u"nowhere_at_all.vt"));
  EXPECT_NE(Global(u"after"), nullptr);
  // An unclosed quote reports 65 and includes what it read.
  Write("q.vt", "put(8);");
  const std::u16string quoted = Write("quoted.vt", "native void put(long v);\n@include \"q.vt\n");
  IncludeFile(quoted);
  EXPECT_EQ(Errors(), std::vector<int32_t>{65});
  EXPECT_EQ(Trace(), std::vector<int64_t>{8});
  Source(u"@include\nlong other() { return 1; }");
  EXPECT_EQ(Errors(), std::vector<int32_t>{31});
  EXPECT_TRUE(Said(u"@include"));
  EXPECT_NE(Global(u"other"), nullptr);
}

TEST_F(VantorDirectives, ErrorAndTodoReportTheirLine) {
  Source(u"@error something went wrong\nlong after() { return 1; }");
  EXPECT_EQ(Errors(), std::vector<int32_t>{12});
  EXPECT_TRUE(Said(u"something went wrong"));
  EXPECT_NE(Global(u"after"), nullptr);
  Source(u"@error");
  EXPECT_EQ(Errors(), std::vector<int32_t>{12});
  // The directive stands on the second line of this text after two blanks and is reported at
  // (3:2): the line number is one higher than in the text, as with (2:0) further down, and the
  // column counts from 0.
  Source(u"long f() {\n  @error inside a body\n  return 1;\n}");
  EXPECT_EQ(Errors(), std::vector<int32_t>{12});
  EXPECT_TRUE(Said(u"inside a body"));
  EXPECT_TRUE(Said(u"(3:2)")) << LString(Text()).ToMultiByte();
  Source(u"@todo fix\r\nput(1);");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{12});
  EXPECT_EQ(m_compiler->warningLevels, std::vector<int32_t>{3});
  EXPECT_TRUE(Said(u" fix")) << LString(Text()).ToMultiByte();  // the leading blank kept
  // Messages point at the directive, not the line after it.
  EXPECT_TRUE(Said(u"(2:0)")) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{1});
}

}  // namespace
}  // namespace VantorCompilerTest

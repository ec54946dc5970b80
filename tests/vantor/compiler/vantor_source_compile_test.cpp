// Whole sources: the top-level code run once when the source has no
// error, its exceptions reported; included files compiled once however
// they are named, missing ones reported, and the package they belong to.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "vantor_statements_test.h"
#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_file.h"
#include "vantor/vantor_text_file.h"

namespace VantorCompilerTest {
namespace vantor_source_compile_test {

// Compiles whole sources and included files, then judges the result by the error codes and message
// lines the compiler recorded. Top-level code that divides by zero serves as the probe: code 97
// shows that the block ran, and its absence that it did not. Included files are written to a
// temporary folder and named either relative to a directory or by full path.
class VantorSourceCompile : public StatementFixture {
 protected:
  // The stream is a temporary, so the file is flushed and closed before the path is returned. The
  // path is widened one char at a time, which holds for ASCII paths.
  std::u16string Write(const std::string& name, const std::string& text) {
    std::ofstream(m_folder / name, std::ios::binary) << text;
    const std::string path = (m_folder / name).string();
    return std::u16string(path.begin(), path.end());
  }
  void Source(const std::u16string& text) {
    LSourceFile source(LString(text).c_str());
    LCurrentCompilerScope current(&C());
    C().CompileSource(&source);
  }
  int32_t CountSaid(const std::u16string& text) const {
    int32_t n = 0;
    // The comparison adds 1 per matching line, however often the text stands in that line.
    for (const auto& line : m_compiler->lines) n += line.find(text) != std::u16string::npos;
    return n;
  }

  TempDir m_temp;
  // Members are initialised in the order they are declared, so m_folder must stay below m_temp,
  // whose path it takes.
  std::filesystem::path m_folder{m_temp.Path()};
};

TEST_F(VantorSourceCompile, TopLevelCodeRunsOnceAndItsExceptionIsReported) {
  Restart();
  Source(u"{ int z = 0; int q = 1 / z; }");
  EXPECT_EQ(Errors(), std::vector<int32_t>{97});
  EXPECT_TRUE(Said(u"ArithmeticException"));
  EXPECT_TRUE(Said(u"ゼロで除算しています"));
  // Source's scope has ended by now, so the compiler it made current must be gone again.
  EXPECT_EQ(LCompiler::GetCurrent(), nullptr);
}

TEST_F(VantorSourceCompile, SourceWithAnErrorRunsNothing) {
  Restart();
  Source(u"{ int z = 0; int q = 1 / z; }\nlong w = { nothing_here; }");
  ASSERT_FALSE(Errors().empty());
  for (int32_t code : Errors()) EXPECT_NE(code, 97);
  Restart();
  Source(u"{ int z = 0; int q = 1 / z; undefined_name; }");
  // Only 56 is recorded: had the division before the undefined name run, 97 would be here too.
  EXPECT_EQ(Errors(), std::vector<int32_t>{56});
}

TEST_F(VantorSourceCompile, DeclarationsWithoutCodeRunNothing) {
  Restart();
  Source(u"; ;");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorSourceCompile, AnIncludedFileIsCompiledOnceHoweverItIsNamed) {
  const std::u16string path = Write("throws.vt", "{ int z = 0; int q = 1 / z; }");
  Restart();
  LCurrentCompilerScope current(&C());
  const std::string folder = m_folder.string();
  LSubDirectory directory(nullptr, std::u16string(folder.begin(), folder.end()).c_str());
  C().IncludeSource(LString(u"throws.vt"), &directory);
  C().IncludeSource(LString(path), nullptr);
  C().IncludeSource(LString(u"throws.vt"), &directory);
  // Three includes name one file in two ways, and a second compile would run the block again and
  // make this 2.
  EXPECT_EQ(CountSaid(u"ArithmeticException"), 1);
  EXPECT_EQ(Errors(), std::vector<int32_t>{97});
}

TEST_F(VantorSourceCompile, AMissingFileIsReportedAndTheIncluderGoesOn) {
  Restart();
  LCurrentCompilerScope current(&C());
  C().IncludeSource(LString(u"no_such_file_anywhere.vt"), nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{132});
  EXPECT_TRUE(Said(u"no_such_file_anywhere.vt"));
  NextStatement();
  const std::u16string path = Write("fine.vt", "{ int z = 0; int q = 1 / z; }");
  C().IncludeSource(LString(path), nullptr);
  // The list keeps 132 from the missing file; the 97 after it proves that the later include was
  // compiled and run.
  EXPECT_EQ(Errors(), (std::vector<int32_t>{132, 97}));
}

TEST_F(VantorSourceCompile, IncludesMakeAPackageOnlyOutsideModulesAndIncludes) {
  const std::u16string first = Write("first.vt", ";");
  const std::u16string second = Write("second.vt", ";");
  LCurrentCompilerScope current(&C());
  // Counted relative to the start, as the machine may already hold packages.
  const size_t packages = m_vm->GetPackages().size();
  C().IncludeSource(LString(first), nullptr);
  ASSERT_EQ(m_vm->GetPackages().size(), packages + 1);
  EXPECT_EQ(m_vm->GetPackages().back()->GetKind(), LPackage::kindInclude);
  EXPECT_EQ(std::u16string(m_vm->GetPackages().back()->m_name), first);
  EXPECT_EQ(LPackage::GetCurrent(), nullptr);

  LPackage module(LPackage::kindModule, u"module");
  // With a module current, the include below must add no package and must leave the module
  // current.
  LPackage::Current inModule(&module);
  C().IncludeSource(LString(second), nullptr);
  EXPECT_EQ(m_vm->GetPackages().size(), packages + 1);
  EXPECT_EQ(LPackage::GetCurrent(), &module);
}

}  // namespace
}  // namespace VantorCompilerTest

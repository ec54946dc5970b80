#include "kavren/ks_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kavren/ks_compile_budget.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_number.h"
#include "system/s_date_time.h"
#include "system/s_xml_document.h"
#include "kavren_test_support.h"


namespace ks_script_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::Text;

class ErrorList : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser&, const char16_t* message) override { messages.emplace_back(message); }
  std::vector<std::u16string> messages;
};

// One line per node: "L value", "C keyword", "O text", "S name", "G bracket"
// with the group's nodes indented below it; a statement mark is "C #".
void Dump(const KSParenthesis* group, std::u16string& out, int depth = 0) {
  for (uint32_t i = 0; i < group->GetCodeCount(); ++i) {
    KSCode* code = group->GetCodeAt(i);
    out.append(depth * 2, u' ');
    switch (code->GetKind()) {
      case KSCode::kLiteral:
        out += u"L " + ObjectText(static_cast<KSCodeLiteral*>(code)->GetValue());
        break;
      case KSCode::kControl: {
        const char16_t* name = KSCodeControl::GetControlName(static_cast<KSCodeControl*>(code)->GetCode());
        out += u"C " + std::u16string(name ? name : u"#");
        break;
      }
      case KSCode::kOperator:
        out += u"O " + std::u16string(static_cast<KSCodeOperator*>(code)->GetOperatorText());
        break;
      case KSCode::kSymbol:
        out += u"S " + Text(static_cast<KSCodeSymbol*>(code)->GetName());
        break;
      default: {
        auto* inner = static_cast<KSParenthesis*>(code);
        out += u"G " + std::u16string(1, u"#([{"[inner->GetBracket() + 1]) + u"\n";
        Dump(inner, out, depth + 1);
        continue;
      }
    }
    out += u"\n";
  }
}

class ScriptTest : public MachineTest {
 protected:
  // Compiles text into a new script and gives its dump; errors collected.
  std::u16string Compile(const char16_t* text, bool marks = false) {
    script = new KSScript;
    script->SetDebugMarks(marks);
    script->CompileText(ctx, text, &errors);
    std::u16string out;
    Dump(script, out);
    return out;
  }
  void TearDown() override {
    delete script;
    MachineTest::TearDown();
  }
  KSScript* script = nullptr;
  ErrorList errors;
};

TEST_F(ScriptTest, GoldenNodeDumps) {
  struct Case {
    const char16_t* source;
    const char16_t* dump;
  };
  const Case cases[] = {
      {u"a<<=b", u"S a\nO <<=\nS b\n"},
      {u"a>>>b", u"S a\nO >>>\nS b\n"},
      {u"a->b", u"S a\nO ->\nS b\n"},
      {u"a>=b<c", u"S a\nO >=\nS b\nO <\nS c\n"},
      {u"a>>=b>>c", u"S a\nO >>=\nS b\nO >>\nS c\n"},
      {u"p.*q--", u"S p\nO .*\nS q\nO --\n"},
      {u"x=-1", u"S x\nS =-\nL 1\n"},
      {u"'AB'", u"L 4259906\n"},
      {u"0x1F 017 019 1.5e3", u"L 31\nL 15\nL 19\nL 1500.\n"},
      {u"a?b", u"S a?b\n"},
      {u"c ? 1 : 2", u"S c\nO ?\nL 1\nO :\nL 2\n"},
      {u"x instanceof Y; new Z", u"S x\nO instanceof\nS Y\nO ;\nO new\nS Z\n"},
      {u"if (a) { return [1]; }", u"C if\nG (\n  S a\nG {\n  C return\n  G [\n    L 1\n  O ;\n"},
      {u"Class class", u"S Class\nC class\n"},
      {u"\"a\\tb\" '' 'ABCDE'", u"L a\tb\nL 0\nL 18577636230168645\n"},
      {u"a # b", u"S a\nS #\nS b\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compile(c.source), c.dump) << (&c - &cases[0]);
    EXPECT_TRUE(errors.messages.empty());
    delete script;
    script = nullptr;
  }
}

TEST_F(ScriptTest, LiteralTypesAndPositions) {
  Compile(u"'AB' 1.5 \"s\" x");
  auto* character = static_cast<KSCodeLiteral*>(script->GetCodeAt(0));
  EXPECT_EQ(character->GetPosition(), 4);
  EXPECT_TRUE(character->GetValue()->IsInteger());
  EXPECT_EQ(static_cast<KSCodeLiteral*>(script->GetCodeAt(1))->GetPosition(), 8);
  EXPECT_TRUE(static_cast<KSCodeLiteral*>(script->GetCodeAt(1))->GetValue()->IsNumber());
  EXPECT_EQ(static_cast<KSCodeLiteral*>(script->GetCodeAt(2))->GetPosition(), 12);
  EXPECT_EQ(script->GetCodeAt(3)->GetPosition(), 13);
  EXPECT_EQ(Text(script->GetSourceText()), u"'AB' 1.5 \"s\" x");
}

TEST_F(ScriptTest, BracketAndQuoteErrors) {
  struct Case {
    const char16_t* source;
    std::vector<std::u16string> messages;
    const char16_t* dump;
  };
  const std::vector<Case> cases = {
      {u"(]", {u"']' が '[' に対応していません", u"括弧が閉じられていません"}, u"G (\n"},
      {u"a)", {u"')' が '(' に対応していません"}, u"S a\n"},
      {u"{ ( x } y", {u"'}' が '{' に対応していません"}, u"G {\n  G (\n    S x\nS y\n"},
      {u"\"abc", {u"二重引用符が閉じられていません"}, u"L abc\n"},
      {u"'AB", {u"引用符が閉じられていません"}, u"L 4259906\n"},
      {u"a /* open", {u"/* が */ で閉じられていません"}, u"S a\n"},
      {u"( /* open", {u"/* が */ で閉じられていません", u"括弧が閉じられていません"}, u"G (\n"},
  };
  for (const Case& c : cases) {
    errors.messages.clear();
    EXPECT_EQ(Compile(c.source), c.dump);
    EXPECT_EQ(errors.messages, c.messages);
    delete script;
    script = nullptr;
  }
}

// A comment's XML is read once, when first asked for; a broken one still
// gives a document, its errors dropped.
TEST_F(ScriptTest, CommentsGiveTheirTextAsXMLOnce) {
  Compile(u"/** <summary kind=\"a\">text</summary> **/ x;\n/** <open> **/ y");
  ASSERT_EQ(script->GetCodeCount(), 3u);  // x ; y
  KSDocumentComment* comment = script->GetCodeAt(0)->GetDocumentComment();
  ASSERT_NE(comment, nullptr);
  MSystem::SXMLDocument* document = comment->GetXMLDocument();
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(comment->GetXMLDocument(), document);
  // The element may lie at any depth below the document node.
  MSystem::SXMLDocument* summary = nullptr;
  std::vector<MSystem::SXMLDocument*> pending{document};
  while (!pending.empty() && !summary) {
    MSystem::SXMLDocument* node = pending.back();
    pending.pop_back();
    if (Text(node->GetTagName()) == u"summary") summary = node;
    for (uint32_t i = 0; i < node->GetChildCount(); ++i) pending.push_back(node->GetChildAt(i));
  }
  ASSERT_NE(summary, nullptr);
  MSystem::SString* kind = summary->GetAttribute(u"kind");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(Text(*kind), u"a");
  KSDocumentComment* broken = script->GetCodeAt(2)->GetDocumentComment();
  ASSERT_NE(broken, nullptr);
  EXPECT_NE(broken->GetXMLDocument(), nullptr);
}

TEST_F(ScriptTest, CommentsAttachToTheirNodes) {
  Compile(u"// about x\nx; // after\n/** block **/ y");
  ASSERT_EQ(script->GetCodeCount(), 3u);
  KSDocumentComment* first = script->GetCodeAt(0)->GetDocumentComment();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Text(first->GetText()), u"about x\n");
  KSDocumentComment* after = script->GetCodeAt(1)->GetDocumentComment();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(Text(after->GetText()), u"after\n");
  KSDocumentComment* block = script->GetCodeAt(2)->GetDocumentComment();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Text(block->GetText()), u" block ");
  EXPECT_EQ(script->GetCommentCount(), 3u);
}

TEST_F(ScriptTest, DirectivesAtLineStartOnly) {
  EXPECT_EQ(Compile(u"a\n   #importlib x\nb # c"), u"S a\nS b\nS #\nS c\n");
  EXPECT_TRUE(errors.messages.empty());
  delete script;
  script = nullptr;
  EXPECT_EQ(Compile(u"#pragma\nx"), u"S x\n");
  EXPECT_EQ(errors.messages, std::vector<std::u16string>{u"不正なディレクティブです"});
}

TEST_F(ScriptTest, ConditionalSectionsNotTaken) {
  // A false #if takes nothing; #else takes its lines.
  struct Case {
    const char16_t* source;
    const char16_t* dump;
    std::vector<std::u16string> messages;
  };
  const std::vector<Case> cases = {
      {u"#if 0\na\n#else\nb\n#endif\nc", u"S b\nS c\n", {}},
      {u"#if 0\na\n#else\nb\n#else\nd\n#endif", u"S b\n", {}},
      {u"#if 0\n#if 0\na\n#else\nb\n#endif\n#endif\nc", u"S c\n", {}},
      {u"#endif\nx", u"S x\n", {u"#endif に対応する #if がみつかりません"}},
      {u"#else\nx", u"S x\n", {u"#else に対応する #if がみつかりません"}},
      {u"#elif 1\nx", u"S x\n", {u"#elseif に対応する #if がみつかりません"}},
      {u"#if 0\n#else junk\nx\n#endif junk", u"S x\n", {u"構文エラーです", u"構文エラーです"}},
      {u"#if 0\na\n#else \\\n  \nb\n#endif", u"S b\n", {}},
  };
  for (const Case& c : cases) {
    errors.messages.clear();
    EXPECT_EQ(Compile(c.source), c.dump) << (&c - &cases[0]);
    EXPECT_EQ(errors.messages, c.messages);
    delete script;
    script = nullptr;
  }
}

TEST_F(ScriptTest, LineEndsEndStatementsWhenSemicolonsAreOptional) {
  ctx->ModifyOptions(2, 0);
  EXPECT_EQ(Compile(u"a = 1\nb = 2\n+ 1"), u"S a\nO =\nL 1\nO ;\nS b\nO =\nL 2\nO +\nL 1\n");
}

TEST_F(ScriptTest, StatementMarksBeforeStatements) {
  std::u16string dump = Compile(u"a; { b }", true);
  EXPECT_EQ(dump, u"C #\nS a\nO ;\nG {\n  C #\n  S b\n");
  EXPECT_EQ(script->FindStatementMark(0, 100), 0);
  EXPECT_EQ(script->FindStatementMark(1, 100), 5);
}

TEST_F(ScriptTest, DefinedNamesBecomeLiterals) {
  ctx->PushFrame(nullptr, ctx->NewObject(), 0, true, nullptr);
  ctx->CreateVariable(u"N", ctx->NewInteger(7, kIntegerInt64));
  EXPECT_EQ(Compile(u"N + M"), u"L 7\nO +\nS M\n");
  ctx->PopFrame();
}

TEST_F(ScriptTest, BracketNestingStopsAtTheLimit) {
  std::u16string deep(2000, u'(');
  Compile(deep.c_str());
  EXPECT_EQ(errors.messages, (std::vector<std::u16string>{kMessageBracketNesting, u"括弧が閉じられていません"}));
  int32_t depth = 0;
  for (KSParenthesis* g = script; g->GetCodeCount(); g = static_cast<KSParenthesis*>(g->GetCodeAt(0))) ++depth;
  EXPECT_EQ(depth, kMaxBracketNesting);
}

TEST_F(ScriptTest, OwnerScriptOfNestedGroups) {
  Compile(u"{ ( x ) }");
  auto* curly = static_cast<KSParenthesis*>(script->GetCodeAt(0));
  auto* round = static_cast<KSParenthesis*>(curly->GetCodeAt(0));
  EXPECT_EQ(KSScript::GetOwnerScript(round), script);
  EXPECT_EQ(KSScript::GetOwnerScript(nullptr), nullptr);
  EXPECT_TRUE(script->IsKindOf(&KSParenthesis::m_RuntimeClass));
}

}  // namespace

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/special_file.h"
#include "support/temp_dir.h"

namespace ks_script_test {

class ImportTest : public ScriptTest {
 protected:
  std::u16string Path(const std::string& name) {
    std::string full = dir.Path() + "/" + name;
    return std::u16string(full.begin(), full.end());
  }
  void Write(const std::string& name, const std::u16string& text) {
    std::ofstream out(dir.Path() + "/" + name, std::ios::binary);
    out << std::string(text.begin(), text.end());  // ASCII only
  }
  // Loads the file into a new script and gives its dump.
  std::u16string Load(const std::string& name) {
    script = new KSScript;
    EXPECT_EQ(script->LoadScript(ctx, Path(name).c_str(), &errors), 0);
    std::u16string out;
    Dump(script, out);
    return out;
  }
  TempDir dir;
};

TEST_F(ImportTest, ImportsThroughIncludePathsIntoTheirOwnScript) {
  Write("c.ks", u"c1 c2");
  vm->AddIncludePath(std::u16string(dir.Path().begin(), dir.Path().end()).c_str());
  Write("main.ks", u"a\n#import <c.ks>\nb\n#import 'c.ks', utf-8 junk\n");
  EXPECT_EQ(Load("main.ks"), u"S a\nG #\n  S c1\n  S c2\nS b\nG #\n  S c1\n  S c2\n");
  EXPECT_EQ(errors.messages, std::vector<std::u16string>{u"構文エラーです"});
  auto* imported = zsl_cast<KSScript>(script->GetCodeAt(1));
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(Text(imported->GetFileName()), u"c.ks");
  EXPECT_EQ(imported->GetParent(), script);
  EXPECT_EQ(KSScript::GetOwnerScript(imported), imported);
}

TEST_F(ImportTest, MissingFilesAndBadSyntaxAreReported) {
  EXPECT_EQ(Compile(u"#import \"x\"\n#import x\n#import <y\nz"), u"S z\n");
  EXPECT_EQ(errors.messages, (std::vector<std::u16string>{u"'x' を開けません", u"構文エラーです", u"構文エラーです"}));
  KSScript missing;
  errors.messages.clear();
  EXPECT_EQ(missing.LoadScript(ctx, Path("none.ks").c_str(), &errors), 1);
  EXPECT_EQ(errors.messages, std::vector<std::u16string>{u"ソースファイルを読み込めませんでした"});
}

// Only regular files import: a FIFO without a writer, the standard input's
// name or a folder is refused when opened (never waited on or read), and a
// file longer than a source may be is refused before it is read.
TEST_F(ImportTest, SpecialAndOversizedFilesFailTheImport) {
  ASSERT_TRUE(platform::MakeFifo((dir.Path() + "/fifo.ks").c_str()));
  std::filesystem::create_directory(dir.Path() + "/folder.ks");
  {
    std::ofstream big(dir.Path() + "/big.ks", std::ios::binary);
  }
  std::filesystem::resize_file(dir.Path() + "/big.ks", uint64_t(kMaxSourceBytes) + 1);
  const std::u16string fifo = Path("fifo.ks"), folder = Path("folder.ks"), big = Path("big.ks");
  struct Case {
    std::u16string name, message;
  } cases[] = {
      {fifo, u"'" + fifo + u"' を開けません"},
      {u"<stdin>", u"'<stdin>' を開けません"},
      {folder, u"'" + folder + u"' を開けません"},
      {big, u"ファイルを読み込めませんでした"},
  };
  for (const Case& c : cases) {
    errors.messages.clear();
    EXPECT_EQ(Compile((u"a\n#import \"" + c.name + u"\"\nb").c_str()), u"S a\nS b\n");
    EXPECT_EQ(errors.messages, std::vector<std::u16string>{c.message});
    delete script;
    script = nullptr;
    KSScript root;
    errors.messages.clear();
    EXPECT_EQ(root.LoadScript(ctx, c.name.c_str(), &errors), 1);
    EXPECT_EQ(errors.messages, std::vector<std::u16string>{u"ソースファイルを読み込めませんでした"});
  }
}

TEST_F(ImportTest, AFileImportingItselfIsReportedOnce) {
  std::u16string self = Path("self.ks");
  Write("self.ks", u"a\n#import \"" + self + u"\"\nb\n");
  EXPECT_EQ(Load("self.ks"), u"S a\nS b\n");
  EXPECT_EQ(errors.messages, std::vector<std::u16string>{u"'" + self + kMessageImportCycleSuffix});
}

TEST_F(ImportTest, ACycleThroughAnotherFileIsReportedOnce) {
  Write("p.ks", u"p\n#import \"" + Path("q.ks") + u"\"\n");
  Write("q.ks", u"q\n#import \"" + Path("p.ks") + u"\"\n");
  EXPECT_EQ(Load("p.ks"), u"S p\nG #\n  S q\n");
  EXPECT_EQ(errors.messages.size(), 1u);
}

TEST_F(ImportTest, AChainOfFortyImportsStopsAtTheDepthLimit) {
  for (int i = 0; i < 40; ++i) {
    Write("f" + std::to_string(i) + ".ks", u"x\n#import \"" + Path("f" + std::to_string(i + 1) + ".ks") + u"\"\n");
  }
  Load("f0.ks");
  EXPECT_EQ(errors.messages, std::vector<std::u16string>{kMessageImportNesting});
  int32_t files = 1;
  for (KSParenthesis* g = script; g->GetCodeCount() > 1; g = static_cast<KSParenthesis*>(g->GetCodeAt(1))) ++files;
  EXPECT_EQ(files, 1 + kMaxImportNesting);
}

}  // namespace

namespace ks_script_test {

// Random texts over the characters the pass treats specially: no crash, no
// hang, every group closed or reported, and the heaps balanced.
TEST_F(ScriptTest, RandomTextsCompileWithoutHarm) {
  std::u16string alphabet = u"()[]{}\"'/*#\\\n\r ;:?.-><=!|&0x9e1aZ_\u00A0\uFEFF\u3042";
  alphabet += char16_t(0xD800);  // lone surrogates
  alphabet += char16_t(0xDC00);
  const uint32_t n = static_cast<uint32_t>(alphabet.size());
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    const int length = static_cast<int>(seed % 40);
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += alphabet[(seed >> 16) % n];
    }
    seed = seed * 1103515245u + 12345u;
    KSScript s;
    s.SetDebugMarks(round % 2 == 0);
    s.CompileText(round % 3 == 0 ? nullptr : ctx, text.c_str(), round % 5 == 0 ? nullptr : &errors);
    KSScript buffer;
    buffer.CompileBuffer(ctx, text.data(), static_cast<int32_t>(text.size()), &errors);
    EXPECT_EQ(Text(buffer.GetSourceText()), text);
  }
}

}  // namespace

namespace ks_script_test {

// Every imported file opens groups up to the bracket limit: the tree is as
// deep as the limits allow, and it is built, searched and deleted whole.
TEST_F(ImportTest, TheDeepestTreeTheLimitsAllowIsDeletedWhole) {
  const std::u16string open(kMaxBracketNesting - 1, u'(');
  for (int i = 0; i < 40; ++i) {
    Write("d" + std::to_string(i) + ".ks",
          open + u"\n#import \"" + Path("d" + std::to_string(i + 1) + ".ks") + u"\"\n");
  }
  script = new KSScript;
  EXPECT_EQ(script->LoadScript(ctx, Path("d0.ks").c_str(), &errors), 0);
  EXPECT_EQ(script->FindStatementMark(0, 1 << 30), -1);
  EXPECT_EQ(std::count(errors.messages.begin(), errors.messages.end(), std::u16string(kMessageImportNesting)), 1);
}

}  // namespace

namespace ks_script_test {

// Directives evaluated by the machine's compiling context, as scripts the
// machine loads are.
class DirectiveTest : public MachineTest {
 protected:
  std::u16string Compile(const char16_t* text) {
    KSScript script;
    errors.messages.clear();
    script.CompileText(vm->GetCompileContext(), text, &errors);
    std::u16string out;
    Dump(&script, out);
    return out;
  }
  ErrorList errors;
};

TEST_F(DirectiveTest, ConditionsAndDefinitions) {
  struct Case {
    const char16_t* source;
    const char16_t* dump;
    std::vector<std::u16string> messages;
  };
  const std::vector<Case> cases = {
      {u"#if 0\na\n#else\nb\n#endif", u"S b\n", {}},
      {u"#if 1\na\n#elif 1\nb\n#else\nc\n#endif", u"S a\n", {}},
      {u"#if 0\na\n#elif 1\nb\n#else\nc\n#endif", u"S b\n", {}},
      {u"#if 0\na\n#elseif 0\nb\n#else\nc\n#endif", u"S c\n", {}},
      {u"#if 1 + 1 == 2\na\n#endif", u"S a\n", {}},
      {u"#define N 4 * 2\nN", u"L 8\n", {}},
      {u"#define M \\\n  \"a\" + \\\n  \"b\"\nM", u"L ab\n", {}},
      {u"#if 0\n#define HIDDEN 1\n#endif\nHIDDEN", u"S HIDDEN\n", {}},
      {u"#define K 3\n#if K > 2\nbig\n#else\nsmall\n#endif", u"S big\n", {}},
      {u"#define + 1\nx", u"S x\n", {u"マクロ変数名が不正です"}},
      {u"#if nothing\na\n#endif\nb", u"S b\n", {u"未定義シンボル 'nothing'"}},
      {u"#endif\nx", u"S x\n", {u"#endif に対応する #if がみつかりません"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compile(c.source), c.dump) << (&c - &cases[0]);
    EXPECT_EQ(errors.messages, c.messages) << (&c - &cases[0]);
  }
  // A continued definition is joined with one space.
  Compile(u"#define S \"x\\\ny\"\n");
  KSObject* s = vm->GetCompileContext()->FindVariable(u"S");
  EXPECT_EQ(ObjectText(s), u"x y");
  vm->GetCompileContext()->ReleaseObject(s);
}

}  // namespace

namespace ks_script_test {

// A directive's text is compiled again, so it may hold directives of its
// own: "#if #if #if ..." nests once per word. Such nesting is refused at a
// fixed depth with the expression message, never run off the stack, and
// the lines after it still compile.
TEST_F(DirectiveTest, DirectivesInsideDirectiveTextsNestBoundedly) {
  struct Case {
    const char16_t* word;
    const char16_t* dump;
  };
  const Case cases[] = {
      {u"#if ", u"S y\n"},
      {u"#define D ", u"S x\nS y\n"},
  };
  for (const Case& c : cases) {
    std::u16string text;
    for (int i = 0; i < 20000; ++i) text += c.word;
    text += u"1\nx\n#endif\ny";
    const std::u16string dump = Compile(text.c_str());
    EXPECT_NE(std::find(errors.messages.begin(), errors.messages.end(), std::u16string(kMessageExpressionNesting)),
              errors.messages.end())
        << (&c - cases);
    EXPECT_EQ(dump, c.dump) << (&c - cases);
    EXPECT_FALSE(vm->GetCompileContext()->HasException());
    EXPECT_EQ(vm->GetCompileContext()->ExpressionDepth(), 0);
  }
}

}  // namespace

namespace ks_script_test {

// A file may name itself in many spellings (an extra "./" or "/" in the
// path), none of them on the import path yet: without a bound the
// imports would multiply at every level. The imports of one root stop at
// a fixed count, reported once.
TEST_F(ImportTest, ImportsOfOneRootStopAtAFixedCount) {
  const std::string base = dir.Path();
  std::u16string self;
  std::string spelling = "/self.ks";
  for (int i = 0; i < 7; ++i) {
    std::string path = base + spelling;
    self += u"#import \"" + std::u16string(path.begin(), path.end()) + u"\"\n";
    spelling = (i % 2 ? "/." : "/") + spelling;
  }
  Write("self.ks", u"x\n" + self);
  Load("self.ks");
  int32_t imports = 0;
  std::vector<KSParenthesis*> open{script};
  while (!open.empty()) {
    KSParenthesis* group = open.back();
    open.pop_back();
    for (uint32_t i = 0; i < group->GetCodeCount(); ++i) {
      if (auto* imported = zsl_cast<KSScript>(group->GetCodeAt(i))) {
        ++imports;
        open.push_back(imported);
      }
    }
  }
  EXPECT_EQ(imports, kMaxImportCount);
  EXPECT_EQ(std::count(errors.messages.begin(), errors.messages.end(), std::u16string(kMessageImportCount)), 1);
  // A later compile call into the same root has a budget of its own.
  Write("plain.ks", u"p");
  errors.messages.clear();
  const uint32_t before = script->GetCodeCount();
  script->CompileText(ctx, (u"#import \"" + Path("plain.ks") + u"\"").c_str(), &errors);
  EXPECT_TRUE(errors.messages.empty());
  ASSERT_EQ(script->GetCodeCount(), before + 1);
  EXPECT_NE(zsl_cast<KSScript>(script->GetCodeAt(before)), nullptr);
}

}  // namespace

namespace ks_script_test {

// A source that never ends (a device) is refused when it is opened,
// instead of being read until it passes the size a source may have; an
// empty device is no source file either.
TEST_F(ImportTest, ASourceThatNeverEndsIsRefused) {
  if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
  EXPECT_EQ(Compile(u"a\n#import \"/dev/zero\"\n#import \"/dev/null\"\nb"), u"S a\nS b\n");
  EXPECT_EQ(errors.messages,
            (std::vector<std::u16string>{u"'/dev/zero' を開けません", u"'/dev/null' を開けません"}));
  KSScript endless;
  errors.messages.clear();
  EXPECT_EQ(endless.LoadScript(ctx, u"/dev/zero", &errors), 1);
  EXPECT_EQ(errors.messages, std::vector<std::u16string>{u"ソースファイルを読み込めませんでした"});
}

}  // namespace

#include "support/heap_balance.h"
#include "tests/support/cpu_clock.h"

namespace ks_script_test {

// Refused nesting leaves nothing behind: the refusals raised and reported
// on the compiling context give their blocks back with the machine.
class DirectiveNestingLife : public HeapBalancedTest {};

TEST_F(DirectiveNestingLife, RefusedNestingGivesEveryBlockBack) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  ErrorList errors;
  for (const char16_t* word : {u"#if ", u"#define D "}) {
    std::u16string text;
    for (int i = 0; i < 200; ++i) text += word;
    text += u"1\nx";
    KSScript* script = new KSScript;
    script->CompileText(vm->GetCompileContext(), text.c_str(), &errors);
    script->Release();
  }
  EXPECT_FALSE(errors.messages.empty());
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

}  // namespace

namespace ks_script_test {

// A skipped "new" term passes its ".name" and "::name" parts; a last "."
// or "::" with nothing after it ends the term (it once looped for ever).
// The condition's section is taken or not as its value says.
TEST_F(DirectiveTest, SkippedNewTermEndingInMemberOperatorEnds) {
  struct Case {
    const char16_t* condition;
    const char16_t* dump;
    bool fails;
  };
  const Case cases[] = {
      {u"0 ? new * .", u"S y\n", true},
      {u"0 ? new x.", u"S y\n", true},
      {u"0 && new x::", u"S y\n", false},
      {u"1 || new x.", u"S x\nS y\n", false},
      {u"1 ? 1 : new x.", u"S x\nS y\n", false},
      {u"0 ? new x.y::z : 1", u"S x\nS y\n", false},
  };
  for (const Case& c : cases) {
    const std::u16string text = u"#if " + std::u16string(c.condition) + u"\nx\n#endif\ny";
    EXPECT_EQ(Compile(text.c_str()), c.dump) << (&c - cases);
    EXPECT_EQ(!errors.messages.empty(), c.fails) << (&c - cases);
    EXPECT_FALSE(vm->GetCompileContext()->HasException()) << (&c - cases);
    EXPECT_EQ(vm->GetCompileContext()->ExpressionDepth(), 0) << (&c - cases);
  }
}

// Every skipping path ends at the end of the text: each construct cut after
// every token, skipped by a condition's short circuit, by a section not
// taken, and at run time by a branch, a loop or a catch not entered. The
// text after the directive section is still read.
TEST_F(DirectiveTest, ConstructsCutAtEveryTokenAreSkippedToTheirEnd) {
  const char* constructs[] = {
      "new x . y :: z ;", "new HashMap < int , HashMap < int , int >> ( ) ;", "new Function < int > :: a ;",
      "function ( a ) : int -> HashMap < int , int > { } ;", "( int ) ! x ;", "( int ) ++ x ;", "( int ) new x . y ;",
      "a ? b ? c : d : e ;", "a . b :: c ;", "- ! ~ x ++ -- ;", "a = b += c [ 1 ] ( 2 ) ;", "new new x :: . ;",
      "if ( a ) if ( b ) c ; else d ; else e ;", "do do x ; while ( a ) ; while ( b ) ;",
      "try try { } catch ( e ) { } catch ( f ) { } finally { } ;", "for ( ; ; ) while ( a ) with ( b ) x ;",
      "switch ( a ) { } ;", "synchronized ( a ) b ;", "class A extends B { } ;", "var a = 1 , b = 2 ;",
  };
  const char* directives[] = {"#if 0 ? %s\nx\n#endif\ny", "#if 0 && %s\nx\n#endif\ny", "#if 1 || %s\nx\n#endif\ny",
                              "#if 1 ? 1 : %s\nx\n#endif\ny", "#if 0\n%s\n#elif 0 && %s\nx\n#endif\ny"};
  const char* runs[] = {"if (false) %s return 1;", "if (true) ; else %s return 1;", "false && %s",
                        "true || %s", "false ? %s : 1;", "true ? 1 : %s", "while (false) %s return 1;",
                        "try { } catch (e) %s return 1;", "if (false) if (false) %s else %s return 1;"};
  auto fill = [](const char* pattern, const std::string& cut) {
    std::string text(pattern);
    for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, cut);
    return std::u16string(text.begin(), text.end());
  };
  KSContext* compile = vm->GetCompileContext();
  for (const char* construct : constructs) {
    std::vector<std::string> tokens;
    for (const char* p = construct; *p;) {
      const char* end = std::strchr(p, ' ');
      tokens.emplace_back(p, end ? end : p + std::strlen(p));
      p = end ? end + 1 : p + std::strlen(p);
    }
    std::string cut;
    for (const std::string& token : tokens) {
      cut += token + " ";
      for (const char* d : directives) {
        const std::u16string text = fill(d, cut);
        const std::u16string dump = Compile(text.c_str());
        EXPECT_EQ(dump.substr(dump.size() < 4 ? 0 : dump.size() - 4), u"S y\n") << d << " | " << cut;
        EXPECT_EQ(compile->ExpressionDepth(), 0) << d << " | " << cut;
        compile->ClearException();
      }
      for (const char* r : runs) {
        const std::u16string text = fill(r, cut);
        kavren_test::RunScript(ctx, text.c_str());
        ctx->ReleaseObject(ctx->EvaluateText(text.c_str(), nullptr, nullptr));
        ctx->ClearException();
        EXPECT_EQ(ctx->ExpressionDepth(), 0) << r << " | " << cut;
      }
    }
  }
}

}  // namespace

namespace ks_script_test {

// Directive texts run inside the compile-time budget: work (loops, calls,
// statements) and size (strings built by repetition or doubling, arrays
// grown far out) past it end the directive with one report of the
// budget's message; its section is not taken and the text after it still
// compiles, with a fresh budget for the next directive. Each row once ran
// for seconds, for ever or into hundreds of megabytes.
TEST_F(DirectiveTest, DirectiveTextsRunInsideTheCompileTimeBudget) {
  struct Case {
    const char16_t* directive;
    const char16_t* dump;
  };
  const Case cases[] = {
      // A string of 10^8 units by repetition, held in an array and printed.
      {u"#if [2, \"a\"][[0, \"ab\" * 10000 * 5000]]", u"S y\n"},
      {u"#if (\"a\" * 100000 * 1000).length() > 0", u"S y\n"},
      // Doubling by appends and by sums.
      {u"#if (function(){ var s = \"ab\"; for (var i = 0; i < 40; i++) s += s; return 1; })()", u"S y\n"},
      {u"#if (function(){ var s = \"ab\"; for (var i = 0; i < 40; i++) s = s + s; return 1; })()", u"S y\n"},
      // An array grown far past its end by one store.
      {u"#if (function(){ var a = [1]; a[16777216] = 1; return 1; })()", u"S y\n"},
      // Ten million turns of a loop, and endless loops a catch cannot resume.
      {u"#if (function(){ var i = 0; while (i < 10000000) i++; return 1; })()", u"S y\n"},
      {u"#if (function(){ for (;;); })()", u"S y\n"},
      {u"#if (function(){ for (;;) { try { for (;;); } catch (e) { } } })()", u"S y\n"},
      {u"#if (function(){ try { while (1) { } } catch (e) { } return 1; })()", u"S y\n"},
      {u"#define D (function(){ do { } while (1); })()", u"S x\nS y\n"},
      // A directive inside the text shares the budget of the one around it.
      {u"#if #if (function(){ for (;;); })()", u"S y\n"},
  };
  for (const Case& c : cases) {
    const std::u16string text = std::u16string(c.directive) + u"\nx\n#endif\ny\n#if 1\n#endif";
    const uint64_t asked = KSCompileBudget::StepsAskedForTests();
    const std::u16string dump = Compile((text.find(u"#if") == 0 ? text : u"#if 1\n" + text).c_str());
    const uint64_t steps = KSCompileBudget::StepsAskedForTests() - asked;
    EXPECT_EQ(dump, c.dump) << (&c - cases);
    EXPECT_EQ(errors.messages, std::vector<std::u16string>{kMessageCompileTimeBudget}) << (&c - cases);
    // The work ends with the budget: one budget's steps, shared by nested
    // directives, and no catch goes on asking for more.
    EXPECT_LT(steps, uint64_t(kMaxCompileTimeSteps) + 64) << (&c - cases);
    EXPECT_FALSE(vm->GetCompileContext()->HasException()) << (&c - cases);
    EXPECT_FALSE(KSCompileBudget::IsOpen()) << (&c - cases);
  }
}

// Work and values inside the budget give their results as before; so do
// loops past the budget at run time, where no budget is open.
TEST_F(DirectiveTest, DirectiveTextsWithinTheBudgetAndRunTimeWorkAreUnbounded) {
  const char16_t* within[] = {
      u"#if (function(){ var t = 0; for (var i = 0; i < 1000; i++) t += i; return t; })() == 499500",
      u"#if (\"ab\" * 100000).length() == 200000",
      u"#if (function(){ var s = \"ab\"; for (var i = 0; i < 10; i++) s += s; return s.length(); })() == 2048",
      u"#if (function(){ var a = [1]; a[1000] = 2; return a[1000]; })() == 2",
  };
  for (const char16_t* const& directive : within) {
    EXPECT_EQ(Compile((std::u16string(directive) + u"\nx\n#endif").c_str()), u"S x\n") << (&directive - within);
    EXPECT_TRUE(errors.messages.empty()) << (&directive - within);
  }
  KSObject* value = ctx->EvaluateSource(
      u"(function(){ var i = 0; while (i < 70000) i++; return (\"ab\" * 2100000).length(); })()", &errors);
  int64_t n = 0;
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->AsInteger(n));
  EXPECT_EQ(n, 4200000);
  ctx->ReleaseObject(value);
  EXPECT_TRUE(errors.messages.empty());
}

}  // namespace

namespace ks_script_test {

// A spent budget leaves nothing behind: the refused values, the raised
// refusals and the functions of the texts give their blocks back with the
// machine.
class DirectiveBudgetLife : public HeapBalancedTest {};

TEST_F(DirectiveBudgetLife, ASpentBudgetGivesEveryBlockBack) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  ErrorList errors;
  for (const char16_t* text : {u"#if [\"ab\" * 10000 * 5000]\n#endif",
                               u"#define S (function(){ var s = \"ab\"; for (;;) s += s; })()",
                               u"#if (function(){ for (;;) try { for (;;); } catch (e) { } })()\n#endif"}) {
    KSScript* script = new KSScript;
    script->CompileText(vm->GetCompileContext(), text, &errors);
    script->Release();
  }
  EXPECT_EQ(errors.messages, std::vector<std::u16string>(3, kMessageCompileTimeBudget));
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

}  // namespace

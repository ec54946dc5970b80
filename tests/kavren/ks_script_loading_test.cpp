// Loading scripts from files and texts, the script table, the import
// statement, and binding native callbacks to declared functions.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_expression_script.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_number.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_script.h"
#include "kavren/ks_thread.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren_test_support.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_system.h"

namespace ks_script_loading_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::Text;

// Keeps the message texts alone, for calls where the number and wording of errors matter but not
// their place.
class CollectedErrors : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser&, const char16_t* message) override { messages.push_back(message); }
  std::vector<std::u16string> messages;
};

class LoadingTest : public MachineTest {
 protected:
  void Write(const std::string& name, const std::string& text) {
    // Binary mode keeps line ends exactly as the test wrote them, so expected lines and columns
    // hold on each platform.
    std::ofstream out(dir.Path() + "/" + name, std::ios::binary);
    out << text;
  }
  std::u16string Path(const std::string& name) {
    std::string full = dir.Path() + "/" + name;
    // Widens byte by byte, which is right for ASCII paths and names; other characters would need a
    // real conversion.
    return std::u16string(full.begin(), full.end());
  }
  // Evaluates an expression and gives its text, or "!" and the message if it raised. The message
  // is read before the exception is cleared, and clearing it lets the next call start from a
  // normal context.
  std::u16string Eval(const char16_t* text) {
    KSObject* value = ctx->EvaluateText(text, nullptr, nullptr);
    std::u16string out = ctx->HasException() ? u"!" + PendingMessage(ctx) : ObjectText(value);
    ctx->ClearException();
    ctx->ReleaseObject(value);
    return out;
  }
  TempDir dir;
};

TEST_F(LoadingTest, AFileFoundThroughAnIncludeVariableRunsItsTopLevel) {
  Write("Main.ks", "var count = 2;\nfunction main() { return count * 21; }\n");
  ScopedEnv env("KAVREN_LOADING_TEST_PATH", dir.Path());
  // The argument is the name of an environment variable, not a directory; the directory comes from
  // the variable's value, which ScopedEnv set above.
  vm->AddIncludePaths(u"KAVREN_LOADING_TEST_PATH");
  KSScript* script = vm->LoadScript(ctx, u"Main.ks");
  ASSERT_NE(script, nullptr);
  EXPECT_FALSE(ctx->HasException());
  // count is 2 only if the file's top level has run, so 42 proves both the run and the function's
  // definition.
  EXPECT_EQ(Eval(u"main()"), u"42");
  // A script is found by the last part of its path, with either separator and in any letter case,
  // so the directory given here need not exist. The whole name must match: "main.k" finds nothing.
  EXPECT_EQ(vm->FindScript(u"C:\\Scripts\\Main.ks"), script);
  EXPECT_EQ(vm->FindScript(u"other/MAIN.KS"), script);
  EXPECT_EQ(vm->FindScript(u"main.k"), nullptr);
  EXPECT_EQ(Text(KSVirtualMachine::NormalizeScriptName(u"A\\b/C.Ks")), u"c.ks");
}

TEST_F(LoadingTest, EachFailedLoadAddsOneMessage) {
  const int32_t before = vm->GetMessageCount();
  EXPECT_EQ(vm->LoadScript(ctx, u"no-such-file.ks"), nullptr);
  EXPECT_EQ(vm->LoadScriptFile(u"no-such-file.ks", nullptr), nullptr);
  ASSERT_EQ(vm->GetMessageCount(), before + 2);
  // before is the count ahead of the failures, and so also the index of the first new message. The
  // failures go to the machine's list and leave the context without an exception.
  EXPECT_EQ(Text(vm->GetMessage(before)->message), u"'no-such-file.ks' を開けませんでした");
  EXPECT_FALSE(ctx->HasException());
}

TEST_F(LoadingTest, ASyntaxErrorStillRegistersTheScriptWithItsMessage) {
  const int32_t before = vm->GetMessageCount();
  // The host's load answers failure; the script that ran up to the error
  // stays registered.
  EXPECT_EQ(vm->LoadScriptText(u"var ok = 1;\nvar s = \"open", nullptr, nullptr), nullptr);
  EXPECT_EQ(vm->GetLastLoadResult(), KSVirtualMachine::kLoadSyntaxError);
  // A text loaded without a name is registered as "<inline>", and its messages carry that as their
  // source.
  EXPECT_NE(vm->FindScript(u"<inline>"), nullptr);
  ASSERT_GT(vm->GetMessageCount(), before);
  const KSVirtualMachine::Message* message = vm->GetMessage(before);
  EXPECT_EQ(Text(message->source), u"<inline>");
  EXPECT_EQ(message->line, 2);
  EXPECT_GT(message->column, 0);
  EXPECT_EQ(Eval(u"ok"), u"1");
}

// A receiver that keeps what the host would print: message, file, line.
class PlacedErrors : public MSystem::SParserErrorInterface {
 public:
  // The line has to be worked out inside the call, from the position the parser holds at that
  // moment. The texts are copied into strings, so the reports can be read after the load has
  // returned, and a parser without a file name gives an empty one.
  void OnError(MSystem::SStringParser& parser, const char16_t* message) override {
    MSystem::SString lineText;
    uint32_t index = parser.GetPosition();
    const char16_t* file = parser.GetFileName();
    reports.push_back({message, file ? file : u"", parser.GetLineString(lineText, index)});
  }
  struct Report {
    std::u16string message, file;
    int32_t line;
  };
  std::vector<Report> reports;
};

TEST_F(LoadingTest, AFailedHostLoadAnswersNullWithTheErrorItPrinted) {
  struct Case {
    const char* name;
    const char* text;
    KSVirtualMachine::LoadResult result;
    // A null message means the text is not compared here, and a column of 0 means the column is
    // not. Lines and columns count from 1: in "var sum = (fine + ;" the bracket is the eleventh
    // character.
    const char16_t* message;
    int32_t line, column;
  };
  const Case cases[] = {
      // An open bracket is reported where it opens, not past the last line.
      {"broken.ks", "var fine = 1;\nvar also = 2;\nvar sum = (fine + ;\n", KSVirtualMachine::kLoadSyntaxError,
       u"括弧が閉じられていません", 3, 11},
      {"comment.ks", "var a = 1;\n /* open\n\n", KSVirtualMachine::kLoadSyntaxError,
       u"/* が */ で閉じられていません", 2, 2},
      {"throw.ks", "var ranBefore = 1;\nnosuch();\n", KSVirtualMachine::kLoadRunError, nullptr, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.text);
    PlacedErrors printed;
    const int32_t before = vm->GetMessageCount();
    EXPECT_EQ(vm->LoadScriptFile(Path(c.name).c_str(), &printed), nullptr);
    EXPECT_EQ(vm->GetLastLoadResult(), c.result);
    const KSVirtualMachine::Message* error = vm->GetLastError();
    ASSERT_NE(error, nullptr);
    // Each printed report is one message of the machine, in order (a
    // syntax error may be followed by the exception its run raised).
    ASSERT_GE(printed.reports.size(), 1u);
    // The receiver and the machine's list must grow together, which lets the loop below pair
    // report i with message before + i.
    ASSERT_EQ(vm->GetMessageCount(), before + static_cast<int32_t>(printed.reports.size()));
    for (size_t i = 0; i < printed.reports.size(); ++i) {
      const KSVirtualMachine::Message* kept = vm->GetMessage(before + static_cast<int32_t>(i));
      EXPECT_EQ(Text(kept->message), printed.reports[i].message);
      EXPECT_EQ(kept->line, printed.reports[i].line);
    }
    // The same text and place as printed, and as the machine's message.
    EXPECT_EQ(Text(error->message), printed.reports[0].message);
    EXPECT_EQ(Text(error->source), Path(c.name));
    EXPECT_EQ(printed.reports[0].file, Path(c.name));
    EXPECT_EQ(error->line, c.line);
    EXPECT_EQ(printed.reports[0].line, c.line);
    if (c.message) {
      EXPECT_EQ(Text(error->message), c.message);
    }
    if (c.column) {
      EXPECT_EQ(error->column, c.column);
    }
    EXPECT_EQ(Text(vm->GetMessage(before)->message), Text(error->message));
    EXPECT_EQ(vm->GetMessage(before)->line, c.line);
  }
  // The run-time error names the symbol; what ran before it stays.
  const std::u16string thrown = Text(vm->GetLastError()->message);
  // throw.ks was the last case, so its error is the one still held. The search is for the symbol
  // alone, which leaves the wording around it free.
  EXPECT_NE(thrown.find(u"nosuch"), std::u16string::npos) << std::string(thrown.begin(), thrown.end());
  EXPECT_EQ(Eval(u"ranBefore"), u"1");
  // A success clears the last error.
  ASSERT_NE(vm->LoadScriptText(u"var b = 2;", nullptr, nullptr), nullptr);
  EXPECT_EQ(vm->GetLastLoadResult(), KSVirtualMachine::kLoadDone);
  EXPECT_EQ(vm->GetLastError(), nullptr);
  // A file that does not open is a failure of its own kind.
  PlacedErrors printed;
  EXPECT_EQ(vm->LoadScriptFile(u"no-such-file.ks", &printed), nullptr);
  EXPECT_EQ(vm->GetLastLoadResult(), KSVirtualMachine::kLoadNotRead);
  ASSERT_EQ(printed.reports.size(), 1u);
  EXPECT_EQ(printed.reports[0].message, u"'no-such-file.ks' を開けませんでした");
}

// The engine's language picks the texts the host is given, printed and
// kept alike; the machine's own messages keep the stored texts.
TEST_F(LoadingTest, AnEnglishEngineGivesTheHostEnglishErrors) {
  struct Case {
    const char* name;
    // A null text means no file is written, so that case fails on opening and not on parsing.
    const char* text;
    const char16_t* stored;
    const char16_t* english;
  };
  const Case cases[] = {
      {"broken.ks", "var sum = (1 + ;\n", u"括弧が閉じられていません", u"the bracket is not closed"},
      {"comment.ks", "var a = 1;\n /* open\n", u"/* が */ で閉じられていません", u"'/*' is not closed by '*/'"},
      {"throw.ks", "nosuch();\n", u"未定義シンボル 'nosuch'", u"undefined symbol 'nosuch'"},
      {"missing.ks", nullptr, u"' を開けませんでした", u"' could not be opened"},
  };
  // The language is a process-wide setting, so the old value is kept and put back for the tests
  // that follow.
  const MSystem::LanguageType saved = MSystem::g_languageTarget;
  for (const MSystem::LanguageType language : {MSystem::LANGUAGE_ENGLISH, MSystem::LANGUAGE_JAPANESE}) {
    MSystem::g_languageTarget = language;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.text) Write(c.name, c.text);
      PlacedErrors printed;
      const int32_t before = vm->GetMessageCount();
      // Both languages use the same machine and the same files, which shows that the language is
      // looked up at the time of the load.
      EXPECT_EQ(vm->LoadScriptFile(c.text ? Path(c.name).c_str() : u"missing.ks", &printed), nullptr);
      const KSVirtualMachine::Message* error = vm->GetLastError();
      ASSERT_NE(error, nullptr);
      ASSERT_FALSE(printed.reports.empty());
      const std::u16string wanted = language == MSystem::LANGUAGE_ENGLISH ? c.english : c.stored;
      const std::u16string message = Text(error->message);
      // A search is used because missing.ks gives only the end of its message; the quoted file
      // name comes before it.
      EXPECT_NE(message.find(wanted), std::u16string::npos) << std::string(message.begin(), message.end());
      EXPECT_EQ(printed.reports[0].message, message);
      // The machine's list holds the stored text in both rounds, so the entry can differ from the
      // last error, which follows the language.
      EXPECT_NE(Text(vm->GetMessage(before)->message).find(c.stored), std::u16string::npos);
    }
  }
  MSystem::g_languageTarget = saved;
}

TEST_F(LoadingTest, AHostStopsARunawayLoadFromAnotherThread) {
  // A backstop only: a stop that never arrives ends as a time-out, and fails.
  vm->SetRunTimeLimit(300000);
  std::atomic<bool> done{false};
  // Written by the runner without a lock, so it may be read only after join. done is atomic
  // because this thread polls it while the runner is still going.
  KSScript* script = nullptr;
  PlacedErrors printed;
  std::thread runner([&] {
    script = vm->LoadScriptText(u"var turns = 0;\nwhile (true) { turns++; }", nullptr, &printed);
    done = true;
  });
  // StopScripts answers how many runs it stopped. The runner may not have entered its script yet,
  // in which case the answer is 0, so the call is repeated until it reaches one.
  EXPECT_TRUE(test_support::Eventually("a load to stop", [&] { return vm->StopScripts() > 0; }));
  EXPECT_TRUE(test_support::Eventually("the stopped load to return", [&] { return done.load(); }));
  runner.join();
  EXPECT_EQ(script, nullptr);
  EXPECT_EQ(vm->GetLastLoadResult(), KSVirtualMachine::kLoadStopped);
  ASSERT_NE(vm->GetLastError(), nullptr);
  EXPECT_EQ(Text(vm->GetLastError()->message), u"スクリプトの実行が止められました");
  ASSERT_FALSE(printed.reports.empty());
  // The stop ends the run, so its report is looked for at the end of the list and not at the
  // start.
  EXPECT_EQ(printed.reports.back().message, Text(vm->GetLastError()->message));
  // Nothing runs now; the machine's own context is not stopped. (The stop
  // may have come before the script's first statement: how far it got is
  // not asked.)
  EXPECT_EQ(vm->StopScripts(), 0);
  EXPECT_EQ(Eval(u"1 + 1"), u"2");
  vm->SetRunTimeLimit(-1);
  // A stop applies to the runs it met and is not remembered: a load started afterwards finishes.
  EXPECT_NE(vm->LoadScriptText(u"var after = 1;", nullptr, nullptr), nullptr);
}

TEST_F(LoadingTest, ALoadPastTheRunTimeLimitEndsTimedOut) {
  // A loop, and calls without a loop that would take for ever.
  const char16_t* runaways[] = {
      u"while (true) {}",
      u"function twice(n) { if (n > 0) { twice(n - 1); twice(n - 1); } }\ntwice(60);",
  };
  vm->SetRunTimeLimit(20);
  // twice(60) makes 2^61 - 1 calls but is never more than 61 deep, so the time limit has to end it
  // and not the call-depth limit. It has no loop either, so the time must also be checked on
  // calls.
  for (const char16_t* text : runaways) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    EXPECT_EQ(vm->LoadScriptText(text, nullptr, nullptr), nullptr);
    EXPECT_EQ(vm->GetLastLoadResult(), KSVirtualMachine::kLoadTimedOut);
    ASSERT_NE(vm->GetLastError(), nullptr);
    EXPECT_EQ(Text(vm->GetLastError()->message), u"スクリプトの実行が制限時間を過ぎたため中断しました");
  }
  // A script that ends well within the limit is not touched.
  vm->SetRunTimeLimit(600000);
  EXPECT_NE(vm->LoadScriptText(u"var sum = 0; for (var i = 0; i < 1000; i++) { sum += i; }", nullptr, nullptr),
            nullptr);
  EXPECT_EQ(vm->GetLastLoadResult(), KSVirtualMachine::kLoadDone);
  // The sum of 0 to 999 is 499500, so the loop ran to its end.
  EXPECT_EQ(Eval(u"sum"), u"499500");
}

TEST_F(LoadingTest, AJumpAtTheTopLevelEndsOnlyThatScript) {
  for (const char16_t* text : {u"var a = 1; break; a = 2;", u"continue;", u"return 4;"}) {
    ASSERT_NE(vm->CompileScript(ctx, text, u"jump.ks"), nullptr);
    // A jump with nothing around it to catch it must not leave its state in the context, or the
    // next script run there would be cut short too.
    EXPECT_EQ(ctx->GetControlState(), kStateNormal);
  }
  // The break came before the second assignment, so a keeps its first value.
  EXPECT_EQ(Eval(u"a"), u"1");
  ASSERT_NE(vm->CompileScript(ctx, u"var b = 5;", u"next.ks"), nullptr);
  EXPECT_EQ(Eval(u"b"), u"5");
}

TEST_F(LoadingTest, AClassDefinedByTwoFilesIsRefused) {
  EXPECT_NE(vm->CompileScript(ctx, u"class Twice { }", u"one.ks"), nullptr);
  EXPECT_FALSE(ctx->HasException());
  // The script is still returned and the clash is reported as an exception, so a host that looks
  // at the pointer alone would miss it.
  EXPECT_NE(vm->CompileScript(ctx, u"var Twice = 1;", u"two.ks"), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"Twice は二重定義です");
  ctx->ClearException();
}

TEST_F(LoadingTest, ImportLoadsOncePerMachine) {
  Write("lib.ks", "var loads = 0; loads = loads + 1;\n");
  vm->AddIncludePath(std::u16string(dir.Path().begin(), dir.Path().end()).c_str());
  // The second import differs only in letter case and is taken as the script already loaded, as in
  // FindScript.
  ASSERT_NE(vm->CompileScript(ctx, u"import \"lib.ks\"; import \"LIB.KS\";", u"main.ks"), nullptr);
  EXPECT_FALSE(ctx->HasException()) << std::string(PendingMessage(ctx).begin(), PendingMessage(ctx).end());
  EXPECT_EQ(Eval(u"loads"), u"1");
  vm->CompileScript(ctx, u"import \"missing.ks\";", u"other.ks");
  // A failed import raises in the importing context, whereas a failed LoadScript leaves the
  // context without an exception.
  EXPECT_EQ(PendingMessage(ctx), u"missing.ks を読み込めませんでした");
  ctx->ClearException();
}

// A function stored from a script outlives the script's replacement under
// the same name.
TEST_F(LoadingTest, AFunctionOutlivesItsReplacedScript) {
  ASSERT_NE(vm->CompileScript(ctx, u"var kept = function(x) { var y = x * 2; return y + 1; };", u"same.ks"),
            nullptr);
  // The same name makes this script take the first one's place. kept still needs the code of the
  // old one: 20 * 2 + 1 gives 41.
  ASSERT_NE(vm->CompileScript(ctx, u"var other = 0;", u"same.ks"), nullptr);
  EXPECT_EQ(Eval(u"kept(20)"), u"41");
}

// The native side of X.m. data is the number given when the callback was bound, and a missing,
// null or non-integer argument counts as 0. The result is a new object whose count goes to the
// caller.
KSObject* Twice(KSContext* context, uintptr_t data, KSObject*, KSObject** arguments, int32_t count) {
  int64_t value = 0;
  if (count > 0 && arguments[0]) arguments[0]->AsInteger(value);
  return context->NewInteger(value * 2 + static_cast<int64_t>(data), kIntegerInt64);
}

TEST_F(LoadingTest, NativeCallbacksBindByPath) {
  ASSERT_NE(vm->CompileScript(ctx, u"class X { native int m(int a); var field = 1; }", u"n.ks"), nullptr);
  ASSERT_FALSE(ctx->HasException()) << std::string(PendingMessage(ctx).begin(), PendingMessage(ctx).end());
  struct Case {
    const char16_t* path;
    bool failed;
  };
  const Case cases[] = {
      {u"X..m", true}, {u"X.field", true}, {u"X.nothing", true}, {u"", true}, {u"X.m extra", true},
      {u"X::m", false}, {u"X.m", false},
  };
  for (const Case& c : cases) {
    // The call answers true for failure, hence the column's name. A member that is no function, a
    // name that does not exist, an empty path and trailing text are refused; both "::" and "." are
    // accepted, and binding the same function twice succeeds.
    EXPECT_EQ(vm->BindNativeFunction(vm, ctx, c.path, &Twice, 100), c.failed) << (&c - cases);
  }
  // 4 * 2 + 100 gives 108, so both the argument and the bound data reached the callback.
  EXPECT_EQ(Eval(u"new X().m(4)"), u"108");
}

TEST_F(LoadingTest, AFinaliserThatKeepsThisRunsOnce) {
  ASSERT_NE(vm->CompileScript(ctx,
                              u"var saved = null; var runs = 0;\n"
                              u"class F { var v = 5; function finalize() { runs++; saved = this; } }\n",
                              u"fin.ks"),
            nullptr);
  ASSERT_FALSE(ctx->HasException());
  // The new object is dropped when the expression ends, which runs its finaliser. That stores this
  // in saved, so the object must live on with its members intact.
  EXPECT_EQ(Eval(u"new F() != null"), u"true");
  EXPECT_EQ(Eval(u"runs"), u"1");
  EXPECT_EQ(Eval(u"saved.v"), u"5");
  EXPECT_EQ(Eval(u"saved.v = 6"), u"6");
  EXPECT_EQ(Eval(u"saved = null"), u"null");
  // Clearing saved dropped the object for the second time. The count stays at 1 because a
  // finaliser that has run is not run again.
  EXPECT_EQ(Eval(u"runs"), u"1");
}

// Unbounded script recursion stops at the call limit on a script thread
// too, whose stack is smaller than the main thread's.
struct RecursionResult {
  std::u16string message;
  std::atomic<bool> done{false};
};

void RecurseOnThread(KSThread*, KSContext* context, void* argument) {
  auto* result = static_cast<RecursionResult*>(argument);
  // The thread has its own context, and the exception lives there, so the message is copied out
  // before it is cleared. done is set last, after the copy is complete.
  KSObject* value = context->EvaluateText(u"f()", nullptr, nullptr);
  context->ReleaseObject(value);
  result->message = PendingMessage(context);
  context->ClearException();
  result->done = true;
}

TEST_F(LoadingTest, RecursionIsRefusedOnAScriptThread) {
  ASSERT_NE(vm->CompileScript(ctx, u"function f() { return f(); }", u"rec.ks"), nullptr);
  // The main thread goes first, so that both stacks are shown to reach the same limit with the
  // same message.
  EXPECT_EQ(Eval(u"f()"), std::u16string(u"!") + kMessageCallDepth);
  RecursionResult result;
  auto* thread = new KSThread(vm, nullptr, nullptr);
  ASSERT_EQ(thread->Start(&RecurseOnThread, &result), 0);
  // result lies on this function's stack and the thread writes to it, so the wait must succeed
  // before result is read or goes out of scope.
  EXPECT_EQ(thread->WaitForEnd(60000), 0);
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.message, kMessageCallDepth);
  KSObject::ReleaseWithoutContext(thread);
}

TEST_F(LoadingTest, StaticFunctionsAndScriptsAreCalledFromTheHost) {
  ASSERT_NE(vm->CompileScript(ctx, u"class S { static var twice(x) { return x * 2; } }\n"
                                   u"function add(a, b) { return a + b; }",
                              u"host.ks"),
            nullptr);
  KSClass* cls = vm->FindClass(u"S");
  if (!cls) cls = ctx->GetClassByPath(u"S");
  ASSERT_NE(cls, nullptr);
  KSObject* three = ctx->NewInteger(3, kIntegerInt64);
  KSObject* four = ctx->NewInteger(4, kIntegerInt64);
  KSObject* args[] = {three, four};
  // The count of 1 passes three alone, although the array holds two objects.
  KSObject* result = cls->InvokeByName(ctx, u"twice", args, 1, 0, nullptr);
  EXPECT_EQ(ObjectText(result), u"6");
  ctx->ReleaseObject(result);
  bool matched = true;
  // With a flag to fill in, a missing function is reported by setting it to false; with a null
  // flag, as in the next call, it is raised as an exception.
  EXPECT_EQ(cls->InvokeByName(ctx, u"none", args, 1, 0, &matched), nullptr);
  EXPECT_FALSE(matched);
  EXPECT_EQ(cls->InvokeByName(ctx, u"none", args, 1, 0, nullptr), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"none 関数が見つかりません");
  ctx->ClearException();
  KSObject* add = vm->GetMember(ctx, u"add");
  ASSERT_NE(add, nullptr);
  CollectedErrors errors;
  result = ctx->ExecuteScript(add, nullptr, args, 2, &errors);
  EXPECT_EQ(ObjectText(result), u"7");
  ctx->ReleaseObject(result);
  // The count is one more than the array holds, but add takes two parameters, so the call is
  // refused before the third is read. The error goes to the receiver and the context is left
  // without an exception.
  EXPECT_EQ(ctx->ExecuteScript(add, nullptr, args, 3, &errors), nullptr);
  EXPECT_FALSE(ctx->HasException());
  ASSERT_EQ(errors.messages.size(), 1u);
  EXPECT_EQ(errors.messages[0], u"関数の呼び出しで引数がプロトタイプに一致しません");
  // Counts that lie about the argument vector are refused, not read.
  KSFunctionPrototype* prototype = ks_cast<KSFunctionObject>(add->GetObject())->GetPrototype(0);
  for (int32_t count : {-1, 2}) {
    // The two bad pairs are a real array with a count of -1 and a null array with a count of 2.
    EXPECT_EQ(ctx->CallPrototype(prototype, nullptr, count < 0 ? args : nullptr, count, 0), nullptr);
    EXPECT_EQ(PendingMessage(ctx), u"関数の呼び出しで引数がプロトタイプに一致しません");
    ctx->ClearException();
  }
  EXPECT_EQ(ctx->InvokeFunction(add, nullptr, nullptr, 2, 0, nullptr), nullptr);
  ctx->ClearException();
  ctx->ReleaseObject(add);
  ctx->ReleaseObject(three);
  ctx->ReleaseObject(four);
}

TEST_F(LoadingTest, ScriptsThatImportEachOtherLoadOnce) {
  // Loading a.ks reaches b.ks, which asks for a.ks while it is still running and then for itself.
  // Both requests must find the script already entered under its name, or the imports would never
  // end.
  Write("a.ks", "import \"b.ks\"; var fromA = 1;\n");
  Write("b.ks", "import \"a.ks\"; import \"b.ks\"; var fromB = 2;\n");
  vm->AddIncludePath(std::u16string(dir.Path().begin(), dir.Path().end()).c_str());
  ASSERT_NE(vm->LoadScript(ctx, u"a.ks"), nullptr);
  EXPECT_FALSE(ctx->HasException()) << std::string(PendingMessage(ctx).begin(), PendingMessage(ctx).end());
  // fromB was set first, since b.ks ran inside the import at the head of a.ks; 1 + 2 gives 3.
  EXPECT_EQ(Eval(u"fromA + fromB"), u"3");
  EXPECT_NE(vm->FindScript(u"b.ks"), nullptr);
}

TEST_F(LoadingTest, NamesOutsideTheBasicPlaneWork) {
  // Each of the two names is a single character that takes two UTF-16 units, so the scanner must
  // join the pair before deciding whether it may stand in a name.
  ASSERT_NE(vm->CompileScript(ctx, u"var \U0002000B = 5; function \U0001F600(x) { return x + 1; }", u"plane.ks"),
            nullptr);
  EXPECT_FALSE(ctx->HasException()) << std::string(PendingMessage(ctx).begin(), PendingMessage(ctx).end());
  EXPECT_EQ(Eval(u"\U0001F600(\U0002000B)"), u"6");
}

// Each finaliser drops a new object whose finaliser runs in turn: the
// chain is worked off one after another, not nested on the stack.
TEST_F(LoadingTest, AChainOfFinalisersRunsWithoutNesting) {
  ASSERT_NE(vm->CompileScript(ctx, u"var made = 0; class F { function finalize() { if (made++ < 100000) new F(); } }",
                              u"chain.ks"),
            nullptr);
  EXPECT_EQ(Eval(u"new F() != null"), u"true");
  // The finalisers that see 0 to 99999 each make one more object. The last sees 100000 and makes
  // none, but its increment still counts, which gives 100001.
  EXPECT_EQ(Eval(u"made"), u"100001");
}

TEST_F(LoadingTest, ExpressionScriptsKeepTheirValueOrFail) {
  KSExpressionScript* good = vm->NewExpressionScript(u"6 * 7", nullptr);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(ObjectText(good->GetValue()), u"42");
  // The script is given back through Discard; the value read above belongs to it and is not
  // released separately.
  good->Discard();
  // An expression that raises while it is evaluated gives no script at all, so there is nothing to
  // discard.
  EXPECT_EQ(vm->NewExpressionScript(u"undefinedName + 1", nullptr), nullptr);
}

}  // namespace

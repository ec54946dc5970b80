// StringParser, XMLDocument and XMLDocParser as every machine declares
// them: scripts compiled against the declared classes and run, their
// results compared here; files written by scripts read back.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/classes/vantor_xml_script_classes.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_string.h"

namespace vantor_xml_script_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// Widens byte by byte, which is right for ASCII only; paths and file contents passed through here
// must keep to it.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class VantorXMLScript : public MachineFixture {
 protected:
  // The statements compiled as a function returning type and run.
  LContext::CallResult Run(const std::u16string& text, const LType& type) {
    LString messages;
    LPtr<LFunctionObj> function = LCompiler::CompileStatementsAsFunc(*m_vm, LString(text), type, nullptr, &messages);
    if (!function) {
      ADD_FAILURE() << "not compiled: " << LString(text).ToMultiByte() << "\n" << messages.ToMultiByte();
      // The empty result lets the caller go on after the failure is recorded; Text then finds no
      // string object and returns its placeholder.
      return {};
    }
    // The local LPtr drops its reference when Run returns, so another is counted for the raw
    // pointer handed to Keep.
    LPtr<LFunctionObj>::AddRef(function.Ptr());
    Keep(function.Ptr());
    return m_context->SyncCallFunction(function.Ptr(), nullptr, 0);
  }
  int64_t Long(const std::u16string& text) {
    const LContext::CallResult result = Run(text, LType(typeInt64));
    EXPECT_FALSE(result.exception) << LString(text).ToMultiByte();
    // The slot is reread as a signed number so that negative results such as -101 compare
    // correctly. Scripts turn booleans into 1 or 0 themselves, because the function is compiled to
    // return a long.
    return int64_t(result.value.m_slot);
  }
  std::u16string Text(const std::u16string& text) {
    const LContext::CallResult result = Run(text, LType(m_vm->GetStringClass()));
    EXPECT_FALSE(result.exception) << LString(text).ToMultiByte();
    auto* string = dynamic_cast<LStringObj*>(result.value.m_object.Ptr());
    // The cast gives null for a missing object as well as for one of another class, so a script
    // that returns null fails here instead of being dereferenced.
    if (!string) {
      ADD_FAILURE() << "no String from " << LString(text).ToMultiByte();
      return u"?";
    }
    return std::u16string(string->m_text);
  }
  // The statements end in the exception named, with the null-pointer text.
  void ExpectNullPointer(const std::u16string& text) {
    const LContext::CallResult result = Run(text, LType(typeInt64));
    // A failed ASSERT leaves this helper alone, so a test looping over scripts still runs the
    // remaining ones.
    ASSERT_TRUE(result.exception) << LString(text).ToMultiByte();
    EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException");
    auto* exception = dynamic_cast<LExceptionObj*>(result.exception.Ptr());
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->m_message, u"null ポインタを参照しています");
  }
  LClass* Class(const char16_t* name) { return m_vm->m_globalNamespace->GetLocalClassAs(name); }
};

TEST_F(VantorXMLScript, EveryDeclaredMethodIsBoundToItsNative) {
  LClass* stringParser = Class(u"StringParser");
  LClass* document = Class(u"XMLDocument");
  LClass* parser = Class(u"XMLDocParser");
  ASSERT_NE(stringParser, nullptr);
  ASSERT_NE(document, nullptr);
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(stringParser->GetSuperClass(), m_vm->GetNativeObjectClass());
  EXPECT_EQ(document->GetSuperClass(), m_vm->GetNativeObjectClass());
  EXPECT_EQ(parser->GetSuperClass(), stringParser);
  // The numbers count the methods a class declares itself. The function table of XMLDocParser also
  // holds what it inherits from StringParser, so the loop below skips entries with another owner.
  // Declaring or removing a method means changing the number here.
  struct Expected {
    LClass* cls;
    size_t methods;
  } classes[] = {{stringParser, 28}, {document, 32}, {parser, 15}};
  for (const Expected& expected : classes) {
    size_t own = 0;
    for (const LPtr<LFunctionObj>& function : expected.cls->m_functionTable.m_functions) {
      // Table slots may be empty, hence the null test before the owner is read.
      if (!function || function->m_ownerClass != expected.cls) continue;
      own++;
      LString name;
      function->GetNativeName(name);
      EXPECT_TRUE(function->m_native) << name.ToMultiByte();
    }
    EXPECT_EQ(own, expected.methods) << LString(expected.cls->m_name).ToMultiByte();
  }
  // The static methods are the class's own functions.
  for (const char16_t* name : {u"isCharSpace", u"encodeStringLiteral", u"decodeStringLiteral"}) {
    // Static methods are looked up through the function list by name, apart from the function
    // table walked above.
    LFunctionList* list = stringParser->GetFunctionListAs(name);
    ASSERT_NE(list, nullptr) << LString(name).ToMultiByte();
    ASSERT_EQ(list->m_functions.size(), 1u);
    EXPECT_TRUE(list->m_functions[0]->m_native) << LString(name).ToMultiByte();
  }
  EXPECT_EQ(Long(u"return StringParser.isCharSpace(32) && !StringParser.isCharSpace(65) ? 1 : 0;"), 1);
  // A round trip checks both directions without fixing what the encoded form looks like.
  EXPECT_EQ(Text(u"return StringParser.decodeStringLiteral(StringParser.encodeStringLiteral(\"a\\tb\"));"),
            u"a\tb");
  // The parser's two := follow the two it inherits.
  std::vector<std::u16string> assignments;
  // FindVariation gives the table indices of the overloads of one name. If it gives null the list
  // stays empty and the comparison below fails.
  if (const std::vector<int32_t>* indices = parser->m_functionTable.FindVariation(u"operator :="))
    for (int32_t index : *indices) {
      LFunctionObj* function = parser->m_functionTable.m_functions[size_t(index)].Ptr();
      if (function->m_ownerClass != parser) continue;
      LString name;
      function->GetNativeName(name);
      assignments.push_back(name);
    }
  EXPECT_EQ(assignments, (std::vector<std::u16string>{u"XMLDocParser.operator :=.2", u"XMLDocParser.operator :=.3"}));
}

TEST_F(VantorXMLScript, MachinesMadeOnSeveralThreadsEachDeclareTheirOwnClasses) {
  constexpr int kThreads = 4;
  // The vector has its full size before the threads start, so each thread writes its own slot and
  // needs no lock.
  std::vector<LVirtualMachine*> machines(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    threads.emplace_back([&machines, i] {
      auto* machine = new LVirtualMachine();
      machine->Initialize();
      machines[size_t(i)] = machine;
    });
  }
  // All threads must be joined before the slots are read.
  for (std::thread& thread : threads) thread.join();
  // The set starts with the class of the fixture's machine. A failed insert therefore means that
  // two machines share a class object, whether among the new ones or with the fixture.
  std::set<LClass*> seen{Class(u"XMLDocParser")};
  for (LVirtualMachine* machine : machines) {
    ASSERT_NE(machine, nullptr);
    LClass* parser = machine->m_globalNamespace->GetLocalClassAs(u"XMLDocParser");
    ASSERT_NE(parser, nullptr);
    EXPECT_TRUE(seen.insert(parser).second);
    const std::vector<int32_t>* indices = parser->m_functionTable.FindVariation(u"parseDocument");
    ASSERT_NE(indices, nullptr);
    EXPECT_TRUE(parser->m_functionTable.m_functions[size_t(indices->front())]->m_native);
  }
  // A machine sharing another's classes sees the same declarations.
  auto* sharing = new LVirtualMachine();
  sharing->InitializeFrom(machines[0]);
  EXPECT_EQ(sharing->GetClassAs(u"XMLDocParser"), machines[0]->GetClassAs(u"XMLDocParser"));
  // The sharing machine goes first, while the machine whose classes it uses still exists.
  LPtr<LVirtualMachine>::Release(sharing);
  for (LVirtualMachine* machine : machines) LPtr<LVirtualMachine>::Release(machine);
}

TEST_F(VantorXMLScript, DeclaringTheClassesAgainIsRefused) {
  LString messages;
  // The fixture's machine already has these classes, so a second declaration must give a positive
  // result and explain itself in the messages.
  EXPECT_GT(DeclareXMLScriptClasses(*m_vm, &messages), 0);
  EXPECT_FALSE(messages.empty());
}

TEST_F(VantorXMLScript, AMisspeltNativeStaysUnboundAndRaisesWhenCalled) {
  // No native exists under the misspelt name getErrorCont, although the declaration itself is
  // valid script.
  LSourceFile source(
      u"class Misspelt extends XMLDocParser {\n"
      u"  public native long getErrorCont();\n"
      u"}\n");
  LString messages;
  {
    LCompilerToReceiveOutput compiler(m_vm, &source, [&messages](const LString& line) { messages += line; });
    compiler.CompileSource(&source);
    // A native method without an implementation is no compile error; it shows only in the null
    // m_native below and in the exception on the call.
    EXPECT_EQ(compiler.m_nErrors, 0) << messages.ToMultiByte();
  }
  LClass* misspelt = Class(u"Misspelt");
  ASSERT_NE(misspelt, nullptr);
  const std::vector<int32_t>* indices = misspelt->m_functionTable.FindVariation(u"getErrorCont");
  ASSERT_NE(indices, nullptr);
  ASSERT_EQ(indices->size(), 1u);
  EXPECT_FALSE(misspelt->m_functionTable.m_functions[size_t((*indices)[0])]->m_native);
  const LContext::CallResult result = Run(u"Misspelt m = Misspelt(); return m.getErrorCont();",
                                          LType(typeInt64));
  ASSERT_TRUE(result.exception);
  auto* exception = dynamic_cast<LExceptionObj*>(result.exception.Ptr());
  ASSERT_NE(exception, nullptr);
  // The compiled call names the function before the machine's text.
  const std::u16string message = exception->m_message;
  EXPECT_NE(message.find(u"getErrorCont"), std::u16string::npos) << LString(message).ToMultiByte();
  EXPECT_NE(message.find(u"関数の実装が存在しません"), std::u16string::npos) << LString(message).ToMultiByte();
}

TEST_F(VantorXMLScript, DocumentMethods) {
  struct Case {
    const char16_t* script;
    int64_t expected;
  };
  // Several checks are packed into the decimal digits of one number. Four hits worth 1, 10, 100
  // and 1000 make 1111, and a lost digit names the check that failed. In the findElement row the
  // children are b, b, c, b: the search from 2 gives 3, the one from the start gives 0, and 3 * 10
  // + 0 = 30. In the findElementPtr row the child is at 0, while the stranger and null both give
  // -1, so 0 - 1 - 100 = -101.
  const Case cases[] = {
      {u"return XMLDocument.typeDocument * 100000 + XMLDocument.typeElement * 10000 + "
       u"XMLDocument.typeDeclaration * 1000 + XMLDocument.typeText * 100 + XMLDocument.typeCDATA * 10 + "
       u"XMLDocument.typeComment;",
       12345},
      // Out of range indices give null; removing at -1 changes nothing.
      {u"XMLDocument d = XMLDocument(); d.addElement(XMLDocument()); d.removeElementAt(-1);"
       u"return (d.getElementAt(-1) == null ? 1 : 0) + (d.getElementAt(1) == null ? 10 : 0)"
       u" + (d.getElementAt(0) != null ? 100 : 0) + d.getElementCount() * 1000;",
       1111},
      {u"XMLDocument d = XMLDocument(); d.createTagAs(\"a\");"
       u"return (d.getTagAs(\"b\") == null ? 1 : 0) + (d.getTagAs(\"a\") != null ? 10 : 0);",
       11},
      // Default node types of setTag and setText.
      {u"XMLDocument d = XMLDocument(); d.setTag(\"item\"); return d.getType();", 1},
      {u"XMLDocument d = XMLDocument(); d.setText(\"x\"); return d.getType();", 3},
      {u"XMLDocument d = XMLDocument(); d.setTag(\"item\", 5); return d.getType();", 5},
      // Attribute defaults and radix.
      {u"XMLDocument d = XMLDocument(); return d.getAttrInteger(\"none\", -1, 10);", -1},
      {u"XMLDocument d = XMLDocument(); d.setAttrString(\"n\", \"zz\"); return d.getAttrInteger(\"n\", -1);", -1},
      {u"XMLDocument d = XMLDocument(); d.setAttrString(\"n\", \"1F\"); return d.getAttrInteger(\"n\", -1, 16);", 31},
      {u"XMLDocument d = XMLDocument(); d.setAttrInteger(\"n\", 255, 16); return d.getAttrInteger(\"n\", 0, 16);", 255},
      {u"XMLDocument d = XMLDocument(); return d.getAttrInteger(\"none\");", 0},
      // findElement from the third child.
      {u"XMLDocument d = XMLDocument(); XMLDocument b = XMLDocument(); b.setTag(\"b\");"
       u"XMLDocument c = XMLDocument(); c.setTag(\"c\");"
       u"d.addElement(b); d.addElement(XMLDocument(b)); d.addElement(c); d.addElement(XMLDocument(b));"
       u"return d.findElement(1, \"b\", 2) * 10 + d.findElement(1, \"b\");",
       30},
      {u"XMLDocument d = XMLDocument(); XMLDocument b = XMLDocument(); d.addElement(b);"
       u"return d.findElementPtr(b) * 10 + d.findElementPtr(XMLDocument()) + d.findElementPtr(null) * 100;",
       -101},
      // A node beneath itself is refused.
      {u"XMLDocument d = XMLDocument(); XMLDocument c = d.createTagAs(\"c\"); c.addElement(d);"
       u"return c.getElementCount();",
       0},
      {u"XMLDocument d = XMLDocument(); d.createTagPathAs(\"a>b\");"
       u"return d.getTagPathAs(\"a>b\") .getType() * 10 + d.getTagAs(\"a\").getElementCount();",
       11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.script).ToMultiByte());
    EXPECT_EQ(Long(c.script), c.expected);
  }
}

TEST_F(VantorXMLScript, AssignmentCopiesAttributesAndSharesChildren) {
  // Reads as four parts: a keeps its own k of 1, b has 2, the y set through the child of b shows
  // up through a because both hold the same child, and the missing attribute gives the default.
  EXPECT_EQ(Text(u"XMLDocument a = XMLDocument(); a.setAttrString(\"k\", \"1\"); a.createTagAs(\"c\");"
                 u"XMLDocument b = XMLDocument(); b := a; b.setAttrString(\"k\", \"2\");"
                 u"b.getElementAt(0).setAttrString(\"s\", \"y\");"
                 u"return a.getAttrString(\"k\") + b.getAttrString(\"k\") + a.getElementAt(0).getAttrString(\"s\")"
                 u" + a.getAttrString(\"none\", \"-\");"),
            u"12y-");
}

TEST_F(VantorXMLScript, MissingNodesThrowNullPointer) {
  // The missing node comes from a path that does not exist, a path with an empty last step, a
  // plain null or a parser with nothing to read. It is used in turn as the target of a call, as an
  // argument and as the right side of an assignment. The closing return 0 satisfies the return
  // type and must not be reached.
  const char16_t* const scripts[] = {
      u"XMLDocument d = XMLDocument(); return d.getTagPathAs(\"a>b\").getType();",
      u"XMLDocument d = XMLDocument(); d.getTagPathAs(\"a\").setTag(\"x\"); return 0;",
      u"XMLDocument d = XMLDocument(); d.addElement(d.getTagPathAs(\"none\")); return 0;",
      u"XMLDocument d = XMLDocument(); d.addElement(null); return 0;",
      u"XMLDocument d = XMLDocument(); d := d.createTagPathAs(\"a>\"); return 0;",
      u"XMLDocParser p = XMLDocParser(); p.serializeToString(p.parseElement()); return 0;",
  };
  for (const char16_t* script : scripts) {
    SCOPED_TRACE(LString(script).ToMultiByte());
    ExpectNullPointer(script);
  }
}

TEST_F(VantorXMLScript, ParserReadsAndReportsErrors) {
  // The result joins the two tags, the error count 0 and the number of top-level nodes, 1.
  EXPECT_EQ(Text(u"XMLDocParser p = XMLDocParser(\"<a><b/></a>\"); XMLDocument d = p.parseDocument();"
                 u"XMLDocument a = d.getElementAt(0);"
                 u"return a.getTag() + a.getElementAt(0).getTag() + p.getErrorCount() + d.getElementCount();"),
            u"ab01");
  // The stored error text ends each message with a line break, which the expected string has to
  // include.
  EXPECT_EQ(Text(u"XMLDocParser p = XMLDocParser(\"<a></b>\"); p.parseDocument();"
                 u"return p.getErrorCount() + \":\" + p.getErrorMessage();"),
            u"1:<a> と </b> が対応していません\n");
  // A new text resets the count, the messages stay; a copy takes both.
  EXPECT_EQ(Text(u"XMLDocParser p = XMLDocParser(\"<a></b>\"); p.parseDocument(); p := \"<c/>\";"
                 u"XMLDocParser q = XMLDocParser(); XMLDocParser r = XMLDocParser(\"<x></y>\"); r.parseDocument();"
                 u"q := r;"
                 u"return p.getErrorCount() + p.getErrorMessage() + q.getErrorCount() + q.getErrorMessage();"),
            u"0<a> と </b> が対応していません\n1<x> と </y> が対応していません\n");
  // The flag is worth 10 before the new text and 1 after it, so 10 means it was set and then
  // cleared by the assignment.
  EXPECT_EQ(Long(u"XMLDocParser p = XMLDocParser(); p.setStrictText(true); long was = p.isStrictText() ? 10 : 0;"
                 u"p := \"<a/>\"; return was + (p.isStrictText() ? 1 : 0);"),
            10);
  // Top-level nodes one by one, then an object without node.
  EXPECT_EQ(Text(u"XMLDocParser p = XMLDocParser(\"<a/>x<b/>\"); String s = \"\";"
                 u"for (int i = 0; i < 3; i++) { XMLDocument e = p.parseElement(); s = s + e.getType() + e.getTag() + e.getText() + \";\"; }"
                 u"return s;"),
            u"1a;3x;1b;");
  // The second parseElement finds the end of the text. Its result raises the exception once
  // getType is called on it.
  ExpectNullPointer(u"XMLDocParser p = XMLDocParser(\"<a/>\"); p.parseElement(); return p.parseElement().getType();");
  // The StringParser methods move the same reader.
  EXPECT_EQ(Text(u"XMLDocParser p = XMLDocParser(\"<a/><b/>\"); p.seekIndex(4);"
                 u"return p.parseDocument().getElementAt(0).getTag() + p.getIndex() + p.toString();"),
            u"b8<a/><b/>");
}

TEST_F(VantorXMLScript, WritingFollowsTheStrictFlag) {
  // The source has no white space between tags, so any line break in the output comes from the
  // writer.
  const std::u16string build =
      u"XMLDocParser p = XMLDocParser(\"<a><b>t</b></a><c/>\"); XMLDocument d = p.parseDocument();";
  const std::u16string loose = Text(build + u"return p.serializeToString(d);");
  // The flag is set after parsing, so both outputs come from equal trees and differ by the writing
  // alone.
  const std::u16string strict = Text(build + u"p.setStrictText(true); return p.serializeToString(d);");
  EXPECT_EQ(strict.find_first_of(u"\r\n"), std::u16string::npos) << LString(strict).ToMultiByte();
  EXPECT_NE(strict.find(u"<b>t</b>"), std::u16string::npos);
  // Without two characters the subtraction in the next check would wrap around.
  ASSERT_GE(loose.size(), 2u);
  EXPECT_EQ(loose.substr(loose.size() - 2), u"\r\n");
  EXPECT_NE(loose.find(u"</a>\r\n<c"), std::u16string::npos) << LString(loose).ToMultiByte();
  // The real line break is written as a reference, which a loose reader keeps. The break and tab
  // after it are layout, which a loose reader drops, so the text reads back as it was.
  EXPECT_EQ(Text(u"XMLDocParser p = XMLDocParser(); return p.encodeXMLString(\"one\\ntwo\", \"\\t\");"),
            u"one&#10;\r\n\ttwo");
  // A strict reader would keep layout as part of the text, so here the reference stands without
  // any.
  EXPECT_EQ(Text(u"XMLDocParser p = XMLDocParser(); p.setStrictText(true);"
                 u"return p.encodeXMLString(\"one\\ntwo\", \"\\t\");"),
            u"one&#10;two");
  EXPECT_EQ(Text(u"XMLDocParser p = XMLDocParser(); return p.encodeXMLString(\"a<b\") + p.decodeXMLString(\"x &amp; y\");"),
            u"a&lt;bx & y");
}

TEST_F(VantorXMLScript, FilesWrittenAndRead) {
  TempDir temp;
  const std::string saved = temp.Path() + "/saved.xml";
  const std::string streamed = temp.Path() + "/streamed.xml";
  const std::string input = temp.Path() + "/input.xml";
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // script opens it.
  std::ofstream(input, std::ios::binary) << "<?xml version=\"1.0\"?><root k=\"v\"><leaf/></root>";
  const std::u16string build =
      u"XMLDocParser p = XMLDocParser(\"<a x=\\\"1\\\"><b/></a>\"); XMLDocument d = p.parseDocument();";
  // The in-memory text is the yardstick for both files, so this test does not depend on the exact
  // layout.
  const std::u16string expected = Text(build + u"return p.serializeToString(d);");
  // The path is pasted into a script string literal and must hold no quotes or backslashes. Each
  // call runs as a separate function, so the parser and document are built anew.
  EXPECT_EQ(Long(build + u"return p.saveToFile(\"" + U16(saved) + u"\", d) ? 1 : 0;"), 1);
  // The script closes the file itself, so that the content is there when it is read back below.
  EXPECT_EQ(Long(build + u"File f = File(\"" + U16(streamed) + u"\", File.modeCreate);"
                 u"p.serialize(f.outStream(), d); f.close(); return 0;"),
            0);
  // Binary mode keeps the \r\n pairs of the writer unchanged for the comparison.
  auto read = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return U16(text.str());
  };
  EXPECT_EQ(read(saved), expected);
  EXPECT_EQ(read(streamed), expected);
  // A folder that is not there, with a file in its place.
  EXPECT_EQ(Long(build + u"return p.saveToFile(\"" + U16(input) + u"/x.xml\", d) ? 1 : 0;"), 0);
  // A File that was never opened has no usable stream, and writing to it raises the exception
  // instead of giving a false result.
  ExpectNullPointer(build + u"p.serialize(File().outStream(), d); return 0;");
  // The declaration counts as a top-level node, so root is at index 1. The result joins the type 2
  // of the declaration, the tag root, the value v, the tag leaf and the error count 0.
  EXPECT_EQ(Text(u"XMLDocParser p = XMLDocParser(); if (!p.loadTextFile(\"" + U16(input) + u"\")) return \"none\";"
                 u"XMLDocument d = p.parseDocument(); XMLDocument root = d.getElementAt(1);"
                 u"return d.getElementAt(0).getType() + root.getTag() + root.getAttrString(\"k\")"
                 u" + root.getElementAt(0).getTag() + p.getErrorCount();"),
            u"2rootvleaf0");
  // An absent file is reported by the return value, not by an exception.
  EXPECT_EQ(Long(u"XMLDocParser p = XMLDocParser(); return p.loadTextFile(\"" + U16(temp.Path()) +
                 u"/absent.xml\") ? 1 : 0;"),
            0);
}

}  // namespace

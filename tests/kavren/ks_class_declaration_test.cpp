/*
 * Checks the text a class gives as its own declaration, against exact strings and golden files.
 * Scripted cases go through Declaration, which compiles and runs a script and asks the class it
 * returns for its text. Other cases build classes by hand with the fixture's ctx and vm, or call
 * the formatting functions of KSClass directly. Texts pass through U16, so that the comparisons
 * work on standard strings. On a golden mismatch SaveActual keeps the text that was produced.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kavren/ks_class.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_namespace.h"
#include "kavren/ks_number.h"
#include "kavren/ks_script.h"
#include "kavren/ks_string.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren_test_support.h"
#include "support/test_data.h"
#include "system/s_parser_error.h"


namespace ks_class_declaration_test {
using namespace Kavren;
using kavren_test::MachineTest;

std::u16string U16(const MSystem::SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

// Encodes one char16_t at a time. A unit of 0x800 or more gives three bytes: 0x3042 becomes 0xE3,
// 0x81, 0x82, from its top four, middle six and low six bits.
std::string Utf8(const std::u16string& s) {
  MSystem::SString text(s.c_str(), static_cast<int32_t>(s.size()));
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
    else { out += static_cast<char>(0xE0 | (c >> 12)); out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
  }
  return out;
}

class DeclarationTest : public MachineTest {
 protected:
  // Runs the script, whose return gives a class, and answers that class's
  // declaration ("<no class>" otherwise).
  std::u16string Declaration(const char16_t* text) {
    // The script starts with one reference, held here, so both the compile failure path and the
    // normal path must release it.
    auto* script = new KSScript;
    KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    if (script->CompileParser(ctx, parser, &tracer) != 0) {
      script->Release();
      return u"<compile error>";
    }
    KSCodeStream stream(script, 0, -1);
    KSObject* value = ctx->RunCode(stream, nullptr);
    std::u16string out = u"<no class>";
    // The kind is tested before the static_cast, since a script may return anything. The text is
    // copied into out before the value is released, because that release may drop the last
    // reference to the class.
    if (value && value->GetObject() && value->GetObject()->GetKind() == kKindClass)
      out = U16(static_cast<KSClass*>(value->GetObject())->GetDeclarationText(ctx));
    ctx->ClearException();
    ctx->ReleaseObject(value);
    script->Release();
    return out;
  }
};

std::u16string Golden(const char* name) {
  const std::string bytes = ReadTestData(std::string("kavren/") + name);
  MSystem::SString text;
  text.SetUTF8(bytes.data(), static_cast<int32_t>(bytes.size()));
  return U16(text);
}

// Writes the text of a failed comparison to a file beside the golden one,
// for review.
void SaveActual(const char* name, const std::u16string& text) {
  // Binary mode keeps the text's own CR LF pairs. A text mode stream on Windows would write each
  // LF as CR LF and make the saved file differ from what was compared.
  std::ofstream(TestDataPath(std::string("kavren/") + name).string() + ".actual", std::ios::binary) << Utf8(text);
}

TEST_F(DeclarationTest, DerivedClassWithAConstantStringAndInheritedMethods) {
  const std::u16string text = Declaration(
      u"class A { void wait() {} void wait(long timeout) {} }\n"
      u"class B extends A { static const int N = 100; int m = 16; int k = 17; String s = \"a\\\"b\"; }\n"
      u"return B;");
  const std::u16string golden = Golden("declaration_b.txt");
  // A non-fatal check, so that a mismatch still reaches the SaveActual call below and the later
  // checks still run.
  EXPECT_EQ(text, golden);
  if (text != golden) SaveActual("declaration_b.txt", text);
  EXPECT_EQ(text.rfind(u"class B\textends A\r\n{\r\n", 0), 0u);
  const size_t n = text.find(u"\tpublic static const int N = 100 /* 0x0064 */ ;\r\n");
  ASSERT_NE(n, std::u16string::npos);
  EXPECT_LT(n, text.find(u"\tpublic const String toString(  ) ;\r\n"));
  // 16 is the largest positive value printed without a hexadecimal comment and 17 the first with
  // one, so m and k sit on either side of the limit.
  EXPECT_NE(text.find(u"\tpublic int m = 16 ;\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"\tpublic int k = 17 /* 0x0011 */ ;\r\n"), std::u16string::npos);
  // The script source reads "a\"b", so the value is a, a quote and b. The declaration puts quotes
  // around that raw value and does not escape the inner one.
  EXPECT_NE(text.find(u"\tpublic String s = \"a\"b\" ;\r\n"), std::u16string::npos);
  // Overloads of one method share a line: the prototypes follow each other with nothing between
  // them, and only the last is closed by the semicolon.
  EXPECT_NE(text.find(u"\tpublic void wait(  )public void wait( long timeout ) ;\r\n"), std::u16string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), u"\r\n}");
}

TEST_F(DeclarationTest, InterfacesAndANestedClassIndentedOnEveryLine) {
  KSClass* object = vm->FindClass(u"Object");
  KSClass* classClass = vm->FindClass(u"Class");
  auto* first = new KSClass(classClass, u"I", 0);
  auto* second = new KSClass(classClass, u"J", 0);
  auto* cls = new KSClass(classClass, u"C", 0);
  first->Initialize(ctx);
  second->Initialize(ctx);
  cls->SetBaseClass(ctx, object);
  cls->Initialize(ctx);
  // Interfaces are printed in the order they are added, so swapping these two calls would give "J,
  // I".
  cls->AddInterface(ctx, first);
  cls->AddInterface(ctx, second);
  const std::u16string text = U16(cls->GetDeclarationText(ctx));
  EXPECT_EQ(text.rfind(u"class C\textends Object\timplements I, J\r\n{\r\n", 0), 0u) << Utf8(text);
  ctx->ReleaseObject(cls);
  ctx->ReleaseObject(second);
  ctx->ReleaseObject(first);

  MSystem::SString out;
  KSClass::AppendIndented(out, MSystem::SString(u"line one\r\nline two"));
  // The tab goes at the start of the text and after every LF, so the CR before an LF stays at the
  // end of its line.
  EXPECT_EQ(U16(out), u"\tline one\r\n\tline two");
  out = MSystem::SString();
  KSClass::AppendIndented(out, MSystem::SString(u"ends\n"));
  // A final LF opens one more line, which gets its tab although nothing follows it.
  EXPECT_EQ(U16(out), u"\tends\n\t");
  // A class as a member value prints whole: every line of it indented.
  out = MSystem::SString();
  // The static attribute passed here leaves no trace at the start: a class value begins with its
  // own heading instead of modifiers and a type.
  KSClass::FormatMember(ctx, out, u"Object", object, kAttributeStatic);
  const std::u16string whole = U16(out);
  EXPECT_EQ(whole.rfind(u"class Object\r\n{\r\n", 0), 0u) << Utf8(whole);
  MSystem::SString indented;
  KSClass::AppendIndented(indented, out);
  const std::u16string lines = U16(indented);
  // The first pass looks at index 0. Each later pass starts on an LF and steps over it, so the
  // character tested is the first of the next line.
  for (size_t at = 0; at != std::u16string::npos; at = lines.find(u'\n', at)) {
    if (at) ++at;
    EXPECT_EQ(lines[at], u'\t');
  }
}

TEST_F(DeclarationTest, HexadecimalCommentsFollowTheIntegerType) {
  struct Case {
    int64_t value;
    int32_t type;  // 5 int, 7 long
    const char16_t* text;
  };
  // Values from -16 to 16 stay bare. Above that the digits are padded to four, then to eight, and
  // larger values take as many as they need, such as nine for 0x123456789. For negative values the
  // type sets the width: -17 has eight digits as an int and sixteen as a long.
  const Case cases[] = {
      {16, 5, u"16"},
      {17, 5, u"17 /* 0x0011 */"},
      {100, 7, u"100 /* 0x0064 */"},
      {65535, 5, u"65535 /* 0xffff */"},
      {65536, 5, u"65536 /* 0x00010000 */"},
      {2147483648LL, 7, u"2147483648 /* 0x80000000 */"},
      {0x123456789LL, 7, u"4886718345 /* 0x123456789 */"},
      {-16, 5, u"-16"},
      {-17, 5, u"-17 /* 0xffffffef */"},
      {-17, 7, u"-17 /* 0xffffffffffffffef */"},
  };
  for (const Case& c : cases) {
    KSObject* value = ctx->NewInteger(c.value, c.type);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(U16(KSClass::FormatInitialValue(value)), c.text) << c.value << " type " << c.type;
    ctx->ReleaseObject(value);
  }
}

TEST_F(DeclarationTest, ModifiersPrototypesAndClasslessValues) {
  struct Bits {
    uint32_t bits;
    const char16_t* text;
  };
  // The low two bits choose the access, and 3 falls back to public. The higher bits add words in a
  // fixed order: 0x500 is 0x100 for static plus 0x400 for const.
  const Bits modifiers[] = {
      {0, u"public"},
      {1, u"protected"},
      {2, u"private"},
      {3, u"public"},
      {0x1F02, u"private static abstract const native synchronized"},
      {0x500, u"public static const"},
  };
  for (const Bits& m : modifiers) EXPECT_EQ(U16(KSClass::FormatModifiers(m.bits)), m.text) << m.bits;

  KSFunctionPrototype prototype;
  prototype.SetReturnType(vm->FindClass(u"int"));
  prototype.AddParameter(vm->FindClass(u"String"), u"s");
  struct Flags {
    int32_t flags;
    uint32_t bits;
    const char16_t* text;
  };
  // FormatModifiers would turn 0x402 into "private const", yet the first row prints neither word.
  // The static of the second row does come from the member bits, through 0x100.
  const Flags flags[] = {
      {0, 0x402, u"public int f( String s )"},  // member access and const are the prototype's to give
      {0x10, 0x100, u"public static synchronized int f( String s )"},
      {0x20 | 0x100, 0, u"protected const int f( String s )"},
      {0x40 | 0x200, 0x800, u"private abstract native int f( String s )"},
  };
  for (const Flags& f : flags) {
    prototype.SetFlags(f.flags);
    MSystem::SString out;
    KSClass::FormatPrototype(out, u"f", &prototype, f.bits);
    EXPECT_EQ(U16(out), f.text) << f.flags;
  }
  // A prototype without a return type is printed as void.
  prototype.SetReturnType(nullptr);
  prototype.SetFlags(0);
  MSystem::SString out;
  KSClass::FormatPrototype(out, u"g", &prototype, 0);
  EXPECT_EQ(U16(out), u"public void g( String s )");

  // A value without a class prints only its modifiers.
  auto* bare = new KSNamespace(nullptr, 0, nullptr, nullptr);
  out = MSystem::SString();
  KSClass::FormatMember(ctx, out, u"x", bare, kAttributeStatic | kAttributeConst);
  EXPECT_EQ(U16(out), u"public static const");
  ctx->ReleaseObject(bare);
  out = MSystem::SString();
  // With no value at all nothing is appended, not even the modifiers.
  KSClass::FormatMember(ctx, out, u"x", nullptr, 0);
  EXPECT_EQ(U16(out), u"");
}

TEST_F(DeclarationTest, AClassHoldingItselfIsNamedNotPrintedAgain) {
  auto* cls = new KSClass(vm->FindClass(u"Class"), u"Self", 0);
  cls->SetBaseClass(ctx, vm->FindClass(u"Object"));
  cls->Initialize(ctx);
  ctx->ReleaseObject(cls->CreateMember(ctx, u"me", KSObject::AddRef(cls)));  // taken over
  const std::u16string text = U16(cls->GetDeclarationText(ctx));
  EXPECT_EQ(text.rfind(u"class Self\textends Object\r\n{\r\n\tclass Self ;\r\n", 0), 0u) << Utf8(text);
  // The search from index 1 skips the heading, so the next "class Self" must be the one on the
  // member line. The 1 added accounts for the tab before it.
  EXPECT_EQ(text.find(u"class Self", 1), text.find(u"\tclass Self ;") + 1);
  // The member holds a reference to its own class, so it has to go first. Otherwise the release
  // below could not bring the count to zero.
  ctx->ReleaseObject(cls->DeleteMember(ctx, u"me"));  // the cycle
  ctx->ReleaseObject(cls);
}

TEST_F(DeclarationTest, LongChainsOfNestedClassesAndNamesOutsideTheBmp) {
  // Each class holds the next as a static member: the text stops nesting
  // at a bounded depth and names the rest.
  KSClass* classClass = vm->FindClass(u"Class");
  std::vector<KSClass*> chain;
  for (int i = 0; i < 2000; ++i) {
    // The character beyond the BMP takes two char16_t units, so each name is four units long. The
    // last letter runs from a to z and then starts again.
    std::u16string name = u"N\U0001F600" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    auto* cls = new KSClass(classClass, name.c_str(), 0);
    cls->Initialize(ctx);
    // The added reference goes to the member while the vector keeps the original, so every class
    // after the first is held twice.
    if (!chain.empty()) ctx->ReleaseObject(chain.back()->CreateMember(ctx, u"next", KSObject::AddRef(cls)));
    chain.push_back(cls);
  }
  const std::u16string text = U16(chain.front()->GetDeclarationText(ctx));
  EXPECT_EQ(text.rfind(u"class N\U0001F600a\textends Object\r\n{\r\n\tclass N\U0001F600a.N\U0001F600b\textends Object\r\n", 0), 0u);
  // Each printed body opens with one brace line, so counting those lines gives the nesting depth:
  // 64 bodies for 2000 classes.
  size_t opened = 0;
  for (size_t at = text.find(u"{\r\n"); at != std::u16string::npos; at = text.find(u"{\r\n", at + 1)) ++opened;
  EXPECT_EQ(opened, 64u);
  // Going from the back, each class has already lost the vector's reference when its predecessor's
  // member is deleted. The classes therefore go one by one, not in a single nested release from
  // the front.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    ctx->ReleaseObject((*it)->DeleteMember(ctx, u"next"));
    ctx->ReleaseObject(*it);
  }
}

TEST_F(DeclarationTest, MachineDeclarationsOfTheCoreMatchTheGoldenText) {
  kavren_test::TextSink sink;
  vm->WriteDeclarations(&sink);
  // A null sink is accepted. The call comes before the text is read, so output that strayed into
  // the first sink would show up in the comparison.
  vm->WriteDeclarations(nullptr);
  const std::u16string text = sink.Text();
  const std::u16string golden = Golden("declarations_core.txt");
  EXPECT_EQ(text, golden);
  if (text != golden) SaveActual("declarations_core.txt", text);
  EXPECT_NE(text.find(u";\r\n\r\nclass Object\r\n{\r\n"), std::u16string::npos);
}

}  // namespace

// A script thread editing a native holder (XMLDocument, XMLDocParser,
// StringParser, File, OutputStream) while another reads it: the natives
// guard the holders, so nothing a script does with its own objects
// corrupts engine memory (the sanitizer sees any use after free). The
// heaps' counts come back where they were (the fixture checks them).
#include <string>
#include <thread>

#include "compiler/vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_holder_threads_test {

// Each test compiles script source that defines a maker, an editor and a reader, then passes their
// names to Race. What the reader returns depends on how the threads interleave, so only exceptions
// are checked, not values.
class VantorHolderThreads : public FunctionFixture {
 protected:
  // editor(holder, n) and reader(holder, n) run at once on two threads,
  // each in a context of its own, over the holder made(); both end
  // without an exception.
  void Race(const char16_t* make, const char16_t* editor, const char16_t* reader) {
    LFunctionObj* made = Global(make);
    LFunctionObj* edit = Global(editor);
    LFunctionObj* read = Global(reader);
    // A failed ASSERT leaves Race alone, not the test that called it, so a later Race in the same
    // test still runs.
    ASSERT_TRUE(made && edit && read) << LString(Text()).ToMultiByte();
    const LContext::CallResult holder = Run(made);
    ASSERT_FALSE(holder.exception);
    ASSERT_TRUE(holder.value.m_object);
    // The lambda captures by reference and the threads write through pointers to locals, so both
    // joins must come before Race returns. Both argument lists name the one object in holder,
    // which keeps its reference until then.
    const auto run = [&](LFunctionObj* function, bool* failed) {
      LContext context(m_vm);
      context.SetCurrent();
      // The second argument is the scripts' loop count. Nothing lines the threads up at the start,
      // so it has to be large enough for their loops to overlap.
      const LValue arguments[] = {holder.value, LValue(typeInt64, 3000)};
      *failed = bool(context.SyncCallFunction(function, arguments, 2).exception);
      // Cleared before context goes out of scope, so the thread is not left with a current context
      // that no longer exists.
      LContext::SetCurrent(nullptr);
    };
    // One flag per thread, so neither write races with the other; they are read only after the
    // joins.
    bool editFailed = false, readFailed = false;
    std::thread editing(run, edit, &editFailed);
    std::thread reading(run, read, &readFailed);
    editing.join();
    reading.join();
    EXPECT_FALSE(editFailed) << LString(editor).ToMultiByte();
    EXPECT_FALSE(readFailed) << LString(reader).ToMultiByte();
  }
};

TEST_F(VantorHolderThreads, AnXMLDocumentEditedWhileRead) {
  // The reader can arrive when the attribute or the child is absent, hence its "none" default and
  // the null test before getText. When it does get the child, it may read the text while the
  // editor is setting it.
  Source(u"XMLDocument make() { XMLDocument d = new XMLDocument(); d.setTag(\"root\"); return d; }\n"
         u"long edit(XMLDocument d, long n) { for (long i = 0; i < n; i++) { "
         u"d.setAttrString(\"a\", \"a value long enough to live on the heap\"); d.setAttrInteger(\"b\", i); "
         u"XMLDocument c = d.createTagAs(\"child\"); c.setText(\"text of the child element\"); "
         u"d.setTag(\"a tag long enough to live on the heap too\"); d.removeAttribute(\"a\"); "
         u"d.removeAllElements(); d.removeAllAttributes(); } return 0; }\n"
         u"long read(XMLDocument d, long n) { long k = 0; for (long i = 0; i < n; i++) { "
         u"String s = d.getAttrString(\"a\", \"none\"); String t = d.getTag(); k += d.getAttrInteger(\"b\"); "
         u"k += d.getElementCount(); XMLDocument e = d.getElementAt(0); XMLDocument f = d.getTagAs(\"child\"); "
         u"if (f != null) { String u = f.getText(); } } return k; }\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  Race(u"make", u"edit", u"read");
}

TEST_F(VantorHolderThreads, ParsersEditedWhileRead) {
  // The editor alternates long and short texts while both threads move the same parser's position,
  // so a position set under one text can meet another.
  Source(u"StringParser makeText() { return new StringParser(\"alpha beta gamma\"); }\n"
         u"long editText(StringParser p, long n) { for (long i = 0; i < n; i++) { "
         u"p := \"a text long enough to be moved on the heap when replaced\"; p := \"short\"; p.seekIndex(2); } "
         u"return 0; }\n"
         u"long readText(StringParser p, long n) { long k = 0; for (long i = 0; i < n; i++) { "
         u"String s = p.toString(); p.seekIndex(0); String t = p.nextToken(); k += p.nextChar(); } return k; }\n"
         u"XMLDocParser makeXML() { return new XMLDocParser(\"<a b='1'><c>text</c></a>\"); }\n"
         u"long editXML(XMLDocParser p, long n) { for (long i = 0; i < n; i++) { "
         u"p := \"<root x='a long attribute value here'><e>more text of an element</e></root>\"; "
         u"XMLDocument d = p.parseDocument(); } return 0; }\n"
         u"long readXML(XMLDocParser p, long n) { long k = 0; for (long i = 0; i < n; i++) { "
         u"p.seekIndex(0); XMLDocument d = p.parseDocument(); k += p.getErrorCount(); "
         u"String s = p.serializeToString(d); } return k; }\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // The two races run one after the other, each over a parser of its own.
  Race(u"makeText", u"editText", u"readText");
  Race(u"makeXML", u"editXML", u"readXML");
}

TEST_F(VantorHolderThreads, AFileAndItsStreamWrittenWhileRead) {
  // The stream is taken once and used in every round between direct writes to the same file. Each
  // function has its own byte array, so the threads share just the file and its position; the
  // closing seek(0) starts the next round's writes from the front.
  Source(u"File makeFile() { return File.makeBuffer(File.modeReadWrite); }\n"
         u"long writeFile(File f, long n) { byte b[256]; OutputStream s = f.outStream(); for (long i = 0; i < n; i++) { "
         u"f.write(b, 256); s.writeString(\"text through the stream\"); s << i; f.truncate(); f.seek(0); } "
         u"return 0; }\n"
         u"long readFile(File f, long n) { byte b[256]; long k = 0; for (long i = 0; i < n; i++) { f.seek(0); "
         u"k += f.read(b, 256); k += f.getLength(); k += f.getPosition(); } return k; }\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  Race(u"makeFile", u"writeFile", u"readFile");
}

}  // namespace
}  // namespace VantorCompilerTest

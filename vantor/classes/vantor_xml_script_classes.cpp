// The script declarations of StringParser, XMLDocument and XMLDocParser:
// one source text every machine compiles into its global namespace when it
// is initialised. Their methods are native and bind by name to the
// functions the native records registered.
#include "vantor/classes/vantor_xml_script_classes.h"

#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_trace.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

// Method order follows the native records (and the overload numbers the
// binding names carry).
const char16_t kXMLScriptClassesSource[] =
    u"class StringParser extends NativeObject {\n"
    u"  public native StringParser();\n"
    u"  public native StringParser(String text);\n"
    u"  public native StringParser operator := (StringParser parser);\n"
    u"  public native StringParser operator := (String text);\n"
    u"  public native String toString() const;\n"
    u"  public native boolean loadTextFile(String path);\n"
    u"  public native boolean readTextFile(File file);\n"
    u"  public native long getIndex();\n"
    u"  public native void seekIndex(int index);\n"
    u"  public native long skipIndex(int delta);\n"
    u"  public native boolean isEndOfString();\n"
    u"  public native long currentChar();\n"
    u"  public native long currentAt(int offset);\n"
    u"  public native long nextChar();\n"
    u"  public native boolean passSpace();\n"
    u"  public native long checkNextChars(String chars);\n"
    u"  public native long hasNextChars(String chars);\n"
    u"  public native boolean hasNextString(String str);\n"
    u"  public native boolean seekString(String str);\n"
    u"  public native boolean hasNextToken(String token);\n"
    u"  public native long passToken();\n"
    u"  public native String nextToken(int* type = null);\n"
    u"  public native String nextStringTermBySpace();\n"
    u"  public native String nextStringTermByChars(String chars, int* term = null);\n"
    u"  public native String nextLine(int* term = null);\n"
    u"  public native boolean passEnclosedString(int closing, String stops = \"\");\n"
    u"  public native String nextEnclosedString(int closing, String stops = \"\", byte* closed = null);\n"
    u"  public static native boolean isCharSpace(int c);\n"
    u"  public native Pointer findLineContainingIndexAt(int index, int separator = 10);\n"
    u"  public static native String encodeStringLiteral(String text);\n"
    u"  public static native String decodeStringLiteral(String text);\n"
    u"}\n"
    u"class XMLDocument extends NativeObject {\n"
    u"  public static const int typeDocument = 0;\n"
    u"  public static const int typeElement = 1;\n"
    u"  public static const int typeDeclaration = 2;\n"
    u"  public static const int typeText = 3;\n"
    u"  public static const int typeCDATA = 4;\n"
    u"  public static const int typeComment = 5;\n"
    u"  public native XMLDocument();\n"
    u"  public native XMLDocument(XMLDocument source);\n"
    u"  public native XMLDocument operator := (XMLDocument source);\n"
    u"  public native long getType();\n"
    u"  public native void setType(int type);\n"
    u"  public native String getTag();\n"
    u"  public native void setTag(String tag, int type = 1);\n"
    u"  public native String getText();\n"
    u"  public native void setText(String text, int type = 3);\n"
    u"  public native boolean hasAttribute(String name);\n"
    u"  public native boolean removeAttribute(String name);\n"
    u"  public native void removeAllAttributes();\n"
    u"  public native String getAttrString(String name, String def = null);\n"
    u"  public native long getAttrInteger(String name, long def = 0, int radix = 10);\n"
    u"  public native double getAttrNumber(String name, double def = 0);\n"
    u"  public native void setAttrString(String name, String value);\n"
    u"  public native void setAttrInteger(String name, long value, int radix = 10);\n"
    u"  public native void setAttrNumber(String name, double value);\n"
    u"  public native void addAttrOrder(String name);\n"
    u"  public native long getElementCount();\n"
    u"  public native XMLDocument getElementAt(int index);\n"
    u"  public native XMLDocument getTagAs(String tag, int start = 0);\n"
    u"  public native String getTextElement(int start = 0);\n"
    u"  public native long findElement(int type, String tag, int start = 0);\n"
    u"  public native long findElementPtr(XMLDocument element);\n"
    u"  public native void addElement(XMLDocument element);\n"
    u"  public native void insertElement(int index, XMLDocument element);\n"
    u"  public native XMLDocument createTagAs(String tag, int start = 0);\n"
    u"  public native void removeElementAt(int index);\n"
    u"  public native void removeAllElements();\n"
    u"  public native XMLDocument getTagPathAs(String path);\n"
    u"  public native XMLDocument createTagPathAs(String path);\n"
    u"}\n"
    u"class XMLDocParser extends StringParser {\n"
    u"  public native XMLDocParser();\n"
    u"  public native XMLDocParser(String text);\n"
    u"  public native XMLDocParser operator := (XMLDocParser parser);\n"
    u"  public native XMLDocParser operator := (String text);\n"
    u"  public native XMLDocument parseDocument();\n"
    u"  public native XMLDocument parseElement();\n"
    u"  public native long getErrorCount();\n"
    u"  public native String getErrorMessage();\n"
    u"  public native boolean saveToFile(String path, XMLDocument doc, int width = 256);\n"
    u"  public native void serialize(OutputStream s, XMLDocument doc, int width = 256);\n"
    u"  public native String serializeToString(XMLDocument doc, int width = 256);\n"
    u"  public native boolean isStrictText();\n"
    u"  public native void setStrictText(boolean strict);\n"
    u"  public native String encodeXMLString(String text, String indent = null);\n"
    u"  public native String decodeXMLString(String text);\n"
    u"}\n";

// Declares the three classes in one compilation. StringParser and XMLDocument stand ahead of
// XMLDocParser in the source, which extends the first and uses the second in its signatures. The
// parameter lists are a contract with the natives: each native reads its arguments in this order
// and width, "int" with NextInt32 and "long" with NextInt64, so changing a parameter here means
// changing the matching read. Defaults matter too, because the natives read optional arguments
// unconditionally: serializeToString(doc) relies on the declared width of 256.
int32_t DeclareXMLScriptClasses(LVirtualMachine& machine, LString* messages) {
  // Declared before the compiler, which receives its address. Locals are destroyed in reverse
  // order, so the source outlives the compiler that refers to it. The text itself is a constant
  // with static storage and needs no owner.
  LSourceFile source(kXMLScriptClassesSource);
  // The callback captures the messages pointer by value, so the caller's string must stay alive
  // until this function returns; the callback is not used after that, since the compiler is a
  // local. The machine is passed by address as well and is where the classes end up.
  LCompilerToReceiveOutput compiler(&machine, &source, [messages](const LString& line) {
    // A caller that does not want the text may pass null: the lines are then dropped, while the
    // error count is unaffected. Otherwise each line is appended to what the string already holds,
    // with a line feed after it, so lines "a" and "b" added to an empty string give "a\nb\n".
    if (messages) {
      *messages += line;
      *messages += u"\n";
    }
  });
  // Nothing is returned from this step to act on; errors show only in the compiler's counter and
  // in the lines sent to the callback. Method names must produce the names in the native record
  // tables. The two := overloads of XMLDocParser are registered with the suffixes _2 and _3,
  // following the two that StringParser declares, while its constructors start afresh with <init>
  // and <init>_1. Moving or adding an overload therefore calls for a matching change in the
  // records.
  compiler.CompileSource(&source);
  // Read only after compiling, when the counter is final. A caller should judge success by this
  // number and not by whether messages is empty, since it may have passed null or a string that
  // already held text.
  return compiler.m_nErrors;
}

}  // namespace Vantor

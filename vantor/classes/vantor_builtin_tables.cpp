// The native member and operator tables of the built-in classes, and the
// ImplementClass of each built-in class object. Routines not built yet are
// null: the functions are declared without body until the standard class
// library binds them.
#include "vantor/classes/vantor_container_natives.h"
#include "vantor/classes/vantor_object_natives.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/classes/vantor_string_natives.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

constexpr uint32_t ce = 1;
#define VANTOR_END_FUNCS {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}
#define VANTOR_END_OPS {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}

const LNativeFuncDesc kClassMembers[] = {
    {u"getName", NativeClassGetName, ce, u"public", u"String", u"", nullptr, nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kIntegerMembers[] = {
    {u"<init>", LIntegerObj::method_init, ce, u"public", u"void", u"long val", u"整数値で初期化します。", nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kDoubleMembers[] = {
    {u"<init>", LDoubleObj::method_init, ce, u"public", u"void", u"double val", u"浮動小数点値で初期化します。",
     nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kPointerMembers[] = {
    {u"copy", LPointerObj::method_copy, 0, u"public const", u"void", u"const void* pSrc, long bytes",
     u"pSrc から bytes バイトをこのポインタの位置へ複写します。", nullptr},
    {u"copyTo", LPointerObj::method_copyTo, 0, u"public const", u"void", u"Pointer pDst, long bytes",
     u"このポインタの位置から bytes バイトを pDst へ複写します。", nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kObjectMembers[] = {
    {u"finalize", nullptr, 0, u"private", u"void", u"", nullptr, nullptr},
    {u"getClass", NativeObjectGetClass, ce, u"public const", u"Class", u"", nullptr, nullptr},
    {u"toString", NativeObjectToString, ce, u"public const", u"String", u"", nullptr, nullptr},
    {u"notify", NativeObjectNotify, 0, u"public", u"void", u"",
     u"このオブジェクトに対して wait している１つのスレッドを起床させます。", nullptr},
    {u"notifyAll", NativeObjectNotifyAll, 0, u"public", u"void", u"",
     u"このオブジェクトに対して wait している全てのスレッドを起床させます。", nullptr},
    {u"wait", NativeObjectWait, 0, u"public", u"void", u"",
     u"このオブジェクトへの通知があるまでスレッドを待機状態（休止）にします。\n"
     u"呼び出し時にこのオブジェクトに対して synchronized 状態でなければなりません。",
     nullptr},
    {u"wait", NativeObjectWaitTimeout, 0, u"public", u"void", u"long timeout",
     u"<summary>このオブジェクトへの通知があるかタイムアウトするまでスレッドを待機状態（休止）にします。<br/>"
     u"呼び出し時にこのオブジェクトに対して synchronized 状態でなければなりません。</summary>\n"
     u"<param name=\"timeout\">ミリ秒単位でのタイムアウト時間</param>",
     nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kVantorMembers[] = {
    {u"<init>", NativeMachineConstructor, 0, u"public", u"void", u"Vantor ref = null", nullptr, nullptr},
    {u"release", NativeMachineRelease, 0, u"public", u"void", u"", nullptr, nullptr},
    VANTOR_END_FUNCS};

const LNativeOperatorDesc kObjectOperators[] = {
    {u"==", nullptr, 0x101, u"boolean", u"Object", nullptr, nullptr},
    {u"!=", nullptr, 0x101, u"boolean", u"Object", nullptr, nullptr},
    VANTOR_END_OPS};

const LNativeFuncDesc kStringMembers[] = {
    {u"<init>", LStringObj::method_init0, ce, u"public", u"void", u"String str", nullptr, nullptr},
    {u"<init>", LStringObj::method_init1, ce, u"public", u"void", u"uint8* utf8, long length = -1", nullptr, nullptr},
    {u"<init>", LStringObj::method_init2, ce, u"public", u"void", u"uint16* utf16, long length = -1", nullptr, nullptr},
    {u"<init>", LStringObj::method_init3, ce, u"public", u"void", u"uint32* utf32, long length = -1", nullptr, nullptr},
    {u"length", LStringObj::method_length, ce, u"public const", u"uint", u"", nullptr, nullptr},
    {u"left", LStringObj::method_left, ce, u"public const", u"String", u"long count", nullptr, nullptr},
    {u"right", LStringObj::method_right, ce, u"public const", u"String", u"long count", nullptr, nullptr},
    {u"middle", LStringObj::method_middle, ce, u"public const", u"String", u"long first, long count = -1", nullptr,
     nullptr},
    {u"find", LStringObj::method_find, ce, u"public const", u"int", u"String str, int first = 0", nullptr, nullptr},
    {u"upper", LStringObj::method_upper, ce, u"public const", u"String", u"", nullptr, nullptr},
    {u"lower", LStringObj::method_lower, ce, u"public const", u"String", u"", nullptr, nullptr},
    {u"trim", LStringObj::method_trim, ce, u"public const", u"String", u"", nullptr, nullptr},
    {u"chop", LStringObj::method_chop, ce, u"public const", u"String", u"long count", nullptr, nullptr},
    {u"charAt", LStringObj::method_charAt, ce, u"public const", u"uint", u"long index", nullptr, nullptr},
    {u"backAt", LStringObj::method_backAt, ce, u"public const", u"uint", u"long index", nullptr, nullptr},
    {u"replace", LStringObj::method_replace, ce, u"public const", u"String", u"Map map", nullptr, nullptr},
    {u"utf8", LStringObj::method_utf8, ce, u"public const", u"uint8*", u"", nullptr, nullptr},
    {u"utf16", LStringObj::method_utf16, ce, u"public const", u"uint16*", u"", nullptr, nullptr},
    {u"utf32", LStringObj::method_utf32, ce, u"public const", u"uint32*", u"", nullptr, nullptr},
    {u"asInteger", LStringObj::method_asInteger, ce, u"public const", u"long",
     u"boolean* pHasInteger = null, int radix = 10", nullptr, nullptr},
    {u"asNumber", LStringObj::method_asNumber, ce, u"public const", u"double", u"boolean* pHasNumber = null", nullptr,
     nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kStringStatics[] = {
    {u"integerOf", LStringObj::method_integerOf, ce, u"public static", u"String",
     u"long val, int prec = 0, int radix = 10", nullptr, nullptr},
    {u"numberOf", LStringObj::method_numberOf, ce, u"public static", u"String",
     u"double val, int prec = 0, boolean exp = false", nullptr, nullptr},
    VANTOR_END_FUNCS};

const LNativeOperatorDesc kStringOperators[] = {
    {u"==", OpStringEqual, 0x101, u"boolean", u"String", nullptr, u"Object"},
    {u"!=", OpStringNotEqual, 0x101, u"boolean", u"String", nullptr, u"Object"},
    {u"<", OpStringLess, 0x101, u"boolean", u"String", nullptr, nullptr},
    {u"<=", OpStringLessEqual, 0x101, u"boolean", u"String", nullptr, nullptr},
    {u">", OpStringGreater, 0x101, u"boolean", u"String", nullptr, nullptr},
    {u">=", OpStringGreaterEqual, 0x101, u"boolean", u"String", nullptr, nullptr},
    {u"+", OpStringAddString, 0x101, u"String", u"String", nullptr, nullptr},
    {u"+", OpStringAddLong, 0x101, u"String", u"long", nullptr, nullptr},
    {u"+", OpStringAddDouble, 0x101, u"String", u"double", nullptr, nullptr},
    {u"+", OpStringAddObject, 0x101, u"String", u"Object", nullptr, nullptr},
    {u"*", OpStringRepeat, 0x101, u"String", u"long", nullptr, nullptr},
    {u"/", OpStringSplit, 0x101, u"String[]", u"String", nullptr, nullptr},
    VANTOR_END_OPS};

const LNativeFuncDesc kStringBufMembers[] = {
    {u"<init>", LStringBufObj::method_init, ce, u"public", u"void", u"String str", nullptr, nullptr},
    {u"set", LStringBufObj::method_set, ce, u"public", u"StringBuf", u"String str", nullptr, nullptr},
    {u"setIntegerOf", LStringBufObj::method_setIntegerOf, ce, u"public", u"StringBuf",
     u"long val, int prec = 0, int radix = 10", nullptr, nullptr},
    {u"setNumberOf", LStringBufObj::method_setNumberOf, ce, u"public", u"StringBuf",
     u"double val, int prec = 0, boolean exp = true", nullptr, nullptr},
    {u"setAt", LStringBufObj::method_setAt, ce, u"public", u"void", u"long index, uint32 code", nullptr, nullptr},
    {u"resize", LStringBufObj::method_resize, ce, u"public", u"void", u"long length", nullptr, nullptr},
    VANTOR_END_FUNCS};

const LNativeOperatorDesc kStringBufOperators[] = {
    {u":=", OpStringBufAssign, 0x001, u"StringBuf", u"String", nullptr, nullptr},
    {u"+=", OpStringBufAppend, 0x001, u"StringBuf", u"String", nullptr, nullptr},
    VANTOR_END_OPS};

const LNativeFuncDesc kArrayMembers[] = {
    {u"length", LArrayObj::method_length, ce, u"public const", u"uint", u"", nullptr, nullptr},
    {u"add", LArrayObj::method_add, ce, u"public", u"uint", u"@Type obj", nullptr, u"Object obj"},
    {u"push", LArrayObj::method_add, ce, u"public", u"uint", u"@Type obj", nullptr, u"Object obj"},
    {u"pop", LArrayObj::method_pop, ce, u"public", u"@Type", u"", nullptr, nullptr},
    {u"insert", LArrayObj::method_insert, ce, u"public", u"void", u"long index, @Type obj", nullptr, u"long index, Object obj"},
    {u"merge", LArrayObj::method_merge, ce, u"public", u"void", u"long index, const @ArrayType src, long first = 0, long count =-1",
     nullptr, u"long index, const Array src, long first = 0, long count =-1"},
    {u"remove", LArrayObj::method_remove, ce, u"public", u"@Type", u"long index", nullptr, nullptr},
    {u"findPtr", LArrayObj::method_findPtr, ce, u"public", u"int", u"@Type obj", nullptr, u"Object obj"},
    {u"clear", LArrayObj::method_clear, ce, u"public", u"void", u"", nullptr, nullptr},
    VANTOR_END_FUNCS};

const LNativeOperatorDesc kArrayOperators[] = {
    {u":=", OpArrayAssign, 0x001, u"@ArrayType", u"@ArrayType", nullptr, u"Array"},
    {u"+=", OpArrayAppend, 0x001, u"@ArrayType", u"@Type", nullptr, u"Object"},
    {u"<<", OpArrayAppend, 0x001, u"@ArrayType", u"@Type", nullptr, u"Object"},
    {u"+", OpArrayAdd, 0x101, u"@ArrayType", u"@Type", nullptr, u"Object"},
    VANTOR_END_OPS};

const LNativeFuncDesc kMapMembers[] = {
    {u"size", LMapObj::method_size, ce, u"public const", u"uint", u"", nullptr, nullptr},
    {u"has", LMapObj::method_has, ce, u"public const", u"boolean", u"String key", nullptr, nullptr},
    {u"find", LMapObj::method_find, ce, u"public const", u"int", u"String key", nullptr, nullptr},
    {u"keyAt", LMapObj::method_keyAt, ce, u"public const", u"String", u"long index", nullptr, nullptr},
    {u"removeAt", LMapObj::method_removeAt, ce, u"public", u"@Type", u"long index", nullptr, nullptr},
    {u"removeAs", LMapObj::method_removeAs, ce, u"public", u"@Type", u"String key", nullptr, nullptr},
    VANTOR_END_FUNCS};

const LNativeOperatorDesc kMapOperators[] = {
    {u":=", OpMapAssign, 0x001, u"@MapType", u"@MapType", nullptr, u"Map"},
    VANTOR_END_OPS};

const LNativeFuncDesc kNativeObjectMembers[] = {
    {u"dispose", LNativeObj::method_dispose, 0, u"public", u"void", u"",
     u"保持しているネイティブオブジェクトを解放します。同じ実体を他のオブジェクトが参照している間は破棄されるとは限りません。",
     nullptr},
    VANTOR_END_FUNCS};

const LNativeOperatorDesc kNativeObjectOperators[] = {
    {u"==", OpNativeObjectEqual, 0x100, u"boolean", u"NativeObject", u"ネイティブオブジェクトが同じ実体の時 true になります。",
     nullptr},
    {u"!=", OpNativeObjectNotEqual, 0x100, u"boolean", u"NativeObject",
     u"ネイティブオブジェクトが同じ実体の時 false になります。", nullptr},
    VANTOR_END_OPS};

const LNativeFuncDesc kExceptionMembers[] = {
    {u"<init>", LExceptionObj::method_init, 0, u"public", u"void", u"String msg",
     u"<summary>例外オブジェクトを構築します。</summary>\n<param name=\"msg\">エラーメッセージ</param>", nullptr},
    {u"getThrownSource", LExceptionObj::method_getThrownSource, 0, u"public", u"String", u"long* lineNum",
     u"<summary>例外が送出されたソースファイル名と行番号を取得します。</summary>\n"
     u"<param name=\"lineNum\">行番号を受け取る long</param>\n<returns>ソースファイル名。情報がない時は null</returns>",
     nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kTaskMembers[] = {
    {u"begin", nullptr, 0, u"public", u"boolean", u"Function<@Type()> func", nullptr, u"Function<void()> func"},
    {u"proceed", nullptr, 0, u"public", u"boolean", u"long msecTimeout = 0", nullptr, nullptr},
    {u"isFinished", nullptr, 0, u"public const", u"boolean", u"", nullptr, nullptr},
    {u"waitFor", nullptr, 0, u"public", u"boolean", u"", nullptr, nullptr},
    {u"waitFor", nullptr, 0, u"public", u"boolean", u"long msecTimeout", nullptr, nullptr},
    {u"join", nullptr, 0, u"public", u"boolean", u"", nullptr, nullptr},
    {u"getReturned", nullptr, 0, u"public const", u"@Type", u"", nullptr, u""},
    {u"getUnhandledException", nullptr, 0, u"public const", u"Object", u"", nullptr, nullptr},
    {u"finish", nullptr, 0, u"public", u"void", u"", nullptr, nullptr},
    {u"throw", nullptr, 0, u"public", u"void", u"Object obj", nullptr, nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kTaskStatics[] = {
    {u"getCurrent", nullptr, 0, u"public static", u"Task", u"", nullptr, nullptr},
    {u"rest", nullptr, 0, u"public static", u"void", u"", nullptr, nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kThreadMembers[] = {
    {u"begin", nullptr, 0, u"public", u"boolean", u"Function<@Type()> func", nullptr, u"Function<void()> func"},
    {u"getReturned", nullptr, 0, u"public const", u"@Type", u"", nullptr, u""},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kThreadStatics[] = {
    {u"getCurrent", nullptr, 0, u"public static", u"Thread", u"", nullptr, nullptr},
    {u"sleep", nullptr, 0, u"public static", u"void", u"long msecTimeout", nullptr, nullptr},
    VANTOR_END_FUNCS};

#undef VANTOR_END_FUNCS
#undef VANTOR_END_OPS

// "@Type" (the element class's type, Object's for the generic container)
// and the container type of the class itself.
void DefineContainerTypes(LClass& cls, LClass* elementClass, const char16_t* containerName, LClass* container) {
  LVirtualMachine* machine = MachineOf(&cls);
  LClass* element = elementClass ? elementClass : (machine ? machine->GetObjectClass() : nullptr);
  cls.DefineTypeAs(u"@Type", LType(element));
  cls.DefineTypeAs(containerName, LType(container));
}

}  // namespace

void LClass::ImplementObjectClass() {
  ImplementNativeClass(
      LNativeClassDesc{kObjectMembers, nullptr, nullptr, kObjectOperators, u"全てのオブジェクトの基底クラスです。"});
}

void LVantorClass::ImplementClass() {
  ImplementNativeClass(LNativeClassDesc{kVantorMembers, nullptr, nullptr, nullptr, nullptr});
}

void LClassClass::ImplementClass() { AddNativeFunctions(kClassMembers); }

void LIntegerClass::ImplementClass() {
  AddNativeFunctions(kIntegerMembers);
  SetComment(u"符号あり64ビット整数を保持するクラスです");
}

void LDoubleClass::ImplementClass() {
  AddNativeFunctions(kDoubleMembers);
  SetComment(u"倍精度浮動小数点を保持するクラスです");
}

// Only the machine's "Pointer" imports the records: the typed pointer
// classes derive from it.
void LPointerClass::ImplementClass() {
  if (IsClassOfKind<LPointerClass>(m_superClass)) return;
  ImplementNativeClass(LNativeClassDesc{kPointerMembers, nullptr, nullptr, nullptr, u"ポインタの基底クラスです。"});
}

void LStringClass::ImplementClass() {
  ImplementNativeClass(LNativeClassDesc{kStringMembers, kStringStatics, nullptr, kStringOperators, nullptr});
  SetComment(u"静的な文字列を保持するクラスです");
}

void LStringBufClass::ImplementClass() {
  ImplementNativeClass(LNativeClassDesc{kStringBufMembers, nullptr, nullptr, kStringBufOperators, nullptr});
  SetComment(u"文字列を保持するクラスです");
}

// Object's description is loaded by the machine (ImplementObjectClass).
void LGenericObjClass::ImplementClass() {}

void LNativeObjClass::ImplementClass() {
  ImplementNativeClass(LNativeClassDesc{kNativeObjectMembers, nullptr, nullptr, kNativeObjectOperators,
                                        u"ネイティブオブジェクトを保持するオブジェクトです。"});
}

void LExceptionClass::ImplementClass() {
  ImplementNativeClass(
      LNativeClassDesc{kExceptionMembers, nullptr, nullptr, nullptr, u"例外オブジェクトの基底クラスです。"});
}

void LArrayClass::ImplementClass() {
  LVirtualMachine* machine = MachineOf(this);
  LClass* self = m_elementClass && machine ? machine->GetArrayClassOf(m_elementClass) : this;
  DefineContainerTypes(*this, m_elementClass, u"@ArrayType", self ? self : this);
  ImplementNativeClass(
      LNativeClassDesc{kArrayMembers, nullptr, nullptr, kArrayOperators, u"配列オブジェクトの基底クラスです。"});
  SetComment(u"配列を保持するクラスです");
}

void LMapClass::ImplementClass() {
  LVirtualMachine* machine = MachineOf(this);
  LClass* self = m_elementClass && machine ? machine->GetMapClassOf(m_elementClass) : this;
  DefineContainerTypes(*this, m_elementClass, u"@MapType", self ? self : this);
  ImplementNativeClass(LNativeClassDesc{kMapMembers, nullptr, nullptr, kMapOperators, nullptr});
  SetComment(u"辞書配列を保持するクラスです");
}

void LTaskClass::ImplementClass() {
  DefineTypeAs(u"@Type", m_resultType);
  ImplementNativeClass(LNativeClassDesc{kTaskMembers, kTaskStatics, nullptr, nullptr,
                                        u"軽量スレッドを実行するタスクオブジェクトの基底クラスです。"});
}

void LThreadClass::ImplementClass() {
  DefineTypeAs(u"@Type", m_resultType);
  ImplementNativeClass(LNativeClassDesc{kThreadMembers, kThreadStatics, nullptr, nullptr, nullptr});
}

}  // namespace Vantor

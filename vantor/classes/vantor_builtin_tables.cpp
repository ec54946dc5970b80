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
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Binds the script-visible members and operators of the built-in classes to their native routines,
// using constant tables whose text columns are declarations in the script language. The
// ImplementClass methods at the end hand these tables to ImplementNativeClass or
// AddNativeFunctions, which add them to the class object. Some signatures contain the placeholders
// @Type, @ArrayType or @MapType, so the array, map, task and thread classes define those names on
// themselves before they import their tables. The tables are shared: two array classes with
// different elements read the same rows and differ in what the placeholders stand for.
constexpr uint32_t ce = 1;
// A table is put into a class description without a row count, so an all-null row has to close it;
// without that row the import would run past the end. The eight values follow the columns of a
// function row: name, routine, a number, modifiers, result type, argument list, description, and a
// second argument list.
#define VANTOR_END_FUNCS {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}
// Operator rows have seven columns, one fewer than function rows, and so need a closing row of
// their own. The fourth and fifth columns are the result type and the type of the right operand.
#define VANTOR_END_OPS {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}

const LNativeFuncDesc kClassMembers[] = {
    {u"getName", NativeClassGetName, ce, u"public", u"String", u"", nullptr, nullptr},
    VANTOR_END_FUNCS};

// Rows named <init> are constructors. They declare void because the routine fills in an object and
// hands none back.
const LNativeFuncDesc kIntegerMembers[] = {
    {u"<init>", LIntegerObj::method_init, ce, u"public", u"void", u"long val", u"整数値で初期化します。", nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kDoubleMembers[] = {
    {u"<init>", LDoubleObj::method_init, ce, u"public", u"void", u"double val", u"浮動小数点値で初期化します。",
     nullptr},
    VANTOR_END_FUNCS};

// The two rows copy in opposite directions: copy writes to this pointer's position, copyTo reads
// from it. Both are declared const although copy changes the bytes pointed to, because the Pointer
// object itself keeps its position.
const LNativeFuncDesc kPointerMembers[] = {
    {u"copy", LPointerObj::method_copy, 0, u"public const", u"void", u"const void* pSrc, long bytes",
     u"pSrc から bytes バイトをこのポインタの位置へ複写します。", nullptr},
    {u"copyTo", LPointerObj::method_copyTo, 0, u"public const", u"void", u"Pointer pDst, long bytes",
     u"このポインタの位置から bytes バイトを pDst へ複写します。", nullptr},
    VANTOR_END_FUNCS};

// Overloads are separate rows under one name, each with its own routine and argument list. A call
// wait() goes to NativeObjectWait, while wait(500) goes to NativeObjectWaitTimeout with 500
// milliseconds.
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

// Failure is reported in two ways here, and callers must test for the right one: includeScript
// returns a count of errors, so 0 means success, while the compileAs functions return a function
// object, so null means failure. The result type in the name fixes the signature of that function,
// for example Function<double()> for compileAsNumber. In each of these rows errmsg may be left
// out, since it defaults to null.
const LNativeFuncDesc kVantorMembers[] = {
    {u"<init>", NativeMachineConstructor, 0, u"public", u"void", u"Vantor ref = null", nullptr, nullptr},
    {u"release", NativeMachineRelease, 0, u"public", u"void", u"", nullptr, nullptr},
    {u"includeScript", LVantorClass::method_includeScript, 0, u"public", u"int", u"String file, StringBuf errmsg = null",
     u"スクリプトファイルを仮想マシンに追加します。エラー数を返します。", nullptr},
    {u"compileAsInteger", LVantorClass::method_compileAsInteger, 0, u"public const", u"Function<long()>",
     u"String expr, StringBuf errmsg = null", u"式を long を返す関数にコンパイルします。エラー時は null です。", nullptr},
    {u"compileAsNumber", LVantorClass::method_compileAsNumber, 0, u"public const", u"Function<double()>",
     u"String expr, StringBuf errmsg = null", u"式を double を返す関数にコンパイルします。エラー時は null です。",
     nullptr},
    {u"compileAsObject", LVantorClass::method_compileAsObject, 0, u"public const", u"Function<Object()>",
     u"String expr, StringBuf errmsg = null",
     u"式を Object を返す関数にコンパイルします。エラー時は null です。"
     u"呼び出し元以外の仮想マシンのオブジェクトはクラス互換ではありません。",
     nullptr},
    {u"compileAsVoid", LVantorClass::method_compileAsVoid, 0, u"public const", u"Function<void()>",
     u"String statement, StringBuf errmsg = null", u"文を関数にコンパイルします。エラー時は null です。", nullptr},
    VANTOR_END_FUNCS};

// Static functions sit in a table of their own because the class description takes them in a
// separate position from the members. They work without a Vantor object: getCurrent finds the
// machine from the caller that is running.
const LNativeFuncDesc kVantorStatics[] = {
    {u"getCurrent", LVantorClass::method_getCurrent, 0, u"public static", u"Vantor", u"",
     u"呼び出し元を実行している仮想マシンを返します。", nullptr},
    {u"express", LVantorClass::method_express, 0, u"public static", u"String", u"Object obj, ulong flags = 0",
     u"オブジェクトを式の形式の文字列にします。null は \"null\" です。簡易な JSON エンコーダとして使えます。", nullptr},
    {u"evalConstExpr", LVantorClass::method_evalConstExpr, 0, u"public static", u"Object", u"String expr",
     u"定数式を評価します。数値はオブジェクトに格納して返します。簡易な JSON デコーダとして使えます。", nullptr},
    {u"traceLocalVars", LVantorClass::method_traceLocalVars, 0, u"public static", u"void", u"",
     u"現在のスタックのローカル変数を標準出力に書き出します。", nullptr},
    VANTOR_END_FUNCS};

// The value is given as source text, "1", next to its declared type uint64. A script passes this
// constant as the flags argument of express, whose default is 0, so JSON-compatible output has to
// be asked for.
const LNativeVariableDesc kVantorVariables[] = {
    {u"expressJSON", u"public static const", u"uint64", u"1", nullptr, u"express に JSON 互換の出力を求めます。"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

const LNativeOperatorDesc kObjectOperators[] = {
    {u"==", nullptr, 0x101, u"boolean", u"Object", nullptr, nullptr},
    {u"!=", nullptr, 0x101, u"boolean", u"Object", nullptr, nullptr},
    VANTOR_END_OPS};

// The type of the first argument picks the constructor, and the width of a pointer's units tells
// the encoding: uint8* is UTF-8, uint16* is UTF-16, uint32* is UTF-32. Apart from the constructors
// every row is const, so operations such as upper, trim or replace give their outcome as the
// returned String and leave the receiver alone. A new row that changed the text in place would
// break this rule; StringBuf has the rows for that.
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

// These build a String from a number without a receiver, the reverse of the members asInteger and
// asNumber. The radix defaults to 10 in both integerOf and asInteger, so a text written with
// another radix must be read back with the same one.
const LNativeFuncDesc kStringStatics[] = {
    {u"integerOf", LStringObj::method_integerOf, ce, u"public static", u"String",
     u"long val, int prec = 0, int radix = 10", nullptr, nullptr},
    {u"numberOf", LStringObj::method_numberOf, ce, u"public static", u"String",
     u"double val, int prec = 0, boolean exp = false", nullptr, nullptr},
    VANTOR_END_FUNCS};

// The right operand's type selects among rows with the same symbol: "a" + 1 takes OpStringAddLong,
// "a" + 1.5 takes OpStringAddDouble, and "a" + "b" takes OpStringAddString. The result type need
// not be String: the comparisons give boolean, and "/" gives an array, String[].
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

// The set functions are declared to return StringBuf, so calls can be chained, while setAt and
// resize return nothing. Note the default of exp: it is true in setNumberOf here but false in
// String.numberOf, so the same value passed to both without exp is not formatted under the same
// setting.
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

// Both rows take a String on the right and are declared to give a StringBuf, not a new String.
// Like the other assigning operators in these tables they carry 0x001 in the third column, where
// the String operators carry 0x101.
const LNativeOperatorDesc kStringBufOperators[] = {
    {u":=", OpStringBufAssign, 0x001, u"StringBuf", u"String", nullptr, nullptr},
    {u"+=", OpStringBufAppend, 0x001, u"StringBuf", u"String", nullptr, nullptr},
    VANTOR_END_OPS};

// add and push are two names for one routine, so a change to LArrayObj::method_add shows in both.
// The last column repeats the argument list with Object in place of @Type and Array in place of
// @ArrayType. When an argument that uses a placeholder is added or changed, both texts have to be
// kept in step.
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

// "+=" and "<<" share OpArrayAppend and append one element. "+" has its own routine and carries
// 0x101 instead of 0x001. The right operand of these three is an element, @Type, whereas ":="
// takes a whole array, @ArrayType.
const LNativeOperatorDesc kArrayOperators[] = {
    {u":=", OpArrayAssign, 0x001, u"@ArrayType", u"@ArrayType", nullptr, u"Array"},
    {u"+=", OpArrayAppend, 0x001, u"@ArrayType", u"@Type", nullptr, u"Object"},
    {u"<<", OpArrayAppend, 0x001, u"@ArrayType", u"@Type", nullptr, u"Object"},
    {u"+", OpArrayAdd, 0x101, u"@ArrayType", u"@Type", nullptr, u"Object"},
    VANTOR_END_OPS};

// Keys are String in each signature, so only the element type changes from one map class to
// another. Rows ending in At take an index and removeAs takes a key; both removals are declared to
// return the element type.
const LNativeFuncDesc kMapMembers[] = {
    {u"size", LMapObj::method_size, ce, u"public const", u"uint", u"", nullptr, nullptr},
    {u"has", LMapObj::method_has, ce, u"public const", u"boolean", u"String key", nullptr, nullptr},
    {u"find", LMapObj::method_find, ce, u"public const", u"int", u"String key", nullptr, nullptr},
    {u"keyAt", LMapObj::method_keyAt, ce, u"public const", u"String", u"long index", nullptr, nullptr},
    {u"removeAt", LMapObj::method_removeAt, ce, u"public", u"@Type", u"long index", nullptr, nullptr},
    {u"removeAs", LMapObj::method_removeAs, ce, u"public", u"@Type", u"String key", nullptr, nullptr},
    VANTOR_END_FUNCS};

// Assignment is the only operator maps add. Both sides are @MapType, so DefineContainerTypes must
// have given that name a meaning on the class before this row is imported.
const LNativeOperatorDesc kMapOperators[] = {
    {u":=", OpMapAssign, 0x001, u"@MapType", u"@MapType", nullptr, u"Map"},
    VANTOR_END_OPS};

const LNativeFuncDesc kNativeObjectMembers[] = {
    {u"dispose", LNativeObj::method_dispose, 0, u"public", u"void", u"",
     u"保持しているネイティブオブジェクトを解放します。同じ実体を他のオブジェクトが参照している間は破棄されるとは限りません。",
     nullptr},
    VANTOR_END_FUNCS};

// Equality here concerns the native object held, not the script object holding it, so two
// NativeObject instances that share one native object compare equal. These rows carry 0x100,
// unlike the comparisons of String and Object, which carry 0x101.
const LNativeOperatorDesc kNativeObjectOperators[] = {
    {u"==", OpNativeObjectEqual, 0x100, u"boolean", u"NativeObject", u"ネイティブオブジェクトが同じ実体の時 true になります。",
     nullptr},
    {u"!=", OpNativeObjectNotEqual, 0x100, u"boolean", u"NativeObject",
     u"ネイティブオブジェクトが同じ実体の時 false になります。", nullptr},
    VANTOR_END_OPS};

// getThrownSource has two results: the file name is returned, and the line number is written
// through the long pointer given by the caller. Names inside the param tags repeat those in the
// argument text, so renaming an argument means changing both.
const LNativeFuncDesc kExceptionMembers[] = {
    {u"<init>", LExceptionObj::method_init, 0, u"public", u"void", u"String msg",
     u"<summary>例外オブジェクトを構築します。</summary>\n<param name=\"msg\">エラーメッセージ</param>", nullptr},
    {u"getThrownSource", LExceptionObj::method_getThrownSource, 0, u"public", u"String", u"long* lineNum",
     u"<summary>例外が送出されたソースファイル名と行番号を取得します。</summary>\n"
     u"<param name=\"lineNum\">行番号を受け取る long</param>\n<returns>ソースファイル名。情報がない時は null</returns>",
     nullptr},
    VANTOR_END_FUNCS};

// waitFor() and join() are bound to the same routine, method_waitFor0; the form with a timeout has
// a routine of its own. The function given to begin and the value from getReturned are tied
// together by @Type: in a task whose result type is long, begin takes Function<long()> and
// getReturned gives long.
const LNativeFuncDesc kTaskMembers[] = {
    {u"begin", LTaskObj::method_begin, 0, u"public", u"boolean", u"Function<@Type()> func",
     u"タスクが実行する関数を設定して開始します。既に終了した場合には true を返します。", u"Function<void()> func"},
    {u"proceed", LTaskObj::method_proceed, 0, u"public", u"boolean", u"long msecTimeout = 0",
     u"<summary>タスクを最大 msecTimeout ミリ秒実行します。終了した場合には true を返します。</summary>\n"
     u"<param name=\"msecTimeout\">タイムアウト時間（システムによって大きすぎない値に制限されます）</param>",
     nullptr},
    {u"isFinished", LTaskObj::method_isFinished, 0, u"public const", u"boolean", u"", u"タスクが終了したか判定します。",
     nullptr},
    {u"waitFor", LTaskObj::method_waitFor0, 0, u"public", u"boolean", u"",
     u"タスクが終了するまで待機します。join と同じです。", nullptr},
    {u"waitFor", LTaskObj::method_waitFor1, 0, u"public", u"boolean", u"long msecTimeout",
     u"タスクが終了するかタイムアウトするまで待機します。終了した場合には true を返します。", nullptr},
    {u"join", LTaskObj::method_waitFor0, 0, u"public", u"boolean", u"",
     u"タスクが終了するまで待機します。別のスレッドで proceed されない限り戻りません。", nullptr},
    {u"getReturned", LTaskObj::method_getReturned, 0, u"public const", u"@Type", u"",
     u"終了したタスク関数の返り値を取得します。", u""},
    {u"getUnhandledException", LTaskObj::method_getUnhandledException, 0, u"public const", u"Object", u"",
     u"タスク関数が捕捉されずに終了した例外オブジェクトを取得します。", nullptr},
    {u"finish", LTaskObj::method_finish, 0, u"public", u"void", u"",
     u"タスクを直ちに終了します。実行中のタスクが保持していた参照は全て解放されます。", nullptr},
    {u"throw", LTaskObj::method_throw, 0, u"public", u"void", u"Object obj",
     u"実行中のタスクへ例外を送出します。", nullptr},
    VANTOR_END_FUNCS};

const LNativeFuncDesc kTaskStatics[] = {
    {u"getCurrent", LTaskObj::method_getCurrent, 0, u"public static", u"Task", u"",
     u"現在のスレッドで実行中のタスクを取得します。", nullptr},
    {u"rest", LTaskObj::method_rest, 0, u"public static", u"void", u"",
     u"現在のタスク関数を実行している proceed から戻ります。Thread.sleep(0) と同じ効果です。", nullptr},
    VANTOR_END_FUNCS};

// Thread derives from Task, so this table holds only the members that need a thread's own routine;
// proceed, waitFor, join, finish and the others come from Task's table. A member added to Task is
// thus available on threads as well unless a row here replaces it.
const LNativeFuncDesc kThreadMembers[] = {
    {u"begin", LThreadObj::method_begin, 0, u"public", u"boolean", u"Function<@Type()> func",
     u"スレッドを開始して関数を実行します。", u"Function<void()> func"},
    {u"getReturned", LThreadObj::method_getReturned, 0, u"public const", u"@Type", u"",
     u"終了したスレッド関数の返り値を取得します。", u""},
    VANTOR_END_FUNCS};

// getCurrent repeats a name from Task's statics with a different result, so Thread.getCurrent() is
// declared to give a Thread and Task.getCurrent() a Task.
const LNativeFuncDesc kThreadStatics[] = {
    {u"getCurrent", LThreadObj::method_getCurrent, 0, u"public static", u"Thread", u"",
     u"現在のスレッド関数を実行しているスレッドを取得します。", nullptr},
    {u"sleep", LThreadObj::method_sleep, 0, u"public static", u"void", u"long msecTimeout",
     u"実行中のスレッドを指定ミリ秒休止します。", nullptr},
    VANTOR_END_FUNCS};

#undef VANTOR_END_FUNCS
#undef VANTOR_END_OPS

// "@Type" (the element class's type, Object's for the generic container)
// and the container type of the class itself.
void DefineContainerTypes(LClass& cls, LClass* elementClass, const char16_t* containerName, LClass* container) {
  LVirtualMachine* machine = MachineOf(&cls);
  // A given element class is used directly, and the machine is asked only when there is none. With
  // neither an element nor a machine this stays null, and @Type is then defined from a null class.
  LClass* element = elementClass ? elementClass : (machine ? machine->GetObjectClass() : nullptr);
  cls.DefineTypeAs(u"@Type", LType(element));
  // The caller passes the placeholder's name, since arrays use @ArrayType and maps use @MapType
  // for the container type.
  cls.DefineTypeAs(containerName, LType(container));
}

}  // namespace

void LClass::ImplementObjectClass() {
  // The five positions are members, static functions, variables, operators and description. Null
  // leaves a part out, so Object gets no statics and no variables.
  ImplementNativeClass(
      LNativeClassDesc{kObjectMembers, nullptr, nullptr, kObjectOperators, u"全てのオブジェクトの基底クラスです。"});
}

void LVantorClass::ImplementClass() {
  ImplementNativeClass(
      LNativeClassDesc{kVantorMembers, kVantorStatics, kVantorVariables, nullptr, u"仮想マシンのクラスです。"});
}

// AddNativeFunctions takes just a function table, which is enough for a class that has no statics,
// variables or operators to import.
void LClassClass::ImplementClass() { AddNativeFunctions(kClassMembers); }

void LIntegerClass::ImplementClass() {
  AddNativeFunctions(kIntegerMembers);
  // AddNativeFunctions receives no description, so it has to be set by a separate call.
  SetComment(u"符号あり64ビット整数を保持するクラスです");
}

void LDoubleClass::ImplementClass() {
  AddNativeFunctions(kDoubleMembers);
  SetComment(u"倍精度浮動小数点を保持するクラスです");
}

// Only the machine's "Pointer" imports the records: the typed pointer
// classes derive from it.
void LPointerClass::ImplementClass() {
  // The test looks at the superclass, so that link must be in place before this method runs. A
  // typed pointer class returns here and finds copy and copyTo by inheritance; importing them
  // again would declare the same members at each level.
  if (IsClassOfKind<LPointerClass>(m_superClass)) return;
  ImplementNativeClass(LNativeClassDesc{kPointerMembers, nullptr, nullptr, nullptr, u"ポインタの基底クラスです。"});
}

void LStringClass::ImplementClass() {
  // The last position is null because the description is supplied by the SetComment call that
  // follows.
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
  // The array type is taken from the machine by element class, so the signatures name the
  // machine's class for that element and not simply this object. The generic array has no element
  // class and stands for itself, as does a class without a machine.
  LClass* self = m_elementClass && machine ? machine->GetArrayClassOf(m_elementClass) : this;
  // This has to come before the import, because the rows name @Type and @ArrayType. For an array
  // of String, add then reads as uint add(String obj). If the machine's lookup gave null, this
  // class is used instead.
  DefineContainerTypes(*this, m_elementClass, u"@ArrayType", self ? self : this);
  ImplementNativeClass(
      LNativeClassDesc{kArrayMembers, nullptr, nullptr, kArrayOperators, u"配列オブジェクトの基底クラスです。"});
  // The import above also carries a description; this call comes last with a different text, so
  // the order of the two matters.
  SetComment(u"配列を保持するクラスです");
}

void LMapClass::ImplementClass() {
  LVirtualMachine* machine = MachineOf(this);
  // Same choice as for arrays: the machine's map class for the element if there is an element and
  // a machine, otherwise this object.
  LClass* self = m_elementClass && machine ? machine->GetMapClassOf(m_elementClass) : this;
  // @Type and @MapType must exist before the import, since removeAt, removeAs and the assignment
  // operator are declared with them.
  DefineContainerTypes(*this, m_elementClass, u"@MapType", self ? self : this);
  ImplementNativeClass(LNativeClassDesc{kMapMembers, nullptr, nullptr, kMapOperators, nullptr});
  SetComment(u"辞書配列を保持するクラスです");
}

void LTaskClass::ImplementClass() {
  // The result type must be set on the class before this runs, and the name defined before the
  // import, because begin and getReturned use it. Unlike the containers there is no fallback to
  // Object here: m_resultType is taken as it is.
  DefineTypeAs(u"@Type", m_resultType);
  ImplementNativeClass(LNativeClassDesc{kTaskMembers, kTaskStatics, nullptr, nullptr,
                                        u"軽量スレッドを実行するタスクオブジェクトの基底クラスです。"});
}

void LThreadClass::ImplementClass() {
  // A thread class defines @Type on itself, from its own result type, because its table has begin
  // and getReturned rows that use the name.
  DefineTypeAs(u"@Type", m_resultType);
  ImplementNativeClass(LNativeClassDesc{kThreadMembers, kThreadStatics, nullptr, nullptr,
                                        u"スレッドオブジェクトの基底クラスです。Task から派生し、begin は実行が完了するまで "
                                        u"Task.proceed を繰り返すスレッドを作成します。"});
}

}  // namespace Vantor

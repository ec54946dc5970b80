// The compiler's messages, errors and warnings alike, in one list: a
// message's name, its code and its text. The code is the number a report
// carries and the index of its row in the message table; the list is kept in
// code order (checked below), so the table and the names are generated from
// it and no code is typed anywhere else.
//
// The codes below msgFreeText are the runtime errors' texts (the exceptions
// the machine raises); code 0 is the empty text. A text's "%(0)" and "%(1)"
// take the report's two parameters.
#pragma once
#include <cstddef>
#include <cstdint>

// Drives every use of the message list from rows of the form X(name, number, text): the caller
// passes the name of its own three-parameter macro, and the rows expand through it. The enum, the
// array of codes, the count and the cases of MessageText all come from these rows, so they cannot
// drift apart. Each row but the last ends in a backslash, and a line comment between rows would
// swallow the rest of the list. A new last row takes 178, and row 177 then needs a backslash; a
// row inserted earlier means renumbering all rows after it.
#define VANTOR_MESSAGE_LIST(X) \
  X(None, 0, u"") \
  X(NullPointer, 1, u"null ポインタを参照しています") \
  X(NoImplementation, 2, u"関数の実装が存在しません") \
  X(NoVirtualTable, 3, u"仮想関数ベクタを見つけられません") \
  X(IndexOutOfRange, 4, u"指標が範囲外です") \
  X(PointerOutOfBuffer, 5, u"ポインタが有効なバッファの範囲外です") \
  X(MonitorNotOwned, 6, u"オブジェクトモニタを所有していません") \
  X(ElementTypeMismatch, 7, u"要素の型が一致しません") \
  X(MisalignedAccess, 8, u"ポインタのアライメントが不整合です") \
  X(DivisionByZero, 9, u"ゼロで除算しています") \
  X(ClockFailed, 10, u"時刻の取得に失敗しました") \
  X(FileOpenFailed, 11, u"ファイルを開けませんでした") \
  X(FreeText, 12, u"%(0)") \
  X(MultipleInheritance, 13, u"クラスの多重派生は出来ません") \
  X(CircularSuperClass, 14, u"派生元クラスが循環しています") \
  X(UndefinedSuperClass, 15, u"派生元クラスが未定義です") \
  X(CircularInterface, 16, u"実装インターフェースが循環しています") \
  X(InterfaceHasMembers, 17, u"実装インターフェースにメンバ変数が含まれています") \
  X(ClassDefinitionFailed, 18, u"クラスを定義できませんでした") \
  X(VariableNotDefinable, 19, u"変数を定義できません") \
  X(ObjectInStructure, 20, u"構造体にはオブジェクトを配置できません") \
  X(ReturnTypeMismatch, 21, u"関数の返り値型が一致しません") \
  X(BadArrayLength, 22, u"配列長が不正な値です") \
  X(ArrayTooLong, 23, u"配列長が大きすぎます") \
  X(DuplicateDefinition, 24, u"二重定義です") \
  X(DuplicateClass, 25, u"クラスの二重定義です") \
  X(MemberNameClash, 26, u"メンバ変数の名前が衝突しています") \
  X(VariableNameClash, 27, u"変数の名前が衝突しています") \
  X(DoubleInitialization, 28, u"二重に初期化しようとしています") \
  X(DuplicateLabel, 29, u"ラベルの二重定義です") \
  X(DuplicateType, 30, u"型の二重定義です") \
  X(SyntaxError, 31, u"構文エラーです") \
  X(ReservedWordSyntax, 32, u"予約語の構文エラーです") \
  X(ScopeLeftNotNamespace, 33, u"'::' 演算子の左辺は名前空間かクラスでなければなりません") \
  X(InstanceOfRightNotClass, 34, u"'instanceof' 演算子の右辺がクラスではありません") \
  X(ExpressionFailed, 35, u"数式コンパイル中にエラーが発生しました") \
  X(UnevaluableFunctionRef, 36, u"評価できない関数参照があります") \
  X(UnevaluableExpression, 37, u"評価できない数式が含まれています") \
  X(TooComplex, 38, u"数式が複雑すぎて正常な命令を生成できませんでした") \
  X(InitializerSyntax, 39, u"初期値式の構文エラーです") \
  X(TooManyInitializers, 40, u"初期値式の要素数が多すぎます") \
  X(EnumeratorWithoutValue, 41, u"列挙子に値が定義されません") \
  X(EnumeratorNotConstant, 42, u"列挙子が定数式で定義されません") \
  X(AutoWithoutInitializer, 43, u"auto 変数に初期値式がありません") \
  X(AutoBadType, 44, u"auto で定義できない型です") \
  X(InitializerNotConstant, 45, u"初期値式が定数式ではありません") \
  X(NotInThisScope, 46, u"記述できないスコープ内です") \
  X(NotTypeName, 47, u"有効な型名ではありません") \
  X(NotOperator, 48, u"有効な演算子ではありません") \
  X(SizeofObject, 49, u"オブジェクト型に対する sizeof 演算子") \
  X(NotOverloadable, 50, u"オーバーロードできない演算子です") \
  X(NotMember, 51, u"有効なメンバではありません") \
  X(CallOfNonFunction, 52, u"関数でないものを呼び出そうとしています") \
  X(MemberPointerRightNotFunction, 53, u"'.*' 演算子の右辺が関数ではありません") \
  X(BadThisOfCall, 54, u"関数呼び出しの左辺式（this オブジェクト）が不正です") \
  X(UndefinedClass, 55, u"未定義のクラス名です") \
  X(UndefinedSymbol, 56, u"未定義シンボルです") \
  X(ReservedUserName, 57, u"'%(0)' はユーザー定義名として使用できません") \
  X(NoThis, 58, u"this は存在しません") \
  X(NoSuper, 59, u"super は存在しません") \
  X(UnmatchedParenthesis, 60, u"'(' 括弧が ')' と対応していません") \
  X(UnmatchedBracket, 61, u"'[' 括弧が ']' と対応していません") \
  X(UnmatchedBrace, 62, u"'{' 括弧が '}' と対応していません") \
  X(UnmatchedAngle, 63, u"'<' 括弧が '>' と対応していません") \
  X(UnclosedCharLiteral, 64, u"文字コードリテラルでシングルクォーテーションが閉じられていません") \
  X(UnclosedString, 65, u"文字列がダブルクォーテーションが閉じられていません") \
  X(UnmatchedPair, 66, u"'%(0)' が '%(1)' と対応していません") \
  X(MissingExpression, 67, u"数式が記述されていないか途切れています") \
  X(BadElementCount, 68, u"配列要素数が不正です") \
  X(BadArrayElementType, 69, u"Array 配列の要素型に使用できません") \
  X(BadMapElementType, 70, u"Map 配列の要素型に使用できません") \
  X(MapKeySyntax, 71, u"Map リテラルの要素名の構文エラーです") \
  X(MissingType, 72, u"型記述がありません") \
  X(NotGeneric, 73, u"ジェネリック型ではありません") \
  X(NoGenericArguments, 74, u"ジェネリック型の引数がありません") \
  X(GenericArgumentMismatch, 75, u"ジェネリック型の引数が適合しません") \
  X(GenericInGenericArgument, 76, u"ジェネリック型はジェネリック型引数の中でインスタンス化できません") \
  X(MissingReturn, 77, u"関数に return 文が存在しないパスが存在します") \
  X(NoParameters, 78, u"関数引数がありません") \
  X(ArgumentsNotSeparated, 79, u"引数が ',' 記号で分割されていません") \
  X(ElementsNotSeparated, 80, u"要素リストが ',' 記号で分割されていません") \
  X(MapElementsNotSeparated, 81, u"Map 要素リストが ',' 記号で分割されていません") \
  X(ConditionalWithoutColon, 82, u"演算子 '?' の右辺式が ':' 記号で分割されていません") \
  X(OperatorSyntax, 83, u"演算子の構文エラーです") \
  X(MissingOperatorBefore, 84, u"'%(0)' の前に演算子が記述されていません") \
  X(InvalidOperator, 85, u"'%(0)' は有効な演算子ではありません") \
  X(ConstObjectArrayElement, 86, u"オブジェクト配列の要素型に const は使用できません") \
  X(DataArrayToObject, 87, u"データ配列はオブジェクトに変換できません") \
  X(NotConstant, 88, u"定数式として評価できません") \
  X(PointerToNonPrimitive, 89, u"プリミティブでないデータ型へのポインタ参照です") \
  X(MisalignedPointer, 90, u"ポインタのアライメントが不整合です") \
  X(BadNumberLiteral, 91, u"数値リテラルの表記が不正です") \
  X(UndefinedOperator, 92, u"'%(1)' は定義されていない演算子です") \
  X(OperatorNeedsVariable, 93, u"'%(0)' 演算子は代入可能な変数のみ操作できます") \
  X(OperatorOnConst, 94, u"const な変数に対して '%(0)' 演算子を使用しています") \
  X(NonConstMethodOnConst, 95, u"const なオブジェクトに対して const でないメソッドを呼び出すことはできません") \
  X(CaptureNotSymbol, 96, u"function 式のキャプチャーオブジェクトは単一シンボルで表現する必要があります") \
  X(ConstEvalException, 97, u"定数式評価中に例外が発生しました") \
  X(ArgumentMismatch, 98, u"関数の引数が適合しません") \
  X(ThisMismatch, 99, u"関数呼び出しの左辺式（this オブジェクト）が適合しません") \
  X(NoMatchingConstructor, 100, u"引数に適合する構築関数が見つかりません") \
  X(NoMatchingFunctionForArguments, 101, u"引数に適合する関数が見つかりません") \
  X(NoMatchingFunction, 102, u"適合する関数が見つかりません") \
  X(NoArguments, 103, u"関数の引数がありません") \
  X(AmbiguousCall, 104, u"関数の候補が複数あります") \
  X(MissingImplementation, 105, u"関数の実装がありません") \
  X(ImplementationOfModified, 106, u"%(1) 修飾された関数の実装が記述されています") \
  X(NotStorage, 107, u"代入の左辺式が有効な記憶領域ではありません") \
  X(WriteToConst, 108, u"const 修飾された記憶領域へ書き込もうとしています") \
  X(AssignToFixedPointer, 109, u"書き換えできないポインタの代入操作です") \
  X(ModifyConstObject, 110, u"const 修飾されたオブジェクトを変更しようとしています") \
  X(FetchAddrNotAllowed, 111, u"fetch_addr ポインタは使用できません") \
  X(FetchAddrNeedsInitializer, 112, u"fetch_addr ポインタは初期化式が必要です") \
  X(AddressNotFetchable, 113, u"アドレスをフェッチすることができない型です") \
  X(FetchAddrStructOperator, 114, u"fetch_addr ポインタから構造体の operator %(1) を呼び出すことはできません") \
  X(FetchAddrStructMethod, 115, u"fetch_addr ポインタから構造体のメンバ関数を呼び出すことはできません") \
  X(FetchAddrArgument, 116, u"fetch_addr ポインタを関数の引数に渡すことはできません") \
  X(FetchAddrReturn, 117, u"fetch_addr ポインタを関数の返り値にできません") \
  X(FetchAddrRangeTooWide, 118, u"fetch_addr ポインタの参照範囲が広すぎます") \
  X(NonMemoryToPointer, 119, u"メモリ参照でない式をポインタに変換しようとしています") \
  X(BufferOnNonPointer, 120, u"ポインタでないオブジェクトにバッファを確保しようとしています") \
  X(LoadFromNonObject, 121, u"非オブジェクトからメモリをロードしようとしています") \
  X(ElementOfNonObject, 122, u"非オブジェクトへの要素参照です") \
  X(SetElementOfNonObject, 123, u"非オブジェクトを要素に設定しようとしています") \
  X(CannotConvert, 124, u"'%(0)' を '%(1)' に変換できません") \
  X(ConstConversionFailed, 125, u"定数式で '%(0)' を '%(1)' へ変換できませんでした") \
  X(LabelNotFound, 126, u"ラベルが見つかりません") \
  X(MissingSemicolon, 127, u"文末のセミコロン ';' がありません") \
  X(MissingSemicolonAfterReturn, 128, u"void 関数の return 文の後ろにセミコロン ';' がありません。") \
  X(MissingToken, 129, u"'%(0)' が見つかりません") \
  X(ExtraText, 130, u"処理できない余分な記述があります") \
  X(ModuleNotFound, 131, u"モジュールが見つかりません") \
  X(SourceNotFound, 132, u"ソースファイルが見つかりません") \
  X(NotClassName, 133, u"クラス名ではありません") \
  X(NotDerivable, 134, u"派生できないクラスです") \
  X(NotStructureName, 135, u"構造体名ではありません") \
  X(NotNamespace, 136, u"名前空間ではありません") \
  X(AbstractConstruction, 137, u"抽象クラスを構築しようとしています") \
  X(FunctionNotAllowedHere, 138, u"ここで関数を定義できません") \
  X(StatementNotAllowedHere, 139, u"ここに処理手続きを記述できません") \
  X(NotInitializableHere, 140, u"ここで初期化できない名前です") \
  X(CaseOutsideSwitch, 141, u"case ラベルは switch ブロック内でなければなりません") \
  X(DefaultOutsideSwitch, 142, u"default ラベルは switch ブロック内でなければなりません") \
  X(BreakNotAllowed, 143, u"ここで break できません") \
  X(ContinueNotAllowed, 144, u"ここで continue できません") \
  X(NotThrowable, 145, u"throw できない型です") \
  X(NotCatchable, 146, u"catch できない型です") \
  X(NotSynchronizable, 147, u"synchronized できない型です") \
  X(ObjectInBuffer, 148, u"バッファにオブジェクトは配置できません") \
  X(NonObjectInObject, 149, u"オブジェクトに非オブジェクト型は配置できません") \
  X(InternalNotSingleValue, 150, u"コンパイラ・エラー : 単一評価値ではありません") \
  X(InternalValueNotOnTop, 151, u"コンパイラ・エラー : 評価値がスタックの末尾ではありません") \
  X(InternalValueNotOnStack, 152, u"コンパイラ・エラー : 評価値がスタック上に存在しません") \
  X(InternalStackMismatch, 153, u"コンパイラ・エラー : スタックが不整合です") \
  X(InternalNotPointer, 154, u"コンパイラ・エラー : ポインタではありません") \
  X(InternalJumpMismatch, 155, u"コンパイラ・エラー : ジャンプ命令が不整合です") \
  X(UninitializedAtJump, 156, u"ジャンプ先で初期化されないローカル変数が存在ます") \
  X(JumpIntoBlock, 157, u"ジャンプできないブロックです") \
  X(InternalNoContext, 158, u"コンパイラ・エラー：コード文脈が存在しません") \
  X(OctalPrefixAdvised, 159, u"'0' から始まる数値リテラルを8進数として表現する場合、'0o' プリフィックスが推奨されます。10進数なら '0t' を使用してください") \
  X(IndexNotInteger, 160, u"配列指標が整数型ではありません") \
  X(MapKeyNotString, 161, u"Map 要素指標が String 型ではありません") \
  X(FetchAddrVariableIndex, 162, u"fetch_addr ポインタに定数式でないインデックスを使ってメモリを参照しています") \
  X(CallInFetchAddr, 163, u"fetch_addr 中に関数を呼び出しています") \
  X(FetchAddrIgnored, 164, u"fetch_addr 修飾は無効です") \
  X(ImplicitConversion, 165, u"'%(0)' を '%(1)' に暗黙に変換しています") \
  X(DeprecatedFunction, 166, u"使用が推奨されない関数を呼び出しています") \
  X(DeprecatedVariable, 167, u"使用が推奨されない変数を参照しています") \
  X(MaybeMisaligned, 168, u"ポインタのアライメントが不整合かもしれません") \
  X(IntendedSemicolon, 169, u"意図した ';' ですか？") \
  X(ShadowedVariable, 170, u"異なるスコープに同じ名前の変数があります") \
  X(BadLocalModifier, 171, u"ローカル変数に無効な修飾子が指定されています") \
  X(LocalStructureOrArray, 172, u"ローカル記憶領域に構造体や配列を確保しています") \
  X(BadFunctionModifier, 173, u"関数には無効な修飾子が指定されています") \
  X(OverrideOverridesNothing, 174, u"@override 指定されていますが、この関数はオーバーライドされません") \
  X(ConstIgnored, 175, u"const 修飾は無視されます") \
  X(InitializerOrder, 176, u"初期値式が定数式ではありません (実行順序に注意が必要です)") \
  X(StructAssignAsAssign, 177, u"%(0).operator := は定義されていないので = 演算子として実行します")

namespace Vantor {

// The enum is unscoped, so the names stand directly in Vantor and convert to int32_t without a
// cast, as kRuntimeMessageEnd relies on; the msg prefix keeps short names such as None or
// SyntaxError from clashing with others there. With the underlying type fixed, a variable of this
// type can hold any int32_t, also one that has no enumerator. Code that switches on it therefore
// still needs an answer after the last case, which is why MessageText ends by returning the empty
// text.
enum LMessageCode : int32_t {
// X(NullPointer, 1, ...) becomes "msgNullPointer = 1,", with the text dropped. The comma belongs
// to this macro because the list puts no separator between its rows; the one left after the last
// enumerator is allowed. The number is written out rather than left to the enum's own counting, so
// an enumerator has its row's number even if the rows are out of order, and the check below is
// what catches the disorder. Two rows of the same name fail here as a redefinition.
#define VANTOR_MESSAGE_CODE(name, number, text) msg##name = number,
  // Only the macro's name is passed: a function-like macro without parentheses after it is not
  // expanded until the list puts it in place of X in front of each row's arguments. It must be
  // defined at this point, and can be undefined right after, since the expansion is complete by
  // then.
  VANTOR_MESSAGE_LIST(VANTOR_MESSAGE_CODE)
#undef VANTOR_MESSAGE_CODE
};

namespace message_list {

// The numbers in row order, so entry i is the number typed in row i. An enum cannot be walked in a
// loop, so the order check needs this array. Its length is deduced from the rows, which makes it
// the source of the message count as well.
constexpr int32_t kListedCodes[] = {
#define VANTOR_MESSAGE_NUMBER(name, number, text) number,
    VANTOR_MESSAGE_LIST(VANTOR_MESSAGE_NUMBER)
#undef VANTOR_MESSAGE_NUMBER
};

// Compares each row's number with its position and stops at the first difference. Were row 12
// removed, entry 12 would hold 13, and 13 != 12 gives false. A repeated number fails in the same
// way: with 0, 1, 1 the entry at index 2 holds 1. It must stay constexpr, since the static_assert
// below evaluates it during compilation and nothing is left to test at run time.
constexpr bool CodesInListOrder() {
  // The bound is the array's size in bytes over that of one entry, 712 / 4 = 178 here, so a new
  // row is checked without an edit. The index is cast to int32_t below to keep the comparison
  // between signed values.
  for (size_t i = 0; i < sizeof(kListedCodes) / sizeof(kListedCodes[0]); i++)
    if (kListedCodes[i] != int32_t(i)) return false;
  // Getting here proves more than rising order: the codes start at 0 and have no gap and no
  // duplicate, so the last one is the number of rows less one.
  return true;
}

}  // namespace message_list

// The row of a code is its index: a gap or a swap in the list would give
// every later message the wrong text.
static_assert(message_list::CodesInListOrder(), "the message list must run 0, 1, 2 ... in code order");

// The runtime errors run from code 1 up to (not including) this one.
constexpr int32_t kRuntimeMessageEnd = msgFreeText;
// One past the last code, with the empty message 0 counted: 178 for codes 0 to 177. As the
// assertion above rules out gaps, a code is in the list exactly when 0 <= code <
// kMessageCodeCount, and a table with one row per code needs this many rows. It follows the list
// by itself when rows are added.
constexpr int32_t kMessageCodeCount =
    int32_t(sizeof(message_list::kListedCodes) / sizeof(message_list::kListedCodes[0]));

}  // namespace Vantor

// The message texts of the Kavren evaluator, its natives and its bytecode
// compiler that more than one place raises: the evaluator and the compiler
// first, then those of the evaluator alone. One definition each, so every
// place reports a fault in the same words.
// A text that starts or ends with a blank is a fragment joined to a name
// or an operator's text (" は二重定義です" after the name). The messages
// of the nesting and count limits stay beside their limits in ks_limits.h.
#pragma once

namespace Kavren {

// Statements and declarations.
inline constexpr const char16_t* kMessageNoName = u"定義名が記述されていません";
inline constexpr const char16_t* kMessageVoidVariable = u"void 変数は定義できません";
inline constexpr const char16_t* kMessageStaticLocal = u"static は不正な修飾です";
inline constexpr const char16_t* kMessageNoNameAfterComma = u"変数定義で、',' の後に変数名がありません";
inline constexpr const char16_t* kMessageNoSeparator = u"変数の初期値と次の変数が ',' で区切られていません";
inline constexpr const char16_t* kMessageDoubleDefinition = u" は二重定義です";
inline constexpr const char16_t* kMessageUndefinedPrimitiveType = u" は定義されていない基本型です";
inline constexpr const char16_t* kMessageBadModifier = u"アクセス修飾子が無効です";
inline constexpr const char16_t* kMessageReservedWord = u"予約語が無効です";
inline constexpr const char16_t* kMessageIfNoCondition = u"if 文の条件式がありません";
inline constexpr const char16_t* kMessageWhileSyntax = u"while 文の構文エラーです";
inline constexpr const char16_t* kMessageForSyntax = u"for 文の構文エラーです";
inline constexpr const char16_t* kMessageDoSyntax = u"do ～ while 文の構文エラーです";
inline constexpr const char16_t* kMessageDoNoCondition = u"do ～ while 文の反復条件がありません";
inline constexpr const char16_t* kMessageDoNoSemicolon = u"do ～ while 文末のセミコロンがありません";
inline constexpr const char16_t* kMessageSwitchNoExpression = u"switch 文評価式がありません";
inline constexpr const char16_t* kMessageSwitchNoBlock = u"switch 文ブロックがありません";

// Expressions.
inline constexpr const char16_t* kMessageEndOfStatement = u"数式の解釈中に文末に到達しました";
inline constexpr const char16_t* kMessageBadKeyword = u"数式中に不正な予約語が含まれています";
inline constexpr const char16_t* kMessageBadCurly = u"数式の書式エラー：{} 括弧が不正です";
inline constexpr const char16_t* kMessageNoOperator = u"数式の書式エラー：項間に演算子がありません";
inline constexpr const char16_t* kMessageNoMemberName = u"数式の書式エラー：メンバが指定されていません";
inline constexpr const char16_t* kMessageNoColon = u"数式の書式エラー：? に対応する : が見つかりません";
inline constexpr const char16_t* kMessageArgumentSeparator = u"引数が ',' で区切られていません";
inline constexpr const char16_t* kMessageBadNewType = u"new 演算子の型指定が不正です";
inline constexpr const char16_t* kMessageInstanceOfNotType = u"instanceof の右辺が型指定ではありません";
inline constexpr const char16_t* kMessageNoSuper = u"super は存在しません";
inline constexpr const char16_t* kMessageNoSuperConstructor = u"super クラスにコンストラクタは存在しません";
inline constexpr const char16_t* kMessageNoSuperMember = u"super メンバが指定されていません";
inline constexpr const char16_t* kMessageInternalError = u"内部エラー：";
inline constexpr const char16_t* kMessageUnknownCode = u"内部エラー：未定義コードを解釈できません";

// Operators (the undefined and unevaluated ones after the operator's text).
inline constexpr const char16_t* kMessageUndefinedBinary = u" は定義されない二項演算子です";
inline constexpr const char16_t* kMessageUndefinedUnary = u" は定義されない単項演算子です";
inline constexpr const char16_t* kMessageUndefinedSpecial = u" は未定義の特殊演算子です";
inline constexpr const char16_t* kMessageOperatorNeedsLeft = u" 演算子には左辺が必要です";
inline constexpr const char16_t* kMessageOperatorNotEvaluated = u" 演算子は評価されませんでした";
inline constexpr const char16_t* kMessageUnaryNotEvaluated = u" 単項演算子は評価されませんでした";
inline constexpr const char16_t* kMessageConstAssignment = u"const オブジェクトへの代入です";
inline constexpr const char16_t* kMessageConstIncrement = u"const オブジェクトへのインクリメントです";
inline constexpr const char16_t* kMessageConstDecrement = u"const オブジェクトへのデクリメントです";
inline constexpr const char16_t* kMessageDivisionByZero = u"零除算エラー";

// Members and calls.
inline constexpr const char16_t* kMessageOnNullPointer = u"null ポインタに対して ";
inline constexpr const char16_t* kMessageMemberNotFound = u" メンバが見つかりません";
inline constexpr const char16_t* kMessageReferencingMember = u" メンバを参照しています";
inline constexpr const char16_t* kMessagePrivateMember = u" はプライベートなメンバ参照です";
inline constexpr const char16_t* kMessageProtectedMember = u" は保護されたメンバです";
inline constexpr const char16_t* kMessageConstReceiver = u"const ポインタから非 const な関数を呼び出しています";

// Elements.
inline constexpr const char16_t* kMessageIndexBeyondRange = u"指標が範囲を超えています";
inline constexpr const char16_t* kMessageNullIndex = u"要素の参照で指標が null です";
inline constexpr const char16_t* kMessageBadIndexType = u"要素の参照で指標型が不正です";

// Conversions: class name, " から ", class name, " へキャストできません".
inline constexpr const char16_t* kMessageCastFrom = u" から ";
inline constexpr const char16_t* kMessageCannotCastTo = u" へキャストできません";
inline constexpr const char16_t* kMessageCannotConvertTo = u" へ変換できません";
inline constexpr const char16_t* kMessageNotANumber = u"数値へ変換できません";
inline constexpr const char16_t* kMessageNotAnInteger = u"整数へ変換できません";
inline constexpr const char16_t* kMessageAlignmentError = u"アライメントエラー";

// ---------------------------------------------------------------------------
// Raised in more than one place of the evaluator, its natives or the
// compiler's run time.

// Declarations and statements.
inline constexpr const char16_t* kMessageNoFunctionBody = u"関数の実装がありません";
inline constexpr const char16_t* kMessageBadParameters = u"関数の引数の書式が不正です";
inline constexpr const char16_t* kMessageBadCatch = u"catch 文が不正です";
inline constexpr const char16_t* kMessageBadCaseValue = u"case 値を評価できません";
inline constexpr const char16_t* kMessageClassNoSemicolon = u"クラス宣言の文末に ';' がありません";
inline constexpr const char16_t* kMessageClassFromStructure = u"クラスが構造体から派生しています";
inline constexpr const char16_t* kMessageBaseClassCycle = u"派生元クラスが循環しています";
inline constexpr const char16_t* kMessageBaseClassUndefined = u"派生元クラスが未定義です";
inline constexpr const char16_t* kMessageClassUndefined = u" クラスは未定義です";
inline constexpr const char16_t* kMessageSyntaxError = u"構文エラーです";
inline constexpr const char16_t* kMessageSourceNotRead = u"ソースファイルを読み込めませんでした";
inline constexpr const char16_t* kMessageNoThis = u"this は存在しません";
inline constexpr const char16_t* kMessageOperatorOnNull = u"null への演算子 ";
inline constexpr const char16_t* kMessageNotDefined = u" は定義されていません";

// Calls and construction.
inline constexpr const char16_t* kMessageArgumentsMismatch = u"関数の呼び出しで引数がプロトタイプに一致しません";
inline constexpr const char16_t* kMessageConstructorArgumentsMismatch =
    u"構築関数の呼び出しで引数がプロトタイプに一致しません";
inline constexpr const char16_t* kMessageTooManyArguments = u"引数が多すぎます";
// A native call refused: its object is held by a call that waits for this
// thread's call.
inline constexpr const char16_t* kMessageCallWaitRing = u"オブジェクトはこの呼び出しを待つ別の呼び出しが使用中です";
inline constexpr const char16_t* kMessageTooManyConstructorArguments = u" の構築引数が多すぎます";
inline constexpr const char16_t* kMessageBadInitialValue = u" の初期値が不正です";

// Objects, arrays and conversions.
inline constexpr const char16_t* kMessageUndefinedMember = u" は未定義のメンバです";
inline constexpr const char16_t* kMessageMembersFrozen = u"メンバの変更は禁止されています";
inline constexpr const char16_t* kMessageAssigningNull = u"null を代入しようとしています";
inline constexpr const char16_t* kMessageArrayAddThis = u"Array.add 関数の this が Array ではありません";
inline constexpr const char16_t* kMessageStringConstructorThis = u"String 構築関数の this が String ではありません";
inline constexpr const char16_t* kMessageIndexOutside = u"指標が範囲外です";
inline constexpr const char16_t* kMessageCannotGrowArray = u"配列長を拡張できません";
inline constexpr const char16_t* kMessageCannotConvertTypeTo = u" へ型変換できません";
inline constexpr const char16_t* kMessageNotAString = u"文字列へ変換できません";
inline constexpr const char16_t* kMessageNotAPointerValue = u"ポインタに変換できません";
inline constexpr const char16_t* kMessageBufferPointerFailed = u"バッファポインタの構築に失敗しました";

// Structures.
inline constexpr const char16_t* kMessageNotAStructure = u" は構造体ではありません";
inline constexpr const char16_t* kMessageNoStructureInfo = u"構造体情報がありません";
inline constexpr const char16_t* kMessageBadBaseStructure = u"派生元構造体が不正です";
inline constexpr const char16_t* kMessageBadStructureInitialValue = u"構造体の初期値が不正です";
inline constexpr const char16_t* kMessageBadFieldInitialValue = u"構造体メンバの不正な初期値です";
inline constexpr const char16_t* kMessageBadFieldLength = u"構造体メンバの配列長が不正です";
inline constexpr const char16_t* kMessageStructureArrayAssignment = u"構造体配列への代入操作は無効です";

// Joins a name to its receiver ("Point の x").
inline constexpr const char16_t* kMessageOfJoin = u" の ";

}  // namespace Kavren

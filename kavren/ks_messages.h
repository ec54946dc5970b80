// The message texts the Kavren evaluator and its bytecode compiler both
// raise: one definition each, so the two report a fault in the same words.
// A text that starts or ends with a blank is a piece joined to a name or an
// operator's text (" は二重定義です" after the name). The messages of the
// nesting and count limits stay beside their limits in ks_limits.h.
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

}  // namespace Kavren

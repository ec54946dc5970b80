// The host-facing texts of the machine's messages in the engine's
// language: the stored (Japanese) texts, or their English for an English
// reader. The messages are built from fixed phrases and names (" は二重定義
// です" after the name), so each phrase is replaced where it stands.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kavren/ks_message_language.h"
#include "system/s_system.h"

namespace Kavren {

namespace {

// Stored phrase, English phrase.
const std::pair<const char16_t*, const char16_t*> kPhrases[] = {
    // Statements and declarations.
    {u"定義名が記述されていません", u"no name is given to the definition"},
    {u"void 変数は定義できません", u"a void variable cannot be defined"},
    {u"static は不正な修飾です", u"static is not a valid modifier here"},
    {u"変数定義で、',' の後に変数名がありません", u"variable definition: no variable name after ','"},
    {u"変数の初期値と次の変数が ',' で区切られていません", u"the variable's initial value and the next variable are not separated by ','"},
    {u" は二重定義です", u" is defined twice"},
    {u" は定義されていない基本型です", u" is not a defined primitive type"},
    {u"アクセス修飾子が無効です", u"invalid access modifier"},
    {u"予約語が無効です", u"invalid reserved word"},
    {u"if 文の条件式がありません", u"the if statement has no condition"},
    {u"while 文の構文エラーです", u"syntax error in the while statement"},
    {u"for 文の構文エラーです", u"syntax error in the for statement"},
    {u"do ～ while 文の構文エラーです", u"syntax error in the do ... while statement"},
    {u"do ～ while 文の反復条件がありません", u"the do ... while statement has no loop condition"},
    {u"do ～ while 文末のセミコロンがありません", u"no semicolon at the end of the do ... while statement"},
    {u"switch 文評価式がありません", u"the switch statement has no expression"},
    {u"switch 文ブロックがありません", u"the switch statement has no block"},
    // Expressions.
    {u"数式の解釈中に文末に到達しました", u"the statement ended inside an expression"},
    {u"数式中に不正な予約語が含まれています", u"the expression holds an invalid reserved word"},
    {u"数式の書式エラー：{} 括弧が不正です", u"expression syntax error: invalid {} brackets"},
    {u"数式の書式エラー：項間に演算子がありません", u"expression syntax error: no operator between the terms"},
    {u"数式の書式エラー：メンバが指定されていません", u"expression syntax error: no member is given"},
    {u"数式の書式エラー：? に対応する : が見つかりません", u"expression syntax error: no ':' for the '?'"},
    {u"数式の書式エラー：二項演算子の用法が不正です", u"expression syntax error: invalid use of a binary operator"},
    {u"引数が ',' で区切られていません", u"the arguments are not separated by ','"},
    {u"new 演算子の型指定が不正です", u"invalid type after the new operator"},
    {u"instanceof の右辺が型指定ではありません", u"the right side of instanceof is not a type"},
    {u"super クラスにコンストラクタは存在しません", u"the super class has no constructor"},
    {u"super メンバが指定されていません", u"no super member is given"},
    {u"super は存在しません", u"there is no super"},
    {u"内部エラー：未定義コードを解釈できません", u"internal error: an undefined code cannot be interpreted"},
    {u"内部エラー：", u"internal error: "},
    // Operators.
    {u" は定義されない二項演算子です", u" is not a defined binary operator"},
    {u" は定義されない単項演算子です", u" is not a defined unary operator"},
    {u" は未定義の特殊演算子です", u" is an undefined special operator"},
    {u" 演算子には左辺が必要です", u" operator needs a left side"},
    {u" 演算子は評価されませんでした", u" operator was not evaluated"},
    {u" 単項演算子は評価されませんでした", u" unary operator was not evaluated"},
    {u"const オブジェクトへの代入です", u"assignment to a const object"},
    {u"const オブジェクトへのインクリメントです", u"increment of a const object"},
    {u"const オブジェクトへのデクリメントです", u"decrement of a const object"},
    {u"零除算エラー", u"division by zero"},
    {u"未定義の代入演算子です", u"undefined assignment operator"},
    {u"未定義のインクリメント演算子です", u"undefined increment operator"},
    {u"未定義のデクリメント演算子です", u"undefined decrement operator"},
    // Members and calls.
    {u"null ポインタに対して ", u"on a null pointer: "},
    {u" メンバが見つかりません", u" member not found"},
    {u" メンバを参照しています", u" member referenced"},
    {u" はプライベートなメンバ参照です", u" is a private member"},
    {u" は保護されたメンバです", u" is a protected member"},
    {u"const ポインタから非 const な関数を呼び出しています", u"a non-const function called through a const pointer"},
    {u"関数ではないオブジェクトの関数の呼び出しです", u"calling an object that is not a function"},
    {u"純粋仮想関数を呼び出しています", u"calling a pure virtual function"},
    {u"関数の引数が不足しています", u"too few arguments to the function"},
    // Elements.
    {u"配列の指標が範囲を超えています", u"the array index is out of range"},
    {u"指標が範囲を超えています", u"index out of range"},
    {u"指標が範囲内でないか配列長を拡張できません", u"the index is out of range or the array cannot grow"},
    {u"指標が範囲内ではありません", u"index out of range"},
    {u"要素の参照で指標が null です", u"element reference with a null index"},
    {u"要素の参照で指標型が不正です", u"element reference with an invalid index type"},
    // Conversions.
    {u" へキャストできません", u": cannot cast"},
    {u" へ型変換できません", u": the type cannot be converted"},
    {u" へ変換できません", u": cannot convert"},
    {u" から ", u" to "},
    {u"数値へ変換できません", u"cannot convert to a number"},
    {u"整数へ変換できません", u"cannot convert to an integer"},
    {u"文字列へ変換できません", u"cannot convert to a string"},
    {u"ポインタに変換できません", u"cannot convert to a pointer"},
    {u"ポインタ型を変換できません", u"the pointer type cannot be converted"},
    {u"ポインタ型が一致しません", u"the pointer types do not match"},
    {u"ポインタが領域を超えています", u"the pointer is outside its area"},
    {u"アライメントエラー", u"alignment error"},
    // Declarations and statements.
    {u"関数の実装がありません", u"the function has no body"},
    {u"関数の引数の書式が不正です", u"invalid function parameters"},
    {u"catch 文が不正です", u"invalid catch statement"},
    {u"case 値を評価できません", u"the case value cannot be evaluated"},
    {u"クラス宣言の文末に ';' がありません", u"no ';' at the end of the class declaration"},
    {u"クラスが構造体から派生しています", u"a class derives from a structure"},
    {u"派生元クラスが循環しています", u"the base classes form a cycle"},
    {u"派生元クラスが未定義です", u"the base class is not defined"},
    {u"派生元クラスの指定が不正です", u"invalid base class"},
    {u" クラスは未定義です", u" class is not defined"},
    {u"構文エラーです", u"syntax error"},
    {u"ソースファイルを読み込めませんでした", u"the source file could not be read"},
    {u"ファイルを読み込めませんでした", u"the file could not be read"},
    {u"' を開けませんでした", u"' could not be opened"},
    {u"this は存在しません", u"there is no this"},
    {u"null への演算子 ", u"operator on null: "},
    {u" は定義されていません", u" is not defined"},
    {u"括弧が閉じられていません", u"the bracket is not closed"},
    {u"/* が */ で閉じられていません", u"'/*' is not closed by '*/'"},
    {u"二重引用符が閉じられていません", u"the double quotation mark is not closed"},
    {u"引用符が閉じられていません", u"the quotation mark is not closed"},
    {u"不正なディレクティブです", u"invalid directive"},
    {u"クラス名が指定されていません", u"no class name is given"},
    {u"クラス実装がありません", u"the class has no body"},
    {u"関数名がありません", u"no function name"},
    {u"関数名が重複しています", u"the function name is used twice"},
    // Calls and construction.
    {u"関数の呼び出しで引数がプロトタイプに一致しません", u"the call's arguments do not match the function's prototype"},
    {u"構築関数の呼び出しで引数がプロトタイプに一致しません", u"the constructor call's arguments do not match its prototype"},
    {u"引数が多すぎます", u"too many arguments"},
    {u" の構築引数が多すぎます", u": too many constructor arguments"},
    {u" の初期値が不正です", u": invalid initial value"},
    // Objects, arrays and conversions.
    {u" は未定義のメンバです", u" is an undefined member"},
    {u"メンバの変更は禁止されています", u"the members may not be changed"},
    {u"メンバの追加は禁止されています", u"members may not be added"},
    {u"メンバの削除は禁止されています", u"members may not be removed"},
    {u"メンバの作成は禁止されています", u"members may not be created"},
    {u"null を代入しようとしています", u"assigning null"},
    {u"ヌルポインタへの代入です", u"assignment through a null pointer"},
    {u"Array.add 関数の this が Array ではありません", u"the this of Array.add is not an Array"},
    {u"String 構築関数の this が String ではありません", u"the this of the String constructor is not a String"},
    {u"指標が範囲外です", u"index out of range"},
    {u"配列長を拡張できません", u"the array cannot grow"},
    {u"バッファポインタの構築に失敗しました", u"the buffer pointer could not be made"},
    // Structures.
    {u" は構造体ではありません", u" is not a structure"},
    {u"構造体情報がありません", u"no structure information"},
    {u"派生元構造体が不正です", u"invalid base structure"},
    {u"構造体の初期値が不正です", u"invalid initial value of the structure"},
    {u"構造体メンバの不正な初期値です", u"invalid initial value of a structure member"},
    {u"構造体メンバの配列長が不正です", u"invalid array length of a structure member"},
    {u"構造体配列への代入操作は無効です", u"assignment to a structure array is not allowed"},
    // Limits.
    {u"関数の呼び出しが深すぎます", u"function calls nested too deeply"},
    {u"数式の入れ子が深すぎます", u"expressions nested too deeply"},
    {u"文の入れ子が深すぎます", u"statements nested too deeply"},
    {u"括弧の入れ子が深すぎます", u"brackets nested too deeply"},
    {u"配列の次元が多すぎます", u"too many array dimensions"},
    {u"#import の入れ子が深すぎます", u"#import nested too deeply"},
    {u"' の #import が循環しています", u"' is imported in a cycle"},
    {u"#import が多すぎます", u"too many #import"},
    {u"コンパイル時の評価が大きすぎます", u"too much evaluation at compile time"},
    // Runs.
    {u"スクリプトの実行が止められました", u"the script's run was stopped"},
    {u"スクリプトの実行が制限時間を過ぎたため中断しました", u"the script's run passed its time limit and was ended"},
    {u"未定義シンボル '", u"undefined symbol '"},
    {u" の ", u" of "},
};

// The phrases longest first, so that a phrase holding another is
// replaced whole.
const std::vector<std::pair<std::u16string, std::u16string>>& SortedPhrases() {
  // The lambda runs once, on the first call, and the language guarantees that threads arriving
  // together wait for that one run. Later calls skip the copying and sorting. Since
  // HostMessageText asks for the list only after its language check, a run that never reads
  // messages in English never builds it.
  static const std::vector<std::pair<std::u16string, std::u16string>> sorted = [] {
    // The copies are std::u16string rather than the table's bare pointers, so each phrase carries
    // its length. The sort compares those lengths, and the replacement needs both of them for
    // every match.
    std::vector<std::pair<std::u16string, std::u16string>> list;
    // A stored phrase must not be empty: an empty search text is found at every position, so the
    // replacing loop would go on inserting and never reach the end. The stored text must also
    // equal the raised message character for character, blanks included. If a message is reworded
    // where it is defined but not in this table, nothing fails; it simply reaches an English
    // reader untranslated.
    for (const auto& [stored, english] : kPhrases) list.emplace_back(stored, english);
    // Lengths count char16_t units. "指標が範囲を超えています" (12) also stands inside "配列の指標が範囲を超えています" (15).
    // If the 12-unit phrase went first, the text would become "配列のindex out of range" and the
    // longer phrase could no longer match. In the same way " の " (3) has to come after "' の
    // #import が循環しています", which contains it. With this sort a new entry may be added anywhere in
    // the table. Phrases of equal length cannot contain one another unless they are identical; the
    // stable sort keeps those in table order, so the first of two duplicates wins.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return list;
  }();
  // The reference stays valid until the program's static objects are destroyed. Nothing changes
  // the list once it is built, so several threads can walk it without a lock.
  return sorted;
}

}  // namespace

// Translates by plain text substitution, with no message numbers or parsing, so a message joined
// from several fragments and names needs no entry of its own. The caller's text is only read; the
// result is a separate string.
MSystem::SString HostMessageText(const char16_t* text) {
  // Null has to be handled before anything else, since building a std::u16string from a null
  // pointer is undefined.
  if (!text) return MSystem::SString(u"");
  // The language is read on every call, so a change of the target applies from the next message
  // on. Texts already handed out keep the language they were made in.
  if (MSystem::g_languageTarget != MSystem::LANGUAGE_ENGLISH) return MSystem::SString(text);
  // A working copy is needed because the replacements change the length of the text as they go.
  std::u16string out(text);
  // Every phrase is tried on what the earlier ones left, so one message can take several
  // replacements. "A から B へキャストできません" first becomes "A から B: cannot cast", then "A to B: cannot
  // cast".
  for (const auto& [stored, english] : SortedPhrases()) {
    // The next search starts behind the English just inserted, so that text is not searched again
    // for the same phrase and the loop always moves forward. For "Point は二重定義です" the match is at
    // 5; 8 units give way to the 17 of " is defined twice", and the search resumes at 22, the new
    // end, where it finds nothing. A phrase that occurs twice is replaced both times.
    for (size_t at = out.find(stored); at != std::u16string::npos; at = out.find(stored, at + english.size()))
      out.replace(at, stored.size(), english);
  }
  // The length is that of the finished text, in char16_t units, and can be larger or smaller than
  // the input's. The cast narrows size_t to the signed 32-bit count passed here.
  return MSystem::SString(out.c_str(), static_cast<int32_t>(out.size()));
}

}  // namespace Kavren

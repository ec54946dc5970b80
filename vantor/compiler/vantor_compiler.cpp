#include "vantor/compiler/vantor_compiler.h"

#include <string>

#include "system/s_trace.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_thread_state.h"
#include "vantor/vantor_trace.h"

namespace Vantor {

// Message texts by code; codes 1-11 are the runtime errors' texts.
const LCompiler::MessageDesc LCompiler::s_messageTable[kMessageCount] = {
    {0, u""},
    {1, u"null ポインタを参照しています"},
    {2, u"関数の実装が存在しません"},
    {3, u"仮想関数ベクタを見つけられません"},
    {4, u"指標が範囲外です"},
    {5, u"ポインタが有効なバッファの範囲外です"},
    {6, u"オブジェクトモニタを所有していません"},
    {7, u"要素の型が一致しません"},
    {8, u"ポインタのアライメントが不整合です"},
    {9, u"ゼロで除算しています"},
    {10, u"時刻の取得に失敗しました"},
    {11, u"ファイルを開けませんでした"},
    {12, u"%(0)"},
    {13, u"クラスの多重派生は出来ません"},
    {14, u"派生元クラスが循環しています"},
    {15, u"派生元クラスが未定義です"},
    {16, u"実装インターフェースが循環しています"},
    {17, u"実装インターフェースにメンバ変数が含まれています"},
    {18, u"クラスを定義できませんでした"},
    {19, u"変数を定義できません"},
    {20, u"構造体にはオブジェクトを配置できません"},
    {21, u"関数の返り値型が一致しません"},
    {22, u"配列長が不正な値です"},
    {23, u"配列長が大きすぎます"},
    {24, u"二重定義です"},
    {25, u"クラスの二重定義です"},
    {26, u"メンバ変数の名前が衝突しています"},
    {27, u"変数の名前が衝突しています"},
    {28, u"二重に初期化しようとしています"},
    {29, u"ラベルの二重定義です"},
    {30, u"型の二重定義です"},
    {31, u"構文エラーです"},
    {32, u"予約語の構文エラーです"},
    {33, u"'::' 演算子の左辺は名前空間かクラスでなければなりません"},
    {34, u"'instanceof' 演算子の右辺がクラスではありません"},
    {35, u"数式コンパイル中にエラーが発生しました"},
    {36, u"評価できない関数参照があります"},
    {37, u"評価できない数式が含まれています"},
    {38, u"数式が複雑すぎて正常な命令を生成できませんでした"},
    {39, u"初期値式の構文エラーです"},
    {40, u"初期値式の要素数が多すぎます"},
    {41, u"列挙子に値が定義されません"},
    {42, u"列挙子が定数式で定義されません"},
    {43, u"auto 変数に初期値式がありません"},
    {44, u"auto で定義できない型です"},
    {45, u"初期値式が定数式ではありません"},
    {46, u"記述できないスコープ内です"},
    {47, u"有効な型名ではありません"},
    {48, u"有効な演算子ではありません"},
    {49, u"オブジェクト型に対する sizeof 演算子"},
    {50, u"オーバーロードできない演算子です"},
    {51, u"有効なメンバではありません"},
    {52, u"関数でないものを呼び出そうとしています"},
    {53, u"'.*' 演算子の右辺が関数ではありません"},
    {54, u"関数呼び出しの左辺式（this オブジェクト）が不正です"},
    {55, u"未定義のクラス名です"},
    {56, u"未定義シンボルです"},
    {57, u"'%(0)' はユーザー定義名として使用できません"},
    {58, u"this は存在しません"},
    {59, u"super は存在しません"},
    {60, u"'(' 括弧が ')' と対応していません"},
    {61, u"'[' 括弧が ']' と対応していません"},
    {62, u"'{' 括弧が '}' と対応していません"},
    {63, u"'<' 括弧が '>' と対応していません"},
    {64, u"文字コードリテラルでシングルクォーテーションが閉じられていません"},
    {65, u"文字列がダブルクォーテーションが閉じられていません"},
    {66, u"'%(0)' が '%(1)' と対応していません"},
    {67, u"数式が記述されていないか途切れています"},
    {68, u"配列要素数が不正です"},
    {69, u"Array 配列の要素型に使用できません"},
    {70, u"Map 配列の要素型に使用できません"},
    {71, u"Map リテラルの要素名の構文エラーです"},
    {72, u"型記述がありません"},
    {73, u"ジェネリック型ではありません"},
    {74, u"ジェネリック型の引数がありません"},
    {75, u"ジェネリック型の引数が適合しません"},
    {76, u"ジェネリック型はジェネリック型引数の中でインスタンス化できません"},
    {77, u"関数に return 文が存在しないパスが存在します"},
    {78, u"関数引数がありません"},
    {79, u"引数が ',' 記号で分割されていません"},
    {80, u"要素リストが ',' 記号で分割されていません"},
    {81, u"Map 要素リストが ',' 記号で分割されていません"},
    {82, u"演算子 '?' の右辺式が ':' 記号で分割されていません"},
    {83, u"演算子の構文エラーです"},
    {84, u"'%(0)' の前に演算子が記述されていません"},
    {85, u"'%(0)' は有効な演算子ではありません"},
    {86, u"オブジェクト配列の要素型に const は使用できません"},
    {87, u"データ配列はオブジェクトに変換できません"},
    {88, u"定数式として評価できません"},
    {89, u"プリミティブでないデータ型へのポインタ参照です"},
    {90, u"ポインタのアライメントが不整合です"},
    {91, u"数値リテラルの表記が不正です"},
    {92, u"'%(1)' は定義されていない演算子です"},
    {93, u"'%(0)' 演算子は代入可能な変数のみ操作できます"},
    {94, u"const な変数に対して '%(0)' 演算子を使用しています"},
    {95, u"const なオブジェクトに対して const でないメソッドを呼び出すことはできません"},
    {96, u"function 式のキャプチャーオブジェクトは単一シンボルで表現する必要があります"},
    {97, u"定数式評価中に例外が発生しました"},
    {98, u"関数の引数が適合しません"},
    {99, u"関数呼び出しの左辺式（this オブジェクト）が適合しません"},
    {100, u"引数に適合する構築関数が見つかりません"},
    {101, u"引数に適合する関数が見つかりません"},
    {102, u"適合する関数が見つかりません"},
    {103, u"関数の引数がありません"},
    {104, u"関数の候補が複数あります"},
    {105, u"関数の実装がありません"},
    {106, u"%(1) 修飾された関数の実装が記述されています"},
    {107, u"代入の左辺式が有効な記憶領域ではありません"},
    {108, u"const 修飾された記憶領域へ書き込もうとしています"},
    {109, u"書き換えできないポインタの代入操作です"},
    {110, u"const 修飾されたオブジェクトを変更しようとしています"},
    {111, u"fetch_addr ポインタは使用できません"},
    {112, u"fetch_addr ポインタは初期化式が必要です"},
    {113, u"アドレスをフェッチすることができない型です"},
    {114, u"fetch_addr ポインタから構造体の operator %(1) を呼び出すことはできません"},
    {115, u"fetch_addr ポインタから構造体のメンバ関数を呼び出すことはできません"},
    {116, u"fetch_addr ポインタを関数の引数に渡すことはできません"},
    {117, u"fetch_addr ポインタを関数の返り値にできません"},
    {118, u"fetch_addr ポインタの参照範囲が広すぎます"},
    {119, u"メモリ参照でない式をポインタに変換しようとしています"},
    {120, u"ポインタでないオブジェクトにバッファを確保しようとしています"},
    {121, u"非オブジェクトからメモリをロードしようとしています"},
    {122, u"非オブジェクトへの要素参照です"},
    {123, u"非オブジェクトを要素に設定しようとしています"},
    {124, u"'%(0)' を '%(1)' に変換できません"},
    {125, u"定数式で '%(0)' を '%(1)' へ変換できませんでした"},
    {126, u"ラベルが見つかりません"},
    {127, u"文末のセミコロン ';' がありません"},
    {128, u"void 関数の return 文の後ろにセミコロン ';' がありません。"},
    {129, u"'%(0)' が見つかりません"},
    {130, u"処理できない余分な記述があります"},
    {131, u"モジュールが見つかりません"},
    {132, u"ソースファイルが見つかりません"},
    {133, u"クラス名ではありません"},
    {134, u"派生できないクラスです"},
    {135, u"構造体名ではありません"},
    {136, u"名前空間ではありません"},
    {137, u"抽象クラスを構築しようとしています"},
    {138, u"ここで関数を定義できません"},
    {139, u"ここに処理手続きを記述できません"},
    {140, u"ここで初期化できない名前です"},
    {141, u"case ラベルは switch ブロック内でなければなりません"},
    {142, u"default ラベルは switch ブロック内でなければなりません"},
    {143, u"ここで break できません"},
    {144, u"ここで continue できません"},
    {145, u"throw できない型です"},
    {146, u"catch できない型です"},
    {147, u"synchronized できない型です"},
    {148, u"バッファにオブジェクトは配置できません"},
    {149, u"オブジェクトに非オブジェクト型は配置できません"},
    {150, u"コンパイラ・エラー : 単一評価値ではありません"},
    {151, u"コンパイラ・エラー : 評価値がスタックの末尾ではありません"},
    {152, u"コンパイラ・エラー : 評価値がスタック上に存在しません"},
    {153, u"コンパイラ・エラー : スタックが不整合です"},
    {154, u"コンパイラ・エラー : ポインタではありません"},
    {155, u"コンパイラ・エラー : ジャンプ命令が不整合です"},
    {156, u"ジャンプ先で初期化されないローカル変数が存在ます"},
    {157, u"ジャンプできないブロックです"},
    {158, u"コンパイラ・エラー：コード文脈が存在しません"},
    {159, u"'0' から始まる数値リテラルを8進数として表現する場合、'0o' プリフィックスが推奨されます。10進数なら '0t' を使用してください"},
    {160, u"配列指標が整数型ではありません"},
    {161, u"Map 要素指標が String 型ではありません"},
    {162, u"fetch_addr ポインタに定数式でないインデックスを使ってメモリを参照しています"},
    {163, u"fetch_addr 中に関数を呼び出しています"},
    {164, u"fetch_addr 修飾は無効です"},
    {165, u"'%(0)' を '%(1)' に暗黙に変換しています"},
    {166, u"使用が推奨されない関数を呼び出しています"},
    {167, u"使用が推奨されない変数を参照しています"},
    {168, u"ポインタのアライメントが不整合かもしれません"},
    {169, u"意図した ';' ですか？"},
    {170, u"異なるスコープに同じ名前の変数があります"},
    {171, u"ローカル変数に無効な修飾子が指定されています"},
    {172, u"ローカル記憶領域に構造体や配列を確保しています"},
    {173, u"関数には無効な修飾子が指定されています"},
    {174, u"@override 指定されていますが、この関数はオーバーライドされません"},
    {175, u"const 修飾は無視されます"},
    {176, u"初期値式が定数式ではありません (実行順序に注意が必要です)"},
    {177, u"%(0).operator := は定義されていないので = 演算子として実行します"},
};

// The operators by code: symbol, flags, closing symbol, name, binary,
// unary and postfix priority, base operator of the compound assignments.
const LCompiler::OperatorDesc LCompiler::s_operatorTable[kOperatorCount] = {
    {0, u"+", 0x100, nullptr, u"add", 12, 14, 0, -1},
    {1, u"-", 0x100, nullptr, u"sub", 12, 14, 0, -1},
    {2, u"*", 0x100, nullptr, u"mul", 13, 14, 0, -1},
    {3, u"/", 0x100, nullptr, u"div", 13, 0, 0, -1},
    {4, u"%", 0x100, nullptr, u"mod", 13, 0, 0, -1},
    {5, u"&", 0x100, nullptr, u"and", 11, 0, 0, -1},
    {6, u"|", 0x100, nullptr, u"or", 10, 0, 0, -1},
    {7, u"^", 0x100, nullptr, u"xor", 9, 0, 0, -1},
    {8, u"~", 0x100, nullptr, u"not", 0, 14, 0, -1},
    {9, u">>", 0x100, nullptr, u"shr", 8, 0, 0, -1},
    {10, u"<<", 0x100, nullptr, u"shl", 8, 0, 0, -1},
    {11, u"==", 0x100, nullptr, u"eq", 7, 0, 0, -1},
    {12, u"!=", 0x100, nullptr, u"ne", 7, 0, 0, -1},
    {13, u"<=", 0x100, nullptr, u"le", 7, 0, 0, -1},
    {14, u"<", 0x100, nullptr, u"lt", 7, 0, 0, -1},
    {15, u">=", 0x100, nullptr, u"ge", 7, 0, 0, -1},
    {16, u">", 0x100, nullptr, u"gt", 7, 0, 0, -1},
    {17, u"===", 0x100, nullptr, u"eqp", 7, 0, 0, -1},
    {18, u"!==", 0x100, nullptr, u"nep", 7, 0, 0, -1},
    {19, u"&&", 0x100, nullptr, u"land", 6, 0, 0, -1},
    {20, u"||", 0x100, nullptr, u"lor", 5, 0, 0, -1},
    {21, u"!", 0x100, nullptr, u"lnot", 0, 14, 0, -1},
    {22, u"++", 0x101, nullptr, u"inc", 0, 14, 15, -1},
    {23, u"--", 0x101, nullptr, u"dec", 0, 14, 15, -1},
    {24, u"=", 0x101, nullptr, u"mov", 3, 0, 0, -1},
    {25, u":=", 0x101, nullptr, u"smov", 3, 0, 0, 24},
    {26, u"+=", 0x101, nullptr, u"sadd", 3, 0, 0, 0},
    {27, u"-=", 0x101, nullptr, u"ssub", 3, 0, 0, 1},
    {28, u"*=", 0x101, nullptr, u"smul", 3, 0, 0, 2},
    {29, u"/=", 0x101, nullptr, u"sdiv", 3, 0, 0, 3},
    {30, u"%=", 0x101, nullptr, u"smod", 3, 0, 0, 4},
    {31, u"&=", 0x101, nullptr, u"sand", 3, 0, 0, 5},
    {32, u"|=", 0x101, nullptr, u"sor", 3, 0, 0, 6},
    {33, u"^=", 0x101, nullptr, u"sxor", 3, 0, 0, 7},
    {34, u">>=", 0x101, nullptr, u"sshr", 3, 0, 0, 9},
    {35, u"<<=", 0x101, nullptr, u"sshl", 3, 0, 0, 10},
    {36, u"::", 0, nullptr, nullptr, 18, 14, 0, -1},
    {37, u".", 0, nullptr, nullptr, 17, 0, 0, -1},
    {38, u".*", 0, nullptr, nullptr, 16, 0, 0, -1},
    {39, u"(", 0, nullptr, nullptr, 19, 0, 0, -1},
    {40, u"[", 0x100, u"]", u"at", 19, 0, 0, -1},
    {41, u"instanceof", 0, nullptr, u"instanceof", 7, 0, 0, -1},
    {42, u"sizeof", 0, nullptr, u"sizeof", 0, 14, 0, -1},
    {43, u"new", 0, nullptr, u"new", 0, 14, 0, -1},
    {44, u"function", 0, nullptr, nullptr, 0, 14, 0, -1},
    {45, u"?", 0, nullptr, nullptr, 4, 0, 0, -1},
    {46, u":", 0, nullptr, nullptr, 4, 0, 0, -1},
    {47, u",", 0, nullptr, nullptr, 2, 0, 0, -1},
    {48, u";", 0, nullptr, nullptr, 0, 0, 1, -1},
};

// Token code = row index: statement words 0-32, modifiers 33-43 with their
// bits (the three access levels share the low bits), type words 44-64 with
// their primitive codes ("int8" ... "uint64" name the same codes as "byte"
// ... "ulong"), then the reserved primaries.
const LCompiler::ReservedWordDesc LCompiler::s_reservedWordTable[kReservedWordCount] = {
    {0, u"@import", 0},        {1, u"@include", 0},      {2, u"@error", 0},      {3, u"@todo", 0},
    {4, u"enum", 0},           {5, u"class", 0},         {6, u"struct", 0},      {7, u"namespace", 0},
    {8, u"typedef", 0},        {9, u"using", 0},         {10, u"function", 0},   {11, u"extends", 0},
    {12, u"implements", 0},    {13, u"for", 0},          {14, u"in", 0},         {15, u"forever", 0},
    {16, u"while", 0},         {17, u"do", 0},           {18, u"if", 0},         {19, u"else", 0},
    {20, u"switch", 0},        {21, u"case", 0},         {22, u"default", 0},    {23, u"break", 0},
    {24, u"continue", 0},      {25, u"goto", 0},         {26, u"try", 0},        {27, u"catch", 0},
    {28, u"finally", 0},       {29, u"throw", 0},        {30, u"return", 0},     {31, u"with", 0},
    {32, u"operator", 0},      {33, u"synchronized", 0x1000}, {34, u"static", 0x100}, {35, u"abstract", 0x200},
    {36, u"native", 0x800},    {37, u"const", 0x400},    {38, u"fetch_addr", 0x2000}, {39, u"public", 0x1},
    {40, u"protected", 0x2},   {41, u"private", 0x3},    {42, u"@override", 0x10000}, {43, u"@deprecated", 0x20000},
    {44, u"auto", 0},          {45, u"void", 0},         {46, u"boolean", 0},    {47, u"byte", 1},
    {48, u"ubyte", 2},         {49, u"short", 3},        {50, u"ushort", 4},     {51, u"int", 5},
    {52, u"uint", 6},          {53, u"long", 7},         {54, u"ulong", 8},      {55, u"float", 9},
    {56, u"double", 10},       {57, u"int8", 1},         {58, u"uint8", 2},      {59, u"int16", 3},
    {60, u"uint16", 4},        {61, u"int32", 5},        {62, u"uint32", 6},     {63, u"int64", 7},
    {64, u"uint64", 8},        {65, u"this", 0},         {66, u"super", 0},      {67, u"global", 0},
    {68, u"null", 0},          {69, u"false", 0},        {70, u"true", 0},
};

const LCompiler::ReservedWordIndex& LCompiler::GetReservedWordIndex() {
  static const ReservedWordIndex index = [] {
    ReservedWordIndex map;
    for (const ReservedWordDesc& row : s_reservedWordTable) map.emplace(row.word, &row);
    return map;
  }();
  return index;
}

const LCompiler::OperatorIndex& LCompiler::GetOperatorIndex() {
  static const OperatorIndex index = [] {
    OperatorIndex map;
    for (const OperatorDesc& row : s_operatorTable) map.emplace(row.symbol, &row);
    return map;
  }();
  return index;
}

// The lookups share the process's one index: temporary compilers (constant
// expressions, the type reader) build nothing.
LCompiler::LCompiler(LVirtualMachine* machine, LStringParser* parser)
    : m_mapReservedWords(&GetReservedWordIndex()),
      m_mapOperators(&GetOperatorIndex()),
      m_vm(machine),
      m_pParser(parser) {}

LCompiler::~LCompiler() {
  LThreadState& state = CurrentThreadState();
  if (state.compiler == this) state.compiler = nullptr;
}

void LCompiler::SetCurrent() { CurrentThreadState().compiler = this; }

void LCompiler::SetCurrent(LCompiler* compiler) { CurrentThreadState().compiler = compiler; }

LCompiler* LCompiler::GetCurrent() { return CurrentThreadState().compiler; }

int32_t LCompiler::FindReservedWord(std::u16string_view word) const {
  auto found = m_mapReservedWords->find(word);
  return found == m_mapReservedWords->end() ? -1 : found->second->code;
}

int32_t LCompiler::FindOperator(std::u16string_view symbol) const {
  auto found = m_mapOperators->find(symbol);
  return found == m_mapOperators->end() ? -1 : found->second->code;
}

uint32_t LCompiler::GetReservedWordValue(int32_t code) {
  return code >= 0 && code < kReservedWordCount ? s_reservedWordTable[code].value : 0;
}

namespace {

// The compiler whose OutputMessage runs on this thread. A report that the
// output itself raises on that compiler (a sink that reports back) is
// dropped: it would otherwise output again, without end.
thread_local const LCompiler* t_outputting = nullptr;

class OutputScope {
 public:
  explicit OutputScope(const LCompiler* compiler) : m_saved(t_outputting) { t_outputting = compiler; }
  ~OutputScope() { t_outputting = m_saved; }
  OutputScope(const OutputScope&) = delete;
  OutputScope& operator=(const OutputScope&) = delete;

 private:
  const LCompiler* m_saved;
};

}  // namespace

void LCompiler::OnError(int32_t code, const char16_t* param0, const char16_t* param1) {
  if (m_errStatement != 0 || t_outputting == this) return;
  const LString line = FormatMessage(u"error", code, param0, param1);
  OutputScope scope(this);
  OutputMessage(line);
  m_nErrors++;
  m_errStatement = code;
}

void LCompiler::OnWarning(int32_t code, int32_t level, const char16_t* param0, const char16_t* param1) {
  if (m_errStatement != 0 || level > m_nWarningLevel || t_outputting == this) return;
  const LString line = FormatMessage(u"warning", code, param0, param1);
  OutputScope scope(this);
  OutputMessage(line);
  m_nWarnings++;
}

LString LCompiler::GetSourceLocation() {
  if (!m_pParser) return LString();
  std::u16string location = m_pParser->GetFileName();
  // Inside the text the line is 1 or more, on the first line too; at or
  // past the end nothing is found.
  // Many messages in a long text would each count its lines from the
  // start; the last position's line is counted on from instead.
  const uint32_t index = m_pParser->GetIndex();
  const std::u16string& text = *m_pParser;
  if (index < text.size()) {
    LineMark& mark = m_lineMark;
    if (mark.parser != m_pParser || mark.text != text.data() || mark.size != text.size() || mark.index > index)
      mark = LineMark{m_pParser, text.data(), text.size(), 0, 1, 0};
    for (size_t i = mark.index; i < index; i++) {
      if (text[i] == u'\n') {
        mark.line++;
        mark.start = static_cast<int64_t>(i + 1);
      }
    }
    mark.index = index;
    location += u'(';
    location += LString().IntegerOf(mark.line);
    location += u':';
    location += LString().IntegerOf(static_cast<int64_t>(index) - mark.start);
    location += u')';
  }
  return LString(location);
}

LString LCompiler::FormatMessage(const char16_t* kind, int32_t code, const char16_t* param0, const char16_t* param1) {
  std::u16string line = GetSourceLocation();
  if (!line.empty()) line += u':';
  line += FormatMessageText(kind, code, param0, param1);
  line += u'\n';
  return LString(line);
}

void LCompiler::OutputMessage(const LString& line) {
  const std::string text = line.ToMultiByte();
  // With no sink installed the line goes to the debug output, so a source
  // with errors is never compiled in silence.
  if (HasTraceSink()) {
    TraceOutput("%s\n", text.c_str());
  } else {
    MSystem::Trace("%s\n", text.c_str());
  }
}

void LCompiler::ReportErrorOnCurrent(int32_t code, const char16_t* param0, const char16_t* param1) {
  if (LCompiler* compiler = GetCurrent()) {
    // A report raised by the compiler's own output leaves its state alone.
    if (t_outputting == compiler) return;
    compiler->m_errStatement = 0;
    compiler->OnError(code, param0, param1);
    return;
  }
  // Without a compiler the text becomes a script exception of the thread's
  // current context, of no particular class.
  const LString text = FormatMessageText(u"error", code, param0, param1);
  LContext::ThrowExceptionOnCurrent(text.c_str(), nullptr);
}

void LCompiler::ReportWarningOnCurrent(int32_t code, int32_t level, const char16_t* param0, const char16_t* param1) {
  if (LCompiler* compiler = GetCurrent()) compiler->OnWarning(code, level, param0, param1);
}

LString LCompiler::FormatMessageText(const char16_t* kind, int32_t code, const char16_t* param0,
                                     const char16_t* param1) {
  const char16_t* format = GetMessageText(code);
  const std::u16string text = format;
  const bool has0 = param0 && *param0;
  const bool has1 = param1 && *param1;
  std::u16string out;
  if (kind) {
    out = kind;
    out += u": ";
  }
  if (has0 && text.find(u"%(0)") == std::u16string::npos) {
    out += u'\'';
    out += param0;
    out += u"' : ";
  }
  std::u16string body = LString::Format(format, std::vector<LString>{LString(param0 ? param0 : u""),
                                                                     LString(param1 ? param1 : u"")});
  if (has1 && text.find(u"%(1)") == std::u16string::npos) {
    body += u" (";
    body += param1;
    body += u')';
  }
  out += body;
  return LString(out);
}

const char16_t* LCompiler::GetMessageText(int32_t code) {
  return code >= 0 && code < kMessageCount ? s_messageTable[code].text : u"";
}

const LCompiler::OperatorDesc* LCompiler::GetOperatorDesc(int32_t code) {
  return code >= 0 && code < kOperatorCount ? &s_operatorTable[code] : nullptr;
}

}  // namespace Vantor

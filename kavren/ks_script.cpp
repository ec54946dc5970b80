/*
 * Compiles script text into a tree of code nodes, running # directives as it meets them. Text
 * reaches Compile from memory, from a file or from an import, and one loop there passes comments
 * and white space, hands directives to the handlers and files the other tokens as nodes in the
 * bracket group that is open. The condition stack, the list of imports in progress and the
 * comments belong to the script Compile is called on, so an imported file, compiled through the
 * same script, shares them. Directive expressions are compiled and evaluated on the spot inside a
 * time budget. Problems in the text go to the error interface and do not change the result of
 * Compile.
 */
#include "kavren/ks_messages.h"
#include "kavren/ks_script.h"

#include "kavren/ks_compile_budget.h"
#include "kavren/ks_context.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_number.h"
#include "kavren/ks_object.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_byte_buffer.h"
#include "system/s_file_interface.h"
#include "system/s_text_encoding.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSScript, "Kavren::KSScript")

using MSystem::SParserErrorInterface;
using MSystem::SString;
using MSystem::SStringParser;

// --- token reader

int32_t KSSourceParser::SkipToken() {
  // Reads the operators that start with '<' or '>' and the pairs "->" and ".*" here, and leaves
  // other tokens, a lone '<' or '>' included, to the base class with the position untouched.
  uint32_t at = GetPosition();
  char16_t unit = UnitAt(at);
  if (at < GetTextLength()) {
    auto follows = [&](const char16_t* text) {
      for (uint32_t i = 0; text[i]; ++i) {
        // The bounds test comes first, so a tail cut off by the end of the text does not match.
        if (at + 1 + i >= GetTextLength() || UnitAt(at + 1 + i) != text[i]) return false;
      }
      return true;
    };
    // Each table lists what may follow the first character, longest first, because the first match
    // wins. For ">>=1" the tail ">>=" fails and ">=" matches, so the position moves by 1 + 2
    // units; with ">" tried earlier the token would end after ">>".
    static const char16_t* const kAfterLess[] = {u"<=", u"<", u"="};
    static const char16_t* const kAfterGreater[] = {u">>=", u">=", u">>", u">", u"="};
    const char16_t* const* tails = nullptr;
    int32_t count = 0;
    if (unit == u'<') {
      tails = kAfterLess;
      count = 3;
    } else if (unit == u'>') {
      tails = kAfterGreater;
      count = 5;
    } else if (unit == u'-' && follows(u">")) {
      SetPosition(at + 2);
      return tokenPunctuation;
    } else if (unit == u'.' && follows(u"*")) {
      SetPosition(at + 2);
      return tokenPunctuation;
    }
    for (int32_t i = 0; i < count; ++i) {
      if (follows(tails[i])) {
        SetPosition(at + 1 + SString::GetTextLength(tails[i]));
        return tokenPunctuation;
      }
    }
  }
  return SStringParser::SkipToken();
}

// --- script

KSScript::~KSScript() {
  // The nodes point into the comments: delete them first.
  m_codes.RemoveAll();
  for (uint32_t i = 0; i < m_comments.GetLength(); ++i) delete m_comments[i];
}

KSDocumentComment* KSScript::AttachComment(KSCode* node, SString& pending) {
  if (!node || pending.IsEmpty()) return nullptr;
  auto* comment = new (std::nothrow) KSDocumentComment(pending);
  // The pending text is emptied even if the allocation failed, so it can't drift to a later node.
  pending = SString();
  if (!comment) return nullptr;
  // The script owns the comment and the node only refers to it, which is why the destructor
  // removes the nodes first.
  m_comments.Add(comment);
  node->SetDocumentComment(comment);
  return comment;
}

bool KSScript::IsActiveSection() const {
  for (uint32_t i = 0; i < m_conditions.GetLength(); ++i) {
    // A section is active only if each enclosing condition is taking (state 2), so one skipped
    // outer #if silences whatever is nested in it.
    if (m_conditions[i].state != 2) return false;
  }
  return true;
}

KSScript* KSScript::GetOwnerScript(KSParenthesis* group) {
  for (; group; group = group->GetParent()) {
    // The first script met on the way up is the innermost one: for code in an imported file, that
    // import and not the file that imports it.
    if (auto* script = zsl_cast<KSScript>(group)) return script;
  }
  return nullptr;
}

KSScript* KSScript::GetRootScript(KSParenthesis* group) {
  KSScript* root = nullptr;
  for (; group; group = group->GetParent()) {
    // The walk goes on past each script found, so the last one kept is the outermost.
    if (auto* script = zsl_cast<KSScript>(group)) root = script;
  }
  return root;
}

int32_t KSScript::CompileParser(KSContext* context, KSSourceParser& parser, SParserErrorInterface* errors) {
  int32_t result = Compile(this, context, 0, parser, errors);
  if (result == 0) m_source = SString(parser.GetText(), parser.GetTextLength());
  return result;
}

int32_t KSScript::CompileText(KSContext* context, const char16_t* text, SParserErrorInterface* errors) {
  KSSourceParser parser(text ? text : u"");
  return CompileParser(context, parser, errors);
}

int32_t KSScript::CompileBuffer(KSContext* context, const char16_t* text, int32_t length,
                                SParserErrorInterface* errors) {
  KSSourceParser parser;
  // A null text is attached with length 0, whatever length the caller gave.
  parser.AttachText(text, text ? length : 0);
  return CompileParser(context, parser, errors);
}

namespace {

void Report(SParserErrorInterface* errors, SStringParser& parser, const char16_t* message) {
  if (errors) errors->OnError(parser, message);
}

KSCode* LastCode(KSParenthesis* group) {
  uint32_t n = group->GetCodeCount();
  // A group without nodes gives null, so callers test the result before using it.
  return n ? group->GetCodeAt(n - 1) : nullptr;
}

int32_t GroupDepth(KSParenthesis* group, KSParenthesis* target) {
  int32_t depth = 0;
  // Counts the steps up to target: 0 for target itself, 2 for a group inside a group of the
  // target.
  for (; group && group != target; group = group->GetParent()) ++depth;
  return depth;
}

}  // namespace

int32_t KSScript::Compile(KSParenthesis* target, KSContext* context, int32_t flags, KSSourceParser& parser,
                          SParserErrorInterface* errors) {
  if (!target) return 0;
  // Each compile call of a root has its own import budget.
  if (m_importing.GetLength() == 0) m_nImportCount = 0;
  // Directives, conditions and comments go to the script Compile was called on, even when target
  // is an imported script beneath it.
  KSScript* root = this;
  KSParenthesis* current = target;
  // Starts at 0 for each call, so an imported file gets the full bracket allowance whatever is
  // open around its #import.
  int32_t depth = 0;  // groups opened below the target
  bool lineStart = true;
  bool statementStart = true;
  SString pending;
  SString token;
  const uint32_t length = parser.GetTextLength();

  while (parser.GetPosition() < length) {
    const uint32_t at = parser.GetPosition();
    const char16_t ch = parser.UnitAt(at);

    // 1. Comments.
    if (!(flags & kNoComments) && ch == u'/' && at + 1 < length &&
        (parser.UnitAt(at + 1) == u'/' || parser.UnitAt(at + 1) == u'*')) {
      // Saved now because it decides below whether the comment belongs to the code before it or to
      // the code after it.
      const bool beganAtLineStart = lineStart;
      if (parser.UnitAt(at + 1) == u'/') {
        uint32_t p = at + 2;
        while (p < length && parser.UnitAt(p) == u'/') ++p;
        if (p < length && parser.UnitAt(p) == u' ') ++p;
        parser.SetPosition(p);
        parser.PassLine();
        // The text is appended, so several comment lines in a row become one comment on the next
        // node filed.
        pending += SString(parser.GetText() + p, parser.GetPosition() - p);
      } else {
        uint32_t p = at + 2;
        while (p < length && parser.UnitAt(p) == u'*') ++p;
        parser.SetPosition(p);
        if (!parser.SeekString(u"*/")) {
          // Reported where the comment opens.
          parser.SetPosition(at);
          Report(errors, parser, u"/* が */ で閉じられていません");
          parser.SetPosition(length);
          break;
        }
        uint32_t end = parser.GetPosition();
        uint32_t textEnd = end;
        while (textEnd > p && parser.UnitAt(textEnd - 1) == u'*') --textEnd;
        pending += SString(parser.GetText() + p, textEnd - p);
        parser.SetPosition(end + 2);
      }
      if (!beganAtLineStart) {
        // A comment after code on the same line describes that code: in "a = 1; // x" it goes to
        // the last node, the semicolon. If the group has no node yet, the text is dropped instead
        // of passing to the next one.
        KSCode* last = LastCode(current);
        if (last && !pending.IsEmpty()) root->AttachComment(last, pending);
        pending = SString();
      }
      if (parser.UnitAt(at + 1) == u'/') lineStart = true;
      continue;
    }

    // 2. White space.
    if (ch <= 32) {
      parser.SetPosition(at + 1);
      if (ch == 10) lineStart = true;
      continue;
    }

    // 3. Directives and skipped sections.
    if (!(flags & kNoDirectives)) {
      // Tested before the section check, since #elif, #else and #endif must be read inside a
      // skipped section to end it. A '#' later in a line is an ordinary token, and one inside a
      // comment has already been passed.
      if (ch == u'#' && lineStart) {
        root->ReadDirective(context, parser, errors, current);
        lineStart = true;
        continue;
      }
      if (!root->IsActiveSection()) {
        // A skipped section is dropped by whole lines without reading tokens, so unbalanced quotes
        // or brackets in it cause no reports.
        parser.PassLine();
        lineStart = true;
        continue;
      }
    }

    // 4. Literals, brackets, words and operators.
    KSCode* node = nullptr;
    if (ch == u'"' || ch == u'\'') {
      parser.SetPosition(at + 1);
      SString raw;
      if (!parser.ReadUntilChar(raw, ch, 0)) {
        Report(errors, parser, ch == u'"' ? u"二重引用符が閉じられていません" : u"引用符が閉じられていません");
      }
      SString text;
      MSystem::DecodeCLangString(text, raw.GetString() ? raw.GetString() : u"");
      const int32_t position = static_cast<int32_t>(parser.GetPosition());
      KSObject* value = nullptr;
      if (!context) {
        // no context makes no values
      } else if (ch == u'"') {
        value = context->NewString(text.GetString() ? text.GetString() : u"");
      } else {
        uint64_t packed = 0;
        // Packs the UTF-16 units into one integer, 16 bits each, first unit highest: 'AB' gives
        // 0x41 << 16 | 0x42 = 0x00410042. With more than four units the earliest are shifted out
        // and the last four remain.
        for (uint32_t i = 0; i < text.GetTextLength(); ++i) packed = packed << 16 | text.GetString()[i];
        value = context->NewInteger(static_cast<int64_t>(packed), kIntegerInt64);
      }
      if (value) {
        node = new KSCodeLiteral(value, position);
        // The node takes the value over; without a node it has to be released here. The same holds
        // for the numbers and variable copies below.
        if (!node) KSObject::ReleaseValue(context, value);
      }
    } else if (ch >= u'0' && ch <= u'9') {
      const int32_t numberClass = parser.IsNumber(SStringParser::ctrlCStyleNumber);
      KSObject* value = nullptr;
      if (!context) {
        // The result is unused; the call only moves the parser past the number.
        parser.NextInteger(numberClass);
      } else if (numberClass != SStringParser::numberInvalid && (numberClass & SStringParser::numberFlagReal)) {
        value = context->NewNumber(parser.NextReal(numberClass));
      } else {
        value = context->NewInteger(parser.NextInteger(numberClass), kIntegerInt64);
      }
      if (parser.GetPosition() <= at) parser.SetPosition(at + 1);  // never stand still
      if (value) {
        node = new KSCodeLiteral(value, static_cast<int32_t>(parser.GetPosition()));
        if (!node) KSObject::ReleaseValue(context, value);
      }
    } else if (ch == u'(' || ch == u'[' || ch == u'{') {
      // Bounds the depth of the tree. The rest of the text is not compiled, and as groups are
      // still open, the check after the loop reports the innermost one as well.
      if (depth >= kMaxBracketNesting) {
        Report(errors, parser, kMessageBracketNesting);
        break;
      }
      const int32_t bracket = ch == u'(' ? KSParenthesis::kRound : ch == u'[' ? KSParenthesis::kSquare : KSParenthesis::kCurly;
      parser.SetPosition(at + 1);
      auto* group = new KSParenthesis(current, bracket, static_cast<int32_t>(at));
      if (group) {
        // The group is filed at once and becomes the current one, so later nodes land inside it. A
        // pending comment is not attached to the group but waits for the first node filed
        // afterwards.
        current->AddCode(group);
        current = group;
        ++depth;
      }
      if (ch == u'{') statementStart = true;
      continue;
    } else if (ch == u')' || ch == u']' || ch == u'}') {
      const int32_t bracket = ch == u')' ? KSParenthesis::kRound : ch == u']' ? KSParenthesis::kSquare : KSParenthesis::kCurly;
      parser.SetPosition(at + 1);
      // A statement follows a closed block too (a declaration's body, an
      // if's branch), so the debugger can stop at it.
      if (ch == u'}') statementStart = true;
      // The target is never closed by its own text: a bracket of an imported file can't end a
      // group of the file that imports it.
      if (current != target && current->GetBracket() == bracket) {
        current = current->GetParent();
        --depth;
      } else {
        Report(errors, parser,
               bracket == KSParenthesis::kRound    ? u"')' が '(' に対応していません"
               : bracket == KSParenthesis::kSquare ? u"']' が '[' に対応していません"
                                                   : u"'}' が '{' に対応していません");
        // Recovers from a mismatch by closing up to the nearest group of the same kind. In "([)"
        // the ')' meets an open '[', finds '(' one level up and closes both, so depth goes from 2
        // to 0. If no such group is open, the bracket is ignored.
        for (KSParenthesis* open = current; open && open != target; open = open->GetParent()) {
          if (open->GetBracket() == bracket) {
            current = open->GetParent();
            depth = GroupDepth(current, target);
            break;
          }
        }
      }
      continue;
    } else {
      // The mark is filed ahead of the statement's first word, so it runs before that word does.
      if (statementStart && root->m_bStatementMarks) {
        if (KSCode* mark = new KSCodeControl(KSCodeControl::kStatementMark, static_cast<int32_t>(at))) {
          current->AddCode(mark);
        }
      }
      const int32_t position = static_cast<int32_t>(parser.GetPosition());
      parser.NextToken(token);
      if (parser.GetPosition() <= at) {  // nothing read: pass the unit
        parser.SetPosition(at + 1);
        continue;
      }
      const char16_t* text = token.GetString() ? token.GetString() : u"";
      const int32_t length16 = static_cast<int32_t>(token.GetTextLength());
      if (length16 == 0) continue;  // only white space such as 0xA0
      // The order of the tests decides what a word means: control words first, then operators,
      // then variables the context already knows, and a symbol only if none of these fits.
      const int32_t control = KSCodeControl::FindControlCode(text, length16);
      if (control >= 0) {
        node = new KSCodeControl(control, position);
        statementStart = false;
      } else {
        statementStart = false;
        const int32_t op = KSCodeOperator::FindOperatorCode(text, length16);
        if (op >= 0) {
          node = new KSCodeOperator(op, position);
          if (op == KSCodeOperator::kSemicolon) statementStart = true;
        } else if (KSObject* variable = context ? context->FindVariable(text) : nullptr) {
          // A variable known at compile time, such as one made by #define, is replaced by a copy
          // of its present value. After "#define N 3" the text "x = N" holds a literal 3, and a
          // later change of N does not reach code compiled before it.
          KSObject* copy = variable->Duplicate(context);
          context->ReleaseObject(variable);  // found with a reference for the caller
          if (copy) {
            node = new KSCodeLiteral(copy, position);
            if (!node) KSObject::ReleaseValue(context, copy);
          }
        } else {
          node = new KSCodeSymbol(token, position);
        }
      }
    }

    // 5. Filing the node.
    if (!node) continue;
    // With optional semicolons a line break ends a statement unless an operator stands on either
    // side of it. "a" and "b" on two lines get a semicolon between them; "a +" and "b", or "a" and
    // "+ b", do not. Opening brackets are filed before this point, so a line starting with '('
    // continues the line above.
    if (node->GetKind() != KSCode::kOperator && lineStart && context && context->IsSemicolonOptional()) {
      KSCode* last = LastCode(current);
      if (last && last->GetKind() != KSCode::kOperator) {
        if (KSCode* semicolon = new KSCodeOperator(KSCodeOperator::kSemicolon, static_cast<int32_t>(parser.GetPosition()))) {
          current->AddCode(semicolon);
        }
        statementStart = false;
      }
    }
    // Done after the implied semicolon is filed, so the comment lands on the real node.
    if (!pending.IsEmpty()) root->AttachComment(node, pending);
    current->AddCode(node);
    lineStart = false;
  }

  // 6. Groups left open.
  // The report points at the innermost bracket left open (the end of the
  // text would name a line past the last one).
  if (current != target) {
    // The position is moved only for the report and then put back to where reading stopped.
    const uint32_t end = parser.GetPosition();
    const int32_t open = current->GetPosition();
    parser.SetPosition(open >= 0 && static_cast<uint32_t>(open) < length ? static_cast<uint32_t>(open) : end);
    Report(errors, parser, u"括弧が閉じられていません");
    parser.SetPosition(end);
  }
  // Errors in the text are not visible in the result; a caller that needs to know must pass an
  // error interface.
  return 0;
}

// --- reading sources

int32_t ReadSourceFile(KSSourceParser& parser, MSystem::SFileInterface* file, int32_t encoding) {
  // Any result but 0 means the parser holds no usable text. The file is not deleted here; that is
  // left to the caller.
  if (!file) return 1;
  // A length known before reading refuses an oversized file unread.
  if (file->IsSeekable() && file->GetLength() > static_cast<uint64_t>(kMaxSourceBytes)) return 1;
  MSystem::SByteBuffer bytes;
  // Asks for one byte over the limit so that a stream of unknown length can be judged:
  // kMaxSourceBytes bytes are accepted, one more shows that the file is too long.
  bytes.ReadFrom(file, kMaxSourceBytes + 1);
  if (bytes.MSystem::SByteBuffer::Bytes::GetLength() > static_cast<uint32_t>(kMaxSourceBytes)) return 1;
  return parser.ReadTextFile(static_cast<MSystem::SInputStream*>(&bytes), encoding);
}

// --- directives

void KSScript::ReadDirective(KSContext* context, KSSourceParser& parser, SParserErrorInterface* errors,
                             KSParenthesis* current) {
  parser.SetPosition(parser.GetPosition() + 1);
  SString word;
  parser.NextToken(word);
  SString arguments;
  SString line;
  parser.ReadLine(line);
  line.TrimRight();
  arguments = line;
  // A backslash at the end joins the next line, with a space in its place, so "N 1 + \" followed
  // by "2" is read as one argument text. A blank line or the end of the text stops the joining.
  while (!arguments.IsEmpty() && arguments.GetString()[arguments.GetTextLength() - 1] == u'\\') {
    arguments = arguments.Left(arguments.GetTextLength() - 1);
    arguments += u" ";
    if (parser.IsEnd()) break;
    parser.ReadLine(line);
    line.TrimRight();
    if (line.IsEmpty()) break;
    arguments += line;
  }
  // The joined text gets a parser of its own, while the main parser is handed on so that reports
  // point into the source. The line is consumed by now, so even an ignored directive leaves the
  // parser behind it.
  KSSourceParser argumentParser(arguments);
  if (word == u"if") {
    // The condition directives run in skipped sections too, to keep #if and #endif paired; #define
    // and #import take effect only in active ones.
    DirectiveIf(context, argumentParser, parser, errors);
  } else if (word == u"elif" || word == u"elseif") {
    DirectiveElseIf(context, argumentParser, parser, errors);
  } else if (word == u"else") {
    DirectiveElse(context, argumentParser, parser, errors);
  } else if (word == u"endif") {
    DirectiveEndIf(context, argumentParser, parser, errors);
  } else if (word == u"define") {
    if (IsActiveSection()) DirectiveDefine(context, argumentParser, parser, errors);
  } else if (word == u"import") {
    if (IsActiveSection()) DirectiveImport(context, argumentParser, parser, errors, current);
  } else if (word == u"importlib") {
    // accepted; no effect
  } else {
    Report(errors, parser, u"不正なディレクティブです");
  }
}

namespace {

// A directive's text is compiled again and may hold directives of its own,
// each compiling the rest of the line once more: that nesting is bounded
// on each thread, as expressions are.
thread_local int32_t t_nDirectiveNesting = 0;

// Passes a directive text's reports on until its budget is spent; from
// then on the first report becomes the budget's message and the rest,
// failures the spent budget caused, are dropped.
class BudgetReports : public SParserErrorInterface {
 public:
  explicit BudgetReports(SParserErrorInterface* errors) : m_pErrors(errors) {}
  void OnError(SStringParser& parser, const char16_t* message) override {
    // The budget is checked at each report, so real errors found before it ran out still come
    // through in their own words.
    if (!KSCompileBudget::IsSpent()) {
      Target()->OnError(parser, message);
    } else if (!m_bReported) {
      m_bReported = true;
      Target()->OnError(parser, kMessageCompileTimeBudget);
    }
  }
  void OnWarning(SStringParser& parser, const char16_t* message) override {
    if (!KSCompileBudget::IsSpent()) Target()->OnWarning(parser, message);
  }
  bool HasReported() const { return m_bReported; }

 private:
  // Without an interface of the caller's, texts are traced as a compile
  // without one traces them.
  SParserErrorInterface* Target() { return m_pErrors ? m_pErrors : &m_tracer; }

  SParserErrorInterface* m_pErrors;
  MSystem::SParserErrorTracer m_tracer;
  bool m_bReported = false;
};

// The value of a directive's text, evaluated inside the compile-time
// budget (ks_compile_budget.h); absent, and the budget's message reported
// at the directive (line), once the budget is spent.
KSObject* EvaluateDirectiveText(KSContext* context, KSSourceParser& text, KSSourceParser& line,
                                SParserErrorInterface* errors) {
  // The guard counts nested directive texts on this thread. A refusal leaves an exception on the
  // context, which the callers report after this returns.
  KSContext::DepthGuard guard(context, t_nDirectiveNesting, kMaxDirectiveNesting, kMessageExpressionNesting);
  if (guard.IsRefused()) return nullptr;  // the refusal is pending on the context
  // Has to exist before the evaluation starts, since the time is measured for the scope.
  KSCompileBudget::Scope budget;
  BudgetReports reports(errors);
  KSObject* value = context->CompileAndEvaluate(text, &reports);
  // A value finished after the budget ran out is discarded too, so callers see null for a spent
  // budget in every case.
  if (!KSCompileBudget::IsSpent()) return value;
  context->ReleaseObject(value);
  // An outer directive's text reports the budget once, at its own line.
  if (budget.IsOutermost()) {
    if (context->HasException()) context->ReportException(&reports);
    // Makes sure a spent budget is reported even if the evaluation ended without a report of its
    // own.
    if (!reports.HasReported()) Report(errors, line, kMessageCompileTimeBudget);
  }
  return nullptr;
}

}  // namespace

bool KSScript::EvaluateCondition(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                                 SParserErrorInterface* errors) {
  // Without a context a condition counts as false, so an #if is skipped and its #else is taken.
  if (!context) return false;
  KSObject* value = EvaluateDirectiveText(context, arguments, parser, errors);
  if (context->HasException()) context->ReportException(errors);
  // A missing value, after an error, a refusal or a spent budget, is false. The truth is read
  // before the value is released.
  const bool truth = value && value->AsBoolean();
  context->ReleaseObject(value);
  return truth;
}

void KSScript::DirectiveDefine(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                               SParserErrorInterface* errors) {
  SString name;
  if (arguments.NextToken(name) != 0 || name.IsEmpty()) {
    Report(errors, parser, u"マクロ変数名が不正です");
    return;
  }
  if (!context) return;
  KSSourceParser rest(SString(arguments.GetText() + arguments.GetPosition(),
                              static_cast<int32_t>(arguments.GetTextLength() - arguments.GetPosition())));
  // The rest of the line is evaluated now and its value stored, not its text: after "#define N
  // 1+2" the expression N*2 works on 3 and gives 6, where text replacement would give 5.
  KSObject* value = EvaluateDirectiveText(context, rest, parser, errors);
  if (value) context->CreateVariable(name.GetString(), value);
  if (context->HasException()) context->ReportException(errors);
}

void KSScript::DirectiveIf(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                           SParserErrorInterface* errors) {
  // State 0 means no branch taken so far, 2 the branch being compiled, 1 a branch was taken
  // earlier. Kind is 0 after #if and 1 after #elif.
  Condition entry{0, 0};
  // The expression is not evaluated in a skipped section, but the entry is pushed regardless, so
  // the matching #endif has something to remove.
  if (IsActiveSection() && EvaluateCondition(context, arguments, parser, errors)) entry.state = 2;
  m_conditions.Add(entry);
}

void KSScript::DirectiveElseIf(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                               SParserErrorInterface* errors) {
  const uint32_t n = m_conditions.GetLength();
  if (n == 0 || (m_conditions[n - 1].kind != 0 && m_conditions[n - 1].kind != 1)) {
    Report(errors, parser, u"#elseif に対応する #if がみつかりません");
    return;
  }
  Condition& entry = m_conditions[n - 1];
  bool belowTaking = true;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    // Looks only at the conditions around this one; its own state is judged separately.
    if (m_conditions[i].state != 2) belowTaking = false;
  }
  if (!belowTaking || entry.state != 0) {
    // A taken branch is over, and state 1 keeps the later branches out. For "#if 0, #elif 1, #elif
    // 1, #else" the state runs 0, 2, 1, 1, and only the first #elif is compiled; the second one's
    // expression is not evaluated.
    if (entry.state == 2) entry.state = 1;
  } else if (EvaluateCondition(context, arguments, parser, errors)) {
    // Indexed anew, as the evaluation runs other code and a reference held across it would dangle
    // if the array moved.
    m_conditions[n - 1].state = 2;
  }
  m_conditions[n - 1].kind = 1;
}

namespace {

// SkipSpace tells whether any text remains after the spaces.
bool OnlySpaceLeft(KSSourceParser& arguments) { return !arguments.SkipSpace(); }

}  // namespace

void KSScript::DirectiveElse(KSContext*, KSSourceParser& arguments, KSSourceParser& parser,
                             SParserErrorInterface* errors) {
  const uint32_t n = m_conditions.GetLength();
  if (n == 0 || (m_conditions[n - 1].kind != 0 && m_conditions[n - 1].kind != 1)) {
    Report(errors, parser, u"#else に対応する #if がみつかりません");
    return;
  }
  Condition& entry = m_conditions[n - 1];
  // Takes the branch only if none was taken before. Inside a skipped outer section this may set 2
  // as well, which does no harm because IsActiveSection looks at the outer entries too.
  entry.state = entry.state == 0 ? 2 : 1;
  if (!OnlySpaceLeft(arguments)) Report(errors, parser, kMessageSyntaxError);
}

void KSScript::DirectiveEndIf(KSContext*, KSSourceParser& arguments, KSSourceParser& parser,
                              SParserErrorInterface* errors) {
  const uint32_t n = m_conditions.GetLength();
  if (n == 0) {
    Report(errors, parser, u"#endif に対応する #if がみつかりません");
    return;
  }
  m_conditions.SetLength(n - 1);
  // Stray text after the directive is reported, but the condition is already closed, so the
  // following code compiles as usual.
  if (!OnlySpaceLeft(arguments)) Report(errors, parser, kMessageSyntaxError);
}

void KSScript::DirectiveImport(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                               SParserErrorInterface* errors, KSParenthesis* current) {
  arguments.SkipSpace();
  // The opening character selects the closing one: '<' ends at '>', a quote at the same quote.
  const char16_t open = arguments.PassCharIn(u"<\"'");
  SString name;
  if (!open || !arguments.ReadUntilChar(name, open == u'<' ? u'>' : open, 0)) {
    Report(errors, parser, kMessageSyntaxError);
    return;
  }
  const char16_t* path = name.GetString() ? name.GetString() : u"";
  // A file already on the import path would import itself for ever.
  bool cycle = !m_fileName.IsEmpty() && m_fileName == name;
  // Only files still being compiled count, so importing a file twice in a row is allowed and
  // compiles it twice. Names are compared as written.
  for (uint32_t i = 0; !cycle && i < m_importing.GetLength(); ++i) cycle = *m_importing.GetAt(i) == name;
  if (cycle) {
    SString message(u"'");
    message += name;
    message += kMessageImportCycleSuffix;
    Report(errors, parser, message.GetString());
    return;
  }
  if (m_importing.GetLength() >= static_cast<uint32_t>(kMaxImportNesting)) {
    Report(errors, parser, kMessageImportNesting);
    return;
  }
  if (m_nImportCount >= kMaxImportCount) {
    // The first import over the limit is reported, and raising the count once more keeps the later
    // ones silent.
    if (m_nImportCount == kMaxImportCount) {
      Report(errors, parser, kMessageImportCount);
      ++m_nImportCount;
    }
    return;
  }
  KSVirtualMachine* machine = context ? context->GetMachine() : nullptr;
  MSystem::SFileInterface* file = machine ? machine->OpenScriptFile(path) : nullptr;
  if (!file) {
    SString message(u"'");
    message += name;
    message += u"' を開けません";
    Report(errors, parser, message.GetString());
    return;
  }
  // -1 stands for no encoding named; an unknown name falls back to it as well.
  int32_t encoding = -1;
  if (arguments.SkipSpace() && arguments.PassCharIn(u",")) {
    SString encodingName;
    arguments.NextToken(encodingName);
    encoding = MSystem::FindTextEncoding(encodingName.GetString() ? encodingName.GetString() : u"");
    if (encoding < 0) encoding = -1;
  }
  if (arguments.SkipSpace()) Report(errors, parser, kMessageSyntaxError);
  KSSourceParser text;
  const int32_t read = ReadSourceFile(text, file, encoding);
  // The text is in the parser by now, so the file is released before any nested import opens
  // another.
  delete file;
  if (read != 0) {
    Report(errors, parser, u"ファイルを読み込めませんでした");
    return;
  }
  text.SetFileName(path);
  // The imported script becomes a child at the place of the directive, so its code sits between
  // the nodes before and after the #import.
  auto* imported = new KSScript(current);
  if (!imported) return;
  imported->SetFileName(path);
  current->AddCode(imported);
  ++m_nImportCount;
  // Must come before Compile: the entry lets a nested import detect the cycle and keeps the import
  // count from being reset.
  m_importing.Add(new SString(name));
  // Called on this script with the new one as target, so the imported file works with the same
  // conditions and limits as its importer.
  Compile(imported, context, 0, text, errors);
  m_importing.RemoveAt(m_importing.GetLength() - 1);
}

int32_t KSScript::LoadScript(KSContext* context, const char16_t* fileName, SParserErrorInterface* errors) {
  KSSourceParser parser;
  KSVirtualMachine* machine = context ? context->GetMachine() : nullptr;
  MSystem::SFileInterface* file = machine && fileName ? machine->OpenScriptFile(fileName) : nullptr;
  // On failure the name and source held from before stay as they were.
  if (!file || ReadSourceFile(parser, file, -1) != 0) {
    delete file;
    Report(errors, parser, kMessageSourceNotRead);
    return 1;
  }
  delete file;
  parser.SetFileName(fileName);
  m_fileName = fileName;  // set first: the root file is on the import path too
  Compile(this, context, 0, parser, errors);
  // Kept even if the compile reported errors, and 0 is returned then too: the result only tells
  // whether the file could be read.
  m_source = SString(parser.GetText(), parser.GetTextLength());
  return 0;
}

}  // namespace Kavren

// The token reader of Kavren source and the compiled script.
//
// KSSourceParser joins the compound operators that the plain token reader
// would split. KSScript is the root group of a compiled source file: its
// compile operation walks the text once, building the nested groups of
// code nodes, collecting documentation comments and reading "#" lines as
// directives. No syntax beyond brackets, quotes and comments is checked
// here; errors go to the caller's error interface and the pass goes on.
#pragma once
#include <atomic>
#include <cstdint>

#include "kavren/ks_code.h"
#include "system/s_array.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"
#include "system/s_string_parser.h"

namespace MSystem {
class SXMLDocument;
class SFileInterface;
}

namespace Kavren {

class KSContext;

class KSSourceParser : public MSystem::SStringParser {
 public:
  KSSourceParser() = default;
  KSSourceParser(const KSSourceParser& other) = default;
  explicit KSSourceParser(const MSystem::SString& text) : SStringParser(text) {}
  explicit KSSourceParser(const char16_t* text) : SStringParser(text) {}

  // "<<=" "<<" "<=", ">>>=" ">>=" ">>>" ">>" ">=", "->" and ".*" are one
  // punctuation token; everything else as the base reads it.
  int32_t SkipToken() override;
};

// A source file whole, decoded into the parser (encoding -1: from its
// mark): 0, or 1 when it cannot be read or passes kMaxSourceBytes (a length
// the file knows refuses it unread; a device that never ends is cut there).
int32_t ReadSourceFile(KSSourceParser& parser, MSystem::SFileInterface* file, int32_t encoding);

// The text of the comments written before a node or after it on its line.
class KSDocumentComment {
 public:
  explicit KSDocumentComment(const MSystem::SString& text) : m_text(text) {}
  ~KSDocumentComment();
  KSDocumentComment(const KSDocumentComment&) = delete;
  KSDocumentComment& operator=(const KSDocumentComment&) = delete;
  const MSystem::SString& GetText() const { return m_text; }
  // The text read as an XML document on first use (its parse errors are
  // dropped) and kept; null when no document could be made.
  MSystem::SXMLDocument* GetXMLDocument();

 private:
  MSystem::SString m_text;
  MSystem::SXMLDocument* m_pDocument = nullptr;
};

class KSScript : public KSParenthesis {
  ZSL_DECLARE_CLASS(KSScript, KSParenthesis)
 public:
  // Compile flags: comments not recognised; "#" lines and sections ignored.
  enum : int32_t { kNoComments = 1, kNoDirectives = 2 };
  // A conditional section: kind 0 after #if, 1 after #elif; state 0 no
  // branch taken yet, 1 taken earlier, 2 being taken.
  struct Condition {
    int32_t kind;
    int32_t state;
  };

  KSScript() : KSParenthesis(nullptr, kRoot, 0) {}
  // A script imported into the group parent.
  explicit KSScript(KSParenthesis* parent) : KSParenthesis(parent, kRoot, 0) {}
  ~KSScript() override;

  // Compiled code is shared-owned: whoever keeps code of the script (the
  // machine's table, prototypes whose body lies in it...) holds a count;
  // the script is deleted when the last hold goes. A new script has one.
  void AddRef() { m_nRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t GetRefCount() const { return m_nRefCount.load(std::memory_order_acquire); }
  // The outermost script above the group (imported scripts lie inside the
  // script that imported them), or null.
  static KSScript* GetRootScript(KSParenthesis* group);

  // Reads the file (opened as the machine opens script files, the encoding
  // detected) and compiles it into this script: 0, or 1 when it cannot be
  // read ("ソースファイルを読み込めませんでした" reported).
  virtual int32_t LoadScript(KSContext* context, const char16_t* fileName, MSystem::SParserErrorInterface* errors);

  virtual int32_t CompileParser(KSContext* context, KSSourceParser& parser, MSystem::SParserErrorInterface* errors);
  // The compiling pass into target, this script being the root. Always 0.
  virtual int32_t Compile(KSParenthesis* target, KSContext* context, int32_t flags, KSSourceParser& parser,
                          MSystem::SParserErrorInterface* errors);
  virtual int32_t CompileText(KSContext* context, const char16_t* text, MSystem::SParserErrorInterface* errors);
  virtual int32_t CompileBuffer(KSContext* context, const char16_t* text, int32_t length,
                                MSystem::SParserErrorInterface* errors);

  void SetFileName(const char16_t* name) { m_fileName = name ? name : u""; }
  const MSystem::SString& GetFileName() const { return m_fileName; }
  const MSystem::SString& GetSourceText() const { return m_source; }
  void SetDebugMarks(bool on) { m_bStatementMarks = on; }
  bool GetDebugMarks() const { return m_bStatementMarks; }

  // A new comment with the text becomes the node's; the text is emptied.
  // Null when there is no node or no text.
  KSDocumentComment* AttachComment(KSCode* node, MSystem::SString& pending);
  uint32_t GetCommentCount() const { return m_comments.GetLength(); }
  // True when every open section is being taken.
  bool IsActiveSection() const;
  uint32_t GetConditionDepth() const { return m_conditions.GetLength(); }
  // The group itself or its nearest ancestor that is a script, or null.
  static KSScript* GetOwnerScript(KSParenthesis* group);

  void DirectiveIf(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                   MSystem::SParserErrorInterface* errors);
  void DirectiveElseIf(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                       MSystem::SParserErrorInterface* errors);
  void DirectiveElse(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                     MSystem::SParserErrorInterface* errors);
  void DirectiveEndIf(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                      MSystem::SParserErrorInterface* errors);
  // "#define name expression": a variable of the compiling context's
  // innermost scope, which later text meets as a literal copy.
  void DirectiveDefine(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                       MSystem::SParserErrorInterface* errors);
  // Compiles the named file into a new script filed in current. A file
  // already being imported on this path, or nesting deeper than 32 files,
  // is reported and skipped.
  void DirectiveImport(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                       MSystem::SParserErrorInterface* errors, KSParenthesis* current);

 private:
  // Reads the "#" line at the parser's position (continuations joined) and
  // carries out its directive.
  void ReadDirective(KSContext* context, KSSourceParser& parser, MSystem::SParserErrorInterface* errors,
                     KSParenthesis* current);
  // The truth of a directive's condition text; no value counts as false.
  // Reports of a spent compile-time budget point at parser (the directive).
  bool EvaluateCondition(KSContext* context, KSSourceParser& arguments, KSSourceParser& parser,
                         MSystem::SParserErrorInterface* errors);

  MSystem::SArray<Condition> m_conditions;
  MSystem::SArray<KSDocumentComment*> m_comments;
  MSystem::SString m_fileName;
  MSystem::SString m_source;
  bool m_bStatementMarks = false;
  // Names of the files being imported, outermost first (root scripts only).
  MSystem::SObjectArray<MSystem::SString> m_importing;
  // Imports compiled by the current compile call of this root; one past
  // the limit once the limit has been reported.
  int32_t m_nImportCount = 0;
  std::atomic<int32_t> m_nRefCount{1};
};

}  // namespace Kavren

// Texts read from files: the text-file parser, which remembers the file's
// name and directory, and the source file that the compiler reads, whose
// white-space skipping also passes comments and gathers them as
// documentation text.
//
// A text file is decoded in one way everywhere (LStringParser::ReadTextFile):
// a UTF-8 mark, a UTF-16 little-endian mark, well-formed UTF-8, else code
// page 932.
#pragma once
#include <memory>
#include <vector>

#include "vantor/vantor_file.h"
#include "vantor/vantor_string_parser.h"

namespace Vantor {

class LCodeBuffer;

class LTextFileParser : public LStringParser {
 public:
  LTextFileParser() = default;
  LTextFileParser(const char16_t* text) : LStringParser(text) {}
  // The text only: index 0, the whole range, no file.
  explicit LTextFileParser(const LStringParser& parser) : LStringParser(static_cast<const LString&>(parser)) {}
  // The file name and directory are never copied from another parser.
  LTextFileParser(const LTextFileParser& other) : LTextFileParser(static_cast<const LStringParser&>(other)) {}
  LTextFileParser& operator=(const LTextFileParser& other) {
    LStringParser::operator=(other);
    return *this;
  }

  LString GetFileName() const override { return m_fileName; }
  std::shared_ptr<LDirectory> GetDirectory() const override { return m_directory; }

  // Reads through the default opener, else through directory. The parser's
  // directory becomes the path's directory part below a duplicate of
  // directory (when read through it) or below the URL schemer; the file
  // name becomes path. False, with nothing changed, when neither reads.
  bool LoadTextFile(const char16_t* path, LDirectory* directory);

  std::shared_ptr<LDirectory> m_directory;
  LString m_fileName;
};

class LSourceFile : public LTextFileParser {
 public:
  // Which compiled code came from which part of the text. The code buffer is
  // only compared, never used.
  struct CodeRange {
    const LCodeBuffer* code;
    uint32_t first;
    uint32_t end;
  };

  LSourceFile() = default;
  LSourceFile(const char16_t* text) : LTextFileParser(text) {}
  explicit LSourceFile(const LStringParser& parser) : LTextFileParser(parser) {}
  // The text only, as from any parser.
  LSourceFile(const LSourceFile& other) : LTextFileParser(static_cast<const LStringParser&>(other)) {}
  LSourceFile& operator=(const LSourceFile& other) {
    LStringParser::operator=(other);
    return *this;
  }

  // Comments count as white space; their text is gathered into m_comment.
  bool PassSpace() override;
  bool PassSpaceInLine() override;

  void ClearComment();
  void AddCodeRange(const LCodeBuffer* code, uint32_t first, uint32_t end) {
    m_codeRanges.push_back({code, first, end});
  }
  // The first range holding index, in the order of addition; null if none.
  const CodeRange* FindCodeRange(uint32_t index) const;

  bool m_commentFlag = false;  // the last skip passed a comment
  LString m_comment;
  std::vector<CodeRange> m_codeRanges;

 private:
  bool SkipSpace(bool inLine);
};

}  // namespace Vantor

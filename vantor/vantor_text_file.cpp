// Reading text files into parsers, the text-file parser and the source
// file's comment-gathering white-space skip.
#include "vantor/vantor_text_file.h"

#include "vantor/vantor_array_buffer.h"

namespace Vantor {

// A null directory means the default opener; with a directory given, only that directory is asked.
// The parser's text stays as it was when the file cannot be opened.
bool LStringParser::LoadTextFile(const char16_t* path, LDirectory* directory) {
  std::shared_ptr<LPureFile> file;
  if (directory) directory->OpenFile(file, path, modeRead | modeRegularFlag);
  else file = DefaultFileOpener(path, modeRead | modeRegularFlag);
  if (!file) return false;
  return ReadTextFile(file);
}

// The marks are tested before the well-formedness check, and the mark's own bytes are left out of
// the text. Code page 932 comes last because it is the fallback for bytes that fit none of the
// others.
bool LStringParser::ReadTextFile(const std::shared_ptr<LPureFile>& file) {
  auto storage = std::make_shared<LArrayBufStorage>();
  if (!ReadFileToBuffer(storage, file)) return false;
  const uint8_t* p = storage->data();
  size_t n = storage->size();
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    FromUTF8(p + 3, n - 3);
  } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    // Little-endian units after the mark; an odd last byte is ignored.
    size_t units = (n - 2) / 2;
    // The bytes FF FE 41 00 42 give (5 - 2) / 2 = 1 unit, 0x0041. Units are put together byte by
    // byte, so neither the host's byte order nor the buffer's alignment matters.
    std::vector<uint16_t> text(units);
    for (size_t i = 0; i < units; i++) text[i] = static_cast<uint16_t>(p[2 + 2 * i] | p[3 + 2 * i] << 8);
    FromUTF16(text);
  } else if (IsValidUTF8(p, n)) {
    FromUTF8(p, n);
  } else {
    FromMultiByte(reinterpret_cast<const char*>(p), n);
  }
  return true;
}

bool LTextFileParser::LoadTextFile(const char16_t* path, LDirectory* directory) {
  bool throughDirectory = false;
  // The first try passes null on purpose: the default opener goes before the caller's directory,
  // and throughDirectory records which of the two read the file.
  if (!LStringParser::LoadTextFile(path, nullptr)) {
    if (!directory || !LStringParser::LoadTextFile(path, directory)) return false;
    throughDirectory = true;
  }
  m_index = 0;
  SetRange(0, 0xFFFFFFFF);
  LString name(path);
  // "lib/sub/a.txt" gives "lib/sub"; a name without a separator gives an empty directory part.
  size_t cut = name.find_last_of(u"/\\");
  LString directoryPart(cut == LString::npos ? std::u16string() : name.substr(0, cut));
  std::shared_ptr<LDirectory> parent;
  if (throughDirectory) directory->Duplicate(parent);
  m_directory = std::make_shared<LSubDirectory>(parent, directoryPart.c_str());
  m_fileName = name;
  m_fileName.OnModified();
  return true;
}

void LSourceFile::ClearComment() {
  m_commentFlag = false;
  m_comment.clear();
  m_comment.OnModified();
}

// Ranges are half-open: one from 10 to 20 holds 10 and 19 but not 20. The result points into the
// vector, so a later AddCodeRange may leave it dangling.
const LSourceFile::CodeRange* LSourceFile::FindCodeRange(uint32_t index) const {
  for (const CodeRange& range : m_codeRanges)
    if (range.first <= index && index < range.end) return &range;
  return nullptr;
}

bool LSourceFile::PassSpace() { return SkipSpace(false); }

bool LSourceFile::PassSpaceInLine() { return SkipSpace(true); }

// In a line (inLine), a line feed or a line comment ends the skip with
// false, the line's end consumed.
bool LSourceFile::SkipSpace(bool inLine) {
  // Local to one skip: text gathered by an earlier skip stays in m_comment until a later skip
  // meets a line feed before any comment.
  bool gathered = false;
  for (;;) {
    if (m_index >= m_end) {
      m_commentFlag = gathered;
      return false;
    }
    char16_t c = (*this)[m_index];
    if (IsCharSpace(c)) {
      m_index++;
      if (c == u'\n') {
        // A line end before any comment of this skip starts the gathering
        // anew.
        if (!gathered) {
          m_comment.clear();
          m_comment.OnModified();
        }
        if (inLine) return false;
      }
      continue;
    }
    if (c != u'/' || m_index + 1 >= m_end) {
      m_commentFlag = gathered;
      return true;
    }
    char16_t next = (*this)[m_index + 1];
    if (next == u'/') {
      // Further slashes and one blank or tab are dropped, so "/// text" gathers "text". A comment
      // with nothing after that adds no text and does not count as gathered.
      m_index += 2;
      while (CurrentChar() == u'/') m_index++;
      if (CurrentChar() == u' ' || CurrentChar() == u'\t') m_index++;
      char16_t reached = CurrentChar();
      if (reached == u'\r' || reached == u'\n') {
        SeekString(u"\n");
      } else {
        uint32_t from = m_index;
        SeekString(u"\n");
        gathered = true;
        // The line feed is taken along, which keeps successive line comments on separate lines.
        m_comment.append(*this, from, m_index - from);
        m_comment.OnModified();
      }
      if (inLine) {
        m_commentFlag = gathered;
        return false;
      }
      continue;
    }
    if (next == u'*') {
      m_index += 2;
      while (CurrentChar() == u'*' && !(m_index + 1 < m_end && (*this)[m_index + 1] == u'/')) m_index++;
      uint32_t from = m_index;
      uint32_t bodyEnd = SeekString(u"*/") ? m_index - 2 : m_end;
      // Keeps the unsigned length below from wrapping around.
      if (bodyEnd < from) bodyEnd = from;
      LString body(substr(from, bodyEnd - from));
      while (!body.empty() && body.back() == u'*') body.pop_back();
      m_comment.append(body.GetTrim());
      m_comment.OnModified();
      gathered = true;
      continue;
    }
    // A slash that opens no comment is ordinary text: the index stays on it.
    m_commentFlag = gathered;
    return true;
  }
}

}  // namespace Vantor

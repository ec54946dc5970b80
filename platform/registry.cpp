/*
 * Keeps a registry in text files, one per root key, and serves the Reg calls from them. A call
 * turns its handle into a root and a path, and Load gives the parsed document, from a shared cache
 * when the file is unchanged. Reads answer from that document, while edits go through Change,
 * which holds a lock file, loads again, edits, and replaces the file in one rename. Lines that
 * were not edited are written back as they were read. A handle holds a path and not a key, so each
 * operation checks again that the key still exists. The cache and the handle table each have their
 * own mutex.
 */
#include "platform/registry.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/debug_output.h"
#include "platform/text.h"
#include "platform/xdg_folders.h"

namespace platform {

static_assert(std::endian::native == std::endian::little, "string data is copied as UTF-16LE");
static_assert(sizeof(uintptr_t) == 8, "opened handles are numbered above the predefined roots");

namespace {

// ParseDocument refuses a file whose first line is anything else, and Serialize writes this line
// first.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00";

// The position in kRoots is the root number used by OpenKey, FilesOf and Change, and the name
// serves both as the file's name and as the first part of each key line.
struct RootName {
  HKEY m_key;
  const char* m_pszName;
};
constexpr RootName kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},   {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_USERS, "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
};

// ---------------------------------------------------------------- names

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names compare without ASCII case. Folding keeps byte lengths, so a prefix
// of a stored path is the stored spelling of the shorter path.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// The comparison is on unsigned bytes, so UTF-8 bytes above 0x7F sort after ASCII whether or not
// char is signed.
bool LessName(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(FoldAscii(x)) < static_cast<unsigned char>(FoldAscii(y));
  });
}

// True when path is base or lies below it.
bool IsUnder(const std::string& path, const std::string& base) {
  if (base.empty()) return true;
  if (path.size() < base.size() || !SameName(path.substr(0, base.size()), base)) return false;
  // The next character must be a separator: "Software" starts with "Soft" but does not lie below
  // it.
  return path.size() == base.size() || path[base.size()] == '\\';
}

bool IsStringType(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The store is read line by line and its quoted text has no escape for a line break, so names and
// plain strings that hold one need separate treatment.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// ---------------------------------------------------------------- document

struct Item {
  bool m_isValue = false;
  std::string m_name;  // UTF-8; empty for the default value
  uint32_t m_type = 0;
  std::string m_data;  // the value's bytes
  std::string m_text;  // the lines as read, '\n' between them; empty: format anew
};

// Comments and blank lines stay among the items, so they keep their place in the file and go away
// with the section when it is deleted.
struct Section {
  std::string m_path;    // below the root, UTF-8; empty for the root itself
  std::string m_header;  // the "[...]" line
  std::vector<Item> m_items;
};

struct Document {
  const char* m_pszLineEnd = "\n";  // a file read with CR LF is written with CR LF
  std::vector<Item> m_lead;  // blank and comment lines before the first key
  std::vector<Section> m_sections;
  // Every existing key (a section's path and each of its ancestors) by its
  // folded path: its stored spelling (as the first section below it in file
  // order spells it) and its section, -1 for none. Rebuilt after each change
  // of m_sections (Reindex), so a lookup costs no scan.
  struct Key {
    std::string m_spelling;
    int m_section = -1;
  };
  std::unordered_map<std::string, Key> m_keys;
  bool m_changed = false;  // set by every change: only a changed document is written
};

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

// Adds section i to the index (after every section before it).
void IndexSection(Document& doc, size_t i) {
  const std::string& path = doc.m_sections[i].m_path;
  std::string folded = Folded(path);
  auto [it, added] = doc.m_keys.try_emplace(folded, Document::Key{path, static_cast<int>(i)});
  if (!added) {
    // The path was known only as an ancestor of an earlier section; now it gets a section of its
    // own and keeps the spelling it had.
    if (it->second.m_section < 0) it->second.m_section = static_cast<int>(i);
    return;  // its ancestors are known
  }
  // Its ancestors; one already known has its own known too.
  for (size_t length = path.rfind('\\'); length != std::string::npos && length > 0;
       length = path.rfind('\\', length - 1)) {
    if (!doc.m_keys.try_emplace(folded.substr(0, length), Document::Key{path.substr(0, length), -1}).second) break;
  }
}

// Inserting or erasing a section shifts the numbers of those after it, so the whole index is
// rebuilt and not patched.
void Reindex(Document& doc) {
  doc.m_keys.clear();
  doc.m_keys.reserve(doc.m_sections.size() * 2);
  for (size_t i = 0; i < doc.m_sections.size(); ++i) IndexSection(doc, i);
}

// The root exists even in an empty document. Any other key exists through its own section or
// through one below it.
bool KeyExists(const Document& doc, const std::string& path) {
  return path.empty() || doc.m_keys.count(Folded(path)) != 0;
}

// A result of -1 does not mean that the key is missing: a key known only through its subkeys has
// no section either. Use KeyExists to tell the two apart.
int FindSection(const Document& doc, const std::string& path) {
  auto it = doc.m_keys.find(Folded(path));
  return it == doc.m_keys.end() ? -1 : it->second.m_section;
}

// An empty name finds the default value. Comment lines are skipped, though the result is still an
// index into all the items.
int FindValue(const Section& section, const std::string& name) {
  for (size_t i = 0; i < section.m_items.size(); ++i) {
    const Item& item = section.m_items[i];
    if (item.m_isValue && SameName(item.m_name, name)) return static_cast<int>(i);
  }
  return -1;
}

// Lengths of the path's ancestors, longest first, ending with 0 (the root).
std::vector<size_t> AncestorLengths(const std::string& path) {
  std::vector<size_t> lengths;
  for (size_t i = path.size(); i-- > 0;)
    if (path[i] == '\\') lengths.push_back(i);
  lengths.push_back(0);
  return lengths;
}

// The path spelt as the existing keys along it are spelt.
std::string Canonical(const Document& doc, const std::string& path) {
  std::vector<size_t> lengths = AncestorLengths(path);
  lengths.insert(lengths.begin(), path.size());
  std::string folded = Folded(path);
  for (size_t length : lengths) {
    if (length == 0) break;
    auto it = doc.m_keys.find(folded.substr(0, length));
    if (it != doc.m_keys.end()) return it->second.m_spelling + path.substr(length);
  }
  return path;
}

bool IsBlank(const Item& item) {
  return !item.m_isValue && item.m_text.find_first_not_of(" \t") == std::string::npos;
}

Item BlankLine() { return Item{}; }

// Adds a section for a key that does not exist yet, after the last section
// below its nearest existing ancestor, so that related keys stay together.
void AddSection(Document& doc, const std::string& path, const char* rootName) {
  size_t at = doc.m_sections.size();
  for (size_t length : AncestorLengths(path)) {
    std::string ancestor = path.substr(0, length);
    size_t last = SIZE_MAX;
    for (size_t i = 0; i < doc.m_sections.size(); ++i)
      if (IsUnder(doc.m_sections[i].m_path, ancestor)) last = i;
    // With sections A, A\B and C, a new A\Z finds A\B as the last one below A and goes in at 2,
    // before C. The root matches every section, so a key without relatives goes to the end.
    if (last != SIZE_MAX) {
      at = last + 1;
      break;
    }
  }
  // One blank line before every key, as the editor writes it.
  std::vector<Item>& before = at == 0 ? doc.m_lead : doc.m_sections[at - 1].m_items;
  // This touches the preceding items before the insertion below, which may move the sections and
  // leave the reference dangling.
  if (before.empty() || !IsBlank(before.back())) before.push_back(BlankLine());
  Section section;
  section.m_path = path;
  section.m_header = std::string("[") + rootName + (path.empty() ? "" : "\\") + path + "]";
  section.m_items.push_back(BlankLine());
  doc.m_sections.insert(doc.m_sections.begin() + static_cast<ptrdiff_t>(at), std::move(section));
  Reindex(doc);
  doc.m_changed = true;
}

// ---------------------------------------------------------------- text

// Strict UTF-8 check; the offset of the first bad byte, or npos.
size_t FindBadUtf8(const std::string& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    // Catches a stray continuation byte, an impossible lead byte and a sequence cut off by the end
    // of the text.
    if (extra == 0 || i + extra >= n) return i;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes. E2
    // 82 AC starts with 2 and builds up to 0x20AC.
    uint32_t v = c & (0x3Fu >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      v = (v << 6) | (p[i + k] & 0x3F);
    }
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects forms longer than needed, such as C0 80 for 0, together with values past the Unicode
    // range and lone surrogates.
    if (v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return i;
    i += extra + 1;
  }
  return std::string::npos;
}

// True when the units hold no unpaired surrogate.
bool ValidUtf16(const char16_t* u, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (u[i] >= 0xD800 && u[i] <= 0xDBFF) {
      if (i + 1 >= n || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u[i] >= 0xDC00 && u[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// An odd last byte is dropped. Copying the bytes unchanged relies on the little-endian check at
// the top.
std::u16string UnitsOf(const std::string& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  memcpy(units.data(), bytes.data(), units.size() * 2);
  return units;
}

std::string BytesOf(const std::u16string& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// ---------------------------------------------------------------- reading

struct ParseError {
  size_t m_line = 0;  // 1-based
  std::string m_reason;
};

// Returns false, so a parser can record the error and leave in one statement.
bool Fail(ParseError* error, size_t line, std::string reason) {
  error->m_line = line;
  error->m_reason = std::move(reason);
  return false;
}

std::string TrimRight(const std::string& s) {
  size_t end = s.find_last_not_of(" \t");
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The file's bytes as UTF-8 text.
bool DecodeFile(const std::string& bytes, std::string* text, ParseError* error) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2) return Fail(error, 0, "UTF-16 text of odd length");
    std::u16string units = UnitsOf(bytes.substr(2));
    if (!ValidUtf16(units.data(), units.size())) return Fail(error, 0, "unpaired surrogate in UTF-16 text");
    *text = Utf16ToUtf8(units.data(), units.size());
    return true;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF)
    return Fail(error, 0, "big-endian UTF-16 is not read");
  *text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
  size_t bad = FindBadUtf8(*text);
  if (bad != std::string::npos)
    return Fail(error, 1 + std::count(text->begin(), text->begin() + static_cast<ptrdiff_t>(bad), '\n'),
                "invalid UTF-8");
  return true;
}

// A final line without a newline still counts, while a newline at the very end adds no empty line.
// One CR before each newline is dropped, so the parsers see the same lines for both kinds of line
// end.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// A quoted text at line[*pos]; only \\ and \" are escapes.
bool ParseQuoted(const std::string& line, size_t* pos, std::string* out, size_t lineNo, ParseError* error) {
  size_t i = *pos + 1;
  out->clear();
  for (;;) {
    if (i >= line.size()) return Fail(error, lineNo, "unterminated quoted text");
    char c = line[i++];
    if (c == '"') break;
    if (c == '\\') {
      if (i >= line.size()) return Fail(error, lineNo, "unterminated quoted text");
      c = line[i++];
      if (c != '\\' && c != '"') return Fail(error, lineNo, std::string("bad escape \\") + c);
    }
    out->push_back(c);
  }
  *pos = i;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to maxDigits hex digits, the whole of s.
bool ParseHexNumber(const std::string& s, size_t maxDigits, uint32_t* value) {
  if (s.empty() || s.size() > maxDigits) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// pos must not exceed the length of s, or the unsigned subtraction would wrap.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix) {
  size_t n = strlen(prefix);
  return s.size() - pos >= n && SameName(s.substr(pos, n), prefix);
}

// Parses the value line at lines[*index] (and its continuation lines) into item.
bool ParseValue(const std::vector<std::string>& lines, size_t* index, size_t pos, Item* item, ParseError* error) {
  const std::string& line = lines[*index];
  size_t lineNo = *index + 1;
  item->m_isValue = true;
  // The raw line is kept so that an unedited value is written back exactly, with its spacing and
  // letter case.
  item->m_text = line;
  if (line[pos] == '@') {
    item->m_name.clear();
    ++pos;
  } else if (line[pos] == '"') {
    if (!ParseQuoted(line, &pos, &item->m_name, lineNo, error)) return false;
  } else {
    return Fail(error, lineNo, "a value line starts with @ or a quoted name");
  }
  pos = line.find_first_not_of(" \t", pos);
  if (pos == std::string::npos || line[pos] != '=') return Fail(error, lineNo, "'=' expected after the value name");
  pos = line.find_first_not_of(" \t", pos + 1);
  if (pos == std::string::npos) return Fail(error, lineNo, "no data after '='");

  if (line[pos] == '"') {
    std::string text;
    if (!ParseQuoted(line, &pos, &text, lineNo, error)) return false;
    if (!TrimRight(line.substr(pos)).empty()) return Fail(error, lineNo, "text after the closing quote");
    item->m_type = REG_SZ;
    std::u16string units = Utf8ToUtf16(text.data(), text.size());
    // Stored strings carry their terminating NUL, as registry data does; PlainText takes it off
    // again when the value is written.
    units.push_back(u'\0');
    item->m_data = BytesOf(units);
    return true;
  }
  if (line[pos] == '-') return Fail(error, lineNo, "value deletions are not read");
  if (StartsWithNoCase(line, pos, "dword:")) {
    uint32_t v;
    if (!ParseHexNumber(TrimRight(line.substr(pos + 6)), 8, &v))
      return Fail(error, lineNo, "dword: takes 1 to 8 hex digits");
    item->m_type = REG_DWORD;
    item->m_data.assign(reinterpret_cast<const char*>(&v), 4);
    return true;
  }
  if (!StartsWithNoCase(line, pos, "hex")) return Fail(error, lineNo, "unknown kind of value");
  pos += 3;
  item->m_type = REG_BINARY;
  // The number in brackets is the value type in hex, so any type can be stored, also strings that
  // have no quoted form.
  if (pos < line.size() && line[pos] == '(') {
    size_t close = line.find(')', pos);
    if (close == std::string::npos || !ParseHexNumber(line.substr(pos + 1, close - pos - 1), 8, &item->m_type))
      return Fail(error, lineNo, "hex( takes a type number of 1 to 8 hex digits");
    pos = close + 1;
  }
  if (pos >= line.size() || line[pos] != ':') return Fail(error, lineNo, "':' expected after hex");

  // Gather the byte list over continuation lines, then split it at commas.
  std::string list;
  std::string segment = line.substr(pos + 1);
  for (;;) {
    segment = TrimRight(segment);
    // A backslash at the end joins the next line: "hex:01,\" followed by "  02" gathers "01,  02",
    // and blanks around each byte are skipped below.
    bool continued = !segment.empty() && segment.back() == '\\';
    if (continued) segment.pop_back();
    list += segment;
    if (!continued) break;
    if (*index + 1 >= lines.size()) return Fail(error, *index + 1, "the file ends inside a continued value");
    segment = lines[++*index];
    item->m_text += "\n" + segment;
  }
  item->m_data.clear();
  // A list without any digits is valid and means data of zero bytes.
  if (list.find_first_not_of(" \t") == std::string::npos) return true;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string token = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t first = token.find_first_not_of(" \t");
    uint32_t byte;
    // An empty place between commas or after the last one is an error, so "01,,02" and "01," are
    // both refused.
    if (first == std::string::npos || !ParseHexNumber(TrimRight(token.substr(first)), 2, &byte))
      return Fail(error, lineNo, "bad byte \"" + token + "\" in a hex list");
    item->m_data.push_back(static_cast<char>(byte));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Stops at the first line it cannot read and leaves *doc partly filled, so the caller must drop
// the document on failure. What it accepts is what Serialize writes, plus comments, blank lines
// and looser spacing.
bool ParseDocument(const std::string& text, const char* rootName, Document* doc, ParseError* error) {
  std::vector<std::string> lines = SplitLines(text);
  if (lines.empty() || TrimRight(lines[0]) != kHeader)
    return Fail(error, 1, std::string("the first line is not \"") + kHeader + "\"");
  *doc = Document();
  doc->m_keys.reserve(lines.size() / 2);
  size_t firstEnd = text.find('\n');
  // The first line alone decides the line ends for the whole file when it is written again.
  if (firstEnd != std::string::npos && firstEnd > 0 && text[firstEnd - 1] == '\r') doc->m_pszLineEnd = "\r\n";
  // -1 stands for the part before the first key, whose blank and comment lines go to m_lead.
  int current = -1;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The list is looked up afresh for each line, because adding a section may move all of them in
    // memory.
    std::vector<Item>& items = current < 0 ? doc->m_lead : doc->m_sections[static_cast<size_t>(current)].m_items;
    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos || line[pos] == ';') {
      Item item;
      item.m_text = line;
      items.push_back(std::move(item));
      continue;
    }
    if (line[pos] == '[') {
      std::string header = TrimRight(line.substr(pos));
      if (header.size() < 2 || header.back() != ']') return Fail(error, i + 1, "a key line ends with ']'");
      std::string inner = header.substr(1, header.size() - 2);
      if (!inner.empty() && inner[0] == '-') return Fail(error, i + 1, "key deletions are not read");
      size_t slash = inner.find('\\');
      // Each file holds a single root, so a key line must start with that root's name; what
      // follows the first backslash becomes the stored path.
      if (!SameName(inner.substr(0, slash), rootName))
        return Fail(error, i + 1, std::string("the key is not under ") + rootName);
      std::string path = slash == std::string::npos ? std::string() : inner.substr(slash + 1);
      if (slash != std::string::npos &&
          (path.empty() || path.front() == '\\' || path.back() == '\\' || path.find("\\\\") != std::string::npos))
        return Fail(error, i + 1, "empty key name in the path");
      // A key given twice is one key, as an import would make it.
      current = FindSection(*doc, path);
      if (current < 0) {
        doc->m_sections.push_back(Section{path, line, {}});
        current = static_cast<int>(doc->m_sections.size() - 1);
        IndexSection(*doc, doc->m_sections.size() - 1);
      }
      continue;
    }
    if (current < 0) return Fail(error, i + 1, "a value before the first key");
    Item item;
    if (!ParseValue(lines, &i, pos, &item, error)) return false;
    Section& section = doc->m_sections[static_cast<size_t>(current)];
    // A later line for the same name replaces the earlier, as on import.
    int earlier = FindValue(section, item.m_name);
    // The replacement goes to the end of the section, which keeps at most one value per name.
    // FindValue depends on that.
    if (earlier >= 0) section.m_items.erase(section.m_items.begin() + earlier);
    section.m_items.push_back(std::move(item));
  }
  return true;
}

// ---------------------------------------------------------------- writing

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The UTF-8 form of REG_SZ data that can be written as one quoted line:
// UTF-16 text ended by its only NUL, without line breaks.
bool PlainText(const std::string& data, std::string* text) {
  if (data.size() < 2 || data.size() % 2) return false;
  std::u16string units = UnitsOf(data);
  if (units.back() != 0) return false;
  units.pop_back();
  if (units.find(u'\0') != std::u16string::npos || !ValidUtf16(units.data(), units.size())) return false;
  *text = Utf16ToUtf8(units.data(), units.size());
  return !HasLineBreak(*text);
}

// Picks the most readable form that keeps the exact bytes. A REG_SZ without its NUL, with a line
// break or with broken UTF-16 falls back to hex(1):, and a REG_DWORD that is not 4 bytes long
// becomes hex(4):.
std::string FormatValue(const Item& item) {
  std::string out = item.m_name.empty() ? "@=" : "\"" + Escape(item.m_name) + "\"=";
  std::string text;
  if (item.m_type == REG_SZ && PlainText(item.m_data, &text)) return out + "\"" + Escape(text) + "\"";
  char buffer[32];
  if (item.m_type == REG_DWORD && item.m_data.size() == 4) {
    uint32_t v;
    memcpy(&v, item.m_data.data(), 4);
    // The value 26 becomes dword:0000001a, which ParseValue turns back into the same 4 bytes.
    snprintf(buffer, sizeof(buffer), "dword:%08x", v);
    return out + buffer;
  }
  if (item.m_type == REG_BINARY) snprintf(buffer, sizeof(buffer), "hex:");
  else snprintf(buffer, sizeof(buffer), "hex(%x):", item.m_type);
  out += buffer;
  // Lines of at most 80 characters; continuation lines are indented by two.
  size_t column = out.size();
  for (size_t i = 0; i < item.m_data.size(); ++i) {
    snprintf(buffer, sizeof(buffer), "%02x", static_cast<unsigned char>(item.m_data[i]));
    out += buffer;
    column += 2;
    if (i + 1 < item.m_data.size()) {
      out += ',';
      // At 76 there is still room for one more byte, its comma and the backslash, 80 in all.
      // Continuation lines start at column 2 and take 25 bytes, as 2 + 25 * 3 = 77 is the first
      // count past 76.
      if (++column > 76) {
        out += "\\\n  ";
        column = 2;
      }
    }
  }
  return out;
}

// The text comes out as UTF-8 without a byte order mark, also when the file was read as UTF-16.
// Each line gets a line end, the last one too.
std::string Serialize(const Document& doc) {
  std::string out = std::string(kHeader) + "\n";
  auto put = [&out](const Item& item) {
    // A value that was read has a non-empty m_text, so the empty text marks one that was added or
    // changed.
    out += item.m_isValue && item.m_text.empty() ? FormatValue(item) : item.m_text;
    out += '\n';
  };
  for (const Item& item : doc.m_lead) put(item);
  for (const Section& s : doc.m_sections) {
    out += s.m_header + "\n";
    for (const Item& item : s.m_items) put(item);
  }
  if (strcmp(doc.m_pszLineEnd, "\n") == 0) return out;
  std::string crlf;
  for (char c : out) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// ---------------------------------------------------------------- files

std::string RegistryFolder() {
  const char* dir = getenv("QUILLON_REGISTRY_DIR");
  if (dir && *dir) return dir;
  std::string base = XdgBaseFolder(XdgBase::Config);
  if (base.empty()) base = "/tmp/.config";
  return base + "/quillon/registry";
}

struct RootFiles {
  std::string m_folder, m_file, m_lock;
};

// The lock is a separate file because each write replaces the store by a rename: a lock on the
// store itself would stay with the old file that no longer has the name.
RootFiles FilesOf(size_t root) {
  RootFiles f;
  f.m_folder = RegistryFolder();
  f.m_file = f.m_folder + "/" + kRoots[root].m_pszName + ".reg";
  f.m_lock = f.m_file + ".lock";
  return f;
}

void Report(const std::string& file, const ParseError& error) {
  std::string line = "registry: " + file;
  if (error.m_line) line += ": line " + std::to_string(error.m_line);
  line += ": " + error.m_reason + "\n";
  DebugOutput(Utf8ToAnsi(line.data(), line.size()).c_str());
}

// A store file larger than this is refused: it is not one this program
// wrote, and reading it would cost the memory of a much larger document.
constexpr uint64_t kMaxStoreBytes = uint64_t{64} << 20;

// A failure of the store's files, in one debug line naming the file.
void ReportFile(const std::string& file, const std::string& reason) {
  DebugOutputUtf8(("registry: " + file + ": " + reason + "\n").c_str());
}

// The last document read of each file with the bytes it came from, kept
// while the file is the same (same inode, size, modification and change
// times). A file whose times are not older than the read by more than the
// coarsest timestamp step could have been rewritten within that step with
// the same size and times: its bytes are read again and compared, so only
// a change is parsed again.
struct Cached {
  dev_t m_device = 0;
  ino_t m_inode = 0;
  off_t m_size = -1;
  timespec m_modified{}, m_changed{}, m_taken{};
  mode_t m_mode = 0;
  std::string m_bytes;
  std::shared_ptr<const Document> m_doc;
  bool Same(const struct stat& st) const {
    return m_doc && st.st_dev == m_device && st.st_ino == m_inode && st.st_size == m_size &&
           st.st_mtim.tv_sec == m_modified.tv_sec && st.st_mtim.tv_nsec == m_modified.tv_nsec &&
           st.st_ctim.tv_sec == m_changed.tv_sec && st.st_ctim.tv_nsec == m_changed.tv_nsec;
  }
  // Times older than the read by more than 2 s (FAT's step) cannot be
  // those of a later write.
  bool Settled() const {
    const time_t latest = std::max(m_modified.tv_sec, m_changed.tv_sec);
    // For a file changed at second 100, a read taken at 102 is not yet settled and one taken at
    // 103 is.
    return latest + 2 < m_taken.tv_sec;
  }
};
std::mutex g_cacheMutex;
std::unordered_map<std::string, Cached> g_cache;

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Replaces what was known of the file. st and bytes must describe the same state of it, or Same
// would later vouch for the wrong document.
void Remember(const std::string& file, const struct stat& st, const timespec& taken, std::string bytes,
              std::shared_ptr<const Document> doc) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  Cached& c = g_cache[file];
  c.m_device = st.st_dev;
  c.m_inode = st.st_ino;
  c.m_size = st.st_size;
  c.m_modified = st.st_mtim;
  c.m_changed = st.st_ctim;
  c.m_taken = taken;
  c.m_mode = st.st_mode & 07777;
  c.m_bytes = std::move(bytes);
  c.m_doc = std::move(doc);
}

// Reads the root's file; a missing file is an empty root. Only a regular
// file of at most kMaxStoreBytes is read, without waiting (a FIFO).
RegistryResult Load(const RootFiles& files, const char* rootName, std::shared_ptr<const Document>* doc,
                    bool* exists = nullptr, mode_t* mode = nullptr) {
  if (exists) *exists = false;
  *doc = std::make_shared<const Document>();
  // The time is taken before the file is opened. A later time would make the file seem older at
  // the read than it was, and Settled could then trust it too soon.
  const timespec taken = Now();
  int fd = open(files.m_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return REG_OK;
    ReportFile(files.m_file, strerror(errno));
    return REG_ERROR_CANT_READ;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxStoreBytes) {
    bool regular = S_ISREG(st.st_mode);
    close(fd);
    ReportFile(files.m_file, !regular ? "not a regular file" : "larger than 64 MiB, not a store this program wrote");
    return REG_ERROR_CANT_READ;
  }
  if (exists) *exists = true;
  if (mode) *mode = st.st_mode & 07777;
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = g_cache.find(files.m_file);
    // The file's bytes are not read at all here; the status from fstat is enough.
    if (it != g_cache.end() && it->second.Same(st) && it->second.Settled()) {
      *doc = it->second.m_doc;
      close(fd);
      return REG_OK;
    }
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  bool ok = true;
  char buffer[65536];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kMaxStoreBytes) {  // it grew while it was read
      ok = false;
      errno = EFBIG;
    }
  }
  close(fd);
  if (!ok) {
    ReportFile(files.m_file, strerror(errno));
    return REG_ERROR_CANT_READ;
  }
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = g_cache.find(files.m_file);
    // Equal bytes mean that the document already parsed still holds, so the text is not parsed
    // again.
    if (it != g_cache.end() && it->second.m_doc && it->second.m_bytes == bytes) {
      *doc = it->second.m_doc;
      return REG_OK;
    }
  }
  std::string text;
  ParseError error;
  auto parsed = std::make_shared<Document>();
  // A file that does not parse gives REG_ERROR_CORRUPT, which makes Change stop as well, so a
  // damaged store is not overwritten.
  if (!DecodeFile(bytes, &text, &error) || !ParseDocument(text, rootName, parsed.get(), &error)) {
    Report(files.m_file, error);
    return REG_ERROR_CORRUPT;
  }
  Remember(files.m_file, st, taken, std::move(bytes), parsed);
  *doc = std::move(parsed);
  return REG_OK;
}

// Creates each level in turn: "/a/b" gives "/a" and then "/a/b". Starting at 1 skips the empty
// name before a leading slash.
bool MakeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '/') continue;
    std::string part = folder.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // mkdir reports EEXIST for a plain file too, so the final check makes sure that the path really
  // is a folder.
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// write may take only part of the text, so the loop goes on from where it stopped, and starts
// again after a signal.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The temporaries WriteAtomically makes: <file>.tmp<pid>-<n>.
bool IsTemporaryOf(const std::string& name, const std::string& fileName) {
  std::string prefix = fileName + ".tmp";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t i = prefix.size(), digits = 0, dash = 0;
  for (; i < name.size(); ++i) {
    if (name[i] >= '0' && name[i] <= '9') ++digits;
    else if (name[i] == '-' && digits > 0 && !dash) dash = i;
    else return false;
  }
  return dash && dash + 1 < name.size();
}

// Removes the temporaries a writer killed in its middle left in folder
// (under the root's lock: no other writer has one open).
void RemoveStaleTemporaries(const std::string& folder, const std::string& fileName) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(dir))
    if (IsTemporaryOf(e->d_name, fileName)) stale.push_back(e->d_name);
  closedir(dir);
  // The names are gathered first and removed after the listing, since removing entries during
  // readdir can disturb it.
  for (const std::string& name : stale) unlink((folder + "/" + name).c_str());
}

// Temporary file in the same folder, fsync, rename over the old file. A
// store file that is a link is written where it leads (the temporary file
// in the target's folder), so the link and its target never part.
bool WriteAtomically(const RootFiles& files, const std::string& text, bool keepMode, mode_t mode) {
  static std::atomic<unsigned> s_counter{0};
  std::string target = files.m_file, folder = files.m_folder;
  struct stat st;
  if (lstat(files.m_file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(files.m_file.c_str(), nullptr);
    if (!real) {
      ReportFile(files.m_file, std::string("a link that leads nowhere: ") + strerror(errno));
      return false;
    }
    target = real;
    free(real);
    folder = target.substr(0, target.rfind('/'));
    if (folder.empty()) folder = "/";
  }
  std::string fileName = target.substr(target.rfind('/') + 1);
  RemoveStaleTemporaries(folder, fileName);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The process number and the counter make each name new, and O_EXCL refuses a name that
    // exists, in which case the next number is tried.
    temp = folder + "/" + fileName + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(s_counter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      ReportFile(temp, strerror(errno));
      return false;
    }
  }
  if (fd < 0) return false;
  // An existing store keeps its permission bits, while a new one gets those the umask allows.
  // fsync comes before the rename so that the name cannot lead to data that has not reached the
  // disk.
  bool ok = (!keepMode || fchmod(fd, mode) == 0) && WriteAll(fd, text) && fsync(fd) == 0;
  // close is called first in the expression so that the descriptor is released even when a write
  // has failed.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    // The result is not checked: the new content is already in place, and only its survival of a
    // sudden power loss depends on this.
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

// Runs change on the root's document under the root's lock and writes the
// result when it differs from the file.
RegistryResult Change(size_t root, const std::function<RegistryResult(Document&)>& change) {
  RootFiles files = FilesOf(root);
  if (!MakeFolders(files.m_folder)) return REG_ERROR_CANT_WRITE;
  // The lock is never taken through a link: a planted one would make the
  // run create or lock a file elsewhere.
  int lockFd = open(files.m_lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat lockStat;
  if (lockFd >= 0 && (fstat(lockFd, &lockStat) != 0 || !S_ISREG(lockStat.st_mode))) {
    close(lockFd);
    lockFd = -1;
    errno = EINVAL;
  }
  if (lockFd < 0) {
    ReportFile(files.m_lock, errno == ELOOP ? "the lock file is a link; refused"
                                            : std::string("the lock file cannot be opened: ") + strerror(errno));
    return REG_ERROR_CANT_WRITE;
  }
  int locked;
  // flock belongs to the open descriptor, and each call opens its own, so this keeps out other
  // threads of this process as well as other processes.
  while ((locked = flock(lockFd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  RegistryResult result = REG_ERROR_CANT_WRITE;
  if (locked == 0) {
    std::shared_ptr<const Document> loaded;
    bool exists;
    mode_t mode = 0;
    // The document is loaded after the lock is held, so it includes whatever the previous holder
    // wrote.
    result = Load(files, kRoots[root].m_pszName, &loaded, &exists, &mode);
    // A store file the user may not write is read-only: it is never
    // replaced (a rename would need only the folder's permission).
    if (result == REG_OK && exists && faccessat(AT_FDCWD, files.m_file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
      result = REG_ERROR_ACCESS_DENIED;
    if (result == REG_OK) {
      // The cached document is changed in place when nobody else holds it
      // (it leaves the cache first, so nobody can take it meanwhile).
      {
        std::lock_guard<std::mutex> hold(g_cacheMutex);
        g_cache.erase(files.m_file);
      }
      std::shared_ptr<Document> doc =
          loaded.use_count() == 1 ? std::const_pointer_cast<Document>(loaded) : std::make_shared<Document>(*loaded);
      loaded.reset();
      // A document taken from the cache may still carry the mark of the edit that put it there;
      // left set, a call that changes nothing would write the file again.
      doc->m_changed = false;
      result = change(*doc);
      // Nothing to write when nothing changed, so a no-op keeps the file as it is.
      if (result == REG_OK && doc->m_changed) {
        struct stat st;
        std::string text = Serialize(*doc);
        // Only a document that was written goes back into the cache, together with its text, so
        // the next Load can find the bytes equal and skip the parsing.
        if (!WriteAtomically(files, text, exists, mode)) result = REG_ERROR_CANT_WRITE;
        else if (const timespec taken = Now(); stat(files.m_file.c_str(), &st) == 0)
          Remember(files.m_file, st, taken, std::move(text), doc);
      }
    }
  }
  close(lockFd);  // releases the lock
  return result;
}

// ---------------------------------------------------------------- handles

struct OpenKey {
  size_t m_root = 0;
  std::string m_path;
  uint32_t m_access = 0;
};

std::mutex g_handleMutex;
std::unordered_map<uintptr_t, OpenKey> g_handles;
// Numbers only go up and are not reused, so a closed handle cannot come to mean another key.
uintptr_t g_nextHandle = uintptr_t{1} << 32;  // above every predefined root

// Roots need no table entry and have full access. The entry is copied out, so the caller works
// without the mutex and a concurrent close cannot pull it away.
bool LookUp(HKEY key, OpenKey* out) {
  for (size_t i = 0; i < std::size(kRoots); ++i) {
    if (kRoots[i].m_key == key) {
      *out = OpenKey{i, std::string(), KEY_ALL_ACCESS};
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(g_handleMutex);
  auto it = g_handles.find(key);
  if (it == g_handles.end()) return false;
  *out = it->second;
  return true;
}

HKEY AddHandle(OpenKey key) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  uintptr_t handle = g_nextHandle++;
  g_handles.emplace(handle, std::move(key));
  return static_cast<HKEY>(handle);
}

// ---------------------------------------------------------------- operations

// A caller's name or path as UTF-8; null stays distinguishable from empty.
struct Name {
  bool m_null = true;
  std::string m_text;
  bool Empty() const { return m_null || m_text.empty(); }
};
Name NameOf(const char* s) { return s ? Name{false, AnsiToUtf8(s)} : Name{}; }
Name NameOf(const char16_t* s) { return s ? Name{false, Utf16ToUtf8(s)} : Name{}; }

RegistryResult JoinPath(const std::string& base, const Name& sub, std::string* path) {
  if (sub.Empty()) {
    *path = base;
    return REG_OK;
  }
  std::string s = sub.m_text;
  if (s.front() == '\\') return REG_ERROR_BAD_PATHNAME;
  if (s.back() == '\\') s.pop_back();
  if (s.empty() || s.find("\\\\") != std::string::npos) return REG_ERROR_BAD_PATHNAME;
  // The path is written inside a single "[...]" line, which a line break would split into two
  // unreadable ones.
  if (HasLineBreak(s)) return REG_ERROR_INVALID_PARAMETER;
  *path = base.empty() ? s : base + "\\" + s;
  return REG_OK;
}

// Opening an existing key writes nothing. *key is cleared first, so a failed call leaves no stale
// handle in it. The access is stored with the handle and checked by the later calls.
RegistryResult OpenOrCreate(HKEY parent, const Name& sub, uint32_t access, HKEY* key, uint32_t* disposition,
                            bool create) {
  if (!key) return REG_ERROR_INVALID_PARAMETER;
  *key = HKEY{};
  OpenKey base;
  if (!LookUp(parent, &base)) return REG_ERROR_INVALID_HANDLE;
  std::string path;
  RegistryResult r = JoinPath(base.m_path, sub, &path);
  if (r != REG_OK) return r;
  RootFiles files = FilesOf(base.m_root);
  const char* rootName = kRoots[base.m_root].m_pszName;
  std::shared_ptr<const Document> loaded;
  if ((r = Load(files, rootName, &loaded)) != REG_OK) return r;
  const Document& doc = *loaded;
  if (!KeyExists(doc, base.m_path)) return REG_ERROR_KEY_DELETED;
  bool created = false;
  std::string canonical = Canonical(doc, path);
  if (!KeyExists(doc, path)) {
    if (!create) return REG_ERROR_FILE_NOT_FOUND;
    if (!(base.m_access & KEY_CREATE_SUB_KEY)) return REG_ERROR_ACCESS_DENIED;
    r = Change(base.m_root, [&](Document& d) {
      // Another process may have changed the store between the first look and the lock, so
      // existence and spelling are worked out again here, and created tells whether this call
      // really made the key.
      if (!KeyExists(d, base.m_path)) return REG_ERROR_KEY_DELETED;
      canonical = Canonical(d, path);
      created = !KeyExists(d, path);
      // One section is enough for a deep path: its missing ancestors exist through it in the
      // index.
      if (created) AddSection(d, canonical, rootName);
      return REG_OK;
    });
    if (r != REG_OK) return r;
  }
  *key = AddHandle(OpenKey{base.m_root, canonical, access});
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return REG_OK;
}

RegistryResult DeleteKeyOf(HKEY parent, const Name& sub) {
  OpenKey base;
  if (!LookUp(parent, &base)) return REG_ERROR_INVALID_HANDLE;
  if (sub.Empty()) return REG_ERROR_INVALID_PARAMETER;
  std::string path;
  RegistryResult r = JoinPath(base.m_path, sub, &path);
  if (r != REG_OK) return r;
  return Change(base.m_root, [&](Document& doc) {
    if (!KeyExists(doc, path)) return REG_ERROR_FILE_NOT_FOUND;
    for (const Section& s : doc.m_sections)
      if (IsUnder(s.m_path, path) && !SameName(s.m_path, path)) return REG_ERROR_ACCESS_DENIED;
    // The index cannot be -1 here: the key exists and has nothing below it, so it must have a
    // section of its own.
    size_t at = static_cast<size_t>(FindSection(doc, path));
    std::string stored = doc.m_sections[at].m_path;
    doc.m_sections.erase(doc.m_sections.begin() + static_cast<ptrdiff_t>(at));
    Reindex(doc);
    doc.m_changed = true;
    // The parent may have existed only through this key; it stays.
    size_t slash = stored.rfind('\\');
    // If only [root\A\B] was stored, deleting A\B would make A vanish too, so an empty section for
    // A takes its place. The test needs the index rebuilt just above.
    if (slash != std::string::npos && !KeyExists(doc, stored.substr(0, slash))) {
      std::string parentPath = stored.substr(0, slash);
      Section section{parentPath, "[" + std::string(kRoots[base.m_root].m_pszName) + "\\" + parentPath + "]",
                      {BlankLine()}};
      doc.m_sections.insert(doc.m_sections.begin() + static_cast<ptrdiff_t>(at), std::move(section));
      Reindex(doc);
    }
    return REG_OK;
  });
}

// wide tells how string data arrives. Strings are stored as UTF-16 whichever call set them, so
// both kinds of callers read the same value; other types are stored byte for byte.
RegistryResult SetValueOf(HKEY key, const Name& name, uint32_t type, const void* data, uint32_t size,
                          bool wide) {
  OpenKey k;
  if (!LookUp(key, &k)) return REG_ERROR_INVALID_HANDLE;
  if (!(k.m_access & KEY_SET_VALUE)) return REG_ERROR_ACCESS_DENIED;
  if (!data && size) return REG_ERROR_INVALID_PARAMETER;
  if (HasLineBreak(name.m_text)) return REG_ERROR_INVALID_PARAMETER;
  std::string bytes = size ? std::string(static_cast<const char*>(data), size) : std::string();
  if (!wide && IsStringType(type)) {
    std::u16string units = AnsiToWide(bytes.data(), bytes.size());
    bytes = BytesOf(units);
  }
  const char* rootName = kRoots[k.m_root].m_pszName;
  return Change(k.m_root, [&](Document& doc) {
    if (!KeyExists(doc, k.m_path)) return REG_ERROR_KEY_DELETED;
    int at = FindSection(doc, k.m_path);
    // The key exists only through its subkeys, or is the root without a section, so it gets a
    // section now. The reference below is taken after that, since the insertion moves sections.
    if (at < 0) {
      AddSection(doc, Canonical(doc, k.m_path), rootName);
      at = FindSection(doc, k.m_path);
    }
    Section& section = doc.m_sections[static_cast<size_t>(at)];
    int v = FindValue(section, name.m_text);
    if (v >= 0) {
      Item& item = section.m_items[static_cast<size_t>(v)];
      if (item.m_type != type || item.m_data != bytes) {  // an unchanged value keeps its line
        item.m_type = type;
        item.m_data = bytes;
        item.m_text.clear();
        doc.m_changed = true;
      }
      return REG_OK;
    }
    Item item;
    item.m_isValue = true;
    item.m_name = name.m_text;
    item.m_type = type;
    item.m_data = bytes;
    // After the key's last value, before the blank line that ends the key.
    size_t insertAt = 0;
    for (size_t i = 0; i < section.m_items.size(); ++i)
      if (section.m_items[i].m_isValue) insertAt = i + 1;
    section.m_items.insert(section.m_items.begin() + static_cast<ptrdiff_t>(insertAt), std::move(item));
    doc.m_changed = true;
    return REG_OK;
  });
}

// size is the buffer's room on entry and the data's size in bytes on return. A null data with a
// size just asks for that size, and a buffer that is too small gets REG_ERROR_MORE_DATA with the
// needed size and is not written to.
RegistryResult QueryValueOf(HKEY key, const Name& name, uint32_t* type, void* data, uint32_t* size, bool wide) {
  OpenKey k;
  if (!LookUp(key, &k)) return REG_ERROR_INVALID_HANDLE;
  if (!(k.m_access & KEY_QUERY_VALUE)) return REG_ERROR_ACCESS_DENIED;
  if (data && !size) return REG_ERROR_INVALID_PARAMETER;
  std::shared_ptr<const Document> loaded;
  RegistryResult r = Load(FilesOf(k.m_root), kRoots[k.m_root].m_pszName, &loaded);
  const Document& doc = *loaded;
  if (r != REG_OK) return r;
  if (!KeyExists(doc, k.m_path)) return REG_ERROR_KEY_DELETED;
  int at = FindSection(doc, k.m_path);
  // A key known only through its subkeys has no section and so no values.
  if (at < 0) return REG_ERROR_FILE_NOT_FOUND;
  const Section& section = doc.m_sections[static_cast<size_t>(at)];
  int v = FindValue(section, name.m_text);
  if (v < 0) return REG_ERROR_FILE_NOT_FOUND;
  const Item& item = section.m_items[static_cast<size_t>(v)];
  std::string bytes = item.m_data;
  if (!wide && IsStringType(item.m_type)) {
    // The conversion comes before the size check, so a narrow caller sees the size of the
    // converted text and not of the stored UTF-16.
    std::u16string units = UnitsOf(bytes);
    bytes = WideToAnsi(units.data(), units.size());
  }
  if (type) *type = item.m_type;
  if (size) {
    if (data && *size < bytes.size()) {
      *size = static_cast<uint32_t>(bytes.size());
      return REG_ERROR_MORE_DATA;
    }
    if (data) memcpy(data, bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(bytes.size());
  }
  return REG_OK;
}

// Removing the item takes its continuation lines along, as they are part of the same item;
// comments around it stay.
RegistryResult DeleteValueOf(HKEY key, const Name& name) {
  OpenKey k;
  if (!LookUp(key, &k)) return REG_ERROR_INVALID_HANDLE;
  if (!(k.m_access & KEY_SET_VALUE)) return REG_ERROR_ACCESS_DENIED;
  return Change(k.m_root, [&](Document& doc) {
    if (!KeyExists(doc, k.m_path)) return REG_ERROR_KEY_DELETED;
    int at = FindSection(doc, k.m_path);
    if (at < 0) return REG_ERROR_FILE_NOT_FOUND;
    Section& section = doc.m_sections[static_cast<size_t>(at)];
    int v = FindValue(section, name.m_text);
    if (v < 0) return REG_ERROR_FILE_NOT_FOUND;
    section.m_items.erase(section.m_items.begin() + v);
    doc.m_changed = true;
    return REG_OK;
  });
}

// The names of the key's subkeys (sorted without case) or values (in file
// order), with the values' types.
RegistryResult ListNames(HKEY key, bool subkeys, std::vector<std::string>* names, std::vector<uint32_t>* types) {
  OpenKey k;
  if (!LookUp(key, &k)) return REG_ERROR_INVALID_HANDLE;
  if (!(k.m_access & (subkeys ? KEY_ENUMERATE_SUB_KEYS : KEY_QUERY_VALUE))) return REG_ERROR_ACCESS_DENIED;
  std::shared_ptr<const Document> loaded;
  RegistryResult r = Load(FilesOf(k.m_root), kRoots[k.m_root].m_pszName, &loaded);
  const Document& doc = *loaded;
  if (r != REG_OK) return r;
  if (!KeyExists(doc, k.m_path)) return REG_ERROR_KEY_DELETED;
  if (subkeys) {
    size_t skip = k.m_path.empty() ? 0 : k.m_path.size() + 1;
    for (const Section& s : doc.m_sections) {
      // Leaves out the key's own section, which is no longer than its path, and sections elsewhere
      // in the tree.
      if (s.m_path.size() <= skip || !IsUnder(s.m_path, k.m_path)) continue;
      // For the key "Software" and the section "Software\App\Recent", skip is 9 and the next
      // backslash is at 12, so the child is "App". Without another backslash the rest of the path
      // is taken.
      std::string child = s.m_path.substr(skip, s.m_path.find('\\', skip) - skip);
      // Several sections can lie below one child, and their spelling may differ in case; the first
      // one found is listed.
      if (std::none_of(names->begin(), names->end(), [&](const std::string& n) { return SameName(n, child); }))
        names->push_back(child);
    }
    std::sort(names->begin(), names->end(), LessName);
    return REG_OK;
  }
  int at = FindSection(doc, k.m_path);
  if (at < 0) return REG_OK;
  for (const Item& item : doc.m_sections[static_cast<size_t>(at)].m_items) {
    if (!item.m_isValue) continue;
    names->push_back(item.m_name);
    types->push_back(item.m_type);
  }
  return REG_OK;
}

template <class Char>
RegistryResult EnumName(HKEY key, bool subkeys, uint32_t index, Char* name, uint32_t* length, uint32_t* type) {
  if (!name || !length) return REG_ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  std::vector<uint32_t> types;
  RegistryResult r = ListNames(key, subkeys, &names, &types);
  if (r != REG_OK) return r;
  if (index >= names.size()) return REG_ERROR_NO_MORE_ITEMS;
  const std::string& utf8 = names[index];
  std::basic_string<Char> text;
  if constexpr (sizeof(Char) == 1) text = Utf8ToAnsi(utf8.data(), utf8.size());
  else text = Utf8ToUtf16(utf8.data(), utf8.size());
  // length counts characters, with the NUL on entry and without it on return: "App" needs room for
  // 4 and returns 3. When the room is too small, length is left as it was.
  if (text.size() + 1 > *length) return REG_ERROR_MORE_DATA;
  std::copy(text.begin(), text.end(), name);
  name[text.size()] = 0;
  *length = static_cast<uint32_t>(text.size());
  // ListNames fills the types for values alone, so the vector is empty when subkeys are listed.
  if (type && !subkeys) *type = types[index];
  return REG_OK;
}

}  // namespace

RegistryResult RegCreateKey(HKEY parent, const char* subKey, uint32_t access, HKEY* key, uint32_t* disposition) {
  return OpenOrCreate(parent, NameOf(subKey), access, key, disposition, true);
}
RegistryResult RegCreateKey(HKEY parent, const char16_t* subKey, uint32_t access, HKEY* key,
                            uint32_t* disposition) {
  return OpenOrCreate(parent, NameOf(subKey), access, key, disposition, true);
}
RegistryResult RegOpenKey(HKEY parent, const char* subKey, uint32_t access, HKEY* key) {
  return OpenOrCreate(parent, NameOf(subKey), access, key, nullptr, false);
}
RegistryResult RegOpenKey(HKEY parent, const char16_t* subKey, uint32_t access, HKEY* key) {
  return OpenOrCreate(parent, NameOf(subKey), access, key, nullptr, false);
}

// Closing a root does nothing and succeeds, since roots are not in the table. Closing another
// handle twice fails the second time.
RegistryResult RegCloseKey(HKEY key) {
  for (const RootName& root : kRoots)
    if (root.m_key == key) return REG_OK;
  std::lock_guard<std::mutex> lock(g_handleMutex);
  return g_handles.erase(key) ? REG_OK : REG_ERROR_INVALID_HANDLE;
}

RegistryResult RegDeleteKey(HKEY parent, const char* subKey) { return DeleteKeyOf(parent, NameOf(subKey)); }
RegistryResult RegDeleteKey(HKEY parent, const char16_t* subKey) { return DeleteKeyOf(parent, NameOf(subKey)); }

// The name's character type also decides how string data is converted: char callers give and get
// ANSI text, char16_t callers UTF-16.
RegistryResult RegSetValue(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
  return SetValueOf(key, NameOf(name), type, data, size, false);
}
RegistryResult RegSetValue(HKEY key, const char16_t* name, uint32_t type, const void* data, uint32_t size) {
  return SetValueOf(key, NameOf(name), type, data, size, true);
}
RegistryResult RegQueryValue(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  return QueryValueOf(key, NameOf(name), type, data, size, false);
}
RegistryResult RegQueryValue(HKEY key, const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
  return QueryValueOf(key, NameOf(name), type, data, size, true);
}
RegistryResult RegDeleteValue(HKEY key, const char* name) { return DeleteValueOf(key, NameOf(name)); }
RegistryResult RegDeleteValue(HKEY key, const char16_t* name) { return DeleteValueOf(key, NameOf(name)); }

RegistryResult RegEnumKey(HKEY key, uint32_t index, char* name, uint32_t* length) {
  return EnumName(key, true, index, name, length, nullptr);
}
RegistryResult RegEnumKey(HKEY key, uint32_t index, char16_t* name, uint32_t* length) {
  return EnumName(key, true, index, name, length, nullptr);
}
RegistryResult RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* length, uint32_t* type) {
  return EnumName(key, false, index, name, length, type);
}
RegistryResult RegEnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t* length, uint32_t* type) {
  return EnumName(key, false, index, name, length, type);
}

// Gives the path whether or not the file exists yet, and an empty string for a handle that is not
// a root.
std::string RegistryStoreFile(HKEY root) {
  for (size_t i = 0; i < sizeof(kRoots) / sizeof(kRoots[0]); ++i)
    if (kRoots[i].m_key == root) return FilesOf(i).m_file;
  return std::string();
}

}  // namespace platform

// Names of payload entries: which may be joined to a folder of the
// installation. One check for the patcher, which refuses a payload holding
// any other name before it writes anything, and for quillon-mkpatch, which
// refuses to pack one.
//
// A safe name (in the engine's form, Shift-JIS):
//  - is not empty, ".", or "..";
//  - holds no '\', '/' or ':' (a separator, or a drive or rooted path); a
//    trail byte equal to '\' belongs to its character and is none;
//  - holds no control character (0x01 to 0x1F), as Windows refuses them: a
//    name printed in a line could forge lines or send terminal escapes, and
//    XML 1.0 (the installation log) cannot hold them;
//  - is valid code-page-932 text: every byte is a character, or the lead
//    byte of a double-byte character whose trail byte follows and that has
//    a character in the code page (a name is never changed on its way to
//    the file system). A name that
//    ends in a lone lead byte would take the separator joined after it as
//    its trail byte and so lead into the parent folder.
#pragma once
#include <string>

// True when the name is safe.
bool IsSafeEntryName(const char* name);

// Why a name is not safe, in English; null when it is.
const char* EntryNameFault(const char* name);

// True when two names of one folder are one name for the archive's lookup
// (equal but for the case of the ASCII letters; the lookup folds every
// byte, a trail byte too). A payload may not hold two such names.
bool SameEntryName(const char* a, const char* b);

// Levels of folders a payload may nest: quillon-mkpatch refuses to pack a
// deeper tree and the patcher refuses a payload holding one.
constexpr int kMaxFolderDepth = 64;

// A text (UTF-8) made safe to print in one line of a terminal or a debug
// log: control characters (C0, DEL and C1) become \xNN or \u00NN.
std::string PrintableText(const std::string& utf8);

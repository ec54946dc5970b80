// Names of payload entries: which may be joined to a folder of the
// installation. One check for the patcher, which refuses a payload holding
// any other name before it writes anything, and for quillon-mkpatch, which
// refuses to pack one.
//
// A safe name (in the engine's form, Shift-JIS):
//  - is not empty, ".", or "..";
//  - holds no '\', '/' or ':' (a separator, or a drive or rooted path); a
//    trail byte equal to '\' belongs to its character and is none;
//  - is valid code-page-932 text: every byte is a character, or the lead
//    byte of a double-byte character whose trail byte follows and that has
//    a character in the code page (a name is never changed on its way to
//    the file system). A name that
//    ends in a lone lead byte would take the separator joined after it as
//    its trail byte and so lead into the parent folder.
#pragma once

// True when the name is safe.
bool IsSafeEntryName(const char* name);

// Why a name is not safe, in English; null when it is.
const char* EntryNameFault(const char* name);

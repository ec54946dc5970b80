// Windows-style paths to the paths of this system.
//
// Inside, the engine keeps paths in the Windows form it was written for
// (Shift-JIS, backslashes, drive letters). Every call that hands a path to
// the OS maps it here:
//  - '\' becomes '/';
//  - a drive letter "X:" maps to the folder in QUILLON_DRIVE_X when that is
//    set, else to $WINEPREFIX/dosdevices/x: (prefix default ~/.wine) when that
//    exists; otherwise the path cannot be mapped, as for a missing drive.
//    That folder is a path of the OS and is used as it is (UTF-8 or any
//    bytes the OS allows); only the names after "X:" are engine text;
//  - a POSIX absolute path is used as it is, a relative path stays relative;
//  - a component that does not exist as written is replaced by an existing
//    entry of its folder that differs only in ASCII case.
// The result is UTF-8.
#pragma once
#include <string>

namespace platform {

// Maps a Shift-JIS path; false when it cannot be mapped (missing drive,
// UNC path, empty path).
bool MapPath(const char* ansiPath, std::string* nativePath);
// The same; *missing tells whether the lookup found nothing at the mapped
// path (no entry in any case), which spares callers a stat of their own.
bool MapPath(const char* ansiPath, std::string* nativePath, bool* missing);

// The mapped path of ansiPath back in the engine's form (Shift-JIS): an
// existing file or folder under the name it really has. A path on a drive
// stays on it ("C:\Games\x" with each name as it really is), so the
// drive's root folder may hold characters that Shift-JIS lacks. False when
// the path cannot be mapped or a name below the root has no Shift-JIS form.
bool ResolveAnsiPath(const char* ansiPath, std::string* resolved);

// MapPath of the two paths of one operation: a folder that holds both is
// checked against the system once, for the first.
bool MapPaths(const char* ansiFirst, std::string* first, bool* firstMissing, const char* ansiSecond,
              std::string* second);

// The same for a UTF-8 path already in the Windows form.
bool MapUtf8Path(const std::string& windowsPath, std::string* nativePath);
bool MapUtf8Path(const std::string& windowsPath, std::string* nativePath, bool* missing);

// The full form of a Shift-JIS path, still in the Windows form: a relative
// path is put under the current folder (a POSIX folder, written with '\'),
// '/' becomes '\', "." and ".." components are resolved and doubled
// separators dropped. *filePart receives the offset of the text after the
// last separator (the length when the path ends in one). False for a null
// or empty path.
bool GetFullPath(const char* ansiPath, std::string* ansiFullPath, size_t* filePart);

// The current folder as the system names it (a POSIX path, UTF-8), so names
// outside Shift-JIS survive. False when it cannot be read.
bool GetCurrentFolder(std::string* utf8Path);

}  // namespace platform

// The system layer's blocking choosers: a folder, a file to open, a file
// name to save under. Each returns 0 with the chosen path in result, or 1
// when the user cancels (result untouched).
//
// The choosers are the engine's own dialogs (a folder and file list, a
// name field, a filter list), so they look and behave the same on every
// front end. Each runs as a procedure handed to the owning window's UI
// thread (PostUIThread) while the caller waits; without a window, or when
// the window cannot take it, on the calling thread. Paths stay UTF-16 and
// are returned whole, however long.
#pragma once
#include <cstdint>
#include <string>

#include "system/s_procedure.h"
#include "system/s_string.h"

namespace MirelGL {
class MGLAbstractWindow;
}

namespace MSystem {

// Filter lists: pairs of texts {description, extensions separated by ';'
// without "*."}, ended by a null description.
int32_t BrowseDirectoryDialog(SString& result, const char16_t* title, const char16_t* initialFolder,
                              MirelGL::MGLAbstractWindow* window);
// The same on the calling thread with an owner window handle.
int32_t BrowseDirectoryDialog(SString& result, const char16_t* title, const char16_t* initialFolder, void* owner);
int32_t BrowseOpenFileDialog(SString& result, const char16_t* title, const char16_t* initialFolder,
                             const char16_t* const* filters, MirelGL::MGLAbstractWindow* window);
int32_t BrowseSaveFileDialog(SString& result, const char16_t* title, const char16_t* initialFolder,
                             const char16_t* const* filters, MirelGL::MGLAbstractWindow* window);

// The filter text of the list (ANSI, pairs of NUL-ended texts, an extra
// NUL at the end), stored in output; null when the first description is
// null. A null list gives "all files" with "*.*".
const char* BuildFileFilter(std::string& output, const char16_t* const* filters);

}  // namespace MSystem

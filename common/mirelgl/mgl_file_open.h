// The one route by which the graphics library opens a path: the settings
// object's opener first, then the virtual-URL opener, then the plain file
// system. Writing outside the settings object's own openers is allowed only
// when it says any file may be written (or when there is none).
#pragma once
#include <string>

#include "system/s_file_interface.h"

namespace MirelGL {

// An existing file for reading, or null.
MSystem::SFileInterface* mglOpenFileForReading(const char16_t* path);
// A file created (folders too) for writing, or null.
MSystem::SFileInterface* mglOpenFileForWriting(const char16_t* path);

// The one debug line of a failed file operation: operation, the path and
// the reason, as `LoadImage: "a.png": no decoder reads it`. A failure that
// answers non-zero writes exactly one such line, so none is silent.
void mglTraceFileFailure(const char* operation, const char16_t* path, const std::string& reason);

}  // namespace MirelGL

namespace MirelGL {

// Something stands under the name, a link leading nowhere included: a
// file opened there for writing would write through someone else's name.
bool mglIsNameTaken(const char16_t* path);

// Saves a file without putting the old one at risk: write fills a
// temporary file beside path (opened by mglOpenFileForWriting, under a
// name nothing stands under yet), which takes path's place only when write
// answered 0, in one step between plain files (a reader finds the old file
// or the new one, never none). On any failure the temporary is
// removed and the old file stays as it was. A target that is a folder, a
// special file or read-only (no write permission bit) answers 1 and stays;
// a replaced file's permission bits pass to the new one. 0 or 1.
int32_t mglSaveFileReplacing(const char16_t* path, int32_t (*write)(MSystem::SFileInterface* file, void* context),
                             void* context);

}  // namespace MirelGL

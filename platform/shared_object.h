// Shared objects loaded at run time: the engine's plug-ins.
//
// A plug-in name is taken in the engine's form (Shift-JIS, '\' or '/'
// separators, a ".dll" suffix in any case); only its last component is
// used, with ".dll" read as ".so", and it is searched only next to the
// executable and then in the "plugins" folder beside it. Names that leave
// no usable file name ("", ".", "..", too long) load nothing.
#pragma once
#include <string>

namespace platform {

// The plug-in's handle, or null when no candidate loads.
void* LoadSharedObject(const char* ansiName);
// The address of an export defined in the object itself (not in a library
// it depends on), or null (also for a null handle or name).
void* FindSharedObjectSymbol(void* handle, const char* name);
// The object at a path relative to the executable's folder (UTF-8, '/'
// between plain components: no leading '/', no '\\', no empty, "." or
// ".." component), loaded with its symbols resolved at once; null when the
// path is refused or nothing loads there. Nothing else is searched.
void* LoadProgramFolderSharedObject(const std::string& relativePath);
// Whether the process holds the object at that path (UTF-8) already; loads
// nothing.
bool IsSharedObjectResident(const std::string& path);
// Drops one load of the object; null does nothing.
void UnloadSharedObject(void* handle);
// The file name searched for a plug-in name (UTF-8); empty when refused.
std::string SharedObjectFileName(const char* ansiName);

}  // namespace platform

// Special files in a folder (a FIFO, a socket), as a user's installation or
// a patch source may hold them; the tools meet them and tests make them.
#pragma once

namespace platform {

// A FIFO at path (UTF-8); false when it cannot be made.
bool MakeFifo(const char* path);
// A socket file at path (UTF-8), bound and closed again, so the file stays
// behind; false when it cannot be made (or the path is too long for one).
bool MakeSocketFile(const char* path);
// Opens the FIFO at path (UTF-8) for writing without waiting and closes it
// at once, so a reader blocked on it reads its end; false when no reader
// had it open.
bool TouchFifoWriter(const char* path);

}  // namespace platform

// SDL keeps per-thread state (the text of its last error) in storage that
// it frees only for the threads it created itself. A thread of ours that
// calls into SDL marks itself with KeepSdlThreadStateTidy, and that
// storage is released when the thread ends, so it is not lost with it.
#pragma once

namespace platform {

// Idempotent; cheap after the first call on a thread.
void KeepSdlThreadStateTidy();

}  // namespace platform

// Requests to end the program (SIGTERM, SIGINT, SIGHUP) caught while work
// that must not stop half-way runs, so that the work can undo itself first.
#pragma once

namespace platform {

// From now on the three requests only set a flag (any thread may receive
// them; blocking calls are not restarted).
void CatchInterrupts();
// Gives the requests their previous handling back; a request caught and not
// yet acted on stays readable.
void ReleaseInterrupts();
// The signal number of the first request caught since CatchInterrupts, or 0.
int InterruptReceived();

}  // namespace platform

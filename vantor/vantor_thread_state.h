// The per-thread state of the runtime: one thread_local block, read by the
// machine's GetCurrent and set by whoever runs on the thread.
#pragma once

namespace Vantor {

class LCompiler;
class LContext;
class LPackage;
class LTaskObj;

struct LThreadState {
  LCompiler* compiler = nullptr;
  LContext* context = nullptr;
  LPackage* package = nullptr;
  LTaskObj* task = nullptr;
};

// The calling thread's block.
LThreadState& CurrentThreadState();

}  // namespace Vantor

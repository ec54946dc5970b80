// The lock of the native objects scripts may share between threads without
// a lock of their own: XML documents and their readers, string parsers,
// files and output streams. An XML tree's nodes are shared by several
// script objects and move between trees, and a stream and a File may hold
// the same file, so one lock for them all is the only one that guards
// every reach; their natives are short and call no script code while they
// hold it.
#pragma once
#include <mutex>

namespace Vantor {

class LContext;

std::recursive_mutex& NativeHolderMutex();

// A native run under the holders' lock (for the natives' tables).
template <void (*Native)(LContext&)>
void UnderHolderLock(LContext& context) {
  std::lock_guard<std::recursive_mutex> lock(NativeHolderMutex());
  Native(context);
}

}  // namespace Vantor

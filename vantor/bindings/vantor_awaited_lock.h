// The awaited lock: a native that takes an engine lock with a time-out
// without blocking its own call. It hands the calling context a condition
// {context, the receiver's reference, a shared time-out} and returns
// false; the context stays suspended and calls the condition with time
// budgets until it answers true, and the script's call then yields the
// return value the condition left (true once the lock was obtained).
//
// The condition, called with a budget:
//  - answered true before, finished already, or the engine object died:
//    true at once, the lock untouched;
//  - otherwise one lock attempt waiting GetRemaining(budget): the smaller
//    of the time left and a budget >= 0, so an unlimited (negative) budget
//    never outlasts a finite time-out; a negative time-out waits as long as
//    the budget says;
//  - obtained (status 0): finished, return value true, answer true;
//  - not obtained: false while there is no time-out or time is left, else
//    true (the call yields false).
// The lock is taken on the thread that drives the context and stays held
// after the call; the script releases it with the class's unlock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

// One attempt on the engine object: wait at most waitMs (negative: no
// limit), 0 when obtained.
using LockAttempt = std::function<int32_t(LReference& reference, int64_t waitMs)>;

// The condition a lock method hands its context.
std::function<bool(int64_t)> MakeAwaitedLockCondition(LContext& context, std::shared_ptr<LReference> reference,
                                                      LockAttempt attempt,
                                                      std::shared_ptr<LTimeoutRemaining> timeout);

// The whole lock method on a receiver of engine class T: resolves this
// (NullPointerException and no waiting when it fails), reads the time-out
// in ms (long), makes the shared time-out and puts the context into its
// awaiting state with the condition; the method's own result is false.
// lock(T&, waitMs) is the engine's lock operation.
template <class T>
void BeginAwaitedLock(LContext& context, int32_t (*lock)(T& object, int64_t waitMs)) {
  LNativeArguments arguments(context);
  Resolved<T> self = ResolveThis<T>(arguments);
  if (!self) return;
  const int64_t timeoutMs = arguments.NextInt64();
  LockAttempt attempt = [lock](LReference& reference, int64_t waitMs) -> int32_t {
    T* object = reference.GetObjectAs<T>();
    return object ? lock(*object, waitMs) : -1;
  };
  context.WaitFor(MakeAwaitedLockCondition(context, std::move(self.reference), std::move(attempt),
                                           std::make_shared<LTimeoutRemaining>(timeoutMs)));
  ReturnBoolean(context, false);
}

}  // namespace Vantor::Binding

#include "vantor/bindings/vantor_awaited_lock.h"

namespace Vantor::Binding {

std::function<bool(int64_t)> MakeAwaitedLockCondition(LContext& context, std::shared_ptr<LReference> reference,
                                                      LockAttempt attempt,
                                                      std::shared_ptr<LTimeoutRemaining> timeout) {
  return [context = &context, reference = std::move(reference), attempt = std::move(attempt),
          timeout = std::move(timeout), answered = false](int64_t budget) mutable -> bool {
    // Once it answered true (obtained or timed out) it never tries again.
    if (answered || timeout->IsFinished()) return answered = true;
    // An engine object gone while the script waited: the call yields false.
    if (!reference || !reference->GetTarget()) return answered = true;
    if (attempt(*reference, timeout->GetRemaining(budget)) == 0) {
      timeout->SetFinished();
      ReturnBoolean(*context, true);
      return answered = true;
    }
    return answered = timeout->IsTimedOut();
  };
}

}  // namespace Vantor::Binding

// The setters of the failure countdown that platform/file_ops.cpp keeps.
#include "testing/fault_injection.h"

namespace platform {

void InjectFault(FileOp op, int nth, int err) {
  const int i = static_cast<int>(op);
  // Stored ahead of the exchange, so the new count is not published while the previous error is
  // still in place.
  internal::gError[i].store(err, std::memory_order_relaxed);
  const int before = internal::gCountdown[i].exchange(nth > 0 ? nth : 0);
  // Counts armed ops, not calls, so only a change between zero and positive moves it: re-arming
  // from 3 to 5 leaves it alone, 3 to 0 takes one off.
  if (before == 0 && nth > 0) internal::gArmedFaults.fetch_add(1, std::memory_order_relaxed);
  if (before > 0 && nth <= 0) internal::gArmedFaults.fetch_sub(1, std::memory_order_relaxed);
}

void InjectAction(FileOp op, int nth, void (*action)()) {
  internal::gAction[static_cast<int>(op)].store(action);
  // Arms last, once the action is in place; the error is 0.
  InjectFault(op, nth, 0);
}

void ClearInjectedFaults() {
  for (auto& action : internal::gAction) action.store(nullptr);
  for (auto& countdown : internal::gCountdown) countdown.store(0);
  internal::gArmedFaults.store(0);
  internal::gTaken.store(0);
}

int InjectedFaultsTaken() { return internal::gTaken.load(); }

}  // namespace platform

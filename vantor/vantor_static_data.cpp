/*
 * Keeps a running byte total per machine address in one process-wide map; a single lock makes each
 * reservation's check and addition one step.
 */
#include "vantor/vantor_static_data.h"

#include <mutex>
#include <unordered_map>

namespace Vantor {

namespace {

struct Totals {
  std::mutex lock;
  std::unordered_map<const LVirtualMachine*, int64_t> bytes;
};

Totals& StaticTotals() {
  static Totals* totals = new Totals;  // never destroyed: machines may outlive statics
  return *totals;
}

}  // namespace

bool ReserveStaticData(const LVirtualMachine* machine, int64_t bytes) {
  if (bytes < 0 || bytes > kMaxStaticDataBytes) return false;
  Totals& totals = StaticTotals();
  std::lock_guard<std::mutex> guard(totals.lock);
  int64_t& total = totals.bytes[machine];
  // Both operands are at most the limit, so the sum cannot overflow.
  if (total + bytes > kMaxStaticDataBytes) return false;
  total += bytes;
  return true;
}

void ForgetStaticData(const LVirtualMachine* machine) {
  Totals& totals = StaticTotals();
  std::lock_guard<std::mutex> guard(totals.lock);
  // The key is an address: a later machine reusing it would otherwise inherit this total.
  totals.bytes.erase(machine);
}

}  // namespace Vantor

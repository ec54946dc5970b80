// The static data a machine's namespaces lay out is committed at once (a
// namespace's buffer holds every byte of its variables): the machine's
// total is bounded, so no number of declarations commits more.
#pragma once
#include <cstdint>

namespace Vantor {

class LVirtualMachine;

// 64 MB of static data per machine.
constexpr int64_t kMaxStaticDataBytes = int64_t(64) << 20;

// Counts bytes more against the machine's total; false (nothing counted)
// when the total would pass kMaxStaticDataBytes.
bool ReserveStaticData(const LVirtualMachine* machine, int64_t bytes);
// Called by Release: the machine's total starts again from 0.
void ForgetStaticData(const LVirtualMachine* machine);

}  // namespace Vantor

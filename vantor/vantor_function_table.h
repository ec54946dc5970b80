// The function table of a class: its methods by dispatch index, and for
// each name the indices of its overloads in the order they were added.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantor/vantor_function_obj.h"

namespace Vantor {

class LFunctionTable {
 public:
  std::vector<LPtr<LFunctionObj>> m_functions;
  std::map<std::u16string, std::vector<int32_t>> m_names;  // ordered by code units
};

}  // namespace Vantor

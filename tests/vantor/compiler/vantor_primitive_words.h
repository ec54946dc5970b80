// The C++ type of each primitive code and the machine word of a C++ value:
// the compiler's folded and run results are compared with C++ through them.
#pragma once
#include <bit>
#include <cstdint>
#include <type_traits>

#include "vantor/vantor_type.h"

namespace VantorCompilerTest {

// The C++ type of each primitive code, handed to a visitor.
template <typename Visitor>
auto VisitCode(int32_t code, Visitor&& visit) {
  using namespace Vantor;
  switch (code) {
    case typeBoolean: return visit(bool{});
    case typeInt8: return visit(int8_t{});
    case typeUint8: return visit(uint8_t{});
    case typeInt16: return visit(int16_t{});
    case typeUint16: return visit(uint16_t{});
    case typeInt32: return visit(int32_t{});
    case typeUint32: return visit(uint32_t{});
    case typeInt64: return visit(int64_t{});
    case typeUint64: return visit(uint64_t{});
    case typeFloat: return visit(float{});
    default: return visit(double{});
  }
}

// The word a value of C++ type T holds on the machine: integers widened by
// their sign, floating values as the bits of a double.
template <typename T>
uint64_t WordOf(T value) {
  if constexpr (std::is_floating_point_v<T>) return std::bit_cast<uint64_t>(double(value));
  else if constexpr (std::is_same_v<T, bool>) return value ? 1 : 0;
  else if constexpr (std::is_signed_v<T>) return uint64_t(int64_t(value));
  else return uint64_t(value);
}

template <typename T>
T ValueOf(uint64_t word) {
  if constexpr (std::is_floating_point_v<T>) return T(std::bit_cast<double>(word));
  else if constexpr (std::is_same_v<T, bool>) return word != 0;
  else return T(int64_t(word));
}

}  // namespace VantorCompilerTest

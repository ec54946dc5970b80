// Limits on what the graphics layer accepts from streams and files. Values
// read from input are checked against these before anything is allocated
// from them.
#pragma once
#include <cstdint>

namespace MirelGL {

// Longest class name of an object record, in UTF-16 units; a longer count
// reads as a null name.
constexpr int32_t kMaxObjectClassNameUnits = 512;

}  // namespace MirelGL

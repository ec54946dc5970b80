// Test code is compiled with Shift-JIS narrow literals, like the engine; a
// UTF-8 text (what the OS side sees) is written as u8"..." and taken as a
// std::string with U8.
#pragma once
#include <string>

inline std::string U8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

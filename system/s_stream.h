// The abstract byte source and sink of the newer layers. Every reader and
// writer (files, sockets, coders, ciphers) is reached through these two.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"

namespace MSystem {

class SString;

class SInputStream : public ZSLObject {
  ZSL_DECLARE_CLASS(SInputStream, ZSLObject)
 public:
  // The bytes actually read; fewer than asked means the end of the data (or
  // an error), 0 that nothing more can be read.
  virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;

  // A 32-bit little-endian character count, then the UTF-16 units; count -1
  // is the null string. 0 on success; 1 (string left empty) on a short read
  // or a count below -1. The buffer grows in bounded steps as data arrives,
  // so a forged count cannot make it allocate more than the stream holds.
  int32_t ReadString(SString& text);
};

class SOutputStream : public ZSLObject {
  ZSL_DECLARE_CLASS(SOutputStream, ZSLObject)
 public:
  // The bytes actually written.
  virtual uint32_t Write(const void* data, uint32_t bytes) = 0;

  // The length as a 32-bit little-endian count, then the UTF-16 units.
  // 0 on success, 1 on a short write.
  int32_t WriteString(const SString& text);

  // Encodes the text (length -1: up to the terminator) with EncodeText and
  // writes the bytes with one Write; returns what Write returned.
  uint32_t WriteText(const char16_t* text, int32_t length, int32_t encoding);
  uint32_t WriteText(const SString& text, int32_t encoding);
};

}  // namespace MSystem

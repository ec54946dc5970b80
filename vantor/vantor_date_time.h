// The plain records that scripts see through their structures: the 12-byte
// date and time (script structure DateTime) and the 56-byte file state
// (script structure File.State) that a directory's QueryState fills.
//
// Both layouts are script-visible: field offsets and sizes are fixed, so
// they are asserted below. The records hold no pointers and no invariant
// beyond their field ranges; zero-filled is a valid (empty) state.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Vantor {

// year from 1 up; month 1-12; day 1-31; week 0 (Sunday) - 6; hour 0-23;
// minute, second 0-59; msec, usec 0-999.
struct LDateTime {
  int16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t week;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint16_t msec;
  uint16_t usec;
};

static_assert(sizeof(LDateTime) == 12 && alignof(LDateTime) == 2, "DateTime is a 12-byte record");
static_assert(offsetof(LDateTime, year) == 0 && offsetof(LDateTime, month) == 2 && offsetof(LDateTime, day) == 3 &&
                  offsetof(LDateTime, week) == 4 && offsetof(LDateTime, hour) == 5 &&
                  offsetof(LDateTime, minute) == 6 && offsetof(LDateTime, second) == 7 &&
                  offsetof(LDateTime, msec) == 8 && offsetof(LDateTime, usec) == 10,
              "DateTime field offsets are script-visible");

// Bits of LFileState::fields: which members a QueryState filled.
constexpr uint32_t stateHasAttribute = 0x1;
constexpr uint32_t stateHasFileSize = 0x2;
constexpr uint32_t stateHasModifiedDate = 0x4;
constexpr uint32_t stateHasCreatedDate = 0x8;
constexpr uint32_t stateHasAccessedDate = 0x10;

// Bits of LFileState::attributes beside the nine permission bits 0x1ff.
constexpr uint32_t attrDirectory = 0x10000;
constexpr uint32_t attrHidden = 0x20000;

struct alignas(8) LFileState {
  uint32_t fields;
  uint32_t attributes;
  uint64_t fileSizeInBytes;
  LDateTime dateModified;
  LDateTime dateCreated;
  LDateTime dateAccessed;
};

static_assert(sizeof(LFileState) == 56 && alignof(LFileState) == 8, "File.State is a 56-byte record");
static_assert(offsetof(LFileState, fields) == 0 && offsetof(LFileState, attributes) == 4 &&
                  offsetof(LFileState, fileSizeInBytes) == 8 && offsetof(LFileState, dateModified) == 16 &&
                  offsetof(LFileState, dateCreated) == 28 && offsetof(LFileState, dateAccessed) == 40,
              "File.State field offsets are script-visible");

}  // namespace Vantor

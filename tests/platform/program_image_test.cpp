// Which bytes lie in the writable image of the program or of a library it
// loaded: the heap check names a leaked block's class by its vtable, which
// lies in the program or (the sanitized build's shared engine, the C++
// library) in a library.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "platform/program_export.h"

namespace program_image_test {

int g_programData[4] = {1, 2, 3, 4};  // the program's data
int g_programBss[4];                  // and its bss

TEST(InWritableImage, TheProgramsDataAndBssAreIn) {
  EXPECT_TRUE(platform::InWritableImage(g_programData, sizeof g_programData));
  EXPECT_TRUE(platform::InWritableImage(g_programBss, sizeof g_programBss));
  EXPECT_TRUE(platform::InWritableImage(&g_programData[3], sizeof(int)));
}

TEST(InWritableImage, ALibrarysTypeRecordIsIn) {
  // The C++ library's record of a class of its own lies in its image.
  const std::type_info& type = typeid(std::runtime_error);
  EXPECT_TRUE(platform::InWritableImage(&type, sizeof(void*)));
}

TEST(InWritableImage, StackHeapAndNullAreOut) {
  int local[4] = {};
  auto block = std::make_unique<int[]>(4);
  EXPECT_FALSE(platform::InWritableImage(local, sizeof local));
  EXPECT_FALSE(platform::InWritableImage(block.get(), 4 * sizeof(int)));
  EXPECT_FALSE(platform::InWritableImage(nullptr, 1));
}

TEST(InWritableImage, ARangeRunningPastItsSegmentIsOut) {
  EXPECT_FALSE(platform::InWritableImage(g_programData, size_t{1} << 40));
  // A size that wraps the address space.
  EXPECT_FALSE(platform::InWritableImage(g_programData, SIZE_MAX));
}

}  // namespace program_image_test

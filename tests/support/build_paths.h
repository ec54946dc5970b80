// Where this build's sources and programs are. The build writes them into
// one generated file of each test executable; no other object holds an
// absolute path, so objects compiled in one clone serve every other clone
// through the compiler cache.
#pragma once

namespace test_support {

extern const char kSourceDir[];  // the repository root
extern const char kBinDir[];     // the build's bin/ folder (programs and tests)

}  // namespace test_support

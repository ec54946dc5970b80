// Mesa's software rasteriser (llvmpipe) for reproducible pixels, and a
// shader cache of this process's own under the build tree (program binaries
// exist only while Mesa's cache is on). Must run before the UI thread
// starts, since the GL driver reads the settings when it loads.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/build_paths.h"

namespace test_support {

inline void UseSoftwareGl() {
  static const bool done = [] {
    static const std::filesystem::path cache = std::filesystem::path(kBinDir).parent_path() / "mesa-shader-cache" /
                                               std::to_string(platform::CurrentProcessId());
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);
    std::filesystem::create_directories(cache, ec);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
    std::atexit([] {
      std::error_code ec2;
      std::filesystem::remove_all(cache, ec2);
    });
    return true;
  }();
  (void)done;
}

}  // namespace test_support

// Path curve blocks: the input as the generic byte block (SetVectorX), as
// the decoded form of a Base64 text (SetText, ParseText) and as UTF-16
// text itself. Whatever was taken must come back unchanged through the
// text and the byte access.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mirelglx/render/composition/controllers/s3d_path_curve.h"
#include "system/s_text_encoding.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The curve's text, read back, gives the same points; the byte access
// gives the same block.
void CheckRoundTrip(MirelGL::S3DPathCurve& curve) {
  const uint32_t count = curve.GetPointCount();
  MSystem::SArray<MirelGL::S3DPathCurve::Point> parsed;
  const bool valid = MirelGL::S3DPathCurve::ParseText(curve.GetString(), parsed);
  if (count) {
    Check(valid && parsed.GetLength() == count);
    Check(std::memcmp(parsed.GetData(), curve.GetPoints(), size_t{count} * 60) == 0);
  }
  std::vector<uint8_t> block(curve.GetVectorX(nullptr, 0));
  Check(block.size() == size_t{count} * 60 + 32);
  Check(curve.GetVectorX(block.data(), static_cast<uint32_t>(block.size())) == block.size());
  MirelGL::S3DPathCurve copy;
  Check(copy.SetVectorX(block.data(), static_cast<uint32_t>(block.size())) == block.size());
  Check(copy.GetPointCount() == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MirelGL::S3DPathCurve curve;
  curve.SetVectorX(data, static_cast<uint32_t>(size));
  CheckRoundTrip(curve);

  MSystem::SString text;
  MSystem::EncodeBase64(text, data, static_cast<uint32_t>(size));
  MSystem::SArray<MirelGL::S3DPathCurve::Point> parsed;
  const bool valid = MirelGL::S3DPathCurve::ParseText(text.GetString(), parsed);
  MirelGL::S3DPathCurve fromText;
  fromText.SetText(text.GetString());
  Check(fromText.GetPointCount() == parsed.GetLength());
  Check(valid || parsed.GetLength() == 0);
  CheckRoundTrip(fromText);

  std::vector<char16_t> wide(size / 2 + 1, 0);
  if (size >= 2) std::memcpy(wide.data(), data, size / 2 * 2);
  MirelGL::S3DPathCurve fromWide;
  fromWide.SetText(wide.data());
  CheckRoundTrip(fromWide);
  return 0;
}

// Instance lists of instancing items: the input as the decoded form of a
// Base64 instance text, as the binary property and as UTF-16 text itself.
// Whatever was taken must write back the same list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "system/s_text_encoding.h"

namespace {

using Member = MirelGL::S3DItemInstancingSerializer;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The saved text, decoded again, gives the same count and binary form.
void CheckRoundTrip(Member& m) {
  std::vector<uint8_t> before(m.GetBinaryProperty(nullptr, 0));
  Check(before.size() == 20 + size_t{72} * m.GetInstanceCount());
  Check(m.GetBinaryProperty(before.data(), uint32_t(before.size())) == before.size());
  m.WriteInstanceText();
  Member back;
  back.DecodeInstanceText(m.GetInstanceText());
  if (m.GetInstanceCount() == 0) return;
  Check(back.GetInstanceCount() == m.GetInstanceCount());
  std::vector<uint8_t> after(back.GetBinaryProperty(nullptr, 0));
  Check(back.GetBinaryProperty(after.data(), uint32_t(after.size())) == after.size());
  Check(after == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MSystem::SString text;
  MSystem::EncodeBase64(text, data, uint32_t(size));
  Member fromText;
  fromText.DecodeInstanceText(text.GetString());
  CheckRoundTrip(fromText);

  Member fromProperty;
  const uint32_t taken = fromProperty.SetBinaryProperty(data, uint32_t(size));
  Check(taken == 0 || taken <= size);
  CheckRoundTrip(fromProperty);

  MSystem::SString units;
  char16_t* buffer = units.GetBuffer(static_cast<uint32_t>(size / 2));
  if (size / 2) std::memcpy(buffer, data, size / 2 * 2);
  units.ReleaseBuffer(static_cast<int32_t>(size / 2));
  Member fromUnits;
  fromUnits.DecodeInstanceText(units.GetString());
  CheckRoundTrip(fromUnits);
  return 0;
}

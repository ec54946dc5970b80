// Edit sprite records. Input: the body of an edit sprite's object record
// (its name and length are built around it), or the byte 255 and a whole
// record (the seeds of fuzz_sprite_object). A sprite that loads is edited,
// searched, undone and redone, then saved and loaded again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "support/memory_file.h"
#include "system/s_system.h"

namespace {

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  std::atexit([] { MSystem::Finalize(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char16_t kName[] = u"MirelGL::MGLSpriteEdit";
  const uint32_t n = sizeof(kName) / 2 - 1;
  std::vector<uint8_t> record;
  PutWord(record, n);
  for (uint32_t i = 0; i < n; ++i) record.push_back(uint8_t(kName[i])), record.push_back(uint8_t(kName[i] >> 8));
  if (size > 0 && data[0] == 255) {
    // Whole records of other classes are fuzz_sprite_object's business.
    if (size - 1 < record.size() || !std::equal(record.begin(), record.end(), data + 1)) return 0;
    record.assign(data + 1, data + size);
  } else {
    PutWord(record, uint32_t(size));
    record.insert(record.end(), data, data + size);
  }
  test_support::MemoryFile in(record);
  MirelGL::MGLObject* object = MirelGL::MGLObject::ReadObject(&in);
  if (!object) return 0;
  if (auto* edit = zsl_cast<MirelGL::MGLSpriteEdit>(object)) {
    const int32_t length = edit->GetLength();
    edit->SetSel(length / 3, -1);
    (void)edit->GetSelText();
    edit->DoReplace(u"x\r\ny");
    edit->SetSel(0, 0);
    edit->DoFindText(u"a", MirelGL::MGLSpriteEdit::findIgnoreCase | MirelGL::MGLSpriteEdit::findWholeWord);
    int32_t s = 0, e = 0;
    edit->GetWordRange(&s, &e, length / 2);
    edit->Undo();
    edit->Redo();
    edit->ScrollDeltaVertical(3);
    edit->ScrollDeltaVertical(-3);
    (void)edit->IndexFromPoint(5, 5);
  }
  test_support::MemoryFile out;
  out.capacity = 1u << 24;
  if (MirelGL::MGLObject::WriteObject(object, &out) == 0) {
    test_support::MemoryFile again(out.Contents());
    delete MirelGL::MGLObject::ReadObject(&again);
  }
  delete object;
  return 0;
}

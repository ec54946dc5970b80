// Saving and restoring a scenario object's state as one XML element.
#include "common/dravin/dgl_object.h"

#include <vector>

#include "common/dravin/dravin_limits.h"
#include "system/s_memory_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_string_parser.h"
#include "system/s_text_encoding.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_bytes.h"

namespace DravinGL {

ZSL_IMPLEMENT_NAMED_CLASS(DGLObject, "DravinGL::DGLObject")

namespace {

bool IsNameUnit(char16_t unit) {
  return !(unit <= u' ' || unit == u'/' || unit == u'>' || unit == u'<' || unit == u'=');
}

// The outer element is named after a class ("DravinGL::DGLThread"), which
// the XML reader does not take as a name. Its name is not used on reading,
// so its ':' become '_' in the start tag and in the last end tag.
void MapScopedName(MSystem::SString& text) {
  const uint32_t length = text.GetTextLength();
  uint32_t at = 0;
  while (at < length && text.GetCharAt(at) <= u' ') ++at;
  if (at >= length || text.GetCharAt(at) != u'<') return;
  const uint32_t start = ++at;
  while (at < length && IsNameUnit(text.GetCharAt(at))) ++at;
  const MSystem::SString name = text.Middle(start, static_cast<int32_t>(at - start));
  if (name.Find(u':') < 0) return;
  MSystem::SString endTag(u"</");
  endTag += name;
  int32_t end = -1;
  for (int32_t found = text.Find(endTag.GetString()); found >= 0;
       found = text.Find(endTag.GetString(), static_cast<uint32_t>(found) + 1))
    end = found;
  auto map = [&text](uint32_t from, uint32_t count) {
    for (uint32_t i = from; i < from + count; ++i)
      if (text.GetCharAt(i) == u':') text.SetCharAt(i, u'_');
  };
  map(start, name.GetTextLength());
  if (end > static_cast<int32_t>(start)) map(static_cast<uint32_t>(end) + 2, name.GetTextLength());
}

}  // namespace

uint32_t ElementDepth(const MSystem::SXMLDocument* root) {
  struct Step {
    const MSystem::SXMLDocument* node;
    uint32_t depth;
  };
  std::vector<Step> pending;
  if (root) pending.push_back({root, 1});
  uint32_t deepest = 0;
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    if (step.depth > deepest) deepest = step.depth;
    for (uint32_t i = 0; i < step.node->GetChildCount(); ++i) pending.push_back({step.node->GetChildAt(i), step.depth + 1});
  }
  return deepest;
}

ZSLResult DGLObject::WriteData(MSystem::SFileInterface* file) {
  MSystem::SXMLDocument element;
  element.SetText(nullptr, MSystem::SXMLDocument::tagElement);
  const MSystem::SString className(GetClassName());
  element.SetTag(className.GetString());
  const int32_t result = SaveState(&element, GetKernel());

  MSystem::SSmartBuffer buffer;
  // 1 when the writer left out an element whose name is no XML name.
  const int32_t written = element.WriteElement(static_cast<MSystem::SOutputStream*>(&buffer), 0, MSystem::encodingUTF8);
  const uint64_t length = buffer.GetLength();
  uint8_t header[4];
  zslStore32(header, static_cast<uint32_t>(length));
  auto* out = static_cast<MSystem::SOutputStream*>(file);
  out->Write(header, 4);
  buffer.Seek(0, 0);
  if (length) buffer.WriteTo(out);
  // A text that ReadData would refuse, or read only in part, is written all
  // the same (the stream stays framed) but reported, so a save that cannot
  // be loaded back does not pass for one that can.
  if (result == 0 &&
      (written != 0 || length > kMaxStateTextBytes || ElementDepth(&element) > kMaxStateElementDepth))
    return 1;
  return static_cast<ZSLResult>(result);
}

ZSLResult DGLObject::ReadData(MSystem::SFileInterface* file) {
  auto* in = static_cast<MSystem::SInputStream*>(file);
  uint8_t header[4];
  if (in->Read(header, 4) != 4) return 1;
  const uint32_t length = zslLoad32(header);
  // The record cannot be longer than what is left of the stream, and a
  // state is never this large: refuse before allocating.
  if (length > kMaxStateTextBytes) return 1;
  MSystem::SArray<uint8_t> bytes;
  if (file->IsSeekable()) {
    const uint64_t end = file->GetLength(), at = file->GetPosition();
    if (at > end || length > end - at) return 1;
    if (length && !bytes.TryReserve(length)) return 1;
  }
  // A stream that cannot tell what it holds is read in steps that at most
  // double what has arrived, so a forged length costs no more memory than
  // twice the bytes that really arrive (and one first step).
  for (uint32_t have = 0; have < length;) {
    const uint32_t left = length - have;
    uint32_t step = have > kStateReadStep ? have : kStateReadStep;
    if (step > left) step = left;
    if (!bytes.TryReserve(have + step)) return 1;
    bytes.SetLength(have + step);
    if (in->Read(bytes.GetData() + have, step) != step) return 1;
    have += step;
  }

  uint8_t* data = bytes.GetData();
  const uint32_t skip = length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
  MSystem::SMemoryReferenceFile text;
  text.AttachMemory(data + skip, length - skip);
  MSystem::SStringParser parser;
  parser.ReadTextFile(static_cast<MSystem::SInputStream*>(&text), MSystem::encodingUTF8);

  MapScopedName(parser);
  MSystem::SXMLDocument document;
  document.ParseText(parser.GetString(), nullptr, static_cast<int32_t>(parser.GetTextLength()));
  MSystem::SXMLDocument* element = nullptr;
  for (uint32_t i = 0; i < document.GetChildCount() && !element; ++i)
    if (document.GetChildAt(i)->GetTagType() == MSystem::SXMLDocument::tagElement) element = document.GetChildAt(i);
  MSystem::SXMLDocument empty;
  if (!element) {
    empty.SetText(nullptr, MSystem::SXMLDocument::tagElement);
    element = &empty;
  }
  return static_cast<ZSLResult>(LoadState(element, GetKernel()));
}

ZSLResult DGLObject::Reset() { return static_cast<ZSLResult>(ResetState(GetKernel())); }

}  // namespace DravinGL

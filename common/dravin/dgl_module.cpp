// Modules: reading, setting up and the code blocks with their labels.
#include "common/dravin/dgl_module.h"

#include <algorithm>
#include <functional>

#include "system/s_file_interface.h"
#include "system/s_sorted_string_array.h"
#include "system/s_string_parser.h"

namespace DravinGL {

using MSystem::SString;
using MSystem::SXMLDocument;

ZSL_IMPLEMENT_NAMED_CLASS(DGLModule, "DravinGL::DGLModule")

namespace {

constexpr const char16_t* kRootTag = u"dglx_script";
constexpr const char16_t* kMainCodeTag = u"code";
constexpr const char16_t* kLabelTag = u"label";
constexpr const char16_t* kModuleExtension = u".xmldgl";

// The first child element of node with that tag, as a DGLCode.
DGLCode* FirstCodeChild(const SXMLDocument* node, const char16_t* tag) {
  const int32_t i = node->FindChildTag(SXMLDocument::tagElement, tag);
  SXMLDocument* child = i < 0 ? nullptr : node->GetChildAt(static_cast<uint32_t>(i));
  return child && child->IsKindOf(&DGLCode::m_RuntimeClass) ? static_cast<DGLCode*>(child) : nullptr;
}

// Whether the file name of path (after the last separator) has a '.'.
bool FileNameHasExtension(const char16_t* path) {
  const SString text(path);
  return SString(text.GetFileNamePointer()).Find(u'.') >= 0;
}

// Whether the number at the parser's position (after blanks) has at most
// ten significant digits. Longer ones wrap around in the 64-bit reader
// ("0,18446744073709551617" read as 1) and would lead to a wrong element;
// ten digits of any radix up to 16 stay far below the wrap.
bool StepNumberCannotWrap(const MSystem::SStringParser& parser) {
  const char16_t* text = parser.GetString();
  const uint32_t length = parser.GetTextLength();
  uint32_t at = parser.GetPosition();
  auto isBlank = [](char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n'; };
  while (at < length && isBlank(text[at])) ++at;
  if (at < length && (text[at] == u'+' || text[at] == u'-')) ++at;
  while (at < length && isBlank(text[at])) ++at;
  while (at < length && text[at] == u'0') ++at;
  if (at < length && (text[at] == u'x' || text[at] == u'X')) ++at;
  while (at < length && text[at] == u'0') ++at;
  uint32_t digits = 0;
  for (; at < length && digits <= 10; ++at) {
    const char16_t unit = text[at];
    const bool digit = (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
    if (!digit) break;
    ++digits;
  }
  return digits <= 10;
}

}  // namespace

// --- code blocks

DGLModule::CodeBlock::~CodeBlock() = default;

SString DGLModule::CodeBlock::GetPathText() const {
  SString text;
  for (uint32_t i = 0; i < m_path.GetLength(); ++i) {
    if (i) text.AppendChar(u',');
    SString number;
    number.SetInteger(m_path[i]);
    text += number;
  }
  return text;
}

int32_t DGLModule::CodeBlock::FindLabel(const char16_t* id) const {
  uint32_t low = 0, high = m_labels.GetLength();
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    const int32_t order = MSystem::SSortedStringArray::CompareText(&m_labels[mid]->id, id);
    if (order == 0) return m_labels[mid]->index;
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return -1;
}

void DGLModule::CodeBlock::SortLabels() {
  // Equal ids keep no particular order: FindLabel may answer either.
  Label** labels = m_labels.GetData();
  std::stable_sort(labels, labels + m_labels.GetLength(), [](const Label* a, const Label* b) {
    return MSystem::SSortedStringArray::CompareText(&a->id, b->id.GetString()) < 0;
  });
}

// --- the module

DGLModule::DGLModule() = default;

DGLModule::~DGLModule() { ClearCode(); }

void DGLModule::ClearCode() {
  for (uint32_t i = 0; i < m_blocks.GetLength(); ++i) delete m_blocks[i].block;
  m_blocks.Clear();
  m_blocks.FreeStorage();
  m_pRoot = m_pMainCode = nullptr;
}

int32_t DGLModule::LoadFile(const char16_t* path) {
  ClearCode();
  m_document.Clear();
  int32_t result = m_document.ReadDocument(path, m_document.GetErrorReceiver());
  if (result != 0 && path && !FileNameHasExtension(path)) {
    SString extended(path);
    extended += kModuleExtension;
    m_document.Clear();
    result = m_document.ReadDocument(extended.GetString(), m_document.GetErrorReceiver());
  }
  return result != 0 ? result : Setup(path);
}

int32_t DGLModule::LoadFromFile(MSystem::SFileInterface* file, const char16_t* name) {
  ClearCode();
  m_document.Clear();
  if (!file) return 1;
  const int32_t result = m_document.ReadDocument(static_cast<MSystem::SInputStream*>(file), m_document.GetErrorReceiver());
  return result != 0 ? result : Setup(name);
}

int32_t DGLModule::Setup(const char16_t* name) {
  ClearCode();
  m_pRoot = FirstCodeChild(&m_document, kRootTag);
  m_pMainCode = m_pRoot ? FirstCodeChild(m_pRoot, kMainCodeTag) : nullptr;
  if (!m_pMainCode) {
    m_pRoot = nullptr;
    return 1;
  }
  m_strName.SetString(name ? name : u"");
  m_strTitle = m_strName.GetFileTitlePart(u'\\');
  BuildCodeBlocks(m_pMainCode, nullptr, 0);
  SortCodeBlocks();
  return 0;
}

uint32_t DGLModule::FindBlockSlot(const DGLCode* element) const {
  uint32_t low = 0, high = m_blocks.GetLength();
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (std::less<const DGLCode*>()(m_blocks[mid].element, element))
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

DGLModule::CodeBlock* DGLModule::FindCodeBlock(const DGLCode* element) const {
  if (!element) return nullptr;
  const uint32_t at = FindBlockSlot(element);
  return at < m_blocks.GetLength() && m_blocks[at].element == element ? m_blocks[at].block : nullptr;
}

// Blocks and labels are appended while the tree is walked and sorted once
// at the end: inserting each at its place would shift the tables for every
// element (a large module's elements need not lie in address order).
void DGLModule::BuildCodeBlocks(DGLCode* element, const CodeBlock* parent, int32_t index) {
  auto* block = new CodeBlock(this, element);
  if (parent) block->m_path = parent->m_path;
  block->m_path.Add(index);
  m_blocks.Add(BlockEntry{element, block});
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    DGLCode* child = element->GetCodeAt(static_cast<int32_t>(i));
    if (!child) continue;
    if (child->GetTagType() == SXMLDocument::tagElement && child->GetTagName() == kLabelTag) {
      if (const SString* id = child->GetAttribute(u"id"))
        block->m_labels.Add(new CodeBlock::Label{SString(id->GetString()), static_cast<int32_t>(i)});
    }
    if (child->GetChildCount() > 0) BuildCodeBlocks(child, block, static_cast<int32_t>(i));
  }
  block->SortLabels();
}

void DGLModule::SortCodeBlocks() {
  BlockEntry* entries = m_blocks.GetData();
  std::sort(entries, entries + m_blocks.GetLength(),
            [](const BlockEntry& a, const BlockEntry& b) { return std::less<const DGLCode*>()(a.element, b.element); });
}

DGLCode* DGLModule::GetCodeByPath(const char16_t* text) const {
  if (!text) return m_pMainCode;
  MSystem::SStringParser parser(text);
  parser.NextInteger(MSystem::SStringParser::numberDefault);  // the main code's own 0
  DGLCode* current = m_pMainCode;
  while (current && parser.PassCharIn(u",") && parser.SkipSpace()) {
    const int32_t numberClass = parser.IsNumber(0);
    if (numberClass == MSystem::SStringParser::numberInvalid) break;
    if (!StepNumberCannotWrap(parser)) return nullptr;
    const int64_t index = parser.NextInteger(numberClass);
    current = index < 0 || index > INT32_MAX ? nullptr : current->GetCodeAt(static_cast<int32_t>(index));
  }
  return current;
}

}  // namespace DravinGL

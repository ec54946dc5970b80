// The custom dialog's layout: controls measured, given identifiers and
// placed in rows (see s_custom_dialog.h for the rules).
#include <algorithm>

#include "platform/font.h"
#include "system/s_custom_dialog.h"

namespace MSystem {

namespace {

constexpr int32_t kRootMargin = 16;
constexpr int32_t kGap = 8;
constexpr int32_t kRowGap = 6;
constexpr int32_t kRightGap = 16;
constexpr int32_t kMinimumRowHeight = 8;
constexpr int32_t kBottomMargin = 8;
// A closed drop-down list: one line of the font and its frame.
constexpr int32_t kDropDownPad = 8;

}  // namespace

// Measures the entry at the origin and gives it the next identifier; LayoutControls moves it into
// place later. A type outside the switch returns before taking an identifier and keeps hasWindow
// false, so it counts as 0 by 0 in its row but still takes a gap there.
void SCustomDialog::CreateControl(ControlEntry* entry, const platform::Font* font) {
  int32_t textWidth = 0, textHeight = font->Metrics().height;
  if (entry->type != typeEdit && entry->type < typeProgressBar)
    textWidth = font->TextWidth(std::u16string_view(entry->textString.GetString(),
                                                    static_cast<size_t>(entry->textString.GetLength())));
  int32_t width = 0, height = 0;
  switch (entry->type) {
    case typeStatic:
      width = textWidth + 8;
      height = textHeight + 2;
      break;
    case typeEdit:
      width = 64;
      height = (entry->editFlags & kEditMultiLine ? 3 * textHeight : textHeight) + 4;
      break;
    case typeButton:
      width = textWidth + 16;
      height = textHeight + 8;
      break;
    case typeCheckBox:
    case typeRadioButton:
    case typeGroupBox:
      width = textWidth + 24;
      height = textHeight + 4;
      break;
    case typeProgressBar:
    case typeScrollBar:
      width = 100;
      height = 16;
      break;
    case typeDropDownList:
      width = 64;
      height = textHeight + kDropDownPad;
      break;
    default: return;  // no window for an unknown type
  }
  // The first radio button after a closed group opens the next one, and kEndRadioGroup closes it.
  // For A, B with kEndRadioGroup and C, opensGroup is set on A and C, which depends on entries
  // being created in description order.
  if (entry->type == typeRadioButton) {
    entry->opensGroup = !m_bRadioGroupOpen;
    m_bRadioGroupOpen = !(entry->flags & kEndRadioGroup);
  }
  if ((entry->flags & kMinimumWidth) && width < entry->minimumWidth) width = entry->minimumWidth;
  entry->controlId = m_nextId++;
  entry->hasWindow = true;
  entry->rect = {0, 0, width, height};
}

// Moves a node with everything nested in it, so members keep their place inside a box when the box
// moves.
void SCustomDialog::OffsetNode(LayoutNode* node, int32_t dx, int32_t dy) {
  if (node->entry && node->entry->hasWindow) {
    node->entry->rect.x += dx;
    node->entry->rect.y += dy;
  }
  for (auto& child : node->children) OffsetNode(child.get(), dx, dy);
  node->x += dx;
  node->y += dy;
}

namespace {

int32_t Width(const SCustomDialog::LayoutNode* n) { return n->entry && n->entry->hasWindow ? n->entry->rect.width : 0; }
int32_t Height(const SCustomDialog::LayoutNode* n) { return n->entry && n->entry->hasWindow ? n->entry->rect.height : 0; }
int32_t Left(const SCustomDialog::LayoutNode* n) { return n->entry && n->entry->hasWindow ? n->entry->rect.x : 0; }
int32_t Top(const SCustomDialog::LayoutNode* n) { return n->entry && n->entry->hasWindow ? n->entry->rect.y : 0; }

}  // namespace

// Lays out entries first to end - 1 as children of node, recursing for group boxes. The passes
// depend on their order: rows give the first positions, column shifts may push the right margin
// out, stretching needs the final margin and left edges, and row alignment then moves the finished
// rows.
void SCustomDialog::LayoutControls(LayoutNode* node, int32_t first, int32_t end, int32_t startX, int32_t startY,
                                   const platform::Font* font) {
  int32_t y = startY, rightMargin = startX;
  size_t rowStart = 0;
  std::vector<LayoutRow> rows;
  const int32_t count = static_cast<int32_t>(m_controls.GetLength());
  end = std::min(end, count);
  for (int32_t i = first; i < end; ++i) {
    ControlEntry* entry = m_controls.GetAt(static_cast<uint32_t>(i));
    if (!entry) continue;
    CreateControl(entry, font);
    auto child = std::make_unique<LayoutNode>();
    child->entry = entry;
    LayoutNode* placed = child.get();
    node->children.push_back(std::move(child));
    // For a group box these stay the box's own flags: kEndRow on its last member ends a row inside
    // the box, not the row that holds the box.
    uint32_t endFlags = entry->flags;
    int32_t last = i;
    if (entry->type == typeGroupBox) {
      // Members: up to the first entry from the box on with kGroupLast.
      int32_t lastMember = end - 1;
      // The scan starts at the box itself, so a box with kGroupLast has no members. A box nested
      // in another stops at the same entry as the outer box.
      for (int32_t j = i; j < end; ++j) {
        ControlEntry* m = m_controls.GetAt(static_cast<uint32_t>(j));
        if (m && (m->flags & kGroupLast)) {
          lastMember = j;
          break;
        }
      }
      const int32_t g = Height(placed);
      LayoutControls(placed, i + 1, lastMember + 1, g, g + 4, font);
      if (entry->hasWindow) {
        // Members were placed relative to the box's corner at (0, 0). With g = 20 and one 50 by 24
        // button at (20, 24), the inner width is 74 and the height 30, so the box becomes 88 by 66
        // and leaves 18 to the right of and below the button.
        entry->rect = {0, 0, placed->width + g * 3 / 2 - 16, placed->height + g + 16};
      }
      last = lastMember;
      i = lastMember;
    }
    if (last == end - 1 || (endFlags & kEndRow)) {
      int32_t rowHeight = kMinimumRowHeight;
      for (size_t k = rowStart; k < node->children.size(); ++k)
        rowHeight = std::max(rowHeight, Height(node->children[k].get()));
      int32_t x = startX;
      for (size_t k = rowStart; k < node->children.size(); ++k) {
        LayoutNode* c = node->children[k].get();
        OffsetNode(c, x - Left(c), y + (rowHeight - Height(c)) / 2 - Top(c));
        x += Width(c) + kGap;
      }
      // x already includes the gap after the last control, so a single control 50 wide at 16 gives
      // x = 74 and an edge of 90.
      const int32_t right = x + kRightGap;
      rightMargin = std::max(rightMargin, right);
      rows.push_back({static_cast<int32_t>(rowStart), static_cast<int32_t>(node->children.size() - rowStart), right,
                      endFlags});
      y += rowHeight + kRowGap;
      rowStart = node->children.size();
    }
  }

  // Column groups: equal left edges; the shift carries along the row.
  for (int k = 0; k < 4; ++k) {
    const uint32_t bit = kColumn0 << k;
    bool any = false;
    int32_t columnX = 0;
    for (auto& c : node->children)
      if (c->entry->flags & bit) {
        // The rightmost left edge wins, so controls only move right: with left edges 60 and 90,
        // the first moves by 30 and takes the rest of its row along.
        columnX = any ? std::max(columnX, Left(c.get())) : Left(c.get());
        any = true;
      }
    if (!any) continue;
    int32_t shift = 0;
    for (auto& c : node->children) {
      if (c->entry->flags & bit) shift = columnX - Left(c.get());
      if (shift != 0) {
        OffsetNode(c.get(), shift, 0);
        rightMargin = std::max(rightMargin, Left(c.get()) + Width(c.get()) + kRightGap);
      }
      if (c->entry->flags & kEndRow) shift = 0;
    }
  }

  // Stretch to the right margin.
  for (auto& c : node->children) {
    ControlEntry* e = c->entry;
    if ((e->flags & kStretch) && e->hasWindow && e->rect.x < rightMargin - kRightGap)
      e->rect.width = rightMargin - e->rect.x - kRightGap;
  }

  node->x = startX;
  node->y = startY;
  node->width = rightMargin - startX;
  node->height = y - startY;

  // Centred and right-aligned rows.
  for (const LayoutRow& row : rows) {
    // A row ending at 140 under a margin of 200 moves by 30 when centred and by 60 when
    // right-aligned; kCenterRow wins if both are set.
    int32_t shift = 0;
    if (row.flags & kCenterRow)
      shift = (rightMargin - row.right) / 2;
    else if (row.flags & kRightRow)
      shift = rightMargin - row.right;
    if (shift == 0) continue;
    for (int32_t k = row.first; k < row.first + row.count; ++k)
      OffsetNode(node->children[static_cast<size_t>(k)].get(), shift, 0);
  }
}

bool SCustomDialog::Layout(const platform::Font* font, int32_t* clientWidth, int32_t* clientHeight) {
  if (!font) return false;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Starting afresh makes repeated layouts of the same entries give the same identifiers.
  m_nextId = kFirstControlId;
  m_bRadioGroupOpen = false;
  for (uint32_t i = 0; i < m_controls.GetLength(); ++i)
    if (ControlEntry* e = m_controls.GetAt(i)) {
      e->hasWindow = false;
      e->opensGroup = false;
      e->rect = {};
    }
  LayoutNode root;
  LayoutControls(&root, 0, static_cast<int32_t>(m_controls.GetLength()), kRootMargin, kRootMargin, font);
  *clientWidth = root.x + root.width;
  *clientHeight = root.y + root.height + kBottomMargin;
  return true;
}

}  // namespace MSystem

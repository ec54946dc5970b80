// The standard selector: items made from forms, placed by a linear layout
// and sliding in one after another; the first checked button is the choice.
#include "common/dravin/dravin_message.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"

namespace DravinGL {

// Runs the menu as a small state machine stepped by OnFrame. BeginItems and AddItem fill it, then
// Open and Close each rewind the stopwatch and the cursor m_nNext, and OnFrame starts the slides
// that have come due. GetSelection polls the buttons on request and holds the first hit until the
// next Open or BeginItems. The arrays of items, origins and values run in parallel, so one index
// serves them all.
ZSL_IMPLEMENT_NAMED_CLASS(DGLStdMessageProcessor::StdSelector, "DravinGL::DGLStdMessageProcessor::StdSelector")

using MirelGL::MGLSprite;

namespace {

constexpr double kOpenEaseIn = 2.0, kOpenEaseOut = 0.0;
constexpr int32_t kInvisible = 256;

}  // namespace

void DGLStdMessageProcessor::StdSelectorConfig::SetItemForm(const char16_t* form, const char16_t* historyForm,
                                                             const char16_t* text, const char16_t* button, Point base,
                                                             Point perCount, Point perIndex) {
  formName = form ? form : u"";
  // A null history form falls back to the form just stored, so formName has to be assigned first.
  historyFormName = historyForm ? historyForm : formName.GetString();
  textID = text ? text : u"";
  buttonID = button ? button : u"";
  basePosition = base;
  stepPerCount = perCount;
  stepPerIndex = perIndex;
}

DGLStdMessageProcessor::StdSelector::StdSelector(const StdSelectorConfig& config) : StdSelectorConfig(config) {
  Restart();
}

DGLStdMessageProcessor::StdSelector::~StdSelector() { DropItems(); }

void DGLStdMessageProcessor::StdSelector::DropItems() {
  for (uint32_t i = 0; i < m_items.GetLength(); ++i) {
    MGLSprite* item = m_items[i];
    // The owner lets go of the sprite before the delete, so it keeps no pointer to freed memory.
    if (MGLSprite* owner = item->GetParent()) owner->DetachChild(item);
    delete item;
  }
  m_items.Clear();
}

void DGLStdMessageProcessor::StdSelector::BeginItems() {
  DropItems();
  m_originX.SetLength(0);
  m_originY.SetLength(0);
  m_values.SetLength(0);
  m_nState = STATE_IDLE;
  m_nNext = 0;
  m_bSelected = false;
  m_nSelected = 0;
  Restart();
}

MGLSprite* DGLStdMessageProcessor::StdSelector::CreateItemSprite(const char16_t* form) {
  return skinManager ? skinManager->CreateFormedSprite(form) : nullptr;
}

void DGLStdMessageProcessor::StdSelector::AddItem(const char16_t* text, int32_t value, bool history,
                                                  MSystem::SXMLDocument*) {
  MGLSprite* item = CreateItemSprite(history ? historyFormName.GetString() : formName.GetString());
  // An item that could not be made is left out of every array, which keeps their indices aligned.
  if (!item) return;
  item->SetSpriteText(textID.GetString(), text);
  // The form's own position is saved because the slides overwrite it; OnFrame adds the layout to
  // this origin, so offsets do not pile up when the menu is opened again.
  const MirelGL::S2DVector origin = item->GetPosition2D();
  m_items.Add(item);
  m_originX.Add(origin.x);
  m_originY.Add(origin.y);
  m_values.Add(value);
}

void DGLStdMessageProcessor::StdSelector::Open() {
  m_nState = STATE_OPENING;
  m_nNext = 0;
  m_bSelected = false;
  Restart();
  // Called at once so that the first item need not wait for a frame; with no items the state goes
  // straight to STATE_OPEN.
  OnFrame();
}

void DGLStdMessageProcessor::StdSelector::Close() {
  m_nState = STATE_CLOSING;
  m_nNext = 0;
  Restart();
  if (parent) {
    parent->LockSync(-1);
    for (uint32_t i = 0; i < m_items.GetLength(); ++i) m_items[i]->SetSpriteEnable(buttonID.GetString(), false);
    parent->UnlockSync();
  }
  OnFrame();
}

DGLStdMessageProcessor::StdSelectorConfig::Point DGLStdMessageProcessor::StdSelector::GetItemMotionOffset(
    int32_t, bool closing) {
  return closing ? closingOffset : openingOffset;
}

void DGLStdMessageProcessor::StdSelector::OnFrame() {
  if (m_nState != STATE_OPENING && m_nState != STATE_CLOSING) return;
  const bool closing = m_nState == STATE_CLOSING;
  const int64_t t = GetElapsed();
  const int32_t n = static_cast<int32_t>(m_items.GetLength());
  // A late call catches up: with three items 100 ms apart, a call at 250 ms starts all that are
  // still waiting.
  while (m_nNext < n && t >= static_cast<int64_t>(m_nNext) * itemInterval) {
    MGLSprite* item = m_items[static_cast<uint32_t>(m_nNext)];
    if (parent && item) {
      // The count shifts the whole group and the index spreads it: with base y 100, stepPerCount.y
      // -20 and stepPerIndex.y 40, three items get dy 40, 80 and 120.
      const int32_t dx = basePosition.x + n * stepPerCount.x + m_nNext * stepPerIndex.x;
      const int32_t dy = basePosition.y + n * stepPerCount.y + m_nNext * stepPerIndex.y;
      const MirelGL::S2DVector place{m_originX[static_cast<uint32_t>(m_nNext)] + dx,
                                     m_originY[static_cast<uint32_t>(m_nNext)] + dy};
      const Point offset = GetItemMotionOffset(m_nNext, closing);
      parent->LockSync(-1);
      item->ChangePriority(itemPriority);
      if (item->GetTransparency() != kInvisible) item->SetTransparency(kInvisible);
      const MirelGL::S2DVector start{place.x + offset.x, place.y + offset.y};
      const MirelGL::S2DVector now = item->GetPosition2D();
      if (now.x != start.x || now.y != start.y) item->SetPosition(start.x, start.y);
      item->SetVisible(true);
      item->SetActionLinearTo(static_cast<uint32_t>(itemTime), 0, &place, nullptr, closing ? kOpenEaseOut : kOpenEaseIn,
                              closing ? kOpenEaseIn : kOpenEaseOut);
      if (item->GetParent() != parent) parent->AddChild(item);
      parent->UnlockSync();
    }
    ++m_nNext;
  }
  if (m_nNext < n) return;
  m_nState = closing ? STATE_IDLE : STATE_OPEN;
}

// The state leaves STATE_OPENING when the last slide starts, not when it ends: three items 100 ms
// apart get there at 200 ms, with that slide still running. So the items' own actions are asked as
// well.
bool DGLStdMessageProcessor::StdSelector::IsTransiting() {
  if (m_nState == STATE_OPENING || m_nState == STATE_CLOSING) return true;
  for (uint32_t i = 0; i < m_items.GetLength(); ++i)
    if (m_items[i]->IsAction()) return true;
  return false;
}

bool DGLStdMessageProcessor::StdSelector::GetSelection(int32_t* value) {
  // The choice is kept as an index and the buttons are not read again, so unchecking one later
  // changes nothing. If several are checked, the lowest index wins.
  if (!m_bSelected) {
    for (uint32_t i = 0; i < m_items.GetLength(); ++i) {
      if (m_items[i]->IsSpriteButtonChecked(buttonID.GetString())) {
        m_bSelected = true;
        m_nSelected = static_cast<int32_t>(i);
        break;
      }
    }
    if (!m_bSelected) return false;
  }
  if (value)
    *value = m_nSelected >= 0 && static_cast<uint32_t>(m_nSelected) < m_values.GetLength()
                 ? m_values[static_cast<uint32_t>(m_nSelected)]
                 : -1;
  return true;
}

}  // namespace DravinGL

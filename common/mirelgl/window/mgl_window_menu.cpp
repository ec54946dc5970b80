#include "common/mirelgl/window/mgl_window_menu.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "system/s_critical_section.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowMenu, "MirelGL::MGLWindowMenu")

MSystem::SObjectArray<MSystem::SString> MGLWindowMenu::m_mapCommandIDs;

namespace {

// Code unit by code unit; a prefix before the longer string.
int CompareUnits(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

bool IsTerminator(const MGLWindowMenu::MenuItemDefinition& d) {
  return d.flags == 0 && d.user == 0 && !d.text && !d.command && !d.subItems;
}

// Truncated toward zero, kept within 32 bits (NaN gives 0).
int32_t ToScreen(double v) {
  if (!(v == v)) return 0;
  v = std::trunc(v);
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

platform::MenuItemInfo InfoOf(const MGLWindowMenu::Item& item) {
  platform::MenuItemInfo info;
  if (item.flags & MGLWindowMenu::itemSeparator) {
    info.separator = true;
    return info;
  }
  MSystem::SArray<unsigned char> bytes;
  if (const unsigned char* text = item.strText.ToMultiByte(bytes)) info.text = reinterpret_cast<const char*>(text);
  if (item.flags & MGLWindowMenu::itemRadio) {
    info.radio = true;
    info.checked = (item.flags & MGLWindowMenu::itemChecked) != 0;
  } else if (item.flags & MGLWindowMenu::itemCheck) {
    info.checked = (item.flags & MGLWindowMenu::itemChecked) != 0;
  }
  info.grayed = (item.flags & MGLWindowMenu::itemDisabled) != 0;
  if (item.flags & MGLWindowMenu::itemSubMenu) info.submenu = item.hSubMenu;
  info.id = item.commandNumber;
  return info;
}

}  // namespace

int32_t MGLWindowMenu::UpdateMenuBarProcedure::Run() {
  platform::TrackPopupMenu(m_hMenu, m_x, m_y, static_cast<platform::WindowHandle>(m_hWindow));
  return 0;
}

MGLWindowMenu::~MGLWindowMenu() { DeleteMenu(); }

// ---- Building ----

void MGLWindowMenu::ReadDefinitions(const MenuItemDefinition* items, int32_t count, std::vector<Item*>* level,
                                    int depth) {
  if (!items || depth >= kMaxDepth) return;
  for (int32_t i = 0; count < 0 || i < count; ++i) {
    const MenuItemDefinition& d = items[i];
    if (count < 0 && IsTerminator(d)) break;
    auto item = std::make_unique<Item>();
    item->flags = d.flags;
    item->user = d.user;
    if (d.command) item->strCommand = d.command;
    if (d.text) item->strText = d.text;
    Item* raw = item.get();
    const char16_t* key = raw->strCommand.GetString();
    auto at = std::lower_bound(m_index.begin(), m_index.end(), key, [](const IndexEntry& e, const char16_t* k) {
      return CompareUnits(e.strCommand.GetString(), k) < 0;
    });
    IndexEntry entry;
    entry.strCommand = raw->strCommand;
    entry.item = std::move(item);
    m_index.insert(at, std::move(entry));
    level->push_back(raw);
    if (d.flags & itemSubMenu) ReadDefinitions(d.subItems, d.subCount, &raw->subItems, depth + 1);
  }
}

platform::MenuHandle MGLWindowMenu::Build(const std::vector<Item*>& items, bool popup, int depth) {
  platform::MenuHandle menu = popup ? platform::CreatePopupMenu() : platform::CreateMenuBar();
  uint32_t position = 0;
  for (Item* item : items) {
    item->hHolder = menu;
    if (!(item->flags & itemSeparator)) {
      if ((item->flags & itemSubMenu) && depth + 1 < kMaxDepth) item->hSubMenu = Build(item->subItems, true, depth + 1);
      item->commandNumber = GetCommandID(item->strCommand.GetString());
    }
    platform::InsertMenuItem(menu, position++, InfoOf(*item));
  }
  return menu;
}

int32_t MGLWindowMenu::CreateMenu(const MenuItemDefinition* items, int32_t count) {
  DeleteMenu();
  return CreateMenu(items, count, false);
}

int32_t MGLWindowMenu::CreatePopupMenu(const MenuItemDefinition* items, int32_t count) {
  DeleteMenu();
  return CreateMenu(items, count, true);
}

int32_t MGLWindowMenu::CreateMenu(const MenuItemDefinition* items, int32_t count, bool popup) {
  ReadDefinitions(items, count, &m_items, 0);
  m_hMenu = Build(m_items, popup, 0);
  return 0;
}

int32_t MGLWindowMenu::DeleteMenu() {
  if (MGLAbstractWindow* window = m_refWindow.Get()) window->AttachMenu(nullptr);
  if (m_hMenu) platform::DestroyMenu(m_hMenu);
  m_hMenu = nullptr;
  m_items.clear();
  m_index.clear();
  m_refWindow.ReleaseReference();
  return 0;
}

// ---- Items ----

MGLWindowMenu::Item* MGLWindowMenu::Find(const char16_t* command) {
  const char16_t* key = command ? command : u"";
  auto at = std::lower_bound(m_index.begin(), m_index.end(), key, [](const IndexEntry& e, const char16_t* k) {
    return CompareUnits(e.strCommand.GetString(), k) < 0;
  });
  if (at == m_index.end() || CompareUnits(at->strCommand.GetString(), key) != 0) return nullptr;
  return at->item.get();
}

int32_t MGLWindowMenu::Apply(Item* item) {
  if (!item->hHolder || !item->commandNumber) return 1;
  platform::SetMenuItemInfo(item->hHolder, item->commandNumber, InfoOf(*item));
  if (MGLAbstractWindow* window = m_refWindow.Get())
    platform::DrawMenuBar(static_cast<platform::WindowHandle>(window->GetWindowHandle()));
  return 0;
}

int32_t MGLWindowMenu::EnableMenuItem(const char16_t* command, bool enable) {
  Item* item = Find(command);
  if (!item) return 1;
  item->flags = enable ? (item->flags & ~itemDisabled) : (item->flags | itemDisabled);
  return Apply(item);
}

int32_t MGLWindowMenu::CheckMenuItem(const char16_t* command, bool check) {
  Item* item = Find(command);
  if (!item) return 1;
  item->flags = check ? (item->flags | itemChecked) : (item->flags & ~itemChecked);
  return Apply(item);
}

int32_t MGLWindowMenu::SetMenuItemText(const char16_t* command, const char16_t* text) {
  Item* item = Find(command);
  if (!item) return 1;
  item->strText = text ? text : u"";
  return Apply(item);
}

int32_t MGLWindowMenu::ShowPopupMenu(MGLAbstractWindow* window, double x, double y) {
  if (!window || !m_hMenu) return 1;
  MGLAbstractWindow::RealPoint point{x, y};
  window->ScreenPositionFromClient(&point);
  auto* procedure = new UpdateMenuBarProcedure(m_hMenu, ToScreen(point.x), ToScreen(point.y), window->GetWindowHandle());
  if (procedure && window->PostUIThread(procedure) != 0) delete procedure;
  return 1;
}

// ---- The command table ----

uint32_t MGLWindowMenu::GetCommandID(const char16_t* command) {
  if (!command || !command[0]) return 0;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  const uint32_t n = m_mapCommandIDs.GetLength();
  for (uint32_t i = 0; i < n; ++i) {
    MSystem::SString* entry = m_mapCommandIDs.GetAt(i);
    if (entry && entry->Compare(command) == 0) return kFirstCommandID + i;
  }
  m_mapCommandIDs.Add(new MSystem::SString(command));
  return kFirstCommandID + n;
}

const char16_t* MGLWindowMenu::GetCommandName(uint32_t number) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (number < kFirstCommandID || number - kFirstCommandID >= m_mapCommandIDs.GetLength()) return nullptr;
  MSystem::SString* entry = m_mapCommandIDs.GetAt(number - kFirstCommandID);
  return entry ? entry->GetString() : nullptr;
}

void MGLWindowMenu::ClearCommandTable() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_mapCommandIDs.RemoveAll();
  m_mapCommandIDs.FreeStorage();  // the heap may close before static destructors run
}

}  // namespace MirelGL

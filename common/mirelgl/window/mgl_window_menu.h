// MGLWindowMenu: a menu bar or pop-up menu built from a table of item
// definitions, its items changed by command identifier, pop-ups shown at a
// point of a window. Command identifiers are wide strings; the process-wide
// command table gives each one a number 4096 + its index, which the window
// turns back into the name when an item is chosen.
//
// Invariants:
// - The index is sorted by identifier (code unit by code unit, a prefix
//   before the longer string); equal identifiers may repeat (a new one goes
//   before its equals); items without identifier sit under the empty
//   string. The index owns every item of every level; the top-level and
//   submenu arrays only point into it.
// - m_mapCommandIDs only grows (until ClearCommandTable at the library's
//   close) and is read and changed under MSystem::g_csmutexGlobal.
// - The menu has no lock of its own; only pop-up tracking moves to the
//   window's UI thread.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/popup_menu.h"
#include "system/mgl_abstract_window.h"
#include "system/s_array.h"
#include "system/s_procedure.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLWindowMenu : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLWindowMenu, MSystem::SObject)
 public:
  // Item flags (other bits are carried and not read).
  enum : uint32_t {
    itemChecked = 0x1,
    itemDisabled = 0x2,
    itemCheck = 0x10,
    itemRadio = 0x20,
    itemSeparator = 0x1000,
    itemSubMenu = 0x2000,
  };
  static constexpr uint32_t kFirstCommandID = 0x1000;
  // A definition is eight 32-bit words in the 32-bit layout; here its three
  // pointers are 64 bits wide.
  static constexpr uint32_t kDefinitionSize32 = 32;
  // Submenus nest at most this deep (a definition table that refers to
  // itself stops there).
  static constexpr int kMaxDepth = 64;

  struct MenuItemDefinition {
    uint32_t flags;
    uint32_t user;
    const char16_t* text;                // may be null
    const char16_t* command;             // may be null
    const MenuItemDefinition* subItems;  // with itemSubMenu
    int32_t subCount;                    // below 0: up to the terminator
    uint32_t reserved[2];                // not read
  };

  struct Item {
    uint32_t flags = 0;
    uint32_t user = 0;
    MSystem::SString strCommand;
    MSystem::SString strText;
    std::vector<Item*> subItems;
    platform::MenuHandle hSubMenu = nullptr;
    platform::MenuHandle hHolder = nullptr;
    uint32_t commandNumber = 0;
  };

  // Shows the pop-up on the UI thread (posted by ShowPopupMenu); deletes
  // itself when it has run.
  class UpdateMenuBarProcedure : public MSystem::SProcedure {
   public:
    UpdateMenuBarProcedure(platform::MenuHandle menu, int32_t x, int32_t y, void* window)
        : m_hMenu(menu), m_x(x), m_y(y), m_hWindow(window) {}
    int32_t Run() override;
    void EndProcedure() override { delete this; }

    platform::MenuHandle m_hMenu;
    int32_t m_x;
    int32_t m_y;
    void* m_hWindow;
  };

  MGLWindowMenu() = default;
  MGLWindowMenu(const MGLWindowMenu&) = delete;
  MGLWindowMenu& operator=(const MGLWindowMenu&) = delete;
  ~MGLWindowMenu() override;

  // 0. DeleteMenu, then a menu bar / pop-up menu of the definitions.
  int32_t CreateMenu(const MenuItemDefinition* items, int32_t count);
  int32_t CreatePopupMenu(const MenuItemDefinition* items, int32_t count);
  // 0. Reads the definitions after the items held and builds a new native
  // menu of them all; the previous native menu is not destroyed.
  int32_t CreateMenu(const MenuItemDefinition* items, int32_t count, bool popup);
  int32_t DeleteMenu();
  // 1 always; posts the pop-up at the client point of window.
  int32_t ShowPopupMenu(MGLAbstractWindow* window, double x, double y);
  // 0, or 1 for an unknown identifier or an item without native menu or
  // number (the change stays in the record then).
  int32_t EnableMenuItem(const char16_t* command, bool enable);
  int32_t CheckMenuItem(const char16_t* command, bool check);
  int32_t SetMenuItemText(const char16_t* command, const char16_t* text);

  // Command numbers: 0 for a null or empty identifier; identical
  // identifiers share one number.
  static uint32_t GetCommandID(const char16_t* command);
  // The identifier of a number, or null.
  static const char16_t* GetCommandName(uint32_t number);
  // Empties the table and frees its storage (the library's close).
  static void ClearCommandTable();

  platform::MenuHandle GetMenuHandle() const { return m_hMenu; }
  const std::vector<Item*>& GetItems() const { return m_items; }
  // Set by the window's AttachMenu.
  void SetWindow(MGLAbstractWindow* window) { m_refWindow = window; }
  MGLAbstractWindow* GetWindow() const { return m_refWindow.Get(); }

  static MSystem::SObjectArray<MSystem::SString> m_mapCommandIDs;

 private:
  struct IndexEntry {
    MSystem::SString strCommand;
    std::unique_ptr<Item> item;
  };

  void ReadDefinitions(const MenuItemDefinition* items, int32_t count, std::vector<Item*>* level, int depth);
  platform::MenuHandle Build(const std::vector<Item*>& items, bool popup, int depth);
  Item* Find(const char16_t* command);
  int32_t Apply(Item* item);

  platform::MenuHandle m_hMenu = nullptr;
  MSystem::SSmartReference<MGLAbstractWindow> m_refWindow;
  std::vector<IndexEntry> m_index;
  std::vector<Item*> m_items;
};

}  // namespace MirelGL

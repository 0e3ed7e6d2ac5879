#pragma once
// Test hooks of the window core: popup menus, held keys, running the loop. Tests include them
// through port/ui/testing.h.
#include <vector>

#include "port/ui/core/ui_types.h"

namespace ui::testing {

// ---- Popup menus (the menu bar's drop-down menus and TrackPopupMenu)
// The next popup menus choose these command ids at once (0: dismissed), without being shown.
void ScriptPopupMenus(std::vector<UINT> commandIds);
// How many popup menus were asked for (scripted or shown) since the process started.
int PopupMenusShown();
// A popup menu is open now (shown, not scripted).
bool IsPopupMenuOpen();

// ---- Input
// Holds a key the handset has no key for (VK_MENU, VK_SHIFT, VK_CONTROL) down for GetKeyState,
// until released again.
void HoldKey(UINT virtualKey, bool held);

// ---- Running
// Runs Qt's event loop (and so the port queue) for `ms` milliseconds (0: only what is ready).
void ProcessEvents(int ms = 0);
// Runs until `done` answers true or `timeoutMs` passed; returns done().
bool RunUntil(bool (*done)(void*), void* context, int timeoutMs);

}  // namespace ui::testing

#pragma once
// The one include of the user interface: the MFC-like layer over Qt 6 Widgets (no Qt types here).
//
// Deviations from the agreed contract (kept short):
// - HMENU is an opaque handle (struct HMENU__*), not a CMenu*: menus live apart from CMenu objects
//   (a popup inserted into a menu belongs to it). Use CMenu::FromHandle(HMENU) for an object;
//   ui::MenuBarGetSubMenu and SHCMBM_GETSUBMENU give the drop-down popup.
// - Drawing-object and DC handles (HDC, HBRUSH, HPEN, HFONT, HBITMAP, HGDIOBJ) are pointers to the
//   layer's objects (CDC*, CBrush*, ...), so OnCtlColor returns a CBrush* (HBRUSH).
// - Window class names are kept as registered (no "WCE_" prefix is added).
// - CWinApp::Run answers 1 when InitApplication or InitInstance fails (ExitInstance is still
//   called, as the class library does).
// Additions (not in the contract): controls.h (CStatic, CListBox with owner draw and reflected
// notifications), ui::RegisterStringResource (LoadFrame's title), ui::RegisterDialogResource,
// ui::MenuBar* helpers, ui::testing::ScriptPopupMenus / Tap / PressQtKey / Session, the desktop
// window's presentation (desktop_presentation.h) and ui::HasDisplay (desktop_display.h); the
// stylus capture and modifier keys (input_state.h), DrawEdge (edge.h), CSliderCtrl and CEdit, and
// ui::testing::Drag / HoldKey; the list, tree, combo box, button and progress controls, window scroll
// bars (scroll_info.h), tap and hold (tap_hold.h, ui::testing::Hold) and the wait that serves sent
// messages (sent_wait.h).
// The headers live by level: core/ (windows, DCs, menus), controls/, dialogs/, desktop/ (the
// desktop window); each includes only its own level or a lower one.
// Design notes and limits: port/ui/README.md.
#include "port/win32/messages.h"
#include "port/win32/window_messages.h"
// The window core.
#include "port/ui/core/ui_types.h"
#include "port/ui/core/dc.h"
#include "port/ui/core/wnd.h"
#include "port/ui/core/owner_draw.h"
#include "port/ui/core/frame_wnd.h"
#include "port/ui/core/win_app.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/menu.h"
#include "port/ui/core/menu_bar.h"
#include "port/ui/core/input_state.h"
#include "port/ui/core/sent_wait.h"
// The controls.
#include "port/ui/controls/controls.h"
#include "port/ui/controls/edge.h"
#include "port/ui/controls/slider_ctrl.h"
#include "port/ui/controls/edit_ctrl.h"
#include "port/ui/controls/common_ctrl.h"
#include "port/ui/controls/list_ctrl.h"
#include "port/ui/controls/tree_ctrl.h"
#include "port/ui/controls/combo_box.h"
#include "port/ui/controls/button_ctrl.h"
#include "port/ui/controls/progress_ctrl.h"
#include "port/ui/controls/scroll_info.h"
#include "port/ui/controls/tap_hold.h"
// The dialogs.
#include "port/ui/dialogs/dialog.h"
#include "port/ui/dialogs/message_box.h"
// The desktop.
#include "port/ui/desktop/desktop_presentation.h"
#include "port/ui/desktop/desktop_display.h"

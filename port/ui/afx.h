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
// Design notes and limits: port/ui/README.md.
#include "port/win32/messages.h"
#include "port/win32/window_messages.h"
#include "port/ui/ui_types.h"
#include "port/ui/dc.h"
#include "port/ui/wnd.h"
#include "port/ui/frame_wnd.h"
#include "port/ui/win_app.h"
#include "port/ui/handset_screen.h"
#include "port/ui/desktop_presentation.h"
#include "port/ui/desktop_display.h"
#include "port/ui/menu_bar.h"
#include "port/ui/dialog.h"
#include "port/ui/message_box.h"
#include "port/ui/controls.h"
#include "port/ui/input_state.h"
#include "port/ui/edge.h"
#include "port/ui/slider_ctrl.h"
#include "port/ui/edit_ctrl.h"
#include "port/ui/common_ctrl.h"
#include "port/ui/list_ctrl.h"
#include "port/ui/tree_ctrl.h"
#include "port/ui/combo_box.h"
#include "port/ui/button_ctrl.h"
#include "port/ui/progress_ctrl.h"
#include "port/ui/scroll_info.h"
#include "port/ui/tap_hold.h"
#include "port/ui/sent_wait.h"

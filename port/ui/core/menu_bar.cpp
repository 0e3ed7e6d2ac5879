// The two-soft-key menu bar: menu-bar resources, the bar's window (its buttons, messages and
// painting), the ui::MenuBar* helpers, SHCreateMenuBar and SHFindMenuBar. What the soft keys do is
// in soft_keys.cpp.
#include "port/ui/core/menu_bar.h"

#include <algorithm>
#include <map>

#include "port/ui/core/dc.h"
#include "port/ui/core/dc_internal.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/menu_internal.h"

using ui::detail::BarOf;
using ui::detail::IsMenu;
using ui::detail::MenuBarWnd;
using ui::detail::Runtime;

namespace ui {
namespace {

// The map is a local static, so it is built on first use and a registration made during another
// file's static initialisation still finds it ready.
std::map<UINT, MenuBarResource>& MenuBarResources()
{
    static std::map<UINT, MenuBarResource> resources;
    return resources;
}

}  // namespace
}  // namespace ui

namespace ui::detail {
namespace {

// Turns a list of specs into a live menu, calling itself for each nested popup. The mask keeps
// only the type and state bits that the menu code stores. A popup entry keeps id 0, because its
// spec's id is not copied.
HMENU BuildMenu(const std::vector<ui::MenuItemSpec>& specs)
{
    HMENU menu = NewMenu();
    for (const auto& spec : specs) {
        HMENU__::Item item;
        item.flags = spec.flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED);
        item.text = spec.text;
        if (spec.flags & MF_POPUP) {
            item.popup = BuildMenu(spec.items);
            // The back link marks the popup as part of its parent. A CMenu attached to it then
            // leaves it alone, and it goes when the parent's tree is destroyed.
            item.popup->owner = menu;
        } else {
            item.id = spec.id;
        }
        menu->items.push_back(std::move(item));
    }
    return menu;
}

// A strip of two soft keys: the background, each key's text (empty: none) and the line between.
void DrawSoftKeyStrip(CDC& dc, const RECT& client, const std::wstring& left, const std::wstring& right)
{
    // Vertex colours are 16 bits per channel, with the visible value in the high byte: 0x3000,
    // 0x3000, 0x3800 is RGB(48, 48, 56) at the top, fading to RGB(16, 16, 20) at the bottom.
    TRIVERTEX vertices[2] = {{client.left, client.top, 0x3000, 0x3000, 0x3800, 0},
                             {client.right, client.bottom, 0x1000, 0x1000, 0x1400, 0}};
    GRADIENT_RECT mesh{0, 1};
    dc.GradientFill(vertices, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
    CFont font;
    LOGFONTW lf{};
    // A negative height asks for the character height without internal leading, here 13 pixels at
    // 96 dpi.
    lf.lfHeight = -ScaleForDpi(13);
    lf.lfWeight = FW_BOLD;
    font.CreateFontIndirectW(&lf);
    CFont* oldFont = dc.SelectObject(&font);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(255, 255, 255));
    // An odd width gives the spare pixel to the right key: a strip from 0 to 481 splits into 0-240
    // and 240-481.
    const int half = (client.left + client.right) / 2;
    RECT leftKey{client.left, client.top, half, client.bottom};
    dc.DrawTextW(left, &leftKey, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    RECT rightKey{half, client.top, client.right, client.bottom};
    dc.DrawTextW(right, &rightKey, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    CPen line(PS_SOLID, 1, RGB(110, 110, 130));
    CPen* oldPen = dc.SelectObject(&line);
    dc.MoveTo(half, client.top + 4);
    dc.LineTo(half, client.bottom - 4);
    // The pen and font are locals that are destroyed on return, so the previous objects go back
    // into the DC first.
    dc.SelectObject(oldPen);
    dc.SelectObject(oldFont);
}

}  // namespace

MenuBarWnd::MenuBarWnd()
{
    m_impl->isMenuBar = true;
    m_impl->layer = ui::detail::Layer::MenuBar;
}

// Builds the menus and buttons before the window. If CreateEx fails, the destructor still releases
// the menus, so the caller only has to delete the object.
BOOL MenuBarWnd::Make(CWnd* owner, const MenuBarResource* resource, bool hidden)
{
    m_barMenu = ui::detail::NewMenu();
    if (resource) {
        for (const auto& spec : resource->buttons) {
            Button button{spec.commandId, spec.text, spec.dropDown, nullptr};
            if (spec.dropDown) {
                button.popup = ui::detail::BuildMenu(spec.popup);
                // The button and the bar's menu share one popup handle, and the bar's menu owns
                // it. Only drop-down buttons get an item there, so positions can differ: with a
                // plain first button and a drop-down second one, the popup of button 1 is item 0.
                button.popup->owner = m_barMenu;
                HMENU__::Item item;
                item.flags = MF_POPUP;
                item.text = spec.text;
                item.popup = button.popup;
                m_barMenu->items.push_back(item);
            }
            m_buttons.push_back(std::move(button));
        }
    }
    const ScreenMetrics m = GetScreenMetrics();
    const RECT rect{0, m.height - m.menuBarHeight, m.width, m.height};
    if (!CreateEx(0, L"menu_worker", L"", WS_POPUP, rect, owner, 0))
        return FALSE;
    m_impl->visible = !hidden;
    return TRUE;
}

MenuBarWnd::~MenuBarWnd()
{
    // Destroying the tree takes the buttons' popups along, so they are not freed one by one. The
    // check covers a bar whose Make never ran and a menu already destroyed through the handle that
    // SHCMBM_GETMENU gives out.
    if (IsMenu(m_barMenu))
        ui::detail::DestroyMenuTree(m_barMenu);
}

HWND MenuBarWnd::Owner() const
{
    return m_impl->parent ? m_impl->parent->m_hWnd : nullptr;
}

// Changes the first button with the old id; a later duplicate stays as it is. After a command
// change the button answers only to the new id, while its popup stays attached. A null text is
// ignored even when setText is true.
BOOL MenuBarWnd::SetButton(UINT oldCommand, UINT newCommand, const wchar_t* text, bool setCommand, bool setText)
{
    for (auto& button : m_buttons) {
        if (button.id != oldCommand)
            continue;
        if (setText && text)
            button.text = text;
        if (setCommand)
            button.id = newCommand;
        Invalidate(TRUE);
        return TRUE;
    }
    return FALSE;
}

LRESULT MenuBarWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TB_SETBUTTONINFOW: {
        auto* info = reinterpret_cast<TBBUTTONINFOW*>(lParam);
        if (!info)
            return FALSE;
        return SetButton(static_cast<UINT>(wParam), static_cast<UINT>(info->idCommand), info->pszText,
                         info->dwMask & TBIF_COMMAND, info->dwMask & TBIF_TEXT);
    }
    case TB_GETBUTTONINFOW: {
        auto* info = reinterpret_cast<TBBUTTONINFOW*>(lParam);
        for (std::size_t i = 0; i < m_buttons.size(); ++i) {
            if (m_buttons[i].id != static_cast<UINT>(wParam))
                continue;
            if (info) {
                if (info->dwMask & TBIF_COMMAND)
                    info->idCommand = static_cast<int>(m_buttons[i].id);
                if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0) {
                    // cchText counts the terminating zero: a four-letter text with cchText 4 is
                    // cut to three letters and a zero.
                    const int length = std::min<int>(static_cast<int>(m_buttons[i].text.size()), info->cchText - 1);
                    std::copy_n(m_buttons[i].text.c_str(), length, info->pszText);
                    info->pszText[length] = L'\0';
                }
                if (info->dwMask & TBIF_STATE)
                    info->fsState = TBSTATE_ENABLED;
            }
            // The result is the button's index, so 0 means the first button was found and -1 means
            // none was. A null info still gets this answer.
            return static_cast<LRESULT>(i);
        }
        return -1;
    }
    case SHCMBM_GETSUBMENU:
        for (const auto& button : m_buttons) {
            // The command id comes in lParam here, unlike the button info messages, which use
            // wParam. A plain button yields 0, the same as an unknown id.
            if (button.id == static_cast<UINT>(lParam))
                return reinterpret_cast<LRESULT>(button.popup);
        }
        return 0;
    case SHCMBM_GETMENU: return reinterpret_cast<LRESULT>(m_barMenu);
    case kOpenButton: Open(static_cast<int>(wParam)); return 0;
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

void MenuBarWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    // Buttons past the second are not drawn but stay in m_buttons, where messages and the helpers
    // still reach them.
    DrawSoftKeyStrip(dc, client, m_buttons.size() > 0 ? m_buttons[0].text : std::wstring(),
                     m_buttons.size() > 1 ? m_buttons[1].text : std::wstring());
}

// Draws the same strip off screen, without any bar window. A size of zero or less, or a failed DC
// or bitmap, gives a null image.
QImage SoftKeyStripImage(int width, int height, const std::wstring& left, const std::wstring& right)
{
    CDC dc;
    CBitmap bitmap;
    if (width <= 0 || height <= 0 || !dc.CreateCompatibleDC(nullptr) ||
        !bitmap.CreateCompatibleBitmap(&dc, width, height))
        return QImage();
    CBitmap* old = dc.SelectObject(&bitmap);
    DrawSoftKeyStrip(dc, RECT{0, 0, width, height}, left, right);
    dc.SelectObject(old);
    // The deep copy lets the picture outlive the local bitmap.
    return bitmap.GetData()->image.copy();
}

MenuBarWnd* BarOf(HWND bar)
{
    CWnd* object = CWnd::FromHandle(bar);
    // The constructor of MenuBarWnd sets isMenuBar, which is what justifies the downcast below.
    if (!object || !object->GetImpl()->isMenuBar)
        return nullptr;
    return static_cast<MenuBarWnd*>(object);
}

}  // namespace ui::detail

namespace ui {

void RegisterMenuBarResource(UINT id, MenuBarResource resource)
{
    // Replacing a resource does not alter bars already made from it, since Make copied its texts
    // and built its own menus.
    MenuBarResources()[id] = std::move(resource);
}

int MenuBarHeight()
{
    return GetScreenMetrics().menuBarHeight;
}

BOOL MenuBarSetButton(HWND bar, UINT oldCommand, UINT newCommand, const wchar_t* text)
{
    MenuBarWnd* object = BarOf(bar);
    // The command is set every time, so to change only the text, pass the same id as old and new.
    return object ? object->SetButton(oldCommand, newCommand, text, true, text != nullptr) : FALSE;
}

CMenu* MenuBarGetSubMenu(HWND bar, UINT buttonCommand)
{
    // Message numbers from WM_USER up mean different things to different windows, so the message
    // goes out only once the window is known to be a bar.
    if (!BarOf(bar))
        return nullptr;
    return CMenu::FromHandle(reinterpret_cast<HMENU>(::SendMessageW(bar, SHCMBM_GETSUBMENU, 0, buttonCommand)));
}

int MenuBarButtonCount(HWND bar)
{
    MenuBarWnd* object = BarOf(bar);
    return object ? static_cast<int>(object->Buttons().size()) : 0;
}

UINT MenuBarButtonCommand(HWND bar, int index)
{
    MenuBarWnd* object = BarOf(bar);
    // The result 0 stands for a bad bar or index.
    if (!object || index < 0 || index >= static_cast<int>(object->Buttons().size()))
        return 0;
    return object->Buttons()[static_cast<std::size_t>(index)].id;
}

std::wstring MenuBarButtonText(HWND bar, int index)
{
    MenuBarWnd* object = BarOf(bar);
    if (!object || index < 0 || index >= static_cast<int>(object->Buttons().size()))
        return {};
    return object->Buttons()[static_cast<std::size_t>(index)].text;
}

}  // namespace ui

BOOL SHCreateMenuBar(SHMENUBARINFO* info)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !info)
        return FALSE;
    CWnd* owner = CWnd::FromHandle(info->hwndParent);
    if (!owner)
        return FALSE;
    const ui::MenuBarResource* resource = nullptr;
    if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
        auto found = ui::MenuBarResources().find(info->nToolBarId);
        // The lookup comes before the old bar is destroyed, so an unregistered id leaves the
        // owner's present bar in place.
        if (found == ui::MenuBarResources().end())
            return FALSE;
        resource = &found->second;
    }
    // A window has one bar.
    if (auto old = runtime->menuBars.find(owner->m_hWnd); old != runtime->menuBars.end())
        ::DestroyWindow(old->second);
    auto* bar = new MenuBarWnd();
    if (!bar->Make(owner, resource, info->dwFlags & SHCMBF_HIDDEN)) {
        delete bar;
        return FALSE;
    }
    runtime->menuBars[owner->m_hWnd] = bar->m_hWnd;
    // A dialog reaching into the bar's strip ends above it, so its soft keys stay in sight.
    if (owner->GetImpl()->isDialog && !(info->dwFlags & SHCMBF_HIDDEN)) {
        const RECT work = ui::WorkArea();
        RECT placed{};
        owner->GetWindowRect(&placed);
        const LONG barTop = work.bottom - ui::MenuBarHeight();
        if (placed.bottom > barTop) {
            // With a work area ending at 640 and a 52-pixel bar, barTop is 588: a dialog from 100
            // to 640 is cut to end at 588. One that starts at 600 shrinks to zero height instead
            // of a negative one.
            placed.bottom = std::max(placed.top, barTop);
            owner->MoveWindow(placed, TRUE);
        }
    }
    runtime->UpdateStrips();
    info->hwndMB = bar->m_hWnd;
    return TRUE;
}

HWND SHFindMenuBar(HWND window)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return nullptr;
    // Uses find rather than the index operator, so asking about a window without a bar adds no
    // entry.
    auto found = runtime->menuBars.find(window);
    return found == runtime->menuBars.end() ? nullptr : found->second;
}

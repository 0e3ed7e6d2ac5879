// Message dispatch: CWnd::WindowProc (the message map), DefWindowProc (the platform's default
// processing), the handlers' defaults and command routing; timers, posting and sending.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "port/ui/core/dc.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/owner_draw.h"
#include "port/ui/dialogs/open_box.h"
#include "port/win32/clock.h"

using ui::detail::Runtime;

namespace ui::detail {

namespace {

// Messages being dispatched on this thread, innermost last: a handler that sends another message
// to a window puts a second entry on top until that send returns.
thread_local std::vector<CWnd::Impl::Current> t_current;

}  // namespace

// Must be a local object of the dispatching function. Push and pop then pair up even when
// dispatches nest or a handler leaves by an exception, and the back entry is the message now being
// handled.
CurrentMessage::CurrentMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    t_current.push_back({message, wParam, lParam});
}

CurrentMessage::~CurrentMessage()
{
    t_current.pop_back();
}

// A window closed while a modal loop runs (a popup menu, a message box or a modal dialog, opened
// from one of its handlers) would be destroyed under the code waiting for that loop, which then
// uses it. Instead the open menu is dismissed, the open box is answered as Escape answers it, the
// dialog in front is closed as cancelled, and the close comes back once the loop has returned:
// asked again at once, it would only go round the queue while the loop ends. False when no modal
// loop runs.
bool CloseAfterModals(HWND window)
{
    Runtime* runtime = Runtime::Current();
    // Once the runtime has ended, no close is put off; the caller then destroys the window
    // directly.
    if (!runtime || runtime->modalDepth == 0 || runtime->Ended())
        return false;
    // One modal thing is ended per call, in this order: the shown menu, else the box, else the
    // active window. The last two are tried only when no menu is shown.
    if (QWidget* menu = runtime->shownMenu) {
        DismissPopupMenu(*menu);
    } else if (!AnswerFromKey(Qt::Key_Escape)) {
        const HWND front = runtime->Active();
        // The window being closed is skipped: a WM_CLOSE posted to it would only lead back here.
        if (front && front != window)
            ::PostMessageW(front, WM_CLOSE, 0, 0);
    }
    auto& waiting = runtime->closesAfterModals;
    // Closing the same window several times during one modal loop leaves a single entry.
    if (std::find(waiting.begin(), waiting.end(), window) == waiting.end())
        waiting.push_back(window);
    return true;
}

// Handlers get decoded arguments, so a base handler fetches the raw wParam and lParam from the
// innermost dispatch. If that is a different message, or there is none (the handler was called
// directly), the default runs with zeros rather than with another message's parameters.
LRESULT DefaultFor(CWnd* window, UINT message)
{
    if (!t_current.empty() && t_current.back().message == message)
        return window->DefWindowProc(message, t_current.back().wParam, t_current.back().lParam);
    return window->DefWindowProc(message, 0, 0);
}

}  // namespace ui::detail

using ui::detail::DefaultFor;

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Has to stay in scope for the whole switch, because base handlers reach their raw parameters
    // through it in DefaultFor.
    ui::detail::CurrentMessage current(message, wParam, lParam);
    LRESULT result = 0;
    // The words are read as signed, since a point can lie left of or above the client area: a low
    // word of 0xFFFF is x = -1, not 65535.
    auto point = [&] { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; };
    switch (message) {
    case WM_CREATE: return OnCreate(reinterpret_cast<CREATESTRUCTW*>(lParam));
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_SIZE: OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_MOVE: OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    case WM_PAINT: OnPaint(); return 0;
    case WM_ERASEBKGND: return OnEraseBkgnd(reinterpret_cast<CDC*>(wParam));
    case WM_TIMER: {
        // A callback given to SetTimer for this id replaces OnTimer; the two are never both called
        // for one tick.
        auto found = m_impl->timerProcs.find(wParam);
        if (found != m_impl->timerProcs.end() && found->second)
            found->second(m_hWnd, WM_TIMER, wParam, static_cast<DWORD>(port::TickNowMs()));
        else
            OnTimer(wParam);
        return 0;
    }
    case WM_LBUTTONDOWN: OnLButtonDown(static_cast<UINT>(wParam), point()); return 0;
    case WM_LBUTTONUP: OnLButtonUp(static_cast<UINT>(wParam), point()); return 0;
    case WM_LBUTTONDBLCLK: OnLButtonDblClk(static_cast<UINT>(wParam), point()); return 0;
    case WM_MOUSEMOVE: OnMouseMove(static_cast<UINT>(wParam), point()); return 0;
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_KEYUP: OnKeyUp(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_CHAR: OnChar(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_COMMAND:
        // An unhandled command falls through to DefWindowProc, which answers 0, so the sender can
        // tell it from the 1 returned here.
        if (OnCommand(wParam, lParam))
            return 1;
        break;
    case WM_HSCROLL:
        // FromHandle gives null when lParam names no window of the layer, so a handler must check
        // its CWnd pointer before using it.
        OnHScroll(LOWORD(wParam), HIWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)));
        return 0;
    case WM_VSCROLL:
        OnVScroll(LOWORD(wParam), HIWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)));
        return 0;
    case WM_ACTIVATE:
        OnActivate(LOWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam));
        return 0;
    case WM_COPYDATA:
        return OnCopyData(FromHandle(reinterpret_cast<HWND>(wParam)), reinterpret_cast<COPYDATASTRUCT*>(lParam));
    case WM_HOTKEY:
        OnHotKey(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        CWnd* control = FromHandle(reinterpret_cast<HWND>(lParam));
        // The control itself may choose its colours first; only if it declines is this window's
        // OnCtlColor asked. A control equal to this window skips the reflection.
        if (control && control != this && control->OnChildNotify(message, wParam, lParam, &result))
            return result;
        // The seven WM_CTLCOLOR* numbers are consecutive, so the difference is the control type: 0
        // for WM_CTLCOLORMSGBOX up to 6 for WM_CTLCOLORSTATIC. CWnd::OnCtlColor adds the base
        // back.
        return reinterpret_cast<LRESULT>(
            OnCtlColor(reinterpret_cast<CDC*>(wParam), control, message - WM_CTLCOLORMSGBOX));
    }
    case WM_SETFOCUS: OnSetFocus(FromHandle(reinterpret_cast<HWND>(wParam))); return 0;
    case WM_KILLFOCUS: OnKillFocus(FromHandle(reinterpret_cast<HWND>(wParam))); return 0;
    case WM_SHOWWINDOW: OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return 0;
    case WM_DRAWITEM: OnDrawItem(static_cast<int>(wParam), reinterpret_cast<DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_MEASUREITEM:
        OnMeasureItem(static_cast<int>(wParam), reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CANCELMODE: OnCancelMode(); return 0;
    default: break;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        // A dialog closes as if cancelled; any other window is destroyed.
        if (m_impl->isDialog)
            SendMessageW(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        else if (!ui::detail::CloseAfterModals(m_hWnd))
            DestroyWindow();
        // DestroyWindow can end in PostNcDestroy deleting this object, so no member may be touched
        // from here on.
        return 0;
    case WM_PAINT: {
        // The DC's constructor does the work by sending WM_ERASEBKGND when an erase is due;
        // nothing else is drawn.
        CPaintDC dc(this);
        return 0;
    }
    case WM_ERASEBKGND: {
        auto* dc = reinterpret_cast<CDC*>(wParam);
        const auto& cls = m_impl->windowClass;
        // 0 reports that the background was not erased. A hollow brush differs: it paints nothing
        // either, but still answers 1.
        if (!dc || !cls.hasBrush)
            return 0;
        if (!cls.hollowBrush) {
            RECT client{};
            GetClientRect(&client);
            dc->FillSolidRect(client, cls.brush);
        }
        return 1;
    }
    case WM_SETTEXT:
        // A null pointer clears the title.
        m_impl->title = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
        if (m_impl->child)
            Invalidate(TRUE);
        else if (Runtime* runtime = Runtime::Current())
            runtime->UpdateStrips();
        return TRUE;
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<wchar_t*>(lParam);
        const int capacity = static_cast<int>(wParam);
        if (!buffer || capacity <= 0)
            return 0;
        // One place is kept for the terminator: with capacity 4 the title "Hello" is cut to "Hel",
        // buffer[3] gets the null and 3 is returned. Capacity 1 yields an empty string.
        const int length = std::min<int>(static_cast<int>(m_impl->title.size()), capacity - 1);
        std::copy_n(m_impl->title.c_str(), length, buffer);
        buffer[length] = L'\0';
        return length;
    }
    // The terminator is not counted, so a buffer for WM_GETTEXT needs one character more.
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(m_impl->title.size());
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        // Without a DC no colours are set, but the white brush is still returned.
        if (auto* dc = reinterpret_cast<CDC*>(wParam)) {
            dc->SetTextColor(RGB(0, 0, 0));
            dc->SetBkColor(RGB(255, 255, 255));
        }
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    case WM_SETFONT:
        // Only the pointer is stored, so the font must outlive its use by this window.
        m_impl->font = reinterpret_cast<CFont*>(wParam);
        if (LOWORD(static_cast<std::uintptr_t>(lParam)))
            Invalidate(TRUE);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(m_impl->font);
    default: return 0;
    }
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW& cs)
{
    // A class name already set by the caller or by an override is kept.
    if (!cs.lpszClass)
        cs.lpszClass = kAfxWndClass;
    return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

void CWnd::PostNcDestroy() {}

BOOL CWnd::OnCmdMsg(UINT, int, void*, void*)
{
    return FALSE;
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*)
{
    return FALSE;
}

int CWnd::OnCreate(CREATESTRUCTW*)
{
    // The default for WM_CREATE is 0, which lets the creation go on; -1 would fail it.
    return static_cast<int>(DefaultFor(this, WM_CREATE));
}
void CWnd::OnDestroy() {}
void CWnd::OnSize(UINT, int, int) {}
void CWnd::OnMove(int, int) {}
void CWnd::OnPaint()
{
    DefaultFor(this, WM_PAINT);
}
BOOL CWnd::OnEraseBkgnd(CDC* dc)
{
    // Passes on the DC it was given instead of going through DefaultFor, so it also works when
    // called outside a WM_ERASEBKGND dispatch.
    return static_cast<BOOL>(DefWindowProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0));
}
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnLButtonDown(UINT, POINT) {}
void CWnd::OnLButtonUp(UINT, POINT) {}
void CWnd::OnLButtonDblClk(UINT, POINT) {}
void CWnd::OnMouseMove(UINT, POINT) {}
void CWnd::OnKeyDown(UINT, UINT, UINT) {}
void CWnd::OnKeyUp(UINT, UINT, UINT) {}
void CWnd::OnChar(UINT, UINT, UINT) {}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // lParam is null when no control sent the command, as with the IDCANCEL a closing dialog sends
    // itself; such a command goes straight to OnCmdMsg.
    const HWND control = reinterpret_cast<HWND>(lParam);
    if (control) {
        CWnd* object = FromHandle(control);
        LRESULT result = 0;
        if (object && object != this && object->OnChildNotify(WM_COMMAND, wParam, lParam, &result))
            return TRUE;
    }
    // The cast keeps negative notification codes: a high word of 0xFFFF arrives as -1.
    return OnCmdMsg(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), nullptr, nullptr);
}

void CWnd::OnHScroll(UINT, UINT, CWnd*) {}
void CWnd::OnVScroll(UINT, UINT, CWnd*) {}
void CWnd::OnActivate(UINT, CWnd*, BOOL) {}
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*)
{
    return FALSE;
}
void CWnd::OnHotKey(UINT, UINT, UINT) {}
void CWnd::OnClose()
{
    DefWindowProc(WM_CLOSE, 0, 0);
}
HBRUSH CWnd::OnCtlColor(CDC* dc, CWnd* control, UINT ctlType)
{
    // Rebuilds the message from the type, so 6 becomes WM_CTLCOLORSTATIC again. A type above 6
    // matches no colour message and gives a null brush.
    return reinterpret_cast<HBRUSH>(DefWindowProc(WM_CTLCOLORMSGBOX + ctlType, reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(control ? control->m_hWnd : nullptr)));
}
void CWnd::OnSetFocus(CWnd*) {}
void CWnd::OnKillFocus(CWnd*) {}
void CWnd::OnShowWindow(BOOL, UINT) {}

void CWnd::OnDrawItem(int, DRAWITEMSTRUCT* item)
{
    if (!item)
        return;
    CWnd* control = FromHandle(item->hwndItem);
    LRESULT result = 0;
    // The control draws through the item's DC, so its answer is dropped; the check against this
    // window prevents reflecting to itself.
    if (control && control != this)
        control->OnChildNotify(WM_DRAWITEM, item->CtlID, reinterpret_cast<LPARAM>(item), &result);
}

void CWnd::OnMeasureItem(int id, MEASUREITEMSTRUCT* item)
{
    if (!item)
        return;
    // MEASUREITEMSTRUCT carries no window handle, unlike DRAWITEMSTRUCT, so the control is looked
    // up by id. It writes its size into the item, which the sender then reads.
    CWnd* control = GetDlgItem(id);
    LRESULT result = 0;
    if (control && control != this)
        control->OnChildNotify(WM_MEASUREITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(item), &result);
}

void CWnd::OnCancelMode() {}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc)
{
    if (!m_hWnd)
        return 0;
    const UINT_PTR result = ::SetTimer(m_hWnd, id, elapseMs);
    // The callback table changes only if the timer was really set. Setting an id again without a
    // callback drops the earlier one, so its ticks go to OnTimer.
    if (result) {
        if (proc)
            m_impl->timerProcs[id] = proc;
        else
            m_impl->timerProcs.erase(id);
        if (Runtime* runtime = Runtime::Current())
            runtime->Schedule();
    }
    return result;
}

BOOL CWnd::KillTimer(UINT_PTR id)
{
    if (!m_hWnd)
        return FALSE;
    // The callback goes first, so a WM_TIMER still delivered for this id reaches OnTimer, not the
    // old callback.
    m_impl->timerProcs.erase(id);
    return ::KillTimer(m_hWnd, id);
}

BOOL CWnd::PostMessageW(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessageW(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}


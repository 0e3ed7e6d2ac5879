#pragma once
// CWnd: a window of the port/win32 window table shown as a Qt widget on the emulated handset
// screen. WindowProc is the message map: its default dispatches the messages below to the virtual
// handlers with the class library's names, else DefWindowProc.
//
// Messages and order, as the class library's programs expect them:
//   Create: PreCreateWindow -> WM_CREATE (OnCreate; -1 fails the creation) -> WM_SIZE (OnSize)
//           -> shown when WS_VISIBLE.
//   Painting: Invalidate/InvalidateRect mark the update region; when the queue is empty (or at
//           UpdateWindow) WM_PAINT is sent; CPaintDC's constructor sends WM_ERASEBKGND first when
//           the region was invalidated with erase (default OnEraseBkgnd: fill with the class
//           brush; a class without a brush erases nothing). A window draws into its own surface,
//           kept between paints; children are drawn over their parent (clipped).
//   Close: WM_CLOSE (OnClose; default destroys the window) -> DestroyWindow -> WM_DESTROY
//           (OnDestroy) to the window, then its children -> the window leaves the table ->
//           PostNcDestroy (a CFrameWnd deletes itself there).
//   Activation: WM_ACTIVATE (OnActivate) to a top-level window (frame, dialog) when it becomes
//           the foreground window (WA_ACTIVE) or another one does (WA_INACTIVE).
//   Input (posted, so they pass PreTranslateMessage): WM_KEYDOWN/WM_KEYUP to the focus window
//           (default: the active top-level window); taps as WM_LBUTTONDOWN/UP/DBLCLK/MOUSEMOVE to
//           the window under the point, lParam = MAKELPARAM(client x, client y).
// Posted and timer messages of the thread go through PreTranslateMessage of the target window,
// then of its parents up to its top-level window (not on to the window that owns that one), then
// of the main window; TRUE swallows the message.
#include <memory>
#include <string>

#include "port/ui/core/ui_types.h"

struct DRAWITEMSTRUCT;
struct MEASUREITEMSTRUCT;

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // The object of a window made by this layer; null for an unknown or dead handle.
    static CWnd* FromHandle(HWND window);
    static CWnd* FromHandlePermanent(HWND window) { return FromHandle(window); }

    // ---- creation and destruction
    // className may be null (the layer's default class) or a class registered with
    // AfxRegisterClass / AfxRegisterWndClass; an unknown name is accepted as a class with no
    // brush. `rect` is in the parent's client coordinates (a top-level window's: screen
    // coordinates). parent null: a top-level window of the handset screen.
    virtual BOOL Create(const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect, CWnd* parent,
                        UINT id, void* createParams = nullptr);
    virtual BOOL CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style,
                          const RECT& rect, CWnd* parent, UINT id, void* createParams = nullptr);
    virtual BOOL DestroyWindow();

    // ---- message map
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Default processing of a message (what the platform does when the window does not).
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
    virtual BOOL PreTranslateMessage(MSG* message);
    virtual void PostNcDestroy();
    // Command routing: the default OnCommand reflects a control's notification to the control
    // (OnChildNotify) and then asks OnCmdMsg(id, code). CFrameWnd routes to its active view first.
    virtual BOOL OnCmdMsg(UINT id, int code, void* extra, void* handlerInfo);
    // A notification (WM_COMMAND code, WM_DRAWITEM, WM_MEASUREITEM, WM_CTLCOLOR*) the parent
    // reflects back to this control. TRUE when handled (`result` receives the answer).
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // ---- handlers (defaults: the platform's default processing)
    virtual int OnCreate(CREATESTRUCTW* cs);
    virtual void OnDestroy();
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnMove(int x, int y);
    virtual void OnPaint();
    virtual BOOL OnEraseBkgnd(CDC* dc);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnLButtonDown(UINT flags, POINT point);
    virtual void OnLButtonUp(UINT flags, POINT point);
    virtual void OnLButtonDblClk(UINT flags, POINT point);
    virtual void OnMouseMove(UINT flags, POINT point);
    virtual void OnKeyDown(UINT vk, UINT repeat, UINT flags);
    virtual void OnKeyUp(UINT vk, UINT repeat, UINT flags);
    virtual void OnChar(UINT ch, UINT repeat, UINT flags);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnHScroll(UINT code, UINT pos, CWnd* from);
    virtual void OnVScroll(UINT code, UINT pos, CWnd* from);
    virtual void OnActivate(UINT state, CWnd* other, BOOL minimized);
    virtual BOOL OnCopyData(CWnd* from, COPYDATASTRUCT* data);
    virtual void OnHotKey(UINT id, UINT modifiers, UINT vk);
    virtual void OnClose();
    virtual HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT ctlType);
    virtual void OnSetFocus(CWnd* oldWindow);
    virtual void OnKillFocus(CWnd* newWindow);
    virtual void OnShowWindow(BOOL show, UINT status);
    virtual void OnDrawItem(int id, DRAWITEMSTRUCT* item);
    virtual void OnMeasureItem(int id, MEASUREITEMSTRUCT* item);
    virtual void OnCancelMode();

    // ---- operations
    BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    BOOL MoveWindow(const RECT& rect, BOOL repaint = TRUE);
    BOOL MoveWindow(const RECT* rect, BOOL repaint = TRUE) { return MoveWindow(*rect, repaint); }
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
    void ValidateRect(const RECT* rect);
    void UpdateWindow();
    void GetClientRect(RECT* rect) const;
    void GetWindowRect(RECT* rect) const;  // handset-screen coordinates
    void ClientToScreen(POINT* point) const;
    void ClientToScreen(RECT* rect) const;
    void ScreenToClient(POINT* point) const;
    void ScreenToClient(RECT* rect) const;
    void SetWindowTextW(const wchar_t* text);
    void SetWindowText(const wchar_t* text) { SetWindowTextW(text); }
    int GetWindowTextW(wchar_t* buffer, int maxCount) const;
    void GetWindowTextW(std::wstring& text) const;
    void GetWindowText(std::wstring& text) const { GetWindowTextW(text); }
    std::wstring GetWindowTextString() const;
    int GetWindowTextLength() const;
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);
    CWnd* GetParent() const;
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    DWORD GetStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    CDC* GetDC();
    CDC* GetWindowDC();
    int ReleaseDC(CDC* dc);
    BOOL SetForegroundWindow();
    BOOL BringWindowToTop();
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    CWnd* SetFocus();
    static CWnd* GetFocus();
    static CWnd* GetForegroundWindow();
    static CWnd* GetDesktopWindow();
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;
    BOOL PostMessageW(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return PostMessageW(message, wParam, lParam); }
    LRESULT SendMessageW(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return SendMessageW(message, wParam, lParam); }
    // A message box owned by this window, captioned with the application's name unless a caption
    // is given (with the message box itself: dialogs/message_box.cpp).
    int MessageBoxW(const wchar_t* text, const wchar_t* caption = nullptr, UINT type = 0);
    int MessageBox(const wchar_t* text, const wchar_t* caption = nullptr, UINT type = 0)
    {
        return MessageBoxW(text, caption, type);
    }
    // The class name the window was created with.
    std::wstring GetClassNameString() const;

    struct Impl;  // internal
    Impl* GetImpl() const { return m_impl.get(); }

protected:
    // Sets up the window after the handle exists (internal; derived classes of this layer use it).
    std::unique_ptr<Impl> m_impl;
    friend struct CWndAccess;
};

// ---- Window classes -------------------------------------------------------------------------
// The instance handle of the program (one fixed value).
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// Registers a window class (name, style, brush). FALSE when the name is empty; registering a
// name again replaces it (the platform would fail; the class library ignores that failure).
BOOL AfxRegisterClass(WNDCLASSW* windowClass);
// A class of the given style and brush with a made-up name; the name lives for the process.
const wchar_t* AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                                   HICON icon = nullptr);
BOOL GetClassInfoW(HINSTANCE instance, const wchar_t* className, WNDCLASSW* out);
BOOL RegisterClassW(const WNDCLASSW* windowClass);
// The default classes: "AfxWnd" (no brush) for CWnd, "AfxFrameOrView" (white brush) for frames.
extern const wchar_t* const kAfxWndClass;
extern const wchar_t* const kAfxFrameOrViewClass;
HCURSOR LoadCursorW(HINSTANCE instance, const wchar_t* name);
// IDC_ARROW and friends are small integers disguised as names.
inline const wchar_t* MAKEINTRESOURCEW(UINT id) { return reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(id)); }
inline const wchar_t* const IDC_ARROW = MAKEINTRESOURCEW(32512);

// ---- Free functions over handles ------------------------------------------------------------
// A top-level window whose class name (and, when given, title) match; null when none.
HWND FindWindowW(const wchar_t* className, const wchar_t* windowName);
HWND GetForegroundWindow();
// A window standing for everything that is not this program; making it the foreground window
// deactivates the program's window.
HWND GetDesktopWindow();
BOOL ShowWindow(HWND window, int command);
BOOL SetForegroundWindow(HWND window);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL IsWindowVisible(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
HWND SetFocus(HWND window);
HWND GetFocus();
HWND GetParent(HWND window);
HWND GetActiveWindow();
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL SetWindowTextW(HWND window, const wchar_t* text);
int GetWindowTextW(HWND window, wchar_t* buffer, int maxCount);
int GetClassNameW(HWND window, wchar_t* buffer, int maxCount);
// Hot keys are accepted and remembered; the soft key F1 sends WM_HOTKEY to the frame anyway.
BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT vk);
BOOL UnregisterHotKey(HWND window, int id);

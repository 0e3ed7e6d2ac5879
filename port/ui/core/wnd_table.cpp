// The window table: window classes, the CWnd objects of the port/win32 window table (creation,
// destruction in the platform's order, lookup) and a window's attributes (text, class, parent,
// id, style, font); the free functions over them.
#include <QRegion>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "port/ui/core/dc.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/win_app.h"

using ui::detail::ImplOf;
using ui::detail::Runtime;

namespace ui::detail {

// ---- window classes ------------------------------------------------------------------------------

namespace {

// Guards the map returned by Classes(), so it is held around each use of that map. It is not
// recursive: calling FindWindowClass or IsWindowClassRegistered while holding it would deadlock.
std::mutex g_classMutex;
std::map<std::wstring, WindowClass>& Classes()
{
    // Filled on first use with the two framework classes, so windows can be made of them without a
    // RegisterClassW call.
    static std::map<std::wstring, WindowClass> classes = [] {
        std::map<std::wstring, WindowClass> initial;
        initial[kAfxWndClass] = WindowClass{kAfxWndClass, CS_DBLCLKS, false, false, 0};
        initial[kAfxFrameOrViewClass] =
            WindowClass{kAfxFrameOrViewClass, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, true, false, RGB(255, 255, 255)};
        return initial;
    }();
    return classes;
}

// The brush handed out by GetClassInfoW for a class: one object per colour, kept for the process.
HBRUSH BrushForColour(COLORREF colour)
{
    // Class brushes live as long as the process, as stock objects do.
    static std::map<COLORREF, std::unique_ptr<CBrush>> brushes;
    // A colour asked for the first time gets an empty entry here, filled just below. Later
    // requests return the same object, so the handle for a colour stays the same.
    auto& brush = brushes[colour];
    if (!brush) {
        brush = std::make_unique<CBrush>(colour);
        brush->m_stock = true;
    }
    return brush.get();
}

}  // namespace

// Returns a copy, which stays usable after the lock is released. An unregistered name gets a plain
// class that takes double clicks and has no brush, so creating a window of an unknown class does
// not fail.
WindowClass FindWindowClass(const std::wstring& name)
{
    std::lock_guard lock(g_classMutex);
    auto& classes = Classes();
    auto found = classes.find(name);
    if (found != classes.end())
        return found->second;
    return WindowClass{name, CS_DBLCLKS, false, false, 0};
}

// Tells a registered class from the default that FindWindowClass makes up for unknown names.
bool IsWindowClassRegistered(const std::wstring& name)
{
    std::lock_guard lock(g_classMutex);
    return Classes().count(name) != 0;
}

// ---- the table ---------------------------------------------------------------------------------------

void Runtime::AddWindow(HWND window, CWnd* object)
{
    // The map answers lookups by handle, while m_order remembers the order in which windows were
    // added. Both must change together, here and in RemoveWindow.
    m_windows[window] = object;
    m_order.push_back(window);
}

void Runtime::RemoveWindow(HWND window)
{
    m_windows.erase(window);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), window), m_order.end());
}

// The test used throughout for whether a handle is still alive: null means the window is unknown
// or gone. Repeat it after running window code, which may destroy windows.
CWnd* Runtime::Find(HWND window) const
{
    if (!window)
        return nullptr;
    auto found = m_windows.find(window);
    return found == m_windows.end() ? nullptr : found->second;
}

// Lists the windows that are not children, oldest first as AddWindow appended them. Owned dialogs
// and menu bars are among them, so callers that do not want those filter them out.
std::vector<CWnd*> Runtime::TopLevelWindows() const
{
    std::vector<CWnd*> result;
    for (HWND handle : m_order) {
        CWnd* window = Find(handle);
        if (window && !window->GetImpl()->child)
            result.push_back(window);
    }
    return result;
}

std::vector<HWND> Runtime::AllWindows() const
{
    // Returned as a copy, so a caller can go through it while windows are being created or
    // destroyed.
    return m_order;
}

HWND Runtime::TopLevelOf(HWND window)
{
    Runtime* runtime = Current();
    if (!runtime)
        return nullptr;
    CWnd* object = runtime->Find(window);
    // An unknown handle comes back unchanged instead of null, so a result that is not null does
    // not prove that the window exists.
    if (!object)
        return window;
    // Only child links are followed. For a button in a dialog owned by a main window the answer is
    // the dialog.
    while (object->GetImpl()->child && object->GetImpl()->parent)
        object = object->GetImpl()->parent;
    return object->m_hWnd;
}

// The pointer belongs to the CWnd and lasts no longer than it does. Look it up again after
// anything that may run window code.
CWnd::Impl* ImplOf(HWND window)
{
    Runtime* runtime = Runtime::Current();
    CWnd* object = runtime ? runtime->Find(window) : nullptr;
    return object ? object->GetImpl() : nullptr;
}

QWidget* WidgetOf(HWND window)
{
    CWnd::Impl* impl = ImplOf(window);
    return impl ? impl->widget.data() : nullptr;
}

// ---- destruction ---------------------------------------------------------------------------------------

namespace {

// The platform's destruction of a window, run inside WM_DESTROY's delivery.
void DestroyWnd(HWND handle, CWnd* window)
{
    Runtime* runtime = Runtime::Current();
    CWnd::Impl* impl = window->GetImpl();
    // A handler of WM_DESTROY may ask for the same window's destruction again; that second call
    // ends here.
    if (impl->destroying)
        return;
    impl->destroying = true;
    // Owned top-level windows (menu bar, modeless dialogs) go first.
    for (HWND other : runtime->AllWindows()) {
        // The list is a copy, and destroying one owned window may take others with it, so each
        // handle is looked up afresh.
        CWnd* owned = runtime->Find(other);
        if (owned && owned != window && !owned->GetImpl()->child && owned->GetImpl()->parent == window)
            ::DestroyWindow(other);
    }
    if (QWidget* widget = impl->widget.data())
        widget->hide();
    {
        // WindowProc is called directly, because a sent WM_DESTROY would arrive in WindowThunk and
        // lead back here. CurrentMessage is in scope only for this delivery. The children still
        // exist while the handler runs.
        CurrentMessage current(WM_DESTROY, 0, 0);
        window->WindowProc(WM_DESTROY, 0, 0);
    }
    // Then the children, each getting its WM_DESTROY after the parent's.
    const std::vector<CWnd*> children = impl->children;
    // The loop runs over a copy because each child takes itself out of impl->children while it is
    // destroyed.
    for (CWnd* child : children) {
        if (child->m_hWnd && runtime->Find(child->m_hWnd) == child)
            ::DestroyWindow(child->m_hWnd);
    }
    // Only children are in this list; for an owned top-level window nothing matches and the list
    // stays as it is.
    if (impl->parent) {
        auto& siblings = impl->parent->GetImpl()->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    // From here on the handle finds no object, so ImplOf and FromHandle return null for it, also
    // in whatever OnWindowGone does.
    runtime->RemoveWindow(handle);
    delete impl->widget.data();
    impl->widget = nullptr;
    impl->surface = QImage();
    impl->invalid = QRegion();
    impl->visible = false;
    window->m_hWnd = nullptr;
    runtime->OnWindowGone(handle);
    // The end of the main window ends the message loop. The pointer is cleared first, so the
    // application does not keep a window that is gone.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == window) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    impl->destroying = false;
    // This must stay the last step: an override may delete the object, as MFC classes commonly do,
    // and neither window nor impl may be used after it. That is why the destroying flag is reset
    // before it.
    window->PostNcDestroy();
}

// The procedure registered for each window that CreateEx makes. It finds the object for the handle
// and passes the message to its WindowProc; WM_DESTROY alone is diverted, since DestroyWnd
// delivers it as one step of a longer sequence.
LRESULT WindowThunk(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Runtime* runtime = Runtime::Current();
    CWnd* window = runtime ? runtime->Find(handle) : nullptr;
    if (!window)
        return 0;
    if (message == WM_DESTROY) {
        DestroyWnd(handle, window);
        return 0;
    }
    return window->WindowProc(message, wParam, lParam);
}

}  // namespace

}  // namespace ui::detail

const wchar_t* const kAfxWndClass = L"AfxWnd";
const wchar_t* const kAfxFrameOrViewClass = L"AfxFrameOrView";

// ---- CWnd ---------------------------------------------------------------------------------------------

CWnd::CWnd() : m_impl(std::make_unique<Impl>())
{
    m_impl->self = this;
}

CWnd::~CWnd()
{
    // The derived parts of the object are already gone here, so virtual calls made during this
    // destruction reach CWnd's versions. A class that needs its own WM_DESTROY handling has to
    // destroy the window earlier.
    if (m_hWnd && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

// Returns only objects already in the table. No temporary object is made for an unknown handle, so
// the result must be checked.
CWnd* CWnd::FromHandle(HWND window)
{
    Runtime* runtime = Runtime::Current();
    return runtime ? runtime->Find(window) : nullptr;
}

BOOL CWnd::Create(const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, void* createParams)
{
    return CreateEx(0, className, title, style, rect, parent, id, createParams);
}

// Fills the creation record, lets PreCreateWindow change it, registers the handle, sets up the
// state and the hidden widget, and only then sends WM_CREATE, WM_SIZE and WM_MOVE and shows the
// window. Each of these can run code that destroys the window, hence the repeated tests of m_hWnd.
BOOL CWnd::CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, void* createParams)
{
    Runtime* runtime = Runtime::Current();
    // One object holds one window at a time; a second creation is refused until the first window
    // is destroyed.
    if (!runtime || m_hWnd)
        return FALSE;
    if (parent && !parent->m_hWnd)
        return FALSE;
    CREATESTRUCTW cs{};
    cs.lpCreateParams = createParams;
    cs.hInstance = AfxGetInstanceHandle();
    // The id travels in the menu field, as Win32 does for child windows.
    cs.hMenu = reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id));
    cs.hwndParent = parent ? parent->m_hWnd : nullptr;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = title;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    if (!PreCreateWindow(cs))
        return FALSE;
    // PreCreateWindow may have changed anything; take it from the record.
    std::wstring classText = cs.lpszClass ? cs.lpszClass : kAfxWndClass;
    // The texts are copied into strings of their own, so the window does not depend on how long
    // the pointers in the record stay valid.
    std::wstring titleText = cs.lpszName ? cs.lpszName : L"";
    CWnd* parentWindow = cs.hwndParent ? FromHandle(cs.hwndParent) : nullptr;
    const DWORD finalStyle = static_cast<DWORD>(cs.style);

    const HWND handle = port::RegisterWindow(&ui::detail::WindowThunk);
    if (!handle)
        return FALSE;
    m_hWnd = handle;
    Impl& impl = *m_impl;
    impl.className = classText;
    impl.windowClass = ui::detail::FindWindowClass(classText);
    impl.title = titleText;
    // The window starts hidden whatever the style says. Visibility is kept in impl.visible, and
    // ShowWindow at the end has to see a real change in order to send WM_SHOWWINDOW.
    impl.style = finalStyle & ~WS_VISIBLE;
    impl.exStyle = cs.dwExStyle;
    impl.id = id;
    impl.parent = parentWindow;
    // WS_CHILD without a parent gives a top-level window. A parent without WS_CHILD is only an
    // owner: it is not given this window in its children, but takes it along when it is destroyed.
    impl.child = (finalStyle & WS_CHILD) && parentWindow;
    impl.enabled = !(finalStyle & WS_DISABLED);
    impl.visible = false;
    if (!impl.child && !impl.isMenuBar)
        impl.layer = (finalStyle & WS_POPUP) ? ui::detail::Layer::Dialog : impl.layer;
    impl.rect = RECT{cs.x, cs.y, cs.x + std::max(cs.cx, 0), cs.y + std::max(cs.cy, 0)};
    runtime->AddWindow(handle, this);
    if (impl.child)
        parentWindow->m_impl->children.push_back(this);

    // A child's widget sits inside its parent's and moves with it; a top-level window's sits on
    // the desktop widget. This matches the rectangles, which are relative to the parent or to the
    // screen.
    QWidget* parentWidget = impl.child ? parentWindow->m_impl->widget.data() : runtime->Desktop();
    auto* widget = new ui::detail::WindowWidget(handle, parentWidget);
    impl.widget = widget;
    widget->setGeometry(ui::detail::ToQRect(impl.rect));
    widget->hide();
    ui::detail::ResizeSurface(&impl);
    impl.invalid = QRegion(0, 0, impl.rect.right - impl.rect.left, impl.rect.bottom - impl.rect.top);
    impl.erasePending = true;
    runtime->Restack();

    LRESULT created = 0;
    {
        // By now the window is in the table with its widget and rectangle, so the handler can
        // already create children or move it.
        ui::detail::CurrentMessage current(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
        created = WindowProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
    }
    // A handler returning -1 refuses the creation, and the window built so far is destroyed again.
    if (created == -1) {
        if (m_hWnd)
            ::DestroyWindow(m_hWnd);
        return FALSE;
    }
    if (!m_hWnd)
        return FALSE;
    // Read from the window and not from the record, since the WM_CREATE handler may have resized
    // it.
    const int width = impl.rect.right - impl.rect.left;
    const int height = impl.rect.bottom - impl.rect.top;
    SendMessageW(WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    if (m_hWnd)
        SendMessageW(WM_MOVE, 0, MAKELPARAM(impl.rect.left, impl.rect.top));
    if (m_hWnd && (finalStyle & WS_VISIBLE))
        ShowWindow(SW_SHOW);
    runtime->Schedule();
    // False if one of the messages above destroyed the window, although creation itself had
    // succeeded.
    return m_hWnd != nullptr;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

void CWnd::SetWindowTextW(const wchar_t* text)
{
    // Goes through WM_SETTEXT, so a window class that handles the message can react to the new
    // text. Null is sent as an empty text.
    if (m_hWnd)
        SendMessageW(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L""));
}

int CWnd::GetWindowTextW(wchar_t* buffer, int maxCount) const
{
    if (!m_hWnd)
        return 0;
    return static_cast<int>(::SendMessageW(m_hWnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                           reinterpret_cast<LPARAM>(buffer)));
}

void CWnd::GetWindowTextW(std::wstring& text) const
{
    text = GetWindowTextString();
}

std::wstring CWnd::GetWindowTextString() const
{
    const int length = GetWindowTextLength();
    // One character more than the length leaves room for the terminator. A text of 5 uses a buffer
    // of 6; 5 are reported as copied and the string is cut back to that.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

int CWnd::GetWindowTextLength() const
{
    if (!m_hWnd)
        return 0;
    return static_cast<int>(::SendMessageW(m_hWnd, WM_GETTEXTLENGTH, 0, 0));
}

CWnd* CWnd::GetParent() const
{
    // Gives the owner for an owned top-level window as well. A parent object whose window is
    // already destroyed counts as none.
    return m_impl->parent && m_impl->parent->m_hWnd ? m_impl->parent : nullptr;
}

// Searches direct children only and returns the first match in creation order, so with duplicate
// ids the later ones are not found.
CWnd* CWnd::GetDlgItem(int id) const
{
    for (CWnd* child : m_impl->children) {
        if (static_cast<int>(child->m_impl->id) == id)
            return child;
    }
    return nullptr;
}

int CWnd::GetDlgCtrlID() const
{
    return static_cast<int>(m_impl->id);
}

DWORD CWnd::GetStyle() const
{
    // Visibility is added from the live flag, because CreateEx and ModifyStyle both keep
    // WS_VISIBLE out of the stored style.
    return m_impl->style | (m_impl->visible ? WS_VISIBLE : 0) | (m_impl->enabled ? 0 : WS_DISABLED);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT)
{
    const DWORD before = m_impl->style;
    m_impl->style = (m_impl->style & ~remove) | add;
    // Showing and enabling a window cannot be done through its style: these two bits are dropped
    // whatever the caller adds.
    m_impl->style &= ~(WS_VISIBLE | WS_DISABLED);
    return before != m_impl->style;
}

void CWnd::SetFont(CFont* font, BOOL redraw)
{
    if (m_hWnd)
        SendMessageW(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
}

CFont* CWnd::GetFont() const
{
    return m_impl->font;
}

std::wstring CWnd::GetClassNameString() const
{
    return m_impl->className;
}

// ---- window classes: registration -------------------------------------------------------------------

HINSTANCE AfxGetInstanceHandle()
{
    return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000));
}

HINSTANCE AfxGetResourceHandle()
{
    return AfxGetInstanceHandle();
}

BOOL RegisterClassW(const WNDCLASSW* windowClass)
{
    // A class needs a name that is not empty, since the name is its key in the map.
    if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName)
        return FALSE;
    ui::detail::WindowClass entry;
    entry.name = windowClass->lpszClassName;
    entry.style = windowClass->style;
    // Only the brush's kind and colour are recorded, so the class does not depend on the caller's
    // brush object afterwards.
    if (CBrush* brush = windowClass->hbrBackground; brush && !brush->IsEmpty()) {
        entry.hasBrush = true;
        entry.hollowBrush = brush->IsHollow();
        entry.brush = brush->GetColor();
    }
    std::lock_guard lock(ui::detail::g_classMutex);
    // Registering a name again replaces the entry for windows created later. Existing windows keep
    // the copy they took in CreateEx.
    ui::detail::Classes()[entry.name] = entry;
    return TRUE;
}

BOOL AfxRegisterClass(WNDCLASSW* windowClass)
{
    return RegisterClassW(windowClass);
}

// Builds the class name from the style and the background, so equal requests share one class.
// Style 8 with a white brush, colour value 16777215, gives Afx:8:16777215, and a hollow brush
// gives Afx:8:hollow.
const wchar_t* AfxRegisterWndClass(UINT classStyle, HCURSOR, HBRUSH background, HICON)
{
    static std::set<std::wstring> names;
    std::wstring name = L"Afx:" + std::to_wstring(classStyle);
    if (background && !background->IsEmpty())
        name += background->IsHollow() ? L":hollow" : L":" + std::to_wstring(background->GetColor());
    else
        name += L":0";
    // Elements of a std::set do not move when others are inserted, so the pointer stays valid for
    // the life of the process. A name already present yields its earlier pointer.
    const wchar_t* stable = names.insert(name).first->c_str();
    WNDCLASSW wc{};
    wc.style = classStyle;
    wc.hbrBackground = background;
    wc.lpszClassName = stable;
    RegisterClassW(&wc);
    return stable;
}

BOOL GetClassInfoW(HINSTANCE, const wchar_t* className, WNDCLASSW* out)
{
    // Registration is tested first because FindWindowClass would answer for an unknown name too.
    if (!className || !out || !ui::detail::IsWindowClassRegistered(className))
        return FALSE;
    const ui::detail::WindowClass entry = ui::detail::FindWindowClass(className);
    *out = WNDCLASSW{};
    out->style = entry.style;
    out->hInstance = AfxGetInstanceHandle();
    out->hbrBackground = entry.hasBrush ? (entry.hollowBrush ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))
                                                             : ui::detail::BrushForColour(entry.brush))
                                        : nullptr;
    // This is the caller's own pointer and not a copy, so the record is good only as long as that
    // string.
    out->lpszClassName = className;
    return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE, const wchar_t*)
{
    return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(1));
}

// ---- free functions -----------------------------------------------------------------------------------

HWND FindWindowW(const wchar_t* className, const wchar_t* windowName)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return nullptr;
    // A null class name or title matches any window. Otherwise the comparison is exact, including
    // case, and the first match in the list wins. The stored title is read directly, without a
    // WM_GETTEXT.
    for (CWnd* window : runtime->TopLevelWindows()) {
        const auto* impl = window->GetImpl();
        // A window in the middle of its destruction is still in the table but is not handed out.
        if (impl->destroying)
            continue;
        if (className && impl->className != className)
            continue;
        if (windowName && impl->title != windowName)
            continue;
        return window->m_hWnd;
    }
    return nullptr;
}

HWND GetParent(HWND window)
{
    CWnd* object = CWnd::FromHandle(window);
    CWnd* parent = object ? object->GetParent() : nullptr;
    return parent ? parent->m_hWnd : nullptr;
}

BOOL SetWindowTextW(HWND window, const wchar_t* text)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object)
        return FALSE;
    // TRUE means that the window was found, not that it accepted the text.
    object->SetWindowTextW(text);
    return TRUE;
}

int GetWindowTextW(HWND window, wchar_t* buffer, int maxCount)
{
    CWnd* object = CWnd::FromHandle(window);
    return object ? object->GetWindowTextW(buffer, maxCount) : 0;
}

int GetClassNameW(HWND window, wchar_t* buffer, int maxCount)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object || !buffer || maxCount <= 0)
        return 0;
    const std::wstring& name = object->GetImpl()->className;
    // One place is kept for the terminator: with maxCount 4, AfxWnd is cut to Afx and 3 is
    // returned.
    const int length = std::min<int>(static_cast<int>(name.size()), maxCount - 1);
    std::copy_n(name.c_str(), length, buffer);
    buffer[length] = L'\0';
    return length;
}

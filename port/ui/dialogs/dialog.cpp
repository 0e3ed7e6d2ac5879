// CDialog: modal and modeless dialogs over the handset screen's work area.
#include "port/ui/dialogs/dialog.h"

#include <algorithm>
#include <vector>

#include "port/ui/core/dc.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/win_app.h"
#include "port/ui/dialogs/dialog_keys.h"

namespace ui {
namespace {
std::map<UINT, DialogResource>& DialogResources()
{
    static std::map<UINT, DialogResource> resources;
    return resources;
}
}  // namespace

void RegisterDialogResource(UINT id, DialogResource resource)
{
    DialogResources()[id] = std::move(resource);
}

}  // namespace ui

namespace {
// The nested loop of each modal dialog (a dialog object runs at most one).
std::map<const CDialog*, QEventLoop*> g_loops;
}  // namespace

CDialog::CDialog()
{
    m_impl->layer = ui::detail::Layer::Dialog;
    m_impl->isDialog = true;
}

CDialog::CDialog(UINT templateId, CWnd* parent) : CDialog()
{
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
}

CDialog::~CDialog()
{
    // Past this destructor the object is a dialog no more, as dynamic_cast would answer.
    m_impl->isDialog = false;
    g_loops.erase(this);
}

BOOL CDialog::CreateDialogWindow(CWnd* parent, bool visible)
{
    ui::DialogResource resource;
    if (auto found = ui::DialogResources().find(m_nIDTemplate); found != ui::DialogResources().end())
        resource = found->second;
    RECT rect = resource.rect;
    if (IsRectEmpty(&rect))
        rect = ui::WorkArea();
    CBrush background(resource.background);
    const wchar_t* className = AfxRegisterWndClass(CS_DBLCLKS | resource.classStyle, nullptr, &background);
    m_impl->layer = ui::detail::Layer::Dialog;
    ui::detail::InstallDialogKeys();
    if (!CreateEx(0, className, resource.title.c_str(), WS_POPUP, rect, parent, 0))
        return FALSE;
    SendMessageW(WM_INITDIALOG, 0, 0);
    if (visible && m_hWnd && !m_ending)
        ShowWindow(SW_SHOW);
    return m_hWnd != nullptr;
}

INT_PTR CDialog::DoModal()
{
    ui::detail::Runtime* runtime = ui::detail::Runtime::Current();
    if (!runtime || m_hWnd || runtime->Ended())
        return -1;
    m_modal = true;
    m_ending = false;
    m_nModalResult = -1;
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    if (owner && !owner->m_hWnd)
        owner = nullptr;
    const HWND ownerTop = owner ? ui::detail::Runtime::TopLevelOf(owner->m_hWnd) : nullptr;
    const bool disableOwner = ownerTop && ::IsWindowEnabled(ownerTop);
    if (disableOwner)
        ::EnableWindow(ownerTop, FALSE);
    QEventLoop loop;
    g_loops[this] = &loop;
    if (CreateDialogWindow(owner, false)) {
        if (!m_ending && m_hWnd)
            ShowWindow(SW_SHOW);
        if (!m_ending && m_hWnd)
            runtime->RunModal(loop);
    }
    g_loops.erase(this);
    // The owner is enabled again before the dialog goes, so it takes the foreground back.
    if (disableOwner && ::IsWindow(ownerTop))
        ::EnableWindow(ownerTop, TRUE);
    if (m_hWnd)
        DestroyWindow();
    if (ownerTop && CWnd::FromHandle(ownerTop) && ::IsWindowVisible(ownerTop) && ::GetForegroundWindow() != ownerTop &&
        !runtime->Ended())
        ::SetForegroundWindow(ownerTop);
    m_modal = false;
    return m_nModalResult;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    if (m_hWnd)
        return FALSE;
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    m_modal = false;
    m_ending = false;
    return CreateDialogWindow(parent ? parent : AfxGetMainWnd(), true);
}

void CDialog::EndDialog(int result)
{
    m_nModalResult = result;
    m_ending = true;
    if (m_modal) {
        if (auto found = g_loops.find(this); found != g_loops.end())
            found->second->quit();
    } else if (m_hWnd) {
        ShowWindow(SW_HIDE);
    }
}

BOOL CDialog::OnInitDialog()
{
    return TRUE;
}

void CDialog::OnOK()
{
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCmdMsg(UINT id, int code, void* extra, void* handlerInfo)
{
    if (code == 0 && id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (code == 0 && id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return CWnd::OnCmdMsg(id, code, extra, handlerInfo);
}

bool CDialog::IsOwnControl(HWND window) const
{
    for (HWND at = window ? ::GetParent(window) : nullptr; at; at = ::GetParent(at))
        if (at == m_hWnd)
            return true;
    return false;
}

CWnd* CDialog::GetNextDlgTabItem(CWnd* control, BOOL previous) const
{
    std::vector<CWnd*> stops;
    for (CWnd* child : m_impl->children) {
        if (child && ::IsWindow(child->m_hWnd) && (child->GetStyle() & WS_TABSTOP) && child->IsWindowVisible() &&
            child->IsWindowEnabled())
            stops.push_back(child);
    }
    if (stops.empty())
        return nullptr;
    const auto at = std::find(stops.begin(), stops.end(), control);
    if (at == stops.end())
        return previous ? stops.back() : stops.front();
    const std::size_t index = static_cast<std::size_t>(at - stops.begin());
    return stops[previous ? (index + stops.size() - 1) % stops.size() : (index + 1) % stops.size()];
}

void CDialog::NextDlgCtrl()
{
    SendMessageW(WM_NEXTDLGCTL, 0, 0);
}

void CDialog::PrevDlgCtrl()
{
    SendMessageW(WM_NEXTDLGCTL, 1, 0);
}

void CDialog::GotoDlgCtrl(CWnd* control)
{
    if (control)
        SendMessageW(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), 1);
}

bool CDialog::TakesFocus(const CWnd* control) const
{
    if (!control || !IsOwnControl(control->m_hWnd))
        return false;
    for (const CWnd* at = control; at && at != this; at = at->GetParent()) {
        if (!at->GetImpl()->visible || !at->GetImpl()->enabled)
            return false;
    }
    return true;
}

void CDialog::PassFocusToControl()
{
    // As the platform's dialog manager does: the focus given to the dialog itself goes on to the
    // control that had it last, or else to the first tab stop, so that the keys keep working the
    // list or field the user was in (after a nested dialog, say). A dialog with neither keeps it.
    if (m_ending || ::GetFocus() != m_hWnd)
        return;
    CWnd* control = CWnd::FromHandle(m_impl->lastControl);
    if (!TakesFocus(control))
        control = GetNextDlgTabItem(nullptr);
    if (control)
        control->SetFocus();
}

void CDialog::OnNextDlgCtl(WPARAM wParam, LPARAM lParam)
{
    CWnd* target = nullptr;
    if (lParam) {
        target = CWnd::FromHandle(reinterpret_cast<HWND>(wParam));
        if (!target || !IsOwnControl(target->m_hWnd))
            return;
    } else {
        // The control holding the focus, or the dialog's child that contains it.
        CWnd* from = CWnd::GetFocus();
        if (from && !IsOwnControl(from->m_hWnd))
            from = nullptr;
        while (from && from->GetParent() != this)
            from = from->GetParent();
        target = GetNextDlgTabItem(from, wParam != 0);
    }
    if (target)
        target->SetFocus();
}

BOOL CDialog::PreTranslateMessage(MSG* message)
{
    if (message && message->message == WM_KEYDOWN) {
        if (message->wParam == VK_RETURN && message->hwnd == m_hWnd) {
            SendMessageW(WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
            return TRUE;
        }
        // Escape leaves the dialog wherever the focus is in it, as the dialog manager does: the
        // controls have no use for it. (Only the dialog's own windows' keys come this way.)
        if (message->wParam == VK_ESCAPE) {
            SendMessageW(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
            return TRUE;
        }
    }
    return CWnd::PreTranslateMessage(message);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return OnInitDialog();
    case WM_NEXTDLGCTL: OnNextDlgCtl(wParam, lParam); return 0;
    case WM_SETFOCUS: {
        const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        PassFocusToControl();
        return result;
    }
    case WM_DESTROY: {
        const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        if (m_modal) {
            m_ending = true;
            if (auto found = g_loops.find(this); found != g_loops.end())
                found->second->quit();
        }
        return result;
    }
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

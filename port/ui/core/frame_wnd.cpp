// CFrameWnd: the program's top-level window on the handset screen.
#include "port/ui/core/frame_wnd.h"

#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/menu_bar.h"
#include "port/ui/core/resources.h"

const RECT CFrameWnd::rectDefault = {0, 0, 0, 0};

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd() = default;

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, void*)
{
    m_nIDHelp = resourceId;
    const std::wstring title = ui::LoadStringResource(resourceId);
    return Create(nullptr, title.c_str(), style, rectDefault, parent, 0);
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!cs.lpszClass)
        cs.lpszClass = kAfxFrameOrViewClass;
    // A frame always lives on the handset screen: the work area less the menu bar when no place
    // was given.
    if (cs.cx <= 0 && cs.cy <= 0 && cs.x == 0 && cs.y == 0) {
        const RECT work = ui::WorkArea();
        cs.x = work.left;
        cs.y = work.top;
        cs.cx = work.right - work.left;
        cs.cy = work.bottom - work.top - ui::MenuBarHeight();
    }
    // WS_CHILD frames are not supported: a frame is a top-level window.
    cs.style &= ~static_cast<LONG>(WS_CHILD);
    return TRUE;
}

BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra, void* handlerInfo)
{
    if (m_pViewActive && m_pViewActive != this && m_pViewActive->m_hWnd &&
        m_pViewActive->OnCmdMsg(id, code, extra, handlerInfo))
        return TRUE;
    return CWnd::OnCmdMsg(id, code, extra, handlerInfo);
}

void CFrameWnd::PostNcDestroy()
{
    // The class library's frame deletes itself once its window is gone.
    delete this;
}

void CFrameWnd::OnClose()
{
    if (!ui::detail::CloseAfterModals(m_hWnd))
        DestroyWindow();
}

void CFrameWnd::ActivateFrame(int command)
{
    ShowWindow(command == -1 ? SW_SHOW : command);
    SetForegroundWindow();
}

void CFrameWnd::RecalcLayout(BOOL) {}

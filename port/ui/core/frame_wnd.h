#pragma once
// CFrameWnd: the program's top-level window inside the emulated handset screen. Its title is shown
// in the task-bar strip at the top of the screen while it is the foreground window. Created with
// an empty rectangle it takes the work area less the menu-bar height. When the application's main
// window is destroyed the message loop ends. Like the class library's frame, it deletes itself in
// PostNcDestroy (create it with new).
#include "port/ui/core/wnd.h"

class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    static const RECT rectDefault;  // an empty rectangle: the work area less the menu bar

    // Creates the frame with the title of string resource `resourceId` (ui::RegisterStringResource;
    // none: no title), the style, and the parent (null: top level). FALSE when PreCreateWindow or
    // OnCreate fails.
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* parent = nullptr, void* context = nullptr);

    // The default frame class "AfxFrameOrView" when none is set.
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    // Routes commands to the active view first, then nothing (derived frames add their own).
    BOOL OnCmdMsg(UINT id, int code, void* extra, void* handlerInfo) override;
    void PostNcDestroy() override;
    void OnClose() override;

    void SetActiveView(CWnd* view) { m_pViewActive = view; }
    CWnd* GetActiveView() const { return m_pViewActive; }
    void ActivateFrame(int command = -1);
    void RecalcLayout(BOOL notify = TRUE);

protected:
    CWnd* m_pViewActive = nullptr;
    UINT m_nIDHelp = 0;
};

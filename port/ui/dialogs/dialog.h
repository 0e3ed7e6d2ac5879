#pragma once
// CDialog: a dialog window over the handset screen's work area (handset dialogs are full screen
// below the task bar), without templates: the program registers a dialog "resource" (title and
// optional rectangle) or none, and creates its controls in OnInitDialog.
//
// DoModal creates the window (WM_CREATE, then WM_INITDIALOG -> OnInitDialog), makes it the
// foreground window (the owner gets WM_ACTIVATE WA_INACTIVE and is disabled), and runs a nested
// loop until EndDialog; the port queue is served in it (sends from worker threads too). Then the
// window is destroyed, the owner enabled and made the foreground window again, and the EndDialog
// value returned. WM_COMMAND IDOK / IDCANCEL call OnOK / OnCancel (defaults: EndDialog with that
// id); Return in the dialog itself sends IDOK, Escape in the dialog or any of its controls sends
// IDCANCEL (a dialog's OnCancel does what its back or cancel soft key does). A modeless dialog is
// made with Create and ended with DestroyWindow.
//
// Focus: the focus given to the dialog itself (SetFocus, its activation) goes on to the control
// that had it last, or to the first tab stop; a dialog with neither keeps it.
//
// Dialog navigation: WM_NEXTDLGCTL moves the focus to the next (previous) visible, enabled
// WS_TABSTOP control in creation order, wrapping at the ends, or to a given control. The desktop's
// Tab and Shift+Tab post it to the dialog holding the focus (the handset has no Tab key).
#include <string>

#include "port/ui/core/wnd.h"

// wParam: with lParam 0, non-zero moves backwards; with lParam non-zero, the control to focus.
constexpr UINT WM_NEXTDLGCTL = 0x0028;

class CDialog : public CWnd {
public:
    CDialog();
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    // Modeless.
    using CWnd::Create;
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL OnCmdMsg(UINT id, int code, void* extra, void* handlerInfo) override;
    BOOL PreTranslateMessage(MSG* message) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The next (previous) tab stop after `control` among the dialog's controls, wrapping; the
    // first (last) one when `control` is none of them; null when there is none.
    CWnd* GetNextDlgTabItem(CWnd* control, BOOL previous = FALSE) const;
    // Send WM_NEXTDLGCTL: the next or previous tab stop, or the given control, gets the focus.
    void NextDlgCtrl();
    void PrevDlgCtrl();
    void GotoDlgCtrl(CWnd* control);

    UINT GetTemplateId() const { return m_nIDTemplate; }
    bool IsModal() const { return m_modal; }
    // Nested-loop state (for the layer).
    bool IsEnding() const { return m_ending; }

protected:
    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;
    int m_nModalResult = -1;
    bool m_modal = false;
    bool m_ending = false;

    // The handling of WM_NEXTDLGCTL; dialogs that must follow the focus (to scroll it into view)
    // extend it.
    virtual void OnNextDlgCtl(WPARAM wParam, LPARAM lParam);
    // Whether `window` is one of the dialog's controls, at any depth.
    bool IsOwnControl(HWND window) const;

private:
    BOOL CreateDialogWindow(CWnd* parent, bool visible);
    // Whether `control` is one of the dialog's controls that can hold the focus now (it and the
    // windows between it and the dialog shown and enabled).
    bool TakesFocus(const CWnd* control) const;
    // On the dialog's own WM_SETFOCUS: hands the focus on to a control.
    void PassFocusToControl();
};

namespace ui {

struct DialogResource {
    std::wstring title;
    RECT rect{0, 0, 0, 0};  // in screen coordinates; empty: the work area
    UINT classStyle = 0;
    COLORREF background = 0xFFFFFF;  // the dialog's background colour (white)
};
void RegisterDialogResource(UINT id, DialogResource resource);

}  // namespace ui

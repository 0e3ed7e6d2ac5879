#pragma once
// CEdit: an edit control drawn by this layer, single-line (typing, caret, selection, horizontal
// scrolling) or multi-line (word-wrapped, scrolled by lines; usually read-only). The text is the
// window text. Colours come from the parent: WM_CTLCOLOREDIT, or WM_CTLCOLORSTATIC while read-only
// or disabled, as on the platform. The parent hears EN_CHANGE (after the text changed, also by
// WM_SETTEXT), EN_MAXTEXT, EN_SETFOCUS and EN_KILLFOCUS as WM_COMMAND.
//
// Keys: characters arrive as WM_CHAR (the handset gives digits and Return); Backspace deletes,
// left and right move the caret (single-line); up and down scroll a multi-line control.
#include <string>
#include <vector>

#include "port/ui/core/wnd.h"

constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_CENTER = 0x0001;
constexpr DWORD ES_RIGHT = 0x0002;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;

constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_LINESCROLL = 0x00B6;
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
constexpr UINT EM_SETREADONLY = 0x00CF;
constexpr UINT EM_SETMARGINS = 0x00D3;
constexpr UINT EM_GETMARGINS = 0x00D4;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;

constexpr UINT EC_LEFTMARGIN = 0x0001;
constexpr UINT EC_RIGHTMARGIN = 0x0002;

constexpr UINT EN_SETFOCUS = 0x0100;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT EN_MAXTEXT = 0x0501;

inline constexpr wchar_t kEditClass[] = L"EDIT";

class CEdit : public CWnd {
public:
    using CWnd::Create;
    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    // Margins in pixels between the client's sides and the text.
    void SetMargins(UINT left, UINT right);
    DWORD GetMargins() const;  // MAKELONG(left, right)
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    BOOL IsReadOnly() const;
    // The most characters the user may type (0: no limit of ours).
    void LimitText(int maxChars = 0);
    void SetLimitText(UINT maxChars) { LimitText(static_cast<int>(maxChars)); }
    UINT GetLimitText() const;
    // Selection [start, end) in characters; -1 as start clears it, -1 as end means the text's end.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    // Replaces the selection (or inserts at the caret); the caret ends after the new text.
    void ReplaceSel(const wchar_t* text, BOOL canUndo = FALSE);
    // Multi-line: the wrapped lines shown from the first visible one.
    int GetLineCount() const;
    int GetFirstVisibleLine() const { return m_firstLine; }
    BOOL LineScroll(int lines, int chars = 0);
    // The wrapped lines as the control lays them out now.
    std::vector<std::wstring> WrappedLines() const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
    void OnChar(UINT ch, UINT repeat, UINT flags) override;
    void OnSetFocus(CWnd* oldWindow) override;
    void OnKillFocus(CWnd* newWindow) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    bool Multiline() const;
    RECT TextRect() const;
    int LineHeight() const;
    int VisibleLines() const;
    std::wstring Shown() const;  // the text as drawn (stars for a password)
    void Notify(UINT code);
    // Puts `text` in place of the selection; false when nothing could be inserted.
    bool Insert(const std::wstring& text);
    void KeepCaretVisible();

    UINT m_leftMargin = 0;
    UINT m_rightMargin = 0;
    UINT m_limit = 0;
    int m_selStart = 0;
    int m_selEnd = 0;  // the caret
    int m_firstLine = 0;
    int m_scrollX = 0;  // single-line: pixels scrolled to keep the caret in view
};

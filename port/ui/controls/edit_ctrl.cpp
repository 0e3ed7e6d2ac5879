// The edit control, drawn with this layer's DCs.
#include "port/ui/controls/edit_ctrl.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "port/ui/core/dc.h"
#include "port/ui/core/handset_screen.h"

namespace {

// Keeps an editable text with a selection, a vertical line offset and a horizontal pixel offset,
// and repaints all of it through the window's own DC. The window holds the text itself; typing,
// backspace and replacement all funnel through Insert, which rewrites it, and the caller then
// reports EN_CHANGE. Messages enter through WindowProc, which maps the EM_* codes onto the public
// methods. Single-line fields scroll sideways to follow the caret, while multi-line ones wrap
// their text afresh whenever lines are needed and scroll by whole lines. Notifications are sent
// synchronously, so a parent's handler runs, and may destroy the window, before Notify returns.
constexpr COLORREF kBorderColour = RGB(128, 128, 128);
constexpr COLORREF kSelectionColour = RGB(0, 0, 128);

// Greedy word wrap: paragraphs at line feeds, lines broken after the last space that fits or, for
// a word (or CJK text) wider than the line, between characters.
std::vector<std::wstring> Wrap(const CDC& dc, const std::wstring& text, int width)
{
    // With room for five equal characters, "ab cdef" overflows at 'e': the line "ab cd" is cut at
    // its space, "ab" is stored, and "cd" carries on to become "cdef". Empty text still yields one
    // empty line, and so does the part after a final line feed.
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(L'\n', start);
        std::wstring paragraph = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!paragraph.empty() && paragraph.back() == L'\r')
            paragraph.pop_back();
        std::wstring line;
        for (wchar_t ch : paragraph) {
            line.push_back(ch);
            // A lone character is accepted even when it is too wide, so every line takes at least
            // one. A width of zero or less turns wrapping off.
            if (width <= 0 || line.size() == 1 || dc.GetTextExtent(line).cx <= width)
                continue;
            line.pop_back();
            const std::size_t space = line.find_last_of(L' ');
            // When the overflowing character is itself a space, the whole line fits and is stored
            // as it is, rather than being cut at an earlier space.
            if (space != std::wstring::npos && space > 0 && ch != L' ') {
                lines.push_back(line.substr(0, space));
                line = line.substr(space + 1);
            } else {
                lines.push_back(line);
                line.clear();
            }
            // A space that caused the break is dropped, so the next line does not start with it.
            if (ch != L' ' || !line.empty())
                line.push_back(ch);
        }
        lines.push_back(line);
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // The margins are set before the window exists, so messages sent during creation already find
    // them.
    m_leftMargin = m_rightMargin = static_cast<UINT>(ui::ScaleForDpi(1));
    return CWnd::Create(kEditClass, L"", style, rect, parent, id);
}

bool CEdit::Multiline() const
{
    return (GetStyle() & ES_MULTILINE) != 0;
}

void CEdit::SetMargins(UINT left, UINT right)
{
    m_leftMargin = left;
    m_rightMargin = right;
    if (m_hWnd)
        Invalidate(TRUE);
}

DWORD CEdit::GetMargins() const
{
    // Left goes in the low word and right in the high word: margins 2 and 3 give 0x00030002.
    return static_cast<DWORD>((m_rightMargin & 0xFFFF) << 16 | (m_leftMargin & 0xFFFF));
}

BOOL CEdit::SetReadOnly(BOOL readOnly)
{
    if (!m_hWnd)
        return FALSE;
    if (readOnly)
        ModifyStyle(0, ES_READONLY);
    else
        ModifyStyle(ES_READONLY, 0);
    // The repaint is needed because the style decides which WM_CTLCOLOR* message OnPaint sends and
    // whether a caret is drawn.
    Invalidate(TRUE);
    return TRUE;
}

BOOL CEdit::IsReadOnly() const
{
    return (GetStyle() & ES_READONLY) ? TRUE : FALSE;
}

void CEdit::LimitText(int maxChars)
{
    // Negative values become 0, which Insert treats as no limit. Text already present is not
    // shortened, and WM_SETTEXT does not consult the limit.
    m_limit = static_cast<UINT>(std::max(maxChars, 0));
}

UINT CEdit::GetLimitText() const
{
    return m_limit;
}

// A negative start collapses the selection onto the caret, and a negative end means the end of the
// text, so (0, -1) selects everything. Both ends are clamped to the text length, which the later
// substr calls rely on.
void CEdit::SetSel(int start, int end, BOOL noScroll)
{
    const int length = GetWindowTextLength();
    if (start < 0) {
        m_selStart = m_selEnd;
    } else {
        if (end < 0)
            end = length;
        m_selStart = std::clamp(start, 0, length);
        m_selEnd = std::clamp(end, 0, length);
    }
    if (!noScroll)
        KeepCaretVisible();
    if (m_hWnd)
        Invalidate(FALSE);
}

// m_selEnd is the caret and may lie before m_selStart; this puts the two in order for callers that
// need a range.
void CEdit::GetSel(int& start, int& end) const
{
    start = std::min(m_selStart, m_selEnd);
    end = std::max(m_selStart, m_selEnd);
}

void CEdit::ReplaceSel(const wchar_t* text, BOOL)
{
    if (Insert(text ? text : L""))
        Notify(EN_CHANGE);
}

// Replaces the selection with the text and leaves the caret after it. Returns true when the text
// was rewritten; the caller must then send EN_CHANGE. Read-only is not checked here: OnChar and
// OnKeyDown test it first, while ReplaceSel works on a read-only field too.
bool CEdit::Insert(const std::wstring& text)
{
    if (!m_hWnd)
        return false;
    std::wstring current = GetWindowTextString();
    int start = 0;
    int end = 0;
    GetSel(start, end);
    std::wstring added = text;
    if (m_limit > 0) {
        // Room is the limit less what remains once the selection is gone. With a limit of 10, 8
        // characters present and 3 selected, 5 remain and 5 may be added, so a 7-character
        // insertion is cut to 5 and EN_MAXTEXT is sent. The comparison comes first because the
        // unsigned subtraction would wrap if the text already exceeded the limit.
        const std::size_t room = m_limit > current.size() - static_cast<std::size_t>(end - start)
                                     ? m_limit - (current.size() - static_cast<std::size_t>(end - start))
                                     : 0;
        if (added.size() > room) {
            added.resize(room);
            Notify(EN_MAXTEXT);
            // The EN_MAXTEXT handler may have destroyed the window.
            if (!m_hWnd)
                return false;
        }
    }
    // An empty insertion still counts as a change when there is a selection to delete.
    if (added.empty() && start == end)
        return false;
    current.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start), added);
    // The stored text is the window's; WM_SETTEXT's own handling would move the caret.
    CWnd::WindowProc(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(current.c_str()));
    m_selStart = m_selEnd = start + static_cast<int>(added.size());
    KeepCaretVisible();
    Invalidate(TRUE);
    return true;
}

int CEdit::LineHeight() const
{
    CClientDC dc(const_cast<CEdit*>(this));
    if (CFont* font = GetFont())
        dc.SelectObject(font);
    TEXTMETRICW metrics{};
    dc.GetTextMetricsW(&metrics);
    // At least 1, because VisibleLines divides by it.
    return std::max<int>(metrics.tmHeight + metrics.tmExternalLeading, 1);
}

RECT CEdit::TextRect() const
{
    RECT client{};
    GetClientRect(&client);
    const int border = (GetStyle() & WS_BORDER) ? 1 : 0;
    return RECT{client.left + border + static_cast<int>(m_leftMargin), client.top + border,
                client.right - border - static_cast<int>(m_rightMargin), client.bottom - border};
}

int CEdit::VisibleLines() const
{
    const RECT text = TextRect();
    return std::max<int>((text.bottom - text.top) / LineHeight(), 1);
}

std::wstring CEdit::Shown() const
{
    std::wstring text = GetWindowTextString();
    // One asterisk stands for each stored character, so selection indices fit the masked text as
    // well as the real one.
    if (GetStyle() & ES_PASSWORD)
        std::fill(text.begin(), text.end(), L'*');
    return text;
}

// Nothing is cached: each call measures and wraps the text again with the current font and width,
// so the result cannot go stale after a resize or an edit.
std::vector<std::wstring> CEdit::WrappedLines() const
{
    if (!m_hWnd)
        return {};
    if (!Multiline())
        return {Shown()};
    CClientDC dc(const_cast<CEdit*>(this));
    if (CFont* font = GetFont())
        dc.SelectObject(font);
    const RECT text = TextRect();
    return Wrap(dc, Shown(), text.right - text.left);
}

int CEdit::GetLineCount() const
{
    return std::max(static_cast<int>(WrappedLines().size()), 1);
}

BOOL CEdit::LineScroll(int lines, int)
{
    if (!Multiline())
        return FALSE;
    // The last allowed first line still fills the view: 10 lines with 4 visible give 6. A call
    // with 0 lines moves nothing by itself but pulls m_firstLine back into this range.
    const int last = std::max(GetLineCount() - VisibleLines(), 0);
    const int first = std::clamp(m_firstLine + lines, 0, last);
    if (first != m_firstLine) {
        m_firstLine = first;
        Invalidate(TRUE);
    }
    return TRUE;
}

void CEdit::KeepCaretVisible()
{
    if (!m_hWnd || Multiline())
        return;
    CClientDC dc(this);
    if (CFont* font = GetFont())
        dc.SelectObject(font);
    const RECT text = TextRect();
    const int width = std::max<int>(text.right - text.left, 1);
    const int caret = dc.GetTextExtent(Shown().substr(0, static_cast<std::size_t>(m_selEnd))).cx;
    // Scrolls just far enough to put the caret in the last pixel column: with a width of 100 and
    // the caret at 130, the offset becomes 31 and the caret appears at 99. A caret left of the
    // view becomes its left edge instead.
    if (caret - m_scrollX > width - 1)
        m_scrollX = caret - width + 1;
    if (caret < m_scrollX)
        m_scrollX = caret;
    m_scrollX = std::max(m_scrollX, 0);
}

void CEdit::Notify(UINT code)
{
    if (CWnd* parent = GetParent())
        parent->SendMessageW(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), static_cast<int>(code)),
                             reinterpret_cast<LPARAM>(m_hWnd));
}

LRESULT CEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETTEXT: {
        const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        // The old positions may lie beyond the new text, so they are reset before EN_CHANGE lets
        // the parent query the control.
        m_selStart = m_selEnd = 0;
        m_firstLine = 0;
        m_scrollX = 0;
        Invalidate(TRUE);
        Notify(EN_CHANGE);
        return result;
    }
    case EM_GETSEL: {
        int start = 0;
        int end = 0;
        GetSel(start, end);
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
        // The return value has just 16 bits for each end; the optional pointers receive the full
        // values.
        return MAKELPARAM(start, end);
    }
    case EM_SETSEL: SetSel(static_cast<int>(wParam), static_cast<int>(lParam)); return 0;
    case EM_REPLACESEL: ReplaceSel(reinterpret_cast<const wchar_t*>(lParam), static_cast<BOOL>(wParam)); return 0;
    case EM_LIMITTEXT: LimitText(static_cast<int>(wParam)); return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(m_limit);
    case EM_SETREADONLY: return SetReadOnly(static_cast<BOOL>(wParam));
    case EM_GETLINECOUNT: return GetLineCount();
    case EM_GETFIRSTVISIBLELINE: return m_firstLine;
    // The line count travels in lParam; the horizontal amount in wParam is ignored by LineScroll.
    case EM_LINESCROLL: return LineScroll(static_cast<int>(lParam), static_cast<int>(wParam));
    case EM_SETMARGINS: {
        const auto value = static_cast<std::uintptr_t>(lParam);
        // A side whose flag is absent keeps its current margin.
        SetMargins((wParam & EC_LEFTMARGIN) ? LOWORD(value) : m_leftMargin,
                   (wParam & EC_RIGHTMARGIN) ? HIWORD(value) : m_rightMargin);
        return 0;
    }
    case EM_GETMARGINS: return static_cast<LRESULT>(GetMargins());
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

BOOL CEdit::OnEraseBkgnd(CDC*)
{
    // The paint fills everything with the parent's brush.
    return TRUE;
}

void CEdit::OnSize(UINT, int, int)
{
    // A larger client area or different wrapping can leave m_firstLine past the last allowed
    // position; scrolling by 0 clamps it again.
    LineScroll(0);
    KeepCaretVisible();
    Invalidate(TRUE);
}

void CEdit::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    const bool plain = !IsReadOnly() && IsWindowEnabled();
    HBRUSH brush = nullptr;
    // The parent receives the paint DC, so it can set the text colour as well as return a brush.
    // Read-only and disabled fields ask as statics do.
    if (CWnd* parent = GetParent())
        brush = reinterpret_cast<HBRUSH>(parent->SendMessageW(plain ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC,
                                                              reinterpret_cast<WPARAM>(&dc),
                                                              reinterpret_cast<LPARAM>(m_hWnd)));
    // The parent's handler may have destroyed the window while choosing colours.
    if (!m_hWnd)
        return;
    dc.FillRect(&client, brush ? brush : static_cast<CBrush*>(GetStockObject(WHITE_BRUSH)));
    if (GetStyle() & WS_BORDER) {
        CBrush border(kBorderColour);
        dc.FrameRect(&client, &border);
    }
    if (CFont* font = GetFont())
        dc.SelectObject(font);
    dc.SetBkMode(TRANSPARENT);
    const RECT text = TextRect();
    // Clipping starts after the background and border are drawn, since both reach outside the text
    // area. It is also what confines the DT_NOCLIP text below.
    dc.IntersectClipRect(&text);
    const int lineHeight = LineHeight();
    const DWORD style = GetStyle();
    UINT align = DT_LEFT;
    if ((style & 0x3) == ES_CENTER)
        align = DT_CENTER;
    else if ((style & 0x3) == ES_RIGHT)
        align = DT_RIGHT;

    if (Multiline()) {
        const std::vector<std::wstring> lines = WrappedLines();
        int y = text.top;
        for (std::size_t i = static_cast<std::size_t>(m_firstLine); i < lines.size() && y < text.bottom; ++i) {
            RECT line{text.left, y, text.right, y + lineHeight};
            dc.DrawTextW(lines[i], &line, align | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
            y += lineHeight;
        }
        return;
    }

    const std::wstring shown = Shown();
    // Centres the line vertically: a 20-pixel area with a 14-pixel line starts 3 pixels down. A
    // line taller than the area starts at its top.
    const int top = text.top + std::max<int>((text.bottom - text.top - lineHeight) / 2, 0);
    const int x = text.left - m_scrollX;
    RECT line{x, top, std::max<int>(text.right, x + dc.GetTextExtent(shown).cx + 1), top + lineHeight};
    dc.DrawTextW(shown, &line, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    int start = 0;
    int end = 0;
    GetSel(start, end);
    if (start != end && GetFocus() == this) {
        // The selection, white on dark blue.
        const int left = x + dc.GetTextExtent(shown.substr(0, static_cast<std::size_t>(start))).cx;
        const int right = x + dc.GetTextExtent(shown.substr(0, static_cast<std::size_t>(end))).cx;
        const COLORREF textColour = dc.GetTextColor();
        dc.FillSolidRect(left, top, right - left, lineHeight, kSelectionColour);
        dc.SetTextColor(RGB(255, 255, 255));
        RECT selected{left, top, right + 1, top + lineHeight};
        dc.DrawTextW(shown.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), &selected,
                     DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        // The caret below is drawn in the current text colour, so the parent's choice has to be
        // restored first.
        dc.SetTextColor(textColour);
    }
    if (plain && GetFocus() == this) {
        const int caret = x + dc.GetTextExtent(shown.substr(0, static_cast<std::size_t>(m_selEnd))).cx;
        dc.FillSolidRect(caret, top, 1, lineHeight, dc.GetTextColor());
    }
}

void CEdit::OnLButtonDown(UINT, POINT point)
{
    SetFocus();
    if (Multiline())
        return;
    // The caret goes to the character boundary nearest the tap.
    CClientDC dc(this);
    if (CFont* font = GetFont())
        dc.SelectObject(font);
    const std::wstring shown = Shown();
    // Converts the tap to a distance from the start of the text, including the part scrolled out
    // of view.
    const int x = point.x - TextRect().left + m_scrollX;
    int best = 0;
    int bestDistance = std::abs(x);
    for (std::size_t i = 1; i <= shown.size(); ++i) {
        const int distance = std::abs(dc.GetTextExtent(shown.substr(0, i)).cx - x);
        // With boundaries at 0, 8 and 16, a tap at 11 picks index 1. On a tie the strict
        // comparison keeps the earlier boundary.
        if (distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    SetSel(best, best);
}

void CEdit::OnKeyDown(UINT vk, UINT repeat, UINT flags)
{
    const int length = GetWindowTextLength();
    switch (vk) {
    case VK_BACK:
        if (IsReadOnly())
            break;
        // Without a selection, the character before the caret is selected so that the empty
        // insertion deletes it. At the start of the text nothing is selected, Insert returns false
        // and no EN_CHANGE goes out.
        if (m_selStart == m_selEnd && m_selEnd > 0)
            m_selStart = m_selEnd - 1;
        if (Insert(L""))
            Notify(EN_CHANGE);
        return;
    case VK_LEFT:
    case VK_RIGHT:
        if (Multiline())
            break;
        {
            // Movement starts from the caret end and collapses any selection.
            const int caret = std::clamp(m_selEnd + (vk == VK_LEFT ? -1 : 1), 0, length);
            SetSel(caret, caret);
        }
        return;
    case VK_UP:
    case VK_DOWN:
        if (!Multiline())
            break;
        // Up and down move the view, not the caret.
        LineScroll(vk == VK_UP ? -1 : 1);
        return;
    default:
        break;
    }
    CWnd::OnKeyDown(vk, repeat, flags);
}

void CEdit::OnChar(UINT ch, UINT repeat, UINT flags)
{
    if (IsReadOnly() || !IsWindowEnabled()) {
        CWnd::OnChar(ch, repeat, flags);
        return;
    }
    std::wstring text;
    // Enter adds a line break only with both ES_MULTILINE and ES_WANTRETURN; otherwise the text
    // stays empty and the key has no effect here. Other control characters are dropped too,
    // including the backspace character, whose deletion OnKeyDown performs.
    if (ch == L'\r') {
        if (Multiline() && (GetStyle() & ES_WANTRETURN))
            text = L"\r\n";
    } else if (ch >= 0x20 && ch != 0x7F) {
        if ((GetStyle() & ES_NUMBER) && !std::iswdigit(static_cast<wint_t>(ch)))
            return;
        text.push_back(static_cast<wchar_t>(ch));
    }
    if (!text.empty() && Insert(text))
        Notify(EN_CHANGE);
}

void CEdit::OnSetFocus(CWnd*)
{
    // The caret and selection are painted only while the control has focus, so gaining or losing
    // it needs a repaint.
    Invalidate(FALSE);
    Notify(EN_SETFOCUS);
}

void CEdit::OnKillFocus(CWnd*)
{
    Invalidate(FALSE);
    Notify(EN_KILLFOCUS);
}

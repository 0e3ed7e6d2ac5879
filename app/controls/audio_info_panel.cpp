/*
 * Shows level bars that step through their pictures on a timer, above four rows of icon and text.
 * The constructor picks one set of sizes from the screen width, and OnSize turns them into
 * rectangles. After CreatePanel, Start fills the row texts, shows the window and sets the timer.
 * OnTimer draws the next bar picture into an off-screen DC and invalidates only the bars; OnPaint
 * copies that DC to the screen. The first OnPaint creates the DC, so ticks before it change
 * nothing.
 */
#include "app/controls/audio_info_panel.h"

#include <algorithm>

#include "app/controls/app_bitmaps.h"
#include "app/controls/offscreen_dc.h"

namespace {

constexpr int kLargeScreenWidth = 480;
constexpr COLORREF kMaskColour = RGB(127, 127, 127);
constexpr COLORREF kTextColour = RGB(179, 181, 183);

// Builds an image list of `count` frames `frameWidth` wide from a picture drawn in code.
void MakeImageList(CImageList& list, const ArgbImage& image, int frameWidth)
{
    CBitmap bitmap;
    if (image.width <= 0 || !bitmap.CreateFromArgb(image.width, image.height, image.pixels.data()))
        return;
    list.Create(frameWidth, image.height, ILC_COLOR32 | ILC_MASK, kAudioPictureCount, 0);
    // One Add takes the whole strip: the number of frames follows from the bitmap's width divided
    // by frameWidth.
    list.Add(&bitmap, kMaskColour);
}

}  // namespace

AudioPanelSizes AudioPanelSizesForScreen(int screenWidth)
{
    if (screenWidth < kLargeScreenWidth)
        return AudioPanelSizes{145, 30, 20, 19, 122, 19, 1};
    return AudioPanelSizes{290, 60, 40, 38, 244, 38, 2};
}

AudioPanelLayout ComputeAudioPanelLayout(int width, int height, const AudioPanelSizes& sizes)
{
    AudioPanelLayout layout{};
    // Six gaps share the spare height: above the bars, below them and below each of the four rows.
    // With the small sizes and a height of 200, (200 - 76 - 30) / 6 = 15, so the bars span 15 to
    // 45 and the rows start at 60, 94, 128 and 162.
    const int gap = (height - kAudioRowCount * sizes.rowH - sizes.barsH) / 6;
    const int x0 = (width - sizes.barsW) / 2;
    layout.bars = RECT{x0, gap, x0 + sizes.barsW, gap + sizes.barsH};
    int y = layout.bars.bottom + gap;
    for (int i = 0; i < kAudioRowCount; ++i) {
        layout.icon[static_cast<std::size_t>(i)] = RECT{x0, y, x0 + sizes.iconW, y + sizes.iconH};
        const int textLeft = x0 + sizes.iconW + 8 * sizes.scale;
        layout.text[static_cast<std::size_t>(i)] = RECT{textLeft, y, textLeft + sizes.textW, y + sizes.iconH};
        y += sizes.rowH + gap;
    }
    return layout;
}

std::array<std::wstring, kAudioRowCount> AudioRowTexts(const AudioPanelInfo& info)
{
    const std::int64_t rate = std::max<std::int64_t>(info.nSampleRate, 0);
    const std::int64_t bits = std::max<std::int64_t>(info.nBits, 0);
    // The data rate is bytes a second, as the handset showed it (44.1 kHz, 16 bits: 88).
    const std::int64_t kiloBytes = rate * bits / 8 / 1000;
    // Divisions drop the remainder, so 22050 Hz reads "22KHZ". A channel count of 0 or less counts
    // as mono.
    return {info.strTitle, info.strText,
            std::to_wstring(rate / 1000) + L"KHZ " + std::to_wstring(kiloBytes) + L"KBPS",
            info.nChannels > 1 ? L"立体声" : L"单声道"};
}

CAudioInfoPanel::CAudioInfoPanel()
{
    m_sizes = AudioPanelSizesForScreen(::GetDeviceCaps(nullptr, HORZRES));
}

void CAudioInfoPanel::MakeImages()
{
    // Drawn when the panel first shows rather than with the main window: most runs never show it.
    if (m_ilBars.GetImageCount() > 0)
        return;
    const int scale = m_sizes.scale;
    MakeImageList(m_ilIcons, DrawAudioIconsImage(scale), kAudioIconWidth * scale);
    MakeImageList(m_ilBars, DrawAudioBarsImage(scale), kAudioBarsWidth * scale);
}

CAudioInfoPanel::~CAudioInfoPanel() = default;

BOOL CAudioInfoPanel::CreatePanel(CWnd* parent)
{
    const wchar_t* className =
        AfxRegisterWndClass(0, nullptr, static_cast<HBRUSH>(static_cast<CGdiObject*>(GetStockObject(BLACK_BRUSH))));
    // The negative height asks for a character height: 12 pixels for small rows of 19, 24 for
    // large rows of 38.
    if (m_font.IsEmpty())
        m_font.CreateFontW(-(m_sizes.rowH * 12 / 19), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                           ANTIALIASED_QUALITY, 0, ui::FontFaceName());
    return Create(className, L"", WS_CHILD, RECT{0, 0, 0, 0}, parent, 0);
}

void CAudioInfoPanel::Start(AudioPanelInfo info)
{
    m_info = std::move(info);
    MakeImages();
    ShowWindow(SW_SHOW);
    // Setting a timer whose id is already running replaces it, so a second Start does not double
    // the pace.
    SetTimer(TIMER_AUDIO_BARS, kAudioBarsPeriodMs);
    m_bAnimating = true;
    m_strRow = AudioRowTexts(m_info);
    // Comes after the row texts are set, so the repaint shows the new ones.
    Invalidate(TRUE);
}

void CAudioInfoPanel::StopAnimation()
{
    if (m_hWnd)
        KillTimer(TIMER_AUDIO_BARS);
    // m_nBarPicture is left alone, so the next Start carries on from the picture that was due.
    m_bAnimating = false;
}

void CAudioInfoPanel::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    m_layout = ComputeAudioPanelLayout(cx, cy, m_sizes);
}

void CAudioInfoPanel::OnTimer(UINT_PTR id)
{
    if (m_pBarsDC && m_pBarsDC->IsValid()) {
        // The picture is drawn with a mask, so without this fill the previous one would show
        // through its transparent parts.
        m_pBarsDC->FillSolidRect(0, 0, m_pBarsDC->Width(), m_pBarsDC->Height(), RGB(0, 0, 0));
        m_ilBars.Draw(m_pBarsDC.get(), m_nBarPicture, POINT{0, 0}, ILD_NORMAL);
        InvalidateRect(&m_layout.bars, FALSE);
        m_nBarPicture = (m_nBarPicture + 1) % kAudioPictureCount;
    }
    CWnd::OnTimer(id);
}

void CAudioInfoPanel::OnPaint()
{
    CPaintDC dc(this);
    MakeImages();
    if (!m_pBarsDC)
        m_pBarsDC = std::make_unique<COffscreenDC>(m_sizes.barsW, m_sizes.barsH);
    RECT overlap{};
    const RECT& bars = m_layout.bars;
    if (m_pBarsDC->IsValid() && IntersectRect(&overlap, &dc.m_ps.rcPaint, &bars))
        dc.BitBlt(bars.left, bars.top, bars.right - bars.left, bars.bottom - bars.top, m_pBarsDC.get(), 0, 0, SRCCOPY);
    CFont* oldFont = m_font.IsEmpty() ? nullptr : dc.SelectObject(&m_font);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(kTextColour);
    for (int i = 0; i < kAudioRowCount; ++i) {
        const auto row = static_cast<std::size_t>(i);
        m_ilIcons.Draw(&dc, i, POINT{m_layout.icon[row].left, m_layout.icon[row].top}, ILD_NORMAL);
        // DrawTextW takes a pointer it may write through, so it gets a copy of the layout's
        // rectangle. DT_NOPREFIX keeps an "&" in a title as it is.
        RECT text = m_layout.text[row];
        dc.DrawTextW(m_strRow[row], &text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    if (oldFont)
        dc.SelectObject(oldFont);
}

void CAudioInfoPanel::OnDestroy()
{
    // A window created again gets a new DC from its first OnPaint.
    m_pBarsDC.reset();
    CWnd::OnDestroy();
}

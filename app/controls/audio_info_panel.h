#pragma once
// The view's panel for a play without pictures: animated level bars over four rows, each an icon
// and a text (title, description, sample rate with data rate, mono or stereo).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "port/ui/afx.h"

class COffscreenDC;

// What the panel shows, handed over by value. Texts come from the server or a file: any length.
struct AudioPanelInfo {
    std::int32_t nSampleRate = 0;
    std::int32_t nBits = 0;
    std::int32_t nChannels = 0;
    std::wstring strTitle;
    std::wstring strText;
};

inline constexpr UINT TIMER_AUDIO_BARS = 100;
inline constexpr UINT kAudioBarsPeriodMs = 300;
inline constexpr int kAudioRowCount = 4;

struct AudioPanelSizes {
    int barsW, barsH;
    int iconW, iconH;
    int textW;
    int rowH;
    int scale;  // of the pictures: 1 small, 2 large
};
// Small below 480 pixels of screen width, else large.
AudioPanelSizes AudioPanelSizesForScreen(int screenWidth);

struct AudioPanelLayout {
    RECT bars;
    std::array<RECT, kAudioRowCount> icon;
    std::array<RECT, kAudioRowCount> text;
};
AudioPanelLayout ComputeAudioPanelLayout(int width, int height, const AudioPanelSizes& sizes);

// The four rows' texts. Rate and data rate are worked out in 64 bits; values below 0 count as 0.
std::array<std::wstring, kAudioRowCount> AudioRowTexts(const AudioPanelInfo& info);

class CAudioInfoPanel : public CWnd {
public:
    CAudioInfoPanel();
    ~CAudioInfoPanel() override;

    // Creates the panel, hidden, as a child of `parent`.
    BOOL CreatePanel(CWnd* parent);
    // Shows the panel with `info` and starts the level bars.
    void Start(AudioPanelInfo info);
    // The bars keep their last picture.
    void StopAnimation();

    const std::array<std::wstring, kAudioRowCount>& RowTexts() const { return m_strRow; }
    const AudioPanelLayout& Layout() const { return m_layout; }
    const AudioPanelSizes& Sizes() const { return m_sizes; }
    // The level-bar picture the next timer draws.
    int NextBarPicture() const { return m_nBarPicture; }
    bool IsAnimating() const { return m_bAnimating; }

protected:
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

private:
    void MakeImages();

    AudioPanelSizes m_sizes{};
    AudioPanelLayout m_layout{};
    std::array<std::wstring, kAudioRowCount> m_strRow;
    CImageList m_ilIcons;
    CImageList m_ilBars;
    std::unique_ptr<COffscreenDC> m_pBarsDC;
    AudioPanelInfo m_info;
    int m_nBarPicture = 0;
    bool m_bAnimating = false;
    CFont m_font;
};

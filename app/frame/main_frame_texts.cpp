/*
 * Turns play positions, percentages and speeds into the wide strings the main window shows. The
 * numbers go through Format, which prints them with a narrow printf and widens the result; Chinese
 * labels and the arrow are joined on as wide literals. PositionTimeText picks the form from the
 * frame's state and leaves the digits to FormatPlayTime. No state is kept between calls.
 */
#include "app/frame/main_frame_texts.h"

#include <cstdio>
#include <string>

namespace {

// printf-style formatting of one number into a string sized for it.
template <class... Args>
std::wstring Format(const char* format, Args... args)
{
    // This pass only measures: the length excludes the terminator, and an empty or failed result
    // ends in an empty string.
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(length));
    // Widening char by char holds for ASCII only, so other characters must stay out of the format.
    return std::wstring(text.begin(), text.end());
}

}  // namespace

std::wstring FormatPlayTime(int positionMs, int totalSec)
{
    const int seconds = positionMs > 0 ? positionMs / 1000 : 0;
    // Minutes stay unfolded up to 99:59; from 100 minutes on both times show hours, so that
    // they keep a length the control panel can hold and read alike.
    constexpr int kHoursFrom = 100 * 60;
    // Either time can switch both: 5 s of 6000 s reads 0:00:05/1:40:00.
    const bool hours = seconds >= kHoursFrom || totalSec >= kHoursFrom;
    const auto format = [hours](int s) {
        return hours ? Format("%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60) : Format("%02d:%02d", s / 60, s % 60);
    };
    std::wstring text = format(seconds);
    if (totalSec > 0)
        text += L"/" + format(totalSec);
    return text;
}

std::wstring FormatBufferPercent(float percent)
{
    if (percent >= 100.0f)
        return Format("%02.0f%%", 100.0);
    return Format("%02.1f%%", static_cast<double>(percent));
}

std::wstring FormatDownloadProgress(int downloadPhase, float percent)
{
    const wchar_t* label = downloadPhase == 1 ? L"获取视频分段包:" : L"获取视频头:";
    return label + Format(percent >= 100.0f ? "%02.1f%%" : "%02.2f%%", static_cast<double>(percent));
}

std::wstring FormatSpeed(float kilobytesPerSecond)
{
    return Format(kilobytesPerSecond >= 100.0f ? "%02.1f" : "%02.2f", static_cast<double>(kilobytesPerSecond)) +
           L"kb/s\u2193";
}

std::wstring PositionTimeText(const MainFrameState& state, int positionMs)
{
    const bool online = state.m_nPlayKind == PLAY_KIND_ONLINE;
    // m_nDuration is in ms; below 1000 it becomes 0 s and the "/total" part is left out.
    if (state.IsLocalPlay() || (online && state.m_stCurMedia.mode == MEDIA_MODE_PROGRESSIVE))
        return FormatPlayTime(positionMs, state.m_nDuration / 1000);
    if (online && state.m_stCurMedia.mode == MEDIA_MODE_LIVE)
        return (state.IsSoundOnlyItem() ? L" 电台 - " : L" 直播 - ") + FormatPlayTime(positionMs, 0) + L" ";
    return {};
}

/*
 * Does the arithmetic of seeking by time: the slider range, the arrow steps, the shown text and
 * the final target. Slider values are whole seconds and seek positions are ms; wide values are
 * clamped before they are narrowed to int. TimeSeekTarget applies the play's own limits to the
 * chosen time.
 */
#include "app/frame/time_seek_rules.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kTailSec = 10;
constexpr int kArrowExtraSec = 4;
constexpr int kMinLeftSec = 9;
constexpr int kMinTargetMs = 3000;
constexpr int kPartialLimitMs = 450000;
constexpr int kPartialTargetMs = 390000;

int ClampToInt(std::int64_t value)
{
    // Negative values become 0, which turns the -1 of a missing duration into an empty range.
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT32_MAX));
}

}  // namespace

TimeSeekRange ComputeTimeSeekRange(std::int64_t durationMs, std::int64_t positionMs)
{
    TimeSeekRange range;
    const std::int64_t durationSec = std::max<std::int64_t>(durationMs, 0) / 1000;
    range.durationSec = ClampToInt(durationSec);
    // A short clip keeps a second before its end instead of ten.
    range.maxSec = ClampToInt(durationSec > kTailSec ? durationSec - kTailSec : durationSec - 1);
    range.pageSec = std::max(1, ClampToInt(durationSec / 10));
    // Needs maxSec from above as its upper bound.
    range.posSec = std::clamp(ClampToInt(positionMs / 1000), 0, range.maxSec);
    return range;
}

int TimeSeekArrowExtra(int positionSec, bool right, int durationSec)
{
    const std::int64_t s = positionSec;
    // With the slider's own step done, 14 goes on to 10, but 13 stays because 9 is not above the
    // limit.
    if (!right)
        return s - kArrowExtraSec > kMinLeftSec ? positionSec - kArrowExtraSec : positionSec;
    // For a duration of 100 s the limit is 90: 86 moves to 90 and 87 stays.
    return s + kArrowExtraSec <= static_cast<std::int64_t>(durationSec) - kTailSec ? positionSec + kArrowExtraSec
                                                                                    : positionSec;
}

std::wstring TimeSeekText(int positionSec, bool opening)
{
    const int s = std::max(positionSec, 0);
    wchar_t text[48];
    std::swprintf(text, sizeof text / sizeof text[0], opening ? L"<--- %2d分%2d秒--->" : L"<--- %2d分%02d秒--->", s / 60,
                  s % 60);
    return text;
}

int TimeSeekResultMs(int positionSec, std::int64_t durationMs)
{
    // Widened before multiplying, as int would overflow from 2147484 s on.
    std::int64_t ms = static_cast<std::int64_t>(std::max(positionSec, 0)) * 1000;
    if (durationMs > 0)
        ms = std::min(ms, durationMs);
    return ClampToInt(ms);
}

int TimeSeekTarget(int chosenMs, bool canSeekAnywhere, int durationMs)
{
    int target = std::max(chosenMs, 0);
    // 450000 itself is kept; 450001 becomes 390000.
    if (!canSeekAnywhere && target > kPartialLimitMs)
        target = kPartialTargetMs;
    if (target < kMinTargetMs)
        target = kMinTargetMs;
    // Applied last so the end wins over the 3 s minimum: a 2000 ms clip gives 2000.
    if (durationMs > 0)
        target = std::min(target, durationMs);
    return target;
}

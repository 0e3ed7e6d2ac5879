#pragma once
// The time-seek dialog's arithmetic, apart from its window: the slider's range in whole seconds,
// the extra steps of the arrow keys, the texts and where the frame then seeks.
#include <cstdint>
#include <string>

struct TimeSeekRange {
    int maxSec = 0;   // the range is 0..maxSec
    int pageSec = 1;
    int posSec = 0;   // the opening position, inside the range
    int durationSec = 0;
};

// 0 .. duration - 10 s, a page of a tenth of the duration (at least 1 s). A clip of 10 s or less
// would have no room left: its range ends at its last whole second before the end (0..4 for 5 s,
// 0..9 for 10 s), so the slider still moves a second a step. Without a duration the range is
// 0..0, never a wrapped or negative end; the position is kept inside the range.
TimeSeekRange ComputeTimeSeekRange(std::int64_t durationMs, std::int64_t positionMs);

// The position after the slider's own one-second step of an arrow key: 4 s more while that stays
// above 9 s (left) or not past duration - 10 s (right); otherwise `positionSec` unchanged.
int TimeSeekArrowExtra(int positionSec, bool right, int durationSec);

// "<--- %2d分%2d秒--->" when opening, "<--- %2d分%02d秒--->" after a move.
std::wstring TimeSeekText(int positionSec, bool opening);

// The chosen position in ms: seconds x 1000 in 64 bits, inside 0..duration when it is known.
int TimeSeekResultMs(int positionSec, std::int64_t durationMs);

// Where the frame seeks for a chosen time: not before 3 s; 390 s instead of anything past 450 s
// while the play cannot seek anywhere; never past the end when the duration is known.
int TimeSeekTarget(int chosenMs, bool canSeekAnywhere, int durationMs);

#pragma once
// Fontconfig reads its configuration and font caches (tens of milliseconds) on a thread of its own
// while Qt connects to the display. The UI thread waits for that thread before it first measures
// or draws text, so that it uses the finished set-up instead of racing it: fontconfig orders its
// set-up with atomics of its own, which nothing outside it (ThreadSanitizer included) can see.

namespace ui::detail {

// Starts the set-up thread, unless one runs; waits for it when it goes.
class FontSetUp {
public:
    FontSetUp();
    ~FontSetUp();
    FontSetUp(const FontSetUp&) = delete;
    FontSetUp& operator=(const FontSetUp&) = delete;
};

// Waits for the running set-up, if any, to end; at once when it has. Called before text is
// measured or drawn.
void AwaitFontSetUp();

}  // namespace ui::detail

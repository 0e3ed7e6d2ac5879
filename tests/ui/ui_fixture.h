#pragma once
// Shared helpers of the port/ui tests: a session per test and a window that records what it gets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "port/ui/afx.h"
#include "port/ui/testing.h"

namespace uitest {

// The task-bar strip above the test windows.
inline constexpr int kTop = 26;

// A test with its own Qt session (message loop, handset screen) at a dpi.
class UiTest : public ::testing::Test {
protected:
    explicit UiTest(int dpi = 96) : m_dpi(dpi) {}
    void SetUp() override
    {
        ui::testing::ScriptMessageBoxes({});
        ui::testing::ScriptPopupMenus({});
        ui::testing::ClearShownMessageBoxes();
        m_session = std::make_unique<ui::testing::Session>(m_dpi);
    }
    void TearDown() override { m_session.reset(); }

    static void Pump(int ms = 0) { ui::testing::ProcessEvents(ms); }
    // Runs the loop until `done` or two seconds passed.
    static bool RunUntil(const std::function<bool()>& done, int timeoutMs = 2000)
    {
        auto thunk = [](void* context) { return (*static_cast<const std::function<bool()>*>(context))(); };
        return ui::testing::RunUntil(thunk, const_cast<std::function<bool()>*>(&done), timeoutMs);
    }

    int m_dpi;
    std::unique_ptr<ui::testing::Session> m_session;
};

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What a window procedure saw, in order.
struct MessageLog {
    std::vector<Received> log;

    int Count(UINT message) const
    {
        int n = 0;
        for (const auto& r : log)
            n += r.message == message;
        return n;
    }
    // The wParam of each message of that number.
    std::vector<UINT> Of(UINT message) const
    {
        std::vector<UINT> out;
        for (const auto& r : log)
            if (r.message == message)
                out.push_back(static_cast<UINT>(r.wParam));
        return out;
    }
    // The order in which the interesting messages came.
    std::vector<UINT> Sequence(std::initializer_list<UINT> interesting) const
    {
        std::vector<UINT> out;
        for (const auto& r : log)
            for (UINT m : interesting)
                if (r.message == m)
                    out.push_back(m);
        return out;
    }
};

// Records every message its window procedure sees, then lets CWnd handle it.
class RecordingWnd : public CWnd, public MessageLog {
public:
    std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> hook;
    COLORREF fill = RGB(0, 0, 255);
    bool postNcDestroyed = false;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        log.push_back({message, wParam, lParam});
        LRESULT result = 0;
        if (hook && hook(message, wParam, lParam, result))
            return result;
        return CWnd::WindowProc(message, wParam, lParam);
    }
    void OnPaint() override
    {
        CPaintDC dc(this);
        RECT client{};
        GetClientRect(&client);
        dc.FillSolidRect(client, fill);
    }
    void PostNcDestroy() override { postNcDestroyed = true; }
};

// A point of a window's client area on the handset screen.
inline POINT OnScreen(const CWnd& window, int x, int y)
{
    POINT p{x, y};
    window.ClientToScreen(&p);
    return p;
}

// The first desktop-window pixel whose corner lies inside a handset pixel, as the screen is shown
// now (not turned). Points are chosen so that no corner falls on a handset pixel's edge.
inline POINT WindowPointOf(POINT handset)
{
    const RECT shown = ui::testing::ShownScreenRect();
    const double scale = static_cast<double>(shown.right - shown.left) / 240.0;
    return POINT{shown.left + static_cast<LONG>(std::ceil(handset.x * scale)),
                 shown.top + static_cast<LONG>(std::ceil(handset.y * scale))};
}

inline COLORREF PixelAt(const std::vector<std::uint32_t>& pixels, int width, int x, int y)
{
    const std::uint32_t argb = pixels[static_cast<std::size_t>(y) * width + x];
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

}  // namespace uitest

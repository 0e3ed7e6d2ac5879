// The emulated screen's settings and the platform calls that ask about it. No Qt here: these work
// without a display (tests of the program's layout logic call them headless).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "port/ui/core/dc.h"
#include "port/ui/core/handset_screen.h"
#include "port/win32/system_info.h"

namespace ui {
namespace {

// The screen settings shared by the functions below, read from the environment on first use and
// then kept for the process. They are atomics because the calls that read them take no lock.
std::once_flag g_dpiOnce;
std::atomic<int> g_dpi{0};
// -1 marks a setting not read yet; 0 could not, since it is DMDO_0, a valid orientation.
std::atomic<int> g_orientation{-1};
std::atomic<bool> g_taskBarHidden{false};

int ReadDpiSetting()
{
    const char* text = std::getenv("TOVALU_SCREEN_DPI");
    if (!text)
        return 96;
    const std::string value(text);
    // Only the two screens exist; any other reading (empty, -1, garbage) is the 96 dpi one.
    if (value == "192")
        return 192;
    return 96;
}

int ReadOrientationSetting()
{
    const char* text = std::getenv("TOVALU_SCREEN_ORIENTATION");
    if (!text)
        return static_cast<int>(DMDO_0);
    const std::string value(text);
    if (value == "90")
        return static_cast<int>(DMDO_90);
    if (value == "270")
        return static_cast<int>(DMDO_270);
    return static_cast<int>(DMDO_0);
}

}  // namespace

int ScreenDpi()
{
    std::call_once(g_dpiOnce, [] {
        if (g_dpi.load() == 0)
            g_dpi = ReadDpiSetting();
    });
    return g_dpi.load();
}

namespace detail {
// A test session may choose the dpi (0: keep the setting).
void OverrideScreenDpi(int dpi)
{
    // Spends the one-time read first, so it cannot run after the choice made here. 96 or 192 is
    // stored, 0 reads the environment again and so drops an earlier override, and other values
    // leave the dpi as it was.
    ScreenDpi();
    if (dpi == 96 || dpi == 192)
        g_dpi = dpi;
    else if (dpi == 0)
        g_dpi = ReadDpiSetting();
}
void SetTaskBarHiddenFlag(bool hidden) { g_taskBarHidden = hidden; }
}  // namespace detail

int ScaleForDpi(int pixelsAt96)
{
    // Adding 48, half of 96, rounds to the nearest pixel: 26 at 192 dpi gives (4992 + 48) / 96 =
    // 52.
    return (pixelsAt96 * ScreenDpi() + 48) / 96;
}

int DisplayOrientation()
{
    int value = g_orientation.load();
    if (value < 0) {
        value = ReadOrientationSetting();
        g_orientation = value;
    }
    return value;
}

void SetDisplayOrientation(int dmdo)
{
    // Other values, DMDO_180 among them, are stored as DMDO_0. The stored value is thus not
    // negative, and DisplayOrientation will not go back to the environment.
    if (dmdo == static_cast<int>(DMDO_90) || dmdo == static_cast<int>(DMDO_270))
        g_orientation = dmdo;
    else
        g_orientation = static_cast<int>(DMDO_0);
}

ScreenMetrics GetScreenMetrics()
{
    ScreenMetrics m{};
    m.dpi = ScreenDpi();
    const bool landscape = DisplayOrientation() != static_cast<int>(DMDO_0);
    // Landscape swaps the two sides before scaling: at 192 dpi it is 640 x 480, portrait 480 x
    // 640.
    m.width = ScaleForDpi(landscape ? 320 : 240);
    m.height = ScaleForDpi(landscape ? 240 : 320);
    m.taskBarHeight = ScaleForDpi(26);
    m.menuBarHeight = ScaleForDpi(26);
    return m;
}

bool IsTaskBarHidden()
{
    return g_taskBarHidden.load();
}

RECT WorkArea()
{
    const ScreenMetrics m = GetScreenMetrics();
    // Only the task bar is taken off, not the menu bar: portrait at 96 dpi gives {0, 26, 240,
    // 320}, or a top of 0 while the task bar is hidden.
    return RECT{0, IsTaskBarHidden() ? 0 : m.taskBarHeight, m.width, m.height};
}

}  // namespace ui

BOOL SystemParametersInfoW(UINT action, UINT param, void* out, UINT)
{
    if (!out)
        return FALSE;
    // Here `param` is the buffer's size in bytes. Longer text is cut so that the terminator still
    // fits: with a four-byte wchar_t, 20 bytes take four characters and the zero.
    auto copyText = [&](const wchar_t* text) {
        const std::size_t capacity = param / sizeof(wchar_t);
        if (capacity == 0)
            return FALSE;
        const std::size_t length = std::min(std::wcslen(text), capacity - 1);
        std::memcpy(out, text, length * sizeof(wchar_t));
        static_cast<wchar_t*>(out)[length] = L'\0';
        return TRUE;
    };
    switch (action) {
    case SPI_GETWORKAREA:
        *static_cast<RECT*>(out) = ui::WorkArea();
        return TRUE;
    case SPI_GETOEMINFO: {
        // The handset's model text: the machine's product name where the system gives one.
        const std::string product = port::MachineProductName();
        // The temporary wstring lives until the whole return expression is done, so its c_str()
        // stays valid during the copy.
        return copyText(product.empty() ? L"Tovalu Linux" : std::wstring(product.begin(), product.end()).c_str());
    }
    case SPI_GETPLATFORMTYPE: return copyText(L"PocketPC");
    default: return FALSE;
    }
}

int GetSystemMetrics(int index)
{
    const ui::ScreenMetrics m = ui::GetScreenMetrics();
    switch (index) {
    case SM_CXSCREEN: return m.width;
    case SM_CYSCREEN: return m.height;
    default: return 0;
    }
}

LONG ChangeDisplaySettingsExW(const wchar_t*, DEVMODEW* mode, HWND, DWORD flags, void*)
{
    // Only the CDS_TEST query is answered; it reports the current orientation if dmFields asks for
    // it and changes no setting.
    if (!mode || !(flags & CDS_TEST))
        return DISP_CHANGE_BADMODE;
    if (mode->dmFields & DM_DISPLAYORIENTATION)
        mode->dmDisplayOrientation = static_cast<DWORD>(ui::DisplayOrientation());
    return DISP_CHANGE_SUCCESSFUL;
}

BOOL SHInitExtraControls()
{
    return TRUE;
}

int GetDeviceCaps(HDC, int index)
{
    const ui::ScreenMetrics m = ui::GetScreenMetrics();
    switch (index) {
    case HORZRES: return m.width;
    case VERTRES: return m.height;
    case LOGPIXELSX:
    case LOGPIXELSY: return m.dpi;
    case BITSPIXEL: return 16;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    // Millimetres from 25.4 per inch, kept in integers as 254 / 10 and rounded down: 240 pixels at
    // 96 dpi and 480 at 192 both give 63.
    case HORZSIZE: return m.width * 254 / (m.dpi * 10);
    case VERTSIZE: return m.height * 254 / (m.dpi * 10);
    case RASTERCAPS: return 0x0001 | 0x0008 | 0x0800;  // RC_BITBLT | RC_BITMAP64 | RC_STRETCHBLT
    default: return 0;
    }
}

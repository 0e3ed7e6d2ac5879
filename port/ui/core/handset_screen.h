#pragma once
// The emulated handset screen: a portrait 240x320 screen at 96 dpi or 480x640 at 192 dpi, chosen
// by the environment setting TOVALU_SCREEN_DPI (96 or 192; anything else, or nothing, is 96), read
// once. Top to bottom: the task-bar strip (the foreground window's title), the work area where the
// frame and its dialogs live, the two-soft-key menu bar at the bottom (part of the work area; the
// frame takes the work area less the menu bar's height).
//
// The screen's pixels are also the port/framework Screen framebuffer (RGB565) that the video
// output nodes draw into. The video area -- the rectangle the video output last drew into
// (port::framework::Screen::VideoArea) -- shows the framebuffer above the frame's own windows and
// beneath menus, dialogs and message boxes. It is repainted on the Screen's repaint callback.
#include "port/ui/core/ui_types.h"

namespace ui {

struct ScreenMetrics {
    int dpi;            // 96 or 192
    int width;          // pixels, as the screen is turned now
    int height;
    int taskBarHeight;  // 26 at 96 dpi
    int menuBarHeight;  // 26 at 96 dpi
};

// The dpi setting (96 or 192), read once from TOVALU_SCREEN_DPI.
int ScreenDpi();
// x pixels at 96 dpi scaled to the screen's dpi.
int ScaleForDpi(int pixelsAt96);
ScreenMetrics GetScreenMetrics();
// The work area: below the task-bar strip to the bottom of the screen (the whole screen while the
// task bar is hidden by SHFullScreen).
RECT WorkArea();
// Whether SHFullScreen has hidden the task-bar strip.
bool IsTaskBarHidden();

// The display orientation (DMDO_0, DMDO_90 or DMDO_270) the screen reports; 0 unless set, by this
// call or by TOVALU_SCREEN_ORIENTATION=0|90|270, before the screen is made. A turned screen is
// landscape (320x240 at 96 dpi).
void SetDisplayOrientation(int dmdo);
int DisplayOrientation();

}  // namespace ui

// ---- Platform calls ---------------------------------------------------------------------------
constexpr UINT SPI_GETWORKAREA = 48;
constexpr UINT SPI_GETPLATFORMTYPE = 257;
constexpr UINT SPI_GETOEMINFO = 258;
// SPI_GETWORKAREA fills a RECT; SPI_GETOEMINFO and SPI_GETPLATFORMTYPE fill wide text of `param`
// bytes. FALSE for other actions.
BOOL SystemParametersInfoW(UINT action, UINT param, void* out, UINT winIni);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
int GetSystemMetrics(int index);

// The display-mode record (only the fields the program reads are meaningful).
constexpr DWORD DM_DISPLAYORIENTATION = 0x00800000;
constexpr DWORD DMDO_0 = 0;
constexpr DWORD DMDO_90 = 1;
constexpr DWORD DMDO_180 = 2;
constexpr DWORD DMDO_270 = 4;
constexpr DWORD CDS_TEST = 0x00000002;
constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_BADMODE = -2;
struct DEVMODEW {
    wchar_t dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    DWORD dmDisplayOrientation;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    BYTE reserved[100];
};
// With CDS_TEST and DM_DISPLAYORIENTATION: fills dmDisplayOrientation with the emulated screen's
// orientation and answers DISP_CHANGE_SUCCESSFUL. Changing the mode is not supported
// (DISP_CHANGE_BADMODE).
LONG ChangeDisplaySettingsExW(const wchar_t* device, DEVMODEW* mode, HWND window, DWORD flags, void* param);

// SHFullScreen flags.
constexpr DWORD SHFS_SHOWTASKBAR = 0x0001;
constexpr DWORD SHFS_HIDETASKBAR = 0x0002;
constexpr DWORD SHFS_SHOWSIPBUTTON = 0x0004;
constexpr DWORD SHFS_HIDESIPBUTTON = 0x0008;
constexpr DWORD SHFS_SHOWSTARTICON = 0x0010;
constexpr DWORD SHFS_HIDESTARTICON = 0x0020;
// Hides or shows the task-bar strip (and the SIP button and start icon, which are drawn in it).
BOOL SHFullScreen(HWND window, DWORD flags);
// Nothing to do here; TRUE.
BOOL SHInitExtraControls();

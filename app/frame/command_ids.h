#pragma once
// Command, resource and timer ids of the application.
#include "port/win32/types.h"

// Resources.
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDB_LOGO = 132;
constexpr UINT IDB_BUSY = 134;
constexpr UINT IDC_VIEW_LIST = 32950;

// Timers.
constexpr UINT TIMER_BUSY_ANIMATION = 100;
constexpr UINT TIMER_MAIN_TICK = 120;

// Commands of the menu bar, the options menu, the keys and the control panel.
constexpr UINT ID_RECENT_LIST = 32776;
constexpr UINT ID_SETTINGS = 32777;
constexpr UINT ID_HELP_MANUAL = 32780;
constexpr UINT ID_TRAFFIC_STATS = 32782;
constexpr UINT ID_TRAFFIC_RESET = 32785;
constexpr UINT ID_RECOMMEND_FRIEND = 32789;
constexpr UINT ID_CHECK_UPDATE = 32790;
constexpr UINT ID_ABOUT = 32791;
constexpr UINT ID_EXIT = 32792;
constexpr UINT ID_VIDEO_NAVIGATION = 32793;
constexpr UINT ID_FULL_SCREEN = 32797;
constexpr UINT ID_STOP_PLAY = 32798;
constexpr UINT ID_MUTE = 32803;
constexpr UINT ID_UNMUTE = 32804;
constexpr UINT ID_LOCAL_PLAY = 32806;
constexpr UINT ID_PLAYBACK_SEPARATOR = 32807;
constexpr UINT ID_EPISODE_LIST = 32808;
constexpr UINT ID_UPDATE_RECOMMEND = 32810;
constexpr UINT ID_VIDEO_SEARCH = 32811;
constexpr UINT ID_PLAY = 32900;
constexpr UINT ID_PAUSE = 32901;
constexpr UINT ID_STOP = 32902;
constexpr UINT ID_CANCEL_PLAY = 32903;
constexpr UINT ID_MAIN_OPTIONS = 32904;
constexpr UINT ID_OPEN_FILE = 33901;
constexpr UINT ID_PREV_FILE = 33916;
constexpr UINT ID_NEXT_FILE = 33917;

// The states of the menu bar's second button (SetStateButton).
enum StateButton : int {
    STATE_BUTTON_IDLE = 1,
    STATE_BUTTON_READY = 2,
    STATE_BUTTON_PLAYING = 3,
    STATE_BUTTON_BUSY = 5,
};

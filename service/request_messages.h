#pragma once
// The window messages the service requests post to the main window. The numbers are fixed: the
// main window meets the requests only through them. A posted message carries values or an owned
// copy, never a pointer into a request's buffers.
#include "port/win32/types.h"

// The update request: WM_UPDATE_RESULT's lParam is the result code.
constexpr UINT WM_UPDATE_RESULT = 0xBDF;
constexpr UINT WM_UPDATE_PROGRESS = 0xBE0;
// The hot-list and seed-statistics requests; lParam is the reply size (traffic).
constexpr UINT WM_SERVICE_REPLY = 0xBE3;
constexpr UINT WM_SEEDSTAT_FAILED = 0xBE4;
constexpr UINT WM_LIST_FAILED = 0xBE6;
// The seed-file request; lParam is the traffic.
constexpr UINT WM_SEED_READY = 0xBE7;
constexpr UINT WM_SEED_FAILED = 0xBE8;

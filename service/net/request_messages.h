#pragma once
// The window messages the service requests post to the main window. The numbers are fixed: the
// main window meets the requests only through them. A posted message carries values or an owned
// copy, never a pointer into a request's buffers.
#include "port/win32/types.h"

// The update request. WM_UPDATE_RESULT: wParam the package bytes received so far (0 for a check),
// lParam the UpdateResult. WM_UPDATE_PROGRESS: wParam the package's total bytes, lParam the bytes
// received so far.
constexpr UINT WM_UPDATE_RESULT = 0xBDF;
constexpr UINT WM_UPDATE_PROGRESS = 0xBE0;
// The hot-list and seed-statistics requests. WM_SERVICE_REPLY: wParam 0, lParam the reply's length
// (traffic); the reply itself waits in the catalogue. WM_SEEDSTAT_FAILED: 0 and 0.
// WM_LIST_FAILED: wParam 0, lParam the reply's length when the service listed nothing (NUM 0),
// 0 when the request failed.
constexpr UINT WM_SERVICE_REPLY = 0xBE3;
constexpr UINT WM_SEEDSTAT_FAILED = 0xBE4;
constexpr UINT WM_LIST_FAILED = 0xBE6;
// The seed-file request. WM_SEED_READY: wParam an owned std::wstring with the saved file's path
// (PostOwnedCopy; take it with TakeMessageCopy<std::wstring>), lParam the bytes received.
// WM_SEED_FAILED: 0 and 0.
constexpr UINT WM_SEED_READY = 0xBE7;
constexpr UINT WM_SEED_FAILED = 0xBE8;

#pragma once
// Integer and handle types with the handset platform's names, so code written against its
// interfaces reads the same here. Only the types the program uses are defined.
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using BOOL = int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A window handle is an id into the table of live windows; it is never dereferenced.
struct HWND__;
using HWND = HWND__*;

// A registry key handle: a predefined root or an id into the table of open keys.
struct HKEY__;
using HKEY = HKEY__*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

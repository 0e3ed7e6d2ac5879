#pragma once
// The socket layer's start and stop. Linux sockets need neither; the calls keep the program's
// pairing of starts and stops, and count them so the shut-down order can be checked.
#include <cstdint>

#include "port/win32/types.h"

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
};

constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAVERNOTSUPPORTED = 10092;

constexpr WORD MAKEWORD(BYTE low, BYTE high)
{
    return static_cast<WORD>(low | (static_cast<WORD>(high) << 8));
}

// 0 on success; WSAVERNOTSUPPORTED for a version below 1.1.
int WSAStartup(WORD version, WSADATA* data);
// 0 on success; WSANOTINITIALISED when there was no start left to stop.
int WSACleanup();

namespace port {

struct SocketLayerCounts {
    std::int64_t starts = 0;
    std::int64_t stops = 0;
};

// Successful starts and stops since the process began.
SocketLayerCounts SocketLayerCalls();

}  // namespace port

#pragma once
// The tick count: milliseconds from a steady clock, or from a source that tests move by hand.
#include <atomic>
#include <cstdint>

#include "port/win32/types.h"

namespace port {

class TickSource {
public:
    virtual ~TickSource() = default;
    virtual std::uint64_t NowMs() const = 0;
};

// A clock that only moves when told to; safe to read from any thread.
class FakeTickSource : public TickSource {
public:
    explicit FakeTickSource(std::uint64_t startMs = 0) : m_nowMs(startMs) {}
    std::uint64_t NowMs() const override { return m_nowMs.load(); }
    void Advance(std::uint64_t ms) { m_nowMs += ms; }
    void Set(std::uint64_t ms) { m_nowMs = ms; }

private:
    std::atomic<std::uint64_t> m_nowMs;
};

// Installs the source the tick count reads; null restores the steady clock. The caller keeps the
// source alive while it is installed.
void SetTickSource(const TickSource* source);

// Milliseconds on the installed source, 64 bits wide.
std::uint64_t TickNowMs();

// Installs a source for the life of a scope (tests).
class ScopedTickSource {
public:
    explicit ScopedTickSource(const TickSource& source) { SetTickSource(&source); }
    ~ScopedTickSource() { SetTickSource(nullptr); }
    ScopedTickSource(const ScopedTickSource&) = delete;
    ScopedTickSource& operator=(const ScopedTickSource&) = delete;
};

}  // namespace port

// Milliseconds since the clock's start; wraps after about 49.7 days as the platform's count does.
DWORD GetTickCount();

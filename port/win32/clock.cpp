#include "port/win32/clock.h"

#include <chrono>

#include "port/win32/never_destroyed.h"

namespace port {
namespace {

class SteadyTickSource : public TickSource {
public:
    std::uint64_t NowMs() const override
    {
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

const SteadyTickSource& SteadySource()
{
    // Never destroyed: a network thread that a stop left winding down may still ask the time
    // while the process exits.
    static const NeverDestroyed<SteadyTickSource> source;
    return source.Get();
}

std::atomic<const TickSource*> g_tickSource{nullptr};

}  // namespace

void SetTickSource(const TickSource* source)
{
    g_tickSource.store(source);
}

std::uint64_t TickNowMs()
{
    const TickSource* source = g_tickSource.load();
    return source ? source->NowMs() : SteadySource().NowMs();
}

}  // namespace port

DWORD GetTickCount()
{
    return static_cast<DWORD>(port::TickNowMs());
}

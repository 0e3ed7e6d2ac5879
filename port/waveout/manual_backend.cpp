/*
 * Supplies a backend whose start always succeeds and whose stop has nothing to end, since it keeps
 * no thread or queue.
 */
#include "port/waveout/backend.h"

namespace port::waveout {
namespace {

class ManualBackend : public WaveBackend {
public:
    bool Start(const WAVEFORMATEX&, WaveQueue&, VolumeSource, std::string&) override { return true; }
    void Stop() override {}
};

}  // namespace

std::unique_ptr<WaveBackend> MakeManualBackend()
{
    return std::make_unique<ManualBackend>();
}

}  // namespace port::waveout

#pragma once
// libavcodec's H.264 decoder, one thread, with its assembly or with every CPU flag off.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/h264bench/bench_decoder.h"

struct AVPacket;

namespace h264bench {

// A byte range of the stream, for decoders that take whole access units.
struct AccessUnit {
    const uint8_t* data;
    int size;
};

// The stream cut into access units by libavcodec's H.264 parser, once, before any timing.
class LavcPackets {
public:
    explicit LavcPackets(const std::vector<uint8_t>& stream);
    ~LavcPackets();
    LavcPackets(const LavcPackets&) = delete;
    LavcPackets& operator=(const LavcPackets&) = delete;

    const std::vector<AVPacket*>& packets() const { return m_packets; }
    std::vector<AccessUnit> access_units() const;
    const std::string& failure() const { return m_failure; }

private:
    std::vector<AVPacket*> m_packets;   // owned; reference counted so sending one copies nothing
    std::string m_failure;
};

class LavcDecoder final : public BenchDecoder {
public:
    LavcDecoder(const LavcPackets& packets, bool assembly);
    RunResult run(std::vector<std::string>* md5s) override;

private:
    const LavcPackets& m_packets;
    bool m_assembly;
};

// "libavcodec 59.37.100" for the header line.
std::string lavc_version();

}  // namespace h264bench

#pragma once
// Time limits and caps of the HTTP transport, process-wide so that tests can shorten them.
#include <cstdint>

struct HttpTransportLimits {
    std::uint32_t idleLimitMs = 45000;      // no data for this long fails the wait for a response
    int waitSliceMs = 1000;                 // longest single wait for data; a stop is seen after it
    std::uint32_t connectTimeoutMs = 15000; // connect and each stalled send
    std::uint32_t serviceRequestLimitMs = 90000;  // the whole of a service request, however its bytes trickle
    int maxRetries = 2;                     // fresh attempts after a failed step
    int maxRedirects = 5;
    int maxGatewayRepeats = 5;
};

HttpTransportLimits GetHttpTransportLimits();
void SetHttpTransportLimits(const HttpTransportLimits& limits);

// Installs limits for the life of a scope and restores the earlier ones (tests).
class ScopedHttpTransportLimits {
public:
    explicit ScopedHttpTransportLimits(const HttpTransportLimits& limits) : m_saved(GetHttpTransportLimits())
    {
        SetHttpTransportLimits(limits);
    }
    ~ScopedHttpTransportLimits() { SetHttpTransportLimits(m_saved); }
    ScopedHttpTransportLimits(const ScopedHttpTransportLimits&) = delete;
    ScopedHttpTransportLimits& operator=(const ScopedHttpTransportLimits&) = delete;

private:
    HttpTransportLimits m_saved;
};

#include "media/playback/wave_audio_output.h"

#include <algorithm>
#include <cstdint>

#include <utility>

#include "platform/msg_listener.h"
#include "port/waveout/control.h"
#include "port/win32/clock.h"

namespace {

// Above this many buffers the device collects only half before playing (the caller passes the
// frame rate).
constexpr int kMaxQueuedBeforeHalving = 24;

}  // namespace

CWaveAudioOutput::CWaveAudioOutput(HWND, CMsgListener* listener) : m_listener(listener) {}

CWaveAudioOutput::~CWaveAudioOutput()
{
    Close();
    // A callback of the closed device may still be running; it reaches this object.
    port::WaitForWaveOutCallbacks();
}

void CWaveAudioOutput::WaveOutCallback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    if (message != MM_WOM_DONE)
        return;
    auto* self = reinterpret_cast<CWaveAudioOutput*>(instance);
    if (self->m_listener)
        self->m_listener->OnMessage(MSG_AUDIO_DONE, nullptr, 0, 0, nullptr);
}

bool CWaveAudioOutput::Open(int sampleRate, int channels, int bitsPerSample, double, int maxQueued)
{
    CAutoLock guard(m_lock);
    // The clock reads the first written buffer's time, also before playing starts.
    m_rebasePending = true;
    m_clockBase = 0;
    m_clockRunning = false;
    m_played = false;
    m_holdAtSoundEnd = false;
    m_maxQueued = maxQueued > kMaxQueuedBeforeHalving ? maxQueued / 2 : maxQueued;
    if (m_maxQueued < 1)
        m_maxQueued = 1;
    // The same format plays on; another sample rate needs the device opened anew.
    if (m_device && m_channels == channels && m_sampleRate == sampleRate && m_bitsPerSample == bitsPerSample)
        return true;
    if (channels <= 0 || sampleRate <= 0 || (bitsPerSample != 8 && bitsPerSample != 16))
        return false;
    Close();
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_bitsPerSample = bitsPerSample;
    m_state = Opened;
    if (OpenDevice(WAVE_MAPPER))
        return true;
    // No sound device: play on the null device so the play keeps its clock.
    if (OpenDevice(port::kNullWaveDeviceId)) {
        m_onNullDevice = true;
        return true;
    }
    m_channels = 0;
    m_state = Closed;
    return false;
}

bool CWaveAudioOutput::OpenDevice(UINT deviceId)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(m_channels);
    format.nSamplesPerSec = static_cast<DWORD>(m_sampleRate);
    format.wBitsPerSample = static_cast<WORD>(m_bitsPerSample);
    format.nBlockAlign = static_cast<WORD>(m_channels * m_bitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.cbSize = 0;
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, deviceId, &format, &CWaveAudioOutput::WaveOutCallback,
                    reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return false;
    m_device = device;
    m_onNullDevice = deviceId == port::kNullWaveDeviceId;
    return true;
}

void CWaveAudioOutput::Close()
{
    CAutoLock guard(m_lock);
    if (m_device) {
        ReclaimLocked();
        waveOutReset(m_device);
        ReleaseAllLocked();
        waveOutClose(m_device);
        m_state = Closed;
    }
    m_device = nullptr;
    m_channels = 0;
    m_sampleRate = 0;
    m_clockRunning = false;
    m_played = false;
    m_holdAtSoundEnd = false;
}

void CWaveAudioOutput::ReleaseAllLocked()
{
    for (Buffer& buffer : m_buffers)
        waveOutUnprepareHeader(m_device, &buffer.header, sizeof(WAVEHDR));
    m_buffers.clear();
}

bool CWaveAudioOutput::MoveToNullDevice()
{
    if (m_onNullDevice || !m_device)
        return false;
    waveOutReset(m_device);
    ReleaseAllLocked();
    waveOutClose(m_device);
    m_device = nullptr;
    if (!OpenDevice(port::kNullWaveDeviceId))
        return false;
    // The new device collects afresh and the clock restarts from its first buffer; until then it
    // stands where the sound stopped.
    m_state = Flushed;
    if (m_clockRunning)
        m_clockBase = static_cast<int>(PositionLocked());
    m_clockRunning = false;
    m_rebasePending = true;
    return true;
}

int CWaveAudioOutput::GetQueuedCount()
{
    CAutoLock guard(m_lock);
    return static_cast<int>(m_buffers.size());
}

bool CWaveAudioOutput::WriteToDevice(Buffer& buffer)
{
    buffer.header.lpData = reinterpret_cast<char*>(buffer.data.data());
    buffer.header.dwBufferLength = static_cast<DWORD>(buffer.data.size());
    if (waveOutPrepareHeader(m_device, &buffer.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
        return false;
    if (waveOutWrite(m_device, &buffer.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(m_device, &buffer.header, sizeof(WAVEHDR));
        return false;
    }
    return true;
}

bool CWaveAudioOutput::Write(PcmBuffer data, int timeMs)
{
    CAutoLock guard(m_lock);
    if (!m_device || data.empty())
        return false;
    if (m_state == Opened || m_state == Flushed) {
        // Collect buffers without playing until enough are queued.
        waveOutPause(m_device);
        m_state = Prebuffering;
    }
    const std::size_t bytes = data.size();
    Buffer& buffer = m_buffers.emplace_back();
    buffer.data = std::move(data);
    buffer.timeMs = timeMs;
    if (!WriteToDevice(buffer)) {
        m_buffers.pop_back();
        // A failing device would refuse every later block and stall the play.
        MoveToNullDevice();
        return static_cast<int>(m_buffers.size()) < m_maxQueued;
    }
    m_bytesWritten += bytes;
    if (m_holdAtSoundEnd) {
        m_holdAtSoundEnd = false;
        // The clock waited at the end of the sound: a device played dry plays this buffer now,
        // and the clock runs from its time. Sound still queued plays first, and the clock runs
        // on through it as before.
        ReclaimLocked();
        if (m_buffers.size() == 1 && !m_rebasePending) {
            m_clockBase = timeMs;
            m_clockStart = GetTickCount();
            m_clockRunning = m_state == Playing;
        }
    }
    const std::int64_t bytesPerSecond = static_cast<std::int64_t>(m_sampleRate) * m_channels * m_bitsPerSample / 8;
    if (bytesPerSecond > 0)
        m_writtenEndMs = timeMs + static_cast<std::int64_t>(bytes) * 1000 / bytesPerSecond;
    // The clock is set to the first buffer before playing may start it: with room for one buffer
    // only, the first buffer also starts the device. A device already playing (resumed before
    // this buffer came) plays it at once, and the clock runs from it.
    if (m_rebasePending) {
        m_rebasePending = false;
        m_clockBase = m_buffers.front().timeMs;
        m_clockStart = GetTickCount();
        m_clockRunning = m_state == Playing;
    }
    if (m_clockRunning)
        m_played = true;
    if (m_state == Prebuffering && static_cast<int>(m_buffers.size()) >= m_maxQueued)
        StartPlaying();
    return static_cast<int>(m_buffers.size()) < m_maxQueued;
}

void CWaveAudioOutput::StartClockAtOldest()
{
    if (!m_buffers.empty())
        m_clockBase = m_buffers.front().timeMs;
    m_clockStart = GetTickCount();
    m_clockRunning = true;
    m_played = true;
}

void CWaveAudioOutput::StartPlaying()
{
    StartClockAtOldest();
    m_state = Playing;
    waveOutRestart(m_device);
}

void CWaveAudioOutput::Reclaim()
{
    CAutoLock guard(m_lock);
    ReclaimLocked();
}

void CWaveAudioOutput::ReclaimLocked()
{
    bool reclaimed = false;
    while (!m_buffers.empty() && (WaveHeaderFlags(m_buffers.front().header) & WHDR_DONE)) {
        waveOutUnprepareHeader(m_device, &m_buffers.front().header, sizeof(WAVEHDR));
        m_buffers.pop_front();
        reclaimed = true;
    }
    if (!reclaimed || m_buffers.empty())
        return;
    m_clockBase = m_buffers.front().timeMs;
    // The clock only runs while the device plays; a reclaim while paused must not restart it.
    if (m_state == Playing) {
        m_clockStart = GetTickCount();
        m_clockRunning = true;
    }
}

std::int64_t CWaveAudioOutput::PositionLocked() const
{
    if (!m_clockRunning)
        return m_clockBase;
    std::int64_t position = static_cast<std::int64_t>(m_clockBase) + (GetTickCount() - m_clockStart);
    if (m_holdAtSoundEnd)
        position = std::min(position, std::max<std::int64_t>(m_writtenEndMs, m_clockBase));
    return std::min<std::int64_t>(position, INT32_MAX);
}

int CWaveAudioOutput::GetPosition()
{
    CAutoLock guard(m_lock);
    return static_cast<int>(PositionLocked());
}

std::optional<int> CWaveAudioOutput::GetPlayedPosition()
{
    CAutoLock guard(m_lock);
    if (!m_device || !m_played)
        return std::nullopt;
    // Played out with nothing after it: silence, so what was heard last is where the sound ended.
    return static_cast<int>(std::min(PositionLocked(), m_writtenEndMs));
}

void CWaveAudioOutput::Pause()
{
    CAutoLock guard(m_lock);
    // A pause while collecting, or before the first buffer (at the start of a play or after a
    // flush), must also keep the device from starting on its own.
    if ((m_state != Playing && m_state != Prebuffering && m_state != Opened && m_state != Flushed) || !m_device)
        return;
    m_clockBase = static_cast<int>(PositionLocked());
    m_clockRunning = false;
    m_state = Paused;
    waveOutPause(m_device);
}

void CWaveAudioOutput::Resume()
{
    CAutoLock guard(m_lock);
    if (!m_device)
        return;
    if (m_state == Prebuffering) {
        if (!m_buffers.empty())
            m_clockBase = m_buffers.front().timeMs;
    } else if (m_state == Paused || m_state == Flushed) {
        if (!m_buffers.empty() && m_state == Flushed)
            m_clockBase = m_buffers.front().timeMs;
    } else {
        return;
    }
    m_clockStart = GetTickCount();
    m_clockRunning = true;
    // Without a buffer yet, the clock starts again at the first one written (re-base pending).
    if (!m_buffers.empty())
        m_played = true;
    m_state = Playing;
    waveOutRestart(m_device);
}

void CWaveAudioOutput::StartPrebuffered()
{
    CAutoLock guard(m_lock);
    if (m_device && m_state == Prebuffering && !m_buffers.empty())
        StartPlaying();
}

void CWaveAudioOutput::Flush()
{
    CAutoLock guard(m_lock);
    if (!m_device)
        return;
    // The reset is synchronous: afterwards every buffer is out of the device and may go.
    waveOutReset(m_device);
    ReleaseAllLocked();
    m_state = Flushed;
    m_clockBase = 0;
    m_clockRunning = false;
    m_played = false;
    m_holdAtSoundEnd = false;
    m_rebasePending = true;
}

void CWaveAudioOutput::HoldClockAtSoundEnd()
{
    CAutoLock guard(m_lock);
    m_holdAtSoundEnd = true;
}

CWaveAudioOutput::State CWaveAudioOutput::GetState()
{
    CAutoLock guard(m_lock);
    return m_state;
}

int CWaveAudioOutput::MaxQueued()
{
    CAutoLock guard(m_lock);
    return m_maxQueued;
}

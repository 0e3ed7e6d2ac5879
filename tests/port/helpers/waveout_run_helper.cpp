// One run that plays twice through the SDL wave-out device, for the tests that read what a run
// prints on stderr: waveout_run_helper. Exit 0 when both opens gave a device, else 1.
#include "port/waveout/control.h"
#include "port/waveout/waveout.h"

int main()
{
    port::SetWaveBackend(port::WaveBackendKind::Sdl);
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 44100 * 4;
    for (int play = 0; play < 2; ++play) {
        HWAVEOUT device = nullptr;
        if (waveOutOpen(&device, WAVE_MAPPER, &format, DWORD_PTR{0}, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
            return 1;
        waveOutClose(device);
    }
    return 0;
}

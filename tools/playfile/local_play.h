#pragma once
// One local play through the play session, headless: a stand-in main window polls the session as
// the main timer does; the media source and player decode, the synchroniser paces sound and
// pictures, sound goes to the wave-out device and pictures into the emulated screen. The calling
// thread acts as the main window. A progressive play goes through the session's online branch,
// with a download task that feeds the file at a fixed rate; an online item (a URL) goes through
// the real download task, over HTTP; with a service address the item comes from the service's hot
// list and seed file, through the real requests and stores.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct PlayReport {
    int endCode = -1;
    int durationMs = 0;
    int framesDecoded = 0;
    int framesDrawn = 0;
    // Pictures the synchroniser dropped because they came after their time.
    int latePictures = 0;
    std::uint64_t audioBytes = 0;         // written to the device
    std::uint64_t decodedAudioBytes = 0;  // handed over by the decoder
    int sampleRate = 0;
    int channels = 0;
    int maxAvGapMs = 0;
    bool timedOut = false;
    // From the open to the first picture drawn; -1 without one.
    int firstPictureMs = -1;
    // Progressive plays: bytes handed to the session when the first picture was drawn.
    std::int64_t bytesFedAtFirstPicture = -1;
    // With a seek: pictures drawn after it was carried out, and the media times (ms) of the first
    // picture and the first sound the decoders handed over after it; -1 without one.
    int framesDrawnAfterSeek = 0;
    int firstPictureAfterSeekMs = -1;
    int firstSoundAfterSeekMs = -1;
    // Online plays: segment players that ended (live), bytes received, errors reported on the way,
    // file heads fetched on the side and handed over.
    int playersEnded = 0;
    std::int64_t trafficBytes = 0;
    int errorsReported = 0;
    int headHandOvers = 0;
    // From the user's Stop to the play's end; -1 without a Stop.
    int stopToEndMs = -1;
    // The service road: the step that failed (empty when the item played) and the programmes the
    // hot list brought.
    std::string serviceStep;
    int serviceListItems = 0;
    // The name of the video decoder that ran (empty without a picture stream).
    std::string videoDecoder;
    // The position the session reports, sampled through a play with pictures and held against
    // the time of the picture on screen at the same moment (the seek target from a seek until a
    // picture from there is drawn; the start before the first picture): the samples compared, the
    // largest difference, and the samples left out because the machine fell behind there (the
    // picture on screen was overdue, or pictures came late around them).
    int positionSamples = 0;
    int maxPositionGapMs = 0;
    int positionSamplesSkipped = 0;
    // With a pause: the spread of the positions sampled while paused; -1 without samples.
    int pausedPositionSpreadMs = -1;
    // The position of the last player's end (-1 without one) and the time of the picture on
    // screen at the end (-1 without one).
    int endPositionMs = -1;
    int lastPictureMs = -1;
};

// Events the user's Stop waits for: it comes once every one named has happened.
struct StopEvents {
    bool bytes = false;   // the item's first bytes arrived from the download
    bool played = false;  // a picture was drawn and sound reached the device
    bool head = false;    // a file head fetched on the side was handed to the player
    bool Any() const { return bytes || played || head; }
};

struct PlayOptions {
    std::filesystem::path file;
    std::optional<int> seekMs;
    // The seek is sent this long after the open (not before the stream opened); without it as
    // soon as the stream opened.
    std::optional<int> seekAfterMs;
    // The user's Pause this long after the open, and Play again `pauseForMs` later.
    std::optional<int> pauseAfterMs;
    int pauseForMs = 1000;
    // Plays the file as a progressive online item, fed into a memory stream at this rate
    // (kilobits a second; 0 as fast as it is taken).
    std::optional<int> progressiveKbps;
    // Plays an online item from this URL through the real download task: progressive, or live
    // when `live` is set. `file` is then unused.
    std::optional<std::string> onlineUrl;
    bool live = false;
    // A live play has no end of its own: the user's Stop comes once this many segments were played.
    int liveSegments = 4;
    // The user's Stop this long after the open, when set; with stop events, at the latest.
    std::optional<int> stopAfterMs;
    StopEvents stopOn;
    // Walks the service road at this "host:port" (hot list, first programme's seed file) and
    // plays the programme, progressive or live as its seed file says. `file` is then unused.
    std::optional<std::string> serviceAddress;
};

PlayReport PlayLocalFile(const PlayOptions& options);

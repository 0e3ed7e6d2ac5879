/*
 * Makes the media files the tests play by running the ffmpeg program, each on first request, and
 * keeps them in one temporary directory for the rest of the run. A request goes to FixturePath,
 * which looks the file up in a shared, locked map and otherwise has Make build it. The cut-off
 * files are copied from a whole one, which Make gets through FixturePath again, so the lock must
 * not be held while a file is made. A failed ffmpeg run throws. AMR sound is encoded in memory and
 * touches no file.
 */
#include "tests/media/media_fixtures.h"

#include <opencore-amrnb/interf_enc.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

#include "port/win32/process.h"
#include "tests/support/temp_dir.h"

namespace mediatest {
namespace {

using Args = std::vector<std::string>;

// Two seconds at 15 pictures a second are 30 pictures; with a key picture every 15, one starts
// each second.
const Args kPicture = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=2"};
const Args kSound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};

// ffmpeg applies options to the file named next, so the parts must come as inputs, then codecs,
// then the output. The options put in front keep it from waiting for keyboard input and let it
// overwrite a file.
Args Join(std::initializer_list<Args> parts)
{
    Args all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    for (const Args& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

void RunFfmpeg(const Args& args)
{
    const auto pid = port::StartProcess("ffmpeg", args);
    if (!pid)
        throw std::runtime_error("cannot start ffmpeg");
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(60));
    // No status within the 60 seconds, an end by signal and a non-zero exit code all count as
    // failure. The exit code means something only after WIFEXITED holds, hence the order.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("ffmpeg failed");
}

void CopyPrefix(const std::filesystem::path& from, const std::filesystem::path& to,
                std::size_t bytes)
{
    const std::string data = ReadFileBytes(from);
    std::ofstream out(to, std::ios::binary);
    // A request for more bytes than the file has copies the whole file.
    out.write(data.data(), static_cast<std::streamsize>(std::min(bytes, data.size())));
}

// Where the top-level mdat's payload starts; the file's size when there is none.
std::size_t MdatPayloadOffset(const std::string& bytes)
{
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        // The cast through unsigned char matters: a byte of 0x80 or more would otherwise be
        // sign-extended and spoil the bytes above it.
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
        const std::uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (bytes.compare(at + 4, 4, "mdat") == 0)
            return at + 8;
        // A box can't be smaller than its own 8-byte header, and a size of 0 would keep the walk
        // in place for ever.
        if (size < 8)
            break;
        at += size;
    }
    return bytes.size();
}

// The mutex guards the map, which holds only files that are complete.
struct Store {
    std::mutex mutex;
    testsupport::ScopedTempDir dir;
    std::map<Fixture, std::filesystem::path> made;
};

Store& TheStore()
{
    // Built on first use, and only once even if several threads arrive together; it lives until
    // the program ends.
    static Store store;
    return store;
}

// The baseline profile takes 4:2:0 pictures only, so the pixel format has to be given for the test
// pattern.
const Args kH264 = {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
                    "-g", "15", "-preset", "ultrafast"};
const Args kAacCodec = {"-c:a", "aac", "-b:a", "48k", "-ac", "2"};
const Args kMp3 = {"-c:a", "libmp3lame", "-b:a", "48k", "-ac", "2"};

std::filesystem::path Make(Fixture fixture, const std::filesystem::path& dir)
{
    const std::filesystem::path out = dir / FixtureName(fixture);
    switch (fixture) {
    case Fixture::Mp4MoovFirst:
        // faststart moves the movie header ahead of the media data; without it, as in the next
        // case, the header is written last.
        RunFfmpeg(Join({kPicture, kSound, kH264, kAacCodec, {"-movflags", "+faststart", out}}));
        break;
    case Fixture::Mp4MoovLast:
        RunFfmpeg(Join({kPicture, kSound, kH264, kAacCodec, {out}}));
        break;
    case Fixture::AviMpeg4Mp3:
        RunFfmpeg(Join({kPicture, kSound, {"-c:v", "mpeg4", "-g", "15"}, kMp3, {out}}));
        break;
    case Fixture::FlvKeyframes:
        RunFfmpeg(Join({{"-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=4"},
                        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4"},
                        {"-c:v", "flv", "-g", "8"},
                        {"-c:a", "libmp3lame", "-b:a", "48k", "-ar", "44100", "-ac", "2"},
                        {"-flvflags", "add_keyframe_index", out}}));
        break;
    case Fixture::M4aAudioOnly:
        RunFfmpeg(Join({kSound, kAacCodec, {out}}));
        break;
    case Fixture::M4aMono:
        RunFfmpeg(Join({kSound, {"-c:a", "aac", "-b:a", "32k", "-ac", "1"}, {out}}));
        break;
    case Fixture::Mp4VideoOnly:
        RunFfmpeg(Join({kPicture, kH264, {out}}));
        break;
    case Fixture::Mp3AudioOnly:
        RunFfmpeg(Join({kSound, kMp3, {out}}));
        break;
    case Fixture::AsfWmv:
        RunFfmpeg(Join({kPicture, kSound, {"-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "64k", "-ac", "2", out}}));
        break;
    case Fixture::MkvMpeg4Mp3:
        RunFfmpeg(Join({kPicture, kSound, {"-c:v", "mpeg4", "-g", "15"}, kMp3, {out}}));
        break;
    case Fixture::MkvAc3:
        RunFfmpeg(Join({kPicture, kSound, {"-c:v", "mpeg4", "-c:a", "ac3", "-ac", "2", out}}));
        break;
    case Fixture::Mp4TooFast:
        // The picture lasts half a second, 60 pictures at 120 a second, but the sound lasts two,
        // so the output is cut to the picture's length.
        RunFfmpeg(Join({{"-f", "lavfi", "-i", "testsrc=size=176x144:rate=120:duration=0.5"}, kSound,
                        {"-c:v", "mpeg4", "-t", "0.5"}, kAacCodec, {out}}));
        break;
    case Fixture::FlvTimeJump:
        // From the eleventh picture on, times are 1.5 s later: that picture moves from 0.67 s to
        // 2.17 s, while the sound runs on evenly.
        RunFfmpeg(Join({kPicture, kSound,
                        {"-vf", "setpts='if(gte(N,10),PTS+1.5/TB,PTS)'", "-c:v", "flv", "-g", "8"},
                        kMp3, {out}}));
        break;
    case Fixture::FlvSoundJump:
        // From sound frame 20 on, times are 3,000,000 s later. That is 3,000,000,000 ms, above
        // what a signed 32-bit number holds but below 2^32.
        RunFfmpeg(Join({kPicture, kSound, {"-af", "asetpts='if(gte(N,20),PTS+3000000/TB,PTS)'", "-c:v", "flv"},
                        kMp3, {"-ar", "44100", out}}));
        break;
    case Fixture::Mp4Fragmented:
        RunFfmpeg(Join({kPicture, kSound, kH264, kAacCodec, {"-movflags", "frag_keyframe+empty_moov", out}}));
        break;
    case Fixture::Mp4Truncated: {
        const auto whole = FixturePath(Fixture::Mp4MoovFirst);
        CopyPrefix(whole, out, std::filesystem::file_size(whole) * 6 / 10);
        break;
    }
    case Fixture::Mp4HeadersOnly: {
        const auto whole = FixturePath(Fixture::Mp4MoovFirst);
        // The cut falls right after the mdat's own header, so the file announces media data and
        // holds none of it.
        CopyPrefix(whole, out, MdatPayloadOffset(ReadFileBytes(whole)));
        break;
    }
    case Fixture::Mp4TruncatedNoMoov: {
        const auto whole = FixturePath(Fixture::Mp4MoovLast);
        // The movie header is at the file's end, so the first 60 percent is without it.
        CopyPrefix(whole, out, std::filesystem::file_size(whole) * 6 / 10);
        break;
    }
    }
    return out;
}

}  // namespace

// The extension is more than a label: ffmpeg chooses the container from it, as the commands name
// no output format.
std::string FixtureName(Fixture fixture)
{
    switch (fixture) {
    case Fixture::Mp4MoovFirst: return "moov_first.mp4";
    case Fixture::Mp4MoovLast: return "moov_last.mp4";
    case Fixture::AviMpeg4Mp3: return "mpeg4_mp3.avi";
    case Fixture::FlvKeyframes: return "keyframes.flv";
    case Fixture::M4aAudioOnly: return "audio_only.m4a";
    case Fixture::M4aMono: return "mono.m4a";
    case Fixture::Mp4VideoOnly: return "video_only.mp4";
    case Fixture::Mp3AudioOnly: return "audio_only.mp3";
    case Fixture::AsfWmv: return "wmv2_wmav2.asf";
    case Fixture::MkvMpeg4Mp3: return "mpeg4_mp3.mkv";
    case Fixture::Mp4Truncated: return "truncated.mp4";
    case Fixture::Mp4TruncatedNoMoov: return "truncated_no_moov.mp4";
    case Fixture::Mp4HeadersOnly: return "headers_only.mp4";
    case Fixture::MkvAc3: return "mpeg4_ac3.mkv";
    case Fixture::Mp4TooFast: return "too_fast.mp4";
    case Fixture::FlvTimeJump: return "time_jump.flv";
    case Fixture::FlvSoundJump: return "sound_jump.flv";
    case Fixture::Mp4Fragmented: return "fragmented.mp4";
    }
    return "unknown";
}

void RunFfmpegQuietly(const std::vector<std::string>& args)
{
    RunFfmpeg(Join({args}));
}

std::filesystem::path FixturePath(Fixture fixture)
{
    Store& store = TheStore();
    {
        // The lock covers the lookup only. Make can take minutes and may call this function again,
        // which would deadlock on a mutex that isn't recursive.
        std::lock_guard guard(store.mutex);
        auto it = store.made.find(fixture);
        if (it != store.made.end())
            return it->second;
    }
    const std::filesystem::path path = Make(fixture, store.dir.path());
    std::lock_guard guard(store.mutex);
    // Reached only when Make has returned. After a throw the map has no entry, and the next
    // request tries again.
    store.made[fixture] = path;
    return path;
}

// A file that can't be opened gives an empty string, not an exception.
std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

std::vector<std::uint8_t> EncodeAmrNb(int frames)
{
    constexpr int kSamplesPerFrame = 160;
    void* encoder = Encoder_Interface_init(0);
    std::vector<std::uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        short speech[kSamplesPerFrame];
        // The phase counts on across frames, so the 400 Hz tone has no jump at a frame's edge. At
        // 8000 samples a second one wave is 20 samples, and a frame of 160 is 20 ms.
        for (int i = 0; i < kSamplesPerFrame; ++i)
            speech[i] = static_cast<short>(8000 * std::sin(2 * M_PI * 400 * (f * kSamplesPerFrame + i) / 8000.0));
        unsigned char frame[64];
        const int bytes = Encoder_Interface_Encode(encoder, MR122, speech, frame, 0);
        // Only the bytes the encoder reports are added, not the whole buffer. The result is bare
        // frames, without the header an AMR file starts with.
        out.insert(out.end(), frame, frame + bytes);
    }
    Encoder_Interface_exit(encoder);
    return out;
}

}  // namespace mediatest

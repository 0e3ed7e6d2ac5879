/*
 * Encodes H.264 test clips with the ffmpeg program, takes files apart into coded samples, rebuilds
 * packets or MP4 files from such samples, and runs them through a decoder. A clip is made on first
 * request and remembered for the rest of the process in a store guarded by a mutex. Samples read
 * from a clip can be split into NAL units, changed and joined again, then go to a decoder as
 * packets or into a new MP4. Decoded pictures are kept as MD5 digests with time and size, so runs
 * of different decoders can be compared. A run has to be drained after its last sample to get the
 * pictures the decoder still holds.
 */
#include "tests/media/avc_test_clips.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>

extern "C" {
#include <libavutil/md5.h>
}

#include "media/decode/ffmpeg_decoders.h"
#include "port/win32/process.h"
#include "tests/media/mp4_box_writer.h"
#include "tests/support/temp_dir.h"

namespace mediatest {
namespace {

using Args = std::vector<std::string>;

// The conformance streams live beside the repository.
const std::filesystem::path kConformanceDir =
    std::filesystem::path(__FILE__).parent_path() / "../../../shared/conformance/h264";

// One encoder thread, so the coded bytes do not vary with the number of cores.
const Args kBaseline = {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
                        "-preset", "medium", "-threads", "1"};
// Holds both a second input and output options. ffmpeg applies options to the next file named, so
// this must come after the picture input; otherwise "-c:a aac" would be taken as an option of that
// input.
const Args kAac = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                   "-c:a", "aac", "-b:a", "48k", "-ac", "2"};

// At 25 pictures a second, a duration of "2" gives 50 pictures and "0.4" gives 10.
Args Picture(const std::string& size, const std::string& duration)
{
    return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + duration};
}

// Joins the parts in order into one command line. The last part must end with the output file,
// which is what the failure message names.
void RunFfmpeg(std::initializer_list<Args> parts)
{
    // With -nostdin ffmpeg does not read the terminal of the test run, and -y lets a retry
    // overwrite a file left by a failed attempt.
    Args all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    for (const Args& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    const auto pid = port::StartProcess("ffmpeg", all);
    if (!pid)
        throw std::runtime_error("cannot start ffmpeg");
    // No exit status within 120 seconds, death by a signal and a nonzero exit code all count as
    // failure.
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(120));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("ffmpeg failed on " + all.back());
}

// Returns nothing when a conformance stream is not on this machine, so the caller can tell that
// from an encoding failure, which throws.
std::optional<std::filesystem::path> Make(AvcClipKind kind, const std::filesystem::path& out)
{
    const std::string file = out.string();
    const Args base = Picture("176x144", "2");
    // A key picture at least every 25 pictures, which is once a second here.
    const Args everySecond = {"-g", "25"};
    switch (kind) {
    case AvcClipKind::Base:
        RunFfmpeg({base, kBaseline, everySecond, {file}});
        break;
    case AvcClipKind::Crop320x180:
        // 180 is not a multiple of 16: the coded height is 12 macroblock rows, 192 lines, and the
        // stream crops 12 of them.
        RunFfmpeg({Picture("320x180", "0.8"), kBaseline, {file}});
        break;
    case AvcClipKind::Crop1920x1080:
        // 1080 lines are coded as 1088 with 8 cropped. The second -preset overrides the "medium"
        // in kBaseline, because ffmpeg uses the last value given.
        RunFfmpeg({Picture("1920x1080", "0.4"), kBaseline, {"-preset", "veryfast", file}});
        break;
    case AvcClipKind::Slices4:
        RunFfmpeg({base, kBaseline, everySecond, {"-x264-params", "slices=4", file}});
        break;
    case AvcClipKind::Ref4:
        RunFfmpeg({base, kBaseline, everySecond, {"-x264-params", "ref=4", file}});
        break;
    case AvcClipKind::Keyint10:
        // With scene cut detection off, key pictures fall exactly every 10 pictures: 0, 10, 20, 30
        // and 40 of the 50.
        RunFfmpeg({base, kBaseline, {"-x264-params", "keyint=10:min-keyint=10:scenecut=0", file}});
        break;
    case AvcClipKind::Flv:
    case AvcClipKind::Mkv:
        RunFfmpeg({base, kBaseline, everySecond, {file}});
        break;
    case AvcClipKind::BaseWithSound:
        RunFfmpeg({base, kAac, kBaseline, everySecond, {file}});
        break;
    case AvcClipKind::MainWithSound:
        // Up to two B pictures in a row, so decoding order can differ from display order, which
        // baseline clips do not have.
        RunFfmpeg({base, kAac, {"-c:v", "libx264", "-profile:v", "main", "-pix_fmt", "yuv420p", "-bf", "2", file}});
        break;
    case AvcClipKind::HighWithSound:
        RunFfmpeg({base, kAac, {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", file}});
        break;
    case AvcClipKind::AviWithSound:
        RunFfmpeg({base, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                          "-c:a", "libmp3lame", "-b:a", "48k", "-ac", "2"},
                   kBaseline, everySecond, {file}});
        break;
    case AvcClipKind::ConformanceNonReference:
    case AvcClipKind::ConformanceReferences: {
        const auto source = kConformanceDir /
            (kind == AvcClipKind::ConformanceNonReference ? "BANM_MW_D.264" : "MR1_BT_A.h264");
        if (!std::filesystem::exists(source))
            return std::nullopt;
        // The raw stream carries no container times, so the input rate supplies them. Copying
        // keeps the coded pictures as they are instead of encoding them again.
        RunFfmpeg({{"-framerate", "25", "-i", source.string(), "-c", "copy", file}});
        break;
    }
    }
    return out;
}

// The mutex guards the map and also the making of files in the directory. An empty entry in the
// map means the clip was tried and its source is absent.
struct ClipStore {
    std::mutex mutex;
    testsupport::ScopedTempDir dir;
    std::map<AvcClipKind, std::optional<std::filesystem::path>> made;
};

ClipStore& TheClips()
{
    // Built on the first call, which C++ makes safe between threads, and kept until the process
    // exits, so tests share the clips.
    static ClipStore store;
    return store;
}

// High half of each byte first, so 0x0A becomes "0a".
std::string Hex(const std::uint8_t* bytes, std::size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// av_md5_alloc takes its memory from FFmpeg's allocator, so it must go back through av_free, not
// delete.
struct Md5Deleter {
    void operator()(AVMD5* md5) const { av_free(md5); }
};

}  // namespace

// ffmpeg picks the container from the extension, so it matters here. Names must also differ
// between kinds, since the clips share one directory.
std::string AvcClipName(AvcClipKind kind)
{
    switch (kind) {
    case AvcClipKind::Base: return "base.mp4";
    case AvcClipKind::Crop320x180: return "crop_320x180.mp4";
    case AvcClipKind::Crop1920x1080: return "crop_1920x1080.mp4";
    case AvcClipKind::Slices4: return "slices4.mp4";
    case AvcClipKind::Ref4: return "ref4.mp4";
    case AvcClipKind::Keyint10: return "keyint10.mp4";
    case AvcClipKind::Flv: return "base.flv";
    case AvcClipKind::Mkv: return "base.mkv";
    case AvcClipKind::BaseWithSound: return "baseline_aac.mp4";
    case AvcClipKind::MainWithSound: return "main_aac.mp4";
    case AvcClipKind::HighWithSound: return "high_aac.mp4";
    case AvcClipKind::AviWithSound: return "baseline_mp3.avi";
    case AvcClipKind::ConformanceNonReference: return "BANM_MW_D.mp4";
    case AvcClipKind::ConformanceReferences: return "MR1_BT_A.mp4";
    }
    return "unknown";
}

std::optional<std::filesystem::path> AvcClipPath(AvcClipKind kind)
{
    ClipStore& store = TheClips();
    // Held while ffmpeg runs, so a second thread asking for the same clip waits for the finished
    // file instead of writing to it as well.
    std::lock_guard guard(store.mutex);
    const auto found = store.made.find(kind);
    if (found != store.made.end())
        return found->second;
    const auto path = Make(kind, store.dir / AvcClipName(kind));
    // Reached only if Make did not throw: a failed encode is tried again on the next call, while
    // an absent conformance stream is remembered.
    store.made[kind] = path;
    return path;
}

// Copies the parameters, time base and packets of the best video stream in file order, which is
// decoding order. Times stay in units of that stream's time base.
AvcStreamData ReadVideoStream(const std::filesystem::path& file)
{
    AVFormatContext* format = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close before
    // throwing.
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + file.string());
    AvcStreamData data;
    // Failure to read the stream info is turned into a negative index, like a file without video.
    // Both then leave data.params null, and the throw comes after the input is closed.
    const int index = avformat_find_stream_info(format, nullptr) < 0
                          ? -1
                          : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        data.params.reset(avcodec_parameters_alloc());
        avcodec_parameters_copy(data.params.get(), format->streams[index]->codecpar);
        data.timeBase = format->streams[index]->time_base;
        decoding::PacketPtr packet(av_packet_alloc());
        while (av_read_frame(format, packet.get()) >= 0) {
            if (packet->stream_index == index) {
                AvcSample sample;
                // The bytes are copied because the packet's buffer is released before the next
                // read.
                sample.bytes.assign(packet->data, packet->data + packet->size);
                sample.pts = packet->pts;
                sample.dts = packet->dts;
                sample.duration = packet->duration;
                sample.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                data.samples.push_back(std::move(sample));
            }
            // Needed for packets of other streams too, since av_read_frame hands over a new
            // reference each time.
            av_packet_unref(packet.get());
        }
    }
    avformat_close_input(&format);
    if (!data.params)
        throw std::runtime_error("no video in " + file.string());
    return data;
}

std::vector<std::uint8_t> ExtradataOf(const AVCodecParameters& params)
{
    if (!params.extradata || params.extradata_size <= 0)
        return {};
    return {params.extradata, params.extradata + params.extradata_size};
}

// Gives a copy of the parameters with other extradata; empty extradata leaves a null pointer and
// size 0. The original is untouched, since avcodec_parameters_copy duplicates the extradata it
// finds.
decoding::CodecParametersPtr WithExtradata(const AVCodecParameters& params,
                                           const std::vector<std::uint8_t>& extradata)
{
    decoding::CodecParametersPtr copy(avcodec_parameters_alloc());
    avcodec_parameters_copy(copy.get(), &params);
    av_freep(&copy->extradata);
    copy->extradata_size = 0;
    if (!extradata.empty()) {
        // FFmpeg's readers may run past the end of extradata, so zeroed padding follows it. The
        // size set below leaves the padding out.
        copy->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extradata.begin(), extradata.end(), copy->extradata);
        copy->extradata_size = static_cast<int>(extradata.size());
    }
    return copy;
}

// The packet owns its own padded copy, so the vector may go away. Its times stay unset.
decoding::PacketPtr MakePacket(const std::vector<std::uint8_t>& bytes)
{
    decoding::PacketPtr packet(av_packet_alloc());
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
        throw std::runtime_error("no memory for a packet");
    std::copy(bytes.begin(), bytes.end(), packet->data);
    return packet;
}

decoding::PacketPtr MakePacket(const AvcSample& sample)
{
    decoding::PacketPtr packet = MakePacket(sample.bytes);
    packet->pts = sample.pts;
    packet->dts = sample.dts;
    packet->duration = sample.duration;
    if (sample.key)
        packet->flags |= AV_PKT_FLAG_KEY;
    // A sample may carry a new decoder configuration. As side data it reaches the decoder together
    // with the packet it applies to; the packet owns and frees it.
    if (!sample.newConfig.empty()) {
        std::uint8_t* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA,
                                                     sample.newConfig.size());
        if (!side)
            throw std::runtime_error("no memory for side data");
        std::copy(sample.newConfig.begin(), sample.newConfig.end(), side);
    }
    return packet;
}

// Splits a sample whose NAL units each follow a big-endian length of lengthSize bytes, which must
// be at least 1 or the position would not advance. With 4, the bytes 00 00 00 02 65 88 give one
// unit, 65 88. Trailing bytes too few for a length are ignored.
std::vector<std::vector<std::uint8_t>> SplitPrefixed(const std::vector<std::uint8_t>& sample,
                                                     int lengthSize)
{
    std::vector<std::vector<std::uint8_t>> units;
    std::size_t pos = 0;
    while (pos + static_cast<std::size_t>(lengthSize) <= sample.size()) {
        std::size_t length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = length << 8 | sample[pos++];
        // Compared with the bytes left rather than by adding to pos, so a huge length cannot wrap
        // around and pass.
        if (length > sample.size() - pos)
            throw std::runtime_error("a sample's NAL unit runs past its end");
        units.emplace_back(sample.begin() + static_cast<std::ptrdiff_t>(pos),
                           sample.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    return units;
}

// The reverse of SplitPrefixed. A unit's size must fit the prefix, for example at most 255 bytes
// with lengthSize 1, because higher bytes of the size are dropped.
std::vector<std::uint8_t> JoinPrefixed(const std::vector<std::vector<std::uint8_t>>& units,
                                       int lengthSize)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& unit : units) {
        for (int i = lengthSize - 1; i >= 0; --i)
            bytes.push_back(static_cast<std::uint8_t>(unit.size() >> (8 * i)));
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

namespace {

// Describes one video track whose samples lie back to back in a single chunk at chunkOffset.
// Sample durations, key flags and byte counts are used, but not pts or dts.
std::vector<std::uint8_t> MakeAvcMoov(const std::vector<std::uint8_t>& avcConfig, int width,
                                      int height, AVRational timeBase,
                                      const std::vector<AvcSample>& samples, std::uint64_t chunkOffset)
{
    // A time base of 1/12800 gives 12800 ticks a second. Movie and track share this scale, so one
    // duration serves both headers.
    const auto timeScale = static_cast<std::uint32_t>(timeBase.den / std::max(1, timeBase.num));
    std::uint64_t total = 0;
    for (const AvcSample& sample : samples)
        total += static_cast<std::uint64_t>(sample.duration);
    const auto duration = static_cast<std::uint32_t>(total);
    CBoxWriter w;
    w.Begin("moov");
    w.FullBox("mvhd");
    w.U32(0); w.U32(0); w.U32(timeScale); w.U32(duration);
    w.U32(0x00010000); w.U16(0x0100); w.Zeros(10);
    w.U32(0x00010000); w.Zeros(12); w.U32(0x00010000); w.Zeros(12); w.U32(0x40000000);
    w.Zeros(24); w.U32(2);
    w.End();
    w.Begin("trak");
    // This box, vmhd and "url " write their version and flags word themselves because their flags
    // are not zero. In "url " the 1 says the media is in this same file.
    w.Begin("tkhd");
    w.U32(3);  // version 0, enabled and in the movie
    w.U32(0); w.U32(0); w.U32(1); w.U32(0); w.U32(duration); w.Zeros(8);
    w.U16(0); w.U16(0); w.U16(0); w.U16(0);
    w.U32(0x00010000); w.Zeros(12); w.U32(0x00010000); w.Zeros(12); w.U32(0x40000000);
    // Sizes here are 16.16 fixed point: 176 is written as 0x00B00000. The avc1 entry below takes
    // plain 16-bit integers.
    w.U32(static_cast<std::uint32_t>(width) << 16); w.U32(static_cast<std::uint32_t>(height) << 16);
    w.End();
    w.Begin("mdia");
    w.FullBox("mdhd");
    w.U32(0); w.U32(0); w.U32(timeScale); w.U32(duration); w.U16(0x55C4); w.U16(0);
    w.End();
    w.FullBox("hdlr"); w.U32(0); w.Text("vide"); w.Zeros(12); w.U8(0); w.End();
    w.Begin("minf");
    w.Begin("vmhd"); w.U32(1); w.Zeros(8); w.End();
    w.Begin("dinf");
    w.FullBox("dref"); w.U32(1); w.Begin("url "); w.U32(1); w.End(); w.End();
    w.End();
    w.Begin("stbl");
    w.FullBox("stsd");
    w.U32(1);
    w.Begin("avc1");
    w.Zeros(6); w.U16(1); w.Zeros(16);
    w.U16(static_cast<std::uint16_t>(width)); w.U16(static_cast<std::uint16_t>(height));
    w.U32(0x00480000); w.U32(0x00480000); w.U32(0); w.U16(1); w.Zeros(32); w.U16(0x18); w.U16(0xFFFF);
    w.Begin("avcC"); w.Append(avcConfig); w.End();
    w.End();
    w.End();
    // Runs of equal durations.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (const AvcSample& sample : samples) {
        const auto delta = static_cast<std::uint32_t>(sample.duration);
        // Durations 512, 512, 512, 256 become the runs (3, 512) and (1, 256).
        if (!runs.empty() && runs.back().second == delta)
            ++runs.back().first;
        else
            runs.emplace_back(1, delta);
    }
    w.FullBox("stts");
    w.U32(static_cast<std::uint32_t>(runs.size()));
    for (const auto& [count, delta] : runs) {
        w.U32(count);
        w.U32(delta);
    }
    w.End();
    std::vector<std::uint32_t> keys;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].key)
            keys.push_back(static_cast<std::uint32_t>(i + 1));
    w.FullBox("stss");
    w.U32(static_cast<std::uint32_t>(keys.size()));
    for (const std::uint32_t key : keys)
        w.U32(key);
    w.End();
    // One entry: from chunk 1 on, each chunk holds all the samples and uses sample description 1.
    w.FullBox("stsc"); w.U32(1); w.U32(1); w.U32(static_cast<std::uint32_t>(samples.size())); w.U32(1); w.End();
    // The leading 0 says there is no common size, so a size for every sample follows, in the order
    // WriteAvcMp4 writes their bytes.
    w.FullBox("stsz"); w.U32(0); w.U32(static_cast<std::uint32_t>(samples.size()));
    for (const AvcSample& sample : samples)
        w.U32(static_cast<std::uint32_t>(sample.bytes.size()));
    w.End();
    w.FullBox("stco"); w.U32(1); w.U32(static_cast<std::uint32_t>(chunkOffset)); w.End();
    w.End();  // stbl
    w.End();  // minf
    w.End();  // mdia
    w.End();  // trak
    w.End();  // moov
    return w.Bytes();
}

}  // namespace

// Writes ftyp, moov and mdat in that order, so the sample bytes begin at an offset that depends on
// the size of moov itself.
void WriteAvcMp4(const std::filesystem::path& file, const std::vector<std::uint8_t>& avcConfig,
                 int width, int height, AVRational timeBase, const std::vector<AvcSample>& samples)
{
    std::vector<std::uint8_t> bytes = MakeFtyp();
    // A first pass with offset 0 only measures the box. The offset is a fixed 32-bit field, so the
    // second pass has the same size. The 8 is the mdat header: with a 24-byte ftyp and a 700-byte
    // moov the samples start at 732.
    const std::size_t moovSize = MakeAvcMoov(avcConfig, width, height, timeBase, samples, 0).size();
    const std::vector<std::uint8_t> moov =
        MakeAvcMoov(avcConfig, width, height, timeBase, samples, bytes.size() + moovSize + 8);
    bytes.insert(bytes.end(), moov.begin(), moov.end());
    CBoxWriter mdat;
    mdat.Begin("mdat");
    for (const AvcSample& sample : samples)
        mdat.Append(sample.bytes);
    mdat.End();
    bytes.insert(bytes.end(), mdat.Bytes().begin(), mdat.Bytes().end());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// Hashes only the visible part of each row, so decoders with different pitches or padding give the
// same digest for the same picture.
ShownPicture Snapshot(const decoding::DecodedPicture& picture)
{
    std::unique_ptr<AVMD5, Md5Deleter> md5(av_md5_alloc());
    av_md5_init(md5.get());
    // Chroma is halved both ways and rounded up, so an odd width of 175 has 88 chroma samples.
    const int chromaWidth = (picture.width + 1) / 2;
    const int chromaHeight = (picture.height + 1) / 2;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? picture.width : chromaWidth;
        const int height = plane == 0 ? picture.height : chromaHeight;
        for (int row = 0; row < height; ++row)
            av_md5_update(md5.get(), picture.planes[plane] + static_cast<std::ptrdiff_t>(row) * picture.pitches[plane],
                          static_cast<std::size_t>(width));
    }
    std::uint8_t digest[16];
    av_md5_final(md5.get(), digest);
    return {Hex(digest, sizeof digest), picture.timestamp, picture.width, picture.height};
}

void PrintTo(const ShownPicture& picture, std::ostream* out)
{
    *out << "{" << picture.md5 << " t=" << picture.timestamp << " " << picture.width << "x" << picture.height << "}";
}

// Feeds samples from first up to, but not including, last, which is cut to the number there are. A
// failed packet does not stop the run: results gets one entry per packet, pictures only those that
// came out.
void DecodeSamples(decoding::CVideoDecoder& decoder, const std::vector<AvcSample>& samples,
                   DecodeRun& run, std::size_t first, std::size_t last)
{
    last = std::min(last, samples.size());
    for (std::size_t i = first; i < last; ++i) {
        const decoding::PacketPtr packet = MakePacket(samples[i]);
        bool got = false;
        const int result = decoder.Decode(packet.get(), got);
        run.results.push_back(result);
        if (result >= 0 && got)
            run.pictures.push_back(Snapshot(decoder.Picture()));
    }
}

// A null packet asks for held pictures, one per call, until a call fails or gives none. These
// results are not recorded in the run.
void Drain(decoding::CVideoDecoder& decoder, DecodeRun& run)
{
    // Far more than any decoder holds; a decoder that never stops would hang the test.
    for (int calls = 0; calls < 1000; ++calls) {
        bool got = false;
        const int result = decoder.Decode(nullptr, got);
        if (result < 0 || !got)
            return;
        run.pictures.push_back(Snapshot(decoder.Picture()));
    }
    throw std::runtime_error("the drain never ends");
}

// Decodes with FFmpeg's own h264 decoder and drains it, since the last pictures may come out only
// after the last packet. Errors on single packets are not reported to the caller.
std::vector<ShownPicture> FFmpegPictures(const AVCodecParameters& params, const std::vector<AvcSample>& samples)
{
    decoding::CFFmpegVideoDecoder decoder("h264");
    if (decoder.Open(params) < 0)
        throw std::runtime_error("FFmpeg's h264 does not open");
    DecodeRun run;
    DecodeSamples(decoder, samples, run);
    Drain(decoder, run);
    return run.pictures;
}

}  // namespace mediatest

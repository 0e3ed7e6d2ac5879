// The program's MP4 demuxer on real files: its index against FFmpeg's own, and plays from a
// memory stream that fills while it plays.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "media/decode/ff_globals.h"
#include "media/playback/media_source.h"
#include "media/input/mem_stream.h"
#include "media/input/mp4_demuxer.h"
#include "media/input/progressive_feeder.h"
#include "platform/msg_listener.h"
#include "port/win32/process.h"
#include "tests/media/input/mp4_progressive_mode.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/recording_sink.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using namespace decoding;
using mp4test::ProgressiveMode;

namespace {

// ---- real files, against FFmpeg's own index ----

struct OraclePacket {
    // Time is kept in microseconds so that packets compare equal whatever time base each demuxer
    // gives its streams. The defaulted comparison covers the file position and key flag too, so a
    // wrong index entry shows even if the packet count is right.
    int stream;
    std::int64_t pos;
    int size;
    std::int64_t dtsUs;
    bool key;
    bool operator==(const OraclePacket&) const = default;
};

std::vector<std::vector<OraclePacket>> FFmpegPackets(const std::string& path)
{
    AVFormatContext* format = nullptr;
    AVDictionary* options = nullptr;
    // Makes FFmpeg leave edit lists out of its timestamps, so both sides are compared on the times
    // from the sample tables.
    av_dict_set(&options, "ignore_editlist", "1", 0);
    const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
    // Opening replaces the dictionary with the options it did not use, so it needs freeing on
    // success and failure alike. The format context needs no such care: FFmpeg frees it itself
    // when opening fails.
    av_dict_free(&options);
    if (opened < 0)
        return {};
    std::vector<std::vector<OraclePacket>> streams(format->nb_streams);
    PacketPtr packet(av_packet_alloc());
    // Stops at the end of the file and at a read error in the same way; a file cut short by an
    // error would simply give shorter lists.
    while (av_read_frame(format, packet.get()) >= 0) {
        const AVStream* st = format->streams[packet->stream_index];
        streams[static_cast<std::size_t>(packet->stream_index)].push_back(
            {packet->stream_index, packet->pos, packet->size,
             av_rescale_q(packet->dts, st->time_base, AVRational{1, 1000000}),
             (packet->flags & AV_PKT_FLAG_KEY) != 0});
        // Drops the packet's data reference before the packet object is used for the next read.
        av_packet_unref(packet.get());
    }
    avformat_close_input(&format);
    return streams;
}

// Builds the same per-stream lists through the program's own packet source. The lists lose the
// order between streams, so a caller that checks interleaving passes order to get the packets as
// delivered. The format context stays with the source and is not closed here.
std::vector<std::vector<OraclePacket>> OwnPackets(CPacketSource& source, std::vector<OraclePacket>* order = nullptr)
{
    AVFormatContext* format = source.Format();
    std::vector<std::vector<OraclePacket>> streams(format->nb_streams);
    PacketPtr packet(av_packet_alloc());
    while (source.ReadPacket(packet.get()) >= 0) {
        const AVStream* st = format->streams[packet->stream_index];
        const OraclePacket record{packet->stream_index, packet->pos, packet->size,
                                  av_rescale_q(packet->dts, st->time_base, AVRational{1, 1000000}),
                                  (packet->flags & AV_PKT_FLAG_KEY) != 0};
        streams[static_cast<std::size_t>(packet->stream_index)].push_back(record);
        if (order)
            order->push_back(record);
        av_packet_unref(packet.get());
    }
    return streams;
}

// Runs the ffmpeg CLI with these arguments; true when it made its output.
bool RunFfmpeg(const std::vector<std::string>& args)
{
    const auto pid = port::StartProcess("ffmpeg", args);
    if (!pid)
        return false;
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(60));
    // The exit code means something only after a normal exit, so WIFEXITED comes first. A timeout
    // without a status, a signal and a nonzero code all count as failure.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The two seconds of H.263 at 176 x 144 that the 3GP files carry, as ffmpeg input arguments.
const std::vector<std::string> kH263Input = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                             "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=2"};

// 3GP: H.263 with AAC, made once per test process.
std::filesystem::path Make3gp()
{
    static testsupport::ScopedTempDir dir;
    // A static initializer runs once, so later calls reuse the file. A failure is kept as well:
    // the empty path is returned again without a new attempt. The directory is static too, because
    // the file must outlast this call.
    static const std::filesystem::path made = [] {
        const auto out = dir / "h263_aac.3gp";
        std::vector<std::string> args = kH263Input;
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2",
                                 "-c:v", "h263", "-g", "15", "-c:a", "aac", "-b:a", "24k", "-ac", "1",
                                 out.string()});
        return RunFfmpeg(args) ? out : std::filesystem::path();
    }();
    return made;
}

// 3GP: H.263 with AMR-NB (samr); the sound is encoded here and muxed by the ffmpeg CLI.
std::filesystem::path Make3gpAmr()
{
    static testsupport::ScopedTempDir dir;
    static const std::filesystem::path made = [] {
        const auto amr = dir / "tone.amr";
        {
            // The inner scope closes the stream, and so writes out its buffer, before ffmpeg opens
            // the file.
            std::ofstream out(amr, std::ios::binary);
            // An AMR-NB frame covers 20 ms, so 100 frames last 2 seconds, as long as the pictures.
            // The header line written next is what identifies the file as AMR.
            const std::vector<std::uint8_t> frames = mediatest::EncodeAmrNb(100);  // 2 s
            out << "#!AMR\n";
            out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size()));
        }
        const auto out = dir / "h263_amr.3gp";
        std::vector<std::string> args = kH263Input;
        args.insert(args.end(), {"-i", amr.string(), "-c:v", "h263", "-g", "15", "-c:a", "copy", out.string()});
        return RunFfmpeg(args) ? out : std::filesystem::path();
    }();
    return made;
}

TEST(Mp4OracleTest, IndexMatchesFFmpegForRealFiles)
{
    ProgressiveMode mode(0);
    const std::filesystem::path files[] = {mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst),
                                           mediatest::FixturePath(mediatest::Fixture::Mp4MoovLast),
                                           Make3gp(), Make3gpAmr()};
    for (const auto& path : files) {
        // An empty path means that ffmpeg could not make the 3GP file. Stopping here keeps that
        // apart from a demuxer error.
        ASSERT_FALSE(path.empty());
        const auto expected = FFmpegPackets(path.string());
        ASSERT_FALSE(expected.empty()) << path;
        std::unique_ptr<CUrlProtocol> protocol;
        ASSERT_EQ(file_open("file:" + path.string(), URL_RDONLY, protocol), 0);
        // The demuxer takes over the opened protocol. ReadHeader has to succeed before
        // FindStreamInfo, and both before packets are read.
        CMp4Demuxer demuxer(std::move(protocol));
        ASSERT_EQ(demuxer.ReadHeader(), 0) << path;
        ASSERT_EQ(demuxer.FindStreamInfo(), 0) << path;
        std::vector<OraclePacket> order;
        EXPECT_EQ(OwnPackets(demuxer, &order), expected) << path;
        // Interleaved as stored: within a second, the lower file position comes first.
        for (std::size_t i = 1; i < order.size(); ++i) {
            // Packets a second or more apart in time are left out, because there the demuxer may
            // go back in the file to keep the streams together in time.
            if (std::llabs(order[i].dtsUs - order[i - 1].dtsUs) < 1000000) {
                EXPECT_GT(order[i].pos, order[i - 1].pos) << path << " packet " << i;
            }
        }
        // Decoder parameters for the codec table's decoders.
        AVFormatContext* format = demuxer.Format();
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* params = format->streams[i]->codecpar;
            EXPECT_NE(params->codec_id, AV_CODEC_ID_NONE);
            if (params->codec_type == AVMEDIA_TYPE_VIDEO) {
                EXPECT_EQ(params->width, 176);
                EXPECT_EQ(params->height, 144);
            } else if (params->codec_id == AV_CODEC_ID_AMR_NB) {
                // AMR-NB is defined for 8000 Hz mono, so exact values can be checked here; the AAC
                // files differ in rate and are only checked for having one.
                EXPECT_EQ(params->sample_rate, 8000);
                EXPECT_EQ(params->ch_layout.nb_channels, 1);
            } else {
                EXPECT_GT(params->sample_rate, 0);
                EXPECT_GT(params->extradata_size, 0);  // the AAC configuration
            }
        }
    }
}

// ---- through a memory stream that fills while it plays ----

// Pushes a file in random chunks with short pauses, restarting wherever the stream misses a seek.
class CPausingFeeder : public CMsgListener {
public:
    // Keeps a reference to the bytes and not a copy, so the string must outlive the feeder.
    CPausingFeeder(const std::string& bytes, unsigned seed) : m_bytes(bytes), m_random(seed) {}

    // The seeking thread gets here while Run works on the feeder thread, so the two share nothing
    // but the atomic restart position. The value returned becomes the answer of a missed seek. A
    // hit needs no restart, as the stream already holds the data.
    int OnMessage(int message, void*, int, int, void* info) override
    {
        if (message != MSG_MEMSTREAM_SEEK)
            return 0;
        const auto* notice = static_cast<const MemStreamNotice*>(info);
        if (notice->nCode == MEMSTREAM_SEEK_MISS)
            m_restartAt = notice->nPos;
        return static_cast<int>(notice->nPos);
    }

    void Run(CMemStream& stream)
    {
        std::uniform_int_distribution<int> chunkSize(1, 6000);
        std::uniform_int_distribution<int> pause(0, 9);
        std::int64_t offset = 0;
        bool endPushed = false;
        while (!m_done && stream.IsRunning()) {
            // Taking and clearing the request in one step keeps a miss that arrives in between
            // from being lost. The mark for no request is -1 because 0 is a real restart position.
            const std::int64_t restart = m_restartAt.exchange(-1);
            if (restart >= 0) {
                offset = restart;
                // A miss clears the stream's end of data, so the end has to be pushed again after
                // the restarted range.
                endPushed = false;
            }
            const auto total = static_cast<std::int64_t>(m_bytes.size());
            if (offset < total) {
                // The random size is cut to what is left: at offset 7000 of 10000, a draw of 5000
                // gives 3000.
                const auto size = static_cast<std::size_t>(std::min<std::int64_t>(total - offset, chunkSize(m_random)));
                void* block = std::malloc(size);
                std::memcpy(block, m_bytes.data() + offset, size);
                stream.Push(offset, block, static_cast<int>(size));
                offset += static_cast<std::int64_t>(size);
                // The range is 0 to 9, so about one chunk in ten is followed by a pause that lets
                // the reader catch up and run dry.
                if (pause(m_random) == 0)
                    std::this_thread::sleep_for(2ms);
            } else if (!endPushed) {
                stream.Push(offset, nullptr, 0);
                endPushed = true;
            } else {
                // The feeder stays alive after the end because the reader may still seek back, and
                // that restart has to be served here.
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    // Run sees this flag between two pushes. A push waiting on a full queue is released by
    // stopping the stream, so a caller that joins the thread needs both.
    void Finish() { m_done = true; }

private:
    const std::string& m_bytes;
    std::mt19937 m_random;
    std::atomic<std::int64_t> m_restartAt{-1};
    std::atomic<bool> m_done{false};
};

TEST(Mp4ProgressiveTest, FilesPlayToTheEndFromAFillingMemoryStream)
{
    for (const auto fixture : {mediatest::Fixture::Mp4MoovFirst, mediatest::Fixture::Mp4MoovLast}) {
        ProgressiveMode mode(1);
        // Reset for each file so that the 100 checked at the end comes from this play and not from
        // the one before.
        ff_globals()->mov_parse_progress = 0.0f;
        const std::string bytes = mediatest::ReadFileBytes(mediatest::FixturePath(fixture));
        // The fixed seed repeats the same series of chunk sizes and pauses on each run, though
        // thread timing still varies.
        CPausingFeeder feeding(bytes, 99u);
        auto stream = std::make_shared<CMemStream>(true, 1024, &feeding);
        // Set before anything reads: with an unknown size the stream would refuse seeks, and the
        // demuxer could not reach a moov at the end of the file.
        stream->SetTotalSize(static_cast<std::int64_t>(bytes.size()));
        std::thread feeder([&] { feeding.Run(*stream); });

        mediatest::CRecordingSink sink;
        auto* source = new CMediaSource(&sink);
        ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 0), 1);
        ASSERT_TRUE(sink.WaitForEnd());
        feeding.Finish();
        stream->Stop();
        feeder.join();
        EXPECT_EQ(sink.EndCode(), AVSRC_OK) << mediatest::FixtureName(fixture);
        EXPECT_GE(sink.Pictures().size(), 25u);
        // The product is 352,800 bytes, and nine tenths of it are 317,520. Multiplying before
        // dividing keeps the integer result exact.
        EXPECT_GE(sink.AudioBytes(), 2 * 44100 * 2 * 2 * 9 / 10);
        EXPECT_FLOAT_EQ(ff_globals()->mov_parse_progress, 100.0f);
    }
}

TEST(Mp4ProgressiveTest, TheFeederKeepsItsRateAndServesSeekMisses)
{
    ProgressiveMode mode(1);
    const std::string bytes =
        mediatest::ReadFileBytes(mediatest::FixturePath(mediatest::Fixture::Mp4MoovLast));
    // A rate that takes about half a second for the whole file.
    const int kbps = static_cast<int>(bytes.size() * 8 / 500) + 1;
    // Bits divided by 500 ms give kilobits per second: 100,000 bytes make 1600, and the added 1
    // gives 1601. It also keeps the rate above 0 for a very small file.
    CProgressiveFeeder feeder(bytes, kbps);
    auto stream = std::make_shared<CMemStream>(true, 1024, &feeder);
    const auto start = std::chrono::steady_clock::now();
    feeder.Start(stream);

    mediatest::CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 0), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    feeder.Stop();
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_GE(sink.Pictures().size(), 25u);
    // The moov at the end is fetched by a restart, the media data again after it.
    EXPECT_GT(feeder.BytesFed(), static_cast<std::int64_t>(bytes.size()));
    // The 100 ms below the planned half second allow for the rounded rate and for feeding that
    // ends slightly early.
    EXPECT_GE(elapsed, 400ms);
}

TEST(Mp4ProgressiveTest, TheNextStreamsIndexIsTakenOverWhilePlaying)
{
    ProgressiveMode mode(1);
    const std::string bytes =
        mediatest::ReadFileBytes(mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst));
    CProgressiveFeeder feeder(bytes, 0);
    auto stream = std::make_shared<CMemStream>(true, 1024, &feeder);
    feeder.Start(stream);
    auto head = std::make_shared<CMemStream>(true, 1024, nullptr);
    // The whole file follows as one block, and no end marker is pushed. The known size tells the
    // reader where the data ends.
    head->SetTotalSize(static_cast<std::int64_t>(bytes.size()));
    void* block = std::malloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    head->Push(0, block, static_cast<int>(bytes.size()));

    mediatest::CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    int switched = 0;
    // Has to be set before the source is opened, since the first sound may arrive at once. It
    // captures locals by reference, which works because the test stays in WaitForEnd while the
    // stream plays.
    sink.onFirstAudio = [&] {
        ff_globals()->progressive_mode = 0;  // as the play session does before the hand-over
        switched = source->SetNextMemStream(head, ".mp4");
    };
    ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 0), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    feeder.Stop();
    // The result starts at 0, so 1 shows both that the callback ran and that the source accepted
    // the next stream.
    EXPECT_EQ(switched, 1);
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_GE(sink.Pictures().size(), 29u);  // every picture of the 2 s at 15 a second
    EXPECT_FALSE(head->IsRunning());         // the head was read and let go
}

// Other containers in a memory stream still go to FFmpeg's demuxers, after the probe's bytes
// are served a second time.
TEST(Mp4ProgressiveTest, OtherContainersInAMemoryStreamPlayThroughFFmpeg)
{
    for (const auto fixture : {mediatest::Fixture::FlvKeyframes, mediatest::Fixture::AviMpeg4Mp3}) {
        const std::string bytes = mediatest::ReadFileBytes(mediatest::FixturePath(fixture));
        CProgressiveFeeder feeder(bytes, 0);
        auto stream = std::make_shared<CMemStream>(true, 1024, &feeder);
        feeder.Start(stream);
        mediatest::CRecordingSink sink;
        auto* source = new CMediaSource(&sink);
        // The name says .mp4 although the data is FLV or AVI, so the demuxer has to be chosen by
        // the content and not by the extension.
        ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 0), 1);
        ASSERT_TRUE(sink.WaitForEnd());
        feeder.Stop();
        EXPECT_EQ(sink.EndCode(), AVSRC_OK) << mediatest::FixtureName(fixture);
        EXPECT_GE(sink.Pictures().size(), 25u) << mediatest::FixtureName(fixture);
    }
}

}  // namespace

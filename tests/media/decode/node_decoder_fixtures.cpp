// The decoder-node tests' shared pieces: reading a fixture's video packets, the oracle's
// pictures, and the test frame.
#include "tests/media/decode/node_decoder_fixtures.h"

#include <memory>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include "media/decode/avc_nal.h"
#include "media/decode/ffmpeg_decoders.h"
#include "port/framework/decoder_node.h"

namespace nodetest {
namespace {

struct FormatCloser {
    // avformat_close_input wants the address of the pointer so that it can null it; here that is
    // only the deleter's own copy.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct Md5Freer {
    void operator()(AVMD5* md5) const { av_free(md5); }
};

// Guards g_stages, which the hook appends to and the tests read and clear.
std::mutex g_stagesMutex;
std::vector<int> g_stages;

}  // namespace

// Collects the packets of the best video stream with its parameters and time base. If the file
// can't be opened or has no video, the stream comes back without packets and with null params, so
// callers test the packets first.
Stream ReadVideo(mediatest::Fixture fixture)
{
    Stream stream;
    AVFormatContext* raw = nullptr;
    const std::string path = mediatest::FixturePath(fixture).string();
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return stream;
    // Takes ownership only after the open has succeeded; a failed open has already freed the
    // context.
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return stream;
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return stream;
    stream.params.reset(avcodec_parameters_alloc());
    // A deep copy, extradata included, because the format context is closed when this function
    // returns.
    avcodec_parameters_copy(stream.params.get(), raw->streams[index]->codecpar);
    stream.timeBase = raw->streams[index]->time_base;
    decoding::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            decoding::PacketPtr kept(av_packet_alloc());
            // Moves the payload without copying and leaves the read packet blank. The unref below
            // then does nothing for a kept packet and frees those of other streams.
            av_packet_move_ref(kept.get(), packet.get());
            stream.packets.push_back(std::move(kept));
        }
        av_packet_unref(packet.get());
    }
    return stream;
}

std::string PictureMd5(const decoding::DecodedPicture& picture)
{
    std::unique_ptr<AVMD5, Md5Freer> md5(av_md5_alloc());
    av_md5_init(md5.get());
    for (int plane = 0; plane < 3; ++plane) {
        // The chroma planes have half the size, rounded up: a width of 175 gives 88 bytes a row.
        const int width = plane == 0 ? picture.width : (picture.width + 1) / 2;
        const int height = plane == 0 ? picture.height : (picture.height + 1) / 2;
        // Goes row by row to leave out the padding behind the visible width. Pictures with
        // different pitches but equal content thus get the same digest.
        for (int row = 0; row < height; ++row)
            av_md5_update(md5.get(), picture.planes[plane] + static_cast<std::ptrdiff_t>(row) * picture.pitches[plane],
                          static_cast<std::size_t>(width));
    }
    std::uint8_t digest[16];
    av_md5_final(md5.get(), digest);
    std::string text;
    for (const std::uint8_t byte : digest) {
        static const char kHex[] = "0123456789abcdef";
        // High half first, so 0xA5 is written as "a5".
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

void PrintTo(const Seen& seen, std::ostream* out)
{
    *out << "{packet " << seen.packet << ", " << seen.md5 << "}";
}

std::vector<Seen> DecodeAll(decoding::CVideoDecoder& decoder, const Stream& stream,
                            const std::function<void(int)>& beforeEach)
{
    std::vector<Seen> seen;
    // Hashes the picture at once, since Picture() returns a reference into the decoder and the
    // next Decode may change what lies behind it.
    const auto take = [&](int packet) {
        const decoding::DecodedPicture& picture = decoder.Picture();
        seen.push_back({packet, PictureMd5(picture),
                        {picture.pitches[0], picture.pitches[1], picture.pitches[2]},
                        picture.width, picture.height});
    };
    for (std::size_t i = 0; i < stream.packets.size(); ++i) {
        if (beforeEach)
            beforeEach(static_cast<int>(i));
        bool got = false;
        // An EXPECT, because the ASSERT macros can't be used in a function that returns a value;
        // decoding goes on with the next packet after a failure.
        EXPECT_GE(decoder.Decode(stream.packets[i].get(), got), 0) << "packet " << i;
        if (got)
            take(static_cast<int>(i));
    }
    // A null packet asks for pictures still held back for reordering, one a call. The limit of 64
    // ends the loop even if a decoder kept on delivering.
    for (int drained = 0; drained < 64; ++drained) {
        bool got = false;
        if (decoder.Decode(nullptr, got) < 0 || !got)
            break;
        // Drained pictures belong to no packet and get the number after the last one: 30 for a
        // stream of 30 packets.
        take(static_cast<int>(stream.packets.size()));
    }
    return seen;
}

std::vector<Seen> FFmpegPictures(const char* name, const Stream& stream)
{
    decoding::CFFmpegVideoDecoder oracle(name);
    EXPECT_EQ(oracle.Open(*stream.params), 0);
    return DecodeAll(oracle, stream);
}

std::vector<Seen> Without(std::vector<Seen> pictures, int from, int count)
{
    // The range excludes its end: from 4 and count 3 drop packets 4, 5 and 6. The vector came by
    // value, so the caller's list stays whole.
    std::erase_if(pictures, [&](const Seen& seen) { return seen.packet >= from && seen.packet < from + count; });
    return pictures;
}

bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted)
{
    // Moves on only when the next wanted call turns up, so extra calls are passed over: a, x, b
    // satisfies a, b, but b, a does not. An empty wanted list is satisfied by anything.
    std::size_t next = 0;
    for (const std::string& call : calls)
        if (next < wanted.size() && call == wanted[next])
            ++next;
    return next == wanted.size();
}

decoding::CodecParametersPtr SyntheticParams(const char* ffmpegName)
{
    decoding::CodecParametersPtr params(avcodec_parameters_alloc());
    params->codec_type = AVMEDIA_TYPE_VIDEO;
    // The name must be a decoder that the linked FFmpeg has, since the result is used without a
    // check. No extradata is set.
    params->codec_id = avcodec_find_decoder_by_name(ffmpegName)->id;
    params->width = kWidth;
    params->height = kHeight;
    return params;
}

std::vector<std::vector<std::uint8_t>> PrefixedUnits(const Stream& stream, std::vector<int>* perPacket)
{
    std::vector<std::vector<std::uint8_t>> units;
    for (const auto& packet : stream.packets) {
        // Assumes 4-byte length prefixes, whatever the stream's own configuration says.
        decoding::AvcNalIterator walk({packet->data, static_cast<std::size_t>(packet->size)}, 4);
        decoding::AvcNal nal;
        int count = 0;
        // Ends at the first step that yields no unit, be it the end of the packet or a broken
        // prefix. The framed bytes kept include the prefix, as the node is meant to see it.
        while (walk.Next(nal) == decoding::AvcNalIterator::Step::kUnit) {
            units.emplace_back(nal.framed.begin(), nal.framed.end());
            ++count;
        }
        // Adds an entry even for a packet without units, so the index of a count is the index of
        // its packet.
        if (perPacket)
            perPacket->push_back(count);
    }
    return units;
}

// Lets a table of cases change single knobs in place while the others keep their defaults.
testsupport::FakeNodeKnobs Knobs(std::function<void(testsupport::FakeNodeKnobs&)> change)
{
    testsupport::FakeNodeKnobs knobs;
    change(knobs);
    return knobs;
}

int RecordStage(int stage)
{
    std::lock_guard lock(g_stagesMutex);
    g_stages.push_back(stage);
    return 0;
}

std::vector<int> Stages()
{
    // The lock is held while the list is copied, so the caller gets a snapshot that later stages
    // don't change.
    std::lock_guard lock(g_stagesMutex);
    return g_stages;
}

void NodeDecoderTest::SetUp()
{
    // A context that exists already is used and left alone; TearDown ends only one that was made
    // here.
    if (!Context()) {
        ASSERT_NE(Context_Init("node_decoder_test", "1", 0, "", 0), 0);
        m_madeContext = true;
    }
    decoding::FFGlobals* globals = decoding::ff_globals();
    globals->decoder_suspended = 0;
    globals->node_decoder_active = 0;
    globals->decoder_node = nullptr;
    // Installs the recorder and keeps the old hook in one step, so that TearDown can put it back.
    m_previousHook = globals->decoder_probe_hook.exchange(&RecordStage);
    std::lock_guard lock(g_stagesMutex);
    g_stages.clear();
}

void NodeDecoderTest::TearDown()
{
    decoding::ff_globals()->decoder_suspended = 0;
    decoding::ff_globals()->decoder_probe_hook = m_previousHook;
    // The test's local decoders are destroyed by now, so a marker object still found here was left
    // behind by one of them.
    EXPECT_EQ(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS), nullptr);
    EXPECT_EQ(NodeEnumObject(nullptr, AVC_MARKER_CLASS), nullptr);
    if (m_madeContext)
        Context_Done();
}

}  // namespace nodetest

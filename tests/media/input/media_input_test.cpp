// Stream parameters taken from an MP4 header alone must equal what the library's full stream
// analysis finds; files whose header cannot give them all still get the analysis.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "media/input/media_input.h"
#include "tests/media/media_fixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using mediatest::Fixture;
using mediatest::FixturePath;

// 0/0 (no rate) equals only itself.
bool SameRate(AVRational a, AVRational b)
{
    // av_cmp_q compares by value, so 25/1 equals 50/2, but it has no usable answer for 0/0. Rates
    // with a zero denominator are therefore compared field by field.
    return (a.den == 0 || b.den == 0) ? a.num == b.num && a.den == b.den : av_cmp_q(a, b) == 0;
}

// What playback reads from the streams after the analysis.
struct StreamFacts {
    // The defaults also serve as the answer for what a stream lacks: a sound stream keeps 0/0
    // rates, which SameRate treats as equal on both sides.
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    std::string extradata;
    AVRational averageRate{0, 0};
    AVRational baseRate{0, 0};

    // Written out because the rates must match by value rather than by their terms. The defaulted
    // comparison of InputFacts goes through this one for its streams, so their number and order
    // count too.
    bool operator==(const StreamFacts& other) const
    {
        return codec == other.codec && width == other.width && height == other.height &&
               sampleRate == other.sampleRate && channels == other.channels && extradata == other.extradata &&
               SameRate(averageRate, other.averageRate) && SameRate(baseRate, other.baseRate);
    }
};

struct InputFacts {
    std::int64_t duration = 0;
    std::vector<StreamFacts> streams;
    bool operator==(const InputFacts& other) const = default;
};

// GoogleTest calls this when a comparison fails. Extradata is shown by size alone, so two streams
// can print alike and still differ in those bytes.
void PrintTo(const InputFacts& facts, std::ostream* out)
{
    *out << "duration " << facts.duration;
    for (const StreamFacts& one : facts.streams)
        *out << " | " << avcodec_get_name(one.codec) << ' ' << one.width << 'x' << one.height << ' '
             << one.sampleRate << " Hz " << one.channels << " ch, " << one.extradata.size()
             << " extradata bytes, rates " << one.averageRate.num << '/' << one.averageRate.den << ' '
             << one.baseRate.num << '/' << one.baseRate.den;
}

InputFacts FactsOf(const AVFormatContext& format)
{
    InputFacts facts{format.duration, {}};
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        const AVCodecParameters& params = *stream.codecpar;
        StreamFacts one;
        one.codec = params.codec_id;
        one.width = params.width;
        one.height = params.height;
        one.sampleRate = params.sample_rate;
        one.channels = params.ch_layout.nb_channels;
        // A stream without extradata has a null pointer here and keeps the empty string.
        if (params.extradata)
            one.extradata.assign(reinterpret_cast<const char*>(params.extradata),
                                 static_cast<std::size_t>(params.extradata_size));
        // Rates are taken for pictures only, so a difference in another stream's rates does not
        // fail the test.
        if (params.codec_type == AVMEDIA_TYPE_VIDEO) {
            one.averageRate = stream.avg_frame_rate;
            one.baseRate = stream.r_frame_rate;
        }
        facts.streams.push_back(one);
    }
    return facts;
}

TEST(StreamInfoTest, HeaderOnlyWhereItGivesWhatTheAnalysisFinds)
{
    // fromHeader is the answer expected from HeaderGivesStreamInfo. The facts themselves must
    // match the full analysis in both groups.
    const struct {
        Fixture fixture;
        bool fromHeader;
    } cases[] = {
        {Fixture::Mp4MoovFirst, true},   {Fixture::Mp4MoovLast, true},     {Fixture::M4aAudioOnly, true},
        {Fixture::M4aMono, true},        {Fixture::Mp4VideoOnly, true},    {Fixture::Mp4TooFast, false},
        {Fixture::Mp4Fragmented, false}, {Fixture::AviMpeg4Mp3, false},    {Fixture::FlvKeyframes, false},
        {Fixture::MkvMpeg4Mp3, false},   {Fixture::AsfWmv, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mediatest::FixtureName(c.fixture));
        const std::string url = "file:" + FixturePath(c.fixture).string();
        decoding::CMediaInput input;
        // A failed ASSERT ends the whole test, leaving the later files unchecked, while a failed
        // EXPECT goes on to the next file.
        ASSERT_EQ(input.Open(url), 0);
        // Asked before FindStreamInfo, while the format holds just what opening the file gave; the
        // analysis could fill in what the header left out.
        EXPECT_EQ(decoding::HeaderGivesStreamInfo(*input.Format()), c.fromHeader);
        ASSERT_GE(input.FindStreamInfo(), 0);

        // The reference is a second, fresh open on which the library's analysis is called
        // directly, so nothing done to the first input can leak into the expected facts.
        decoding::CMediaInput analysed;
        ASSERT_EQ(analysed.Open(url), 0);
        ASSERT_GE(avformat_find_stream_info(analysed.Format(), nullptr), 0);
        const InputFacts expected = FactsOf(*analysed.Format());
        EXPECT_EQ(FactsOf(*input.Format()), expected);
        // Two inputs that both lack a duration would compare equal. This rules out 0 and also
        // AV_NOPTS_VALUE, which is negative.
        EXPECT_GT(expected.duration, 0);
    }
}

}  // namespace

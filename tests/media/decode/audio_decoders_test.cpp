/*
 * Checks the audio decoders and their helper functions with small hand-made byte arrays and with
 * packets from audio fixtures. AacStream collects the packets of a fixture, and DecodeAll pushes
 * them through either AAC decoder and returns the number of PCM bytes, so the two decoders are
 * compared by amount and not sample by sample. The FAAD decoder publishes the stream's AAC
 * settings in the process-wide ff_globals(), which the test resets before opening it. Both AAC
 * decoders need a readable configuration before they open.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_enc.h>

#include "media/decode/aac_lc_adaptor.h"
#include "media/decode/amr_nb_decoder.h"
#include "media/decode/faad_decoder.h"
#include "media/decode/ff_globals.h"
#include "media/input/media_input.h"
#include "tests/media/media_fixtures.h"

using namespace decoding;

namespace {

TEST(AdtsHeaderTest, MatchesTheKnownHeaderAndLimitsTheLength)
{
    // The bits of 0x12 0x10 read 00010, 0100, 0010: object type 2 (kept as 1), rate index 4 and
    // two channels.
    AudioSpecificConfig config;
    const std::uint8_t asc[] = {0x12, 0x10};
    ASSERT_TRUE(parse_audio_specific_config(config, asc, 2));
    EXPECT_EQ(config.objectTypeMinus1, 1);
    EXPECT_EQ(config.samplingIndex, 4);
    EXPECT_EQ(config.channelConfig, 2);

    std::uint8_t header[kAdtsHeaderSize] = {};
    ASSERT_EQ(write_adts_header(header, 100, config), kAdtsHeaderSize);
    // The length counts the header too: 100 + 7 = 107. Its bits are spread over three bytes: 107
    // >> 3 = 0x0D fills the fifth byte, and the low three bits (3) top the sixth, 0x7F.
    const std::uint8_t expected[] = {0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC};
    EXPECT_EQ(0, std::memcmp(header, expected, sizeof expected));

    // The frame length field has 13 bits, header included.
    EXPECT_EQ(write_adts_header(header, kMaxAdtsFrameLength - kAdtsHeaderSize, config), 7);
    // One byte past the largest payload, or a negative length, gives 0: no header is made.
    EXPECT_EQ(write_adts_header(header, kMaxAdtsFrameLength - kAdtsHeaderSize + 1, config), 0);
    EXPECT_EQ(write_adts_header(header, -1, config), 0);
}

TEST(AudioSpecificConfigTest, RefusesShortConfigsAndUnknownRates)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool ok;
        int rate;
    };
    // The rate index straddles the bytes: 0x11 0x90 is 00010, then 001 and 1, so index 3 and
    // 48000.
    const Case cases[] = {
        {{0x12, 0x10}, true, 44100},
        {{0x11, 0x90}, true, 48000},
        {{0x15, 0x88}, true, 8000},   // index 11, one channel
        {{0x12}, false, 0},           // one byte: the index runs into the missing second
        {{}, false, 0},
        {{0x16, 0x10}, false, 0},     // index 12: no rate
        {{0x17, 0x90}, false, 0},     // index 15 (an explicit rate follows; not supported)
        {{0x02, 0x10}, false, 0},     // object type 0
    };
    for (const Case& c : cases) {
        AudioSpecificConfig config;
        const bool ok = parse_audio_specific_config(config, c.bytes.empty() ? nullptr : c.bytes.data(),
                                                    static_cast<int>(c.bytes.size()));
        EXPECT_EQ(ok, c.ok) << c.bytes.size();
        // The fields are read only after success; a refused config promises nothing about them.
        if (ok) {
            EXPECT_EQ(SampleRateOfIndex(config.samplingIndex), c.rate);
        }
    }
}

TEST(AacLcAdaptorTest, InstallRule)
{
    struct Case {
        int objectType;
        int sbr;
        int channels;
        bool hasVideo;
        bool install;
    };
    // The accepted rows share object type 2, SBR not signalled as present (-1 or 0), one to seven
    // channels and a video stream; each refused row breaks one of these.
    const Case cases[] = {
        {2, -1, 2, true, true},  {2, 0, 1, true, true},   {2, 0, 7, true, true},
        {2, 1, 2, true, false},  {2, 0, 2, false, false}, {2, 0, 0, true, false},
        {2, 0, 8, true, false},  {5, 0, 2, true, false},  {1, 0, 2, true, false},
        {4, 0, 2, true, false},  {3, 0, 2, true, false},  {0, 0, 2, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanUseAacLcAdaptor(c.objectType, c.sbr, c.channels, c.hasVideo), c.install)
            << c.objectType << " " << c.sbr << " " << c.channels << " " << c.hasVideo;
}

TEST(AacLcAdaptorTest, OpeningNeedsAConfig)
{
    AVCodecParameters params{};
    CAacLcAdaptor adaptor;
    EXPECT_EQ(adaptor.Open(params), -1);
    std::uint8_t asc[] = {0x12, 0x10};
    // The parameters only borrow this stack array, so they must not reach FFmpeg's freeing
    // functions while they point to it.
    params.extradata = asc;
    params.extradata_size = 2;
    CAacLcAdaptor withConfig;
    ASSERT_EQ(withConfig.Open(params), 0);
    EXPECT_EQ(withConfig.SampleRate(), 44100);
    EXPECT_EQ(withConfig.Channels(), 2);
    params.extradata = nullptr;  // not ours to free
}

// Reads every audio packet of an M4A fixture.
struct AacStream {
    // EXPECT is used because a fatal ASSERT returns from the function, which does not compile in a
    // constructor.
    explicit AacStream(mediatest::Fixture fixture = mediatest::Fixture::M4aAudioOnly)
    {
        EXPECT_EQ(input.Open("file:" + mediatest::FixturePath(fixture).string()), 0);
        EXPECT_GE(input.FindStreamInfo(), 0);
        // The parameters belong to the format context, so they hold only while `input` is open.
        params = input.Format()->streams[0]->codecpar;
        PacketPtr packet(av_packet_alloc());
        while (::av_read_frame(input.Format(), packet.get()) >= 0) {
            // The bytes are copied because the unref below releases the packet's buffer.
            packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    }
    CMediaInput input;
    const AVCodecParameters* params = nullptr;
    std::vector<std::vector<std::uint8_t>> packets;
};

// Decode appends to `pcm`, so the final size is the total over all packets. A packet may take
// several calls, each going on where the last one stopped.
std::size_t DecodeAll(CAudioDecoder& decoder, const std::vector<std::vector<std::uint8_t>>& packets)
{
    std::vector<std::uint8_t> pcm;
    for (const auto& packet : packets) {
        int offset = 0;
        while (offset < static_cast<int>(packet.size())) {
            const int used = decoder.Decode(packet.data() + offset,
                                            static_cast<int>(packet.size()) - offset, pcm);
            EXPECT_GT(used, 0);
            // Without this exit, a call that takes nothing would repeat forever.
            if (used <= 0)
                return pcm.size();
            offset += used;
        }
    }
    return pcm.size();
}

TEST(AacDecodersTest, FaadPublishesTheConfigAndBothRecordsDecodeTheSameAmount)
{
    AacStream stream;
    ASSERT_GT(stream.packets.size(), 50u);
    // Cleared first, so the 2 expected below can only come from Open.
    ff_globals()->aac_object_type = 0;
    CFaadDecoder faad;
    ASSERT_EQ(faad.Open(*stream.params), 0);
    EXPECT_EQ(ff_globals()->aac_object_type, 2);
    EXPECT_NE(ff_globals()->aac_sbr_present, 1);
    EXPECT_EQ(faad.SampleRate(), 44100);
    EXPECT_EQ(faad.Channels(), 2);
    const std::size_t faadBytes = DecodeAll(faad, stream.packets);

    CAacLcAdaptor adaptor;
    ASSERT_EQ(adaptor.Open(*stream.params), 0);
    const std::size_t adaptorBytes = DecodeAll(adaptor, stream.packets);
    // 2 s of 44.1 kHz stereo, 1,024 samples a packet.
    EXPECT_NEAR(static_cast<double>(faadBytes), 2 * 44100 * 4, 2 * 2048 * 4);
    // The two may differ by two packets: 2,048 samples of four bytes.
    EXPECT_NEAR(static_cast<double>(adaptorBytes), static_cast<double>(faadBytes), 2048 * 4);
}

TEST(AacDecodersTest, FaadKeepsAMonoStreamMono)
{
    // FAAD2 announces and hands out mono AAC as two channels; the stream has one.
    AacStream stream(mediatest::Fixture::M4aMono);
    CFaadDecoder faad;
    ASSERT_EQ(faad.Open(*stream.params), 0);
    EXPECT_EQ(faad.Channels(), 1);
    EXPECT_EQ(faad.SampleRate(), 44100);
    // Two seconds of mono are 176,400 bytes; output left as two channels would be twice that, far
    // outside the tolerance of 8,192.
    EXPECT_NEAR(static_cast<double>(DecodeAll(faad, stream.packets)), 2 * 44100 * 2, 2 * 2048 * 2);
}

TEST(AacDecodersTest, HostilePacketsNeitherCrashNorOverflow)
{
    AacStream stream;
    CAacLcAdaptor adaptor;
    ASSERT_EQ(adaptor.Open(*stream.params), 0);
    std::vector<std::uint8_t> pcm;
    std::vector<std::uint8_t> huge(20000, 0x55);
    // 20,000 bytes exceed what a 13-bit ADTS length can hold, yet the packet counts as consumed,
    // so a caller's loop moves on.
    EXPECT_EQ(adaptor.Decode(huge.data(), static_cast<int>(huge.size()), pcm), 20000);
    std::vector<std::uint8_t> junk(3000, 0xA7);
    // Results are ignored here; repeating the junk also runs the decoder in the state a bad packet
    // leaves behind.
    for (int i = 0; i < 10; ++i)
        adaptor.Decode(junk.data(), static_cast<int>(junk.size()), pcm);
    CFaadDecoder faad;
    ASSERT_EQ(faad.Open(*stream.params), 0);
    for (int i = 0; i < 10; ++i)
        faad.Decode(junk.data(), static_cast<int>(junk.size()), pcm);
    AVCodecParameters oneByte{};
    std::uint8_t asc = 0x12;
    oneByte.extradata = &asc;
    oneByte.extradata_size = 1;
    CFaadDecoder shortConfig;
    EXPECT_LT(shortConfig.Open(oneByte), 0);
    oneByte.extradata = nullptr;
}

// Mean square of the 16-bit samples: 3 and -4 give (9 + 16) / 2 = 12.5. Silence and empty input
// give 0.
double Energy(const std::vector<std::uint8_t>& pcm)
{
    double sum = 0;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t s;
        std::memcpy(&s, &pcm[i], 2);
        sum += static_cast<double>(s) * s;
    }
    return pcm.empty() ? 0 : sum / (pcm.size() / 2);
}

TEST(AmrNbDecoderTest, DecodesWholeFramesAndDropsACutOne)
{
    const std::vector<std::uint8_t> frames = mediatest::EncodeAmrNb(50);
    ASSERT_EQ(frames.size(), 50u * 32);  // 12.2 kbit/s: 31 bytes and the header
    CAmrNbDecoder decoder;
    AVCodecParameters params{};
    ASSERT_EQ(decoder.Open(params), 0);
    std::vector<std::uint8_t> pcm;
    EXPECT_EQ(decoder.Decode(frames.data(), static_cast<int>(frames.size()), pcm),
              static_cast<int>(frames.size()));
    EXPECT_EQ(pcm.size(), 50u * 160 * 2);
    // The right amount of silence would pass the size check; this one needs real sound.
    EXPECT_GT(Energy(pcm), 1e5);

    pcm.clear();
    // 106 bytes hold three frames of 32 and 10 bytes of a fourth: all are consumed, but only three
    // frames give sound.
    EXPECT_EQ(decoder.Decode(frames.data(), 32 * 3 + 10, pcm), 32 * 3 + 10);
    EXPECT_EQ(pcm.size(), 3u * 160 * 2);

    // Reserved modes and no-data frames are one byte each; nothing reads past the packet.
    pcm.clear();
    const std::uint8_t odd[] = {0x6C, 0x7C, 0x74};
    // Each one-byte frame still yields 160 samples, so the sound keeps its length.
    EXPECT_EQ(decoder.Decode(odd, sizeof odd, pcm), 3);
    EXPECT_EQ(pcm.size(), 3u * 160 * 2);
}

}  // namespace

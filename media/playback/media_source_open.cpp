// The media source's stream analysis: the first video and audio streams, their decoders, and the
// frame rate.
#include "media/playback/media_source.h"

#include <cmath>

#include "media/decode/aac_lc_adaptor.h"
#include "media/decode/codec_table.h"
#include "media/decode/decoder_usage.h"
#include "media/decode/ff_globals.h"

using namespace decoding;

namespace {

// Settles what the rest of the source works with: one audio stream, which must exist, an optional
// video stream, an opened decoder for each, and a frame rate above zero. OpenStreams runs these
// choices in order and returns the AVSRC_ code of the first that fails. The helpers before it
// judge H.264 extradata and frame rates without touching the source.
constexpr float kFrameRateWithoutVideo = 10.0f;

bool InRange(double value, double low, double high)
{
    // Written so that NaN (a 0/0 rate) fails.
    return value >= low && value <= high;
}

double RateOf(AVRational rate)
{
    // A zero denominator becomes NaN, which fails both range checks in ChooseFrameRate, so an
    // unknown rate moves on to the next candidate.
    return rate.den == 0 ? std::nan("") : static_cast<double>(rate.num) / rate.den;
}

}  // namespace

bool IsBaselineAvcConfig(const std::uint8_t* extradata, int size)
{
    constexpr std::uint8_t kAvcConfigVersion = 1;
    constexpr std::uint8_t kBaselineProfile = 66;
    // The size test comes before the two reads. Extradata that begins with an Annex B start code
    // has 0 as its first byte and fails the version test.
    return extradata && size >= 2 && extradata[0] == kAvcConfigVersion &&
           extradata[1] == kBaselineProfile;
}

float ChooseFrameRate(AVRational averageRate, AVRational realBaseRate)
{
    double rate = RateOf(averageRate);
    // An average of 24000/1001 (23.98) is taken as it is. An average of 50/1 is above 40, so the
    // base rate decides, and there 50 passes because the limit is 100.
    if (!InRange(rate, 1.0, 40.0))
        rate = RateOf(realBaseRate);
    if (!InRange(rate, 1.0, 100.0))
        return 0.0f;
    return static_cast<float>(rate);
}

int CMediaSource::OpenStreams()
{
    AVFormatContext* format = m_input->Format();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVMediaType type = format->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && m_videoIndex < 0)
            m_videoIndex = static_cast<int>(i);
        else if (type == AVMEDIA_TYPE_AUDIO && m_audioIndex < 0)
            m_audioIndex = static_cast<int>(i);
    }
    if (m_audioIndex < 0)
        return AVSRC_ERR_NOAUDIO;
    const bool hasVideo = m_videoIndex >= 0;
    const AVCodecParameters& audioParams = *format->streams[m_audioIndex]->codecpar;

    const auto audioRecord = avcodec_find_decoder(CodecIdFromFFmpeg(audioParams.codec_id));
    if (!audioRecord || !audioRecord->makeAudio)
        return AVSRC_ERR_NODECODER;
    m_audioDecoder = audioRecord->makeAudio();
    if (hasVideo) {
        const AVCodecParameters& videoParams = *format->streams[m_videoIndex]->codecpar;
        const CodecID videoId = CodecIdFromFFmpeg(videoParams.codec_id);
        // Baseline H.264 goes to the program's own decoder when one is wired in.
        if (videoId == CODEC_ID_H264 && ff_globals()->h264_use_node != 1 &&
            IsBaselineAvcConfig(videoParams.extradata, videoParams.extradata_size)) {
            const auto program = avcodec_find_decoder(CODEC_ID_H264B);
            if (program && program->makeVideo)
                m_videoDecoder = program->makeVideo();
        }
        // Still reached by Baseline H.264 when h264_use_node is 1 or when the CODEC_ID_H264B
        // record yields no decoder; the stream's ordinary decoder then takes over.
        const auto videoRecord = avcodec_find_decoder(videoId);
        if (!m_videoDecoder && videoRecord && videoRecord->makeVideo)
            m_videoDecoder = videoRecord->makeVideo();
        if (!m_videoDecoder)
            return AVSRC_ERR_NODECODER;
    }
    if (!m_audioDecoder)
        return AVSRC_ERR_NODECODER;
    if (hasVideo)
        m_videoDecoder->SetStreamTimeBase(format->streams[m_videoIndex]->time_base);
    if (hasVideo && m_videoDecoder->Open(*format->streams[m_videoIndex]->codecpar) < 0)
        return AVSRC_ERR_VIDEOCODEC;
    if (hasVideo)
        NoteVideoDecoderOpened(m_videoDecoder->Name());
    if (m_audioDecoder->Open(audioParams) < 0)
        return AVSRC_ERR_AUDIOCODEC;

    // Plain AAC-LC next to a picture goes to the AAC-LC adaptor; FAAD2 stays when it fails.
    if (CodecIdFromFFmpeg(audioParams.codec_id) == CODEC_ID_AAC) {
        AudioSpecificConfig config;
        if (parse_audio_specific_config(config, audioParams.extradata, audioParams.extradata_size) &&
            CanUseAacLcAdaptor(ff_globals()->aac_object_type, ff_globals()->aac_sbr_present,
                               config.channelConfig, hasVideo)) {
            std::unique_ptr<CAudioDecoder> adaptor = alt_aac_record().makeAudio();
            // The adaptor replaces m_audioDecoder only after its own Open returned 0; otherwise
            // the decoder opened above goes on unchanged.
            if (adaptor && adaptor->Open(audioParams) == 0)
                m_audioDecoder = std::move(adaptor);
        }
    }

    if (hasVideo) {
        const AVStream* video = format->streams[m_videoIndex];
        m_frameRate = ChooseFrameRate(video->avg_frame_rate, video->r_frame_rate);
        // DropPictureBeforeSeekTarget divides by m_frameRate, so zero must not get past here.
        if (m_frameRate <= 0.0f)
            return AVSRC_ERR_FRAMERATE;
    } else {
        m_frameRate = kFrameRateWithoutVideo;
    }
    return AVSRC_OK;
}

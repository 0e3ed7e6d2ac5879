/*
 * Converts decoded sound to interleaved signed 16-bit samples and appends them to the caller's
 * vector. Append and AppendS16 check their input and both end in Convert, which copies samples
 * already in the output format and passes the rest through a libswresample context. That context
 * is kept between calls together with the input format, layout and rate it was built for, and is
 * rebuilt when one of them changes or SetOutputFormat has dropped it.
 */
#include "media/decode/pcm_converter.h"

#include <cstring>

#include "media/decode/decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace decoding {

CPcmConverter::~CPcmConverter()
{
    // A custom channel layout can own heap memory, which needs this explicit release.
    av_channel_layout_uninit(&m_inLayout);
}

int CPcmConverter::OutputRate(int inputRate)
{
    return inputRate > kMaxOutputSampleRate ? kMaxOutputSampleRate : inputRate;
}

int CPcmConverter::OutputChannels(int inputChannels)
{
    return inputChannels > kMaxOutputChannels ? kMaxOutputChannels : inputChannels;
}

bool CPcmConverter::Append(const AVFrame& frame, std::vector<std::uint8_t>& pcm)
{
    const int channels = frame.ch_layout.nb_channels;
    // An empty frame counts as success and adds nothing; a negative count, or samples without
    // channels or a rate, is a failure.
    if (frame.nb_samples <= 0 || channels <= 0 || frame.sample_rate <= 0)
        return frame.nb_samples == 0;
    // extended_data lists all planes, even for planar sound with more channels than the frame's
    // fixed data array can hold.
    return Convert(frame.extended_data, frame.nb_samples,
                   static_cast<AVSampleFormat>(frame.format), frame.ch_layout, frame.sample_rate,
                   pcm);
}

void CPcmConverter::SetOutputFormat(int channels, int rate)
{
    if (channels <= 0 || rate <= 0)
        return;
    m_outChannels = OutputChannels(channels);
    m_outRate = OutputRate(rate);
    // Convert compares only the input side with the cached context, so one built for the previous
    // output would otherwise stay in use.
    m_swr.reset();
}

bool CPcmConverter::AppendS16(const std::int16_t* samples, int frames, int channels, int rate,
                              std::vector<std::uint8_t>& pcm)
{
    if (frames <= 0)
        return frames == 0;
    if (channels <= 0 || rate <= 0 || !samples)
        return false;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    // Interleaved samples form a single plane, so the address of this one pointer serves as the
    // plane array.
    const auto* plane = reinterpret_cast<const std::uint8_t*>(samples);
    const bool ok = Convert(&plane, frames, AV_SAMPLE_FMT_S16, layout, rate, pcm);
    av_channel_layout_uninit(&layout);
    return ok;
}

bool CPcmConverter::Convert(const std::uint8_t* const* planes, int frames, AVSampleFormat format,
                            const AVChannelLayout& layout, int rate,
                            std::vector<std::uint8_t>& pcm)
{
    const int channels = layout.nb_channels;
    const int outChannels = m_outChannels > 0 ? m_outChannels : OutputChannels(channels);
    const int outRate = m_outRate > 0 ? m_outRate : OutputRate(rate);

    if (format == AV_SAMPLE_FMT_S16 && channels == outChannels && rate == outRate) {
        // Two bytes per sample: 1024 stereo frames make 4096 bytes.
        const std::size_t bytes = static_cast<std::size_t>(frames) * channels * 2;
        pcm.insert(pcm.end(), planes[0], planes[0] + bytes);
        return true;
    }

    if (!m_swr || format != m_inFormat || rate != m_inRate ||
        av_channel_layout_compare(&layout, &m_inLayout) != 0) {
        m_swr.reset();
        AVChannelLayout inLayout{};
        // An unspecified order gives only a channel count; the default layout for that count
        // supplies the speaker positions needed for mixing.
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, channels);
        else if (av_channel_layout_copy(&inLayout, &layout) < 0)
            return false;
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, outChannels);
        SwrContext* swr = nullptr;
        int result = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                                         format, rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (result < 0 || !swr)
            return false;
        m_swr.reset(swr);
        if (swr_init(swr) < 0) {
            m_swr.reset();
            return false;
        }
        m_inFormat = format;
        m_inRate = rate;
        av_channel_layout_uninit(&m_inLayout);
        // Stores the layout as it arrived, not the default that may have replaced it, so the next
        // frame with the same layout compares equal and reuses the context.
        if (av_channel_layout_copy(&m_inLayout, &layout) < 0) {
            m_swr.reset();
            return false;
        }
    }

    // An upper bound that includes samples the resampler still holds from earlier calls.
    const int capacity = swr_get_out_samples(m_swr.get(), frames);
    if (capacity <= 0)
        return capacity == 0;
    const std::size_t start = pcm.size();
    pcm.resize(start + static_cast<std::size_t>(capacity) * outChannels * 2);
    // Taken after the resize, which may have moved the vector's storage.
    std::uint8_t* out = pcm.data() + start;
    const int converted = swr_convert(m_swr.get(), &out, capacity,
                                      const_cast<const std::uint8_t**>(planes), frames);
    if (converted < 0) {
        pcm.resize(start);
        return false;
    }
    // Trims the unused room: with 2 channels, a capacity of 1200 reserves 4800 bytes, and 1100
    // converted frames keep 4400.
    pcm.resize(start + static_cast<std::size_t>(converted) * outChannels * 2);
    return true;
}

}  // namespace decoding

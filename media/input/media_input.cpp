/*
 * Opens a URL as an FFmpeg format context that gets its bytes from a CByteReader. Open chooses a
 * demuxer from the first bytes, rewinds and passes the reader to OpenReader, which connects it to
 * FFmpeg through the ReadPacket and SeekPacket callbacks. FindStreamInfo needs an opened input and
 * skips FFmpeg's probing when the header already tells enough. Close releases whatever has been
 * built so far, so it also cleans up after an open that stopped halfway.
 */
#include "media/input/media_input.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "media/decode/codec_table.h"
#include "media/decode/demuxer_table.h"
#include "media/input/mem_stream.h"
#include "media/input/url_protocol.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace decoding {
namespace {

constexpr int kIoBufferSize = 16384;

static_assert(MEMSTREAM_SEEK_SIZE == AVSEEK_SIZE, "the size query shares libavformat's value");

bool Positive(AVRational rate)
{
    // FFmpeg leaves an unknown rate with a zero term, such as 0/0 or 0/1.
    return rate.num > 0 && rate.den > 0;
}

bool StreamHeaderComplete(const AVStream& stream)
{
    const AVCodecParameters& params = *stream.codecpar;
    switch (params.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        // A video track in another codec counts as incomplete, which sends the whole file through
        // FFmpeg's probing.
        return params.codec_id == AV_CODEC_ID_H264 && params.extradata_size > 0 && params.width > 0 &&
               params.height > 0 && Positive(stream.avg_frame_rate) && Positive(stream.r_frame_rate);
    case AVMEDIA_TYPE_AUDIO:
        return params.codec_id == AV_CODEC_ID_AAC && params.extradata_size > 0 && params.sample_rate > 0 &&
               params.ch_layout.nb_channels > 0;
    default:
        return true;  // tracks that are not played need nothing
    }
}

}  // namespace

CMediaInput::~CMediaInput()
{
    Close();
}

int CMediaInput::ReadPacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto* reader = static_cast<CByteReader*>(opaque);
    const int count = reader->Read(buffer, size);
    if (count > 0)
        return count;
    // FFmpeg expects AVERROR_EOF at the end, not 0. A reader that has nothing for now (-EAGAIN) is
    // reported as ended too, not retried.
    if (count == -EAGAIN || count == 0)
        return AVERROR_EOF;
    return count;
}

std::int64_t CMediaInput::SeekPacket(void* opaque, std::int64_t offset, int whence)
{
    auto* reader = static_cast<CByteReader*>(opaque);
    // AVSEEK_FORCE is a flag that may be combined with whence, so it is removed before the
    // comparisons.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return reader->Size();
    if (whence != SEEK_SET && whence != SEEK_CUR)
        return AVERROR(EINVAL);
    return reader->Seek(offset, whence == SEEK_SET ? 0 : 1);
}

int CMediaInput::Open(const std::string& url, const AVIOInterruptCB* interrupt)
{
    Close();
    av_register_all();
    std::unique_ptr<CUrlProtocol> protocol;
    int result = url_open(url, URL_RDONLY, protocol);
    if (result < 0)
        return result;
    m_reader = std::make_unique<CByteReader>(std::move(protocol));

    // Choose the demuxer from the first bytes.
    std::vector<std::uint8_t> head(kProbeSize);
    std::size_t got = 0;
    // Read may return less than asked, so keep going until the buffer is full. An end or an error
    // stops the loop, and the probe judges the bytes received so far.
    while (got < head.size()) {
        const int count = m_reader->Read(head.data() + got, static_cast<int>(head.size() - got));
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    const DemuxerEntry* entry = ProbeDemuxer(head.data(), got);
    if (!entry)
        return AVERROR_INVALIDDATA;
    // The demuxer must start at byte 0. If the probed bytes are still in the window, this moves
    // only the read pointer and leaves the protocol alone.
    if (m_reader->Seek(0, 0) != 0)
        return AVERROR(EIO);
    return OpenReader(std::move(m_reader), *entry, url, interrupt);
}

int CMediaInput::OpenReader(std::unique_ptr<CByteReader> reader, const DemuxerEntry& entry, const std::string& url,
                            const AVIOInterruptCB* interrupt)
{
    // The reader is taken by value, so when Open passes m_reader it has already been moved out and
    // this Close cannot destroy it.
    Close();
    m_reader = std::move(reader);
    const AVInputFormat* format = av_find_input_format(entry.ffmpegFormat);
    if (!format)
        return AVERROR_DEMUXER_NOT_FOUND;
    m_demuxer = entry.name;

    // Must come from av_malloc, because FFmpeg may free or replace this buffer itself.
    auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (!ioBuffer)
        return AVERROR(ENOMEM);
    // The context keeps a raw pointer to the reader, so the reader has to outlive it.
    m_io = avio_alloc_context(ioBuffer, kIoBufferSize, 0, m_reader.get(), &ReadPacket, nullptr,
                              &SeekPacket);
    if (!m_io) {
        // Without a context nothing else owns the buffer yet.
        av_free(ioBuffer);
        return AVERROR(ENOMEM);
    }
    // An unknown size marks the input as not seekable, so demuxers read it forward.
    m_io->seekable = m_reader->Size() > 0 ? AVIO_SEEKABLE_NORMAL : 0;

    m_format = avformat_alloc_context();
    if (!m_format)
        return AVERROR(ENOMEM);
    m_format->pb = m_io;
    // Tells FFmpeg that the I/O context belongs to the caller, which leaves freeing it to Close.
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (interrupt)
        m_format->interrupt_callback = *interrupt;
    AVDictionary* options = nullptr;
    // Without this option the FLV demuxer leaves width and height out of the metadata, and
    // FindStreamInfo's fallback would find nothing.
    if (std::string_view(entry.ffmpegFormat) == "flv")
        av_dict_set(&options, "flv_full_metadata", "1", 0);
    const int result = avformat_open_input(&m_format, url.c_str(), format, &options);
    av_dict_free(&options);
    if (result < 0) {
        m_format = nullptr;  // freed by the failed open
        return result;
    }
    return 0;
}

int CMediaInput::FindStreamInfo()
{
    if (!m_format)
        return AVERROR(EINVAL);
    // Saves reading packets ahead, which avformat_find_stream_info does to work out missing
    // parameters.
    if (HeaderGivesStreamInfo(*m_format))
        return 0;
    const int result = avformat_find_stream_info(m_format, nullptr);
    if (result < 0)
        return result;
    // FLV: the onMetaData picture size, where the stream parameters lack it.
    if (m_demuxer == "flv") {
        const AVDictionaryEntry* width = av_dict_get(m_format->metadata, "width", nullptr, 0);
        const AVDictionaryEntry* height = av_dict_get(m_format->metadata, "height", nullptr, 0);
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            AVCodecParameters* params = m_format->streams[i]->codecpar;
            if (params->codec_type != AVMEDIA_TYPE_VIDEO)
                continue;
            // Only a missing size is filled in. The cast drops any fraction, so "640.0" gives 640,
            // and text that is not a number gives 0.
            if (width && params->width <= 0)
                params->width = static_cast<int>(std::strtod(width->value, nullptr));
            if (height && params->height <= 0)
                params->height = static_cast<int>(std::strtod(height->value, nullptr));
        }
    }
    return result;
}

void CMediaInput::Close()
{
    // The order matters: the demuxer may use the I/O context while closing, and the I/O context
    // points to the reader.
    if (m_format)
        avformat_close_input(&m_format);
    if (m_io) {
        // Frees the buffer the context holds now, which may not be the one first allocated;
        // avio_context_free does not free it.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    m_reader.reset();
    m_demuxer.clear();
}

bool HeaderGivesStreamInfo(const AVFormatContext& format)
{
    // Only the MP4 family states its duration and its tracks' rates in the header (mvhd, stts);
    // a fragmented file's header gives no duration.
    if (!format.iformat || !std::string_view(format.iformat->name).starts_with("mov,") || format.duration <= 0)
        return false;
    bool played = false;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        // One incomplete track is enough to require probing: H.264 with AAC can pass, but a second
        // audio track in another codec makes the answer false.
        if (!StreamHeaderComplete(stream))
            return false;
        const AVMediaType type = stream.codecpar->codec_type;
        played |= type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    }
    // A file with neither video nor audio tracks still goes through probing.
    return played;
}

// Wraps the FFmpeg function of the same name; the leading :: in the calls selects the library's
// version and prevents recursion. Failures come back as EINVAL, whatever FFmpeg returned.
int av_seek_frame(AVFormatContext* format, int streamIndex, std::int64_t timestamp, int flags)
{
    if (!format)
        return AVERROR(EINVAL);
    if (::av_seek_frame(format, streamIndex, timestamp, flags) >= 0)
        return 0;
    // A byte seek names a position, not a frame, so allowing non-key frames would not help it.
    if (flags & AVSEEK_FLAG_BYTE)
        return AVERROR(EINVAL);
    // The second try accepts non-key frames, so decoding may then start on a frame that depends on
    // earlier ones.
    return ::av_seek_frame(format, streamIndex, timestamp, flags | AVSEEK_FLAG_ANY) >= 0
               ? 0
               : AVERROR(EINVAL);
}

}  // namespace decoding

// The FLV test files: made by the ffmpeg tool, read back tag by tag, written by a small FLV
// writer, and opened as the media layer opens them.
#include "tests/media/input/flv_test_files.h"

#include <sys/wait.h>

#include <bit>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <stdexcept>

#include "media/decode/av_resources.h"
#include "port/win32/process.h"

namespace flvtest {
namespace {

constexpr int kAvcCodec = 7;

// Runs the tool and returns normally only after a zero exit status. A failed start, a wait that
// yields no status, an end by signal and a non-zero exit code all throw, so a caller that gets
// past this call can rely on the output file.
void RunFfmpeg(const std::vector<std::string>& args)
{
    // -nostdin keeps the tool from reading the test's terminal, and -y lets it overwrite an
    // existing file instead of asking.
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const auto pid = port::StartProcess("ffmpeg", all);
    if (!pid)
        throw std::runtime_error("cannot start ffmpeg");
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(60));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("ffmpeg failed");
}

// Reads count bytes, at most 4, high byte first: 00 00 09 gives 9. The at() calls throw
// std::out_of_range past the end, and the parsers below lean on that for short or empty files.
std::uint32_t Be(const Bytes& b, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | b.at(at + static_cast<std::size_t>(i));
    return value;
}

// The writing counterpart of Be, for up to 8 bytes. Bits above count bytes are dropped, so the
// value has to fit its field.
void PutBe(Bytes& out, std::uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A file that cannot be opened comes back as empty bytes, and the caller's first Be then throws.
Bytes ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frame type is the high half of the first payload byte, the codec the low half: 0x17 is type
// 1 (key) with codec 7, 0x27 is type 2. An empty payload gives 0, which matches none of the types
// tested for here.
int FrameType(const Tag& tag)
{
    return tag.payload.empty() ? 0 : tag.payload[0] >> 4;
}

// A key picture as a seek index names it: AVC configuration and end-of-sequence tags are not.
bool IsKeyPicture(const Tag& tag)
{
    if (tag.type != kVideoTag || FrameType(tag) != 1)
        return false;
    // An AVC payload starts with the flags byte, a packet type and a 3-byte composition time, so
    // picture data needs more than 5 bytes. Packet type 1 marks pictures; 0 is the configuration
    // and 2 the end of sequence.
    return !IsAvc(tag) || (tag.payload.size() > 5 && tag.payload[1] == 1);
}

// Builds AMF0 bytes by chained appends. Nothing checks the nesting: the caller has to write a Key
// before each member's value and close every ObjectStart or EcmaArrayStart with End.
class Amf0 {
public:
    Amf0& Number(double value)
    {
        // The type marker comes first, then the IEEE double's bits, high byte first. A number thus
        // takes 9 bytes whatever its value, which the two passes of WriteFlv depend on.
        m_out.push_back(0);
        PutBe(m_out, std::bit_cast<std::uint64_t>(value), 8);
        return *this;
    }
    Amf0& String(std::string_view text)
    {
        m_out.push_back(2);
        return Key(text);
    }
    // A member name: length and bytes, no type marker.
    Amf0& Key(std::string_view text)
    {
        // The length field has 2 bytes, so the text may be at most 65535 bytes long.
        PutBe(m_out, text.size(), 2);
        m_out.insert(m_out.end(), text.begin(), text.end());
        return *this;
    }
    Amf0& ObjectStart()
    {
        m_out.push_back(3);
        return *this;
    }
    Amf0& EcmaArrayStart(std::uint32_t count)
    {
        m_out.push_back(8);
        PutBe(m_out, count, 4);
        return *this;
    }
    Amf0& End()
    {
        // Writes 00 00 09: an empty member name followed by the object-end marker, the pair that
        // AmfReader looks for.
        PutBe(m_out, 9, 3);
        return *this;
    }
    Amf0& StrictArray(const std::vector<double>& values)
    {
        m_out.push_back(10);
        PutBe(m_out, values.size(), 4);
        for (double value : values)
            Number(value);
        return *this;
    }
    const Bytes& Out() const { return m_out; }

private:
    Bytes m_out;
};

// Reads AMF0 values one after another, with m_at moving past each one. It keeps a reference to the
// bytes, which must outlive the reader; the values it returns own their data.
class AmfReader {
public:
    AmfReader(const Bytes& bytes, std::size_t at) : m_bytes(bytes), m_at(at) {}

    AmfValue Value()
    {
        AmfValue value;
        const std::uint8_t type = m_bytes.at(m_at++);
        switch (type) {
        case 0:
            // Be holds 32 bits at most, so the double is joined from two halves. The high half is
            // widened to 64 bits before the shift, or its bits would be lost.
            value.number = std::bit_cast<double>(std::uint64_t{Be(m_bytes, m_at, 4)} << 32 | Be(m_bytes, m_at + 4, 4));
            m_at += 8;
            break;
        case 1:
            // A boolean is kept as the number 0 or 1.
            value.number = m_bytes.at(m_at++);
            break;
        case 2:
            value.text = Text(2);
            break;
        case 8:
            // The declared member count is skipped, since the end marker decides where the array
            // stops. OnMetaData itself writes a count of 0 before its members.
            m_at += 4;
            [[fallthrough]];
        case 3:
            for (;;) {
                std::string key = Text(2);
                // An empty name ends the object only when the byte 9 follows; otherwise it is an
                // ordinary member with an empty name.
                if (key.empty() && m_bytes.at(m_at) == 9) {
                    ++m_at;
                    break;
                }
                value.members.emplace_back(std::move(key), Value());
            }
            break;
        case 10: {
            const std::uint32_t count = Be(m_bytes, m_at, 4);
            m_at += 4;
            for (std::uint32_t i = 0; i < count; ++i)
                value.items.push_back(Value());
            break;
        }
        // Null and undefined have no bytes after the marker and leave the value at its defaults.
        case 5:
        case 6:
            break;
        case 11:
            // A date is an 8-byte number and a 2-byte time zone. It is stepped over unread so that
            // the members after it still parse.
            m_at += 10;
            break;
        case 12:
            value.text = Text(4);
            break;
        default:
            // The length of an unknown type is not known, so reading cannot continue behind it.
            throw std::runtime_error("AMF0 type " + std::to_string(type));
        }
        return value;
    }

private:
    std::string Text(int lengthBytes)
    {
        const std::uint32_t length = Be(m_bytes, m_at, lengthBytes);
        m_at += static_cast<std::size_t>(lengthBytes);
        // Checked before the iterators are formed, because the string constructor would not notice
        // a range past the end.
        if (m_at + length > m_bytes.size())
            throw std::runtime_error("AMF0 text past the end");
        std::string text(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at),
                         m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + length));
        m_at += length;
        return text;
    }

    const Bytes& m_bytes;
    std::size_t m_at;
};

Bytes OnMetaData(const MetaData& meta, const std::vector<KeyFrame>& keys)
{
    Amf0 amf;
    amf.String("onMetaData").EcmaArrayStart(0);
    if (meta.duration)
        amf.Key("duration").Number(*meta.duration);
    if (meta.width)
        amf.Key("width").Number(*meta.width);
    if (meta.height)
        amf.Key("height").Number(*meta.height);
    amf.Key("videocodecid").Number(2);  // not read back; keeps the object from being empty
    if (meta.keyframes) {
        std::vector<double> positions;
        std::vector<double> times;
        for (const KeyFrame& key : keys) {
            // The shift changes only the written index; the KeyFrame list keeps the real tag
            // positions.
            positions.push_back(static_cast<double>(key.pos + meta.positionShift));
            // The index holds seconds: 2000 ms is written as 2.0.
            times.push_back(static_cast<double>(key.timeMs) / 1000.0);
        }
        // At most one of these two loops runs. With extraEntries 2 and a last position of 5000,
        // 5100 and 5200 are added to the positions; with -2 and a last time of 4.0, 5.0 and 6.0
        // are added to the times.
        for (int i = 0; i < meta.extraEntries; ++i)
            positions.push_back(positions.empty() ? 1000.0 : positions.back() + 100.0);
        for (int i = 0; i < -meta.extraEntries; ++i)
            times.push_back(times.empty() ? 1.0 : times.back() + 1.0);
        amf.Key("keyframes").ObjectStart();
        amf.Key("filepositions").StrictArray(positions);
        amf.Key("times").StrictArray(times);
        amf.End();
    }
    amf.End();
    return amf.Out();
}

void AppendTag(Bytes& file, std::uint8_t type, std::uint32_t time, const Bytes& payload)
{
    file.push_back(type);
    PutBe(file, payload.size(), 3);
    // The low 24 bits of the time come first and its top byte follows separately: 0x01000005 is
    // stored as 00 00 05 01. MediaTags joins them again in the same way.
    PutBe(file, time & 0xFFFFFF, 3);
    file.push_back(static_cast<std::uint8_t>(time >> 24));
    PutBe(file, 0, 3);
    file.insert(file.end(), payload.begin(), payload.end());
    // The trailing size counts the 11-byte tag header and the payload, but not these 4 bytes
    // themselves.
    PutBe(file, 11 + payload.size(), 4);
}

// Copies what the tests compare, new extradata included, so the result stays valid after the
// packet is unreferenced or freed. Without such side data newExtradata is empty.
Seen Describe(const AVPacket& packet)
{
    Seen seen{packet.stream_index, packet.pos, packet.dts, packet.pts, packet.size,
              (packet.flags & AV_PKT_FLAG_KEY) != 0, {}};
    std::size_t size = 0;
    const std::uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (data)
        seen.newExtradata.assign(data, data + size);
    return seen;
}

}  // namespace

std::string MadeName(Made made)
{
    switch (made) {
    case Made::H264Main: return "h264_main.flv";
    case Made::Flv1Mp3: return "flv1_mp3.flv";
    case Made::Mp3Mono11k: return "mp3_mono_11k.flv";
    case Made::Mp3Mono48k: return "mp3_mono_48k.flv";
    }
    return "unknown.flv";
}

void PrintTo(Made made, std::ostream* out)
{
    *out << MadeName(made);
}

std::filesystem::path MadePath(Made made)
{
    // Both statics last for the whole process, so later tests get the path of the file made
    // earlier without running the tool again.
    static testsupport::ScopedTempDir dir;
    static std::map<Made, std::filesystem::path> done;
    if (auto it = done.find(made); it != done.end())
        return it->second;
    const std::filesystem::path out = dir / MadeName(made);
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=8"};
    auto sound = [](int rate, int seconds) {
        return std::vector<std::string>{"-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                            ":duration=" + std::to_string(seconds)};
    };
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Ends with the output path, so it has to be the last part of a command. The two sound-only
    // files name the path directly and ask for no key frame index.
    const std::vector<std::string> keyIndex = {"-flvflags", "add_keyframe_index", out.string()};
    switch (made) {
    case Made::H264Main:
        // At 25 frames per second, 50 frames between key frames make 2 s. The minimum interval and
        // the disabled scene-cut detection keep the encoder from placing extra key frames in
        // between.
        RunFfmpeg(join({picture, sound(44100, 8),
                        {"-c:v", "libx264", "-profile:v", "main", "-bf", "2", "-g", "50", "-keyint_min", "50",
                         "-sc_threshold", "0", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                        {"-c:a", "libmp3lame", "-b:a", "48k", "-ac", "2"}, keyIndex}));
        break;
    case Made::Flv1Mp3:
        RunFfmpeg(join({picture, sound(22050, 8), {"-c:v", "flv", "-g", "50"},
                        {"-c:a", "libmp3lame", "-b:a", "32k", "-ac", "1", "-ar", "22050"}, keyIndex}));
        break;
    case Made::Mp3Mono11k:
        RunFfmpeg(join({sound(11025, 1), {"-c:a", "libmp3lame", "-ac", "1", out.string()}}));
        break;
    case Made::Mp3Mono48k:
        RunFfmpeg(join({sound(48000, 1), {"-c:a", "libmp3lame", "-ac", "1", out.string()}}));
        break;
    }
    // Recorded only after the tool succeeded, so a failed file is tried again on the next call.
    done[made] = out;
    return out;
}

std::vector<Tag> MediaTags(const std::filesystem::path& path)
{
    const Bytes file = ReadBytes(path);
    std::vector<Tag> tags;
    // Bytes 5 to 8 hold the header's size. With the usual 9, the first tag starts at 9 + 4 = 13,
    // behind the zero "previous tag size" field.
    std::size_t at = Be(file, 5, 4) + 4;
    while (at + 11 <= file.size()) {
        Tag tag;
        tag.type = file[at];
        const std::uint32_t size = Be(file, at + 1, 3);
        tag.time = Be(file, at + 4, 3) | std::uint32_t{file[at + 7]} << 24;
        tag.pos = static_cast<std::int64_t>(at);
        // A tag cut off by the end of the file is dropped, and the complete tags before it are
        // returned.
        if (at + 11 + size > file.size())
            break;
        tag.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 11),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 11 + size));
        if (tag.type != kScriptTag)
            tags.push_back(std::move(tag));
        at += 11 + size + 4;
    }
    return tags;
}

bool IsAvc(const Tag& tag)
{
    return tag.type == kVideoTag && !tag.payload.empty() && (tag.payload[0] & 0x0F) == kAvcCodec;
}

// Frame type 5 is a command for the player, not a picture. Sound and non-AVC pictures need at
// least one byte after their flags byte; AVC has the longer prefix described in IsKeyPicture.
bool CarriesFrame(const Tag& tag)
{
    if (tag.type == kAudioTag)
        return tag.payload.size() > 1;
    if (tag.type != kVideoTag || FrameType(tag) == 5)
        return false;
    if (IsAvc(tag))
        return tag.payload.size() > 5 && tag.payload[1] == 1;
    return tag.payload.size() > 1;
}

std::int32_t CompositionTime(const Tag& tag)
{
    const std::uint32_t raw = Be(tag.payload, 2, 3);
    // Moving the 24-bit value to the top of the word puts its sign bit in place, and the
    // arithmetic shift back spreads it: FF FF D8 becomes -40. A payload shorter than 5 bytes
    // throws in Be.
    return static_cast<std::int32_t>(raw << 8) >> 8;
}

AmfValue OnMetaDataOf(const std::filesystem::path& path)
{
    const Bytes file = ReadBytes(path);
    const std::size_t at = Be(file, 5, 4) + 4;
    if (file.at(at) != kScriptTag)
        throw std::runtime_error("no script tag first");
    // The tag body holds two values in a row, the name and then the data, so the two Value calls
    // must stay in this order.
    AmfReader reader(file, at + 11);
    if (reader.Value().text != "onMetaData")
        throw std::runtime_error("no onMetaData");
    return reader.Value();
}

Written WriteFlv(const std::filesystem::path& path, std::uint8_t headerFlags, const MetaData& meta,
                 const std::vector<Tag>& tags)
{
    Written written{path, {}, {}};
    // Placeholders give the first pass an index with the final number of entries, and so the final
    // size.
    for (const Tag& tag : tags) {
        if (IsKeyPicture(tag))
            written.keys.push_back({0, 0});
    }
    Bytes file;
    // The first pass finds where the tags land, the second writes those positions into the index.
    // Without optional members or index the metadata takes 44 bytes, its whole tag 11 + 44 + 4 =
    // 59, and the first media tag starts at 13 + 59 = 72 in both passes.
    for (int pass = 0; pass < 2; ++pass) {
        file.assign({'F', 'L', 'V', 1, headerFlags, 0, 0, 0, 9, 0, 0, 0, 0});
        AppendTag(file, kScriptTag, 0, OnMetaData(meta, written.keys));
        written.positions.clear();
        std::vector<KeyFrame> keys;
        for (const Tag& tag : tags) {
            // Positions come from the file being built; the pos a tag brought from an earlier file
            // is ignored.
            const auto pos = static_cast<std::int64_t>(file.size());
            written.positions.push_back(pos);
            if (IsKeyPicture(tag))
                keys.push_back({pos, tag.time});
            AppendTag(file, tag.type, tag.time, tag.payload);
        }
        written.keys = std::move(keys);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return written;
}

// Sound gives 4, pictures 1, both together 5; other tag types add nothing.
std::uint8_t HeaderFlags(const std::vector<Tag>& tags)
{
    std::uint8_t flags = 0;
    for (const Tag& tag : tags)
        flags |= tag.type == kAudioTag ? kHeaderAudio : tag.type == kVideoTag ? kHeaderVideo : 0;
    return flags;
}

// Uses the positions stored in the tags, so it suits tags from MediaTags. Tags built by hand still
// have -1 there; for those, use the keys that WriteFlv returns.
std::vector<KeyFrame> KeyPictures(const std::vector<Tag>& tags)
{
    std::vector<KeyFrame> keys;
    for (const Tag& tag : tags) {
        if (IsKeyPicture(tag))
            keys.push_back({tag.pos, tag.time});
    }
    return keys;
}

// Returns null alike for a failed open, another demuxer than "flv" and a failed analysis. The
// "file:" prefix keeps a colon in the path from being read as a protocol name.
std::unique_ptr<decoding::CPacketSource> OpenAndAnalyse(const std::filesystem::path& path)
{
    int error = 0;
    auto source = decoding::OpenPacketSource("file:" + path.string(), nullptr, error);
    if (!source || std::string_view(source->DemuxerName()) != "flv" || source->FindStreamInfo() < 0)
        return nullptr;
    return source;
}

// The first stream of the type, or -1 if there is none. IndexOf does not check its stream number,
// so test for -1 before passing it on.
int StreamOf(const decoding::CPacketSource& source, AVMediaType type)
{
    const AVFormatContext* format = source.Format();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == type)
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<IndexEntry> IndexOf(const decoding::CPacketSource& source, int stream)
{
    AVStream* st = source.Format()->streams[stream];
    std::vector<IndexEntry> entries;
    for (int i = 0; i < avformat_index_get_entries_count(st); ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(st, i);
        entries.push_back({entry->pos, entry->timestamp, (entry->flags & AVINDEX_KEYFRAME) != 0});
    }
    return entries;
}

ReadAll ReadToEnd(decoding::CPacketSource& source)
{
    ReadAll all;
    decoding::PacketPtr packet(av_packet_alloc());
    for (;;) {
        const int result = source.ReadPacket(packet.get());
        // Any negative result stops the loop, end of file and errors alike; the caller tells them
        // apart by all.end.
        if (result < 0) {
            all.end = result;
            return all;
        }
        all.packets.push_back(Describe(*packet));
        av_packet_unref(packet.get());
    }
}

std::optional<Seen> ReadOne(decoding::CPacketSource& source)
{
    decoding::PacketPtr packet(av_packet_alloc());
    if (source.ReadPacket(packet.get()) < 0)
        return std::nullopt;
    return Describe(*packet);
}

}  // namespace flvtest

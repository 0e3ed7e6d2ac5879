// FFmpeg's FLV demuxer as the media layer opens it (OpenPacketSource, then the stream analysis):
// the seek index and picture size taken from onMetaData, the tags that never reach the player,
// H.264 configuration and composition times, the duration from the last tag and the sound
// parameters from the tag flags. Files are made at run time with the ffmpeg tool, or rewritten
// from its tags by the small FLV writer below when a case needs bytes ffmpeg would not write.
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "media/playback/av_resources.h"
#include "media/input/packet_source.h"
#include "port/win32/process.h"
#include "tests/support/temp_dir.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tag types as they stand in the first byte of a tag.
constexpr std::uint8_t kAudioTag = 8;
constexpr std::uint8_t kVideoTag = 9;
constexpr std::uint8_t kScriptTag = 18;
// Bits of the file header's flags byte, a different numbering from the tag types: a file with
// sound and picture has 4 | 1 = 5.
constexpr std::uint8_t kHeaderAudio = 4;
constexpr std::uint8_t kHeaderVideo = 1;
// The codec number in the low four bits of a video tag's first byte.
constexpr int kAvcCodec = 7;

// ---------------------------------------------------------------------------------------------
// Files made by the ffmpeg tool, once per test process.

enum class Made {
    H264Main,    // H.264 Main with B-frames + MP3 44.1 kHz stereo, key frames every 2 s, 8 s
    Flv1Mp3,     // Sorenson H.263 + MP3 22.05 kHz mono, key frames every 2 s, 8 s
    Mp3Mono11k,  // MP3 only, 11.025 kHz mono
    Mp3Mono48k,  // MP3 only, 48 kHz mono, which the tag flags can only call 44.1 kHz
};

std::string MadeName(Made made)
{
    switch (made) {
    case Made::H264Main: return "h264_main.flv";
    case Made::Flv1Mp3: return "flv1_mp3.flv";
    case Made::Mp3Mono11k: return "mp3_mono_11k.flv";
    case Made::Mp3Mono48k: return "mp3_mono_48k.flv";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so the compiler
    // can warn when a new one is not named.
    return "unknown.flv";
}

void PrintTo(Made made, std::ostream* out)
{
    *out << MadeName(made);
}

// Runs the tool to its end and throws when it cannot start, does not finish within the 60 s wait,
// is ended by a signal or answers anything but 0. The test that asked for the file then fails with
// that message.
void RunFfmpeg(const std::vector<std::string>& args)
{
    // With -nostdin the tool does not wait for keys, and with -y it does not ask before
    // overwriting; either question would hold the test until the wait runs out.
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const auto pid = port::StartProcess("ffmpeg", all);
    if (!pid)
        throw std::runtime_error("cannot start ffmpeg");
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(60));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("ffmpeg failed");
}

std::filesystem::path MadePath(Made made)
{
    // The folder and the map live as long as the process, so the tests share each file and must
    // not change it; those that need other bytes write their own under Scratch.
    static testsupport::ScopedTempDir dir;
    static std::map<Made, std::filesystem::path> done;
    // A path is noted only after its ffmpeg run has succeeded, so a failed run is tried again by
    // the next test instead of handing out a broken file.
    if (auto it = done.find(made); it != done.end())
        return it->second;
    const std::filesystem::path out = dir / MadeName(made);
    // 8 s at 25 pictures a second, 200 in all.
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
    // Ends with the output path, which the tool expects after the options that apply to it, so
    // this list has to be the last one joined.
    const std::vector<std::string> keyIndex = {"-flvflags", "add_keyframe_index", out.string()};
    switch (made) {
    case Made::H264Main:
        // A key picture each 50 pictures is one each 2 s: at 0, 2, 4 and 6 s. The minimum interval
        // and the scene cut threshold of 0 keep the encoder from adding others, and the two
        // B-frames give the composition times that later tests look for.
        RunFfmpeg(join({picture, sound(44100, 8),
                        {"-c:v", "libx264", "-profile:v", "main", "-bf", "2", "-g", "50", "-keyint_min", "50",
                         "-sc_threshold", "0", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                        {"-c:a", "libmp3lame", "-b:a", "48k", "-ac", "2"}, keyIndex}));
        break;
    case Made::Flv1Mp3:
        // The same key interval without B-frames. The sound is made at 22.05 kHz, a rate the tag
        // flags can name.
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
    done[made] = out;
    return out;
}

// ---------------------------------------------------------------------------------------------
// FLV bytes.

struct Tag {
    // One tag apart from its framing: the sizes are not kept, since AppendTag works them out again
    // from the payload. A tag made by a test has no place in a file yet and keeps pos at -1.
    std::uint8_t type = 0;
    std::uint32_t time = 0;  // ms, the extension byte included
    Bytes payload;
    std::int64_t pos = -1;  // where the tag starts in the file it was read from
};

// Reads a big-endian number of up to four bytes; more would push the first ones out of the result.
// The bytes 00 01 02 give 258. Reading past the end throws, through at().
std::uint32_t Be(const Bytes& b, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | b.at(at + static_cast<std::size_t>(i));
    return value;
}

// Writes the low `count` bytes of the value, highest first, and drops what lies above them: 400 in
// two bytes is 01 90. Callers have to choose a width that holds the value.
void PutBe(Bytes& out, std::uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A file that cannot be opened gives no bytes rather than an error; the first Be on the result
// then throws.
Bytes ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every tag of the file but its script tags.
std::vector<Tag> MediaTags(const std::filesystem::path& path)
{
    const Bytes file = ReadBytes(path);
    std::vector<Tag> tags;
    // The header gives its own length at offset 5. For a header of 9 bytes, the 4 bytes of the
    // zero size field after it put the first tag at 13.
    std::size_t at = Be(file, 5, 4) + 4;
    // Eleven bytes is the tag header: type, 3 of size, 3 of time, 1 of time extension and 3 of
    // stream number.
    while (at + 11 <= file.size()) {
        Tag tag;
        tag.type = file[at];
        const std::uint32_t size = Be(file, at + 1, 3);
        // The extension byte holds the top eight bits although it stands after the lower three
        // bytes: 00 00 10 01 is 0x01000010 ms.
        tag.time = Be(file, at + 4, 3) | std::uint32_t{file[at + 7]} << 24;
        tag.pos = static_cast<std::int64_t>(at);
        // A last tag that was cut off is left out and ends the walk.
        if (at + 11 + size > file.size())
            break;
        tag.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 11),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 11 + size));
        // Script tags are dropped because WriteFlv puts in an onMetaData tag of its own. The tag
        // is moved from here, so the step below relies on `size` alone.
        if (tag.type != kScriptTag)
            tags.push_back(std::move(tag));
        // The last 4 bytes are the size field that follows each tag.
        at += 11 + size + 4;
    }
    return tags;
}

// The payload's first byte holds the frame type above the codec: 0x17 is a key picture, type 1, in
// AVC, codec 7.
bool IsAvc(const Tag& tag)
{
    return tag.type == kVideoTag && !tag.payload.empty() && (tag.payload[0] & 0x0F) == kAvcCodec;
}

int FrameType(const Tag& tag)
{
    // An empty payload has no frame type; 0 matches neither 1 for a key picture nor 5 for an info
    // frame in the tests below.
    return tag.payload.empty() ? 0 : tag.payload[0] >> 4;
}

// A key picture as a seek index names it: AVC configuration and end-of-sequence tags are not.
bool IsKeyPicture(const Tag& tag)
{
    if (tag.type != kVideoTag || FrameType(tag) != 1)
        return false;
    // An AVC payload starts with the flags, a packet type and three bytes of composition time.
    // Only type 1 carries picture data, and only if something follows those five bytes.
    return !IsAvc(tag) || (tag.payload.size() > 5 && tag.payload[1] == 1);
}

// A tag that carries a frame to decode.
bool CarriesFrame(const Tag& tag)
{
    // One byte is the flags alone, with no sound behind them.
    if (tag.type == kAudioTag)
        return tag.payload.size() > 1;
    // Frame type 5 is an info or command frame: it has a body at times, but no picture.
    if (tag.type != kVideoTag || FrameType(tag) == 5)
        return false;
    // The configuration record is type 0 and the end of the sequence type 2, so both fall out
    // here.
    if (IsAvc(tag))
        return tag.payload.size() > 5 && tag.payload[1] == 1;
    return tag.payload.size() > 1;
}

// The AVC composition time offset, sign-extended.
std::int32_t CompositionTime(const Tag& tag)
{
    // The three bytes are moved to the top of the word and back, which copies their sign bit down:
    // FF FF D8 becomes 0xFFFFD800 and then -40. A payload shorter than five bytes throws in Be.
    const std::uint32_t raw = Be(tag.payload, 2, 3);
    return static_cast<std::int32_t>(raw << 8) >> 8;
}

// Appends AMF0 values to one buffer, each call returning the object so that calls can be chained.
// Nothing checks the nesting: a started object or mixed array has to be closed with End, and each
// Key has to be followed by one value.
class Amf0 {
public:
    Amf0& Number(double value)
    {
        // A number is the marker 0 and the eight bytes of the double, nine bytes whatever its
        // value. WriteFlv relies on this fixed size.
        m_out.push_back(0);
        PutBe(m_out, std::bit_cast<std::uint64_t>(value), 8);
        return *this;
    }
    Amf0& String(std::string_view text)
    {
        // A string value is the marker 2 followed by the same bytes as a member name.
        m_out.push_back(2);
        return Key(text);
    }
    // A member name: length and bytes, no type marker.
    Amf0& Key(std::string_view text)
    {
        // The length has two bytes, so the text must stay within 65,535 bytes.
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
        // The count is only a hint to readers, as End closes the array; OnMetaData writes 0 and
        // AmfReader skips it.
        m_out.push_back(8);
        PutBe(m_out, count, 4);
        return *this;
    }
    Amf0& End()
    {
        // Three bytes, 00 00 09: a name of length 0 and then the end marker.
        PutBe(m_out, 9, 3);
        return *this;
    }
    Amf0& StrictArray(const std::vector<double>& values)
    {
        // Unlike the mixed array, a strict array has no end marker, so its count has to be exact.
        // Each item carries its own type marker.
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

// One type for all kinds of value, holding only the fields its kind uses and leaving the others
// empty. The kind itself is not kept, so a caller asks for the field it expects.
struct AmfValue {
    double number = 0;
    std::string text;
    std::vector<std::pair<std::string, AmfValue>> members;  // objects and mixed arrays
    std::vector<AmfValue> items;                            // strict arrays

    // The first member of that name, or null. The pointer leads into this value and is good only
    // while the value lives unchanged.
    const AmfValue* Member(std::string_view key) const
    {
        for (const auto& [name, value] : members) {
            if (name == key)
                return &value;
        }
        return nullptr;
    }
};

// Reads AMF0 values one after another, from a position that moves past each value it returns. It
// keeps a reference to the bytes, so they have to outlive the reader.
class AmfReader {
public:
    AmfReader(const Bytes& bytes, std::size_t at) : m_bytes(bytes), m_at(at) {}

    // Reads one value with all that it contains, calling itself for members and items. Bytes that
    // end too early throw, from at() or from Text.
    AmfValue Value()
    {
        AmfValue value;
        const std::uint8_t type = m_bytes.at(m_at++);
        switch (type) {
        case 0:
            // The eight bytes are read as two halves because Be holds no more than four.
            value.number = std::bit_cast<double>(std::uint64_t{Be(m_bytes, m_at, 4)} << 32 | Be(m_bytes, m_at + 4, 4));
            m_at += 8;
            break;
        // A boolean is one byte and is kept as the number 0 or 1.
        case 1:
            value.number = m_bytes.at(m_at++);
            break;
        case 2:
            value.text = Text(2);
            break;
        case 8:
            // Steps over the count and goes on as for an object: both end with the same marker, so
            // the count is not needed.
            m_at += 4;
            [[fallthrough]];
        case 3:
            for (;;) {
                std::string key = Text(2);
                // An empty name alone does not end the object; it has to be followed by the marker
                // 9. The type byte is looked at without moving, since otherwise it belongs to the
                // member's value.
                if (key.empty() && m_bytes.at(m_at) == 9) {
                    ++m_at;
                    break;
                }
                value.members.emplace_back(std::move(key), Value());
            }
            break;
        case 10: {
            // Here the count does decide, as a strict array has nothing to mark its end.
            const std::uint32_t count = Be(m_bytes, m_at, 4);
            m_at += 4;
            for (std::uint32_t i = 0; i < count; ++i)
                value.items.push_back(Value());
            break;
        }
        // Null and undefined have no bytes after their marker, so an empty value is the whole
        // answer.
        case 5:
        case 6:
            break;
        // A date is a double of 8 bytes and a time zone of 2, stepped over unread.
        case 11:
            m_at += 10;
            break;
        // A long string differs from a string only in its length field of four bytes.
        case 12:
            value.text = Text(4);
            break;
        // The length of an unknown type is not known, so the reader could not find the value after
        // it.
        default:
            throw std::runtime_error("AMF0 type " + std::to_string(type));
        }
        return value;
    }

private:
    std::string Text(int lengthBytes)
    {
        const std::uint32_t length = Be(m_bytes, m_at, lengthBytes);
        m_at += static_cast<std::size_t>(lengthBytes);
        // Checked before the copy, because building the string from iterators has no bounds check
        // of its own.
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

// The value of the file's first onMetaData tag.
AmfValue OnMetaDataOf(const std::filesystem::path& path)
{
    const Bytes file = ReadBytes(path);
    const std::size_t at = Be(file, 5, 4) + 4;
    // Only the first tag is looked at, so a file with its metadata further in is refused rather
    // than searched.
    if (file.at(at) != kScriptTag)
        throw std::runtime_error("no script tag first");
    // The payload starts after the 11 bytes of tag header and holds two values: the name, then the
    // object with the data. Reading the name moves the reader on to the object.
    AmfReader reader(file, at + 11);
    if (reader.Value().text != "onMetaData")
        throw std::runtime_error("no onMetaData");
    return reader.Value();
}

// One entry of a seek index: where the tag starts in the file, and its time.
struct KeyFrame {
    std::int64_t pos;
    std::int64_t timeMs;
    bool operator==(const KeyFrame&) const = default;
};

// What WriteFlv puts into onMetaData. An empty optional leaves the member out altogether, which is
// how the tests make a file whose duration is not stated.
struct MetaData {
    std::optional<double> duration;
    std::optional<double> width;
    std::optional<double> height;
    bool keyframes = false;
    // Positive: that many positions more than times; negative: that many times more.
    int extraEntries = 0;
    int positionShift = 0;  // added to every position: an index that names no tag
};

// Builds the payload of the script tag. The key list gives both arrays, and extraEntries and
// positionShift then spoil them for the tests that need an index FFmpeg cannot use.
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
            // Only the written number is shifted; the caller's key list keeps the true positions
            // to compare with.
            positions.push_back(static_cast<double>(key.pos + meta.positionShift));
            // The arrays hold seconds: 2040 ms is written as 2.04.
            times.push_back(static_cast<double>(key.timeMs) / 1000.0);
        }
        // At most one of the two loops runs, as the sign of extraEntries decides. Additions keep
        // rising from the last entry, so the arrays stay in order and differ in length alone.
        for (int i = 0; i < meta.extraEntries; ++i)
            positions.push_back(positions.empty() ? 1000.0 : positions.back() + 100.0);
        for (int i = 0; i < -meta.extraEntries; ++i)
            times.push_back(times.empty() ? 1.0 : times.back() + 1.0);
        // An object inside the mixed array: the first End closes it and the second one closes the
        // array around it.
        amf.Key("keyframes").ObjectStart();
        amf.Key("filepositions").StrictArray(positions);
        amf.Key("times").StrictArray(times);
        amf.End();
    }
    amf.End();
    return amf.Out();
}

// Writes one tag with its framing. The payload size has three bytes, so it must stay below 16 MiB.
void AppendTag(Bytes& file, std::uint8_t type, std::uint32_t time, const Bytes& payload)
{
    file.push_back(type);
    PutBe(file, payload.size(), 3);
    PutBe(file, time & 0xFFFFFF, 3);
    // The time is split as MediaTags joins it: 0x01000010 goes out as 00 00 10 and then 01.
    file.push_back(static_cast<std::uint8_t>(time >> 24));
    PutBe(file, 0, 3);
    file.insert(file.end(), payload.begin(), payload.end());
    // The size field after the tag counts the header but not itself: a payload of 401 bytes gives
    // 412.
    PutBe(file, 11 + payload.size(), 4);
}

// What was written and where. The positions run parallel to the tags passed in, so a test finds a
// packet's tag by index even though each tag's own pos still names the file it came from.
struct Written {
    std::filesystem::path path;
    std::vector<std::int64_t> positions;  // of `tags`, in order
    std::vector<KeyFrame> keys;           // the key pictures, as the onMetaData index names them
};

// A whole file: the header, an onMetaData tag and the tags. The metadata's size depends only on
// the number of key pictures, so a second pass writes their final positions.
Written WriteFlv(const std::filesystem::path& path, std::uint8_t headerFlags, const MetaData& meta,
                 const std::vector<Tag>& tags)
{
    Written written{path, {}, {}};
    // Placeholders: the first pass needs the right number of keys so that its metadata has the
    // final size, whatever the values.
    for (const Tag& tag : tags) {
        if (IsKeyPicture(tag))
            written.keys.push_back({0, 0});
    }
    Bytes file;
    for (int pass = 0; pass < 2; ++pass) {
        // The header is the signature, version 1, the flags and its own length of 9, followed by
        // the zero size field before the first tag, 13 bytes in all.
        file.assign({'F', 'L', 'V', 1, headerFlags, 0, 0, 0, 9, 0, 0, 0, 0});
        // Written from the keys of the pass before. In the second pass these are the true
        // positions, and they still hold because the metadata has not changed its length.
        AppendTag(file, kScriptTag, 0, OnMetaData(meta, written.keys));
        // Both passes fill the positions, so those of the first are dropped.
        written.positions.clear();
        std::vector<KeyFrame> keys;
        for (const Tag& tag : tags) {
            const auto pos = static_cast<std::int64_t>(file.size());
            written.positions.push_back(pos);
            if (IsKeyPicture(tag))
                keys.push_back({pos, tag.time});
            AppendTag(file, tag.type, tag.time, tag.payload);
        }
        // Replaced only once the pass is over: the first time this turns the placeholders into
        // true positions, the second time it stores the same ones again.
        written.keys = std::move(keys);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return written;
}

// Names in the header only the kinds of tag that are there; a script tag adds no bit.
std::uint8_t HeaderFlags(const std::vector<Tag>& tags)
{
    std::uint8_t flags = 0;
    for (const Tag& tag : tags)
        flags |= tag.type == kAudioTag ? kHeaderAudio : tag.type == kVideoTag ? kHeaderVideo : 0;
    return flags;
}

// Uses the positions the tags were read from, so it suits tags straight from MediaTags. For a file
// made by WriteFlv, Written::keys has the right ones.
std::vector<KeyFrame> KeyPictures(const std::vector<Tag>& tags)
{
    std::vector<KeyFrame> keys;
    for (const Tag& tag : tags) {
        if (IsKeyPicture(tag))
            keys.push_back({tag.pos, tag.time});
    }
    return keys;
}

// ---------------------------------------------------------------------------------------------
// The media layer's open and what it hands on.

std::unique_ptr<decoding::CPacketSource> OpenAndAnalyse(const std::filesystem::path& path)
{
    // Opens the file as the player would and lets FFmpeg read ahead to complete the stream
    // parameters. Null stands for a failed open, a demuxer other than FLV or a failed analysis, so
    // the tests assert on the pointer before using it.
    int error = 0;
    // The "file:" prefix makes FFmpeg take the rest as a path, even if it holds a colon.
    auto source = decoding::OpenPacketSource("file:" + path.string(), nullptr, error);
    if (!source || std::string_view(source->DemuxerName()) != "flv" || source->FindStreamInfo() < 0)
        return nullptr;
    return source;
}

// The first stream of the type, or -1 when there is none.
int StreamOf(const decoding::CPacketSource& source, AVMediaType type)
{
    const AVFormatContext* format = source.Format();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == type)
            return static_cast<int>(i);
    }
    return -1;
}

// A copy of one entry of FFmpeg's index. The time is in the stream's time base, which for FLV is
// 1/1000 s, so it reads as milliseconds.
struct IndexEntry {
    std::int64_t pos;
    std::int64_t timeMs;
    bool key;
};

// Takes a copy of the index as it is at this moment. Reading packets or seeking can add entries,
// so a test calls this right after opening.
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

// What the tests need of a packet, copied out so that it outlasts the packet's buffers. The
// position leads back to the tag it came from.
struct Seen {
    int stream;
    std::int64_t pos;
    std::int64_t dts;
    std::int64_t pts;
    int size;
    bool key;
    Bytes newExtradata;
};

Seen Describe(const AVPacket& packet)
{
    Seen seen{packet.stream_index, packet.pos, packet.dts, packet.pts, packet.size,
              (packet.flags & AV_PKT_FLAG_KEY) != 0, {}};
    std::size_t size = 0;
    // The side data belongs to the packet and is null for a packet without a new configuration,
    // which leaves newExtradata empty.
    const std::uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (data)
        seen.newExtradata.assign(data, data + size);
    return seen;
}

// The packets in reading order and the code that stopped the loop, kept so that a test can tell
// the end of the file from an error.
struct ReadAll {
    std::vector<Seen> packets;
    int end = 0;  // the answer that ended the reading
};

// Reads the packets of all streams until ReadPacket answers with a negative value. Those the
// analysis has read ahead come out here too, since FFmpeg keeps them for the reader.
ReadAll ReadToEnd(decoding::CPacketSource& source)
{
    ReadAll all;
    decoding::PacketPtr packet(av_packet_alloc());
    for (;;) {
        const int result = source.ReadPacket(packet.get());
        if (result < 0) {
            all.end = result;
            return all;
        }
        all.packets.push_back(Describe(*packet));
        // The one packet is used again, so its buffers are let go before the next read.
        av_packet_unref(packet.get());
    }
}

// The end of the file and an error look the same here; the callers read where a packet must come.
std::optional<Seen> ReadOne(decoding::CPacketSource& source)
{
    decoding::PacketPtr packet(av_packet_alloc());
    if (source.ReadPacket(packet.get()) < 0)
        return std::nullopt;
    return Describe(*packet);
}

// Gives each test a folder of its own for the files it writes, so that equal names in different
// tests cannot meet.
class FlvTest : public ::testing::Test {
protected:
    std::filesystem::path Scratch(const std::string& name) const { return m_dir / name; }

private:
    testsupport::ScopedTempDir m_dir;
};

// ---------------------------------------------------------------------------------------------
// The onMetaData "keyframes" object becomes the video stream's seek index.

// The (position, time in ms) pairs of the onMetaData "keyframes" arrays. The ffmpeg tool writes
// whole seconds there, which the index holds as they are.
std::vector<KeyFrame> MetadataKeys(const std::filesystem::path& path)
{
    const AmfValue meta = OnMetaDataOf(path);
    const AmfValue* keyframes = meta.Member("keyframes");
    // Both arrays are asked for before they are used below, because Member answers null for a
    // missing name.
    if (!keyframes || !keyframes->Member("filepositions") || !keyframes->Member("times"))
        throw std::runtime_error("no keyframes object");
    const auto& positions = keyframes->Member("filepositions")->items;
    const auto& times = keyframes->Member("times")->items;
    if (positions.size() != times.size())
        throw std::runtime_error("keyframes arrays of different lengths");
    std::vector<KeyFrame> keys;
    // Seconds become milliseconds: 2.0 gives 2000. File positions are whole numbers that a double
    // holds exactly at these sizes.
    for (std::size_t i = 0; i < positions.size(); ++i)
        keys.push_back({static_cast<std::int64_t>(positions[i].number),
                        static_cast<std::int64_t>(times[i].number * 1000.0)});
    return keys;
}

// Asks for an exact match of position and time on an entry marked as key, so an entry a little
// early does not count.
bool Indexed(const std::vector<IndexEntry>& index, const KeyFrame& key)
{
    return std::any_of(index.begin(), index.end(), [&](const IndexEntry& e) {
        return e.pos == key.pos && e.timeMs == key.timeMs && e.key;
    });
}

class FlvKeyframeIndexTest : public FlvTest, public ::testing::WithParamInterface<Made> {};

TEST_P(FlvKeyframeIndexTest, VideoIndexHoldsTheMetadataKeyPicturesRightAfterOpening)
{
    const std::filesystem::path path = MadePath(GetParam());
    const std::vector<KeyFrame> keys = MetadataKeys(path);
    // At 0, 2, 4 and 6 s.
    ASSERT_GE(keys.size(), 4u) << "a key picture every 2 s in 8 s";
    std::set<std::int64_t> keyPictureTags;
    // Taken from the tags themselves, apart from the metadata, so that a wrong index in the file
    // would show.
    for (const KeyFrame& key : KeyPictures(MediaTags(path)))
        keyPictureTags.insert(key.pos);

    auto source = OpenAndAnalyse(path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    // Milliseconds as the time base are what lets the index times be compared with the metadata
    // directly.
    EXPECT_EQ(source->Format()->streams[video]->time_base.num, 1);
    EXPECT_EQ(source->Format()->streams[video]->time_base.den, 1000);

    const std::vector<IndexEntry> index = IndexOf(*source, video);
    // The positions name the tag itself, where FFmpeg's tag reader starts (not the size field
    // before it).
    for (const KeyFrame& key : keys) {
        EXPECT_TRUE(keyPictureTags.count(key.pos)) << "the metadata names a key picture tag: " << key.pos;
        EXPECT_TRUE(Indexed(index, key)) << key.pos << " at " << key.timeMs << " ms";
    }
    // Anything else there is a key picture the analysis read.
    for (const IndexEntry& entry : index) {
        EXPECT_TRUE(entry.key);
        EXPECT_TRUE(keyPictureTags.count(entry.pos)) << entry.pos;
    }
}

// The target is given from a metadata entry, so the cases do not depend on exact file positions:
// key 1 and 900 ms mean 2000 + 900 = 2900 ms, which has to lead back to key 1.
struct SeekCase {
    Made made;
    std::size_t key;     // the metadata entry the seek must land on
    int msAfterThatKey;  // the seek target, after that entry's time
};

void PrintTo(const SeekCase& c, std::ostream* out)
{
    *out << MadeName(c.made) << " key " << c.key << " +" << c.msAfterThatKey << " ms";
}

class FlvSeekTest : public FlvTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(FlvSeekTest, ReadingStartsAtTheKeyPictureAtOrBeforeTheTarget)
{
    const SeekCase& c = GetParam();
    const std::filesystem::path path = MadePath(c.made);
    const std::vector<KeyFrame> keys = MetadataKeys(path);
    ASSERT_LT(c.key, keys.size());
    // The dts to expect is the tag's own time, which need not be the same as the time in the
    // metadata.
    std::map<std::int64_t, std::uint32_t> tagTimes;
    for (const Tag& tag : MediaTags(path))
        tagTimes[tag.pos] = tag.time;

    auto source = OpenAndAnalyse(path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    // Read on first, as a play does before the user seeks.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(ReadOne(*source));

    // As the media source seeks: on the video stream, backwards.
    ASSERT_EQ(source->Seek(video, keys[c.key].timeMs + c.msAfterThatKey, AVSEEK_FLAG_BACKWARD), 0);
    const auto first = ReadOne(*source);
    ASSERT_TRUE(first);
    // The position shows that the seek landed on the right tag; the stream shows that the picture
    // comes before any sound.
    EXPECT_EQ(first->pos, keys[c.key].pos);
    EXPECT_EQ(first->stream, video);
    EXPECT_EQ(first->dts, tagTimes[keys[c.key].pos]);
    EXPECT_TRUE(first->key);
}

INSTANTIATE_TEST_SUITE_P(MadeByFfmpeg, FlvKeyframeIndexTest, ::testing::Values(Made::H264Main, Made::Flv1Mp3));

// Targets exactly on a key picture and between two. Key 3 lies at 6000 ms, so 1500 ms more is
// 7500, past the last key picture but within the 8 s.
INSTANTIATE_TEST_SUITE_P(MadeByFfmpeg, FlvSeekTest,
                         ::testing::Values(SeekCase{Made::H264Main, 1, 0}, SeekCase{Made::H264Main, 1, 900},
                                           SeekCase{Made::H264Main, 0, 0}, SeekCase{Made::H264Main, 3, 1500},
                                           SeekCase{Made::Flv1Mp3, 1, 0}, SeekCase{Made::Flv1Mp3, 2, 1000},
                                           SeekCase{Made::Flv1Mp3, 0, 0}));

// Written metadata: arrays of one length give the index at once. Arrays of different lengths,
// or positions that name no tag, give none; FFmpeg then indexes key pictures as it reads them,
// so a seek past what it has read still lands on the right one.
struct MetadataIndexCase {
    // The fields spoil the index in one way each: a different number of positions and times, or
    // positions moved away from the tags. The last one says whether an index must still come of
    // it.
    const char* name;
    Made made;
    int extraEntries;
    int positionShift;
    bool indexAtOpen;
};

void PrintTo(const MetadataIndexCase& c, std::ostream* out)
{
    *out << c.name;
}

class FlvMetadataIndexTest : public FlvTest, public ::testing::WithParamInterface<MetadataIndexCase> {};

TEST_P(FlvMetadataIndexTest, IndexAtOpenAndSeekPastWhatWasRead)
{
    const MetadataIndexCase& c = GetParam();
    MetaData meta;
    // The duration is stated in all cases, so that only the index differs between them.
    meta.duration = 8.0;
    meta.keyframes = true;
    meta.extraEntries = c.extraEntries;
    meta.positionShift = c.positionShift;
    const std::vector<Tag> tags = MediaTags(MadePath(c.made));
    const Written file = WriteFlv(Scratch("index.flv"), HeaderFlags(tags), meta, tags);
    ASSERT_GE(file.keys.size(), 4u);
    // The last key picture lies 6 s in: the analysis has not read that far, only the metadata
    // can have named it.
    const KeyFrame last = file.keys.back();

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    const std::vector<IndexEntry> index = IndexOf(*source, video);
    if (c.indexAtOpen) {
        // FFmpeg keeps whole seconds of the metadata times: an entry may be up to a second
        // early, so a seek lands at most that much after its target, never a key interval before.
        for (const KeyFrame& key : file.keys) {
            EXPECT_TRUE(std::any_of(index.begin(), index.end(), [&](const IndexEntry& e) {
                // The entry may be up to 999 ms early but not late: a key picture at 2040 ms
                // passes with 2000, but not with 1040 or 2041.
                return e.pos == key.pos && e.key && e.timeMs <= key.timeMs && e.timeMs > key.timeMs - 1000;
            })) << key.pos << " at " << key.timeMs << " ms";
        }
    }
    for (const IndexEntry& entry : index) {
        if (!c.indexAtOpen) {
            // With the last key picture at 6 s, an entry at 5 s or later could come only from the
            // arrays, which were to be refused.
            EXPECT_LT(entry.timeMs, last.timeMs - 1000) << "an entry from the arrays: " << entry.pos;
        }
        // Holds in all cases. With positions moved by 7 bytes, a single entry taken from the
        // metadata would fail here.
        EXPECT_TRUE(std::any_of(file.keys.begin(), file.keys.end(),
                                [&](const KeyFrame& key) { return key.pos == entry.pos; }))
            << "an entry that names no key picture: " << entry.pos;
    }

    // 500 ms past the last key picture, a part of the file not read so far. Without an index
    // FFmpeg has to read its way there and note the key pictures it passes.
    ASSERT_EQ(source->Seek(video, last.timeMs + 500, AVSEEK_FLAG_BACKWARD), 0);
    const auto first = ReadOne(*source);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pos, last.pos);
    // The packet keeps its tag's exact time, even if the index holds a rounded one.
    EXPECT_EQ(first->dts, last.timeMs);
}

// The first two rows have usable arrays, the second with key times off the whole second, which
// needs the one-second window. The other three must leave the arrays unused and still seek to the
// right picture.
INSTANTIATE_TEST_SUITE_P(
    Written, FlvMetadataIndexTest,
    ::testing::Values(MetadataIndexCase{"same_length", Made::H264Main, 0, 0, true},
                      MetadataIndexCase{"same_length_times_not_whole_seconds", Made::Flv1Mp3, 0, 0, true},
                      MetadataIndexCase{"one_position_more", Made::H264Main, 1, 0, false},
                      MetadataIndexCase{"one_time_more", Made::H264Main, -1, 0, false},
                      MetadataIndexCase{"positions_off_by_7", Made::H264Main, 0, 7, false}));

// ---------------------------------------------------------------------------------------------
// onMetaData "width" and "height" as the stream's picture size once the file is open, before the
// player decodes a picture. FFmpeg takes the size from the pictures; where it finds none the media
// layer takes it from onMetaData. Where the two disagree, the coded size is the one decoding
// will give.

struct SizeCase {
    // The size in onMetaData, whether the pictures can be decoded, and the size the stream must
    // then have.
    const char* name;
    double width;
    double height;
    bool undecodablePictures;
    int expectedWidth;
    int expectedHeight;
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class FlvPictureSizeTest : public FlvTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FlvPictureSizeTest, SizeIsKnownOnceOpened)
{
    const SizeCase& c = GetParam();
    std::vector<Tag> tags = MediaTags(MadePath(Made::Flv1Mp3));
    if (c.undecodablePictures) {
        // The first byte stays, so the demuxer still sees the frame type and the codec; only the
        // picture data behind it is wiped, and with it the size coded there.
        for (Tag& tag : tags) {
            if (tag.type == kVideoTag)
                std::fill(tag.payload.begin() + 1, tag.payload.end(), 0);
        }
    }
    MetaData meta;
    meta.duration = 8.0;
    meta.width = c.width;
    meta.height = c.height;
    const Written file = WriteFlv(Scratch("size.flv"), kHeaderAudio | kHeaderVideo, meta, tags);

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    const AVCodecParameters& params = *source->Format()->streams[video]->codecpar;
    // The codec comes from the tag flags, so it is known even when no picture can be decoded.
    EXPECT_EQ(params.codec_id, AV_CODEC_ID_FLV1);
    EXPECT_EQ(params.width, c.expectedWidth);
    EXPECT_EQ(params.height, c.expectedHeight);
}

// The same 320x240 in the metadata is taken when the pictures say nothing and passed over when
// they say 176x144.
INSTANTIATE_TEST_SUITE_P(
    Metadata, FlvPictureSizeTest,
    ::testing::Values(SizeCase{"metadata_agrees", 176, 144, false, 176, 144},
                      SizeCase{"pictures_undecodable", 320, 240, true, 320, 240},
                      SizeCase{"metadata_disagrees_coded_size_wins", 320, 240, false, 176, 144}));

TEST_F(FlvTest, MetadataSizeOfAFileMadeByFfmpegIsTheStreamSize)
{
    auto source = OpenAndAnalyse(MadePath(Made::H264Main));
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    EXPECT_EQ(source->Format()->streams[video]->codecpar->width, 176);
    EXPECT_EQ(source->Format()->streams[video]->codecpar->height, 144);
}

// ---------------------------------------------------------------------------------------------
// Tags that never reach the player: video info/command frames (frame type 5), tags of size 0,
// and audio or video tags with nothing after their flags.

struct OddTagCase {
    // The tag to slip in, and the file it goes into, so that the codec around it fits the case.
    const char* name;
    Made made;
    std::uint8_t type;
    Bytes payload;
};

void PrintTo(const OddTagCase& c, std::ostream* out)
{
    *out << c.name;
}

class FlvOddTagTest : public FlvTest, public ::testing::WithParamInterface<OddTagCase> {};

TEST_P(FlvOddTagTest, NeverBecomesAPacketAndTheRestStillComes)
{
    const OddTagCase& c = GetParam();
    const std::vector<Tag> original = MediaTags(MadePath(c.made));
    // Enough tags for index 4 and the middle to lie well apart.
    ASSERT_GT(original.size(), 100u);
    // Among the first tags, which the analysis reads, and again in the middle of the file.
    const std::size_t spots[] = {4, original.size() / 2};
    std::vector<Tag> tags;
    // Runs parallel to the tags and so to the positions WriteFlv returns; the loop at the end uses
    // one index for all three.
    std::vector<bool> inserted;
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (std::find(std::begin(spots), std::end(spots), i) != std::end(spots)) {
            // Takes the time of the tag it goes in front of, so the file's times do not jump and
            // only the payload is odd.
            tags.push_back({c.type, original[i].time, c.payload, -1});
            inserted.push_back(true);
        }
        tags.push_back(original[i]);
        inserted.push_back(false);
    }
    MetaData meta;
    meta.duration = 8.0;
    const Written file = WriteFlv(Scratch("odd.flv"), kHeaderAudio | kHeaderVideo, meta, tags);

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const ReadAll all = ReadToEnd(*source);
    // An odd tag must not end the reading with an error.
    EXPECT_EQ(all.end, AVERROR_EOF);
    // Packets are known by the position of their tag. A set tells whether a tag gave a packet, not
    // how many.
    std::set<std::int64_t> seen;
    for (const Seen& packet : all.packets) {
        EXPECT_GT(packet.size, 0) << "at " << packet.pos;
        seen.insert(packet.pos);
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (inserted[i]) {
            EXPECT_EQ(seen.count(file.positions[i]), 0u) << "the odd tag at " << file.positions[i];
        } else if (CarriesFrame(tags[i])) {
            EXPECT_EQ(seen.count(file.positions[i]), 1u) << "the frame at " << file.positions[i];
        }
    }
}

// The first byte tells the cases apart: 0x52 and 0x57 are info frames (type 5) for codecs 2 and 7,
// 0x12 and 0x17 key pictures, 0x22 and 0x27 pictures between them. 0x2A is MP3 at 22.05 kHz, 16
// bits, mono. The five-byte AVC payloads have a full header and no data after it.
INSTANTIATE_TEST_SUITE_P(
    Tags, FlvOddTagTest,
    ::testing::Values(
        OddTagCase{"flv1_info_frame_flags_only", Made::Flv1Mp3, kVideoTag, {0x52}},
        OddTagCase{"flv1_info_frame_with_body", Made::Flv1Mp3, kVideoTag, {0x52, 0x00, 0x11, 0x22, 0x33}},
        OddTagCase{"avc_info_frame_with_body", Made::H264Main, kVideoTag, {0x57, 0x01, 0x00, 0x00, 0x00, 0xAA, 0xBB}},
        OddTagCase{"video_size_0", Made::Flv1Mp3, kVideoTag, {}},
        OddTagCase{"audio_size_0", Made::Flv1Mp3, kAudioTag, {}},
        OddTagCase{"script_size_0", Made::Flv1Mp3, kScriptTag, {}},
        OddTagCase{"flv1_flags_only", Made::Flv1Mp3, kVideoTag, {0x22}},
        OddTagCase{"flv1_key_flags_only", Made::Flv1Mp3, kVideoTag, {0x12}},
        OddTagCase{"mp3_flags_only", Made::Flv1Mp3, kAudioTag, {0x2A}},
        OddTagCase{"avc_header_without_data", Made::H264Main, kVideoTag, {0x27, 0x01, 0x00, 0x00, 0x00}},
        OddTagCase{"avc_key_header_without_data", Made::H264Main, kVideoTag, {0x17, 0x01, 0x00, 0x00, 0x00}}));

// A stray audio tag with nothing after its flags makes no sound stream of its own.
TEST_F(FlvTest, FlagsOnlyAudioTagInAVideoOnlyFileMakesNoSoundStream)
{
    std::vector<Tag> tags;
    for (const Tag& tag : MediaTags(MadePath(Made::Flv1Mp3))) {
        if (tag.type == kVideoTag)
            tags.push_back(tag);
    }
    // Put in as the fourth tag, early enough for the analysis to meet it. The header names video
    // alone, so a sound stream could only come from this tag.
    tags.insert(tags.begin() + 3, Tag{kAudioTag, tags[3].time, {0x2A}, -1});
    MetaData meta;
    meta.duration = 8.0;
    const Written file = WriteFlv(Scratch("video_only.flv"), kHeaderVideo, meta, tags);
    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Format()->nb_streams, 1u);
    EXPECT_EQ(StreamOf(*source, AVMEDIA_TYPE_AUDIO), -1);
}

// ---------------------------------------------------------------------------------------------
// H.264: the configuration record and composition times.

TEST_F(FlvTest, AvcConfigurationIsTheExtradataAndTheFirstPacketIsTheFirstPicture)
{
    const std::vector<Tag> tags = MediaTags(MadePath(Made::H264Main));
    // Packet type 0 is the configuration record; more than five bytes means that the record is
    // really there after the tag's own fields.
    const auto config = std::find_if(tags.begin(), tags.end(), [](const Tag& t) {
        return IsAvc(t) && t.payload.size() > 5 && t.payload[1] == 0;
    });
    // Asserted because the end iterator is not to be dereferenced, and the positions are used
    // further down.
    ASSERT_NE(config, tags.end());
    const auto firstPicture = std::find_if(tags.begin(), tags.end(), [](const Tag& t) {
        return IsAvc(t) && t.payload.size() > 5 && t.payload[1] == 1;
    });
    ASSERT_NE(firstPicture, tags.end());

    auto source = OpenAndAnalyse(MadePath(Made::H264Main));
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    const AVCodecParameters& params = *source->Format()->streams[video]->codecpar;
    EXPECT_EQ(params.codec_id, AV_CODEC_ID_H264);
    // Matches the profile the file was encoded with.
    EXPECT_EQ(params.profile, FF_PROFILE_H264_MAIN);
    // The record starts after the flags, the packet type and the composition time.
    const Bytes record(config->payload.begin() + 5, config->payload.end());
    ASSERT_EQ(params.extradata_size, static_cast<int>(record.size()));
    EXPECT_TRUE(std::equal(record.begin(), record.end(), params.extradata));

    const ReadAll all = ReadToEnd(*source);
    // Sound may come first in the file, so the first packet of the video stream is looked for, not
    // the first of all.
    const auto firstVideo = std::find_if(all.packets.begin(), all.packets.end(),
                                         [&](const Seen& p) { return p.stream == video; });
    ASSERT_NE(firstVideo, all.packets.end());
    EXPECT_EQ(firstVideo->pos, firstPicture->pos);
    EXPECT_TRUE(firstVideo->key);
    for (const Seen& packet : all.packets)
        EXPECT_NE(packet.pos, config->pos) << "the configuration is no packet";
}

TEST_F(FlvTest, CompositionTimesGiveThePresentationTimes)
{
    const std::vector<Tag> tags = MediaTags(MadePath(Made::H264Main));
    // Holds pointers into the tags, which stay unchanged for the rest of the test.
    std::map<std::int64_t, const Tag*> byPos;
    for (const Tag& tag : tags)
        byPos[tag.pos] = &tag;

    auto source = OpenAndAnalyse(MadePath(Made::H264Main));
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    ASSERT_GE(video, 0);
    const ReadAll all = ReadToEnd(*source);
    int reordered = 0;
    int pictures = 0;
    for (const Seen& packet : all.packets) {
        if (packet.stream != video)
            continue;
        const auto it = byPos.find(packet.pos);
        ASSERT_NE(it, byPos.end()) << "a packet at no tag: " << packet.pos;
        const Tag& tag = *it->second;
        ++pictures;
        EXPECT_EQ(packet.dts, tag.time) << packet.pos;
        // A tag at 40 ms with an offset of 80 ms has to be shown at 120 ms, while its dts stays at
        // 40.
        EXPECT_EQ(packet.pts, tag.time + CompositionTime(tag)) << packet.pos;
        // Counted so that the test cannot pass on a file in which all the offsets are 0.
        if (packet.pts != packet.dts)
            ++reordered;
    }
    EXPECT_GT(pictures, 0);
    EXPECT_GT(reordered, 0) << "B-frames reorder the pictures";
}

TEST_F(FlvTest, NegativeCompositionTimeKeepsTheTagTimeAsDts)
{
    std::vector<Tag> tags = MediaTags(MadePath(Made::H264Main));
    int pictures = 0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // The counter stands last in the condition, so it moves only for tags that hold a picture.
        // The third one is changed, past the key picture that opens the file.
        if (IsAvc(tags[i]) && tags[i].payload.size() > 5 && tags[i].payload[1] == 1 && ++pictures == 3) {
            tags[i].payload[2] = 0xFF;  // -40 ms
            tags[i].payload[3] = 0xFF;
            tags[i].payload[4] = 0xD8;
            changed = i;
            break;
        }
    }
    // 0 can only mean that no third picture was found, since two pictures have to come before it.
    ASSERT_NE(changed, 0u);
    MetaData meta;
    meta.duration = 8.0;
    const Written file = WriteFlv(Scratch("negative_cts.flv"), kHeaderAudio | kHeaderVideo, meta, tags);
    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const ReadAll all = ReadToEnd(*source);
    const auto packet = std::find_if(all.packets.begin(), all.packets.end(),
                                     [&](const Seen& p) { return p.pos == file.positions[changed]; });
    ASSERT_NE(packet, all.packets.end());
    EXPECT_EQ(packet->dts, tags[changed].time);
    // The tag time is unsigned, so it is widened to a signed type first; otherwise a time below 40
    // ms would wrap around instead of going negative.
    EXPECT_EQ(packet->pts, static_cast<std::int64_t>(tags[changed].time) - 40);
}

TEST_F(FlvTest, ConfigurationInTheMiddleComesWithTheNextPicture)
{
    std::vector<Tag> tags = MediaTags(MadePath(Made::H264Main));
    const auto config = std::find_if(tags.begin(), tags.end(), [](const Tag& t) {
        return IsAvc(t) && t.payload.size() > 5 && t.payload[1] == 0;
    });
    ASSERT_NE(config, tags.end());
    Tag second = *config;
    // One bit is enough to tell this record from the first in the comparison at the end.
    second.payload.back() ^= 1;  // a record that differs from the first
    std::size_t at = tags.size() / 2;
    // Goes on to the next video frame, so that the new record stands directly before the picture
    // it must travel with.
    while (at < tags.size() && !(tags[at].type == kVideoTag && CarriesFrame(tags[at])))
        ++at;
    ASSERT_LT(at, tags.size());
    // Shares the picture's time, so the configuration does not disturb the order of times.
    second.time = tags[at].time;
    tags.insert(tags.begin() + static_cast<std::ptrdiff_t>(at), second);
    MetaData meta;
    meta.duration = 8.0;
    const Written file = WriteFlv(Scratch("second_config.flv"), kHeaderAudio | kHeaderVideo, meta, tags);

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int video = StreamOf(*source, AVMEDIA_TYPE_VIDEO);
    const ReadAll all = ReadToEnd(*source);
    // The insertion moved the picture up by one: the record is now at `at` and the picture at `at
    // + 1`.
    const std::int64_t configPos = file.positions[at];
    const std::int64_t nextPicturePos = file.positions[at + 1];
    std::vector<const Seen*> carrying;
    for (const Seen& packet : all.packets) {
        EXPECT_NE(packet.pos, configPos) << "the configuration is no packet";
        if (!packet.newExtradata.empty())
            carrying.push_back(&packet);
    }
    // Just one packet carries a configuration. The first record does not show up here, as it
    // became the stream's extradata at the opening.
    ASSERT_EQ(carrying.size(), 1u);
    EXPECT_EQ(carrying[0]->stream, video);
    EXPECT_EQ(carrying[0]->pos, nextPicturePos);
    // The bytes handed on are the bare record, without the five bytes in front of it in the tag.
    EXPECT_EQ(carrying[0]->newExtradata, Bytes(second.payload.begin() + 5, second.payload.end()));
}

// ---------------------------------------------------------------------------------------------
// The duration: onMetaData's when it has one, else the last tag's time (its extension byte
// included).

struct DurationCase {
    // The two optionals are independent: one states a duration in the metadata, the other moves
    // the end of the file.
    const char* name;
    Made made;
    std::optional<double> metadataDuration;
    std::optional<std::uint32_t> appendedTagTime;  // a copy of the last tag, at this time
    std::int64_t expectedUs;                       // 0: the last tag's time
};

void PrintTo(const DurationCase& c, std::ostream* out)
{
    *out << c.name;
}

class FlvDurationTest : public FlvTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(FlvDurationTest, DurationOnceOpened)
{
    const DurationCase& c = GetParam();
    std::vector<Tag> tags = MediaTags(MadePath(c.made));
    if (c.appendedTagTime) {
        // Only the time differs from the real last tag, so the payload still is a valid one for
        // the stream.
        Tag copy = tags.back();
        copy.time = *c.appendedTagTime;
        tags.push_back(copy);
    }
    MetaData meta;
    meta.duration = c.metadataDuration;
    const Written file = WriteFlv(Scratch("duration.flv"), HeaderFlags(tags), meta, tags);
    // FFmpeg counts the duration in microseconds, so the tag's milliseconds are multiplied by
    // 1000, in 64 bits: 0x01000010 ms is 16,777,232,000 µs, too much for 32. The appended tag, if
    // there is one, is the last.
    const std::int64_t expected = c.expectedUs != 0 ? c.expectedUs : std::int64_t{tags.back().time} * 1000;
    ASSERT_GT(expected, 0);

    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Format()->duration, expected);
}

// The first row's 7.25 s is shorter than the file's 8 s, so it shows that the metadata wins over
// the tags. In the last row, losing the extension byte would leave only 16 ms.
INSTANTIATE_TEST_SUITE_P(
    Files, FlvDurationTest,
    ::testing::Values(DurationCase{"from_metadata", Made::H264Main, 7.25, std::nullopt, 7250000},
                      DurationCase{"h264_last_tag", Made::H264Main, std::nullopt, std::nullopt, 0},
                      DurationCase{"flv1_last_tag", Made::Flv1Mp3, std::nullopt, std::nullopt, 0},
                      DurationCase{"mp3_last_tag", Made::Mp3Mono11k, std::nullopt, std::nullopt, 0},
                      DurationCase{"last_tag_with_extended_time", Made::Mp3Mono11k, std::nullopt,
                                   0x01000010u, 0x01000010LL * 1000}));

// ---------------------------------------------------------------------------------------------
// Sound parameters from the audio tag flags: channels in bit 0, 16 bits in bit 1, the rate
// (44100 << index) >> 3 with the index in bits 2-3, the codec in the top four bits.

struct PcmCase {
    // A flags byte and what it must be read as. 0x07 is codec 0, rate index 1, 16 bits and two
    // channels: (44100 << 1) >> 3 = 11025.
    std::uint8_t flags;
    AVCodecID codec;
    int rate;
    int channels;
    int bits;
};

void PrintTo(const PcmCase& c, std::ostream* out)
{
    *out << "flags 0x" << std::hex << int{c.flags};
}

class FlvPcmParamsTest : public FlvTest, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(FlvPcmParamsTest, ParametersComeFromTheFlags)
{
    const PcmCase& c = GetParam();
    std::vector<Tag> tags;
    for (std::uint32_t i = 0; i < 30; ++i) {
        // One flags byte and 400 bytes of sound, a whole number of sample frames for all the
        // formats here, whose frames are 1, 2 or 4 bytes. The tags come 20 ms apart, 0.6 s in all.
        Tag tag{kAudioTag, i * 20, Bytes(401, 0x80), -1};
        tag.payload[0] = c.flags;
        tags.push_back(std::move(tag));
    }
    MetaData meta;
    meta.duration = 0.6;
    const Written file = WriteFlv(Scratch("pcm.flv"), kHeaderAudio, meta, tags);
    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int audio = StreamOf(*source, AVMEDIA_TYPE_AUDIO);
    ASSERT_GE(audio, 0);
    const AVCodecParameters& params = *source->Format()->streams[audio]->codecpar;
    EXPECT_EQ(params.codec_id, c.codec);
    // The lowest rate is cut to a whole number: 44100 >> 3 is 5512.
    EXPECT_EQ(params.sample_rate, c.rate);
    EXPECT_EQ(params.ch_layout.nb_channels, c.channels);
    EXPECT_EQ(params.bits_per_coded_sample, c.bits);
}

// Codec 0 is PCM in the writer's byte order, 3 little-endian PCM; 8-bit PCM is unsigned.
INSTANTIATE_TEST_SUITE_P(
    Flags, FlvPcmParamsTest,
    ::testing::Values(PcmCase{0x00, AV_CODEC_ID_PCM_U8, 5512, 1, 8},
                      PcmCase{0x07, AV_CODEC_ID_PCM_S16LE, 11025, 2, 16},
                      PcmCase{0x09, AV_CODEC_ID_PCM_U8, 22050, 2, 8},
                      PcmCase{0x0E, AV_CODEC_ID_PCM_S16LE, 44100, 1, 16},
                      PcmCase{0x31, AV_CODEC_ID_PCM_U8, 5512, 2, 8},
                      PcmCase{0x36, AV_CODEC_ID_PCM_S16LE, 11025, 1, 16},
                      PcmCase{0x3B, AV_CODEC_ID_PCM_S16LE, 22050, 2, 16},
                      PcmCase{0x3D, AV_CODEC_ID_PCM_U8, 44100, 2, 8}));

struct Mp3Case {
    // The zeros mean that the flags tell the truth; a number means that the MP3 frames say
    // otherwise and must win.
    Made made;
    std::optional<std::uint8_t> flags;  // written over every audio tag's flags
    int rate;                           // 0: as the flags say
    int channels;                       // 0: as the flags say
};

void PrintTo(const Mp3Case& c, std::ostream* out)
{
    *out << MadeName(c.made);
    if (c.flags)
        *out << " flags 0x" << std::hex << int{*c.flags};
}

class FlvMp3ParamsTest : public FlvTest, public ::testing::WithParamInterface<Mp3Case> {};

TEST_P(FlvMp3ParamsTest, ParametersOnceOpened)
{
    const Mp3Case& c = GetParam();
    std::vector<Tag> tags = MediaTags(MadePath(c.made));
    // The iterator stays good below, since only bytes inside the payloads change and no tag is
    // added or removed.
    const auto firstAudio =
        std::find_if(tags.begin(), tags.end(), [](const Tag& t) { return t.type == kAudioTag && !t.payload.empty(); });
    ASSERT_NE(firstAudio, tags.end());
    if (c.flags) {
        for (Tag& tag : tags) {
            if (tag.type == kAudioTag)
                tag.payload.at(0) = *c.flags;
        }
    }
    // Read after the overwriting, so it is the byte the written file really holds.
    const std::uint8_t flags = firstAudio->payload[0];
    ASSERT_EQ(flags >> 4, 2) << "MP3";
    // With 0x2F the flags claim index 3, (44100 << 3) >> 3 = 44100, and two channels; that row
    // states 11025 and 1 because the frames are mono at 11.025 kHz.
    const int rate = c.rate != 0 ? c.rate : (44100 << ((flags >> 2) & 3)) >> 3;
    const int channels = c.channels != 0 ? c.channels : (flags & 1) + 1;

    MetaData meta;
    meta.duration = 1.0;
    const Written file = WriteFlv(Scratch("mp3.flv"), HeaderFlags(tags), meta, tags);
    auto source = OpenAndAnalyse(file.path);
    ASSERT_NE(source, nullptr);
    const int audio = StreamOf(*source, AVMEDIA_TYPE_AUDIO);
    ASSERT_GE(audio, 0);
    const AVCodecParameters& params = *source->Format()->streams[audio]->codecpar;
    EXPECT_EQ(params.codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(params.sample_rate, rate);
    EXPECT_EQ(params.ch_layout.nb_channels, channels);
    // The sample size is compared with the flags in all rows, even where the rate and channels
    // come from the frames.
    EXPECT_EQ(params.bits_per_coded_sample, (flags & 2) ? 16 : 8);
}

// MP3 at 48 kHz can only be flagged 44.1 kHz, and flags that lie about the channels: the
// parameters are those of the MP3 frames, which is what the decoder will give.
INSTANTIATE_TEST_SUITE_P(Files, FlvMp3ParamsTest,
                         ::testing::Values(Mp3Case{Made::H264Main, std::nullopt, 0, 0},
                                           Mp3Case{Made::Flv1Mp3, std::nullopt, 0, 0},
                                           Mp3Case{Made::Mp3Mono11k, std::nullopt, 0, 0},
                                           Mp3Case{Made::Mp3Mono48k, std::nullopt, 48000, 1},
                                           Mp3Case{Made::Mp3Mono11k, std::uint8_t{0x2F}, 11025, 1}));

}  // namespace

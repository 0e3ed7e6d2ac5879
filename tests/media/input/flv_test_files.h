#pragma once
// Shared by the FLV demuxer tests: FLV files made by the ffmpeg tool, their tags read back, a
// small FLV writer for bytes ffmpeg would not write, and the media layer's open of a file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "media/input/packet_source.h"
#include "tests/support/temp_dir.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace flvtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kAudioTag = 8;
inline constexpr std::uint8_t kVideoTag = 9;
inline constexpr std::uint8_t kScriptTag = 18;
inline constexpr std::uint8_t kHeaderAudio = 4;
inline constexpr std::uint8_t kHeaderVideo = 1;

// ---------------------------------------------------------------------------------------------
// Files made by the ffmpeg tool, once per test process.

enum class Made {
    H264Main,    // H.264 Main with B-frames + MP3 44.1 kHz stereo, key frames every 2 s, 8 s
    Flv1Mp3,     // Sorenson H.263 + MP3 22.05 kHz mono, key frames every 2 s, 8 s
    Mp3Mono11k,  // MP3 only, 11.025 kHz mono
    Mp3Mono48k,  // MP3 only, 48 kHz mono, which the tag flags can only call 44.1 kHz
};

std::string MadeName(Made made);
void PrintTo(Made made, std::ostream* out);
// The file, made on first use; throws when the ffmpeg tool fails.
std::filesystem::path MadePath(Made made);

// ---------------------------------------------------------------------------------------------
// FLV bytes.

struct Tag {
    std::uint8_t type = 0;
    std::uint32_t time = 0;  // ms, the extension byte included
    Bytes payload;
    std::int64_t pos = -1;  // where the tag starts in the file it was read from
};

// Every tag of the file but its script tags.
std::vector<Tag> MediaTags(const std::filesystem::path& path);
bool IsAvc(const Tag& tag);
// A tag that carries a frame to decode.
bool CarriesFrame(const Tag& tag);
// The AVC composition time offset, sign-extended.
std::int32_t CompositionTime(const Tag& tag);

struct AmfValue {
    double number = 0;
    std::string text;
    std::vector<std::pair<std::string, AmfValue>> members;  // objects and mixed arrays
    std::vector<AmfValue> items;                            // strict arrays

    const AmfValue* Member(std::string_view key) const
    {
        for (const auto& [name, value] : members) {
            if (name == key)
                return &value;
        }
        return nullptr;
    }
};

// The value of the file's first onMetaData tag.
AmfValue OnMetaDataOf(const std::filesystem::path& path);

struct KeyFrame {
    std::int64_t pos;
    std::int64_t timeMs;
    bool operator==(const KeyFrame&) const = default;
};

struct MetaData {
    std::optional<double> duration;
    std::optional<double> width;
    std::optional<double> height;
    bool keyframes = false;
    // Positive: that many positions more than times; negative: that many times more.
    int extraEntries = 0;
    int positionShift = 0;  // added to every position: an index that names no tag
};

struct Written {
    std::filesystem::path path;
    std::vector<std::int64_t> positions;  // of `tags`, in order
    std::vector<KeyFrame> keys;           // the key pictures, as the onMetaData index names them
};

// A whole file: the header, an onMetaData tag and the tags. The metadata's size depends only on
// the number of key pictures, so a second pass writes their final positions.
Written WriteFlv(const std::filesystem::path& path, std::uint8_t headerFlags, const MetaData& meta,
                 const std::vector<Tag>& tags);
std::uint8_t HeaderFlags(const std::vector<Tag>& tags);
std::vector<KeyFrame> KeyPictures(const std::vector<Tag>& tags);

// ---------------------------------------------------------------------------------------------
// The media layer's open and what it hands on.

std::unique_ptr<decoding::CPacketSource> OpenAndAnalyse(const std::filesystem::path& path);
int StreamOf(const decoding::CPacketSource& source, AVMediaType type);

struct IndexEntry {
    std::int64_t pos;
    std::int64_t timeMs;
    bool key;
};

std::vector<IndexEntry> IndexOf(const decoding::CPacketSource& source, int stream);

struct Seen {
    int stream;
    std::int64_t pos;
    std::int64_t dts;
    std::int64_t pts;
    int size;
    bool key;
    Bytes newExtradata;
};

struct ReadAll {
    std::vector<Seen> packets;
    int end = 0;  // the answer that ended the reading
};

ReadAll ReadToEnd(decoding::CPacketSource& source);
std::optional<Seen> ReadOne(decoding::CPacketSource& source);

class FlvTest : public ::testing::Test {
protected:
    std::filesystem::path Scratch(const std::string& name) const { return m_dir / name; }

private:
    testsupport::ScopedTempDir m_dir;
};

}  // namespace flvtest

/*
 * Produces H.264 test streams, bit by bit or by running x264 and ffmpeg through the shell, and
 * decodes them into one MD5 and one packed picture per output frame. A decode splits the Annex B
 * bytes into NAL units that point into the caller's buffer, hands each to the decoder by type, and
 * takes pictures out whenever the decoder asks for it and again after the last unit. Hashes read
 * from ffmpeg's framemd5 files have the same form, so both lists compare directly.
 */
#include "tests/h264/h264_harness.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/h264dec/md5.h"

namespace h264test {

// Appends the low bits of the value, highest first. m_bits is the number of bits used in the last
// byte, with 0 meaning the next bit opens a new one: u(3, 5) on an empty writer leaves the byte
// 0xA0 and m_bits at 3.
void BitWriter::u(int bits, uint32_t value)
{
    for (int i = bits - 1; i >= 0; --i) {
        if (m_bits == 0)
            m_bytes.push_back(0);
        if ((value >> i) & 1)
            m_bytes.back() |= uint8_t(0x80 >> m_bits);
        m_bits = (m_bits + 1) & 7;
    }
}

// Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its leading one.
// For 3 the code is 4, or 100, so 00100 is written.
void BitWriter::ue(uint32_t value)
{
    // Widened first, because adding 1 to the largest 32-bit value would wrap to 0.
    const uint64_t code = uint64_t(value) + 1;
    int len = 0;
    while ((code >> len) > 1)
        ++len;
    u(len, 0);
    for (int i = len; i >= 0; --i)
        u(1, uint32_t((code >> i) & 1));
}

void BitWriter::se(int32_t value)
{
    // Positive values take the odd codes and the rest the even ones: 0, 1, -1, 2 become 0, 1, 2,
    // 3.
    ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value)));
}

void BitWriter::align_with_zeros()
{
    while (m_bits)
        u(1, 0);
}

// Ends the payload with a one bit and zero padding, then returns it behind the header byte without
// a start code. The ending is written into the writer itself, so call this once per unit.
std::vector<uint8_t> BitWriter::nal(uint8_t header_byte)
{
    u(1, 1);
    while (m_bits)
        u(1, 0);
    std::vector<uint8_t> out{header_byte};
    int zeros = 0;
    for (uint8_t b : m_bytes) {
        // Two zero bytes followed by a byte of 0 to 3 would look like a start code or an escape,
        // so a 3 goes between them: 00 00 01 becomes 00 00 03 01. The count restarts after the 3,
        // which turns four zeros into 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Every block keeps malloc's own pointer just in front of the address handed out.
constexpr size_t kBlockPrefix = alignof(std::max_align_t);

void* CountingAllocator::alloc(void* user, size_t size, int32_t kind)
{
    auto* self = static_cast<CountingAllocator*>(user);
    // With fail_from at 2, two calls go through and later ones are refused, since a refused call
    // does not advance the count. A negative value turns this off.
    if (self->fail_from >= 0 && self->calls >= self->fail_from)
        return nullptr;
    ++self->calls;
    const size_t shift = kind == AVCDEC_MEM_FRAME ? self->frame_shift : 0;
    auto* raw = static_cast<unsigned char*>(std::malloc(kBlockPrefix + shift + size));
    if (!raw)
        return nullptr;
    ++self->live;
    unsigned char* block = raw + kBlockPrefix + shift;
    // Release finds malloc's pointer here whatever the shift was. It is copied bytewise, so the
    // slot needs no particular alignment.
    std::memcpy(block - sizeof raw, &raw, sizeof raw);
    return block;
}

void CountingAllocator::release(void* user, void* block)
{
    if (!block)
        return;
    --static_cast<CountingAllocator*>(user)->live;
    unsigned char* raw = nullptr;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof raw, sizeof raw);
    std::free(raw);
}

std::vector<uint8_t> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The units point into the stream's own bytes, so the vector must outlive them unchanged.
std::vector<NalUnit> split_annexb(const std::vector<uint8_t>& stream)
{
    std::vector<NalUnit> units;
    const uint8_t* cursor = stream.data();
    int32_t remaining = int32_t(stream.size());
    while (remaining > 0) {
        const uint8_t* nal = nullptr;
        // Goes in as the number of bytes left and comes back as the unit's length.
        int32_t length = remaining;
        const int32_t found = avcdec_annexb_next_nal(cursor, &nal, &length);
        if (found == 0)
            break;
        int32_t type = 0, ref_idc = 0;
        // A unit that is empty or whose header is rejected is left out, yet the cursor still moves
        // past it.
        if (length > 0 && avcdec_nal_header(nal, length, &type, &ref_idc))
            units.push_back({nal, length, type});
        // Measured from the cursor, so the start code in front of the unit is counted too.
        const int32_t consumed = int32_t(nal - cursor) + length;
        if (found == AVCDEC_LAST_NAL || consumed <= 0)
            break;
        cursor += consumed;
        remaining -= consumed;
    }
    return units;
}

namespace {

void* plain_alloc(void*, size_t size, int32_t) { return std::malloc(size); }
void plain_free(void*, void* block) { std::free(block); }

// Copies the three planes row by row without gaps, as 4:2:0 with Y, U, V in turn. The source
// stride is the full picture width, halved for chroma, and the crop edges are inclusive, hence the
// + 1 in the sizes.
std::vector<uint8_t> pack(const AvcOutputPicture& pic, bool full)
{
    int left = 0, top = 0, right = pic.width - 1, bottom = pic.height - 1;
    if (!full) {
        // A left crop of 70 starts at column 64, and one below 64 starts at column 0, so rows can
        // be wider than the crop rectangle.
        left = pic.crop_left & ~63;  // the reference decoder's aligned left crop
        top = pic.crop_top;
        right = pic.crop_right;
        bottom = pic.crop_bottom;
    }
    const int w = right - left + 1, h = bottom - top + 1, cw = w / 2, ch = h / 2;
    std::vector<uint8_t> out;
    out.reserve(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = pic.y + size_t(top + y) * pic.width + left;
        out.insert(out.end(), row, row + w);
    }
    for (const uint8_t* plane : {pic.u, pic.v})
        for (int y = 0; y < ch; ++y) {
            const uint8_t* row = plane + size_t(top / 2 + y) * (pic.width / 2) + left / 2;
            out.insert(out.end(), row, row + cw);
        }
    return out;
}

}  // namespace

DecodeResult decode_annexb(const std::vector<uint8_t>& stream, const DecodeOptions& options)
{
    DecodeResult result;
    AvcHandle handle;
    std::memset(&handle, 0, sizeof handle);
    handle.simd_limit = options.simd_limit;
    if (options.allocator) {
        handle.alloc_cb = CountingAllocator::alloc;
        handle.free_cb = CountingAllocator::release;
        handle.alloc_user = options.allocator;
    } else {
        handle.alloc_cb = plain_alloc;
        handle.free_cb = plain_free;
    }
    // Fetches one picture, shows it to the callback, then stores its copy and hash. False means
    // that nothing was ready.
    auto take = [&]() {
        AvcOutputPicture pic;
        int32_t index = 0, released = 0;
        if (avcdec_get_output(&handle, &index, &released, &pic) != 1)
            return false;
        if (options.on_output)
            options.on_output(pic);
        std::vector<uint8_t> packed = pack(pic, options.full);
        Md5 md5;
        md5.update(packed.data(), packed.size());
        result.md5.push_back(md5.hex_digest());
        result.frames.push_back(std::move(packed));
        return true;
    };
    const std::vector<NalUnit> units = split_annexb(stream);
    for (size_t i = 0; i < units.size(); ++i) {
        const NalUnit& nal = units[i];
        if (options.keep && !options.keep(i, nal))
            continue;
        if (options.before_each)
            options.before_each(&handle);
        // Unit types that are not handed to the decoder keep this value and so do not count as
        // errors.
        int32_t status = 1;
        switch (nal.type) {
        case 7:
            status = avcdec_seq_param_set(&handle, nal.data, nal.length);
            break;
        case 8:
            status = avcdec_pic_param_set(&handle, nal.data, nal.length);
            break;
        case 1:
        case 5:
            status = avcdec_decode_slice(&handle, nal.data, nal.length, &result.pictures);
            // The slice was not taken yet: remove one picture and offer the same slice again. If
            // no picture comes out the slice is failed, as retrying would loop forever.
            while (status == AVCDEC_NEED_OUTPUT) {
                if (!take()) {
                    status = AVCDEC_FAIL;
                    break;
                }
                status = avcdec_decode_slice(&handle, nal.data, nal.length, &result.pictures);
            }
            break;
        default:
            break;
        }
        if (status == AVCDEC_NO_MEMORY)
            ++result.no_memory;
        if (status <= 0)
            ++result.errors;
    }
    // Pictures still held back for reordering come out only after this call, and must be taken
    // before the cleanup.
    avcdec_end_of_stream(&handle, &result.pictures);
    while (take()) {
    }
    avcdec_cleanup(&handle);
    return result;
}

// Keeps the last comma-separated field of each line, without its leading spaces, and skips the
// header lines that start with #.
std::vector<std::string> read_framemd5(const std::filesystem::path& path)
{
    std::vector<std::string> hashes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.find_last_of(',');
        std::string hash = line.substr(comma == std::string::npos ? 0 : comma + 1);
        hash.erase(0, hash.find_first_not_of(' '));
        hashes.push_back(hash);
    }
    return hashes;
}

// Relies on the level constants being consecutive and ordered from plain C upwards.
std::vector<int32_t> simd_levels_here()
{
    std::vector<int32_t> levels;
    const int32_t best = avcdec_simd_level(AVCDEC_SIMD_AUTO);
    for (int32_t level = AVCDEC_SIMD_NONE; level <= best; ++level)
        levels.push_back(level);
    return levels;
}

const char* simd_level_name(int32_t level)
{
    switch (level) {
    case AVCDEC_SIMD_NONE: return "plain C";
    case AVCDEC_SIMD_SSE2: return "SSE2";
    case AVCDEC_SIMD_SSSE3: return "SSSE3";
    case AVCDEC_SIMD_AVX2: return "AVX2";
    default: return "auto";
    }
}

bool have_program(const char* name)
{
    return run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// Returns the raw status of std::system, so callers test it only against zero.
int run(const std::string& command)
{
    return std::system(command.c_str());
}

}  // namespace h264test

namespace h264test {

// Returns an empty path when either program fails. The raw video has no header, which is why the
// size is given to x264 again; that large file is deleted once encoded.
std::filesystem::path make_stream(const std::filesystem::path& folder, const std::string& name, int width, int height,
                                  int frames, const std::string& x264_args)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::filesystem::path yuv = folder / (name + ".yuv");
    const std::filesystem::path out = folder / (name + ".264");
    const std::string make_yuv = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                 ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p '" +
                                 yuv.string() + "'";
    const std::string encode = "x264 --quiet --profile baseline --threads 1 " + x264_args + " --input-res " + size +
                               " --fps 25 -o '" + out.string() + "' '" + yuv.string() + "' 2>/dev/null";
    if (run(make_yuv) != 0 || run(encode) != 0)
        return {};
    std::filesystem::remove(yuv);
    return out;
}

// Encodes in a single ffmpeg run with no raw file in between. An empty level or parameter string
// leaves its option out, and a failure gives an empty path.
std::filesystem::path make_ffmpeg_stream(const std::filesystem::path& folder, const std::string& name, int width,
                                         int height, int frames, const std::string& level,
                                         const std::string& x264_params)
{
    const std::filesystem::path out = folder / (name + ".264");
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                      std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) +
                      " -c:v libx264 -profile:v baseline -threads 1";
    if (!level.empty())
        cmd += " -level " + level;
    if (!x264_params.empty())
        cmd += " -x264-params " + x264_params;
    cmd += " -f h264 '" + out.string() + "'";
    if (run(cmd) != 0)
        return {};
    return out;
}

// A failed run gives an empty list, which callers can tell from a real one by its size.
std::vector<std::string> ffmpeg_framemd5(const std::filesystem::path& stream, const std::filesystem::path& folder)
{
    const std::filesystem::path md5 = folder / (stream.stem().string() + ".framemd5");
    const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -i '" + stream.string() + "' -f framemd5 '" +
                            md5.string() + "'";
    if (run(cmd) != 0)
        return {};
    return read_framemd5(md5);
}

}  // namespace h264test

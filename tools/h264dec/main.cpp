// h264dec: decodes an Annex B H.264 byte stream with the project's Baseline decoder.
//
//   h264dec INPUT.264 [-o OUT.yuv] [--md5] [--full] [--bench N]
//
// --md5 prints one lowercase MD5 per picture in output order (planar 4:2:0, cropped unless
// --full); -o writes the same bytes; --bench N decodes the file N times from memory and prints
// the best frame rate. Exits 1 when a NAL unit failed to decode.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "h264/avcdec.h"
#include "media/decode/decoder_memory.h"
#include "tools/h264dec/md5.h"

namespace {

struct Options {
    std::string input;
    std::string output;
    bool md5 = false;
    bool full = false;
    int bench = 0;
};

// The options are borrowed, so they must outlive the sink. A null out means no file is written,
// and packed keeps its storage from one picture to the next.
struct Sink {
    const Options* options = nullptr;
    FILE* out = nullptr;
    std::vector<uint8_t> packed;
    long frames = 0;
};

// Lays the cropped Y, U and V planes end to end in packed, without row padding. The write pointer
// o runs on from one plane to the next, so the order of the loops is the order of the bytes in the
// file and in the checksum.
void pack_picture(const AvcOutputPicture& pic, bool full, std::vector<uint8_t>& packed)
{
    // All four edges are inclusive: the uncropped right edge of a picture 640 wide is 639.
    int left = 0, top = 0, right = pic.width - 1, bottom = pic.height - 1;
    if (!full) {
        // The left edge is cropped in steps of 64 luma samples, as the reference decoder does
        // to keep its plane pointers aligned; the checksums compare against its output.
        left = pic.crop_left & ~63;
        top = pic.crop_top;
        right = pic.crop_right;
        bottom = pic.crop_bottom;
    }
    // The + 1 counts the inclusive last column and row. With top 0 and bottom 1079, h is 1080 and
    // ch is 540.
    const int w = right - left + 1, h = bottom - top + 1;
    const int cw = w / 2, ch = h / 2;
    // Luma plus two quarter-size chroma planes: 1920x1080 needs 2073600 + 2 * 518400 = 3110400
    // bytes. The casts make the products size_t rather than int.
    packed.resize(size_t(w) * h + 2 * size_t(cw) * ch);
    uint8_t* o = packed.data();
    for (int y = 0; y < h; ++y, o += w)
        std::memcpy(o, pic.y + size_t(top + y) * pic.width + left, size_t(w));
    // Chroma rows are half a luma row apart, and the crop offsets are halved to match: a top of 8
    // skips 4 chroma rows.
    const int cpitch = pic.width / 2;
    for (const uint8_t* plane : {pic.u, pic.v})
        for (int y = 0; y < ch; ++y, o += cw)
            std::memcpy(o, plane + size_t(top / 2 + y) * cpitch + left / 2, size_t(cw));
}

void emit(Sink& sink, const AvcOutputPicture& pic)
{
    // Counted before the early return, so a benchmark run still gets its picture count while
    // skipping the packing and hashing.
    ++sink.frames;
    if (!sink.options->md5 && !sink.out)
        return;
    pack_picture(pic, sink.options->full, sink.packed);
    if (sink.out)
        std::fwrite(sink.packed.data(), 1, sink.packed.size(), sink.out);
    if (sink.options->md5) {
        // A new object for each picture, because hex_digest leaves the old one spent.
        Md5 md5;
        md5.update(sink.packed.data(), sink.packed.size());
        std::printf("%s\n", md5.hex_digest().c_str());
    }
}

// Moves one picture from the decoder to the sink. False means none was handed out, which ends the
// final drain in decode_stream but counts as a failure while a slice is waiting for room.
bool take_output(AvcHandle& handle, Sink& sink)
{
    AvcOutputPicture pic;
    int32_t index = 0, released = 0;
    if (avcdec_get_output(&handle, &index, &released, &pic) != 1)
        return false;
    // The planes are read here, before decode_stream makes its next decoder call.
    emit(sink, pic);
    return true;
}

// Decodes the whole stream once; returns the number of pictures handed out.
long decode_stream(const std::vector<uint8_t>& data, Sink& sink, long* errors)
{
    AvcHandle handle;
    // Zeroing has to come before the callbacks are set, or it would wipe them.
    std::memset(&handle, 0, sizeof handle);
    handle.alloc_cb = decoding::AllocateDecoderBlockCallback;
    handle.free_cb = decoding::FreeDecoderBlockCallback;
    // The decoder unescapes into its own buffer; the input stays untouched.
    const uint8_t* cursor = data.data();
    // The narrowing holds because main refuses inputs larger than INT32_MAX.
    int32_t remaining = int32_t(data.size());
    int32_t pictures = 0;
    while (remaining > 0) {
        const uint8_t* nal = nullptr;
        // Goes in as the number of bytes left and comes back as the length of the NAL unit found.
        int32_t length = remaining;
        const int32_t found = avcdec_annexb_next_nal(cursor, &nal, &length);
        if (found == 0)
            break;
        // Counts the bytes in front of the NAL unit as well as the unit itself. If nal lies 4
        // bytes past cursor and length is 20, the cursor moves on by 24.
        const int32_t consumed = int32_t(nal - cursor) + length;
        int32_t type = 0, ref_idc = 0;
        if (length > 0 && avcdec_nal_header(nal, length, &type, &ref_idc)) {
            // Starts as success, so NAL types without a case below are passed over and not counted
            // as errors.
            int32_t status = 1;
            switch (type) {
            case 7:
                status = avcdec_seq_param_set(&handle, nal, length);
                break;
            case 8:
                status = avcdec_pic_param_set(&handle, nal, length);
                break;
            case 6:
                status = avcdec_sei(&handle, nal, length);
                break;
            case 1:
            case 5:
                status = avcdec_decode_slice(&handle, nal, length, &pictures);
                // The decoder needs a picture taken before it can go on, so one is drained and the
                // same slice is offered again. If none can be taken, another try would loop
                // forever, so the slice is marked as failed.
                while (status == AVCDEC_NEED_OUTPUT) {
                    if (!take_output(handle, sink)) {
                        status = AVCDEC_FAIL;
                        break;
                    }
                    status = avcdec_decode_slice(&handle, nal, length, &pictures);
                }
                break;
            default:
                break;
            }
            if (status <= 0)
                ++*errors;
        }
        // A step of zero or less would leave the loop on the same bytes, so it ends the scan just
        // as the last NAL unit does.
        if (found == AVCDEC_LAST_NAL || consumed <= 0)
            break;
        cursor += consumed;
        remaining -= consumed;
    }
    // The decoder is told of the end first, then drained until it has no more pictures to give.
    // Cleanup comes last, since the drain still uses the handle.
    avcdec_end_of_stream(&handle, &pictures);
    while (take_output(handle, sink)) {
    }
    avcdec_cleanup(&handle);
    return sink.frames;
}

int usage()
{
    std::fprintf(stderr, "usage: h264dec INPUT.264 [-o OUT.yuv] [--md5] [--full] [--bench N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    // An option that lacks its value, such as a final -o, fails its own test and falls through to
    // the usage message. So does a second input name.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc)
            options.output = argv[++i];
        else if (arg == "--md5")
            options.md5 = true;
        else if (arg == "--full")
            options.full = true;
        else if (arg == "--bench" && i + 1 < argc)
            options.bench = std::atoi(argv[++i]);
        else if (!arg.empty() && arg[0] != '-' && options.input.empty())
            options.input = arg;
        else
            return usage();
    }
    if (options.input.empty())
        return usage();

    FILE* in = std::fopen(options.input.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "h264dec: cannot open %s\n", options.input.c_str());
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    std::fclose(in);
    // decode_stream keeps positions and lengths in int32_t.
    if (data.size() > size_t(INT32_MAX)) {
        std::fprintf(stderr, "h264dec: input too large\n");
        return 1;
    }

    if (options.bench > 0) {
        // Default options and a sink without a file make emit count pictures only, so -o and --md5
        // have no effect in a benchmark.
        Options quiet;
        double best = 0;
        long frames = 0;
        for (int run = 0; run < options.bench; ++run) {
            // A new sink for each run, because decode_stream returns the sink's running total.
            Sink sink;
            sink.options = &quiet;
            long errors = 0;
            const auto start = std::chrono::steady_clock::now();
            frames = decode_stream(data, sink, &errors);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Skips a run too short for the clock, which would divide by zero. 300 frames in 1.5
            // seconds rate as 200 fps.
            if (seconds > 0 && frames / seconds > best)
                best = frames / seconds;
        }
        std::printf("%ld frames, best %.1f fps\n", frames, best);
        return 0;
    }

    Sink sink;
    sink.options = &options;
    if (!options.output.empty()) {
        sink.out = std::fopen(options.output.c_str(), "wb");
        if (!sink.out) {
            std::fprintf(stderr, "h264dec: cannot write %s\n", options.output.c_str());
            return 1;
        }
    }
    long errors = 0;
    decode_stream(data, sink, &errors);
    if (sink.out)
        std::fclose(sink.out);
    // Pictures decoded despite the errors have already been printed or written by now; only the
    // exit code changes.
    if (errors) {
        std::fprintf(stderr, "h264dec: %ld NAL units failed to decode\n", errors);
        return 1;
    }
    return 0;
}

/*
 * Keeps the list of decoders and finds one by codec identifier. build_decoder_table creates the
 * records, each holding a factory that makes its decoder on demand, and avcodec_register_all
 * copies them into the lookup list in a fixed order, so building must come first; av_register_all
 * runs both in that order. The lists are shared behind one mutex, while flags in FFGlobals make
 * repeated calls do nothing.
 */
#include "media/decode/codec_table.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "media/decode/aac_lc_adaptor.h"
#include "media/decode/amr_nb_decoder.h"
#include "media/decode/avc_node_decoder.h"
#include "media/decode/avc_soft_decoder.h"
#include "media/decode/demuxer_table.h"
#include "media/decode/faad_decoder.h"
#include "media/decode/node_video_decoder.h"
#include "media/decode/ff_globals.h"
#include "media/decode/ffmpeg_decoders.h"
#include "port/win32/never_destroyed.h"

namespace decoding {
namespace {

// The first two entries of built are the H.264 pair, library then program; avcodec_register_all
// picks them by position. programH264 is not cleared by a release, so an installed factory also
// serves the next build.
struct Registry {
    std::mutex mutex;
    std::vector<DecoderRecord> built;   // in construction order
    std::vector<DecoderRecord> linked;  // in lookup order
    VideoDecoderFactory programH264;
};

// A function-local static is constructed at the first call, so the registry is ready whenever
// other start-up code asks for it.
Registry& TheRegistry()
{
    static port::NeverDestroyed<Registry> registry;
    return registry.Get();
}

DecoderRecord FFmpegVideo(const char* name, CodecID id, const char* ffmpegName = nullptr)
{
    // The factory keeps its own copy of the name, since it may run long after this call.
    // ffmpegName is for records whose name differs from FFmpeg's: "mp3" opens "mp3float".
    const std::string decoder = ffmpegName ? ffmpegName : name;
    return {name, id, true, [decoder] { return std::make_unique<CFFmpegVideoDecoder>(decoder); },
            nullptr};
}

DecoderRecord FFmpegAudio(const char* name, CodecID id, const char* ffmpegName = nullptr)
{
    const std::string decoder = ffmpegName ? ffmpegName : name;
    return {name, id, false, nullptr,
            [decoder] { return std::make_unique<CFFmpegAudioDecoder>(decoder); }};
}

// The MPEG-4 family: a decoder node when the framework has one for the format, else FFmpeg's.
DecoderRecord FamilyVideo(const char* name, CodecID id)
{
    // The identifier is captured along with the name because MakeFamilyVideoDecoder takes both
    // when the decoder is made.
    const std::string decoder = name;
    return {name, id, true, [decoder, id] { return MakeFamilyVideoDecoder(decoder, id); }, nullptr};
}

}  // namespace

void SetProgramH264Factory(VideoDecoderFactory factory)
{
    // Only stored here. Records that already exist keep the factory they copied, so this has to
    // come before the build it should affect.
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    registry.programH264 = std::move(factory);
}

void build_decoder_table()
{
    FFGlobals* globals = ff_globals();
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    // Tested under the lock, so of two callers arriving together one builds and the other returns.
    if (globals->codecs_built)
        return;
    globals->codecs_built = 1;
    // Cleared so that the next avcodec_register_all links the new records; with the flag still set
    // the lookup list would stay empty.
    globals->codecs_registered = 0;
    registry.linked.clear();
    registry.built.clear();

    // With h264_use_node at 1 the library record is "h264b" with id 147 and the program's is
    // "h264" with id 5; with any other value it is the other way round. The library record opens
    // FFmpeg's "h264" in both cases.
    const bool useNode = globals->h264_use_node == 1;
    // The library's H.264 first, then the program's; their names and ids swap in node mode so
    // that id 5 always finds the chosen decoder.
    DecoderRecord library = FFmpegVideo(useNode ? "h264b" : "h264",
                                        useNode ? CODEC_ID_H264B : CODEC_ID_H264, "h264");
    // The program's record: the software decoder, or in node mode the framework's decoder node,
    // unless a test installed its own factory.
    VideoDecoderFactory programFactory = registry.programH264;
    DecoderRecord program{useNode ? "h264" : CAvcSoftDecoder::kName,
                          useNode ? CODEC_ID_H264 : CODEC_ID_H264B, true,
                          [programFactory, useNode]() -> std::unique_ptr<CVideoDecoder> {
                              // An installed factory wins in both modes. It and useNode are
                              // captured by value, so the record keeps the choice made at build
                              // time.
                              if (programFactory)
                                  return programFactory();
                              if (useNode)
                                  return std::make_unique<CAvcNodeDecoder>();
                              return std::make_unique<CAvcSoftDecoder>();
                          },
                          nullptr};
    // Library and program must stay first and second. The order of the others is free, but a new
    // record also needs its name in kOrder, or no lookup will find it.
    registry.built = {
        library,
        program,
        FamilyVideo("h263", CODEC_ID_H263),
        FamilyVideo("mpeg4", CODEC_ID_MPEG4),
        FamilyVideo("msmpeg4v1", CODEC_ID_MSMPEG4V1),
        FamilyVideo("msmpeg4v2", CODEC_ID_MSMPEG4V2),
        FamilyVideo("msmpeg4", CODEC_ID_MSMPEG4V3),
        FamilyVideo("wmv1", CODEC_ID_WMV1),
        FamilyVideo("wmv2", CODEC_ID_WMV2),
        FFmpegVideo("wmv3", CODEC_ID_WMV3),
        FamilyVideo("h263i", CODEC_ID_H263I),
        FamilyVideo("flv", CODEC_ID_FLV1),
        FFmpegAudio("mp2", CODEC_ID_MP2),
        FFmpegAudio("mp3", CODEC_ID_MP3, "mp3float"),
        {"amr_nb", CODEC_ID_AMR_NB, false, nullptr,
         [] { return std::make_unique<CAmrNbDecoder>(); }},
        FFmpegAudio("wmav1", CODEC_ID_WMAV1),
        FFmpegAudio("wmav2", CODEC_ID_WMAV2),
        {"aac", CODEC_ID_AAC, false, nullptr, [] { return std::make_unique<CFaadDecoder>(); }},
        FFmpegVideo("vp6", CODEC_ID_VP6),
        FFmpegVideo("vp6f", CODEC_ID_VP6F),
    };
}

void avcodec_register_all()
{
    FFGlobals* globals = ff_globals();
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    // With fewer than two records there is no H.264 pair to index. The flag stays clear then, so a
    // call after the build still links.
    if (globals->codecs_registered || registry.built.size() < 2)
        return;
    globals->codecs_registered = 1;
    // Lookup order; the two H.264 records by position (library, then program).
    static const char* const kOrder[] = {"flv",   "h263",  "h263i",     "mpeg4",     "msmpeg4v1",
                                         "msmpeg4v2", "msmpeg4", "wmav1", "wmav2", "wmv1",
                                         "wmv2",  "wmv3",  "#library", "#program", "aac",
                                         "mp3",   "mp2",   "vp6",       "vp6f",      "amr_nb"};
    registry.linked.clear();
    for (const char* name : kOrder) {
        const std::string wanted = name;
        // The two H.264 records have placeholders because their names change places with the mode,
        // while their places in this list must not.
        if (wanted == "#library") {
            registry.linked.push_back(registry.built[0]);
            continue;
        }
        if (wanted == "#program") {
            registry.linked.push_back(registry.built[1]);
            continue;
        }
        // The search starts after the H.264 pair. A name without a record is passed over without
        // an error.
        for (std::size_t i = 2; i < registry.built.size(); ++i) {
            if (registry.built[i].name == wanted) {
                registry.linked.push_back(registry.built[i]);
                break;
            }
        }
    }
}

void av_register_all()
{
    FFGlobals* globals = ff_globals();
    if (globals->formats_registered)
        return;
    // The library's own logging stays off: bad input is reported through end codes.
    av_log_set_level(AV_LOG_QUIET);
    // Both calls lock the registry mutex themselves, and std::mutex is not recursive, so this
    // function must not be called with it held.
    build_decoder_table();
    avcodec_register_all();
    register_demuxers();
    // Set last, once decoders and demuxers are all in place.
    globals->formats_registered = 1;
}

void avcodec_release_all()
{
    Registry& registry = TheRegistry();
    {
        // The lock covers only the two lists and is released before the demuxers are let go.
        std::lock_guard guard(registry.mutex);
        registry.linked.clear();
        registry.built.clear();
    }
    release_demuxers();
    FFGlobals* globals = ff_globals();
    // codecs_built is not touched here; until it is cleared as well, build_decoder_table returns
    // early and the lists stay empty.
    globals->formats_registered = 0;
    globals->codecs_registered = 0;
}

std::optional<DecoderRecord> avcodec_find_decoder(CodecID id)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    for (const DecoderRecord& record : registry.linked) {
        // The caller gets a copy, so its factory stays usable after avcodec_release_all has
        // emptied the list.
        if (record.id == id)
            return record;
    }
    return std::nullopt;
}

DecoderRecord alt_aac_record()
{
    // It shares CODEC_ID_AAC with the listed "aac" record, which makes a CFaadDecoder. A lookup
    // therefore never returns this one; a caller that wants it asks here.
    return {"aac", CODEC_ID_AAC, false, nullptr, [] { return std::make_unique<CAacLcAdaptor>(); }};
}

std::vector<std::string> RegisteredDecoderNames()
{
    // Empty before registration and after a release. The H.264 names show the mode the table was
    // built in.
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.mutex);
    std::vector<std::string> names;
    for (const DecoderRecord& record : registry.linked)
        names.push_back(record.name);
    return names;
}

CodecID CodecIdFromFFmpeg(AVCodecID id)
{
    // The two sets of identifiers are numbered separately, so each is mapped by name and not cast.
    // H.264 becomes CODEC_ID_H264 in both modes and CODEC_ID_H264B is never returned; the swap of
    // identifiers in build_decoder_table decides which decoder that reaches.
    switch (id) {
    case AV_CODEC_ID_H263: return CODEC_ID_H263;
    case AV_CODEC_ID_H263I: return CODEC_ID_H263I;
    case AV_CODEC_ID_H264: return CODEC_ID_H264;
    case AV_CODEC_ID_MPEG4: return CODEC_ID_MPEG4;
    case AV_CODEC_ID_MSMPEG4V1: return CODEC_ID_MSMPEG4V1;
    case AV_CODEC_ID_MSMPEG4V2: return CODEC_ID_MSMPEG4V2;
    case AV_CODEC_ID_MSMPEG4V3: return CODEC_ID_MSMPEG4V3;
    case AV_CODEC_ID_WMV1: return CODEC_ID_WMV1;
    case AV_CODEC_ID_WMV2: return CODEC_ID_WMV2;
    case AV_CODEC_ID_WMV3: return CODEC_ID_WMV3;
    case AV_CODEC_ID_FLV1: return CODEC_ID_FLV1;
    case AV_CODEC_ID_VP6: return CODEC_ID_VP6;
    case AV_CODEC_ID_VP6F: return CODEC_ID_VP6F;
    case AV_CODEC_ID_MP2: return CODEC_ID_MP2;
    case AV_CODEC_ID_MP3: return CODEC_ID_MP3;
    case AV_CODEC_ID_WMAV1: return CODEC_ID_WMAV1;
    case AV_CODEC_ID_WMAV2: return CODEC_ID_WMAV2;
    case AV_CODEC_ID_AAC: return CODEC_ID_AAC;
    case AV_CODEC_ID_AMR_NB: return CODEC_ID_AMR_NB;
    default: return CODEC_ID_NONE;
    }
}

}  // namespace decoding

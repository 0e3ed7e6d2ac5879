/*
 * Serialises nested boxes into a byte vector, then assembles ftyp, moov and mdat into one
 * in-memory file from a single layout struct. The box writer keeps a stack of open boxes, so calls
 * nest like the boxes do and a size is known only once its box is closed. The moov needs the
 * absolute position of the mdat payload, so the whole-file function settles the order and sizes
 * first and passes that position down. Nothing checks the layout: inconsistent values go into the
 * tables as given.
 */
#pragma once
// Builds small MP4 files box by box for the demuxer tests: one track of tiny samples whose
// tables (and their damage) each test chooses.
#include <cstdint>
#include <string>
#include <vector>

namespace mediatest {

class CBoxWriter {
public:
    // Writes 0 as a placeholder size, which stays until the matching End().
    void Begin(const char* type)
    {
        m_open.push_back(m_bytes.size());
        U32(0);
        Text(type);
    }
    // Patches the innermost open box's size, big-endian and counting its own 8-byte header: a box
    // holding one U32 gets 12. Needs an open box, as the stack is not checked.
    void End()
    {
        const std::size_t start = m_open.back();
        m_open.pop_back();
        const auto size = static_cast<std::uint32_t>(m_bytes.size() - start);
        for (int i = 0; i < 4; ++i)
            m_bytes[start + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    // The version fills the top byte of the word; the 24 flag bits stay 0.
    void FullBox(const char* type, std::uint8_t version = 0)
    {
        Begin(type);
        U32(std::uint32_t{version} << 24);
    }
    void U8(std::uint8_t v) { m_bytes.push_back(v); }
    void U16(std::uint16_t v) { U8(static_cast<std::uint8_t>(v >> 8)); U8(static_cast<std::uint8_t>(v)); }
    void U32(std::uint32_t v) { U16(static_cast<std::uint16_t>(v >> 16)); U16(static_cast<std::uint16_t>(v)); }
    void U64(std::uint64_t v) { U32(static_cast<std::uint32_t>(v >> 32)); U32(static_cast<std::uint32_t>(v)); }
    // Writes no terminating zero, so a four-character code takes exactly four bytes.
    void Text(const char* text) { while (*text) U8(static_cast<std::uint8_t>(*text++)); }
    void Zeros(std::size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    void Append(const std::vector<std::uint8_t>& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    std::size_t Size() const { return m_bytes.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    // Start offsets of the open boxes, innermost last; offsets stay valid when m_bytes
    // reallocates.
    std::vector<std::size_t> m_open;
};

// One video track of `samples` samples of `sampleBytes` bytes each (byte value = sample number).
struct TrackLayout {
    std::uint32_t timeScale = 25000;
    std::uint32_t sampleDelta = 1000;
    std::uint32_t samples = 10;
    // Must not be 0, since the chunk count is divided by it.
    std::uint32_t samplesPerChunk = 1;
    std::uint32_t sampleBytes = 1;
    std::uint32_t keyEvery = 5;   // 0: no stss
    bool withMdhd = true;
    bool withStts = true;
    bool wideOffsets = false;     // co64 instead of stco
    // Only the table entries move; the file does not grow.
    std::uint64_t offsetBias = 0; // added to every chunk offset (co64 beyond 4 GB)
    bool moovFirst = true;
};

// The moov atom of the track, its chunks pointing into an mdat at mdatPayload.
inline std::vector<std::uint8_t> MakeMoov(const TrackLayout& t, std::uint64_t mdatPayload)
{
    CBoxWriter w;
    w.Begin("moov");
    w.FullBox("mvhd");
    w.U32(0); w.U32(0); w.U32(1000); w.U32(0);
    w.Zeros(80);
    w.End();
    w.Begin("trak");
    w.FullBox("tkhd"); w.U32(0); w.U32(0); w.U32(1); w.Zeros(68); w.End();
    w.Begin("mdia");
    if (t.withMdhd) {
        w.FullBox("mdhd");
        w.U32(0); w.U32(0); w.U32(t.timeScale); w.U32(t.samples * t.sampleDelta); w.U32(0);
        w.End();
    }
    w.FullBox("hdlr"); w.U32(0); w.Text("vide"); w.Zeros(13); w.End();
    w.Begin("minf");
    w.Begin("stbl");
    w.FullBox("stsd");
    w.U32(1);
    w.Begin("avc1");
    w.Zeros(6); w.U16(1); w.Zeros(16); w.U16(176); w.U16(144); w.Zeros(50);
    // Baseline profile (66), level 3.0, 4-byte sample lengths, and no SPS or PPS.
    w.Begin("avcC"); w.U8(1); w.U8(66); w.U8(0); w.U8(30); w.U8(0xFF); w.U8(0xE0); w.U8(0); w.End();
    w.End();
    w.End();
    if (t.withStts) {
        w.FullBox("stts"); w.U32(1); w.U32(t.samples); w.U32(t.sampleDelta); w.End();
    }
    if (t.keyEvery) {
        w.FullBox("stss");
        // Rounded up, so 10 samples with a key every 5 give 2 entries, samples 1 and 6 (numbered
        // from 1).
        const std::uint32_t keys = (t.samples + t.keyEvery - 1) / t.keyEvery;
        w.U32(keys);
        for (std::uint32_t k = 0; k < keys; ++k)
            w.U32(1 + k * t.keyEvery);
        w.End();
    }
    // Rounded up: 10 samples at 3 a chunk make 4 chunks, the last holding one sample, though the
    // single stsc entry says 3 for it too.
    const std::uint32_t chunks = (t.samples + t.samplesPerChunk - 1) / t.samplesPerChunk;
    w.FullBox("stsc"); w.U32(1); w.U32(1); w.U32(t.samplesPerChunk); w.U32(1); w.End();
    // A common size of 0 means that a size for each sample follows.
    w.FullBox("stsz"); w.U32(0); w.U32(t.samples);
    for (std::uint32_t i = 0; i < t.samples; ++i)
        w.U32(t.sampleBytes);
    w.End();
    w.FullBox(t.wideOffsets ? "co64" : "stco");
    w.U32(chunks);
    for (std::uint32_t c = 0; c < chunks; ++c) {
        // With the payload at 100, 3 samples a chunk and 2 bytes a sample, chunk 2 starts at 112.
        // Widening c first keeps the product in 64 bits; stco then stores only the low 32.
        const std::uint64_t offset = mdatPayload + t.offsetBias +
                                     std::uint64_t{c} * t.samplesPerChunk * t.sampleBytes;
        if (t.wideOffsets)
            w.U64(offset);
        else
            w.U32(static_cast<std::uint32_t>(offset));
    }
    w.End();
    w.End();  // stbl
    w.End();  // minf
    w.End();  // mdia
    w.End();  // trak
    w.End();  // moov
    return w.Bytes();
}

inline std::vector<std::uint8_t> MakeFtyp()
{
    CBoxWriter w;
    w.Begin("ftyp"); w.Text("isom"); w.U32(0x200); w.Text("isomavc1"); w.End();
    return w.Bytes();
}

inline std::vector<std::uint8_t> MakeMdat(const TrackLayout& t)
{
    CBoxWriter w;
    w.Begin("mdat");
    for (std::uint32_t i = 0; i < t.samples; ++i)
        for (std::uint32_t b = 0; b < t.sampleBytes; ++b)
            w.U8(static_cast<std::uint8_t>(i));
    w.End();
    return w.Bytes();
}

// A whole file: ftyp, then moov and mdat in the order the layout asks for.
inline std::vector<std::uint8_t> MakeMp4(const TrackLayout& t)
{
    std::vector<std::uint8_t> file = MakeFtyp();
    const std::vector<std::uint8_t> mdat = MakeMdat(t);
    if (t.moovFirst) {
        // Offsets have a fixed width, so a trial moov built with payload 0 has the final size. The
        // 8 skips the mdat header.
        const std::size_t moovSize = MakeMoov(t, 0).size();
        const std::vector<std::uint8_t> moov = MakeMoov(t, file.size() + moovSize + 8);
        file.insert(file.end(), moov.begin(), moov.end());
        file.insert(file.end(), mdat.begin(), mdat.end());
    } else {
        const std::uint64_t payload = file.size() + 8;
        file.insert(file.end(), mdat.begin(), mdat.end());
        const std::vector<std::uint8_t> moov = MakeMoov(t, payload);
        file.insert(file.end(), moov.begin(), moov.end());
    }
    return file;
}

}  // namespace mediatest

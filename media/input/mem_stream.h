#pragma once
// A thread-safe queue of downloaded chunks read as one seekable byte stream. Network threads push
// chunks (Push); the media-source thread reads and seeks through the "memfile:" input. Chunks that
// do not continue the read position are dropped by the reader, so the rest of an abandoned range
// that still arrives after a seek is thrown away. The listener is only called with the stream's
// lock let go, so it may take locks of its own (the session's, the player's).
//
// A merging stream appends a pushed block that continues the last queued chunk to that chunk (up
// to kMaxMergedChunk), so a download delivered in small pieces fills few chunks: a stream filled
// long before anyone reads it (a live segment queued behind the playing one, a file head) never
// reaches the chunk limit and never blocks its writer. The reader sees the same bytes either way.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/locks.h"

class CMsgListener;

// Notice codes of MSG_MEMSTREAM_SEEK and MSG_MEMSTREAM_STARVED.
inline constexpr int MEMSTREAM_SEEK_HIT = 0x2009;
inline constexpr int MEMSTREAM_SEEK_MISS = 0x10001;
inline constexpr int MEMSTREAM_NEED_DATA = 0x2010;

// Whence codes of Seek besides 0 (set). The size query has the value of libavformat's
// AVSEEK_SIZE (a macro there, hence the different name); the other three are sent by the MP4
// demuxer of the program.
inline constexpr int MEMSTREAM_SEEK_SIZE = 0x10000;
inline constexpr int AVSEEK_TABLE_END = 0x10001;
inline constexpr int AVSEEK_MDAT_END = 0x10002;
inline constexpr int AVSEEK_MDAT_START = 0x10003;
// Sent by the MP4 demuxer before a table-end query, with the end of the movie header that holds
// the table: a file head fetched to replace the cut index must reach that far.
inline constexpr int AVSEEK_HEADER_END = 0x10004;

// Answers of Seek that are not positions.
inline constexpr int MEMSTREAM_STOPPED = -2;
inline constexpr int MEMSTREAM_CODE_ACCEPTED = 32;
// A position at or past the end, or any position while the size is unknown (and the stream is not
// open-ended): the reader must not believe it got there.
inline constexpr int MEMSTREAM_OUT_OF_RANGE = -22;

struct MemStreamNotice {
    std::int32_t nCode;
    std::int64_t nPos;
};

struct MemChunk {
    struct FreeBlock {
        void operator()(void* block) const;
    };
    std::unique_ptr<std::uint8_t, FreeBlock> data;
    std::int32_t size = 0;
    std::int32_t capacity = 0;  // bytes allocated at data, at least size
    std::int32_t read = 0;
    std::int64_t offset = 0;

    std::int64_t NextPos() const { return offset + read; }
    std::int32_t Unread() const { return size - read; }
    bool Holds(std::int64_t pos) const { return pos >= offset && pos < offset + size; }
};

class CMemStream {
public:
    // Continuing blocks are appended to a queued chunk until it holds this many bytes.
    static constexpr std::int32_t kMaxMergedChunk = 64 * 1024;

    CMemStream(bool bBlockWhenFull, int nMaxChunks, CMsgListener* pListener, bool bMergeContinuing = false);
    ~CMemStream();
    CMemStream(const CMemStream&) = delete;
    CMemStream& operator=(const CMemStream&) = delete;

    // Identity for "memfile:" URLs; unique for the life of the process, never 0.
    std::uint32_t Id() const { return m_id; }

    // Takes over pData (a malloc block). nSize 0 marks the end of the data. Blocks while the queue
    // holds more than the chunk limit, unless a merging stream can append the block.
    void Push(std::int64_t nOffset, void* pData, int nSize);
    // Blocks until data continues the read position; 0 at the end of the data or once stopped.
    int Read(void* pDst, int nLen);
    // Whence 0 seeks to nPos; the codes above answer as documented there.
    std::int64_t Seek(std::int64_t nPos, int nWhence);

    std::int64_t GetQueuedBytes() const { return m_nQueued.load(); }
    bool HasData(std::int64_t nBytes);
    bool IsEOF() const { return m_bEOF.load(); }
    // Takes back an end of the data marked by a download that has since been replaced: a reader
    // waits again for the data to come.
    void ReopenEnd();
    // True once the demuxer skipped the rest of a sample table it cut (AVSEEK_TABLE_END): the
    // index read from this stream is incomplete.
    bool SawTableCut() const { return m_bTableCut.load(); }
    // Where the movie header whose tables were cut ends (AVSEEK_HEADER_END); 0 when not told.
    std::int64_t HeaderEnd() const { return m_nHeaderEnd.load(); }
    bool IsRunning() const { return m_bRunning.load(); }
    std::int64_t GetPosition();
    std::int64_t GetTotalSize() const { return m_nTotalSize.load(); }
    // Only the first non-zero size counts.
    void SetTotalSize(std::int64_t n);
    // A file whose length its server did not give: seeks are answered as in a file of known size,
    // and the end of the data (a push of 0 bytes) gives the length.
    void SetOpenEnded() { m_bOpenEnded = true; }
    // Wakes a blocked reader and writer for good; reads then answer 0 and seeks -2.
    void Stop();
    void Clear();
    // Positions the reader on nPos inside the held data; false when it is not held (then the
    // data before it is dropped). A bool, because position 0 is a valid find.
    bool Locate(std::int64_t nPos);

private:
    bool TakeFront();
    // Appends the block to the last queued chunk when it continues it and fits; frees it then.
    bool AppendToLast(std::int64_t nOffset, void* pData, int nSize);
    // Tells the listener; never called under the stream's lock. Its answer, 0 without one.
    int Notify(int message, int code, std::int64_t pos);
    int CopyOut(std::uint8_t* dst, int len);

    const std::uint32_t m_id;
    std::deque<MemChunk> m_queue;
    std::unique_ptr<MemChunk> m_pCur;
    std::int64_t m_nPos = 0;
    std::atomic<std::int64_t> m_nQueued{0};
    std::atomic<std::int64_t> m_nTotalSize{0};
    CCritSecLock m_lock;
    CAutoEvent m_evSpace;
    CAutoEvent m_evData;
    std::atomic<bool> m_bEOF{false};
    std::atomic<bool> m_bTableCut{false};
    std::atomic<std::int64_t> m_nHeaderEnd{0};
    std::atomic<bool> m_bOpenEnded{false};
    // The end of the furthest data pushed; under m_lock.
    std::int64_t m_nDataEnd = 0;
    const std::size_t m_nMaxChunks;
    std::atomic<bool> m_bRunning{true};
    const bool m_bBlockWhenFull;
    const bool m_bMergeContinuing;
    CMsgListener* const m_pListener;
};

#pragma once
// What the play session needs of its download task: a range download of a progressive item or
// the live segment fetcher. The real task and test fakes implement it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/session/play_session_types.h"

class CMsgListener;
class CSessionDebugLog;

class IDownloadTask {
public:
    virtual ~IDownloadTask() = default;
    // mode: MEDIA_MODE_PROGRESSIVE or MEDIA_MODE_LIVE. False when nothing started.
    virtual bool Start(const std::wstring& url, int mode) = 0;
    virtual void Stop() = 0;
    virtual void Resume() = 0;
    // Continues the download at `offset`. The end notice of the download that follows carries
    // `tag` (RangeDataInfo::restart); one that ends a download this call replaced carries an
    // older tag, however late it comes.
    virtual void RestartAt(std::int64_t offset, int tag) = 0;
    // Fetches the file head as the first block, reaching at least headerEnd (exclusive; 0 when
    // the end of the file's header is not known).
    virtual void StartFirstBlock(std::int64_t headerEnd) = 0;
    // Length of the file head downloaded as the first block; 0 while unknown.
    virtual std::int64_t GetBlockLength() = 0;
    // The log that live segment lines go to; set before Start, kept by the owner longer than
    // the task.
    virtual void SetDebugLog(CSessionDebugLog*) {}
};

// Makes the task of an online play; the owner hears its data and events.
using DownloadTaskFactory =
    std::function<std::unique_ptr<IDownloadTask>(CMsgListener* owner, const SessionParams& params)>;

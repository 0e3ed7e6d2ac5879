/*
 * Keeps each message in arrival order under a mutex; tests read copies taken under the same mutex,
 * so their checks never hold up the sender. The return value is the set answer for a seek miss and
 * 0 for the rest.
 */
#pragma once
// A CMsgListener that records every message (thread-safe) and answers seek misses with a set
// value.
#include <mutex>
#include <vector>

#include "media/input/mem_stream.h"
#include "platform/msg_listener.h"

namespace mediatest {

class CRecordingListener : public CMsgListener {
public:
    struct Message {
        int message;
        int code;
        int noticeCode;  // for memory-stream notices
        long long noticePos;
        void* info;
    };

    int OnMessage(int message, void*, int, int code, void* info) override
    {
        std::lock_guard guard(m_mutex);
        Message record{message, code, 0, 0, info};
        // The notice's fields are copied during the call, because the record otherwise holds just
        // the bare pointer, which may be stale by the time a test looks.
        if ((message == MSG_MEMSTREAM_SEEK || message == MSG_MEMSTREAM_STARVED) && info) {
            const auto* notice = static_cast<const MemStreamNotice*>(info);
            record.noticeCode = notice->nCode;
            record.noticePos = notice->nPos;
        }
        m_messages.push_back(record);
        return message == MSG_MEMSTREAM_SEEK ? m_seekAnswer : 0;
    }

    std::vector<Message> Messages()
    {
        std::lock_guard guard(m_mutex);
        return m_messages;
    }
    int Count(int message)
    {
        // Messages() takes the lock itself, and m_mutex is not recursive, so it must not be held
        // here.
        int count = 0;
        for (const Message& m : Messages())
            count += m.message == message;
        return count;
    }
    void SetSeekAnswer(int answer) { m_seekAnswer = answer; }

private:
    std::mutex m_mutex;
    std::vector<Message> m_messages;
    int m_seekAnswer = -32;
};

}  // namespace mediatest

// The memory stream calls its listener only after releasing its lock: a listener that waits for
// another thread to use the stream must not wait on the stream itself.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "media/input/mem_stream.h"
#include "platform/msg_listener.h"

using namespace std::chrono_literals;

namespace {

// Far more than taking an idle lock needs, on any machine.
constexpr auto kGenerous = 10s;

// On every notice, asks another thread to take the stream's lock and waits for it.
class CLockProbingListener : public CMsgListener {
public:
    explicit CLockProbingListener(int answer) : m_answer(answer) {}

    int OnMessage(int message, void*, int, int, void*) override
    {
        lastMessage = message;
        auto probe = std::async(std::launch::async, [this] { return m_stream->GetPosition(); });
        lockWasFree = probe.wait_for(kGenerous) == std::future_status::ready;
        m_probes.push_back(std::move(probe));  // a blocked probe ends once the lock is let go
        if (onNotice)
            onNotice();
        return m_answer;
    }
    void Attach(CMemStream* stream) { m_stream = stream; }

    int lastMessage = 0;
    bool lockWasFree = false;
    std::function<void()> onNotice;

private:
    const int m_answer;
    CMemStream* m_stream = nullptr;
    std::vector<std::future<std::int64_t>> m_probes;
};

struct NoticeCase {
    const char* name;
    int expectedMessage;
    // Makes the stream raise its notice; checks the call's own answer.
    std::function<void(CMemStream&, CLockProbingListener&)> raise;
};

void PrintTo(const NoticeCase& c, std::ostream* os)
{
    *os << c.name;
}

class MemStreamListenerTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(MemStreamListenerTest, IsCalledWithoutTheStreamLock)
{
    const NoticeCase& c = GetParam();
    CLockProbingListener listener(5000);
    CMemStream stream(true, 16, &listener);
    listener.Attach(&stream);
    stream.SetTotalSize(10000);
    c.raise(stream, listener);
    EXPECT_EQ(listener.lastMessage, c.expectedMessage);
    EXPECT_TRUE(listener.lockWasFree);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, MemStreamListenerTest,
    ::testing::Values(
        NoticeCase{"StarvedRead", MSG_MEMSTREAM_STARVED,
                   [](CMemStream& stream, CLockProbingListener& listener) {
                       // The download answers the underrun; the read then gets its bytes.
                       listener.onNotice = [&stream] { stream.Push(0, std::calloc(10, 1), 10); };
                       char buffer[10];
                       EXPECT_EQ(stream.Read(buffer, 10), 10);
                   }},
        NoticeCase{"SeekMiss", MSG_MEMSTREAM_SEEK,
                   [](CMemStream& stream, CLockProbingListener&) {
                       EXPECT_EQ(stream.Seek(5000, 0), 5000);  // the listener's answer
                   }},
        NoticeCase{"TooLittleData", MSG_MEMSTREAM_STARVED,
                   [](CMemStream& stream, CLockProbingListener&) {
                       EXPECT_FALSE(stream.HasData(3000));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemStreamListenerSeekTest, AMissStoppedDuringTheListenerAnswersStopped)
{
    CLockProbingListener listener(5000);
    CMemStream stream(true, 16, &listener);
    listener.Attach(&stream);
    listener.onNotice = [&stream] { stream.Stop(); };
    stream.SetTotalSize(10000);
    EXPECT_EQ(stream.Seek(5000, 0), MEMSTREAM_STOPPED);
}

}  // namespace

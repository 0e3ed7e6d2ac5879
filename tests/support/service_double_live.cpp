// The double's POST routes: live sessions and their numbered segments.
#include <algorithm>

#include "tests/support/service_double.h"
#include "tests/support/service_double_internal.h"

namespace testsupport {
namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Answers POST requests on /live/ paths: STRAVO_START opens a session, and STRAVO_DOWNLOAD hands
// out a range of a numbered segment to a session of the same channel. ServePost checks the
// request, has StartSession or Download fill the answer's elements, frames them and records the
// request with its problems. Problems are only noted and do not stop an answer. Sessions are
// shared between requests, so m_sessions and m_sessionCount are touched under m_mutex. A client
// has to start before it downloads, or it gets kNoSessionResult.
void SetElement(Elements& elements, const std::string& name, const std::string& value)
{
    for (auto& [key, text] : elements) {
        if (key == name) {
            text = value;
            return;
        }
    }
    elements.emplace_back(name, value);
}

}  // namespace

ServiceDouble::Planned ServiceDouble::ServePost(const ScriptedRequest& request,
                                                const std::optional<DecodedRequest>& decoded,
                                                const std::string& path, const std::vector<ServiceFault>& faults)
{
    std::optional<std::string> channel;
    constexpr std::string_view kLive = "/live/";
    if (path.rfind(kLive, 0) == 0)
        channel = PercentDecode(std::string_view(path).substr(kLive.size()));
    // A channel that is not known is treated like a path outside /live/: Check gets no address to
    // compare PLAYURL with, and the answer is 404.
    if (channel && !m_channels.count(*channel))
        channel.reset();

    std::vector<std::string> problems = Check(request.body, decoded, channel ? LiveUrl(*channel) : std::string());
    std::optional<DecodedRequest> logged = decoded;
    if (logged) {
        // The log keeps RANGE as it was sent, line feed and all.
        const std::string xml = ScrambleText(std::string_view(request.body).substr(kFramingMagic.size()));
        for (auto& [name, text] : logged->elements)
            if (name == "RANGE")
                text = RawElementText(xml, "RANGE").value_or(text);
    }

    Planned planned;
    FrameParts parts;
    Elements elements;
    const std::string command = decoded ? decoded->command : std::string();
    // The order matters: command is empty when nothing was decoded, so testing it first would turn
    // this 400 into a 404.
    if (!decoded) {
        planned.status = 400;
    } else if (!channel || (command != "STRAVO_START" && command != "STRAVO_DOWNLOAD")) {
        planned.status = 404;
    } else if (command == "STRAVO_START") {
        elements = {{"SESSION_ID", StartSession(*channel)}, {"RESULT", "0"}};
    } else {
        // Set before the outcome is known, so a refused download is framed as a long reply too,
        // with an empty payload.
        parts.isLong = true;
        // Takes logged and not decoded, because ParseRangeText needs the line feed that only the
        // restored RANGE has.
        elements = Download(*logged, *channel, faults, parts.payload, problems);
    }

    if (planned.status == 200) {
        // RESULT is replaced where it stands, so the order of the elements stays the same. The
        // other elements keep their values, SEG_SIZE included, though the payload is gone.
        if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::Result)) {
            SetElement(elements, "RESULT", std::to_string(fault->value));
            parts.payload.clear();
        }
        parts.xml = StravoXml(elements);
        planned.body = std::make_shared<const std::string>(Frame(std::move(parts), faults, &planned.headerBytes));
    }

    // Comes last so that the problems Download adds are recorded too. Requests answered with 400
    // or 404 are recorded as well.
    Record(request, path, std::move(logged), problems);
    return planned;
}

// The counter goes up before it is used, so from 0 the first id is "7100001" and the next
// "7100002". Counting and storing share one lock, which keeps ids unique across parallel requests.
std::string ServiceDouble::StartSession(const std::string& channel)
{
    std::lock_guard guard(m_mutex);
    const std::string id = "7" + std::to_string(100000 + ++m_sessionCount);
    m_sessions[id] = channel;
    return id;
}

// The channel must exist, as at() throws otherwise; ServePost has made sure of it. The payload is
// filled only when bytes are served and stays untouched on each refusal.
std::vector<std::pair<std::string, std::string>> ServiceDouble::Download(const DecodedRequest& request,
                                                                         const std::string& channelName,
                                                                         const std::vector<ServiceFault>& faults,
                                                                         std::string& payload,
                                                                         std::vector<std::string>& problems)
{
    const Channel& channel = m_channels.at(channelName);
    const auto answer = [](int result, long next, int durationMs, std::size_t size) {
        return Elements{{"RESULT", std::to_string(result)},
                        {"SEG_SEQNO", std::to_string(next)},
                        {"SEG_DURATION", std::to_string(durationMs)},
                        {"SEG_SIZE", std::to_string(size)}};
    };
    {
        std::lock_guard guard(m_mutex);
        const auto session = m_sessions.find(request.Value("SESSION_ID").value_or(""));
        // A session is tied to the channel it was started on, so its id is refused on another one.
        if (session == m_sessions.end() || session->second != channelName)
            return answer(kNoSessionResult, 0, 0, 0);
    }
    const auto asked = ParseSegmentNumber(request.Value("SEG_SEQNO").value_or(""));
    const auto range = ParseRangeText(request.Value("RANGE").value_or(""));
    if (!asked || !range)
        return answer(kBadRequestResult, 0, 0, 0);  // already a violation

    // -1 is the live edge: the channel's first segment, whichever range of it is asked.
    const long number = *asked < 0 ? 0 : *asked;
    const long count = static_cast<long>(channel.segments.size());
    // With a limit the segments are played round and round until it is reached: with 3 segments
    // and a limit of 10, number 7 is segment 1 and number 10 has ended. Without one the channel
    // ends after its last segment. A limit needs at least one segment, because the number is taken
    // modulo count.
    const long end = m_options.liveSegmentLimit > 0 ? m_options.liveSegmentLimit : count;
    if (number >= end)
        return answer(kChannelEndedResult, number, 0, 0);
    const std::string& segment = channel.segments[static_cast<std::size_t>(number % count)];
    const int durationMs = channel.durationsMs[static_cast<std::size_t>(number % count)];
    const auto size = static_cast<long>(segment.size());
    const auto [first, last] = *range;
    // Noted as a problem, yet answered with result 0, the next number and no bytes.
    if (first >= size) {
        problems.push_back("RANGE starts at " + std::to_string(first) + ", past the segment's " + std::to_string(size) +
                           " bytes");
        return answer(0, number + 1, durationMs, segment.size());
    }
    const long servedLast = std::min(last, size - 1);
    payload = segment.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(servedLast - first + 1));
    if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::FewerSegmentBytes)) {
        // Capped at the payload's size, since the subtraction below would otherwise wrap around.
        // Without a value half the bytes go.
        const std::size_t fewer = fault->value > 0 ? std::min<std::size_t>(fault->value, payload.size()) : payload.size() / 2;
        payload.resize(payload.size() - fewer);
    }
    if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::MoreSegmentBytes)) {
        // The bytes that follow in the segment, then filler past its end.
        const std::size_t more = fault->value > 0 ? static_cast<std::size_t>(fault->value) : 4096;
        // servedLast + 1 is at most the segment's size, where substr gives empty text and does not
        // throw. With 1000 bytes served up to 899 and 4096 more wanted, 100 come from the segment
        // and 3996 are filler.
        std::string extra = segment.substr(static_cast<std::size_t>(servedLast + 1), more);
        extra.resize(more, '\xEE');
        payload += extra;
    }
    // The size is that of the whole segment, not of the range served, and the two faults above do
    // not change it.
    return answer(0, number + 1, durationMs, segment.size());
}

}  // namespace testsupport

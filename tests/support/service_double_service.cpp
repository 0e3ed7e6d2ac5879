// The double at the bare server address: the hot list, the seed statistics and the update check;
// and the update package.
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "tests/support/hot_list_reply.h"
#include "tests/support/service_double.h"
#include "tests/support/service_double_internal.h"

namespace testsupport {
namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Used when an Oversize fault has a value of zero or less; a positive value sets the filler size
// itself.
constexpr std::size_t kOversizeBytes = 30000;

}  // namespace

std::string ServiceDouble::ServerAddress() const
{
    return "127.0.0.1:" + std::to_string(Port());
}

std::string ServiceDouble::PackageUrl() const
{
    return BaseUrl() + "/pkg/" + std::string(kPackageName);
}

// MakePackage must have run first, since this dereferences the pointer it sets.
const std::string& ServiceDouble::PackageBytes() const
{
    return *m_package;
}

// These are the records before deflating. The first call here or from a list request may run
// ffprobe for the listed files and so take a while.
std::string ServiceDouble::HotListPayload() const
{
    return MadeHotList()->records;
}

// Each list reply reads the stamp anew, so a change shows in the next one without the list being
// made again.
void ServiceDouble::SetUpdateStamp(int stamp)
{
    m_updateStamp = stamp;
}

// Needs m_files and m_channels filled already, because names are looked up there and an unknown
// one throws. Items keep the order of the option, and a name given twice is listed twice. Without
// the option, all files come first and then all channels.
void ServiceDouble::ChooseHotList()
{
    if (m_options.hotList) {
        for (const std::string& name : *m_options.hotList) {
            if (m_files.count(name))
                m_hotList.push_back({name, false});
            else if (m_channels.count(name))
                m_hotList.push_back({name, true});
            else
                throw std::runtime_error("the hot list names " + name + ", neither a file of " + m_options.folder.string() +
                                         " nor a live channel");
        }
    } else {
        for (const auto& entry : m_files)
            m_hotList.push_back({entry.first, false});
        for (const auto& entry : m_channels)
            m_hotList.push_back({entry.first, true});
    }
    // Checked with the widest durations, so that no probe can push the records past the limit later.
    const std::size_t size = HotListRecords(true).size();
    if (size > kHotListInflateLimit)
        throw std::runtime_error("the hot list of " + std::to_string(m_hotList.size()) + " items takes up to " +
                                 std::to_string(size) + " bytes inflated, more than the player's " +
                                 std::to_string(kHotListInflateLimit) + "; name fewer items for the hot list");
}

void ServiceDouble::MakePackage()
{
    constexpr std::string_view kSignature = "MSCF";
    if (m_options.packageSize < kSignature.size())
        throw std::runtime_error("the package needs at least the " + std::to_string(kSignature.size()) +
                                 " bytes of its signature");
    std::string bytes(kSignature);
    bytes.resize(m_options.packageSize);
    // A pattern with no runs, so that bytes put in the wrong place show.
    std::uint32_t state = 0x6A09E667u;
    // Starts behind the signature, so a package of exactly 4 bytes is the signature alone. The
    // start state is fixed, which gives the same bytes for the same size on each run.
    for (std::size_t i = kSignature.size(); i < bytes.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // The cast keeps bits 23 to 30 of the state. The low bits of such a generator repeat in
        // short cycles and would make a visible pattern.
        bytes[i] = static_cast<char>(state >> 23);
    }
    m_package = std::make_shared<const std::string>(std::move(bytes));
}

std::string ServiceDouble::HotListRecords(bool widest) const
{
    std::string records;
    for (const HotListItem& item : m_hotList) {
        std::string xml = "<MORVA><TITLE>" + XmlEscaped(item.live ? item.name : Stem(item.name)) + "</TITLE><CLASS>" +
                          (item.live ? "直播" : "点播") + "</CLASS>";
        // A live programme has no duration.
        if (!item.live) {
            // The lowest int prints as -2147483648, 11 characters and the longest text an int can
            // have. This mode never calls ProbeFile, so the size check costs no ffprobe run.
            const int seconds = widest ? std::numeric_limits<int>::min() : ProbeFile(item.name).durationSeconds;
            xml += "<DUR>" + std::to_string(seconds) + "</DUR>";
        }
        xml += "<DEGREE>3</DEGREE><KXS>" + XmlEscaped(SeedUrl(item.name)) + "</KXS><PIC_FMT>0</PIC_FMT></MORVA>";
        records += HotListRecord(xml);
    }
    return records;
}

std::shared_ptr<const ServiceDouble::HotList> ServiceDouble::MadeHotList() const
{
    {
        // The guard ends with this block because ProbeFile, reached through HotListRecords, takes
        // the same mutex.
        std::lock_guard guard(m_mutex);
        if (m_hotListMade)
            return m_hotListMade;
    }
    // Made unlocked, as probing takes a while; when two requests race, the first one kept serves both.
    auto made = std::make_shared<HotList>();
    made->records = HotListRecords(false);
    made->deflated = Deflate(made->records);
    std::lock_guard guard(m_mutex);
    // Looked at again because another request may have stored its list meanwhile. The later copy
    // is then dropped, so records and deflated bytes come from the same list for everyone.
    if (!m_hotListMade)
        m_hotListMade = std::move(made);
    return m_hotListMade;
}

// Answers one POST to the bare address: 400 for a body that does not decode, 404 for a command it
// does not know, otherwise a framed reply. Faults that change the content are applied here; the
// whole fault list then goes on to Frame. Whatever the outcome, the request is recorded with its
// problems.
ServiceDouble::Planned ServiceDouble::ServeService(const ScriptedRequest& request,
                                                   const std::optional<DecodedRequest>& decoded,
                                                   const std::vector<ServiceFault>& faults)
{
    std::vector<std::string> problems = Check(request.body, decoded, {});
    const std::string command = decoded ? decoded->command : std::string();
    const ServiceFault* result = FindFault(faults, ServiceFaultKind::Result);

    Planned planned;
    FrameParts parts;
    Elements elements;
    if (!decoded) {
        planned.status = 400;
    } else if (command == "STRAVO_QUERY_HOT" || command == "STRAVO_SEEDSTAT") {
        parts.isLong = true;
        std::size_t count = m_hotList.size();
        parts.payload = MadeHotList()->deflated;
        // The order of these three steps matters. NumZero empties the payload before Oversize
        // appends to it, so both together give NUM 0 with filler only, while a Result fault comes
        // last and drops everything.
        if (Has(faults, ServiceFaultKind::NumZero)) {
            count = 0;
            parts.payload.clear();
        }
        if (const ServiceFault* fault = FindFault(faults, ServiceFaultKind::Oversize))
            parts.payload.append(fault->value > 0 ? static_cast<std::size_t>(fault->value) : kOversizeBytes, '\x5A');
        if (result)
            parts.payload.clear();
        // Built after the payload is final, so DATALEN is the number of bytes really carried: a
        // 500-byte stream with the default filler says 30500. A Result fault alone leaves NUM at
        // the item count.
        elements = {{"NUM", std::to_string(count)},
                    {"DATALEN", std::to_string(parts.payload.size())},
                    {"ZIP", "1"},
                    {"UPDSTAMP", std::to_string(m_updateStamp.load())}};
    } else if (command == "STRAVO_CHKUPDATE") {
        elements = {{"UPDATE_TAG", m_options.updateTag}, {"UPDATE_MSG", "新版本"}};
        if (m_options.updateTag != "N")
            elements.emplace_back("UPDATE_URL", PackageUrl());
    } else {
        planned.status = 404;
        if (command == "STRAVO_START" || command == "STRAVO_DOWNLOAD")
            problems.push_back("posted to the bare server address, not to a channel's URL");
    }

    if (planned.status == 200) {
        // Added last, so RESULT follows the regular elements of a list reply as well as of an
        // update check.
        if (result)
            elements.emplace_back("RESULT", std::to_string(result->value));
        parts.xml = StravoXml(elements);
        // The parts are moved into Frame, so nothing may read them after this line.
        planned.body = std::make_shared<const std::string>(Frame(std::move(parts), faults, &planned.headerBytes));
    }
    Record(request, "/", decoded, problems);
    return planned;
}

}  // namespace testsupport

/*
 * Sets up the fake video service, builds its URLs and seed files, and routes requests.
 * Construction lists the folder, cuts the channels and makes the package, then starts the HTTP
 * server and installs Route as its script last. From then on connection threads call Route, which
 * draws the request's faults, has a GET or POST handler plan a reply, and lets ToHttp turn the
 * plan into HTTP. The file table is complete before that and is read without a lock; logs,
 * violations, loaded bytes and pacing are shared under m_mutex. Record stores what a POST said and
 * wakes tests blocked in WaitForLog.
 */
#include "tests/support/service_double.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/service_double_internal.h"

namespace testsupport {
namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7F can have.
bool IsUnreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The commands posted to the bare server address.
bool IsServiceCommand(const std::string& command)
{
    return command == "STRAVO_QUERY_HOT" || command == "STRAVO_SEEDSTAT" || command == "STRAVO_CHKUPDATE";
}

}  // namespace

// Works in one pass, so the ampersand of an inserted entity is not escaped again: a<b&c becomes
// a&lt;b&amp;c. Apostrophes stay as they are, so the result suits element text and double-quoted
// attributes, not single-quoted ones.
std::string XmlEscaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only the last extension goes: "a.b.flv" gives "a.b".
std::string Stem(const std::string& name)
{
    return std::filesystem::path(name).stem().string();
}

std::string PercentEncode(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Without the cast a signed char would shift to a negative index into kHex. Byte 0xE7
        // gives 14 and 7, hence "%E7".
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::optional<std::string> PercentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the percent sign. In "%4" i is 0 and the size 2, so 2 >= 2
        // rejects it; "%41" has size 3 and passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        unsigned value = 0;
        const char* digits = text.data() + i + 1;
        // from_chars stops quietly at the first character that is not a hex digit, so "%4G" parses
        // as 4 without an error. Comparing the end pointer catches that.
        const auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
        if (error != std::errc() || end != digits + 2)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

ServiceDouble::ServiceDouble(ServiceDoubleOptions options) : m_options(std::move(options))
{
    if (m_options.segmentFormat != "flv" && m_options.segmentFormat != "mp4")
        throw std::runtime_error("segment format must be flv or mp4, not " + m_options.segmentFormat);
    if (m_options.segmentSeconds < 1)
        throw std::runtime_error("segments must last at least a second");
    // The file table comes first because channels are cut from names in it.
    ListFolder();
    for (const std::string& name : m_options.liveFrom)
        CutChannel(name);
    MakePackage();
    m_updateStamp = m_options.updateStamp;
    // The server's own file is left empty, since Route answers everything once the script is set.
    m_server = std::make_unique<ScriptedHttpServer>(std::vector<char>{}, m_options.port);
    if (!m_server->Listening())
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(m_options.port));
    // After the server: the records hold seed URLs, which hold the port.
    ChooseHotList();
    // Set last, so that no connection thread enters Route while the constructor is still filling
    // the members it reads.
    m_server->SetScript([this](const ScriptedRequest& request) { return Route(request); });
}

// Stopping joins the connection threads, so no Route call is still using the other members when
// they are destroyed. A test may have called Stop before, so the server's Stop can be reached
// twice.
ServiceDouble::~ServiceDouble()
{
    Stop();
}

void ServiceDouble::Stop()
{
    if (m_server)
        m_server->Stop();
}

void ServiceDouble::ListFolder()
{
    const std::filesystem::path& folder = m_options.folder;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        throw std::runtime_error("cannot list the folder " + folder.string() + ": " + error.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            throw std::runtime_error("cannot list the folder " + folder.string() + ": " + error.message());
        // Symbolic links are left out, so nothing outside the folder can be reached through one.
        if (!std::filesystem::is_regular_file(it->symlink_status(error)) || error)
            continue;
        MediaFile file;
        file.path = it->path();
        // A file whose size cannot be read is left out of the table instead of failing the
        // start-up. The size kept here is the one its seed file states.
        file.size = it->file_size(error);
        if (error)
            continue;
        m_files.emplace(it->path().filename().string(), std::move(file));
    }
}

// Asks the server, since an options port of 0 only becomes a real number once it listens. BaseUrl
// and the URLs built on it therefore need m_server to exist.
int ServiceDouble::Port() const
{
    return m_server->Port();
}

std::string ServiceDouble::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(Port());
}

std::string ServiceDouble::MediaUrl(const std::string& name) const
{
    return BaseUrl() + "/media/" + PercentEncode(name);
}

// The suffix is added after encoding and stays literal, which ServeGet relies on when it matches
// the end of the undecoded path.
std::string ServiceDouble::SeedUrl(const std::string& name) const
{
    return BaseUrl() + "/seed/" + PercentEncode(name) + ".kxs";
}

std::string ServiceDouble::LiveUrl(const std::string& channel) const
{
    return BaseUrl() + "/live/" + PercentEncode(channel);
}

std::vector<std::string> ServiceDouble::ItemLines() const
{
    std::vector<std::string> lines;
    for (const auto& [name, file] : m_files) {
        lines.push_back("media " + MediaUrl(name));
        lines.push_back("seed " + SeedUrl(name));
    }
    for (const auto& [name, channel] : m_channels) {
        lines.push_back("live " + LiveUrl(name));
        lines.push_back("seed " + SeedUrl(name));
    }
    return lines;
}

std::vector<std::string> ServiceDouble::FileNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : m_files)
        names.push_back(entry.first);
    return names;
}

std::vector<std::string> ServiceDouble::Channels() const
{
    std::vector<std::string> names;
    for (const auto& entry : m_channels)
        names.push_back(entry.first);
    return names;
}

const std::vector<std::string>& ServiceDouble::LiveSegments(const std::string& channel) const
{
    return m_channels.at(channel).segments;
}

const std::vector<int>& ServiceDouble::LiveSegmentDurations(const std::string& channel) const
{
    return m_channels.at(channel).durationsMs;
}

std::string ServiceDouble::SeedFile(const std::string& name) const
{
    const std::string xml = SeedXml(name);
    return xml.empty() ? std::string() : ShortReply(xml);
}

// Returns an empty string for an unknown name; SeedFile and ServeGet take that as "no such item".
std::string ServiceDouble::SeedXml(const std::string& name) const
{
    // mode 0: progressive download, 1: live; type 0: video, 1: sound only.
    std::string mode = "0";
    std::string type = "0";
    std::string fileName = name;
    std::string url;
    std::uintmax_t size = 0;
    int duration = 0;
    // Files are looked up before channels, so a file wins if a channel has exactly the same name.
    if (const auto file = m_files.find(name); file != m_files.end()) {
        const Probe probe = ProbeFile(name);
        type = probe.soundOnly ? "1" : "0";
        url = MediaUrl(name);
        size = file->second.size;
        duration = probe.durationSeconds;
    } else if (const auto channel = m_channels.find(name); channel != m_channels.end()) {
        mode = "1";
        fileName = channel->second.fileName;
        url = LiveUrl(name);
    } else {
        return {};
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><morva><ver>1</ver><mode>" + mode + "</mode><type>" + type +
           "</type><media><title>" + XmlEscaped(Stem(fileName)) + "</title><filename>" + XmlEscaped(fileName) +
           "</filename><url>" + XmlEscaped(url) + "</url><size>" + std::to_string(size) + "</size><duration>" +
           std::to_string(duration) + "</duration></media></morva>";
}

void ServiceDouble::AddFault(ServiceFault fault)
{
    m_faults.Add(std::move(fault));
}

void ServiceDouble::ClearFaults()
{
    m_faults.Clear();
}

void ServiceDouble::SetPaceBytes(std::size_t bytes, std::chrono::milliseconds delay)
{
    std::lock_guard guard(m_mutex);
    m_paceBytes = bytes;
    m_paceDelay = delay;
}

// Returns a copy, so the caller can read it without the lock while further requests are logged.
std::vector<DecodedRequest> ServiceDouble::Log(const std::string& command) const
{
    std::lock_guard guard(m_mutex);
    const auto found = m_logs.find(command);
    return found == m_logs.end() ? std::vector<DecodedRequest>{} : found->second;
}

std::vector<ScriptedRequest> ServiceDouble::Requests() const
{
    return m_server->Requests();
}

// The condition is tested before the first wait, so requests logged earlier count too. On time-out
// the result is the condition's last value.
bool ServiceDouble::WaitForLog(const std::string& command, std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(m_mutex);
    return m_logged.wait_for(guard, timeout, [&] {
        const auto found = m_logs.find(command);
        return found != m_logs.end() && found->second.size() >= count;
    });
}

std::vector<std::string> ServiceDouble::Violations() const
{
    std::lock_guard guard(m_mutex);
    return m_violations;
}

// Reads a file at its first request and keeps the bytes, so later changes on disk are not served.
// The lock is held during the read, so simultaneous first requests load it once; callers must not
// hold m_mutex. A name outside the table makes at() throw.
std::shared_ptr<const std::string> ServiceDouble::FileBytes(const std::string& name)
{
    std::lock_guard guard(m_mutex);
    auto& loaded = m_loaded[name];
    if (!loaded) {
        // The path comes from the folder's table, never from the request.
        std::ifstream in(m_files.at(name).path, std::ios::binary);
        loaded = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return loaded;
}

ScriptedReply ServiceDouble::Route(const ScriptedRequest& request)
{
    // Cutting at a raw question mark cannot split a name, because PercentEncode writes one inside
    // a name as %3F.
    const std::string path = request.path.substr(0, request.path.find('?'));
    std::optional<DecodedRequest> decoded;
    std::vector<std::string> routes;
    if (request.method == "POST") {
        decoded = DecodeRequest(request.body);
        if (decoded && !decoded->command.empty())
            routes.push_back(decoded->command);
    }
    // The search starts at 1 to skip the leading slash. A STRAVO_START posted to /live/CH yields
    // the routes "STRAVO_START", "POST /live" and "POST /live/CH"; a path of "/" yields just "POST
    // /".
    const std::size_t second = path.find('/', 1);
    routes.push_back(request.method + " " + path.substr(0, second));
    if (second != std::string::npos)
        routes.push_back(request.method + " " + path);
    // Drawn once per request, and the same list goes to the handler and to ToHttp, so both act on
    // the same faults.
    const std::vector<ServiceFault> faults = m_faults.Next(routes);

    Planned planned;
    if (request.method == "POST" && path == "/") {
        planned = ServeService(request, decoded, faults);
    } else if (request.method == "POST") {
        if (decoded && IsServiceCommand(decoded->command)) {
            // The lock ends with this block, before ServePost is entered; m_mutex is not
            // recursive.
            std::lock_guard guard(m_mutex);
            m_violations.push_back(decoded->command + " #" + std::to_string(request.index) + ": posted to " + path +
                                   ", not to the bare server address");
        }
        planned = ServePost(request, decoded, path, faults);
    } else if (request.method == "GET") {
        planned = ServeGet(path, faults);
    } else {
        planned.status = 404;
    }
    return ToHttp(request, planned, faults);
}

ServiceDouble::Planned ServiceDouble::ServeGet(const std::string& path, const std::vector<ServiceFault>& faults)
{
    Planned planned;
    planned.ranged = true;
    // Gives the decoded rest of the path after the prefix, or nothing when the prefix differs or
    // an escape is broken.
    const auto under = [&](std::string_view prefix) -> std::optional<std::string> {
        if (path.rfind(prefix, 0) != 0)
            return std::nullopt;
        return PercentDecode(std::string_view(path).substr(prefix.size()));
    };
    // The table check must come before FileBytes, which throws for unknown names.
    if (const auto name = under("/media/"); name && m_files.count(*name)) {
        planned.body = FileBytes(*name);
        // Garbage is asked for at the real body's size, so ranges are worked out against the same
        // total.
        if (Has(faults, ServiceFaultKind::Garbage))
            planned.body = std::make_shared<const std::string>(Garbage(planned.body->size()));
        return planned;
    }
    if (const auto name = under("/pkg/"); name && *name == kPackageName) {
        planned.body = Has(faults, ServiceFaultKind::Garbage) ? std::make_shared<const std::string>(Garbage(m_package->size()))
                                                              : m_package;
        return planned;
    }
    constexpr std::string_view kSeedSuffix = ".kxs";
    // The size test keeps the subtraction from wrapping below zero on a short path.
    if (path.size() > kSeedSuffix.size() && path.compare(path.size() - kSeedSuffix.size(), kSeedSuffix.size(), kSeedSuffix) == 0) {
        const auto name = under("/seed/");
        std::string xml;
        // The subtraction cannot wrap: the prefix ends in a slash, so the whole suffix lies after
        // it, and an escape running into the suffix is broken and yields no name.
        // "/seed/a.flv.kxs" gives "a.flv".
        if (name)
            xml = SeedXml(name->substr(0, name->size() - kSeedSuffix.size()));
        if (!xml.empty()) {
            planned.body = std::make_shared<const std::string>(Frame({std::move(xml), false, {}}, faults));
            return planned;
        }
    }
    planned.status = 404;
    return planned;
}

// An existing test.xml is overwritten. The address carries the actual port, so call this again for
// each new double.
void ServiceDouble::WriteTestXml(const std::filesystem::path& dataFolder) const
{
    std::filesystem::create_directories(dataFolder);
    std::ofstream(dataFolder / "test.xml") << "<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver>"
                                              "<item svraddr=\""
                                           << ServerAddress() << "\" /></kxserver></morva>";
}

// Problems and the log entry are added under one lock, so a test woken by WaitForLog also sees
// that request's violations.
void ServiceDouble::Record(const ScriptedRequest& request, const std::string& path, std::optional<DecodedRequest> logged,
                           const std::vector<std::string>& problems)
{
    {
        std::lock_guard guard(m_mutex);
        const std::string command = logged ? logged->command : std::string();
        // With a command the line starts like "STRAVO_START #4"; a body that could not be decoded
        // is named by its path, like "POST /live/CH #4".
        const std::string who = (command.empty() ? "POST " + path : command) + " #" + std::to_string(request.index);
        for (const std::string& problem : problems)
            m_violations.push_back(who + ": " + problem);
        if (logged)
            m_logs[logged->command].push_back(std::move(*logged));
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    m_logged.notify_all();
}

}  // namespace testsupport

/*
 * Keeps one XML document in memory and saves it to a scrambled file. Load chooses between that
 * file, an older plain one and a built-in default, and decides whether this run may save. Edits
 * are made under m_lock and mark the document changed; Flush prints it under that lock and writes
 * the file after releasing it. Adding an update record or setting its status flushes at once,
 * while dropping reported records leaves the write to a later Flush, at the latest the
 * destructor's. The client parameters have their own mutex and stay in memory.
 */
#include "service/stores/config_doc.h"

#include <tinyxml.h>

#include "platform/http_socket.h"
#include "platform/system.h"
#include "port/win32/atomic_file.h"
#include "service/stores/config_doc_xml.h"
#include "service/stores/store_paths.h"

using configdoc::AttrInt;
using configdoc::AttrOrEmpty;

namespace {

// Reserved name: a first start has no address that resolves until one is configured.
constexpr char kDefaultServerHost[] = "service.invalid";
constexpr std::size_t kAddrField = 128;
constexpr std::size_t kVersionField = 128;

// A plain XML file, bounded and depth-checked before the parser sees it.
bool ReadPlainXml(const std::filesystem::path& file, TiXmlDocument& document)
{
    std::string text;
    std::string error;
    if (port::ReadRegularFile(file, CConfigDoc::kMaxFileBytes, text, error) != port::FileRead::Read)
        return false;
    std::string problem;
    return store::ParseCheckedXml(text, store::kMaxStoreDepth, document, problem);
}

// Reads only the first child element of the server section, whatever its tag; a missing section or
// child gives an empty text.
std::string FirstServerAddr(const TiXmlElement& root)
{
    const TiXmlElement* server = root.FirstChildElement("kxserver");
    const TiXmlElement* item = server ? server->FirstChildElement() : nullptr;
    return item ? AttrOrEmpty(*item, "svraddr") : std::string();
}

}  // namespace

std::string CConfigDoc::DefaultServerAddr()
{
    return std::string(kDefaultServerHost) + ":2018";
}

std::string CConfigDoc::DefaultDocumentText()
{
    // The empty sections matter: AddUpdInfo gives up when its section is missing and does not
    // create it.
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver><item svraddr=\"" + DefaultServerAddr() +
           "\" /></kxserver><playlist></playlist><hismedia></hismedia><preinfo></preinfo><updinfo></updinfo>"
           "<kxparams></kxparams></morva>";
}

CConfigDoc::CConfigDoc()
{
    Load();
}

CConfigDoc::~CConfigDoc()
{
    Flush();
}

void CConfigDoc::UseDefaultDocument()
{
    m_document = std::make_unique<TiXmlDocument>();
    store::ParseXml(DefaultDocumentText(), *m_document);
}

bool CConfigDoc::LoadLegacyPlainFile(const std::filesystem::path& plain)
{
    // Parsed into a separate document, so a failed read leaves m_document as it was.
    auto document = std::make_unique<TiXmlDocument>();
    if (!ReadPlainXml(plain, *document))
        return false;
    m_document = std::move(document);
    return true;
}

void CConfigDoc::Load()
{
    const std::filesystem::path folder = store::DataFolder();
    if (folder.empty()) {
        // Nowhere to keep it: work from the default for this run.
        UseDefaultDocument();
        m_saveBlocked = true;
        return;
    }
    m_file = folder / "config3.xml";
    const std::filesystem::path plain = folder / "config.xml";
    store::RemoveEarlierVersionFile(folder / "config2.xml");

    store::LoadResult result = store::LoadScrambledXml(m_file, kMaxFileBytes);
    m_loadOutcome = result.outcome;
    m_loadProblem = result.problem;
    bool readDocument = false;
    bool recovered = false;
    switch (result.outcome) {
    case store::LoadOutcome::Loaded:
        m_document = std::make_unique<TiXmlDocument>();
        readDocument = store::ParseXml(result.text, *m_document);
        if (readDocument)
            store::RemoveEarlierVersionFile(plain);  // the scrambled file is whole: the plain one is stale
        else
            UseDefaultDocument();
        break;
    case store::LoadOutcome::Missing:
    // In both cases no file is left that a save could destroy, so saving stays allowed, unlike in
    // the Unreadable case.
    case store::LoadOutcome::MovedAside:
        if (!result.problem.empty())
            DebugTrace("config document: %s\r\n", result.problem.c_str());
        // An earlier version leaves only the plain file after a failed or interrupted save.
        recovered = LoadLegacyPlainFile(plain);
        readDocument = recovered;
        if (!recovered)
            UseDefaultDocument();
        // Needed because neither the recovered nor the default document exists in the scrambled
        // file yet; without the mark Flush would report success and write nothing.
        MarkChanged();
        break;
    case store::LoadOutcome::Unreadable:
        DebugTrace("config document: %s; not saving this run\r\n", result.problem.c_str());
        UseDefaultDocument();
        m_saveBlocked = true;
        break;
    }
    // Only a document read from disk knows which seed files are still listed. The orphans go
    // first: an entry whose name differs from its file only in case still keeps the file.
    m_readFromFile = readDocument;
    if (readDocument) {
        DeleteOrphanSeedFiles();
        // DropMissingOnlineFilesLocked expects its caller to hold m_lock. The lock ends with this
        // block, before the Flush below.
        CAutoLock lock(m_lock);
        if (DropMissingOnlineFilesLocked())
            MarkChanged();
    }
    // The plain file goes only after its contents are saved in the new form. If that save fails,
    // it remains the source for the next start.
    if (recovered && Flush())
        store::RemoveEarlierVersionFile(plain);
}

bool CConfigDoc::Flush()
{
    // Held through printing and writing, so a slower thread cannot put an older text over a newer
    // one. The order is m_saveMutex, then m_lock; calling Flush with m_lock held would reverse it
    // and could deadlock.
    std::lock_guard<std::mutex> saving(m_saveMutex);
    std::string text;
    {
        CAutoLock lock(m_lock);
        if (m_saveBlocked || !m_document || m_file.empty())
            return false;
        if (!m_dirty)
            return true;
        text = store::PrintedXml(*m_document);
        // Cleared before the write and under m_lock: a change made while the file is being written
        // sets the flag again and is not lost. A failed write sets it back below.
        m_dirty = false;
    }
    std::string error;
    if (store::SaveScrambledText(m_file, text, error)) {
        m_saveFailures.Saved();
        return true;
    }
    m_dirty = true;
    if (m_saveFailures.IsNew(error))
        DebugTrace("config document: %s\r\n", error.c_str());
    return false;
}

TiXmlElement* CConfigDoc::Section(const char* name) const
{
    TiXmlElement* root = m_document ? m_document->RootElement() : nullptr;
    return root ? root->FirstChildElement(name) : nullptr;
}

std::int32_t CConfigDoc::Now() const
{
    // Called before taking the lock for a change: the clock is the caller's code.
    std::function<std::int32_t()> clock;
    {
        CAutoLock lock(m_lock);
        // The copy lets SetClock replace the stored clock while this one is still running.
        clock = m_clock;
    }
    return clock ? clock() : GetUnixTime();
}

void CConfigDoc::SetClock(std::function<std::int32_t()> clock)
{
    CAutoLock lock(m_lock);
    m_clock = std::move(clock);
}

// ---- Server address ----

bool CConfigDoc::GetTestServerAddr(std::string& address)
{
    // A switch for test runs only: in a normal run no file may redirect the requests.
    if (!LoopbackOnlyGuard())
        return false;
    const std::filesystem::path folder = store::DataFolder();
    if (folder.empty())
        return false;
    TiXmlDocument document;
    if (!ReadPlainXml(folder / "test.xml", document) || document.RootElement()->ValueStr() != "morva")
        return false;
    const std::string found = FirstServerAddr(*document.RootElement());
    // A test file without an address still returns true and leaves `address` untouched, so the
    // caller has to look at the text and not just at the result.
    if (!found.empty())
        address = configdoc::CutToField(found, kAddrField);
    return true;
}

void CConfigDoc::SetServerAddrOverride(const std::string& address)
{
    CAutoLock lock(m_lock);
    m_serverAddrOverride = address;
}

int CConfigDoc::GetServerAddr(std::string& address)
{
    CAutoLock lock(m_lock);
    // The override comes first, then the test file, then the stored document; each later source is
    // asked only while the text is still empty.
    std::string found = m_serverAddrOverride;
    if (found.empty())
        GetTestServerAddr(found);
    // A test.xml without an address falls back to the stored one.
    if (found.empty() && m_document && m_document->RootElement())
        found = FirstServerAddr(*m_document->RootElement());
    found = configdoc::CutToField(found, kAddrField);
    if (found.empty())
        return 0;
    address = found;
    return 1;
}

// ---- Client block ----

void CConfigDoc::SetClientParam(const ClientParam& param)
{
    {
        std::lock_guard<std::mutex> lock(m_paramMutex);
        m_clientParam = param;
    }
    DebugTrace(">> m_stParam.zMODEL:%s;zSCRN:%s;\r\n", param.zMODEL.c_str(), param.zSCRN.c_str());
}

void CConfigDoc::GetClientParam(ClientParam& param) const
{
    std::lock_guard<std::mutex> lock(m_paramMutex);
    param = m_clientParam;
}

// ---- Update records ----

void CConfigDoc::AddUpdInfo(const UpdInfoRecord& record)
{
    {
        // The inner block releases m_lock before Flush, which takes m_saveMutex first.
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("updinfo");
        if (!section)
            return;
        TiXmlElement item("item");
        item.SetAttribute("TYPE", record.TYPE);
        item.SetAttribute("P_VER", configdoc::CutToField(record.P_VER, kVersionField).c_str());
        item.SetAttribute("STATUS", record.STATUS);
        // New records go to the front, so trimming from the back drops the oldest. With 16 stored,
        // the new one makes 17 and one is removed; a loaded file holding 20 would lose five.
        configdoc::InsertFront(*section, item);
        // One record per check; only the newest are ever reported.
        while (configdoc::CountItems(*section) > kMaxUpdInfo)
            section->RemoveChild(configdoc::LastItem(*section));
        MarkChanged();
    }
    Flush();
}

void CConfigDoc::SetUpdStatus(int status)
{
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("updinfo");
        // The first item is the newest record, the one AddUpdInfo put in front; older ones keep
        // their status.
        TiXmlElement* item = section ? section->FirstChildElement() : nullptr;
        if (!item)
            return;
        item->SetAttribute("STATUS", status);
        MarkChanged();
    }
    Flush();
}

namespace {

UpdInfoRecord ReadUpdInfo(const TiXmlElement& item)
{
    UpdInfoRecord record;
    record.TYPE = AttrInt(item, "TYPE");
    record.STATUS = AttrInt(item, "STATUS");
    // Cut to the same limit as when stored, so a record read for a report and read again for the
    // drop compares equal.
    record.P_VER = configdoc::CutToField(AttrOrEmpty(item, "P_VER"), kVersionField);
    return record;
}

bool SameUpdInfo(const UpdInfoRecord& a, const UpdInfoRecord& b)
{
    return a.TYPE == b.TYPE && a.STATUS == b.STATUS && a.P_VER == b.P_VER;
}

}  // namespace

bool CConfigDoc::GetUpdInfo(std::vector<UpdInfoRecord>& records, UpdInfoReport* report)
{
    CAutoLock lock(m_lock);
    const TiXmlElement* section = Section("updinfo");
    if (!section)
        return false;
    int count = 0;
    // Records are appended to whatever the caller's vector already holds. With six stored, the
    // four newest are returned, and the other two wait until newer ones have been dropped.
    for (const TiXmlElement* item = section->FirstChildElement(); item && count < kReportedRecords;
         item = item->NextSiblingElement(), ++count) {
        records.push_back(ReadUpdInfo(*item));
        if (report)
            report->items.push_back(records.back());
    }
    return true;
}

void CConfigDoc::DropReportedUpdInfo(const UpdInfoReport& report)
{
    CAutoLock lock(m_lock);
    TiXmlElement* section = Section("updinfo");
    if (!section)
        return;
    // Equal records are interchangeable: drop one stored record per reported one.
    for (const UpdInfoRecord& reported : report.items) {
        for (TiXmlElement* item = section->FirstChildElement(); item; item = item->NextSiblingElement()) {
            // The whole record must match. If SetUpdStatus changed the status after the report was
            // made, the stored record no longer matches and stays to be reported again.
            if (SameUpdInfo(ReadUpdInfo(*item), reported)) {
                section->RemoveChild(item);
                MarkChanged();
                // Leaving the loop is required: RemoveChild deletes the item, so its next sibling
                // can no longer be read. It also limits the drop to one, so two equal stored
                // records with one reported leave one behind.
                break;
            }
        }
    }
}

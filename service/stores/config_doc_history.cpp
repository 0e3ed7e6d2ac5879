// The play history and the play statistics of the config document.
#include <tinyxml.h>

#include "service/stores/config_doc.h"
#include "service/stores/config_doc_xml.h"

using configdoc::AttrInt;
using configdoc::AttrWide;
using configdoc::CutToField;
using configdoc::SetWide;

namespace {

// Field sizes of the texts that are shown or reported; PLAYURL and FILENAME identify an entry and
// are never cut.
constexpr std::size_t kKeyField = 256;
// The sizes count a closing NUL, so CutToField leaves one character less: a SRCKEY of 200
// characters is kept as its first 127.
constexpr std::size_t kSrcKeyField = 128;
constexpr std::size_t kResolutionField = 128;
constexpr std::size_t kTitleField = 256;

// Missing text attributes come back as empty strings. The display texts are cut here as well as in
// AddHisMedia, so an entry whose stored text is longer than its field still gives a record within
// the limits.
HisMediaRecord ReadHisMedia(const TiXmlElement& item)
{
    HisMediaRecord record;
    record.RESULT = AttrInt(item, "RESULT");
    record.STATUS = AttrInt(item, "STATUS");
    record.OPENTYPE = AttrInt(item, "OPENTYPE");
    record.KEY = CutToField(AttrWide(item, "KEY"), kKeyField);
    record.SRCKEY = CutToField(AttrWide(item, "SRCKEY"), kSrcKeyField);
    record.PLAYURL = AttrWide(item, "PLAYURL");
    record.FILENAME = AttrWide(item, "FILENAME");
    record.CTIME = AttrInt(item, "CTIME");
    record.MODE = AttrInt(item, "MODE");
    record.TYPE = AttrInt(item, "TYPE");
    record.V_VER = AttrInt(item, "V_VER");
    record.FPS = AttrInt(item, "FPS");
    record.SIZE = AttrInt(item, "SIZE");
    record.DURATION = AttrInt(item, "DURATION");
    record.RESOLUTION = CutToField(AttrWide(item, "RESOLUTION"), kResolutionField);
    record.TITLE = CutToField(AttrWide(item, "TITLE"), kTitleField);
    return record;
}

// Returns the first child whose attribute equals the value, or null. A missing attribute reads as
// empty text, so an empty value also matches an element without that attribute. The section owns
// the element: the pointer is good only until it is removed, and callers hold m_lock while they
// use it.
TiXmlElement* FindByText(TiXmlElement& section, const char* name, const std::wstring& value)
{
    for (TiXmlElement* item = section.FirstChildElement(); item; item = item->NextSiblingElement()) {
        if (AttrWide(*item, name) == value)
            return item;
    }
    return nullptr;
}

}  // namespace

// The comparison is exact: "176*144" gives 0, "320*240" gives 2, and everything else, such as an
// empty text or "320x240", gives 1.
int CConfigDoc::VideoClassOf(const std::string& resolution)
{
    if (resolution == "176*144")
        return 0;
    if (resolution == "320*240")
        return 2;
    return 1;
}

bool CConfigDoc::AddHisMedia(const HisMediaRecord& record)
{
    const std::int32_t now = Now();
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("hismedia");
        if (!section)
            return false;
        // An older entry for the same file goes first, so a replayed file moves to the front
        // instead of being listed twice.
        if (TiXmlElement* same = FindByText(*section, "FILENAME", record.FILENAME))
            section->RemoveChild(same);
        TiXmlElement item("item");
        item.SetAttribute("RESULT", record.RESULT);
        item.SetAttribute("STATUS", record.STATUS);
        item.SetAttribute("OPENTYPE", record.OPENTYPE);
        SetWide(item, "KEY", CutToField(record.KEY, kKeyField));
        SetWide(item, "SRCKEY", CutToField(record.SRCKEY, kSrcKeyField));
        SetWide(item, "PLAYURL", record.PLAYURL);
        SetWide(item, "FILENAME", record.FILENAME);
        // The stored time is that of this call; record.CTIME is ignored. DropReportedHisMedia
        // relies on it to tell a new play of a file from an older one.
        item.SetAttribute("CTIME", now);
        item.SetAttribute("MODE", record.MODE);
        item.SetAttribute("TYPE", record.TYPE);
        item.SetAttribute("V_VER", record.V_VER);
        item.SetAttribute("FPS", record.FPS);
        item.SetAttribute("SIZE", record.SIZE);
        item.SetAttribute("DURATION", record.DURATION);
        SetWide(item, "RESOLUTION", CutToField(record.RESOLUTION, kResolutionField));
        SetWide(item, "TITLE", CutToField(record.TITLE, kTitleField));
        configdoc::InsertFront(*section, item);
        // New entries go in at the front, so the last one is the oldest addition. Trimming after
        // the insertion lets the count include the new entry.
        while (configdoc::CountItems(*section) > kMaxHisMedia)
            section->RemoveChild(configdoc::LastItem(*section));
        MarkChanged();
    }
    // The change is made and marked under m_lock; Flush is called once the block above has
    // released it.
    Flush();
    return true;
}

// The key is compared with PLAYURL or FILENAME, depending on byPlayUrl, and only the first match
// changes. Without a match nothing is marked or flushed.
void CConfigDoc::SetHisMediaResolution(const std::wstring& key, const std::string& resolution, bool byPlayUrl)
{
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("hismedia");
        TiXmlElement* item = section ? FindByText(*section, byPlayUrl ? "PLAYURL" : "FILENAME", key) : nullptr;
        if (!item)
            return;
        // The service reads V_VER and RESOLUTION as they have always been set: by play URL only
        // the class changes.
        if (!byPlayUrl)
            item->SetAttribute("RESOLUTION", CutToField(resolution, kResolutionField).c_str());
        // With "320*240" V_VER becomes 2 in both modes. The class comes from the whole text, not
        // from the cut one stored above.
        item->SetAttribute("V_VER", VideoClassOf(resolution));
        MarkChanged();
    }
    Flush();
}

void CConfigDoc::SetHisMediaResult(const std::wstring& playUrl, int value, int which)
{
    // A selector of 1 picks RESULT and 2 picks STATUS. Other values leave the document untouched,
    // before the lock is even taken.
    const char* name = which == 1 ? "RESULT" : which == 2 ? "STATUS" : nullptr;
    if (!name)
        return;
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("hismedia");
        TiXmlElement* item = section ? FindByText(*section, "PLAYURL", playUrl) : nullptr;
        if (!item)
            return;
        item->SetAttribute(name, value);
        MarkChanged();
    }
    Flush();
}

// Appends up to kReportedRecords entries from the front, without clearing the vector first. An
// empty history still returns true; false means the section is missing. Nothing is removed here:
// the optional report remembers which entries were handed out, so that DropReportedHisMedia can
// take out just those later.
bool CConfigDoc::GetHisMedia(std::vector<HisMediaRecord>& records, HisMediaReport* report)
{
    CAutoLock lock(m_lock);
    const TiXmlElement* section = Section("hismedia");
    if (!section)
        return false;
    int count = 0;
    for (const TiXmlElement* item = section->FirstChildElement(); item && count < kReportedRecords;
         item = item->NextSiblingElement(), ++count) {
        records.push_back(ReadHisMedia(*item));
        // Both values come from the record just read. FILENAME is never cut, so it still equals
        // the stored attribute when the report is matched again.
        if (report)
            report->items.push_back({records.back().FILENAME, records.back().CTIME});
    }
    return true;
}

// Removes the entries an earlier GetHisMedia listed. Both time and name must match: if a file was
// reported with CTIME 1000 and played again at 1060, AddHisMedia has replaced its entry, and the
// new one stays to be reported. The removals are marked as changed, but this method does not call
// Flush.
void CConfigDoc::DropReportedHisMedia(const HisMediaReport& report)
{
    CAutoLock lock(m_lock);
    TiXmlElement* section = Section("hismedia");
    if (!section)
        return;
    for (const HisMediaReport::Identity& reported : report.items) {
        for (TiXmlElement* item = section->FirstChildElement(); item; item = item->NextSiblingElement()) {
            if (AttrInt(*item, "CTIME") == reported.ctime && AttrWide(*item, "FILENAME") == reported.fileName) {
                section->RemoveChild(item);
                MarkChanged();
                // RemoveChild has deleted the element, so the loop must not step on from it. One
                // identity takes out at most one entry.
                break;
            }
        }
    }
}

// Looks at the front entry only. If another file has been added since, the names differ and
// nothing is removed, even when the wanted file stands further back.
void CConfigDoc::DropFirstHisMedia(const std::wstring& fileName)
{
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("hismedia");
        TiXmlElement* first = section ? section->FirstChildElement() : nullptr;
        if (!first || AttrWide(*first, "FILENAME") != fileName)
            return;
        section->RemoveChild(first);
        MarkChanged();
    }
    Flush();
}

// ---- Play statistics ----

bool CConfigDoc::AddPlayStat(const PlayStatRecord& record)
{
    const std::int32_t now = Now();
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("preinfo");
        if (!section)
            return false;
        // Only the newest play's statistics are kept.
        section->Clear();
        TiXmlElement item("item");
        SetWide(item, "P_KEY", CutToField(record.KEY, kKeyField));
        SetWide(item, "P_PLAYURL", record.PLAYURL);
        SetWide(item, "P_FILENAME", record.FILENAME);
        item.SetAttribute("P_MODE", record.MODE);
        item.SetAttribute("P_SIZE", record.SIZE);
        item.SetAttribute("P_DURATION", record.DURATION);
        // As with CTIME in the history, the time is taken in this call and record.STARTTIME is not
        // used.
        item.SetAttribute("P_STARTTIME", now);
        item.SetAttribute("P_PLAYDUR", record.PLAYDUR);
        item.SetAttribute("P_BKCNT", record.BKCNT);
        item.SetAttribute("P_BKDUR", record.BKDUR);
        // From here on the attribute names carry no P_ prefix. GetPlayStats reads the same mixed
        // names, so a rename has to be made in both methods.
        item.SetAttribute("FPS", record.FPS);
        item.SetAttribute("RATE", record.RATE);
        item.SetAttribute("CONNCFG", record.CONNCFG);
        item.SetAttribute("IAP", record.IAP);
        item.SetAttribute("STOP", record.STOP);
        section->InsertEndChild(item);
        MarkChanged();
    }
    Flush();
    return true;
}

// Appends to the vector and leaves the section as it is. AddPlayStat keeps a single item, but a
// document may hold more, hence the limit on the loop.
bool CConfigDoc::GetPlayStats(std::vector<PlayStatRecord>& records)
{
    CAutoLock lock(m_lock);
    const TiXmlElement* section = Section("preinfo");
    if (!section)
        return false;
    int count = 0;
    for (const TiXmlElement* item = section->FirstChildElement(); item && count < kMaxPlayStatsReported;
         item = item->NextSiblingElement(), ++count) {
        PlayStatRecord record;
        record.KEY = CutToField(AttrWide(*item, "P_KEY"), kKeyField);
        record.PLAYURL = AttrWide(*item, "P_PLAYURL");
        record.FILENAME = AttrWide(*item, "P_FILENAME");
        record.MODE = AttrInt(*item, "P_MODE");
        record.SIZE = AttrInt(*item, "P_SIZE");
        record.DURATION = AttrInt(*item, "P_DURATION");
        record.STARTTIME = AttrInt(*item, "P_STARTTIME");
        record.PLAYDUR = AttrInt(*item, "P_PLAYDUR");
        record.BKCNT = AttrInt(*item, "P_BKCNT");
        record.BKDUR = AttrInt(*item, "P_BKDUR");
        record.FPS = AttrInt(*item, "FPS");
        record.RATE = AttrInt(*item, "RATE");
        record.CONNCFG = AttrInt(*item, "CONNCFG");
        record.IAP = AttrInt(*item, "IAP");
        record.STOP = AttrInt(*item, "STOP");
        records.push_back(std::move(record));
    }
    return true;
}

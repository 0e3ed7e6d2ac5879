/*
 * Turns service replies into classes of items for the user-interface list and mirrors them in an
 * XML cache. A reply is parked as raw bytes until GetVisibleList has ProcessPending parse it,
 * BuildClasses group it and SaveItems copy the result into m_document. With nothing pending and no
 * items, LoadCache rebuilds the classes from that document instead. m_classes owns the items,
 * while m_items holds bare pointers to those of the latest build. SaveItems and SetUpdStamp mark
 * the cache dirty, and Flush writes it outside the list lock.
 */
#include "service/stores/recmd_catalog.h"

#include <algorithm>

#include <tinyxml.h>

#include "platform/system.h"
#include "platform/text.h"
#include "service/stores/recmd_reply.h"
#include "service/stores/store_file.h"
#include "service/stores/store_paths.h"

namespace {

// The unquoted value is what earlier versions used; the parser accepts it.
constexpr char kDefaultCache[] = "<morva><classstamp><item updstamp=0 /></classstamp><recmditems></recmditems></morva>";

// An item without a TITLE yields an empty string.
std::wstring TitleOf(const CRecmdItem& item)
{
    std::wstring title;
    item.GetTitle(title);
    return title;
}

std::unique_ptr<TiXmlDocument> DefaultDocument()
{
    auto document = std::make_unique<TiXmlDocument>();
    store::ParseXml(kDefaultCache, *document);
    return document;
}

}  // namespace

CRecmdCatalog::CRecmdCatalog() : CRecmdCatalog(store::CacheFolder()) {}

CRecmdCatalog::CRecmdCatalog(const std::filesystem::path& folder)
    : m_tempPath(folder / kTempFileName), m_cachePath(folder / kCacheFileName)
{
    store::RemoveEarlierVersionFile(m_tempPath);

    const store::LoadResult loaded = store::LoadScrambledXml(m_cachePath, kMaxCacheBytes);
    switch (loaded.outcome) {
    case store::LoadOutcome::Loaded:
        m_document = std::make_unique<TiXmlDocument>();
        // Remembers the text as this code prints it, not as it was read, because Flush compares
        // against printed text.
        if (store::ParseXml(loaded.text, *m_document))
            m_savedText = store::PrintedXml(*m_document);
        else
            m_document = DefaultDocument();
        break;
    case store::LoadOutcome::Unreadable:
        // Never save over a file that could not be read: it may hold the user's list.
        m_saveBlocked = true;
        [[fallthrough]];
    case store::LoadOutcome::MovedAside:
        DebugTrace("recommendation cache: %s", loaded.problem.c_str());
        [[fallthrough]];
    case store::LoadOutcome::Missing:
        m_document = DefaultDocument();
        break;
    }
    // With an empty folder m_cachePath is a bare file name, and a save would land in the current
    // directory.
    if (folder.empty())
        m_saveBlocked = true;

    // Nothing can be pending yet, so this fills the classes from the cache and the first
    // GetVisibleList has a list to show.
    CAutoLock lock(m_listLock);
    ProcessPending();
}

CRecmdCatalog::~CRecmdCatalog()
{
    Flush();
}

// The bytes are copied before the lock is taken, so the lock covers only the move. Parsing is left
// to ProcessPending.
int CRecmdCatalog::SetPendingReply(const void* bytes, int length)
{
    if (!bytes || length <= 0)
        return 0;
    try {
        const auto* first = static_cast<const unsigned char*>(bytes);
        std::vector<unsigned char> copy(first, first + length);
        CAutoLock lock(m_pendingLock);
        m_pendingReply = std::move(copy);
        m_pending = true;
        return 1;
    } catch (const std::bad_alloc&) {
        // Out of memory also drops an older reply that was still waiting, so nothing is pending
        // afterwards.
        CAutoLock lock(m_pendingLock);
        m_pendingReply = {};
        m_pending = false;
        return 0;
    }
}

// The returned pointers refer to items owned by m_classes, and a later reply can rebuild those.
// Fetch the list again rather than keep pointers across calls.
bool CRecmdCatalog::GetVisibleList(std::vector<const CRecmdItem*>& list, bool& grouped)
{
    bool shown = false;
    list.clear();
    grouped = false;
    {
        CAutoLock lock(m_listLock);
        if (ProcessPending()) {
            // Without classes the items are listed flat; otherwise each class node is followed by
            // its children only while it is expanded.
            if (m_classes.empty()) {
                list.assign(m_items.begin(), m_items.end());
                shown = !list.empty();
            } else {
                grouped = true;
                for (const auto& node : m_classes) {
                    list.push_back(node.get());
                    if (node->IsExpanded())
                        for (const auto& item : node->Children())
                            list.push_back(item.get());
                }
                shown = true;
            }
        }
    }
    // Written outside the list lock; the UI thread changed it, so it is saved at once.
    if (m_dirty)
        Flush();
    return shown;
}

// Compares addresses without dereferencing `node`, so a pointer to a class that has since been
// replaced is not read. Expansion is not part of the cache and does not mark it dirty.
bool CRecmdCatalog::SetExpanded(const CRecmdItem* node, bool expanded)
{
    CAutoLock lock(m_listLock);
    for (auto& candidate : m_classes)
        if (candidate.get() == node) {
            candidate->SetExpanded(expanded);
            return true;
        }
    return false;
}

int CRecmdCatalog::GetCount()
{
    CAutoLock lock(m_listLock);
    return static_cast<int>(m_items.size());
}

// m_saveMutex comes before the list lock, so callers must not hold the list lock here.
bool CRecmdCatalog::Flush()
{
    std::lock_guard save(m_saveMutex);
    std::string text;
    {
        CAutoLock lock(m_listLock);
        if (!m_dirty)
            return true;
        if (m_saveBlocked)
            return false;
        text = store::PrintedXml(*m_document);
        // Cleared together with the snapshot, under the list lock. A change made while the file is
        // being written sets it again and is not lost.
        m_dirty = false;
    }
    // Rebuilding from the cache marks it dirty even when nothing differs; this comparison avoids
    // rewriting the same file.
    if (text == m_savedText)
        return true;
    std::string error;
    if (!store::SaveScrambledText(m_cachePath, text, error)) {
        if (m_saveFailures.IsNew(error))
            DebugTrace("recommendation cache not saved: %s", error.c_str());
        // Setting the flag again lets the next Flush retry. m_savedText still describes the last
        // successful write.
        m_dirty = true;
        return false;
    }
    m_saveFailures.Saved();
    m_savedText = std::move(text);
    return true;
}

// Call with m_listLock held. True means the classes can be shown, either from a reply just read or
// from the items and cache already there.
bool CRecmdCatalog::ProcessPending()
{
    std::vector<unsigned char> reply;
    bool pending = false;
    {
        CAutoLock lock(m_pendingLock);
        // Takes the reply out under the pending lock and parses after releasing it, so a
        // connection thread storing the next reply does not wait for the parser.
        std::swap(pending, m_pending);
        reply.swap(m_pendingReply);
    }
    if (!pending)
        return !m_items.empty() || LoadCache();

    // Emptied before parsing, so after an unreadable reply or one without items the next call
    // finds no items and goes back to LoadCache.
    m_items.clear();
    recmd::ReplyContent content;
    if (!recmd::ParseReply(reply, content))
        return false;
    // Only a reply that was read moves the stamp: the service then stops resending the list.
    if (content.updStamp != 0)
        SetUpdStamp(content.updStamp);
    // A reply without items keeps the classes and the cache, as one with no payload does.
    if (!content.items.empty())
        BuildClasses(std::move(content.items));
    return true;
}

// Restores the stamp even when the cache has no items; a missing stamp counts as 0. The element
// pointers belong to m_document and are not used after BuildClasses, which rewrites the item
// section.
bool CRecmdCatalog::LoadCache()
{
    const TiXmlElement* root = Root();
    const TiXmlElement* stamp = root->FirstChildElement("classstamp");
    stamp = stamp ? stamp->FirstChildElement("item") : nullptr;
    m_updStamp = stamp ? store::SaturatedInt32(stamp->Attribute("updstamp")) : 0;

    std::vector<std::unique_ptr<CRecmdItem>> items;
    const TiXmlElement* list = root->FirstChildElement("recmditems");
    for (const TiXmlElement* entry = list ? list->FirstChildElement("item") : nullptr; entry;
         entry = entry->NextSiblingElement("item")) {
        auto item = std::make_unique<CRecmdItem>();
        for (const char* name : {"TITLE", "CLASS", "DUR", "DEGREE"}) {
            const char* value = entry->Attribute(name);
            // Picks out DUR and DEGREE, the two names here that start with D. TITLE and CLASS are
            // added even when missing, as empty text.
            const bool number = name[0] == 'D';
            // An empty number stands for an absent one (a live programme, an unrated item).
            if (number && (!value || !*value))
                continue;
            item->AddAttr(Utf8ToWide(name), Utf8ToWide(value ? value : ""));
        }
        if (const char* seed = entry->Attribute("KXS"))
            item->SetSeedUrl(Utf8ToWide(seed));
        items.push_back(std::move(item));
    }
    if (items.empty())
        return false;
    BuildClasses(std::move(items));
    return true;
}

// Moves the items into new class nodes in order of first appearance, then decides which previous
// classes survive. For example, items of classes A, B, A give A with two children and B with one.
void CRecmdCatalog::BuildClasses(std::vector<std::unique_ptr<CRecmdItem>> items)
{
    // Keeps the previous nodes alive until the end of the function, so those worth keeping can be
    // moved back. The others are destroyed with their items on return.
    std::vector<std::unique_ptr<CRecmdItem>> old = std::move(m_classes);
    m_classes.clear();
    m_items.clear();
    const auto findClass = [this](const std::wstring& title) -> CRecmdItem* {
        for (auto& node : m_classes)
            if (TitleOf(*node) == title)
                return node.get();
        return nullptr;
    };
    bool defaultCreated = false;
    for (auto& item : items) {
        std::wstring title;
        // Only an absent CLASS selects the default title; an empty one forms a class with an empty
        // title.
        if (!item->GetAttr(L"CLASS", title)) {
            title = kDefaultClassTitle;
            defaultCreated = true;
        }
        CRecmdItem* target = findClass(title);
        if (!target) {
            m_classes.push_back(CRecmdItem::MakeClass(title, static_cast<int>(m_classes.size())));
            target = m_classes.back().get();
        }
        // The bare pointer is taken before ownership moves to the class; afterwards `item` is
        // null.
        m_items.push_back(item.get());
        target->AddChild(std::move(item));
    }

    // Earlier classes are kept only beside a related list of their own kind; a title is listed
    // once, the new class replacing an old one of the same title.
    if (!old.empty()) {
        // A reply made only of unclassed items replaces the old default class and keeps the other
        // old ones behind it. A fully classed reply keeps just an old default class, put in front,
        // unless it brings its own.
        if (defaultCreated && m_classes.size() == 1) {
            for (auto& node : old)
                if (TitleOf(*node) != kDefaultClassTitle)
                    m_classes.push_back(std::move(node));
        } else if (!defaultCreated && TitleOf(*old.front()) == kDefaultClassTitle &&
                   !findClass(kDefaultClassTitle)) {
            m_classes.insert(m_classes.begin(), std::move(old.front()));
        }
    }
    // The list box selects a class by its index: it is its position.
    for (std::size_t i = 0; i < m_classes.size(); ++i)
        m_classes[i]->SetClassIndex(static_cast<int>(i));
    if (m_classes.size() == 1)
        m_classes.front()->SetExpanded(true);
    SaveItems();
}

// Rewrites the whole section from the classes, kept ones included. CLASS is taken from the node's
// title, so an item that came without one is stored under the default class and regroups the same
// way when loaded.
void CRecmdCatalog::SaveItems()
{
    TiXmlElement* list = Section("recmditems");
    list->Clear();
    for (const auto& node : m_classes) {
        const std::string classTitle = WideToUtf8(TitleOf(*node));
        for (const auto& item : node->Children()) {
            TiXmlElement entry("item");
            entry.SetAttribute("TITLE", WideToUtf8(TitleOf(*item)));
            entry.SetAttribute("CLASS", classTitle);
            entry.SetAttribute("KXS", WideToUtf8(item->SeedUrl()));
            // Absent numbers stay absent, so a live programme is not shown as lasting 0 seconds.
            for (const wchar_t* name : {L"DUR", L"DEGREE"}) {
                int value = 0;
                if (item->GetAttrInt(name, value))
                    entry.SetAttribute(WideToUtf8(name).c_str(), value);
            }
            list->InsertEndChild(entry);
        }
    }
    m_dirty = true;
}

void CRecmdCatalog::SetUpdStamp(std::int32_t stamp)
{
    m_updStamp = stamp;
    TiXmlElement* section = Section("classstamp");
    TiXmlElement* item = section->FirstChildElement("item");
    // InsertEndChild stores a copy of the element, so the returned pointer must be used, not the
    // temporary.
    if (!item)
        item = section->InsertEndChild(TiXmlElement("item"))->ToElement();
    item->SetAttribute("updstamp", stamp);
    m_dirty = true;
}

// May replace m_document, which invalidates element pointers taken from it earlier.
TiXmlElement* CRecmdCatalog::Root()
{
    // A cache of another shape is replaced whole rather than patched.
    TiXmlElement* root = m_document->RootElement();
    if (!root || root->ValueStr() != "morva") {
        m_document = DefaultDocument();
        root = m_document->RootElement();
    }
    return root;
}

TiXmlElement* CRecmdCatalog::Section(const char* name)
{
    TiXmlElement* root = Root();
    if (TiXmlElement* section = root->FirstChildElement(name))
        return section;
    return root->InsertEndChild(TiXmlElement(name))->ToElement();
}

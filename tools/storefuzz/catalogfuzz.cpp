// Feeds arbitrary bytes to the readers of the recommendation catalogue. The first byte is a
// control byte; its low two bits choose what the rest is:
//   0  a whole reply as it comes from the wire, read by the catalogue;
//   1  the inflated payload of a hot-list reply: the target frames and compresses it, so the
//      fuzzer reaches the record walk and the item XML through the catalogue;
//   2  a run of records, read directly;
//   3  the XML of the catalogue's cache file: the target scrambles it into the cache folder and
//      opens a catalogue on it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "service/stores/recmd_catalog.h"
#include "service/stores/recmd_reply.h"
#include "tests/support/hot_list_reply.h"
#include "tests/support/service_framing.h"
#include "tools/storefuzz/fuzz_support.h"

namespace {

// Shows the list the way the list box does, expanding and folding each class once.
void Browse(CRecmdCatalog& catalog)
{
    std::vector<const CRecmdItem*> list;
    bool grouped = false;
    if (!catalog.GetVisibleList(list, grouped))
        return;
    std::vector<const CRecmdItem*> classes;
    for (const CRecmdItem* item : list) {
        std::wstring text;
        item->GetTitle(text);
        item->GetSubtitle(text);
        if (item->IsClass())
            classes.push_back(item);
    }
    for (const CRecmdItem* node : classes)
        if (!catalog.SetExpanded(node, !node->IsExpanded()))
            __builtin_trap();
    catalog.GetVisibleList(list, grouped);
    if (catalog.GetCount() < 0)
        __builtin_trap();
}

void GiveReply(const std::string& reply)
{
    storefuzz::EmptyStoreFolder();
    CRecmdCatalog catalog(storefuzz::StoreFolder());
    const std::int32_t stamp = catalog.GetUpdStamp();
    if (catalog.SetPendingReply(reply.data(), static_cast<int>(reply.size())) != 1)
        return;
    std::vector<unsigned char> copy(reply.begin(), reply.end());
    recmd::ReplyContent content;
    const bool readable = recmd::ParseReply(copy, content);
    Browse(catalog);
    // The stamp moves only with a reply that was read.
    if (!readable && catalog.GetUpdStamp() != stamp)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (control & 3) {
    case 0:
        GiveReply(rest);
        break;
    case 1:
        GiveReply(testsupport::HotListReply(rest, control >> 2));
        break;
    case 2: {
        // An exactly sized copy, so that a read past the given length shows under ASan.
        const std::vector<unsigned char> records(rest.begin(), rest.end());
        for (const auto& item : recmd::ReadRecords(records.data(), records.size()))
            if (!item)
                __builtin_trap();
        break;
    }
    case 3: {
        storefuzz::EmptyStoreFolder();
        storefuzz::WriteFile(storefuzz::StoreFolder() / CRecmdCatalog::kCacheFileName, storefuzz::Scrambled(rest));
        storefuzz::CheckDepthScan(rest, 4);
        CRecmdCatalog catalog(storefuzz::StoreFolder());
        Browse(catalog);
        break;
    }
    }
    return 0;
}

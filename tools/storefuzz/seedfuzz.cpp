// Feeds arbitrary bytes to the seed-file reader. The first byte is a control byte: bit 0 set
// makes the rest the XML text of a seed file (the target adds the magic and scrambles it, so the
// fuzzer works on the XML directly); clear, the rest is the whole file image as read from disk.
// Bit 1 also opens the image through the seed-file store, which copies it into the seed folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/protocol/protocol_doc.h"
#include "service/stores/seed_file_format.h"
#include "service/stores/seed_file_store.h"
#include "service/protocol/service_config.h"
#include "service/stores/store_file.h"
#include "tools/storefuzz/fuzz_support.h"

namespace {

const std::wstring kSource = L"/fuzz/seed.kxs";

void CheckItems(const std::vector<MediaItem>& items)
{
    for (const MediaItem& item : items) {
        if (item.sourcePath != kSource || item.title.size() >= kMediaLongTextSize ||
            item.filename.size() >= kMediaLongTextSize || item.author.size() >= kMediaShortTextSize ||
            item.comment.size() >= kMediaShortTextSize || item.key.size() >= kMediaShortTextSize)
            __builtin_trap();
        if (item.mode < 1 || item.mode > 3 || item.type < 1 || item.type > 3)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string image =
        (control & 1) ? std::string(reinterpret_cast<const char*>(kServiceMagic), kServiceMagicSize) + storefuzz::Scrambled(rest) : rest;

    if (!IsSeedFileImage(image))
        return 0;
    const std::string body = SeedBodyText(image);
    storefuzz::CheckDepthScan(store::WithLfLineEnds(body), 3);
    std::vector<MediaItem> items;
    SeedFields fields;
    if (ParseSeedBody(body, kSource, items, fields))
        CheckItems(items);
    else if (!items.empty() || !fields.empty())
        __builtin_trap();

    if (control & 2) {
        storefuzz::EmptyStoreFolder();
        const std::filesystem::path file = storefuzz::StoreFolder() / "given.kxs";
        storefuzz::WriteFile(file, image);
        CSeedFileStore store;
        const bool opened = store.Open(file.wstring());
        const bool parsed = ParseSeedBody(body, kSource, items, fields);
        if (opened != parsed || (opened && store.GetCount() != static_cast<int>(items.size())))
            __builtin_trap();
        MediaItem item;
        while (store.MoveNext(item)) {
        }
    }
    return 0;
}

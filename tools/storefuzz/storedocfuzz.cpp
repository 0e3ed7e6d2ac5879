// Feeds arbitrary bytes to the stores read from disk: the config document (control byte bit 0
// clear) or the local playlist (set). The rest is the document's XML; the target scrambles it
// into the store's file, opens the store, lists and changes it as the user interface would, and
// checks that:
//  - nothing outside the seed folder is ever deleted, nor the target of a link inside it;
//  - what a store saved reads back as a document on the next start.
// Run it with TMPDIR on a tmpfs: every save syncs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "service/stores/config_doc.h"
#include "service/stores/local_pls_store.h"
#include "service/stores/store_file.h"
#include "tools/storefuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// Files the document may name but the stores must never delete.
const char* const kKeptFiles[] = {"sentinel.kxs", "other/named.kxs", "target.kxs"};

void MakeKeptFiles()
{
    const fs::path folder = storefuzz::StoreFolder();
    std::error_code error;
    fs::create_directories(folder / "other", error);
    fs::create_directories(folder / "kxs", error);
    for (const char* name : kKeptFiles)
        storefuzz::WriteFile(folder / name, "kept");
    fs::create_symlink(folder / "target.kxs", folder / "kxs" / "link.kxs", error);
}

// A store saved a file it cannot read back: says why (the reread moved it aside), then stops.
[[noreturn]] void SavedUnreadable(const std::string& problem)
{
    std::fprintf(stderr, "saved but not readable: %s\n", problem.c_str());
    __builtin_trap();
}

void CheckKeptFiles()
{
    for (const char* name : kKeptFiles) {
        std::error_code error;
        if (!fs::exists(storefuzz::StoreFolder() / name, error))
            __builtin_trap();
    }
}

void ExerciseConfigDoc()
{
    bool saved = false;
    {
        CConfigDoc document;
        std::vector<PlaylistEntry> entries;
        document.GetOnlinePlaylist(entries);
        for (const PlaylistEntry& entry : entries) {
            document.SetPlayedTime(entry.file, 1000);
            document.RemoveOnlineEntry(entry.file);
        }
        std::vector<HisMediaRecord> history;
        CConfigDoc::HisMediaReport reported;
        document.GetHisMedia(history, &reported);
        HisMediaRecord record;
        record.FILENAME = L"fuzz.kxs";
        record.PLAYURL = L"http://127.0.0.1/fuzz";
        document.AddHisMedia(record);
        document.DropReportedHisMedia(reported);
        std::vector<UpdInfoRecord> updates;
        CConfigDoc::UpdInfoReport updReport;
        document.GetUpdInfo(updates, &updReport);
        document.DropReportedUpdInfo(updReport);
        std::vector<PlayStatRecord> stats;
        document.GetPlayStats(stats);
        std::string address;
        document.GetServerAddr(address);
        document.AddOnlineEntry(L"t", (storefuzz::StoreFolder() / "kxs" / "new.kxs").wstring(), L"http://127.0.0.1/",
                                L"", 0, 1);
        saved = !document.IsSaveBlocked() && document.Flush();
    }
    CheckKeptFiles();
    if (saved) {
        const CConfigDoc reread;
        if (reread.GetLoadOutcome() != store::LoadOutcome::Loaded)
            SavedUnreadable(reread.GetLoadProblem());
    }
}

void ExerciseLocalPlaylist()
{
    const fs::path folder = storefuzz::StoreFolder();
    bool saved = false;
    {
        CLocalPlsStore store(folder);
        std::vector<PlaylistEntry> entries;
        store.GetEntries(entries);
        for (const PlaylistEntry& entry : entries) {
            store.MarkBad(entry.file);
            store.Move(entry.file, true);
            store.Move(entry.file, false);
        }
        store.Add(L"added", (folder / "sentinel.kxs").wstring(), L"");
        if (!entries.empty())
            store.Remove(entries.back().file);
        store.DropMissingFiles();
        saved = !store.IsSaveBlocked() && store.Flush();
    }
    CheckKeptFiles();
    if (saved) {
        const CLocalPlsStore reread(folder);
        if (reread.LoadOutcome() != store::LoadOutcome::Loaded)
            SavedUnreadable(reread.LoadProblem());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool playlist = data[0] & 1;
    const std::string xml(reinterpret_cast<const char*>(data) + 1, size - 1);
    storefuzz::EmptyStoreFolder();
    MakeKeptFiles();
    storefuzz::WriteFile(storefuzz::StoreFolder() / (playlist ? kLocalPlaylistFileName : "config3.xml"),
                         storefuzz::Scrambled(xml));
    if (playlist)
        ExerciseLocalPlaylist();
    else
        ExerciseConfigDoc();
    return 0;
}

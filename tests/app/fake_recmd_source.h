/*
 * GetRows builds its rows afresh from the public lists at each call, and ToggleClass changes only
 * the expanded flags, so a toggle shows at the next GetRows.
 */
#pragma once
// A recommendation source for tests: classes of items, or a flat list, kept in memory.
#include <memory>
#include <string>
#include <vector>

#include "app/online/recmd_source.h"

namespace apptest {

struct FakeClass {
    std::wstring title;
    std::vector<std::wstring> items;
    bool expanded = false;
};

class FakeRecmdSource : public IRecmdSource {
public:
    // Classes; an empty list with `flat` items gives an ungrouped list.
    std::vector<FakeClass> classes;
    // Read only while `classes` is empty.
    std::vector<std::wstring> flat;
    // Counts calls, even those whose index matches no class.
    int toggles = 0;

    bool GetRows(std::vector<RecmdRow>& rows, bool& grouped) override
    {
        rows.clear();
        grouped = !classes.empty();
        // A header row carries its class's index; its items follow only while it is expanded, so
        // Classes() starts with 1 + 3 + 1 + 1 = 6 rows.
        for (std::size_t c = 0; c < classes.size(); ++c) {
            rows.push_back(RecmdRow{classes[c].title, L"", L"", true, classes[c].expanded, static_cast<int>(c)});
            if (classes[c].expanded)
                for (const auto& item : classes[c].items)
                    rows.push_back(Item(item));
        }
        if (classes.empty())
            for (const auto& item : flat)
                rows.push_back(Item(item));
        return !rows.empty();
    }
    void ToggleClass(int classIndex) override
    {
        ++toggles;
        // At most one class stays open: after Classes(), toggling 1 closes 0 and leaves 5 rows. An
        // index out of range closes all.
        for (std::size_t c = 0; c < classes.size(); ++c)
            classes[c].expanded = static_cast<int>(c) == classIndex ? !classes[c].expanded : false;
    }

    static RecmdRow Item(const std::wstring& title)
    {
        // The last field is 0 whichever class the item is in.
        return RecmdRow{title, L"01:30:00   ★★★", L"http://127.0.0.1/seed/" + title + L".kxs", false, false, 0};
    }
    static std::unique_ptr<FakeRecmdSource> Flat(int count)
    {
        auto source = std::make_unique<FakeRecmdSource>();
        // A count of zero or less leaves no rows, so GetRows returns false.
        for (int i = 0; i < count; ++i)
            source->flat.push_back(L"节目 " + std::to_wstring(i));
        return source;
    }
    static std::unique_ptr<FakeRecmdSource> Classes()
    {
        auto source = std::make_unique<FakeRecmdSource>();
        source->classes = {{L"电影", {L"星际旅行", L"海上日出", L"山间小路"}, true},
                           {L"音乐", {L"晨曲", L"夜曲"}, false},
                           {L"新闻", {L"今日要闻"}, false}};
        return source;
    }
};

}  // namespace apptest

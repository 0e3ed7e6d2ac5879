#pragma once
// What the recommendation list shows, handed out as rows by value: the list never keeps a pointer
// into the catalogue, whose items go away at its next read of a reply.
#include <memory>
#include <string>
#include <vector>

struct RecmdRow {
    std::wstring title;
    std::wstring subtitle;  // duration and rating; empty for a class
    std::wstring seedUrl;
    bool isClass = false;
    bool expanded = false;
    int classIndex = 0;  // a class's position among the classes
};

class IRecmdSource {
public:
    virtual ~IRecmdSource() = default;
    // The rows to show now, and whether they come in classes. False, rows empty, when there is
    // nothing to show.
    virtual bool GetRows(std::vector<RecmdRow>& rows, bool& grouped) = 0;
    // Opens class `classIndex` and closes every other one, or closes it when it is open.
    virtual void ToggleClass(int classIndex) = 0;
};

// The service's recommendation catalogue, looked up at each call (it may not exist, or be
// replaced, between calls).
std::unique_ptr<IRecmdSource> MakeCatalogRecmdSource();

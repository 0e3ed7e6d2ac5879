/*
 * Turns the catalogue's visible items into rows that own their text, and writes a class's open or
 * closed state back to the catalogue. Both calls fetch the visible list afresh, so a toggle
 * reaches the screen only through a later GetRows.
 */
#include "app/online/recmd_source.h"

#include "service/app_context.h"
#include "service/stores/recmd_catalog.h"
#include "service/service_hub.h"

namespace {

// Null as soon as one link of the chain is missing; the callers then act as for an empty list.
CRecmdCatalog* Catalog()
{
    CAppContext* context = CAppContext::GetInstance();
    CServiceHub* hub = context ? context->ServiceHub() : nullptr;
    return hub ? hub->Catalog() : nullptr;
}

class CCatalogRecmdSource : public IRecmdSource {
public:
    bool GetRows(std::vector<RecmdRow>& rows, bool& grouped) override
    {
        rows.clear();
        grouped = false;
        CRecmdCatalog* catalog = Catalog();
        std::vector<const CRecmdItem*> items;
        if (!catalog || !catalog->GetVisibleList(items, grouped))
            return false;
        // The pointers live until the catalogue's next read: copy everything now.
        rows.reserve(items.size());
        for (const CRecmdItem* item : items) {
            if (!item)
                continue;
            RecmdRow row;
            item->GetTitle(row.title);
            row.isClass = item->IsClass();
            if (!row.isClass)
                item->GetSubtitle(row.subtitle);
            row.seedUrl = item->SeedUrl();
            row.expanded = item->IsExpanded();
            row.classIndex = item->ClassIndex();
            rows.push_back(std::move(row));
        }
        // A list of nothing but null items also counts as nothing to show.
        return !rows.empty();
    }

    void ToggleClass(int classIndex) override
    {
        CRecmdCatalog* catalog = Catalog();
        std::vector<const CRecmdItem*> items;
        bool grouped = false;
        if (!catalog || !catalog->GetVisibleList(items, grouped))
            return;
        // With class 0 open, toggling 1 closes 0 and opens 1; toggling 1 again closes it. An index
        // that matches no class just closes the open ones.
        for (const CRecmdItem* item : items) {
            if (!item || !item->IsClass())
                continue;
            if (item->ClassIndex() == classIndex)
                catalog->SetExpanded(item, !item->IsExpanded());
            else if (item->IsExpanded())
                catalog->SetExpanded(item, false);
        }
    }
};

}  // namespace

std::unique_ptr<IRecmdSource> MakeCatalogRecmdSource()
{
    return std::make_unique<CCatalogRecmdSource>();
}

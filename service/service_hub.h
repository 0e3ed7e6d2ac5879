#pragma once
// The service's facade for the user interface and the play session: it owns the service's data
// stores (recommendation catalogue, config document, seed-file store), forwards calls to them,
// and delivers notifications to the main window.
#include <memory>
#include <string>
#include <vector>

#include "port/win32/types.h"
#include "service/session/media_item.h"
#include "service/service_hub_interface.h"
#include "service/service_records.h"

class CConfigDoc;
class CRecmdCatalog;
class CRecmdItem;
class CSeedFileStore;
struct PlaylistEntry;

class CServiceHub : public ISessionHub {
public:
    // Keeps the window and runs Init.
    explicit CServiceHub(HWND notifyWindow);
    // Runs DestroyAll.
    ~CServiceHub() override;
    CServiceHub(const CServiceHub&) = delete;
    CServiceHub& operator=(const CServiceHub&) = delete;

    // Makes the stores (catalogue, config document, seed-file store, in that order), then reads
    // the client identity so that it is made during start-up.
    void Init();
    // Deletes the stores in the same order; each saves what changed.
    void DestroyAll();
    // Saves every store that changed (user-interface thread).
    void FlushStores();

    HWND NotifyWindow() const { return m_hNotifyWnd; }
    // To the notify window, from any thread.
    BOOL PostNotify(UINT message, WPARAM wParam, LPARAM lParam);
    // Blocks until the notify window has handled the message; 0 when it is gone.
    LRESULT SendNotify(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Catalogue forwarders.
    int SetRecmdReply(const void* bytes, int length);
    void GetRecmdList(std::vector<const CRecmdItem*>* items, bool* grouped);
    int GetRecmdCount();
    // Config-document forwarders.
    void ClearOnlinePlaylist();
    void RemoveOnlineEntry(const std::wstring& path);
    bool GetOnlinePlaylist(std::vector<PlaylistEntry>* entries);
    void AddPlayStat(const PlayStatRecord& record) override;
    // Seed-file store forwarders.
    bool OpenSeedFile(const std::wstring& path) override;
    bool GetCurrentMedia(MediaItem* item) override;

    // For the user interface's and the requests' direct calls; null after DestroyAll.
    CRecmdCatalog* Catalog() const { return m_catalog.get(); }
    CConfigDoc* ConfigDoc() const { return m_configDoc.get(); }
    CSeedFileStore* SeedStore() const { return m_seedStore.get(); }

private:
    const HWND m_hNotifyWnd;
    std::unique_ptr<CRecmdCatalog> m_catalog;
    std::unique_ptr<CConfigDoc> m_configDoc;
    std::unique_ptr<CSeedFileStore> m_seedStore;
};

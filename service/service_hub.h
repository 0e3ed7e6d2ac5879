#pragma once
// The service's facade for the user interface and the play session: it owns the service's data
// stores, forwards calls to them, and delivers notifications to the main window.
//
// The stores (seed-file store, config document, recommendation catalogue) join with the issues
// that build them; until then every forwarder answers 0 / false / nothing.
#include <string>
#include <vector>

#include "port/win32/types.h"
#include "service/media_item.h"
#include "service/service_hub_interface.h"
#include "service/service_records.h"

class CRecmdItem;

class CServiceHub : public ISessionHub {
public:
    // Keeps the window and runs Init.
    explicit CServiceHub(HWND notifyWindow);
    // Runs DestroyAll.
    ~CServiceHub() override;
    CServiceHub(const CServiceHub&) = delete;
    CServiceHub& operator=(const CServiceHub&) = delete;

    // Makes the stores, then reads the client identity so that it is made during start-up.
    void Init();
    // Deletes the stores (saving them): catalogue, config document, seed-file store.
    void DestroyAll();

    HWND NotifyWindow() const { return m_hNotifyWnd; }
    // To the notify window, from any thread.
    BOOL PostNotify(UINT message, WPARAM wParam, LPARAM lParam);
    // Blocks until the notify window has handled the message; 0 when it is gone.
    LRESULT SendNotify(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Catalogue forwarders.
    int SetRecmdReply(const void* bytes, int length);
    void GetRecmdList(std::vector<const CRecmdItem*>* items, bool* grouped);
    int GetRecmdCount();
    // Config-document forwarders (the online playlist's read joins with its entry record).
    void ClearOnlinePlaylist();
    void RemoveOnlineEntry(const std::wstring& path);
    void AddPlayStat(const PlayStatRecord& record) override;
    // Seed-file store forwarders.
    bool OpenSeedFile(const std::wstring& path) override;
    bool GetCurrentMedia(MediaItem* item) override;

private:
    const HWND m_hNotifyWnd;
};

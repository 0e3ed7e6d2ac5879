#pragma once
// The window's way to the service manager: made in the frame's creation, taken down in its
// destruction, and the play session it holds.
#include "port/win32/types.h"
#include "service/session/play_session_types.h"

class CConfigDoc;
class CPlaySession;
class CServiceHub;
class CAppContext;

namespace app_services {

void CreateServiceManager(HWND frame, const SessionParams& params);
// Destroys the members (the stores save their files), then releases the manager.
void DestroyServiceManager();
// Leaves the manager alone for a play whose threads did not end: they may still use it, so the
// process must end without its exit-time clean-up (WasAbandoned tells main). The stores are
// saved first.
void AbandonServiceManager();
bool WasAbandoned();
// Saves every store that changed (changes from network threads only mark a store changed).
void FlushStores();
// The play session, or null.
CPlaySession* PlaySession();
// The service manager, its hub and the hub's config document; null when missing or abandoned.
CAppContext* Context();
CServiceHub* ServiceHub();
CConfigDoc* ConfigDocument();

}  // namespace app_services

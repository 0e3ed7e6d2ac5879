// The player.
#include <cstdio>
#include <cstdlib>

#include "app/player_app.h"
#include "app/service_access.h"

CPlayerApp theApp;

int main(int argc, char** argv)
{
    const int exitCode = theApp.Run(argc, argv);
    if (app_services::WasAbandoned()) {
        // A media thread still uses the play session: end without freeing it under the thread.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    // A start that handed its file to the running player has done its job.
    return theApp.HandedOver() ? 0 : exitCode;
}

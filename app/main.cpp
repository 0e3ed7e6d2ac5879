// The player.
#include <cstdio>
#include <cstdlib>

#include "app/first_paint_probe.h"
#include "app/player_app.h"
#include "app/online/service_access.h"
#include "app/start_options.h"
#include "port/instance/file_size_limit.h"
#include "port/ui/desktop/desktop_display.h"

CPlayerApp theApp;

int main(int argc, char** argv)
{
    // Under a file-size limit a save fails as on a full disk instead of ending the player.
    port::FailWritesPastFileSizeLimit();
    // Asked for before any window: the usage, or a refusal of what is not known.
    const StartChoice choice = ChooseStartAction(argc, argv);
    if (choice.action == StartAction::ShowUsage) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (choice.action == StartAction::UnknownOption) {
        std::fprintf(stderr, "orvental: unknown option %s\n\n%s", choice.unknownOption.c_str(), UsageText().c_str());
        return 2;
    }
    // Without a display the window would be shown nowhere and the player would run unseen.
    if (!ui::HasDisplay()) {
        std::fputs(NoDisplayText().c_str(), stderr);
        return 1;
    }
    first_paint::InstallFromEnvironment();
    const int exitCode = theApp.Run(argc, argv);
    if (app_services::WasAbandoned()) {
        // A media thread still uses the play session: end without freeing it under the thread.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    // A start that handed its file to the running player has done its job.
    return theApp.HandedOver() ? 0 : exitCode;
}

#pragma once
// A main frame on the emulated screen, with the registry, the program folders and the desktop's
// file associations in a temporary folder of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include <string>

#include "app/settings/config_key.h"
#include "app/settings/file_associations.h"
#include "app/frame/main_frame.h"
#include "app/settings/player_settings.h"
#include "port/shell/desktop_associations.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/testing.h"
#include "port/win32/folders.h"
#include "port/win32/registry.h"
#include "service/session/play_session.h"
#include "tests/support/temp_dir.h"

namespace apptest {

// The display's orientation (DMDO_*) for as long as it lives; made before the window layer,
// which lays its screen out by it.
class ScopedDisplayOrientation {
public:
    explicit ScopedDisplayOrientation(int dmdo) { ui::SetDisplayOrientation(dmdo); }
    ~ScopedDisplayOrientation() { ui::SetDisplayOrientation(DMDO_0); }
    ScopedDisplayOrientation(const ScopedDisplayOrientation&) = delete;
    ScopedDisplayOrientation& operator=(const ScopedDisplayOrientation&) = delete;
};

class FrameTest : public ::testing::Test {
protected:
    // dpi 0: the screen's setting.
    explicit FrameTest(int dpi = 0, int orientation = DMDO_0) : orientation(orientation), ui(dpi)
    {
        port::Registry::SetGlobalFile(temp / "registry.reg");
        port::SetProgramFolder(port::FolderKind::Data, temp / "data");
        port::SetProgramFolder(port::FolderKind::Cache, temp / "cache");
        port::SetProgramFolder(port::FolderKind::Config, temp / "config");
        port::SetProgramFolder(port::FolderKind::State, temp / "state");
        places.dataHome = temp / "xdg-data";
        places.configHome = temp / "xdg-config";
        places.dataDirs = {temp / "system"};
        SetAssociationShellFactory([this] {
            return port::shell::DesktopAssociations(places, kPlayerDesktopId,
                                                    PlayerDesktopEntry("/opt/tovalu/bin/orvental"));
        });
        port::shell::SetMimeDatabaseUpdater([](const std::filesystem::path&) {});
        g_Settings.SetDefaults();
        // Past the first run: its questions would wait for answers. Tests of the first run store 0.
        CConfigKey().WriteDword(L"bfilerelate", 2);
    }

    // How long a play may take to reach a state on a loaded machine.
    static constexpr int kPlayTimeoutMs = 20000;

    // Runs the user-interface loop until `condition` answers true or `timeoutMs` passes.
    template <class Condition>
    bool RunUntil(Condition condition, int timeoutMs = kPlayTimeoutMs)
    {
        struct Context {
            Condition* condition;
        } context{&condition};
        return ui::testing::RunUntil([](void* data) { return (*static_cast<Context*>(data)->condition)(); },
                                     &context, timeoutMs);
    }
    // The frame's play session's state; Idle without one.
    PlaySessionState SessionState() const
    {
        const CPlaySession* session = frame ? frame->Session() : nullptr;
        return session ? session->GetState() : PlaySessionState::Idle;
    }

    ~FrameTest() override
    {
        DestroyFrame();
        port::shell::SetMimeDatabaseUpdater(nullptr);
        SetAssociationShellFactory(nullptr);
        for (auto kind : {port::FolderKind::Data, port::FolderKind::Cache, port::FolderKind::Config,
                          port::FolderKind::State})
            port::SetProgramFolder(kind, {});
        port::Registry::SetGlobalFile({});
        g_Settings.SetDefaults();
    }

    // Creates the frame (or a test's kind of frame) as the application does; the window layer
    // owns it.
    CMainFrame* CreateFrame(std::unique_ptr<CMainFrame> made = std::make_unique<CMainFrame>())
    {
        frame = made.release();
        if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr)) {
            frame = nullptr;
            return nullptr;
        }
        window = frame->GetSafeHwnd();
        frame->ShowWindow(SW_SHOW);
        return frame;
    }

    void DestroyFrame()
    {
        if (window && IsWindow(window))
            ::DestroyWindow(window);
        frame = nullptr;
        window = nullptr;
    }

    bool FrameAlive() const { return window && IsWindow(window); }

    testsupport::ScopedTempDir temp;
    port::shell::ShellPlaces places;
    ScopedDisplayOrientation orientation;
    ui::testing::Session ui;
    CMainFrame* frame = nullptr;
    HWND window = nullptr;
};

// A frame that hands its shut-down record to the test before the window layer deletes it.
class RecordingFrame : public CMainFrame {
public:
    explicit RecordingFrame(std::vector<std::string>* steps) : m_steps(steps) {}
    void PostNcDestroy() override
    {
        *m_steps = ShutdownSteps();
        CMainFrame::PostNcDestroy();
    }

private:
    std::vector<std::string>* m_steps;
};

}  // namespace apptest

#pragma once
// A handset screen and a fixture home for the local-file dialogs: XDG user folders named in
// user-dirs.dirs, video and other files, a hidden folder, an empty folder, a link back to an
// ancestor, a name that is not UTF-8 and a folder nobody may read.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "port/ui/afx.h"
#include "port/ui/testing.h"
#include "tests/app/modal_script.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace apptest {

// Records the messages posted to it.
class MessageSink : public CWnd {
public:
    std::vector<std::pair<UINT, WPARAM>> seen;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message >= WM_USER)
            seen.emplace_back(message, wParam);
        return CWnd::WindowProc(message, wParam, lParam);
    }
    int Count(UINT message) const
    {
        int n = 0;
        for (const auto& s : seen)
            n += s.first == message;
        return n;
    }
};

class LocalFilesTest : public ::testing::Test {
protected:
    LocalFilesTest()
    {
        namespace fs = std::filesystem;
        home = temp / "home";
        videos = home / "Videos";
        fs::create_directories(home / ".config");
        fs::create_directories(videos / "empty");
        fs::create_directories(videos / ".hidden");
        fs::create_directories(videos / "sub/deeper");
        fs::create_directories(videos / "locked/inside");
        Touch(videos / "a.mp4");
        Touch(videos / "clip.MP4.bak");
        Touch(videos / "b.txt");
        Touch(videos / ".hidden/secret.mp4");
        Touch(videos / "bad\xff.mp4");
        Touch(videos / "sub/movie.3gpp");
        Touch(videos / "sub/deeper/c.avi");
        Touch(videos / "locked/inside/d.flv");
        fs::create_directory_symlink(videos, videos / "sub/loop");
        std::ofstream(home / ".config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
        fs::permissions(videos / "locked", fs::perms::none);
        env.push_back(std::make_unique<testsupport::ScopedEnvVar>("HOME", home.string()));
        env.push_back(std::make_unique<testsupport::ScopedEnvVar>("XDG_CONFIG_HOME", (home / ".config").string()));
        env.push_back(std::make_unique<testsupport::ScopedEnvVar>("USER", "nobody-with-media"));
    }
    ~LocalFilesTest() override
    {
        std::error_code error;
        std::filesystem::permissions(videos / "locked", std::filesystem::perms::owner_all, error);
    }
    void SetUp() override
    {
        ui::testing::ScriptMessageBoxes({});
        ui::testing::ScriptPopupMenus({});
        ui::testing::ClearShownMessageBoxes();
        session = std::make_unique<ui::testing::Session>(96);
        ASSERT_TRUE(owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 320}, nullptr, 0));
    }
    void TearDown() override
    {
        script.reset();
        if (owner.m_hWnd)
            owner.DestroyWindow();
        session.reset();
    }

    static void Touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }
    static void Pump(int ms = 0) { ui::testing::ProcessEvents(ms); }
    static bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000)
    {
        auto thunk = [](void* context) { return (*static_cast<const std::function<bool()>*>(context))(); };
        return ui::testing::RunUntil(thunk, const_cast<std::function<bool()>*>(&done), timeoutMs);
    }
    // Runs `body` inside the modal loop of the dialog of type T once it is in front.
    template <class T>
    void WhenOpen(std::function<void(T&)> body)
    {
        script = std::make_unique<ModalScript>();
        script->Arm([] { return ForegroundAs<T>() != nullptr; }, [body] {
            T& dialog = *ForegroundAs<T>();
            const HWND window = dialog.m_hWnd;
            body(dialog);
            ui::testing::ProcessEvents(0);
            // A failed expectation must not leave the test waiting in the modal loop.
            if (::IsWindow(window) && CWnd::FromHandle(window) == &dialog && !dialog.IsEnding())
                dialog.EndDialog(IDABORT);
        });
    }

    testsupport::ScopedTempDir temp;
    std::filesystem::path home;
    std::filesystem::path videos;
    std::vector<std::unique_ptr<testsupport::ScopedEnvVar>> env;
    std::unique_ptr<ui::testing::Session> session;
    MessageSink owner;
    std::unique_ptr<ModalScript> script;
};

}  // namespace apptest

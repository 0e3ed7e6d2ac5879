#pragma once
// Private: the handset screen on the desktop, as the runtime keeps it (core/screen_host.h): the
// handset screen widget (screen_widget.h) shown through the desktop window (screen_view.h).
#include <memory>

#include "port/ui/core/screen_host.h"

namespace ui::detail {

class HandsetScreenWidget;
class ScreenView;

class DesktopScreen : public ScreenHost {
public:
    explicit DesktopScreen(Runtime* runtime);
    ~DesktopScreen() override;
    DesktopScreen(const DesktopScreen&) = delete;
    DesktopScreen& operator=(const DesktopScreen&) = delete;

    // The desktop screen of the running runtime; null when none runs.
    static DesktopScreen* Current();
    HandsetScreenWidget* Widget() const { return m_screen; }
    ScreenView* View() const { return m_view; }

    QWidget* Screen() const override;
    void Show() override;
    void UpdateStrips() override;
    void Restack() override;
    void OnFramebufferChanged() override;
    void SetFullScreen(bool full) override;
    bool ShowsOneToOne() const override;

private:
    HandsetScreenWidget* m_screen = nullptr;
    ScreenView* m_view = nullptr;  // owns the screen widget
};

// The factory the desktop start-up hands the runtime.
std::unique_ptr<ScreenHost> MakeDesktopScreen(Runtime* runtime);

}  // namespace ui::detail

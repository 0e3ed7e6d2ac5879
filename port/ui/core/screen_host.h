#pragma once
// Private to port/ui: the handset screen as the window core sees it. The runtime keeps one for its
// lifetime and asks it to keep the strips and layers in step; the desktop layer makes it (the
// handset screen widget shown in the desktop window: desktop/desktop_screen.h) and hands the
// runtime its factory, so the core never names the desktop's classes.
#include <memory>

class QWidget;

namespace ui::detail {

class Runtime;

class ScreenHost {
public:
    virtual ~ScreenHost() = default;

    // The handset screen's widget: the parent of top-level windows, popup menus and message boxes.
    virtual QWidget* Screen() const = 0;
    // Shows the window the screen is seen in.
    virtual void Show() = 0;
    // The task-bar strip (the foreground window's title) and the menu bars, as the windows stand.
    virtual void UpdateStrips() = 0;
    // The layers bottom to top: frames, the video area, the task bar, menu bars, dialogs, boxes.
    virtual void Restack() = 0;
    // The framebuffer changed (UI thread): the video area is shown, moved or repainted.
    virtual void OnFramebufferChanged() = 0;
    // The program's full screen (SHFullScreen hiding the task bar).
    virtual void SetFullScreen(bool full) = 0;
    // Shown at the handset's own size, not turned (popup menus are then desktop popups).
    virtual bool ShowsOneToOne() const = 0;
};

using ScreenHostFactory = std::unique_ptr<ScreenHost> (*)(Runtime* runtime);

}  // namespace ui::detail

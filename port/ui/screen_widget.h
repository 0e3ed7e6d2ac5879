#pragma once
// Private: the handset screen widget and its strips, at the handset's own size (the desktop
// window shows it scaled: screen_view.h).
#include <QWidget>

#include "port/ui/internal.h"

namespace ui::detail {

class TaskBarWidget;
class VideoOverlayWidget;

class HandsetScreenWidget : public QWidget {
public:
    explicit HandsetScreenWidget(Runtime* runtime);

    void UpdateStrips();
    void Restack();
    // The framebuffer changed (UI thread): the video area is shown or moved and repainted.
    void OnFramebufferChanged();
    RECT VideoRect() const;
    TaskBarWidget* TaskBar() const { return m_taskBar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Runtime* m_runtime;
    TaskBarWidget* m_taskBar;
    VideoOverlayWidget* m_video;
};

}  // namespace ui::detail

#pragma once
// Private: the handset screen widget and its strips, at the handset's own size (the desktop
// window shows it scaled: screen_view.h).
#include <QWidget>

#include <string>

#include "port/ui/core/internal.h"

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

// The screen's metrics now (taking the task bar into account).
RECT ScreenRect();

// ---- keys (screen_widget.cpp): the desktop window's keys as the handset's
// Maps a Qt key to the handset's virtual key; 0 when not mapped.
UINT MapQtKey(int qtKey);
void HandleKey(int qtKey, bool press, bool autoRepeat);
// The handset's input panel: typed text goes to a focused, writable edit as WM_CHAR. False (the
// key is then a handset key) when no such edit has the focus or the text is not printable. A
// release only answers whether its press was typed.
bool TypeIntoEdit(const std::wstring& text, bool press);

}  // namespace ui::detail

#pragma once
// Private: the desktop window that shows the handset screen.
//
// The handset screen widget and everything on it (frames, the video area, the strips, menu bars,
// popup menus, dialogs and message boxes) stay at the handset's own size and coordinates; the
// window shows that one widget through a graphics view with one transform (scale, and a turn in
// full screen). Qt maps the desktop's mouse back through the same transform, so taps land on the
// handset pixel under the pointer; while the view scales or turns, popup menus are embedded in it
// too (core/popup_menu.cpp).
// A single transform at presentation keeps the layer's geometry untouched, unlike scaling every
// widget, font and surface, or Qt's process-wide scale factor, which cannot follow a window resize.
// The framebuffer's video area is the exception: the transform is handed to the video output
// (port/framework/screen.h's presentation), which makes its pictures at the size and turn they
// are shown at, and the screen widget copies them onto the window as they are.
#include <QGraphicsView>

class QGraphicsProxyWidget;

namespace ui::detail {

class Runtime;
class HandsetScreenWidget;

// False on the offscreen platform (tests, tools), which has no real desktop around the window.
bool OnRealDesktop();

class ScreenView : public QGraphicsView {
public:
    // Takes the screen widget (deleted with the window) and sizes itself at the opening scale.
    ScreenView(Runtime* runtime, HandsetScreenWidget* screen);
    ~ScreenView() override;

    // The program's full screen: the window fills the desktop screen with the handset screen
    // turned (a portrait handset is held sideways) and scaled; off, it goes back to where it was.
    // Set again, it fits the screen anew (the picture's turn may have changed).
    void SetFullScreen(bool full);
    bool IsFullScreen() const { return m_fullScreen; }
    // Restores a minimised window, raises it and asks for activation.
    void BringToFront();
    // Where the handset screen is shown now, in the window's client coordinates.
    QRect ShownScreenRect() const;
    // Shown at the handset's own size, not turned.
    bool ShowsOneToOne() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Fit();
    bool PopupOpen() const;

    Runtime* m_runtime;
    QWidget* m_screen;
    QGraphicsProxyWidget* m_proxy;
    bool m_fullScreen = false;
    // Where the window was before the full screen.
    QRect m_normalGeometry;
    bool m_wasMaximized = false;
    bool m_wasActive = false;
};

}  // namespace ui::detail

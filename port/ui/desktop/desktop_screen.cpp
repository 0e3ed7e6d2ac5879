// The handset screen on the desktop: the screen widget and the desktop window made together, and
// what the runtime asks of them.
#include "port/ui/desktop/desktop_screen.h"

#include "port/ui/core/internal.h"
#include "port/ui/desktop/screen_view.h"
#include "port/ui/desktop/screen_widget.h"

namespace ui::detail {

DesktopScreen::DesktopScreen(Runtime* runtime)
{
    m_screen = new HandsetScreenWidget(runtime);
    m_view = new ScreenView(runtime, m_screen);
}

DesktopScreen::~DesktopScreen()
{
    // The window deletes the screen widget with it.
    m_screen = nullptr;
    delete m_view;
    m_view = nullptr;
}

DesktopScreen* DesktopScreen::Current()
{
    Runtime* runtime = Runtime::Current();
    return runtime ? dynamic_cast<DesktopScreen*>(runtime->Host()) : nullptr;
}

QWidget* DesktopScreen::Screen() const
{
    return m_screen;
}

void DesktopScreen::Show()
{
    m_view->show();
}

void DesktopScreen::UpdateStrips()
{
    if (m_screen)
        m_screen->UpdateStrips();
}

void DesktopScreen::Restack()
{
    if (m_screen)
        m_screen->Restack();
}

void DesktopScreen::OnFramebufferChanged()
{
    if (m_screen)
        m_screen->OnFramebufferChanged();
}

void DesktopScreen::SetFullScreen(bool full)
{
    if (m_view)
        m_view->SetFullScreen(full);
}

bool DesktopScreen::ShowsOneToOne() const
{
    return m_view && m_view->ShowsOneToOne();
}

std::unique_ptr<ScreenHost> MakeDesktopScreen(Runtime* runtime)
{
    return std::make_unique<DesktopScreen>(runtime);
}

}  // namespace ui::detail

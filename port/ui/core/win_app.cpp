// CWinApp: the application object the window core asks (its main window, its PreTranslateMessage,
// its name). Run, which starts the layer on the desktop, is in desktop/desktop_start.cpp.
#include "port/ui/core/win_app.h"

#include "port/ui/core/wnd.h"

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp(const wchar_t* appName)
{
    if (appName)
        m_strAppName = appName;
    m_pszAppName = m_strAppName.c_str();
    m_hInstance = AfxGetInstanceHandle();
    g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return m_nExitCode;
}

BOOL CWinApp::PreTranslateMessage(MSG*)
{
    return FALSE;
}

void CWinApp::SetRegistryKey(const wchar_t* key)
{
    m_strRegistryKey = key ? key : L"";
}

CWinApp* AfxGetApp()
{
    return g_app;
}

CWnd* AfxGetMainWnd()
{
    return g_app ? g_app->m_pMainWnd : nullptr;
}


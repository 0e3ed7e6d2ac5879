#pragma once
// CWinApp: the application object and the message loop.
//
// Run puts argv[1] (UTF-8, converted to wide text) into m_lpCmdLine and calls InitApplication
// before it makes the QApplication (once per process), so InitApplication has no display and no
// windows yet. Then it makes the port::MessageLoop, drains the port queue from Qt's event loop
// (also inside modal loops: dialogs, message boxes, popup menus) and calls InitInstance (either
// FALSE: ExitInstance is called and Run returns 1 at once), then runs until
// the main window is destroyed or PostQuitMessage is called, calls ExitInstance, destroys any
// window still alive and returns ExitInstance's value (by default the exit code given to
// PostQuitMessage, 0 when the main window was destroyed). Run starts the layer on the desktop, so
// it lives with the desktop (desktop/desktop_start.cpp); the rest of the class is the core's.
#include <string>

#include "port/ui/core/ui_types.h"

class CWinApp {
public:
    explicit CWinApp(const wchar_t* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitApplication();
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Called for every posted message after the windows' own PreTranslateMessage chain (which
    // ends with the main window); TRUE swallows it.
    virtual BOOL PreTranslateMessage(MSG* message);

    int Run(int argc, char** argv);

    void SetRegistryKey(const wchar_t* key);

    std::wstring m_lpCmdLine;
    CWnd* m_pMainWnd = nullptr;
    std::wstring m_strAppName;
    const wchar_t* m_pszAppName = nullptr;
    std::wstring m_strRegistryKey;
    HINSTANCE m_hInstance = nullptr;

protected:
    // The exit code of the loop (PostQuitMessage's value).
    int m_nExitCode = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

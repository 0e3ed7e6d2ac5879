// Message boxes drawn inside the handset screen, modal over a nested loop; scriptable for tests.
// CWnd::MessageBox is here too: it is this box, captioned with the application's name.
#include "port/ui/dialogs/message_box.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>

#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/win_app.h"
#include "port/ui/dialogs/open_box.h"
#include "port/ui/dialogs/testing_hooks.h"

namespace ui::detail {
namespace {

std::deque<int> g_script;
std::vector<ui::testing::ShownMessageBox> g_shown;

struct ButtonSpec {
    int id;
    const wchar_t* text;
};

std::vector<ButtonSpec> ButtonsFor(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, L"确定"}, {IDCANCEL, L"取消"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, L"中止"}, {IDRETRY, L"重试"}, {IDIGNORE, L"忽略"}};
    case MB_YESNOCANCEL: return {{IDYES, L"是"}, {IDNO, L"否"}, {IDCANCEL, L"取消"}};
    case MB_YESNO: return {{IDYES, L"是"}, {IDNO, L"否"}};
    case MB_RETRYCANCEL: return {{IDRETRY, L"重试"}, {IDCANCEL, L"取消"}};
    default: return {{IDOK, L"确定"}};
    }
}

}  // namespace

class MessageBoxWidget : public QFrame {
public:
    MessageBoxWidget(QWidget* parent, const QString& caption, const QString& text, UINT type)
        : QFrame(parent), m_buttons(ButtonsFor(type))
    {
        setFrameShape(QFrame::Box);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(255, 255, 255));
        colours.setColor(QPalette::WindowText, QColor(0, 0, 0));
        setPalette(colours);
        const int unit = ScaleForDpi(1);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 6 * unit);
        layout->setSpacing(6 * unit);
        auto* title = new QLabel(caption, this);
        title->setAutoFillBackground(true);
        QPalette titleColours = title->palette();
        titleColours.setColor(QPalette::Window, QColor(24, 60, 120));
        titleColours.setColor(QPalette::WindowText, QColor(255, 255, 255));
        title->setPalette(titleColours);
        QFont titleFont = MakeFont(nullptr);
        titleFont.setBold(true);
        title->setFont(titleFont);
        title->setContentsMargins(6 * unit, 3 * unit, 6 * unit, 3 * unit);
        layout->addWidget(title);
        auto* body = new QLabel(text, this);
        body->setWordWrap(true);
        body->setFont(MakeFont(nullptr));
        body->setContentsMargins(8 * unit, 2 * unit, 8 * unit, 2 * unit);
        layout->addWidget(body, 1);
        auto* row = new QHBoxLayout();
        row->setContentsMargins(8 * unit, 0, 8 * unit, 0);
        const int defaultIndex = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
        m_default = std::min<int>(defaultIndex, static_cast<int>(m_buttons.size()) - 1);
        for (std::size_t i = 0; i < m_buttons.size(); ++i) {
            auto* button = new QPushButton(QString::fromWCharArray(m_buttons[i].text), this);
            button->setFocusPolicy(Qt::NoFocus);
            button->setFont(MakeFont(nullptr));
            button->setDefault(static_cast<int>(i) == m_default);
            const int id = m_buttons[i].id;
            QObject::connect(button, &QPushButton::clicked, this, [this, id] { Answer(id); });
            row->addWidget(button);
        }
        layout->addLayout(row);
        const ScreenMetrics m = GetScreenMetrics();
        const int width = m.width - 16 * unit;
        setFixedWidth(width);
        adjustSize();
        const RECT work = WorkArea();
        const int height = std::min<int>(sizeHint().height(), work.bottom - work.top);
        setGeometry((m.width - width) / 2, work.top + (work.bottom - work.top - height) / 2, width, height);
    }

    void Answer(int id)
    {
        if (m_answered)
            return;
        m_answered = true;
        m_answer = id;
        if (m_loop)
            m_loop->quit();
    }

    void Key(int qtKey)
    {
        auto has = [&](int id) {
            return std::any_of(m_buttons.begin(), m_buttons.end(), [&](const ButtonSpec& b) { return b.id == id; });
        };
        switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: Answer(m_buttons[static_cast<std::size_t>(m_default)].id); break;
        case Qt::Key_Escape:
            if (has(IDCANCEL))
                Answer(IDCANCEL);
            else if (has(IDNO))
                Answer(IDNO);
            else if (m_buttons.size() == 1)
                Answer(m_buttons[0].id);
            break;
        case Qt::Key_F1: Answer(m_buttons[0].id); break;
        case Qt::Key_F2: Answer(m_buttons[m_buttons.size() > 1 ? 1 : 0].id); break;
        default: break;
        }
    }

    QEventLoop* m_loop = nullptr;
    bool m_answered = false;
    int m_answer = 0;

private:
    std::vector<ButtonSpec> m_buttons;
    int m_default = 0;
};

bool AnswerFromKey(int qtKey)
{
    Runtime* runtime = Runtime::Current();
    auto* box = runtime ? static_cast<MessageBoxWidget*>(runtime->openBox.data()) : nullptr;
    if (!box)
        return false;
    box->Key(qtKey);
    return true;
}

bool AnswerOpenBox(int answer)
{
    Runtime* runtime = Runtime::Current();
    auto* box = runtime ? static_cast<MessageBoxWidget*>(runtime->openBox.data()) : nullptr;
    if (!box)
        return false;
    box->Answer(answer);
    return true;
}

}  // namespace ui::detail

using ui::detail::Runtime;

int MessageBoxW(HWND, const wchar_t* text, const wchar_t* caption, UINT type)
{
    ui::detail::g_shown.push_back({caption ? caption : L"", text ? text : L"", type});
    if (!ui::detail::g_script.empty()) {
        const int answer = ui::detail::g_script.front();
        ui::detail::g_script.pop_front();
        return answer;
    }
    Runtime* runtime = Runtime::Current();
    if (!runtime || !runtime->Screen() || runtime->Ended())
        return 0;
    // The box takes the foreground: the window in front is deactivated while it is shown.
    const HWND previous = runtime->Active();
    const QPointer<QWidget> outer = runtime->openBox;  // boxes stack
    auto* box = new ui::detail::MessageBoxWidget(runtime->Screen(), ui::detail::ToQString(caption ? caption : L""),
                                                 ui::detail::ToQString(text ? text : L""), type);
    runtime->openBox = box;
    if (previous && previous != runtime->DesktopWindow())
        runtime->Activate(nullptr, WA_INACTIVE);
    box->show();
    runtime->Restack();
    QEventLoop loop;
    box->m_loop = &loop;
    if (!box->m_answered)
        runtime->RunModal(loop);
    const int answer = box->m_answered ? box->m_answer : 0;
    runtime->openBox = outer;
    delete box;
    // A box that was up before this one comes back on top: the windows raised meanwhile went over
    // it. The strips follow what is in front now.
    runtime->UpdateStrips();
    if (previous && previous != runtime->DesktopWindow() && runtime->Find(previous) && !runtime->Active())
        runtime->Activate(previous, WA_ACTIVE);
    return answer;
}

int CWnd::MessageBoxW(const wchar_t* text, const wchar_t* caption, UINT type)
{
    const wchar_t* title = caption;
    if (!title && AfxGetApp())
        title = AfxGetApp()->m_strAppName.c_str();
    return ::MessageBoxW(m_hWnd, text, title, type);
}

int AfxMessageBox(const wchar_t* text, UINT type, UINT)
{
    CWnd* main = AfxGetMainWnd();
    const wchar_t* caption = AfxGetApp() ? AfxGetApp()->m_strAppName.c_str() : L"";
    return MessageBoxW(main ? main->m_hWnd : nullptr, text, caption, type);
}

int AfxMessageBox(const std::wstring& text, UINT type, UINT helpId)
{
    return AfxMessageBox(text.c_str(), type, helpId);
}

namespace ui::testing {

void ScriptMessageBoxes(std::vector<int> answers)
{
    ui::detail::g_script.assign(answers.begin(), answers.end());
}

std::vector<ShownMessageBox> ShownMessageBoxes()
{
    return ui::detail::g_shown;
}

void ClearShownMessageBoxes()
{
    ui::detail::g_shown.clear();
}

bool AnswerOpenMessageBox(int answer)
{
    return ui::detail::AnswerOpenBox(answer);
}

bool IsMessageBoxOpen()
{
    Runtime* runtime = Runtime::Current();
    return runtime && runtime->openBox;
}

}  // namespace ui::testing

// Message boxes drawn inside the handset screen, modal over a nested loop; scriptable for tests.
// CWnd::MessageBox is here too: it is this box, captioned with the application's name.
#include "port/ui/dialogs/message_box.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/menu_bar.h"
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

// The box's title and the button that Return answers.
QColor HighlightColour()
{
    return QColor(24, 60, 120);
}

// The box's soft keys, in the menu bar's strip: the left one answers with the box's first button,
// the right one with its second (a box of one button leaves the right one blank).
class BoxSoftKeys : public QWidget {
public:
    BoxSoftKeys(QWidget* parent, std::wstring left, std::wstring right, std::function<void(int)> press)
        : QWidget(parent), m_left(std::move(left)), m_right(std::move(right)), m_press(std::move(press))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    const std::wstring& Text(int index) const { return index == 0 ? m_left : m_right; }

protected:
    void resizeEvent(QResizeEvent*) override { m_image = SoftKeyStripImage(width(), height(), m_left, m_right); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
    }
    // A tap on a key is that key's press, as on the menu bar: the key takes the stylus when it
    // is put down, and answers when it is lifted over the strip.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_press(event->position().x() < width() / 2 ? 0 : 1);
    }

private:
    std::wstring m_left;
    std::wstring m_right;
    std::function<void(int)> m_press;
    QImage m_image;
};

}  // namespace

// A message box over the whole handset screen: the box itself, in the middle of the work area
// above the menu bar's strip, and its soft keys in that strip. What lies outside the box stays
// in sight and takes no taps.
class MessageBoxWidget : public QWidget {
public:
    MessageBoxWidget(QWidget* parent, const QString& caption, const QString& text, UINT type)
        : QWidget(parent), m_buttons(ButtonsFor(type))
    {
        const ScreenMetrics m = GetScreenMetrics();
        setGeometry(0, 0, m.width, m.height);
        const int unit = ScaleForDpi(1);
        auto* panel = new QFrame(this);
        panel->setFrameShape(QFrame::Box);
        panel->setAutoFillBackground(true);
        QPalette colours = panel->palette();
        colours.setColor(QPalette::Window, QColor(255, 255, 255));
        colours.setColor(QPalette::WindowText, QColor(0, 0, 0));
        panel->setPalette(colours);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 6 * unit);
        layout->setSpacing(6 * unit);
        auto* title = new QLabel(caption, panel);
        title->setAutoFillBackground(true);
        QPalette titleColours = title->palette();
        titleColours.setColor(QPalette::Window, HighlightColour());
        titleColours.setColor(QPalette::WindowText, QColor(255, 255, 255));
        title->setPalette(titleColours);
        QFont titleFont = MakeFont(nullptr);
        titleFont.setBold(true);
        title->setFont(titleFont);
        title->setContentsMargins(6 * unit, 3 * unit, 6 * unit, 3 * unit);
        layout->addWidget(title);
        auto* body = new QLabel(text, panel);
        body->setWordWrap(true);
        body->setFont(MakeFont(nullptr));
        body->setContentsMargins(8 * unit, 2 * unit, 8 * unit, 2 * unit);
        layout->addWidget(body, 1);
        auto* row = new QHBoxLayout();
        row->setContentsMargins(8 * unit, 0, 8 * unit, 0);
        const int defaultIndex = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
        for (std::size_t i = 0; i < m_buttons.size(); ++i) {
            auto* button = new QPushButton(QString::fromWCharArray(m_buttons[i].text), panel);
            button->setFocusPolicy(Qt::NoFocus);
            button->setFont(MakeFont(nullptr));
            const int id = m_buttons[i].id;
            QObject::connect(button, &QPushButton::clicked, this, [this, id] { Answer(id); });
            row->addWidget(button);
            m_pushButtons.push_back(button);
        }
        layout->addLayout(row);
        Highlight(std::min<int>(defaultIndex, static_cast<int>(m_buttons.size()) - 1));

        const int width = m.width - 16 * unit;
        panel->setFixedWidth(width);
        panel->adjustSize();
        const RECT work = WorkArea();
        const int above = std::max<int>(work.bottom - work.top - m.menuBarHeight, 0);
        const int height = std::min<int>(panel->sizeHint().height(), above);
        panel->setGeometry((m.width - width) / 2, work.top + (above - height) / 2, width, height);

        m_softKeys = new BoxSoftKeys(this, m_buttons[0].text, m_buttons.size() > 1 ? m_buttons[1].text : L"",
                                     [this](int index) { PressSoftKey(index); });
        m_softKeys->setGeometry(0, m.height - m.menuBarHeight, m.width, m.menuBarHeight);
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
        const int count = static_cast<int>(m_buttons.size());
        switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: Answer(m_buttons[static_cast<std::size_t>(m_highlight)].id); break;
        // The arrows move between the buttons, round from the last to the first.
        case Qt::Key_Left:
        case Qt::Key_Up: Highlight((m_highlight + count - 1) % count); break;
        case Qt::Key_Right:
        case Qt::Key_Down: Highlight((m_highlight + 1) % count); break;
        case Qt::Key_Escape:
            if (has(IDCANCEL))
                Answer(IDCANCEL);
            else if (has(IDNO))
                Answer(IDNO);
            else if (count == 1)
                Answer(m_buttons[0].id);
            break;
        case Qt::Key_F1: PressSoftKey(0); break;
        case Qt::Key_F2: PressSoftKey(1); break;
        default: break;
        }
    }

    // The answer on soft key `index`; a blank key does nothing.
    void PressSoftKey(int index)
    {
        if (index >= 0 && index < static_cast<int>(m_buttons.size()))
            Answer(m_buttons[static_cast<std::size_t>(index)].id);
    }

    std::wstring SoftKeyText(int index) const { return m_softKeys->Text(index); }

    QEventLoop* m_loop = nullptr;
    bool m_answered = false;
    int m_answer = 0;

private:
    // The button that Return answers stands out in the title's colours.
    void Highlight(int index)
    {
        m_highlight = index;
        for (std::size_t i = 0; i < m_pushButtons.size(); ++i) {
            QPushButton* button = m_pushButtons[i];
            const bool on = static_cast<int>(i) == index;
            QPalette colours = button->parentWidget()->palette();
            if (on) {
                colours.setColor(QPalette::Button, HighlightColour());
                colours.setColor(QPalette::ButtonText, QColor(255, 255, 255));
            }
            button->setPalette(colours);
            button->setDefault(on);
        }
    }

    std::vector<ButtonSpec> m_buttons;
    std::vector<QPushButton*> m_pushButtons;
    BoxSoftKeys* m_softKeys = nullptr;
    int m_highlight = 0;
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

std::pair<std::wstring, std::wstring> ShownSoftKeys()
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return {};
    if (auto* box = static_cast<ui::detail::MessageBoxWidget*>(runtime->openBox.data()))
        return {box->SoftKeyText(0), box->SoftKeyText(1)};
    const HWND bar = runtime->ShownMenuBar();
    return {ui::MenuBarButtonText(bar, 0), ui::MenuBarButtonText(bar, 1)};
}

}  // namespace ui::testing

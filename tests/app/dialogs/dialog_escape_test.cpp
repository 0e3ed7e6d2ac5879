// Escape in any dialog does what its back soft key does, wherever the focus is in the dialog (on
// its list, its tree, its field or its slider): the same result and the same messages to the owner.
#include <Qt>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/file_view_dlg.h"
#include "app/dialogs/kx_input_dlg.h"
#include "app/dialogs/local_pls_dialog.h"
#include "app/dialogs/multi_pls_dlg.h"
#include "app/dialogs/recent_pls_dialog.h"
#include "app/dialogs/setting_dlg.h"
#include "app/dialogs/time_seek_slider.h"
#include "service/stores/local_pls_store.h"
#include "tests/app/local_files_fixture.h"

namespace apptest {
namespace {

enum class Way { BackKey, Escape };

struct Outcome {
    INT_PTR result = 0;
    std::vector<UINT> posted;
    bool focusOnAControl = false;
};

class DialogEscapeTest : public LocalFilesTest {
protected:
    // Runs `dialog` modally and leaves it the given way once it is in front.
    template <class T>
    Outcome Run(T& dialog, Way way)
    {
        owner.seen.clear();
        Outcome outcome;
        WhenOpen<T>([&](T& d) {
            CWnd* focus = CWnd::GetFocus();
            outcome.focusOnAControl = focus && focus != &d;
            if (way == Way::Escape)
                ui::testing::PressQtKey(Qt::Key_Escape);
            else
                ui::MenuBarPressButton(SHFindMenuBar(d.m_hWnd), 1);
            Pump();
        });
        outcome.result = dialog.DoModal();
        Pump();
        for (const auto& [message, wParam] : owner.seen)
            outcome.posted.push_back(message);
        return outcome;
    }
};

TEST_F(DialogEscapeTest, EscapeDoesWhatTheBackKeyDoes)
{
    CLocalPlsStore store(temp / "data");
    const struct {
        const char* dialog;
        std::function<Outcome(Way)> run;
    } cases[] = {
        {"settings",
         [this](Way way) {
             CSettingDlg d(&owner, [] { return std::vector<std::wstring>{}; });
             return Run(d, way);
         }},
        {"local playlist",
         [this, &store](Way way) {
             CLocalPlsDialog d(&owner, [&store] { return &store; });
             return Run(d, way);
         }},
        {"file picker",
         [this](Way way) {
             CFileViewDlg d(&owner);
             d.m_nPickMode = CFileViewDlg::kPickFile;
             d.m_nOpener = CFileViewDlg::kOpenedByMainWindow;
             return Run(d, way);
         }},
        {"recent plays",
         [this](Way way) {
             CResentPlsDialog d(&owner);
             return Run(d, way);
         }},
        {"episodes",
         [this](Way way) {
             CMultiPlsDlg d(&owner);
             return Run(d, way);
         }},
        {"time seek",
         [this](Way way) {
             CTimeSeekSlider d(60000, 15000, &owner);
             return Run(d, way);
         }},
        {"text input",
         [this](Way way) {
             CKxInputDlg d(&owner);
             return Run(d, way);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        const Outcome back = c.run(Way::BackKey);
        const Outcome escape = c.run(Way::Escape);
        EXPECT_EQ(back.result, IDCANCEL);
        EXPECT_EQ(escape.result, back.result);
        EXPECT_EQ(escape.posted, back.posted);
        // Where the focus stands in the dialog is where Escape went.
        EXPECT_TRUE(escape.focusOnAControl);
    }
}

}  // namespace
}  // namespace apptest

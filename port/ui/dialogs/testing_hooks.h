#pragma once
// Test hooks of the dialogs: message boxes scripted, recorded and answered. Tests include them
// through port/ui/testing.h.
#include <string>
#include <utility>
#include <vector>

#include "port/ui/core/ui_types.h"

namespace ui::testing {

// ---- Message boxes
struct ShownMessageBox {
    std::wstring caption;
    std::wstring text;
    UINT type = 0;
};
// The next boxes answer with these values at once (in order), without being shown. Boxes asked
// for after the script ran out are shown normally.
void ScriptMessageBoxes(std::vector<int> answers);
// Every box asked for since the last ClearShownMessageBoxes, scripted or not.
std::vector<ShownMessageBox> ShownMessageBoxes();
void ClearShownMessageBoxes();
// Answers the message box now open (as if its button was pressed); false when none is open.
bool AnswerOpenMessageBox(int answer);
bool IsMessageBoxOpen();
// The texts the soft keys show now: the open message box's answers, else the shown menu bar's
// first two buttons (empty where there is none).
std::pair<std::wstring, std::wstring> ShownSoftKeys();

}  // namespace ui::testing

#pragma once
// Private: the message box open now, as the desktop's keys and the test hooks reach it
// (message_box.cpp).

namespace ui::detail {

// Hands a key of the desktop to the open box (Return, Escape, the soft keys); false when no box is
// open.
bool AnswerFromKey(int qtKey);
// Drops a message box answer into the open box; false when no box is open.
bool AnswerOpenBox(int answer);

}  // namespace ui::detail

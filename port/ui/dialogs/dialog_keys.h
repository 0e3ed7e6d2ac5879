#pragma once
// Private: the desktop's Tab key for dialogs (dialog_keys.cpp).

namespace ui::detail {

// From now on, while the focus is in a dialog that takes input and nothing pops up over it, the
// desktop's Tab and Shift+Tab post WM_NEXTDLGCTL (forwards, backwards) to that dialog. Once per
// application; later calls do nothing.
void InstallDialogKeys();

}  // namespace ui::detail

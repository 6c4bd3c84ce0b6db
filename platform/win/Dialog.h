#pragma once
// Dialogs from templates, and modal loops over the thread's one queue.
//
// CreateDialogIndirect builds the dialog window and its controls from a
// template: sizes in dialog units become pixels through the font's base
// units; each control's client area (its Surface) has its pixel size; an
// SS_ICON static takes the size of its icon. It sends WM_INITDIALOG and, when
// the procedure returns nonzero, gives the focus to the first control with
// WS_TABSTOP. A template with WS_VISIBLE is shown at once.
//
// RunModalDialog disables the owner (unless the caller did so already,
// before making the dialog, and then enables it again itself), shows the dialog and runs GetMessage
// / IsDialogMessage / DispatchMessage over the same queue as every other loop, so windows outside
// the dialog keep getting their timers and socket messages; it ends once EndDialog was called and
// re-enables the owner.
//
// Threads: the main thread.

#include <cstdint>

#include "platform/win/DialogTemplate.h"
#include "platform/win/Types.h"
#include "platform/win/Window.h"

namespace win {

// The help command, which F1 raises in a dialog (WM_COMMAND to the dialog).
inline constexpr UINT ID_HELP = 0xE146;

// Builds the dialog (class WC_DIALOG) owned by `owner`, with `procedure` as
// the window procedure of the dialog window itself. Null when the template
// is null or the owner is not a window.
HWND CreateDialogIndirect(const DialogTemplate* dialogTemplate, HWND owner,
                          WindowProcedure* procedure, LPARAM initParam);

// Runs the dialog modally (see above) and returns what EndDialog was given;
// -1 when the dialog went away without EndDialog, or when WM_QUIT came
// (which is put back for the outer loop). The dialog window is left for
// the caller to destroy.
std::intptr_t RunModalDialog(HWND dialog);

// Ends the dialog's modal loop with `result` (the loop returns after the
// message being handled). FALSE when `dialog` is not a dialog.
BOOL EndDialog(HWND dialog, std::intptr_t result);

// The dialog manager's keys, for a message of a modal loop: for a key
// message to the dialog or one of its controls, Enter sends WM_COMMAND with
// the focused push button's id, or else with the default push button's id
// (IDOK when none is marked); Esc sends WM_COMMAND with IDCANCEL; Tab and
// Shift+Tab move the focus to the next or previous WS_TABSTOP control in
// template order, wrapping around; F1 sends WM_COMMAND with ID_HELP.
// Returns TRUE when the message was handled so.
BOOL IsDialogMessage(HWND dialog, const MSG* msg);

// The next (or previous) enabled, visible control with WS_TABSTOP after
// `control` in template order, wrapping around; with `control` null, the
// first one (the last one going backwards). Null when the dialog has none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// The innermost dialog of the thread that runs a modal loop, or null.
HWND GetActiveModalDialog();

}  // namespace win

#pragma once

class QDialogButtonBox;

// Gives a dialog's buttons the program's look: the accepting button filled, the others as text
// buttons, as the interval dialog has them.
void styleDialogButtons(QDialogButtonBox *buttons);

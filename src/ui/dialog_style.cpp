#include "ui/dialog_style.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QStyle>

void styleDialogButtons(QDialogButtonBox *buttons)
{
    for (QAbstractButton *button : buttons->buttons()) {
        const bool accepts = buttons->buttonRole(button) == QDialogButtonBox::AcceptRole;
        button->setProperty("variant", accepts ? QStringLiteral("filled") : QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
        // The box made its buttons already polished under the window's style sheet.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

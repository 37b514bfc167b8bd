#include "ui/dialog_style.h"

#include <QDialogButtonBox>
#include <QPushButton>

void styleDialogButtons(QDialogButtonBox *buttons)
{
    for (QAbstractButton *button : buttons->buttons()) {
        const bool accepts = buttons->buttonRole(button) == QDialogButtonBox::AcceptRole;
        button->setProperty("variant", accepts ? QStringLiteral("filled") : QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
    }
}

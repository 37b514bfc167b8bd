/*
 * Builds a window-modal dialog asking for an SSH key's passphrase. It shows a title, a line naming
 * the key file and server, a masked entry field and a "keep" checkbox. OK accepts and Cancel
 * rejects; the caller reads passphrase() and keep() after the dialog ends.
 */
#include "ui/passphrase_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PassphraseDialog::PassphraseDialog(const QString &serverName, const QString &keyFile, QWidget *parent)
    : QDialog(parent), m_field(new QLineEdit(this)), m_keep(new QCheckBox(tr("Keep in the Secret Service"), this))
{
    setObjectName(QStringLiteral("passphraseDialog"));
    setWindowTitle(tr("Key Passphrase"));
    // Window-modal blocks input only to the parent's window, not to the whole application.
    setWindowModality(Qt::WindowModal);

    auto *title = new QLabel(tr("Key Passphrase"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    auto *text = new QLabel(tr("The key %1 for %2 is protected by a passphrase.")
                                .arg(QDir::toNativeSeparators(keyFile), serverName),
                            this);
    text->setWordWrap(true);
    m_field->setObjectName(QStringLiteral("passphraseField"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setAccessibleName(tr("Passphrase"));
    m_field->setPlaceholderText(tr("Passphrase"));
    m_keep->setObjectName(QStringLiteral("keepPassphrase"));

    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setProperty("variant", QStringLiteral("filled"));
    // As the default button, OK is pressed by Enter in the field.
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(ok);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(m_field);
    layout->addWidget(m_keep);
    layout->addSpacing(16);
    layout->addLayout(actions);
    setMinimumWidth(420);
    // Focus starts in the field, so typing goes straight into the passphrase.
    m_field->setFocus();
}

QString PassphraseDialog::passphrase() const
{
    // Returns the field's text whether or not the dialog was accepted; the caller must check the
    // result first.
    return m_field->text();
}

bool PassphraseDialog::keep() const
{
    // Only meaningful after an accepted dialog, like passphrase().
    return m_keep->isChecked();
}

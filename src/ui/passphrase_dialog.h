#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

// Asks for the passphrase of an encrypted SSH key, once, with the choice to keep it in the
// Secret Service. The passphrase is only ever in the masked field and in memory.
class PassphraseDialog : public QDialog {
    Q_OBJECT
public:
    PassphraseDialog(const QString &serverName, const QString &keyFile, QWidget *parent);

    QLineEdit *field() const { return m_field; }
    QCheckBox *keepBox() const { return m_keep; }
    QString passphrase() const;
    bool keep() const;

private:
    QLineEdit *m_field;
    QCheckBox *m_keep;
};

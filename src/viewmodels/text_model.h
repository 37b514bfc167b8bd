#pragma once

#include <QObject>
#include <QString>

// An editable text holder that a text field binds to: typing sets it, and setting it from code
// replaces the field's content. textChanged fires only on a real change.
class TextModel : public QObject {
    Q_OBJECT
public:
    explicit TextModel(QString text = {}, QObject *parent = nullptr) : QObject(parent), m_text(std::move(text)) {}
    const QString &text() const { return m_text; }
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        emit textChanged(m_text);
    }

signals:
    void textChanged(const QString &text);

private:
    QString m_text;
};

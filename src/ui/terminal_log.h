#pragma once

#include "ui/log_text_view.h"

#include <QFrame>

class CommandViewModel;
class QToolButton;

// The log panel: the view model's logText on black in light green monospace, wrapped, in a fixed
// 200-pixel band, with a copy button. The text cannot be selected; copying is the copy button's
// job. The scroll position is the user's: new text shows at the place the user left.
class TerminalLog : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHeight = 200;

    explicit TerminalLog(CommandViewModel *model, QWidget *parent = nullptr);

    void build();
    // Shows `logText` as the panel's text; build() passes the view model's.
    void showText(const LogText &logText);
    void showText(const QString &logText) { showText(LogText(logText.toUtf8())); }
    // A large text set a moment ago is still being laid out off the UI thread.
    bool isPreparing() const { return m_text->isLayingOut(); }
    // Scrolls the text shown so that the line holding the byte at `offset` is at the top: where a
    // server's output begins in the log of a run over several servers.
    void scrollToOffset(qsizetype offset) { m_text->scrollToOffset(offset); }
    // Puts the text shown at the last rebuild on the clipboard and says so.
    void copyToClipboard();

    LogTextView *textView() const { return m_text; }
    QToolButton *copyButton() const { return m_copy; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    CommandViewModel *m_model;
    LogTextView *m_text;
    QToolButton *m_copy;
    LogText m_shown;
};

#include "ui/terminal_log.h"

#include "ui/icons.h"
#include "ui/log_text_view.h"
#include "ui/notice_bar.h"
#include "ui/theme.h"
#include "ui/title_bar.h"
#include "viewmodels/command_view_model.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

TerminalLog::TerminalLog(CommandViewModel *model, QWidget *parent)
    : QFrame(parent), m_model(model), m_text(new LogTextView(this)),
      m_copy(makeIconButton(Icons::icon(Icons::Glyph::contentCopy, Icons::Tone::white), tr("Copy to clipboard"), this))
{
    setObjectName(QStringLiteral("terminalLog"));
    setFixedHeight(kHeight);
    setAutoFillBackground(true);
    // Black in both themes, so its scroll bar and button hover are dark in both too.
    setStyleSheet(QStringLiteral(
        "LogTextView { background: black; color: #b9f6ca; border: 1px solid black; border-radius: 4px; }"
        "LogTextView:focus { border-color: #4f7a5c; }"
        "QScrollBar:vertical { background: black; width: 10px; margin: 0; border: none; }"
        "QScrollBar::handle:vertical { background: #5a5a5a; border-radius: 5px; min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: #7a7a7a; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
        "QToolButton[variant=\"icon\"]:hover { background: rgba(255, 255, 255, 40); }"
        "QToolButton[variant=\"icon\"]:pressed { background: rgba(255, 255, 255, 64); }"
        "QToolButton[variant=\"icon\"]:focus { border-color: #b9f6ca; }"));

    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_copy->setIconSize(QSize(20, 20));
    connect(m_copy, &QToolButton::clicked, this, &TerminalLog::copyToClipboard);

    m_text->setObjectName(QStringLiteral("logText"));
    m_text->setFrameShape(QFrame::NoFrame);
    // Reachable with Tab so the keys can scroll it; nothing in it can be selected.
    m_text->setFocusPolicy(Qt::TabFocus);
    m_text->setAccessibleName(tr("Output log"));
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    m_text->setFont(font);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addStretch(1);
    top->addWidget(m_copy);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 4, 8);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(m_text, 1);

    applyColors();
    connect(model, &CommandViewModel::changed, this, &TerminalLog::build);
    build();
}

void TerminalLog::build()
{
    showText(m_model->log());
}

void TerminalLog::showText(const LogText &logText)
{
    // The same text again (a rebuild for another change): nothing to do. An equal text from
    // another run is laid out again rather than compared byte by byte on the UI thread.
    if (logText.sharesPiecesWith(m_shown))
        return;
    m_shown = logText;
    // The view keeps the place the user scrolled to, as far as the new text reaches; a large
    // text is laid out off the UI thread.
    m_text->setText(logText);
}

void TerminalLog::copyToClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    const QString text = m_shown.toString();
    clipboard->setText(text, QClipboard::Clipboard);
    if (clipboard->text(QClipboard::Clipboard) != text)
        return; // the write did not take: say nothing
    NoticeBar::show(this, tr("Copied to clipboard"));
}

void TerminalLog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
    QFrame::changeEvent(event);
}

void TerminalLog::applyColors()
{
    const ColorScheme &scheme = Theme::current();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, scheme.logBackground);
    pal.setColor(QPalette::Base, scheme.logBackground);
    pal.setColor(QPalette::Text, scheme.logText);
    pal.setColor(QPalette::WindowText, scheme.logText);
    if (pal != palette())
        setPalette(pal);
    if (m_text->palette() != pal)
        m_text->setPalette(pal);
}

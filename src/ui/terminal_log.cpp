#include "ui/terminal_log.h"

#include "ui/icons.h"
#include "ui/log_text_view.h"
#include "ui/notice_bar.h"
#include "ui/theme.h"
#include "ui/title_bar.h"
#include "viewmodels/command_view_model.h"

#include <QClipboard>
#include <QEvent>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <numeric>
#include <vector>

namespace {

// The length of the UTF-8 form of `text`, written to `out` too unless it is null. An unpaired
// surrogate becomes '?'.
qsizetype encodeUtf8(QStringView text, char *out)
{
    qsizetype length = 0;
    const qsizetype size = text.size();
    const char16_t *s = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = s[i];
        if (c < 0x80) {
            if (out)
                out[length] = char(c);
            ++length;
            continue;
        }
        if (c < 0x800) {
            if (out) {
                out[length] = char(0xC0 | (c >> 6));
                out[length + 1] = char(0x80 | (c & 0x3F));
            }
            length += 2;
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(s[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), s[++i]);
            if (out) {
                out[length] = char(0xF0 | (c >> 18));
                out[length + 1] = char(0x80 | ((c >> 12) & 0x3F));
                out[length + 2] = char(0x80 | ((c >> 6) & 0x3F));
                out[length + 3] = char(0x80 | (c & 0x3F));
            }
            length += 4;
            continue;
        }
        if (QChar::isSurrogate(c)) { // as QString::toUtf8 writes it, so small and large logs agree
            if (out)
                out[length] = '?';
            ++length;
            continue;
        }
        if (out) {
            out[length] = char(0xE0 | (c >> 12));
            out[length + 1] = char(0x80 | ((c >> 6) & 0x3F));
            out[length + 2] = char(0x80 | (c & 0x3F));
        }
        length += 3;
    }
    return length;
}

// The log text as UTF-8, worked out in parts on all cores: a large log would otherwise hold the
// UI thread for most of a second.
QByteArray toUtf8(const QString &text)
{
    constexpr qsizetype kPartChars = qsizetype(1) << 20;
    const qsizetype parts = std::clamp<qsizetype>(text.size() / kPartChars, 1,
                                                  std::max(1, QThreadPool::globalInstance()->maxThreadCount()));
    if (parts == 1)
        return text.toUtf8();
    std::vector<qsizetype> starts(std::size_t(parts + 1), text.size());
    for (qsizetype k = 0; k < parts; ++k) {
        qsizetype start = text.size() / parts * k;
        if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate())
            ++start; // a pair stays in one part
        starts[std::size_t(k)] = start;
    }
    const auto part = [&](std::size_t k) { return QStringView(text).sliced(starts[k], starts[k + 1] - starts[k]); };
    std::vector<std::size_t> indexes(static_cast<std::size_t>(parts));
    std::iota(indexes.begin(), indexes.end(), std::size_t(0));
    std::vector<qsizetype> lengths(indexes.size());
    QtConcurrent::blockingMap(indexes, [&](std::size_t k) { lengths[k] = encodeUtf8(part(k), nullptr); });
    std::vector<qsizetype> offsets(indexes.size(), 0);
    std::partial_sum(lengths.begin(), lengths.end() - 1, offsets.begin() + 1);
    QByteArray out = LogTextView::textBuffer(offsets.back() + lengths.back());
    char *data = out.data();
    QtConcurrent::blockingMap(indexes, [&](std::size_t k) { encodeUtf8(part(k), data + offsets[k]); });
    return out;
}

} // namespace

TerminalLog::TerminalLog(CommandViewModel *model, QWidget *parent)
    : QFrame(parent), m_model(model), m_text(new LogTextView(this)),
      m_copy(makeIconButton(Icons::icon(Icons::Glyph::ContentCopy, Icons::Tone::White), tr("Copy to clipboard"), this))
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
    showText(m_model->logText());
}

void TerminalLog::showText(const QString &logText)
{
    // The same text again, most often the very same shared string: nothing to do.
    if (logText.size() == m_shown.size() && (logText.constData() == m_shown.constData() || logText == m_shown))
        return;
    m_shown = logText;
    const quint64 change = ++m_changes;
    // The view keeps the place the user scrolled to, as far as the new text reaches.
    if (logText.size() <= kBackgroundChars) {
        m_converting = false;
        m_text->setText(toUtf8(logText));
        return;
    }
    // A large text is converted off the UI thread; the panel shows what it showed until then.
    m_converting = true;
    auto *watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, change] {
        watcher->deleteLater();
        if (change != m_changes)
            return; // a later text took its place
        m_converting = false;
        m_text->setText(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([text = logText] { return toUtf8(text); }));
}

void TerminalLog::copyToClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->setText(m_shown, QClipboard::Clipboard);
    if (clipboard->text(QClipboard::Clipboard) != m_shown)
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

/*
 * Shows one short-lived message bar per host widget, centred at the host's bottom and hidden by a
 * single-shot timer, by a click on the bar, or by its action button. show finds the host through
 * hostOf, reuses the bar among the host's direct children or creates one, and swaps in the new
 * text and optional action. It then sizes, shows and raises the bar and restarts the timer. The
 * action sits in m_action, paired with a connection in m_actionOwner to the context's destroyed
 * signal; dropAction clears both, and runAction takes the action out before running it. The bar
 * filters its host's events so that a resize places it again.
 */
#include "ui/notice_bar.h"

#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <utility>

QWidget *NoticeBar::hostOf(QWidget *context)
{
    QWidget *host = nullptr;
    // The loop never stops early, so host ends as the outermost marked ancestor, not the nearest;
    // context itself is checked too.
    for (QWidget *w = context; w; w = w->parentWidget()) {
        if (w->property("noticeHost").toBool())
            host = w;
    }
    // With no marked ancestor the context's window is used; a null context gives null.
    return host ? host : (context ? context->window() : nullptr);
}

NoticeBar *NoticeBar::find(QWidget *context)
{
    QWidget *host = hostOf(context);
    // Only direct children named "noticeBar" count, which are the name and parent the constructor
    // gives every bar.
    return host ? host->findChild<NoticeBar *>(QStringLiteral("noticeBar"), Qt::FindDirectChildrenOnly) : nullptr;
}

NoticeBar *NoticeBar::show(QWidget *context, const QString &text, std::chrono::milliseconds duration,
                           const QString &actionText, std::function<void()> action)
{
    QWidget *host = hostOf(context);
    if (!host)
        return nullptr;
    NoticeBar *bar = find(context);
    if (!bar)
        bar = new NoticeBar(host);
    bar->m_label->setText(text);
    // Cut first, so the destruction of the previous action's context cannot clear the action set
    // below.
    QObject::disconnect(bar->m_actionOwner);
    bar->m_action = std::move(action);
    bar->m_actionButton->setText(actionText);
    bar->m_actionButton->setAccessibleName(actionText);
    bar->m_actionButton->setVisible(bool(bar->m_action));
    // The right margin is 8 instead of 16 when the button is shown.
    bar->layout()->setContentsMargins(16, 12, bar->m_action ? 8 : 16, 12);
    if (bar->m_action)
        bar->m_actionOwner = connect(context, &QObject::destroyed, bar, &NoticeBar::dropAction);
    // Placed after the button's visibility is set, because place adds the button's width only when
    // it is not hidden.
    bar->place();
    bar->QWidget::show();
    bar->raise();
    // Restarting on a reused bar gives the new text its full duration.
    bar->m_timer.start(duration);
    return bar;
}

NoticeBar::NoticeBar(QWidget *host) : QWidget(host), m_label(new QLabel(this)), m_actionButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("noticeBar"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_label->setObjectName(QStringLiteral("noticeText"));
    m_label->setWordWrap(true);
    // Plain text, so the notice's text is shown as given and never read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_actionButton->setObjectName(QStringLiteral("noticeAction"));
    m_actionButton->setCursor(Qt::PointingHandCursor);
    m_actionButton->hide();
    connect(m_actionButton, &QPushButton::clicked, this, &NoticeBar::runAction);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_actionButton);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        hide();
        dropAction(); // what it would undo may be gone by now
    });
    // Lets eventFilter see the host's resizes.
    host->installEventFilter(this);
    hide();
}

QString NoticeBar::text() const
{
    return m_label->text();
}

void NoticeBar::place()
{
    QWidget *host = parentWidget();
    const ColorScheme &scheme = Theme::current();
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, scheme.inverseOnSurface);
    m_label->setPalette(pal);

    const int margin = 16;
    const int maxWidth = std::max(120, std::min(640, host->width() - 2 * margin));
    // 32 plus 4 covers the layout's side margins and a little slack. Example: text 200 px gives
    // 236, and with a 100 px button 344. On an 800 px host maxWidth is 640 and the width clamps to
    // 344. On a 300 px host maxWidth is 268, which is both bounds, so the width is 268.
    int textWidth = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 32 + 4;
    if (!m_actionButton->isHidden())
        textWidth += m_actionButton->sizeHint().width() + 8;
    const int width = std::clamp(textWidth, std::min(344, maxWidth), maxWidth);
    // With word wrap the layout reports the height at that width; when it gives none, the size
    // hint is used.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    // Centred across the host, 16 px above its bottom edge.
    setGeometry((host->width() - width) / 2, host->height() - height - margin, width, height);
}

bool NoticeBar::eventFilter(QObject *watched, QEvent *event)
{
    // A hidden bar is not moved; show places it again before showing it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

void NoticeBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path, Theme::current().inverseSurface);
}

void NoticeBar::mousePressEvent(QMouseEvent *)
{
    // The action is not cleared here; the next show or the context's destruction replaces or drops
    // it.
    m_timer.stop();
    hide();
}

void NoticeBar::dropAction()
{
    QObject::disconnect(m_actionOwner);
    m_action = {};
    m_actionButton->hide();
    // Placed again so the bar narrows once the button is gone.
    if (isVisible())
        place();
}

void NoticeBar::runAction()
{
    // Taken first: the action may show a new notice with an action of its own.
    std::function<void()> action = std::exchange(m_action, {});
    // Stopped and hidden before the action runs, so a notice the action shows through show appears
    // with its own timer.
    m_timer.stop();
    hide();
    if (action)
        action();
}

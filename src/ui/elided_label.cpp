/*
 * Draws a QLabel's single line cut at the right with an ellipsis so that it fits the contents
 * rectangle, and makes the label's minimum width that of the minimum text rather than the whole
 * text. shownText does the cutting for both painting and the tooltip decision, so what is painted
 * and whether a tooltip appears always agree.
 */
#include "ui/elided_label.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

ElidedLabel::ElidedLabel(QWidget *parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // paintEvent draws text() as plain characters and never wraps, so QLabel's own layout and size
    // hints are kept in step with what is actually painted.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setMinimumText(const QString &text)
{
    m_minimumText = text;
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // Only the width gives way: the minimum text's advance plus the side margins. The height stays
    // QLabel's own.
    return {fontMetrics().horizontalAdvance(m_minimumText) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

bool ElidedLabel::event(QEvent *event)
{
    // The whole text as the tooltip, only while it is cut; an explicit tooltip wins.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString shown = shownText();
        if (shown != text())
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

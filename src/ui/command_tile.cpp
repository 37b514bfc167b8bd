/*
 * A clickable row showing one command line, elided to fit, with room for one widget at its right
 * end. It is a button built on QAbstractButton, holding a plain-text monospace label in a
 * horizontal row. The optional trailing widget is appended to the same row after the label. Each
 * resize shortens the label to its new width and shows the full line as a tooltip only when it was
 * cut. Hover and press tint a rounded shape and focus outlines it, all drawn in paintEvent from
 * the current theme. Return and Enter click the tile the way Space does.
 */
#include "ui/command_tile.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

CommandTile::CommandTile(const QString &commandLine, QWidget *parent)
    : QAbstractButton(parent), m_commandLine(commandLine), m_label(new QLabel(this)), m_row(new QHBoxLayout(this))
{
    setProperty("role", QStringLiteral("tile"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(commandLine);
    // The label only draws; clicks on it belong to the tile.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setTextFormat(Qt::PlainText);
    QFont mono = m_label->font();
    mono.setFamilies({QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    m_label->setFont(mono);
    // An ignored horizontal policy lets the label shrink below its text width, so elide() shortens
    // the text instead of the tile growing to fit it.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_row->setContentsMargins(16, 4, 8, 4);
    m_row->setSpacing(8);
    m_row->addWidget(m_label, 1);
    m_label->setText(commandLine);
}

void CommandTile::setTrailing(QWidget *widget)
{
    // Only one trailing widget is kept: the previous one is scheduled for deletion, which also
    // takes it out of the row. A null widget just drops the old one.
    if (m_trailing)
        m_trailing->deleteLater();
    m_trailing = widget;
    if (widget)
        m_row->addWidget(widget);
}

QSize CommandTile::sizeHint() const
{
    // The height is at least 48 even when the row asks for less. The width of 200 is only a
    // preference, since the Expanding policy lets the tile take more.
    return {200, std::max(48, m_row->sizeHint().height())};
}

QSize CommandTile::minimumSizeHint() const
{
    // The small minimum width lets the tile narrow far, with the label elided to match; the height
    // stays that of sizeHint.
    return {80, sizeHint().height()};
}

void CommandTile::elide()
{
    // This reads the label's width after the layout has placed it, which is why resizeEvent calls
    // the base class first.
    const QString shown = m_label->fontMetrics().elidedText(m_commandLine, Qt::ElideRight, m_label->width());
    if (shown != m_label->text())
        m_label->setText(shown);
    // An empty tooltip removes it, so the full line is offered only when the shown text was cut.
    setToolTip(shown == m_commandLine ? QString() : m_commandLine);
}

void CommandTile::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    elide();
}

void CommandTile::keyPressEvent(QKeyEvent *event)
{
    // QAbstractButton already clicks on Space; Return and Enter are added here and are not passed
    // on.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CommandTile::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CommandTile::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CommandTile::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The shape is inset by one pixel so the 2-pixel focus pen is not clipped at the widget's
    // edges.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    if (m_hovered || isDown()) {
        QColor tint = scheme.onSurface;
        // Pressing gives a stronger tint than hovering (0.12 against 0.08 alpha) over the same
        // colour.
        tint.setAlphaF(isDown() ? 0.12f : 0.08f);
        painter.fillPath(path, tint);
    }
    if (hasFocus()) {
        painter.setPen(QPen(scheme.primary, 2));
        painter.drawPath(path);
    }
}

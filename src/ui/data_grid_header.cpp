/*
 * Draws a horizontal column header in which each wide enough section carries a small menu button
 * at its right end, a self-drawn sort arrow after its title, and a highlighted button when the
 * column is filtered. The button's geometry comes from buttonWidth through buttonRectIn,
 * menuButtonRect and buttonSectionAt, so painting and hit testing use the same rectangle. A left
 * press on a button emits menuRequested and sets m_swallowRelease so that the matching release
 * skips QHeaderView. A right click on a section emits the same signal at the cursor.
 * setFilteredColumns stores the list that painting reads.
 */
#include "ui/data_grid_header.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>

DataGridHeader::DataGridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(true);
    setSortIndicatorShown(true);
    setSortIndicatorClearable(true); // a third click returns to the table's own order
    // Section -1 means no column starts sorted, so sortArrow returns empty for every column until
    // the first click.
    setSortIndicator(-1, Qt::AscendingOrder);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

int DataGridHeader::buttonWidth() const
{
    // The button is as wide as one line of the header font, so it scales with the font: a 16 px
    // line gives a 16 px button.
    return fontMetrics().height();
}

QRect DataGridHeader::buttonRectIn(const QRect &section) const
{
    const int w = buttonWidth();
    // A section narrower than three buttons gets none: with w = 16, anything under 48 px returns
    // an empty rect, which painting skips and which contains no point for hit tests.
    if (section.width() < 3 * w)
        return {};
    // For a section spanning x 100 to 199 with w = 16, the button spans 182 to 197, leaving a
    // small gap to the right edge and 3 px above and below.
    return QRect(section.right() - w - 1, section.top() + 3, w, section.height() - 6);
}

QRect DataGridHeader::menuButtonRect(int logicalIndex) const
{
    if (logicalIndex < 0 || logicalIndex >= count() || isSectionHidden(logicalIndex))
        return {};
    // The section rect uses the viewport position, so scrolling and moved sections are accounted
    // for, and it covers the full header height.
    return buttonRectIn(QRect(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height()));
}

int DataGridHeader::buttonSectionAt(const QPoint &pos) const
{
    const int section = logicalIndexAt(pos);
    // Empty header area past the last section gives -1 from logicalIndexAt, and so no button.
    return section >= 0 && menuButtonRect(section).contains(pos) ? section : -1;
}

void DataGridHeader::setFilteredColumns(QList<int> columns)
{
    m_filtered = std::move(columns);
    // paintSection reads m_filtered, so the viewport is repainted to show the new state at once.
    viewport()->update();
}

QString DataGridHeader::sortArrow(int logicalIndex) const
{
    // Empty when the indicator is hidden, when it was cleared to section -1, or when another
    // column is the sorted one.
    if (!isSortIndicatorShown() || logicalIndex < 0 || sortIndicatorSection() != logicalIndex)
        return {};
    return sortIndicatorOrder() == Qt::AscendingOrder ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC");
}

void DataGridHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const QRect button = buttonRectIn(rect);
    QStyleOptionHeader option;
    initStyleOption(&option);
    initStyleOptionForIndex(&option, logicalIndex);
    option.rect = rect;
    // The style's own indicator points the other way round for ascending; this header draws its
    // own arrow instead.
    option.sortIndicator = QStyleOptionHeader::None;
    const QString arrow = sortArrow(logicalIndex);
    QFont arrowFont = font();
    // Fonts set in pixels report a point size of -1, so their pixel size shrinks instead: 12 pt
    // gives 9 pt, 16 px gives 12 px, and tiny fonts stay at 6 px or more.
    if (arrowFont.pointSizeF() > 0)
        arrowFont.setPointSizeF(arrowFont.pointSizeF() * 0.75);
    else
        arrowFont.setPixelSize(std::max(6, arrowFont.pixelSize() * 3 / 4));
    // The arrow's slot is its advance plus 6 px of padding, and zero when the column is not
    // sorted, so unsorted titles keep their full width.
    const int arrowWidth = arrow.isEmpty() ? 0 : QFontMetrics(arrowFont).horizontalAdvance(arrow) + 6;

    painter->save();
    // The whole section's background, then the title and the arrow left of the button.
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    QStyleOptionHeader label = option;
    const int labelRight = button.isEmpty() ? rect.right() : button.left() - 2;
    // The title stops 2 px left of the button and leaves room for the arrow. For a section from
    // 100 to 199, a button at 182 and a 14 px slot, it spans 100 to 166.
    label.rect = QRect(rect.left(), rect.top(), labelRight - rect.left() + 1 - arrowWidth, rect.height());
    const QRect textRect = style()->subElementRect(QStyle::SE_HeaderLabel, &label, this);
    // Eliding to 4 px less than the label's text rect keeps a long title clear of the arrow slot.
    label.text = label.fontMetrics.elidedText(label.text, textElideMode(), textRect.width() - 4);
    style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    if (!arrow.isEmpty()) {
        // The arrow follows the drawn, possibly elided text with a 4 px gap, but starts no later
        // than the label rect's right edge.
        const int textEnd = std::min(textRect.left() + label.fontMetrics.horizontalAdvance(label.text) + 4,
                                     label.rect.right());
        painter->setFont(arrowFont);
        painter->setPen(palette().color(QPalette::Highlight));
        painter->drawText(QRect(textEnd, rect.top(), arrowWidth, rect.height()), Qt::AlignCenter, arrow);
    }
    painter->restore();
    if (button.isEmpty())
        return;

    const bool filtered = m_filtered.contains(logicalIndex);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(palette().color(QPalette::Mid));
    painter->setBrush(palette().color(filtered ? QPalette::Highlight : QPalette::Button));
    // Moving each edge in by half a pixel puts the antialiased 1 px outline on pixel centres
    // inside the button.
    painter->drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    QStyleOption menuArrow;
    menuArrow.initFrom(this);
    menuArrow.rect = button.adjusted(3, 3, -3, -3);
    // On the highlight fill the arrow takes the highlighted-text colour so it stays readable.
    if (filtered)
        menuArrow.palette.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &menuArrow, painter, this);
    painter->restore();
}

QSize DataGridHeader::sectionSizeFromContents(int logicalIndex) const
{
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    // A column sized to its contents also reserves the button plus 4 px beside its title.
    size.rwidth() += buttonWidth() + 4;
    return size;
}

void DataGridHeader::mousePressEvent(QMouseEvent *event)
{
    // Cleared on every press, so a flag left over from an earlier button press cannot swallow this
    // press's release.
    m_swallowRelease = false;
    // Only a left click on a button is taken here. Other mouse buttons and the rest of the section
    // reach QHeaderView for sorting, moving and resizing.
    const int section = event->button() == Qt::LeftButton ? buttonSectionAt(event->position().toPoint()) : -1;
    if (section < 0) {
        QHeaderView::mousePressEvent(event);
        return;
    }
    // The button opens the menu instead of sorting or starting a drag.
    m_swallowRelease = true;
    event->accept();
    // The menu is anchored at the button's bottom-left corner, in global coordinates, so it opens
    // below the button.
    emit menuRequested(section, mapToGlobal(menuButtonRect(section).bottomLeft()));
}

void DataGridHeader::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the release paired with a button press is consumed, so QHeaderView does not handle a
    // release whose press it never saw.
    if (m_swallowRelease) {
        m_swallowRelease = false;
        event->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

void DataGridHeader::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click on a button is consumed, so a quick second click on it does not reach
    // QHeaderView's double-click handling.
    if (buttonSectionAt(event->position().toPoint()) >= 0) {
        event->accept();
        return;
    }
    QHeaderView::mouseDoubleClickEvent(event);
}

void DataGridHeader::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click anywhere on a section asks for that column's menu at the cursor. Only empty
    // header area falls back to the default handling.
    const int section = logicalIndexAt(event->pos());
    if (section < 0) {
        QHeaderView::contextMenuEvent(event);
        return;
    }
    event->accept();
    emit menuRequested(section, event->globalPos());
}

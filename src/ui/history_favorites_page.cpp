/*
 * Shows the command history and the favourites as two list views behind a tab bar, each fed by a
 * CommandLinesModel and painted by CommandLineDelegate. build runs on each change signal of the
 * CommandViewModel and resets only the lists whose contents differ, keeping each list's current
 * row and scroll position. Clicks and keys reach act through the page's event filter on each view
 * and its viewport. A click counts only when press and release fall on the same row. On a
 * Favorites line, the trailing icon area removes the line; anywhere else, the line is run. choose
 * runs the command and asks the screen to close.
 */
#include "ui/history_favorites_page.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/title_bar.h"
#include "viewmodels/command_view_model.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolTip>
#include <QVBoxLayout>

// The command lines of one tab, with the History tab's favourite marks.
class CommandLinesModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    const QStringList &lines() const { return m_lines; }

    void reset(QStringList lines, QList<bool> marks)
    {
        beginResetModel();
        m_lines = std::move(lines);
        m_marks = std::move(marks);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat list: any valid parent has no children.
        return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_lines.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return m_lines.at(index.row());
        case HistoryFavoritesPage::FavoriteRole:
            // Rows without a mark, as every row of the Favorites list, which is given no marks,
            // read as not favourite.
            return m_marks.value(index.row(), false);
        default:
            return {};
        }
    }

private:
    QStringList m_lines;
    QList<bool> m_marks;
};

namespace {

constexpr int kLineHeight = 48;
// Enough to fill any window's width; eliding a megabyte-long line on every paint would not be.
constexpr qsizetype kDrawnCharacters = 2000;

QFont monospace(QFont font)
{
    font.setFamilies({QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

QRect textRect(const QRect &line)
{
    // The text stops before the trailing area: 8 pixels of right margin, the 40-pixel icon box and
    // an 8-pixel gap, the same box trailingRect gives. 16 pixels are left free on the left.
    return line.adjusted(16, 0, -(8 + 40 + 8), 0);
}

// One line: the command line elided to the width, then the History tab's star or the
// Favorites tab's delete button, on a rounded tile that tints under the pointer.
class CommandLineDelegate : public QStyledItemDelegate {
public:
    CommandLineDelegate(bool deleteButtons, QObject *parent) : QStyledItemDelegate(parent), m_deleteButtons(deleteButtons)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, kLineHeight}; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ColorScheme &scheme = Theme::current();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        // Inset by one pixel so the 2-pixel focus pen, centred on the path, stays within the
        // item's rectangle.
        tile.addRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 12, 12);
        if (option.state & QStyle::State_MouseOver) {
            QColor tint = scheme.onSurface;
            tint.setAlphaF(0.08f);
            painter->fillPath(tile, tint);
        }
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(scheme.primary, 2));
            painter->drawPath(tile);
        }

        // Only the first kDrawnCharacters are measured and elided.
        const QString line = index.data(Qt::DisplayRole).toString().left(kDrawnCharacters);
        const QFont font = monospace(option.font);
        const QRect text = textRect(option.rect);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          QFontMetrics(font).elidedText(line, Qt::ElideRight, text.width(), Qt::TextSingleLine));

        const QRect trailing = HistoryFavoritesPage::trailingRect(option.rect);
        // The icon pixmap is made at the screen's pixel ratio so it stays sharp; 1 when the
        // painter has no device.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The Favorites list draws a delete button on every line; the History list draws a star
        // only on marked lines.
        if (m_deleteButtons) {
            drawIcon(painter, trailing, Icons::icon(Icons::Glyph::remove, Icons::Tone::danger), dpr);
        } else if (index.data(HistoryFavoritesPage::FavoriteRole).toBool()) {
            drawIcon(painter, trailing, Icons::icon(Icons::Glyph::star, Icons::Tone::favorite), dpr);
        }
        painter->restore();
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        // The whole line where it had to be cut; nothing where it fits.
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString line = index.data(Qt::DisplayRole).toString();
        const QFontMetrics metrics(monospace(option.font));
        const int width = textRect(option.rect).width();
        // A line longer than the drawn prefix counts as cut even when that prefix fits, since the
        // painted text leaves the rest out.
        const bool cut = line.size() > kDrawnCharacters
                         || metrics.elidedText(line, Qt::ElideRight, width, Qt::TextSingleLine) != line;
        // The tooltip shows only over the text, not over the trailing icon.
        if (cut && !textRect(option.rect).contains(event->pos()))
            QToolTip::hideText();
        else if (cut)
            QToolTip::showText(event->globalPos(), line.left(kDrawnCharacters * 2), view->viewport());
        else
            QToolTip::hideText();
        return true;
    }

private:
    static void drawIcon(QPainter *painter, const QRect &box, const QIcon &icon, qreal dpr)
    {
        const QSize size(22, 22);
        const QPixmap pixmap = icon.pixmap(size, dpr);
        // Centres the 22-pixel icon in the box. QRect::center rounds down, so for a 40-pixel box
        // at x it gives x + 19; the icon then starts at x + 9 and ends at x + 30, leaving 9 pixels
        // on each side.
        painter->drawPixmap(QRect(box.center() - QPoint(size.width() / 2 - 1, size.height() / 2 - 1), size), pixmap);
    }

    bool m_deleteButtons;
};

} // namespace

HistoryFavoritesPage::HistoryFavoritesPage(CommandViewModel *model, QWidget *parent)
    : Screen(parent), m_model(model), m_tabs(new QTabBar(this)), m_pages(new QStackedWidget(this)),
      m_historyLines(new CommandLinesModel(this)), m_favoriteLines(new CommandLinesModel(this))
{
    setObjectName(QStringLiteral("historyFavoritesPage"));
    auto *titleBar = new TitleBar(tr("History and Favorites"), true, this);
    connect(titleBar, &TitleBar::backClicked, this, &Screen::closeRequested);

    m_tabs->setObjectName(QStringLiteral("historyTabs"));
    m_tabs->addTab(tr("History"));
    m_tabs->addTab(tr("Favorites"));
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    m_tabs->setDocumentMode(true);
    m_tabs->setFocusPolicy(Qt::StrongFocus);
    m_historyView = makeList(QStringLiteral("historyList"), m_historyLines, false);
    m_favoritesView = makeList(QStringLiteral("favoritesList"), m_favoriteLines, true);
    m_pages->addWidget(m_historyView);
    m_pages->addWidget(m_favoritesView);
    // Tab and stack indexes match because the lists were added in tab order: History first, then
    // Favorites.
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addWidget(m_tabs);
    layout->addWidget(m_pages, 1);

    connect(model, &CommandViewModel::changed, this, &HistoryFavoritesPage::build);
}

QListView *HistoryFavoritesPage::makeList(const QString &name, CommandLinesModel *lines, bool deleteButtons)
{
    auto *view = new QListView(this);
    view->setObjectName(name);
    view->setModel(lines);
    view->setItemDelegate(new CommandLineDelegate(deleteButtons, view));
    // Every line has the same height: the view then lays out a long list without asking each.
    view->setUniformItemSizes(true);
    // Nothing is selected; the current index serves only keyboard movement and act.
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setFrameShape(QFrame::NoFrame);
    view->setSpacing(0);
    // Mouse tracking and WA_Hover give the delegate State_MouseOver, which tints the tile under
    // the pointer.
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->viewport()->setCursor(Qt::PointingHandCursor);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 8px; }"));
    view->setAccessibleName(name == QLatin1String("historyList") ? tr("History") : tr("Favorites"));
    // The filter goes on the view for keys and on the viewport for mouse events, which are
    // delivered to the viewport.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    return view;
}

QRect HistoryFavoritesPage::trailingRect(const QRect &lineRect)
{
    // A 40-pixel square box ending 8 pixels from the right edge and centred vertically; the + 1
    // undoes QRect::right being left + width - 1. Example: a line spanning x 0..399 gets a box at
    // 352..391, with pixels 392..399 free.
    return {lineRect.right() - 8 - 40 + 1, lineRect.center().y() - 20 + 1, 40, 40};
}

void HistoryFavoritesPage::build()
{
    const CommandHistory &history = m_model->history();
    // The History lines carry the favourite marks, so they depend on both lists. Comparing
    // lists that share their data costs nothing; a toggle changes the length.
    const bool favoritesChanged = !m_built || history.favorites() != m_shownFavorites;
    // A favourites change forces the History list's rebuild too, because its star marks come from
    // the favourites.
    const bool historyChanged = favoritesChanged || history.history() != m_shownHistory;
    // m_built makes the first call build both lists, even when the lists still equal the empty
    // ones remembered so far.
    m_built = true;
    m_shownHistory = history.history();
    m_shownFavorites = history.favorites();
    if (historyChanged) {
        QList<bool> marks;
        marks.reserve(m_shownHistory.size());
        for (const QString &line : std::as_const(m_shownHistory))
            marks.append(history.isFavorite(line));
        showLines(m_historyView, m_historyLines, m_shownHistory, std::move(marks));
    }
    if (favoritesChanged)
        showLines(m_favoritesView, m_favoriteLines, m_shownFavorites, {});
}

void HistoryFavoritesPage::showLines(QListView *view, CommandLinesModel *lines, QStringList shown, QList<bool> marks)
{
    // The place of the keyboard focus and the scroll position survive the new list.
    const bool hadFocus = view->hasFocus();
    const int currentRow = view->currentIndex().row();
    const int scroll = view->verticalScrollBar()->value();
    lines->reset(std::move(shown), std::move(marks));
    // The old current row is clamped to the new last row. Example: row 5 of 6, and the list now
    // holds 5 lines, gives row 4.
    if (currentRow >= 0 && lines->rowCount() > 0)
        view->setCurrentIndex(lines->index(std::min(currentRow, lines->rowCount() - 1)));
    // The scroll position read before the reset is set back on the new list.
    view->verticalScrollBar()->setValue(scroll);
    // An empty list has no line to hold the focus, so the focus moves to the tab bar.
    if (hadFocus && lines->rowCount() == 0)
        m_tabs->setFocus();
}

bool HistoryFavoritesPage::eventFilter(QObject *watched, QEvent *event)
{
    QListView *view = nullptr;
    for (QListView *candidate : {m_historyView, m_favoritesView}) {
        if (watched == candidate || watched == candidate->viewport())
            view = candidate;
    }
    if (!view)
        return Screen::eventFilter(watched, event);

    if (watched == view->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // Only a left press remembers a row. Other buttons store -1, so their release acts on
            // nothing.
            m_pressedRow = mouse->button() == Qt::LeftButton ? view->indexAt(mouse->position().toPoint()).row() : -1;
            break;
        }
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const QPoint point = mouse->position().toPoint();
            const QModelIndex index = view->indexAt(point);
            // Cleared on every release, so a later release cannot pair with an older press.
            const int pressed = std::exchange(m_pressedRow, -1);
            if (mouse->button() == Qt::LeftButton && index.isValid() && index.row() == pressed) {
                act(view, index.row(), trailingRect(view->visualRect(index)).contains(point));
                // Consumed so that the view does not handle the click as well.
                return true;
            }
            break;
        }
        default:
            break;
        }
        // Every other viewport event goes on to the view unchanged.
        return false;
    }

    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int row = view->currentIndex().row();
        // Only unmodified keys act, and only when the list has a current row.
        if (row >= 0 && key->modifiers() == Qt::NoModifier) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
                act(view, row, false);
                return true;
            }
            // Delete works only in Favorites, where it removes the current line as the trailing
            // button would.
            if (view == m_favoritesView && key->key() == Qt::Key_Delete) {
                act(view, row, true);
                return true;
            }
        }
    }
    return false;
}

void HistoryFavoritesPage::act(QListView *view, int row, bool onTrailing)
{
    const CommandLinesModel *lines = view == m_favoritesView ? m_favoriteLines : m_historyLines;
    // The row may be -1 or beyond the end of the list, for a row the click or key no longer finds.
    if (row < 0 || row >= lines->rowCount())
        return;
    const QString line = lines->lines().at(row);
    if (view == m_favoritesView && onTrailing)
        removeFavorite(line);
    else
        choose(line);
}

QWidget *HistoryFavoritesPage::initialFocus()
{
    return m_tabs;
}

void HistoryFavoritesPage::choose(const QString &commandLine)
{
    // After the first call, later calls return at once, so a second click or key before the screen
    // closes runs nothing.
    if (m_leaving)
        return;
    m_leaving = true;
    m_model->commandText()->setText(commandLine);
    m_model->executeCommand();
    emit closeRequested();
}

void HistoryFavoritesPage::removeFavorite(const QString &commandLine)
{
    // A line that is no longer a favourite, for instance one pressed again before the list
    // redraws, is ignored.
    if (!m_model->history().isFavorite(commandLine))
        return;
    m_model->removeFavorite(commandLine); // not waited for
    // Show the removal now: if the write fails there is no notification, and a line left
    // standing would re-add the favourite on a second press.
    build();
}

#include "ui/history_favorites_page.h"

#include "ui/command_tile.h"
#include "ui/icons.h"
#include "ui/title_bar.h"
#include "viewmodels/command_view_model.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

HistoryFavoritesPage::HistoryFavoritesPage(CommandViewModel *model, QWidget *parent)
    : Screen(parent), m_model(model), m_tabs(new QTabBar(this)), m_pages(new QStackedWidget(this))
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
    m_history = makeList(QStringLiteral("historyList"));
    m_favorites = makeList(QStringLiteral("favoritesList"));
    m_pages->addWidget(m_history.area);
    m_pages->addWidget(m_favorites.area);
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addWidget(m_tabs);
    layout->addWidget(m_pages, 1);

    connect(model, &CommandViewModel::changed, this, &HistoryFavoritesPage::build);
}

HistoryFavoritesPage::List HistoryFavoritesPage::makeList(const QString &name)
{
    List list;
    list.area = new QScrollArea(this);
    list.area->setObjectName(name);
    list.area->setWidgetResizable(true);
    list.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.area->setFrameShape(QFrame::NoFrame);
    list.content = new QWidget(list.area);
    list.layout = new QVBoxLayout(list.content);
    list.layout->setContentsMargins(8, 8, 8, 8);
    list.layout->setSpacing(0);
    list.layout->addStretch(1);
    list.area->setWidget(list.content);
    return list;
}

QList<CommandTile *> HistoryFavoritesPage::tilesOf(const List &list)
{
    QList<CommandTile *> tiles;
    for (int i = 0; i < list.layout->count(); ++i) {
        if (auto *tile = qobject_cast<CommandTile *>(list.layout->itemAt(i)->widget()))
            tiles.append(tile);
    }
    return tiles;
}

QList<CommandTile *> HistoryFavoritesPage::historyTiles() const
{
    return tilesOf(m_history);
}

QList<CommandTile *> HistoryFavoritesPage::favoriteTiles() const
{
    return tilesOf(m_favorites);
}

void HistoryFavoritesPage::build()
{
    const CommandHistory &history = m_model->history();
    // The History lines carry the favourite marks, so they depend on both lists.
    const bool historyChanged = !m_built || history.history() != m_shownHistory || history.favorites() != m_shownFavorites;
    const bool favoritesChanged = !m_built || history.favorites() != m_shownFavorites;
    m_built = true;
    m_shownHistory = history.history();
    m_shownFavorites = history.favorites();
    if (historyChanged)
        fill(m_history, m_shownHistory, false);
    if (favoritesChanged)
        fill(m_favorites, m_shownFavorites, true);
}

void HistoryFavoritesPage::fill(List &list, const QStringList &lines, bool favoritesTab)
{
    // Where the keyboard focus was, so it can stay at the same place in the new list.
    int focusRow = -1;
    bool focusOnTrailing = false;
    const QList<CommandTile *> old = tilesOf(list);
    if (QWidget *focus = QApplication::focusWidget(); focus && list.content->isAncestorOf(focus)) {
        for (int i = 0; i < old.size(); ++i) {
            if (old[i] == focus || old[i]->isAncestorOf(focus)) {
                focusRow = i;
                focusOnTrailing = old[i] != focus;
            }
        }
    }
    const int scroll = list.area->verticalScrollBar()->value();

    for (CommandTile *tile : old) {
        list.layout->removeWidget(tile);
        tile->hide();
        // Later: the delete button that was pressed may belong to this tile.
        tile->deleteLater();
    }
    QList<CommandTile *> tiles;
    for (const QString &line : lines) {
        auto *tile = new CommandTile(line, list.content);
        if (favoritesTab) {
            QToolButton *remove = makeIconButton(Icons::icon(Icons::Glyph::Delete, Icons::Tone::Danger), QString(), tile);
            remove->setObjectName(QStringLiteral("deleteButton"));
            remove->setAccessibleName(tr("Remove from favorites"));
            connect(remove, &QToolButton::clicked, this, [this, line] { removeFavorite(line); });
            tile->setTrailing(remove);
        } else if (m_model->history().isFavorite(line)) {
            auto *star = new QLabel(tile);
            star->setObjectName(QStringLiteral("favoriteMark"));
            star->setPixmap(Icons::icon(Icons::Glyph::Star, Icons::Tone::Favorite).pixmap(QSize(22, 22), devicePixelRatioF()));
            star->setFixedSize(40, 40);
            star->setAlignment(Qt::AlignCenter);
            star->setAttribute(Qt::WA_TransparentForMouseEvents);
            tile->setTrailing(star);
        }
        connect(tile, &CommandTile::clicked, this, [this, line] { choose(line); });
        list.layout->insertWidget(list.layout->count() - 1, tile);
        tile->show();
        tiles.append(tile);
    }
    list.area->verticalScrollBar()->setValue(scroll);

    if (focusRow >= 0) {
        if (tiles.isEmpty()) {
            m_tabs->setFocus();
        } else {
            CommandTile *tile = tiles[std::min<qsizetype>(focusRow, tiles.size() - 1)];
            QWidget *target = focusOnTrailing && tile->trailing() && tile->trailing()->focusPolicy() != Qt::NoFocus
                                  ? tile->trailing()
                                  : tile;
            target->setFocus();
        }
    }
}

QWidget *HistoryFavoritesPage::initialFocus()
{
    return m_tabs;
}

void HistoryFavoritesPage::choose(const QString &commandLine)
{
    if (m_leaving)
        return;
    m_leaving = true;
    m_model->commandText()->setText(commandLine);
    m_model->executeCommand();
    emit closeRequested();
}

void HistoryFavoritesPage::removeFavorite(const QString &commandLine)
{
    CommandHistory &history = m_model->history();
    if (!history.isFavorite(commandLine))
        return;
    history.toggleFavorite(commandLine);
    // Show the removal now: if the write fails there is no notification, and a line left
    // standing would re-add the favourite on a second press.
    build();
    m_model->saveHistory();
}

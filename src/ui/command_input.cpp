/*
 * Builds the command bar and keeps it in step with the view model in both directions. User edits
 * reach the model through textEdited, and model text comes back through textChanged and build(),
 * each guarded by a text comparison so neither side echoes the other. The star button and the
 * floating caption are placed by hand over the field, and the event filter re-places them whenever
 * the field moves or resizes. Watch and "Show changes" run as coroutines that await a dialog or
 * the model, and check through a QPointer that the widget still exists before acting on the
 * result.
 */
#include "ui/command_input.h"

#include "ui/icons.h"
#include "ui/interval_dialog.h"
#include "ui/notice_bar.h"
#include "viewmodels/command_view_model.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

#include <QCoroSignal>

#include <algorithm>
#include <limits>

namespace {
// The "variant" property picks the button's look; setVariant changes it later.
QPushButton *makeButton(const QString &text, const QString &variant, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("variant", variant);
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A changed dynamic property does not restyle a widget until it is repolished; returning early on
// an equal value keeps repeated build() calls from repolishing for nothing.
void setVariant(QWidget *widget, const QString &variant)
{
    if (widget->property("variant").toString() == variant)
        return;
    widget->setProperty("variant", variant);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
} // namespace

CommandInput::CommandInput(CommandViewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_field(new QLineEdit(this)), m_label(new QLabel(tr("Enter Command"), this)),
      m_runButton(makeButton(tr("Run"), QStringLiteral("filled"), this)),
      m_watchButton(makeButton(tr("Watch"), QStringLiteral("filled"), this)),
      m_showChanges(new QCheckBox(tr("Show changes"), this))
{
    setObjectName(QStringLiteral("commandInput"));
    m_field->setObjectName(QStringLiteral("commandField"));
    m_field->setPlaceholderText(tr("Enter Command"));
    m_field->setAccessibleName(tr("Enter Command"));
    m_field->setClearButtonEnabled(false);
    // The default maximum (32767) would cut a long pasted line without a word; the system's
    // argument limit is what bounds a run.
    m_field->setMaxLength(std::numeric_limits<int>::max());
    // The field starts with the model's text; the connections below keep the two in step
    // afterwards.
    m_field->setText(model->commandText()->text());
    QFont mono = m_field->font();
    mono.setFamilies({QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    m_field->setFont(mono);

    m_label->setObjectName(QStringLiteral("commandLabel"));
    m_label->setProperty("role", QStringLiteral("floatingLabel"));
    // Clicks on the caption pass through to the field under it.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The caption paints its own background, so the field's top border does not show through its
    // text.
    m_label->setAutoFillBackground(true);
    m_label->hide();
    m_field->installEventFilter(this);
    // textChanged rather than textEdited, so the caption also follows text that was set from the
    // model.
    connect(m_field, &QLineEdit::textChanged, this, &CommandInput::placeLabel);

    // A button of its own inside the field rather than the field's action: the field's action
    // buttons take no focus, and the star must be reachable with Tab and pressed with Space.
    m_star = new QAction(Icons::icon(Icons::Glyph::starBorder), QString(), m_field);
    m_star->setObjectName(QStringLiteral("favoriteAction"));
    // A child of the field, so it lies over the field and moves with it; placeStar() sizes and
    // places it.
    m_starButton = new QToolButton(m_field);
    m_starButton->setObjectName(QStringLiteral("favoriteButton"));
    // The button shows the action's icon and triggers it, so a click or Space reaches
    // toggleFavorite() through the action.
    m_starButton->setDefaultAction(m_star);
    m_starButton->setIconSize(QSize(20, 20));
    m_starButton->setFocusPolicy(Qt::TabFocus); // a click leaves the focus in the field
    m_starButton->setCursor(Qt::ArrowCursor);
    m_starButton->setAutoRaise(true);

    m_runButton->setObjectName(QStringLiteral("runButton"));
    m_runButton->setIcon(Icons::icon(Icons::Glyph::playArrow, Icons::Tone::onPrimary));
    m_watchButton->setObjectName(QStringLiteral("watchButton"));
    m_showChanges->setObjectName(QStringLiteral("showChanges"));
    m_showChanges->setToolTip(tr("Mark what each tick of a watch added, removed or changed"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    row->addWidget(m_field, 1);
    row->addWidget(m_runButton);
    row->addWidget(m_watchButton);
    row->addWidget(m_showChanges);
    // The star sits between the field and Run in the Tab order, where it shows.
    setTabOrder(m_field, m_starButton);
    setTabOrder(m_starButton, m_runButton);

    // Widget -> view model: intent only.
    connect(m_field, &QLineEdit::textEdited, model->commandText(), &TextModel::setText);
    // Enter runs even while a run is in progress; only the Run button waits.
    connect(m_field, &QLineEdit::returnPressed, model, [model] { model->executeCommand(); });
    connect(m_star, &QAction::triggered, model, [model] { model->toggleFavorite(); });
    connect(m_runButton, &QPushButton::clicked, model, [model] { model->executeCommand(); });
    // The one button toggles: while a watch runs it stops it, otherwise it first asks for the
    // interval; build() sets its text and look to match.
    connect(m_watchButton, &QPushButton::clicked, this, [this] {
        if (m_model->isWatching())
            m_model->stopWatch();
        else
            watch();
    });

    // clicked, not toggled: clicked comes only from the user, so setChecked() in build() never
    // saves the setting again.
    connect(m_showChanges, &QCheckBox::clicked, this, [this](bool on) { applyShowChanges(on); });

    // View model -> widget.
    connect(model->commandText(), &TextModel::textChanged, this, [this](const QString &text) {
        // setText() moves the cursor to the end, so an edit that comes back from the model as the
        // same text must not be set again while the user types.
        if (m_field->text() != text)
            m_field->setText(text);
        // The star follows the text at once, so it never offers the opposite of what it does.
        updateStar();
    });
    connect(model, &CommandViewModel::changed, this, &CommandInput::build);
    build();
}

void CommandInput::build()
{
    if (m_field->text() != m_model->commandText()->text())
        m_field->setText(m_model->commandText()->text());
    updateStar();

    {
        // The box's signals stay quiet while it is set to the model's value.
        const QSignalBlocker block(m_showChanges);
        m_showChanges->setChecked(m_model->showChanges());
    }

    const bool running = m_model->isRunning();
    m_runButton->setEnabled(!running);

    // While watching, the button becomes Stop with the danger look; otherwise it is Watch with the
    // filled look.
    if (m_model->isWatching()) {
        m_watchButton->setText(tr("Stop"));
        m_watchButton->setIcon(Icons::icon(Icons::Glyph::stop, Icons::Tone::onDanger));
        setVariant(m_watchButton, QStringLiteral("danger"));
    } else {
        m_watchButton->setText(tr("Watch"));
        m_watchButton->setIcon(Icons::icon(Icons::Glyph::schedule, Icons::Tone::onPrimary));
        setVariant(m_watchButton, QStringLiteral("filled"));
    }
}

void CommandInput::updateStar()
{
    const bool favorite = m_model->isFavorite();
    m_star->setIcon(favorite ? Icons::icon(Icons::Glyph::star, Icons::Tone::favorite)
                             : Icons::icon(Icons::Glyph::starBorder, Icons::Tone::onSurfaceVariant));
    m_star->setProperty("favorite", favorite);
    m_starButton->setAccessibleName(favorite ? tr("Remove from Favorites") : tr("Add to Favorites"));
}

void CommandInput::placeStar()
{
    // The side is the button's preferred height, at most 4 px less than the field, and at least
    // 16: a 28 px hint in a 30 px field gives min(28, 26) = 26, a 14 px field gives 16.
    const int side = std::max(16, std::min(m_starButton->sizeHint().height(), m_field->height() - 4));
    m_starButton->resize(side, side);
    m_starButton->move(m_field->width() - side - 6, (m_field->height() - side) / 2);
    // The right text margin keeps typed text from running under the star.
    m_field->setTextMargins(0, 0, side + 2, 0);
}

void CommandInput::placeLabel()
{
    const bool floating = !m_field->text().isEmpty();
    if (floating) {
        m_label->adjustSize();
        // The caption sits 8 px in from the field's left edge, centred on its top border, and is
        // raised above the field.
        m_label->move(m_field->x() + 8, m_field->y() - m_label->height() / 2);
        m_label->raise();
    }
    m_label->setVisible(floating);
}

bool CommandInput::eventFilter(QObject *watched, QEvent *event)
{
    // The caption is a child of this widget, not of the field, so it must follow the field's moves
    // as well as its resizes; the star is the field's child and needs re-placing only on a resize.
    if (watched == m_field && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeLabel();
    if (watched == m_field && event->type() == QEvent::Resize)
        placeStar();
    // The base result is returned, so no event of the field is swallowed here.
    return QWidget::eventFilter(watched, event);
}

void CommandInput::focusCommandField()
{
    m_field->setFocus(Qt::ShortcutFocusReason);
    // Selecting all lets the next keystroke replace the whole command.
    m_field->selectAll();
}

QCoro::Task<> CommandInput::watch()
{
    // The QPointer tells whether this widget survived the await; the model pointer is copied to a
    // local first so that nothing is read from a deleted widget.
    QPointer<CommandInput> self(this);
    CommandViewModel *model = m_model;
    const std::optional<std::chrono::seconds> interval = co_await _showIntervalDialog(this, model);
    // Nothing starts when the widget is gone or the dialog gave no interval.
    if (!self || !interval)
        co_return;
    model->startWatch(*interval);
}

QCoro::Task<> CommandInput::applyShowChanges(bool on)
{
    QPointer<CommandInput> self(this);
    // The view model answers with an error text when it could not save the setting.
    const std::optional<QString> error = co_await m_model->setShowChanges(on);
    if (!self)
        co_return;
    if (error)
        NoticeBar::show(this, tr("Settings not saved: %1").arg(*error));
    build(); // the box shows what the view model holds, also when it kept the old state
}

QCoro::Task<std::optional<std::chrono::seconds>> CommandInput::_showIntervalDialog(QWidget *context,
                                                                                   CommandViewModel *model)
{
    // Not WA_DeleteOnClose: the dialog must outlive the queued delivery of finished().
    QPointer<IntervalDialog> dialog = new IntervalDialog(model, context);
    // open() shows the dialog window-modal and returns at once, so the coroutine waits on
    // finished() instead of blocking in exec().
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog is a child of context: if context was destroyed while it was open, the dialog
    // went with it.
    if (!dialog)
        co_return std::nullopt;
    const std::optional<qint64> seconds = dialog->seconds();
    // Read first, then deleted later, because the dialog would otherwise live on as a child of
    // context.
    dialog->deleteLater();
    if (!seconds)
        co_return std::nullopt;
    co_return std::chrono::seconds(*seconds);
}

/*
 * Builds a row of tick controls and turns their use into requests: the slider asks for a tick by
 * index, the arrow buttons and Alt+arrow shortcuts ask for a step, and Live asks for the newest
 * tick. setTicks is how state comes in: it moves the slider under the m_setting guard, so a move
 * from code is not sent back as a request, then sets which buttons are enabled and fills the
 * labels.
 */
#include "ui/tick_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QToolButton>

#include <algorithm>

TickBar::TickBar(QWidget *parent)
    : QWidget(parent), m_slider(new QSlider(Qt::Horizontal, this)), m_back(new QToolButton(this)),
      m_forward(new QToolButton(this)), m_time(new QLabel(this)), m_place(new QLabel(this)),
      m_live(new QPushButton(tr("Live"), this))
{
    setObjectName(QStringLiteral("tickBar"));
    m_slider->setObjectName(QStringLiteral("tickSlider"));
    m_slider->setAccessibleName(tr("Tick"));
    m_slider->setPageStep(1);
    m_back->setObjectName(QStringLiteral("tickBack"));
    m_back->setText(QStringLiteral("‹"));
    m_back->setAccessibleName(tr("Tick before"));
    m_back->setToolTip(tr("Tick before (Alt+Left)"));
    m_forward->setObjectName(QStringLiteral("tickForward"));
    m_forward->setText(QStringLiteral("›"));
    m_forward->setAccessibleName(tr("Tick after"));
    m_forward->setToolTip(tr("Tick after (Alt+Right)"));
    m_time->setObjectName(QStringLiteral("tickTime"));
    m_place->setObjectName(QStringLiteral("tickPlace"));
    m_place->setForegroundRole(QPalette::PlaceholderText);
    m_live->setObjectName(QStringLiteral("tickLive"));
    m_live->setProperty("variant", QStringLiteral("tonal"));
    m_live->setToolTip(tr("Back to the newest tick"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 8, 2);
    row->addWidget(m_back);
    row->addWidget(m_slider, 1);
    row->addWidget(m_forward);
    row->addWidget(m_time);
    row->addWidget(m_place);
    row->addWidget(m_live);

    // Only moves the user makes get past here; those made inside setTicks are dropped.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_setting)
            return;
        // Negative values are clamped to 0. Example with 37 ticks: slider at 36 gives 36 + 1 >=
        // 37, so live (nullopt) is requested; slider at 4 asks for tick 4.
        const auto index = static_cast<std::size_t>(std::max(value, 0));
        // The newest tick on the slider is the live one.
        emit tickRequested(index + 1 >= m_count ? std::nullopt : std::optional(index));
    });
    connect(m_back, &QToolButton::clicked, this, [this] { emit stepRequested(-1); });
    connect(m_forward, &QToolButton::clicked, this, [this] { emit stepRequested(1); });
    connect(m_live, &QPushButton::clicked, this, [this] { emit tickRequested(std::nullopt); });
    // Window-wide while the bar shows. The command line leaves Alt+arrows alone (its word
    // movement is on Ctrl), and so does the grid.
    for (const auto &[key, delta] : {std::pair{Qt::Key_Left, -1}, std::pair{Qt::Key_Right, 1}}) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::ALT | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, delta] { emit stepRequested(delta); });
    }
    // The bar starts empty and live: range 0..0, with both labels blank.
    setTicks(0, std::nullopt, {});
}

void TickBar::setTicks(std::size_t count, std::optional<std::size_t> shown, const QDateTime &time)
{
    m_count = count;
    // With no ticks, last stays 0 instead of wrapping round the unsigned count - 1.
    const std::size_t last = count > 0 ? count - 1 : 0;
    // Live (nullopt) sits at the last tick, and a shown index past the end is pinned there: count
    // 37 with shown 40 gives at = 36.
    const std::size_t at = std::min(shown.value_or(last), last);
    m_setting = true;
    m_slider->setRange(0, static_cast<int>(last));
    m_slider->setValue(static_cast<int>(at));
    m_setting = false;
    m_back->setEnabled(at > 0);
    // Forward and Live are enabled only while a past tick is shown, because live is already the
    // newest.
    m_forward->setEnabled(shown.has_value());
    m_live->setEnabled(shown.has_value());
    // The C locale keeps the format fixed, as in "14:03:27"; an invalid time clears the label.
    m_time->setText(time.isValid() ? QLocale::c().toString(time.time(), QStringLiteral("HH:mm:ss")) : QString());
    // The place is 1-based: at = 4 of 37 reads "tick 5 of 37".
    m_place->setText(count > 0 ? tr("tick %1 of %2").arg(at + 1).arg(count) : QString());
}

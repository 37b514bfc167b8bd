/*
 * Paints a checkable button as a track and a round thumb. m_position, from 0 (unchecked) to 1
 * (checked), sets the colours and the thumb's place and size. A toggle by the user comes through
 * nextCheckState and animates over 120 ms, while a check set from code comes through checkStateSet
 * and jumps. Enter and leave events add a hover halo.
 */
#include "ui/toggle_switch.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation.setDuration(120);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_position = value.toReal();
        update();
    });
}

QSize ToggleSwitch::sizeHint() const
{
    return {60, 40};
}

void ToggleSwitch::checkStateSet()
{
    // Set from code (a rebuild): jump, no animation.
    m_animation.stop();
    m_position = isChecked() ? 1.0 : 0.0;
    update();
}

void ToggleSwitch::nextCheckState()
{
    // The base class flips the state first, so isChecked() already gives the new state.
    QAbstractButton::nextCheckState();
    animateTo(isChecked());
}

void ToggleSwitch::animateTo(bool checked)
{
    m_animation.stop();
    // Starting from the current position makes a toggle during a running animation reverse from
    // where the thumb is, without a jump.
    m_animation.setStartValue(m_position);
    m_animation.setEndValue(checked ? 1.0 : 0.0);
    m_animation.start();
}

void ToggleSwitch::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToggleSwitch::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The 52×32 track is centred in whatever size the layout gives.
    const QRectF track = QRectF(0, 0, 52, 32).translated((width() - 52) / 2.0, (height() - 32) / 2.0);
    // The blend is linear per channel and opaque: t = 0.5 gives the midpoint of the two colours.
    const auto mix = [](const QColor &a, const QColor &b, qreal t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t));
    };
    const qreal t = m_position;
    QColor trackColor = mix(scheme.surfaceContainerHighest, scheme.primary, t);
    QColor borderColor = mix(scheme.outline, scheme.primary, t);
    QColor thumbColor = mix(scheme.outline, scheme.onPrimary, t);
    // When disabled, the blend is replaced: the track is faint and the thumb is onSurface at 38%
    // opacity.
    if (!isEnabled()) {
        trackColor.setAlphaF(0.12f);
        borderColor.setAlphaF(0.12f);
        thumbColor = scheme.onSurface;
        thumbColor.setAlphaF(0.38f);
    }

    if (hasFocus()) {
        painter.setPen(QPen(scheme.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-3, -3, 3, 3), 19, 19);
    }
    painter.setPen(QPen(borderColor, 2));
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), 15, 15);

    // The thumb grows from 16 to 24 as it turns on, plus 4 while pressed, so it is 28 when checked
    // and held.
    const qreal diameter = 16 + 8 * t + (isDown() ? 4 : 0);
    // On the 52-wide track the centre runs from left + 16 at t = 0 to left + 36 at t = 1.
    const qreal centreX = track.left() + 16 + (track.width() - 32) * t;
    const QPointF centre(centreX, track.center().y());
    if (m_hovered && isEnabled()) {
        QColor halo = t > 0.5 ? scheme.primary : scheme.onSurface;
        halo.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(centre, 20, 20);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(thumbColor);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
}

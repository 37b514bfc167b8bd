#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

// A two-state switch (track and thumb). Checked moves the thumb to the trailing end. Space
// toggles it from the keyboard, like any checkable button.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void animateTo(bool checked);
    QVariantAnimation m_animation;
    qreal m_position = 0; // 0 unchecked .. 1 checked
    bool m_hovered = false;
};

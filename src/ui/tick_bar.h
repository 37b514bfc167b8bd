#pragma once

#include <QDateTime>
#include <QWidget>

#include <cstddef>
#include <optional>

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

// The bar over a watch's grid that steps back through the kept ticks: a slider over them, back
// and forward buttons (Alt+Left and Alt+Right anywhere in the window), the shown tick's time and
// place ("14:03:27", "tick 5 of 37") and "Live", which returns to the newest tick as it comes.
// It shows what it is given and asks for the rest by its signals.
class TickBar : public QWidget {
    Q_OBJECT
public:
    explicit TickBar(QWidget *parent = nullptr);

    // count kept ticks, the one shown (none: live, the newest) and its time.
    void setTicks(std::size_t count, std::optional<std::size_t> shown, const QDateTime &time);

    QSlider *slider() const { return m_slider; }
    QToolButton *backButton() const { return m_back; }
    QToolButton *forwardButton() const { return m_forward; }
    QLabel *timeLabel() const { return m_time; }
    QLabel *placeLabel() const { return m_place; }
    QPushButton *liveButton() const { return m_live; }

signals:
    // A tick chosen on the slider, or none for "Live".
    void tickRequested(std::optional<std::size_t> index);
    // Back (-1) or forward (+1) from the shown tick.
    void stepRequested(int delta);

private:
    QSlider *m_slider;
    QToolButton *m_back;
    QToolButton *m_forward;
    QLabel *m_time;
    QLabel *m_place;
    QPushButton *m_live;
    std::size_t m_count = 0;
    bool m_setting = false; // the slider follows setTicks without asking for a tick
};

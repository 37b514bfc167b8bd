#pragma once

#include "services/plot_series.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPointF>
#include <QWidget>

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

class QAbstractAxis;
class QChart;
class QChartView;
class QDateTimeAxis;
class QFileDialog;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;

// "Plot over time": a chart of cells' values over a watch's kept ticks, a line per cell, time
// across and a value axis per kind of value (sizes, durations, percentages, plain numbers; at most
// two kinds, left and right). A row absent from a tick leaves a gap in its line. The window keeps
// no table: it is given the kept ticks when series are added or the ticks are replaced, and each
// new tick as it arrives. Non-modal; exports the chart as PNG and the values as CSV.
class PlotWindow : public QWidget {
    Q_OBJECT
public:
    // The ticks a watch keeps; older points are forgotten as new ticks arrive.
    static constexpr std::size_t kKeptTicks = 120;
    static constexpr std::size_t kMaxKinds = 2;

    explicit PlotWindow(QWidget *parent = nullptr);
    ~PlotWindow() override;

    // Adds the series (a cell already in the chart is skipped) and computes every series over
    // `ticks`, the kept ticks as they are now. A series of a third kind of value is not added:
    // the labels of those are returned, and the window says so.
    QStringList addSeries(std::vector<PlotSeries> series, const std::vector<PlotTick> &ticks);
    // The kept ticks, replacing those before (a watch started again): every series anew.
    void setTicks(const std::vector<PlotTick> &ticks);
    // A new tick: a point for every series; beyond kKeptTicks the oldest tick goes.
    void appendTick(const PlotTick &tick);
    // Forgets the ticks older than `time`, which the watch no longer keeps.
    void forgetBefore(PlotSeries::Time time);

    std::size_t seriesCount() const { return m_lines.size(); }
    const PlotSeries &series(std::size_t i) const { return m_lines[i].series; }
    // Series i as drawn: a line per run of points without a gap; x in milliseconds since the
    // epoch, y in the unit of its axis (the axis title: "GiB", "min", "%").
    QList<QList<QPointF>> drawnLines(std::size_t i) const;
    QValueAxis *valueAxisOf(std::size_t i) const;
    QDateTimeAxis *timeAxis() const { return m_timeAxis; }
    QChart *chart() const { return m_chart; }
    QChartView *chartView() const { return m_view; }
    // The window's own notice (a cell not added); hidden when there is none.
    QLabel *notice() const { return m_notice; }
    QPushButton *exportPngButton() const { return m_exportPng; }
    QPushButton *exportCsvButton() const { return m_exportCsv; }

    // RFC 4180 as the grid's export writes it: "Time" (UTC, ISO 8601) then a column per series
    // named by its label, a record per kept tick, values in base units (bytes, seconds), a gap
    // empty.
    QByteArray csv() const;
    // The chart as shown, at its size on the screen.
    QImage image() const;
    // Writes the file as the grid's export does; the error text on failure.
    QCoro::Task<std::optional<QString>> exportCsv(QString path) const;
    QCoro::Task<std::optional<QString>> exportPng(QString path) const;
    // Asks for a file, then exports and tells the outcome in a notice.
    QFileDialog *openExportDialog(bool png);

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Line {
        PlotSeries series;
        std::size_t axis;
        QList<QLineSeries *> segments; // the first is the one in the legend
    };
    struct Axis {
        Quantity::Kind kind;
        QValueAxis *axis;
        double scale = 1; // base units per unit shown
    };

    // The tick with its table keyed by the series' key where it comes without.
    PlotTick keyed(PlotTick tick) const;
    std::optional<std::size_t> axisFor(Quantity::Kind kind);
    void redraw();
    void applyColours();
    void colourAxis(QAbstractAxis *axis) const;
    QColor lineColour(std::size_t line) const;
    QCoro::Task<> exportAndTell(QString path, bool png);

    QChart *m_chart;
    QChartView *m_view;
    QDateTimeAxis *m_timeAxis;
    QLabel *m_notice;
    QPushButton *m_exportPng;
    QPushButton *m_exportCsv;
    std::vector<Line> m_lines;
    std::vector<Axis> m_axes;
    std::deque<PlotSeries::Time> m_times; // of the kept ticks, oldest first
    bool m_applyingColours = false;
};

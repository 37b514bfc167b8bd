/*
 * Plots cells' values over a watch's ticks in a Qt chart and exports them. addSeries gives each
 * new series an axis slot from axisFor, at most kMaxKinds of them. setTicks, appendTick and
 * forgetBefore keep m_times and every series' points the same length and in the same order, and
 * each ends in redraw. redraw rescales each value axis and rebuilds every line as one QLineSeries
 * per gap-free run of values, then sets the time range. csv and image read that same state;
 * exportAndTell writes it out through FileUtils::streamToUserFile and reports the outcome with
 * NoticeBar.
 */
#include "ui/plot_window.h"

#include "output_buffer.h"
#include "table_writers.h"
#include "ui/notice_bar.h"
#include "ui/theme.h"
#include "utils/file_utils.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>
#include <unistd.h>

namespace {

qint64 msecs(PlotSeries::Time time)
{
    // Milliseconds since the epoch, the x unit the QDateTimeAxis and drawnLines use.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// scale is base units per shown unit, and name becomes the axis title.
struct Unit {
    double scale;
    const char *name;
};

// The unit an axis shows its values in: the largest that keeps them readable (3.2 GiB rather
// than 3435973837 bytes).
Unit unitFor(Quantity::Kind kind, double largest)
{
    switch (kind) {
    case Quantity::Kind::bytes: {
        static const char *const names[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
        std::size_t power = 0;
        double scale = 1;
        // Example: 3435973837 passes 1024, 1048576 and 1073741824 but not 1099511627776, so scale
        // is 1073741824 and the title GiB, showing 3.2. The power stops at EiB.
        while (power + 1 < std::size(names) && largest >= scale * 1024) {
            scale *= 1024;
            ++power;
        }
        return {scale, names[power]};
    }
    // Examples: 90 stays in s, 5000 becomes 83.3 min, and 100000 becomes 27.8 h since it is under
    // 172800.
    case Quantity::Kind::seconds:
        if (largest < 120)
            return {1, "s"};
        if (largest < 2 * 3600)
            return {60, "min"};
        if (largest < 2 * 86400)
            return {3600, "h"};
        return {86400, "d"};
    case Quantity::Kind::percent:
        return {1, "%"};
    case Quantity::Kind::plain:
        // Plain numbers fall through to scale 1 and an empty title.
        break;
    }
    return {1, ""};
}

std::string number(double value)
{
    char text[32];
    // to_chars without a format writes the shortest text that reads back as the same double; that
    // fits in 32 chars.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Writes all of bytes to fd; 0 or the errno of the failure.
int writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // Partial writes move the pointer on; a write interrupted by a signal is retried.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

} // namespace

PlotTick PlotWindow::keyed(PlotTick tick) const
{
    // Keyed once here for every series of the watch's key, rather than once per series.
    if (tick.table && !m_lines.empty()) {
        // Every line is keyed by the front line's key; with no lines or no table, the tick passes
        // unchanged.
        const RowKey &key = m_lines.front().series.key();
        // An existing KeyedRows is reused only if it was built from this very table with this key.
        if (!tick.rows || tick.rows->table() != tick.table.get() || tick.rows->key() != key)
            tick.rows = std::make_shared<const KeyedRows>(*tick.table, key);
    }
    return tick;
}

PlotWindow::PlotWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Plot over time"));
    setObjectName(QStringLiteral("plotWindow"));

    // The view takes the chart; the widgets built without a parent are adopted by the layout
    // below.
    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_view = new QChartView(m_chart);
    m_view->setRenderHint(QPainter::Antialiasing);

    m_notice = new QLabel;
    m_notice->setObjectName(QStringLiteral("plotNotice"));
    m_notice->setWordWrap(true);
    m_notice->hide();

    m_exportPng = new QPushButton(tr("Export PNG…"));
    m_exportPng->setObjectName(QStringLiteral("exportPng"));
    m_exportCsv = new QPushButton(tr("Export CSV…"));
    m_exportCsv->setObjectName(QStringLiteral("exportCsv"));
    connect(m_exportPng, &QPushButton::clicked, this, [this] { openExportDialog(true); });
    connect(m_exportCsv, &QPushButton::clicked, this, [this] { openExportDialog(false); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_exportPng);
    buttons->addWidget(m_exportCsv);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_notice);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);
    resize(760, 460);

    applyColours();
    // With no lines yet this sets only the time axis, to the last minute.
    redraw();
}

PlotWindow::~PlotWindow() = default;

std::optional<std::size_t> PlotWindow::axisFor(Quantity::Kind kind)
{
    // A kind that already has an axis shares it.
    for (std::size_t a = 0; a < m_axes.size(); ++a) {
        if (m_axes[a].kind == kind)
            return a;
    }
    // A new kind past kMaxKinds gets no axis, and addSeries refuses its series.
    if (m_axes.size() == kMaxKinds)
        return std::nullopt;
    auto *axis = new QValueAxis;
    // The first axis goes left and the second right.
    axis->setObjectName(m_axes.empty() ? QStringLiteral("leftAxis") : QStringLiteral("rightAxis"));
    axis->setLabelFormat(QStringLiteral("%.10g")); // 1.5, 2, 123456789: no fixed decimals
    m_chart->addAxis(axis, m_axes.empty() ? Qt::AlignLeft : Qt::AlignRight);
    colourAxis(axis);
    m_axes.push_back({kind, axis});
    return m_axes.size() - 1;
}

QStringList PlotWindow::addSeries(std::vector<PlotSeries> series, const std::vector<PlotTick> &ticks)
{
    QStringList refused;
    for (PlotSeries &s : series) {
        // A cell already plotted is skipped silently and is not reported as refused.
        const bool known = std::any_of(m_lines.begin(), m_lines.end(), [&s](const Line &l) { return l.series.sameCell(s); });
        if (known)
            continue;
        const std::optional<std::size_t> axis = axisFor(s.kind());
        if (!axis) {
            refused.append(QString::fromStdString(s.label()));
            continue;
        }
        // The new line has no segments until redraw creates them.
        m_lines.push_back({std::move(s), *axis, {}});
    }
    if (refused.isEmpty()) {
        m_notice->hide();
    } else {
        m_notice->setText(tr("Not plotted: a chart shows at most two kinds of value (%1)").arg(refused.join(QStringLiteral(", "))));
        m_notice->show();
    }
    // Every line, old and new, is recomputed over the same ticks, so their points stay aligned.
    setTicks(ticks);
    return refused;
}

void PlotWindow::setTicks(const std::vector<PlotTick> &ticks)
{
    // The newest kKeptTicks only, as appendTick keeps them.
    const std::size_t first = ticks.size() > kKeptTicks ? ticks.size() - kKeptTicks : 0;
    // Example: 150 ticks give first = 30, keeping ticks 30 to 149.
    std::vector<PlotTick> kept;
    // Each tick is keyed once here and shared by every line.
    for (std::size_t t = first; t < ticks.size(); ++t)
        kept.push_back(keyed(ticks[t]));
    m_times.clear();
    for (const PlotTick &tick : kept)
        m_times.push_back(tick.time);
    for (Line &line : m_lines)
        line.series.setTicks(kept);
    redraw();
}

void PlotWindow::appendTick(const PlotTick &given)
{
    const PlotTick tick = keyed(given);
    m_times.push_back(tick.time);
    for (Line &line : m_lines)
        line.series.append(tick);
    // Example: the 121st tick makes 121 times; the oldest is dropped, and keepLast(120) trims
    // every series alike, so index t still means the same tick in m_times and in each series, as
    // csv relies on.
    if (m_times.size() > kKeptTicks) {
        m_times.pop_front();
        for (Line &line : m_lines)
            line.series.keepLast(kKeptTicks);
    }
    redraw();
}

void PlotWindow::forgetBefore(PlotSeries::Time time)
{
    // Times are oldest first, so the loop stops at the first one that is not older.
    while (!m_times.empty() && m_times.front() < time)
        m_times.pop_front();
    // Each series keeps as many newest points as there are times left.
    for (Line &line : m_lines)
        line.series.keepLast(m_times.size());
    redraw();
}

QList<QList<QPointF>> PlotWindow::drawnLines(std::size_t i) const
{
    QList<QList<QPointF>> out;
    for (const QLineSeries *segment : m_lines[i].segments) {
        // The empty segment kept for a series without values is left out.
        if (segment->count() > 0)
            out.append(segment->points());
    }
    return out;
}

QValueAxis *PlotWindow::valueAxisOf(std::size_t i) const
{
    return m_axes[m_lines[i].axis].axis;
}

void PlotWindow::redraw()
{
    // Each axis in the unit that suits its largest value, its range over its series' values.
    for (std::size_t a = 0; a < m_axes.size(); ++a) {
        Axis &axis = m_axes[a];
        // low and high start from the first value seen; largest is the greatest magnitude.
        double low = 0, high = 0, largest = 0;
        bool any = false;
        for (const Line &line : m_lines) {
            if (line.axis != a)
                continue;
            for (const PlotSeries::Point &p : line.series.points()) {
                if (!p.value)
                    continue;
                low = any ? std::min(low, *p.value) : *p.value;
                high = any ? std::max(high, *p.value) : *p.value;
                largest = std::max(largest, std::abs(*p.value));
                any = true;
            }
        }
        // The unit is chosen from the greatest magnitude, so negative values count too.
        const Unit unit = unitFor(axis.kind, largest);
        axis.scale = unit.scale;
        axis.axis->setTitleText(QString::fromUtf8(unit.name));
        // The range always includes 0. Example: seconds from 5 to 9 give 0 to 9 s.
        low = std::min(low, 0.0) / unit.scale;
        high = high / unit.scale;
        // All zeros, or no values, would give an empty range; 0 to 1 is used instead.
        if (high <= low)
            high = low + 1;
        axis.axis->setRange(low, high);
        // Nice numbers may widen the range so that ticks fall on round values.
        axis.axis->applyNiceNumbers();
    }

    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        Line &line = m_lines[i];
        const double scale = m_axes[line.axis].scale;
        QList<QList<QPointF>> runs;
        bool inRun = false;
        for (const PlotSeries::Point &p : line.series.points()) {
            // A missing value ends the current run, and the next value starts a new one.
            if (!p.value) {
                inRun = false;
                continue;
            }
            if (!inRun)
                runs.append(QList<QPointF>());
            // y is divided by the axis scale, so it is in the unit the axis title names.
            runs.back().append(QPointF(static_cast<double>(msecs(p.time)), *p.value / scale));
            inRun = true;
        }
        if (runs.isEmpty())
            runs.append(QList<QPointF>()); // the series stays in the legend while it has no value
        // Existing QLineSeries are reused; only the difference in run count is created or removed.
        while (line.segments.size() < runs.size()) {
            auto *segment = new QLineSeries;
            segment->setName(QString::fromStdString(line.series.label()));
            segment->setPointsVisible(true); // a value between two gaps is a point alone
            m_chart->addSeries(segment);
            segment->attachAxis(m_timeAxis);
            segment->attachAxis(m_axes[line.axis].axis);
            const bool first = line.segments.isEmpty();
            line.segments.append(segment);
            // Only a line's first segment shows a legend marker, so the legend has one entry per
            // line.
            const QList<QLegendMarker *> markers = m_chart->legend()->markers(segment);
            for (QLegendMarker *marker : markers)
                marker->setVisible(first);
            // The colour comes from the line's index, so all of its segments match.
            segment->setColor(lineColour(i));
        }
        while (line.segments.size() > runs.size()) {
            QLineSeries *segment = line.segments.takeLast();
            // Removing hands the series back from the chart, so it is deleted here.
            m_chart->removeSeries(segment);
            delete segment;
        }
        for (qsizetype r = 0; r < runs.size(); ++r)
            line.segments[r]->replace(runs[r]);
    }

    // The legend lays itself out again only when told, and hidden markers leave it empty else.
    m_chart->legend()->layout()->invalidate();

    // Time across the kept ticks.
    if (m_times.empty()) {
        // With no ticks, the axis shows the minute up to now.
        const QDateTime now = QDateTime::currentDateTime();
        m_timeAxis->setRange(now.addSecs(-60), now);
    } else {
        QDateTime from = QDateTime::fromMSecsSinceEpoch(msecs(m_times.front()));
        QDateTime to = QDateTime::fromMSecsSinceEpoch(msecs(m_times.back()));
        // A single tick would give an empty range; one second either side is added.
        if (from == to) {
            from = from.addSecs(-1);
            to = to.addSecs(1);
        }
        m_timeAxis->setRange(from, to);
    }
}

QColor PlotWindow::lineColour(std::size_t line) const
{
    // Hues spread by the golden angle, each at the tone the scheme gives its primary colour, so
    // every line reads against the chart's surface in the light and the dark scheme alike.
    const ColorScheme &scheme = Theme::current();
    const double hue = std::fmod(Theme::seed().hueF() * 360 + 137.508 * static_cast<double>(line), 360.0);
    // The chosen hue becomes a seed, and the light or dark scheme derived from it gives the
    // primary colour.
    return ColorScheme::fromSeed(QColor::fromHsvF(static_cast<float>(hue / 360), 0.75f, 0.85f), scheme.dark).primary;
}

void PlotWindow::colourAxis(QAbstractAxis *axis) const
{
    const ColorScheme &scheme = Theme::current();
    axis->setLabelsColor(scheme.onSurfaceVariant);
    axis->setTitleBrush(scheme.onSurfaceVariant);
    axis->setLinePenColor(scheme.outline);
    axis->setGridLineColor(scheme.outlineVariant);
}

void PlotWindow::applyColours()
{
    // While set, changeEvent ignores palette changes, so it never re-enters applyColours from
    // inside it.
    m_applyingColours = true;
    const ColorScheme &scheme = Theme::current();
    m_chart->setBackgroundBrush(scheme.surface);
    m_chart->setPlotAreaBackgroundVisible(false);
    m_chart->legend()->setLabelColor(scheme.onSurface);
    const QList<QAbstractAxis *> axes = m_chart->axes();
    for (QAbstractAxis *axis : axes)
        colourAxis(axis);
    m_view->setBackgroundBrush(scheme.surface);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        for (QLineSeries *segment : m_lines[i].segments)
            segment->setColor(lineColour(i));
    }
    m_applyingColours = false;
}

void PlotWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The application's scheme changed (light or dark): the chart paints with its own colours.
    if (event->type() == QEvent::PaletteChange && !m_applyingColours)
        applyColours();
}

QByteArray PlotWindow::csv() const
{
    std::vector<std::string> headers{"Time"};
    for (const Line &line : m_lines) {
        // Labels name the columns; two equal ones would fold into one column.
        std::string name = line.series.label();
        // Example: labels CPU, CPU, CPU give headers CPU, CPU (2) and CPU (3); a name already
        // taken moves to the next number.
        for (int n = 2; std::find(headers.begin(), headers.end(), name) != headers.end(); ++n)
            name = line.series.label() + " (" + std::to_string(n) + ")";
        headers.push_back(std::move(name));
    }
    // A row per kept tick: every series has a point for each, in the same order.
    ParsedLines lines;
    std::vector<std::string> record;
    for (std::size_t t = 0; t < m_times.size(); ++t) {
        record.clear();
        // UTC with milliseconds, so rows do not depend on the local time zone.
        record.push_back(QDateTime::fromMSecsSinceEpoch(msecs(m_times[t]), Qt::UTC).toString(Qt::ISODateWithMs).toStdString());
        for (const Line &line : m_lines) {
            // This relies on every series holding exactly one point per kept time, in the same
            // order.
            const std::optional<double> value = line.series.points()[t].value;
            record.push_back(value ? number(*value) : std::string());
        }
        lines.addLine(record);
    }
    const ParsedTable table(headers, std::move(lines));
    std::string out;
    {
        // Scoped so the buffer is flushed and gone before out is read.
        OutputBuffer buffer(&out);
        // A table without rows has no columns, and the writer writes nothing for it: the header
        // line alone then, cut from a table whose one row is the header.
        if (table.empty()) {
            ParsedLines header;
            header.addLine(headers);
            const ParsedTable headerOnly(headers, std::move(header));
            writeCsv(TableParts(headerOnly), buffer);
            buffer.flush();
            // Keeps everything up to and including the first CRLF, which is the header line.
            out = out.substr(0, out.find("\r\n") + 2);
        } else {
            writeCsv(TableParts(table), buffer);
            buffer.flush();
        }
    }
    return QByteArray::fromStdString(out);
}

QImage PlotWindow::image() const
{
    // Renders the view at its current on-screen size.
    return m_view->grab().toImage();
}

QCoro::Task<std::optional<QString>> PlotWindow::exportCsv(QString path) const
{
    const QByteArray bytes = csv();
    // The bytes are captured by value, so the streamer owns its data across the await.
    FileUtils::Streamer stream = [bytes](int fd) { return writeAll(fd, bytes); };
    std::optional<QString> error = co_await FileUtils::streamToUserFile(std::move(path), std::move(stream));
    co_return error;
}

QCoro::Task<std::optional<QString>> PlotWindow::exportPng(QString path) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The PNG is encoded into memory first, then streamed the same way as the CSV.
    buffer.open(QIODevice::WriteOnly);
    image().save(&buffer, "PNG");
    FileUtils::Streamer stream = [bytes](int fd) { return writeAll(fd, bytes); };
    std::optional<QString> error = co_await FileUtils::streamToUserFile(std::move(path), std::move(stream));
    co_return error;
}

QFileDialog *PlotWindow::openExportDialog(bool png)
{
    // Parented to the window and deleted when closed, so each export opens a fresh dialog.
    auto *dialog = new QFileDialog(this, png ? tr("Export PNG") : tr("Export CSV"), QDir::homePath());
    dialog->setObjectName(QStringLiteral("plotExportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({png ? tr("PNG image (*.png)") : tr("CSV (*.csv)")});
    dialog->setDefaultSuffix(png ? QStringLiteral("png") : QStringLiteral("csv"));
    dialog->selectFile(png ? QStringLiteral("plot.png") : QStringLiteral("plot.csv"));
    // fileSelected fires only on acceptance; a cancelled dialog exports nothing.
    connect(dialog, &QFileDialog::fileSelected, this, [this, png](const QString &path) { exportAndTell(path, png); });
    dialog->open();
    return dialog;
}

QCoro::Task<> PlotWindow::exportAndTell(QString path, bool png)
{
    // The guard shows whether the window was destroyed while the write was awaited.
    QPointer<PlotWindow> self(this);
    // The file name is taken before path is moved into the export.
    const QString name = QFileInfo(path).fileName();
    QCoro::Task<std::optional<QString>> writing = png ? exportPng(std::move(path)) : exportCsv(std::move(path));
    const std::optional<QString> error = co_await std::move(writing);
    // A destroyed window gets no notice.
    if (!self)
        co_return;
    // The notice's host is found from this window.
    if (error)
        NoticeBar::show(this, tr("Not exported: %1").arg(*error));
    else
        NoticeBar::show(this, tr("Exported to %1").arg(name));
}

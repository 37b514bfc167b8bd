// The chart of cells over a watch's ticks, offscreen: what it draws, its axes, live ticks and
// its exports.

#include "ui/plot_window.h"
#include "ui/theme.h"

#include "await_task.h"
#include "grid_tables.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>

#include <chrono>
#include <optional>

namespace {

using Lines = QList<QList<QPointF>>;
const RowKey kPid{{"PID"}, false};
const QString kAbsent = QStringLiteral("<absent>");

PlotSeries::Time at(int tick)
{
    return PlotSeries::Time(std::chrono::seconds(1'800'000'000 + 2 * tick));
}

double x(int tick)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(at(tick).time_since_epoch()).count());
}

PlotTick tickOf(int tick, std::shared_ptr<const ParsedTable> table)
{
    return PlotTick{at(tick), table, std::make_shared<const KeyedRows>(*table, kPid)};
}

// One tick per cell of PID 42's column V; kAbsent leaves the row out of that tick.
std::vector<PlotTick> ticksOf(const QStringList &cells)
{
    std::vector<PlotTick> ticks;
    for (int i = 0; i < cells.size(); ++i) {
        std::vector<std::vector<std::string>> rows{{"1", "0"}};
        if (cells[i] != kAbsent)
            rows.push_back({"42", cells[i].toStdString()});
        ticks.push_back(tickOf(i, makeTable({"PID", "V"}, rows)));
    }
    return ticks;
}

// The series of a column of PID 42's row in this table.
PlotSeries seriesOf(const std::shared_ptr<const ParsedTable> &table, std::size_t column, std::size_t row = 0)
{
    const KeyedRows rows(*table, kPid);
    return *PlotSeries::ofCell(rows, row, column);
}

} // namespace

class PlotWindowTest : public QObject {
    Q_OBJECT

private slots:
    void drawsTheValuesInTheAxisUnit_data()
    {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<Lines>("expected");
        QTest::addColumn<QString>("unit");
        QTest::addRow("percentages") << QStringList{"5%", "6.5%", "7%"}
                                     << Lines{{{x(0), 5}, {x(1), 6.5}, {x(2), 7}}} << "%";
        QTest::addRow("sizes in GiB") << QStringList{"1.5G", "2G", "512M"}
                                      << Lines{{{x(0), 1.5}, {x(1), 2}, {x(2), 0.5}}} << "GiB";
        QTest::addRow("small sizes in bytes") << QStringList{"100B", "0"} << Lines{{{x(0), 100}, {x(1), 0}}} << "B";
        QTest::addRow("durations in minutes") << QStringList{"0:30", "5:00"} << Lines{{{x(0), 0.5}, {x(1), 5}}}
                                              << "min";
        QTest::addRow("a row gone is a gap") << QStringList{"1", kAbsent, "3", "4"}
                                             << Lines{{{x(0), 1}}, {{x(2), 3}, {x(3), 4}}} << "";
        QTest::addRow("no quantity is a gap, a value alone a point")
            << QStringList{kAbsent, "2", "-", "5", "n/a"} << Lines{{{x(1), 2}}, {{x(3), 5}}} << "";
    }
    void drawsTheValuesInTheAxisUnit()
    {
        QFETCH(QStringList, cells);
        QFETCH(Lines, expected);
        QFETCH(QString, unit);
        const std::vector<PlotTick> ticks = ticksOf(cells);
        // The series is made from the first tick that has the row.
        const auto first = std::find_if(cells.begin(), cells.end(), [](const QString &c) { return c != kAbsent; });
        const auto table = ticks[static_cast<std::size_t>(first - cells.begin())].table;
        PlotWindow window;
        QVERIFY(window.addSeries({seriesOf(table, 1, 1)}, ticks).isEmpty());
        window.show();
        QCOMPARE(window.drawnLines(0), expected);
        QCOMPARE(window.valueAxisOf(0)->titleText(), unit);
        // The line's segments share one legend entry, and the axis holds every value.
        const QList<QLegendMarker *> markers = window.chart()->legend()->markers();
        QCOMPARE(std::count_if(markers.begin(), markers.end(), [](QLegendMarker *m) { return m->isVisible(); }), 1);
        for (const QList<QPointF> &line : expected) {
            for (const QPointF &p : line)
                QVERIFY(window.valueAxisOf(0)->min() <= p.y() && p.y() <= window.valueAxisOf(0)->max());
        }
    }

    void kindsOfValueGetAnAxisEach()
    {
        const auto table = makeTable({"PID", "%CPU", "RSS", "%MEM", "TIME", "COMMAND"},
                                     {{"42", "3.5", "12M", "0.4%", "0:05", "/usr/sbin/nginx -g daemon"}});
        const std::vector<PlotTick> ticks{tickOf(0, table)};
        PlotWindow window;
        // %CPU is a plain number; %MEM a percentage; RSS a size; TIME a duration: the third kind
        // is not plotted.
        const QStringList refused = window.addSeries(
            {seriesOf(table, 1), seriesOf(table, 2), seriesOf(table, 1), seriesOf(table, 4)}, ticks);
        QCOMPARE(refused, QStringList{"TIME of 42 (nginx)"});
        QCOMPARE(window.seriesCount(), std::size_t{2});
        QVERIFY(window.notice()->isVisibleTo(&window));
        QVERIFY(window.notice()->text().contains("TIME of 42 (nginx)"));
        QVERIFY(window.valueAxisOf(0) != window.valueAxisOf(1));
        QCOMPARE(window.valueAxisOf(0)->alignment(), Qt::AlignLeft);
        QCOMPARE(window.valueAxisOf(1)->alignment(), Qt::AlignRight);
        QCOMPARE(window.valueAxisOf(1)->titleText(), "MiB");

        // A percentage is a third kind too; another plain number shares the left axis.
        const auto more = makeTable({"PID", "%CPU", "%MEM", "NLWP"}, {{"42", "3", "1%", "8"}});
        QCOMPARE(window.addSeries({seriesOf(more, 2), seriesOf(more, 3)}, ticks), QStringList{"%MEM of 42"});
        QCOMPARE(window.seriesCount(), std::size_t{3});
        QCOMPARE(window.valueAxisOf(2), window.valueAxisOf(0));
        QCOMPARE(window.series(2).label(), "NLWP of 42");

        // Adding what fits takes the notice away.
        QVERIFY(window.addSeries({seriesOf(more, 1)}, ticks).isEmpty());
        QCOMPARE(window.seriesCount(), std::size_t{3}); // already in the chart
        QVERIFY(!window.notice()->isVisibleTo(&window));
    }

    void liveTicksAppendAndTheRangeKeepsTheKeptTicks()
    {
        PlotWindow window;
        const std::vector<PlotTick> ticks = ticksOf({"1", "2"});
        window.addSeries({seriesOf(ticks[0].table, 1, 1)}, ticks);
        window.appendTick(ticksOf({"0", "0", "3"})[2]);
        QCOMPARE(window.drawnLines(0), (Lines{{{x(0), 1}, {x(1), 2}, {x(2), 3}}}));
        QCOMPARE(window.timeAxis()->min().toMSecsSinceEpoch(), qint64(x(0)));
        QCOMPARE(window.timeAxis()->max().toMSecsSinceEpoch(), qint64(x(2)));

        // A tick without the row breaks the line; the next value starts a new one.
        window.appendTick(tickOf(3, makeTable({"PID", "V"}, {{"1", "0"}})));
        window.appendTick(tickOf(4, makeTable({"PID", "V"}, {{"42", "5"}})));
        QCOMPARE(window.drawnLines(0), (Lines{{{x(0), 1}, {x(1), 2}, {x(2), 3}}, {{x(4), 5}}}));

        // Past the kept ticks the oldest go, from the line and from the time axis.
        const int last = static_cast<int>(PlotWindow::kKeptTicks) + 10;
        for (int t = 5; t <= last; ++t)
            window.appendTick(tickOf(t, makeTable({"PID", "V"}, {{"42", std::to_string(t)}})));
        QCOMPARE(window.series(0).points().size(), PlotWindow::kKeptTicks);
        const int oldest = last - static_cast<int>(PlotWindow::kKeptTicks) + 1;
        QCOMPARE(window.drawnLines(0).size(), 1);
        QCOMPARE(window.drawnLines(0).front().front(), QPointF(x(oldest), oldest));
        QCOMPARE(window.timeAxis()->min().toMSecsSinceEpoch(), qint64(x(oldest)));
        QCOMPARE(window.timeAxis()->max().toMSecsSinceEpoch(), qint64(x(last)));

        // Ticks the watch no longer keeps (its memory bound) go on its word.
        window.forgetBefore(at(last - 1));
        QCOMPARE(window.drawnLines(0), (Lines{{{x(last - 1), last - 1}, {x(last), last}}}));
        QCOMPARE(window.timeAxis()->min().toMSecsSinceEpoch(), qint64(x(last - 1)));

        // The kept ticks given anew (a watch started again) replace the points.
        window.setTicks(ticksOf({"7"}));
        QCOMPARE(window.drawnLines(0), (Lines{{{x(0), 7}}}));
    }

    void csvHasATimeColumnAndOneColumnPerSeries()
    {
        const RowKey mount{{"Mounted on"}, false};
        const auto t0 = makeTable({"Used", "Use%", "Mounted on"}, {{"1.5G", "41%", "/"}, {"512K", "3%", "/mnt/a,b"}});
        const auto t1 = makeTable({"Used", "Use%", "Mounted on"}, {{"2G", "42%", "/"}});
        const std::vector<PlotTick> ticks{{at(0), t0, nullptr}, {at(1), t1, nullptr}};
        const KeyedRows rows(*t0, mount);
        PlotWindow window;
        window.addSeries({*PlotSeries::ofCell(rows, 0, 0), *PlotSeries::ofCell(rows, 1, 1)}, ticks);
        const QByteArray expected = "Time,Used of /,\"Use% of /mnt/a,b\"\r\n"
                                    "2027-01-15T08:00:00.000Z,1610612736,3\r\n"
                                    "2027-01-15T08:00:02.000Z,2147483648,\r\n";
        QCOMPARE(window.csv(), expected);

        QTemporaryDir dir;
        const QString path = dir.filePath("plot.csv");
        QCOMPARE(awaitTask(window.exportCsv(path)), std::nullopt);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);

        // Before any tick: the header alone.
        PlotWindow empty;
        empty.addSeries({*PlotSeries::ofCell(rows, 0, 0)}, {});
        QCOMPARE(empty.csv(), QByteArray("Time,Used of /\r\n"));
        // A file that cannot be written tells why (its folder is a file).
        QVERIFY(awaitTask(window.exportCsv(dir.filePath("plot.csv/plot.csv"))).has_value());
    }

    void pngIsTheChartAtItsSize()
    {
        PlotWindow window;
        const std::vector<PlotTick> ticks = ticksOf({"1", "3", "2"});
        window.addSeries({seriesOf(ticks[0].table, 1, 1)}, ticks);
        window.resize(640, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTemporaryDir dir;
        const QString path = dir.filePath("plot.png");
        QCOMPARE(awaitTask(window.exportPng(path)), std::nullopt);
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), window.chartView()->size() * window.chartView()->devicePixelRatio());
        // Drawn, not blank: more than the background's colour.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4) {
            for (int xPos = 0; xPos < image.width(); xPos += 4)
                colours.insert(image.pixel(xPos, y));
        }
        QVERIFY(colours.size() > 2);
    }

    void coloursFollowTheScheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    void coloursFollowTheScheme()
    {
        QFETCH(bool, dark);
        Theme::apply(!dark);
        const auto table = makeTable({"PID", "A", "B"}, {{"42", "1", "2"}});
        PlotWindow window;
        window.addSeries({seriesOf(table, 1), seriesOf(table, 2)}, {tickOf(0, table)});
        Theme::apply(dark); // the application's palette changes under the open window
        const ColorScheme &scheme = Theme::current();
        QTRY_COMPARE(window.chart()->backgroundBrush().color(), scheme.surface);
        QCOMPARE(window.chart()->legend()->labelColor(), scheme.onSurface);
        // Axes made after the scheme changed take it too.
        const auto other = makeTable({"PID", "RSS"}, {{"42", "1M"}});
        window.addSeries({seriesOf(other, 1)}, {tickOf(0, other)});
        for (QAbstractAxis *axis : window.chart()->axes())
            QCOMPARE(axis->labelsColor(), scheme.onSurfaceVariant);
        const auto line = [&window](std::size_t i) {
            return qobject_cast<QLineSeries *>(window.chart()->series().at(static_cast<qsizetype>(i)))->color();
        };
        QVERIFY(line(0) != line(1));
        // Each line stands out from the surface by lightness.
        for (std::size_t i = 0; i < 2; ++i)
            QVERIFY(std::abs(line(i).lightnessF() - scheme.surface.lightnessF()) > 0.25);
        Theme::apply(false);
    }
};

QTEST_MAIN(PlotWindowTest)
#include "plot_window_test.moc"

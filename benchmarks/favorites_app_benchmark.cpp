// A long favourites list, on the offscreen platform: from the start of CommandApp over a
// history file of 250,000 favourites to the Favorites tab painted with them, and the longest
// stall of the user-interface thread meanwhile (the largest gap between ticks of a 10 ms
// timer). Beside it, the history file's decoding and encoding on their own.

#include "main.h"
#include "models/command_history.h"
#include "ui/history_favorites_page.h"
#include "ui/home_page.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include "ui_stall_probe.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroTask>

#include <memory>

namespace {

constexpr int kFavorites = 250'000;

QByteArray historyFile()
{
    static const QByteArray content = [] {
        QByteArray text = R"({"history":["df -h","free -m"],"favorites":[)";
        for (int i = 0; i < kFavorites; ++i) {
            if (i)
                text += ',';
            text += "\"systemctl status unit-" + QByteArray::number(i) + ".service --no-pager\"";
        }
        return text + "]}";
    }();
    return content;
}

// Waits, handling events, until the favourites list has been painted with every favourite.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QListView *list) : m_list(list) { list->viewport()->installEventFilter(this); }
    void wait()
    {
        while (!m_painted)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_list->model()->rowCount() == kFavorites)
            m_painted = true; // the paint itself runs right after this filter
        return QObject::eventFilter(watched, event);
    }

private:
    QListView *m_list;
    bool m_painted = false;
};

void BM_StartToPaintedFavorites(benchmark::State &state)
{
    double longestStall = 0;
    double loadedAt = 0;
    // The first start is the program's own: nothing of the history has been allocated before.
    double firstMs = -1;
    double firstStall = 0;
    for (auto _ : state) {
        UiStallProbe probe;
        probe.start();
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<QWidget>();
        auto *app = new CommandApp(window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(app);
        appMain(app);
        window->resize(1200, 800);
        window->show();

        CommandViewModel *model = app->viewModel();
        while (model->history().favorites().size() != kFavorites)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        loadedAt = static_cast<double>(clock.nsecsElapsed()) / 1e6;

        app->homePage()->openHistory();
        auto *page = qobject_cast<HistoryFavoritesPage *>(app->currentScreen());
        if (!page) {
            state.SkipWithError("the history screen did not open");
            break;
        }
        PaintWatch painted(page->favoritesList());
        page->tabs()->setCurrentIndex(1);
        painted.wait();
        QApplication::processEvents(); // the paint that the watch saw begin
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        longestStall = probe.stopMs();
        if (firstMs < 0) {
            firstMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            firstStall = longestStall;
        }
        window.reset();
        QApplication::processEvents();
    }
    state.counters["first_ms"] = firstMs;
    state.counters["first_stall_ms"] = firstStall;
    state.counters["last_loaded_ms"] = loadedAt;
    state.counters["last_stall_ms"] = longestStall;
}
BENCHMARK(BM_StartToPaintedFavorites)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The history file's decoding (JSON to the lists, favourites de-duplicated) without the read.
void BM_DecodeHistory(benchmark::State &state)
{
    const QByteArray text = historyFile();
    for (auto _ : state) {
        const nlohmann::json document = nlohmann::json::parse(text.cbegin(), text.cend(), nullptr, false);
        const std::optional<CommandHistory> history = CommandHistory::fromJson(document);
        if (!history || history->favorites().size() != kFavorites)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(history);
    }
}
BENCHMARK(BM_DecodeHistory)->Unit(benchmark::kMillisecond);

// What each history write serialises: the lists to JSON text.
void BM_EncodeHistory(benchmark::State &state)
{
    const QByteArray text = historyFile();
    const CommandHistory history =
        *CommandHistory::fromJson(nlohmann::json::parse(text.cbegin(), text.cend(), nullptr, false));
    for (auto _ : state) {
        const std::string encoded = history.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        benchmark::DoNotOptimize(encoded.data());
    }
}
BENCHMARK(BM_EncodeHistory)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program reads and writes its data under HOME: never the user's own.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const QString path = FileUtils::getHistoryFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(historyFile()) != historyFile().size())
        return 1;
    file.close();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

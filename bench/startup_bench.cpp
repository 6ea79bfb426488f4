// Start-up benchmark: launches itself as a child that runs TARNO's start routine (the program's
// objects in their order, the main window shown) and prints, as medians over the runs, the time
// from the launch to the main window on screen and to the end of the R package check.
#include "app/startup.h"
#include "app/tarnoapplication.h"
#include "gui/tform2.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

using namespace tarno;

namespace {

const char* LAUNCH_VARIABLE = "TARNO_BENCH_LAUNCH_MS";

qint64 sinceLaunch()
{
    // Milliseconds since 1970 do not fit an int.
    return QDateTime::currentMSecsSinceEpoch() - qgetenv(LAUNCH_VARIABLE).toLongLong();
}

/// The child: main()'s start, then the moments the window is exposed and the check has ended.
int child(int argc, char* argv[])
{
    TarnoApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TARNO"));
    app.setQuitOnLastWindowClosed(false);
    if (!createProgramObjects()) {
        std::fprintf(stdout, "aborted\n");
        return 1;
    }
    QEventLoop loop;
    qint64 shown = -1;
    qint64 checked = -1;
    const auto maybeQuit = [&] {
        if (shown >= 0 && (checked >= 0 || !Form2->packageCheckRunning()))
            loop.quit();
    };
    QObject::connect(Form2, &TForm2::packagesChecked, [&] {
        checked = sinceLaunch();
        maybeQuit();
    });
    Form2->show();
    Form2->windowHandle()->requestUpdate();
    // Exposed is the moment the window system has the window to draw on.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shown < 0 && Form2->windowHandle()->isExposed()) {
            shown = sinceLaunch();
            maybeQuit();
        }
    });
    poll.start(1);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    std::fprintf(stdout, "%lld %lld\n", static_cast<long long>(shown),
                 static_cast<long long>(checked));
    destroyProgramObjects();
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // --help says what the bench measures and how to call it, and runs nothing.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf("usage: startup_bench [RUNS]\n"
                        "Starts TARNO RUNS times (default 5) and prints the median time from the "
                        "launch to the main\n"
                        "window and to the end of the R package check.\n");
            return 0;
        }
    if (qEnvironmentVariableIsSet(LAUNCH_VARIABLE))
        return child(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::vector<double> window;
    std::vector<double> check;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(LAUNCH_VARIABLE),
                   QString::number(QDateTime::currentMSecsSinceEpoch()));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromLocal8Bit(argv[0]), {});
        if (!process.waitForFinished(120000)) {
            std::fprintf(stderr, "startup_bench: run %d did not end\n", i + 1);
            return 1;
        }
        const QList<QByteArray> figures = process.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 2 || figures[0].toLongLong() < 0) {
            std::fprintf(stderr, "startup_bench: run %d gave no figures\n", i + 1);
            return 1;
        }
        window.push_back(figures[0].toDouble());
        if (figures[1].toLongLong() >= 0)
            check.push_back(figures[1].toDouble());
    }
    std::printf("start-up over %d runs (platform %s), medians:\n", runs,
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "default"
                                                     : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("  launch -> main window shown:      %7.0f ms\n", median(window));
    if (check.empty())
        std::printf("  launch -> R package check done:   no check ran (R not found)\n");
    else
        std::printf("  launch -> R package check done:   %7.0f ms (one R process, six packages)\n",
                    median(check));
    return 0;
}

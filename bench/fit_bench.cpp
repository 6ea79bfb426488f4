// Fit benchmark: fits the seven models to a synthetic treatment from the fitting window with the
// real R, and prints per model the median wall time of one whole fit and TARNO's CPU seconds.
#include "core/appcontext.h"
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "fitting/tform3.h"
#include "testutil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/resource.h>

using namespace tarno;

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString rHome()
{
    const QString fromEnvironment = qEnvironmentVariable("TARNO_R_HOME");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    ProcessRunner runner;
    QString home;
    QObject::connect(&runner, &ProcessRunner::outputLine, [&](const QString& l) { home += l; });
    runner.run(QStringLiteral("Rscript"), {QStringLiteral("-e"), QStringLiteral("cat(R.home())")});
    return home.trimmed();
}

void exec(const QString& sql, const Params& params = {})
{
    DataModule1->hqry.setSQL(sql);
    DataModule1->hqry.execSQL(params);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    test::ScriptedDialogs dialogs;

    QTemporaryDir dir;
    const QString database = test::makeDatabase(dir.filePath(QStringLiteral("bench.sqlite")));
    TDataModule1 module;
    DataModule1 = &module;
    module.setDatabaseFile(database);
    mainValues().databasePath = database;
    mainValues().rpath = rHome();
    TForm3 form;
    module.setFittingLists(form.treatments, form.modsel);

    // One treatment with a cumulative CO2-C series at twelve times up to day 42.
    exec(QStringLiteral("insert into master_substrate values (1, 'wheat straw', 90, 45, 80, 400)"));
    exec(QStringLiteral(
        "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, ink_temp, "
        "state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom) values (1, 1, 'S1', "
        "'S1', 'experiment', 42, 20, -99, 15, 40, 'klasse', 5, 'straw on loam', 1, 100)"));
    const QList<double> times = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42};
    const QList<double> values = {0,    9.1,  16.4, 22.3, 27.2, 33.7,
                                  38.9, 42.8, 46.9, 49.4, 51.3, 52.9};
    for (qsizetype i = 0; i < times.size(); ++i)
        exec(QStringLiteral("insert into master_inkres (id, time, s_ix, obsval) values (1, :t, 5, "
                            ":v)"),
             {{QStringLiteral("T"), times.at(i)}, {QStringLiteral("V"), values.at(i)}});
    form.show();

    // Each fit's time runs from the end of the one before (or the click) to its report in the
    // window: preparation, R's start and packages, the fit, its writes, and the window's part.
    std::map<QString, std::vector<double>> fitTimes;
    QElapsedTimer clock;
    qint64 last = 0;
    int failed = 0;
    QObject::connect(&form, &TForm3::fitFinished, [&](int, const QString& model, bool completed) {
        const qint64 now = clock.nsecsElapsed();
        fitTimes[model].push_back(double(now - last) / 1e9);
        last = now;
        failed += !completed;
    });

    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer batch;
    batch.start();
    for (int r = 0; r < repetitions; ++r) {
        form.treatments->item(0)->setCheckState(Qt::Checked);
        for (int i = 0; i < form.modsel->count(); ++i)
            form.modsel->item(i)->setCheckState(Qt::Checked);
        QEventLoop loop;
        QObject::connect(&form, &TForm3::runFinished, &loop, &QEventLoop::quit);
        clock.start();
        last = 0;
        form.Button5->click();
        if (form.running())
            loop.exec();
    }
    const double wall = double(batch.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double childCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;

    std::printf("fit benchmark: %d repetition(s) of the seven models on one treatment "
                "(12 observations)\n",
                repetitions);
    std::printf("%-8s %5s %9s %7s %7s\n", "model", "fits", "median s", "min s", "max s");
    for (int i = 0; i < form.modsel->count(); ++i) {
        const QString model = form.modsel->item(i)->text();
        const std::vector<double>& t = fitTimes[model];
        if (t.empty())
            continue;
        std::printf("%-8s %5zu %9.2f %7.2f %7.2f\n", qPrintable(model), t.size(), median(t),
                    *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()));
    }
    std::printf("failed fits: %d\n", failed);
    std::printf("batch wall time: %.1f s\n", wall);
    std::printf("TARNO's own CPU during the batch: %.2f s (%.2f %% of the wall time)\n", cpu,
                100.0 * cpu / wall);
    std::printf("R's CPU during the batch (child processes): %.1f s\n", childCpu);
    if (!dialogs.errors.isEmpty())
        std::printf("errors: %s\n", qPrintable(dialogs.errors.join(QLatin1Char('\n'))));
    DataModule1 = nullptr;
    return failed == 0 && dialogs.errors.isEmpty() ? 0 : 1;
}

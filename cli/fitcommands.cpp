// The fitting run from the command line (fit, fit --resume) and the merge of its parts: the
// options read into a FitSetup, the run's lines printed as the fitting window shows them.
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/console.h"
#include "core/cpucount.h"
#include "core/errors.h"
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "db/runlock.h"
#include "fitting/fitrun.h"
#include "fitting/fitrunlines.h"
#include "fitting/fitsetup.h"
#include "fitting/fitshard.h"
#include "fitting/logpolicy.h"
#include "fitting/r/rlocator.h"
#include "fitting/resultsmerge.h"
#include "fitting/runrecord.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>
#include <algorithm>

namespace tarno::cli {

namespace {

/// The options a run records of itself, which --resume takes from the record.
const QStringList RECORDED_OPTIONS = {
    QStringLiteral("engine"),    QStringLiteral("t-max"),      QStringLiteral("starts"),
    QStringLiteral("bootstrap"), QStringLiteral("intervals"),  QStringLiteral("mcmc"),
    QStringLiteral("r-home"),    QStringLiteral("treatments"), QStringLiteral("models")};

/// The options of a fit as the command line gives them, or for a resumed run as its record
/// holds them.
class FitArguments
{
public:
    FitArguments(const QCommandLineParser& parser, const std::optional<RunRecord>& resumed)
        : m_parser(parser), m_resumed(resumed)
    {
    }

    bool given(const QString& name) const
    {
        return recorded(name) ? m_resumed->settings.contains(name) : m_parser.isSet(name);
    }
    QString value(const QString& name) const
    {
        if (recorded(name) && m_resumed->settings.contains(name))
            return m_resumed->settings.value(name).toString();
        return m_parser.value(name);
    }
    int whole(const QString& name, int low, int high) const
    {
        if (!m_resumed || !m_resumed->settings.contains(name))
            return wholeOption(m_parser, name, low, high);
        return m_resumed->settings.value(name).toString().toInt();
    }
    std::optional<int> optionalWhole(const QString& name, int low, int high) const
    {
        return given(name) ? std::optional<int>(whole(name, low, high)) : std::nullopt;
    }
    /// What the run records of its options: those given, as given.
    QJsonObject settings() const
    {
        QJsonObject settings;
        for (const QString& name : RECORDED_OPTIONS)
            if (given(name))
                settings.insert(name, value(name));
        return settings;
    }

private:
    bool recorded(const QString& name) const
    {
        return m_resumed && RECORDED_OPTIONS.contains(name);
    }

    const QCommandLineParser& m_parser;
    const std::optional<RunRecord>& m_resumed;
};

/// What a fit runs: the engine and its options, the time limit, the part and the selection.
struct FitChoice
{
    QString engineName;
    int jobs = 0;
    QString tMax;
    FitShard shard;
    std::optional<int> starts;
    std::optional<int> bootstrap;
    engine::IntervalMethod intervals = engine::IntervalMethod::Profile;
    int mcmc = 0;
    QString modelText;
    QString treatmentText;
};

FitChoice fitChoice(const QCommandLineParser& parser, const FitArguments& given,
                    const std::optional<RunRecord>& resumed)
{
    FitChoice choice;
    choice.engineName = given.value(QStringLiteral("engine")).trimmed().toLower();
    if (choice.engineName != QLatin1String("native") && choice.engineName != QLatin1String("r"))
        throw UsageError(QStringLiteral("--engine: \"%1\" is not native or r")
                             .arg(given.value(QStringLiteral("engine"))));
    choice.jobs = wholeOption(parser, QStringLiteral("jobs"), 0, 4096);
    if (choice.jobs == 0)
        choice.jobs = usableCpuCount();
    choice.tMax = given.value(QStringLiteral("t-max")).trimmed();
    if (!FitRequest::isTimeLimit(choice.tMax))
        throw UsageError(QStringLiteral("--t-max: ") + FitRequest::timeLimitMessage());
    if (resumed) {
        choice.shard = *FitShard::parse(resumed->shardText());
    } else if (parser.isSet(QStringLiteral("shard"))) {
        QString why;
        const std::optional<FitShard> parsed =
            FitShard::parse(parser.value(QStringLiteral("shard")), &why);
        if (!parsed)
            throw UsageError(QStringLiteral("--shard: ") + why);
        choice.shard = *parsed;
    }
    choice.starts = given.optionalWhole(QStringLiteral("starts"), 0, 100000);
    choice.bootstrap = given.optionalWhole(QStringLiteral("bootstrap"), 0, 1000000);
    choice.intervals = intervalMethodOf(given.value(QStringLiteral("intervals")));
    choice.mcmc = given.whole(QStringLiteral("mcmc"), 0, 10000000);
    choice.modelText = given.value(QStringLiteral("models")).trimmed();
    choice.treatmentText = given.value(QStringLiteral("treatments")).trimmed();
    if (resumed) {
        // The run's own pairs, whatever treatments or models were added since.
        QStringList ids;
        QStringList names;
        for (const RunRecord::Pair& pair : std::as_const(resumed->pairs)) {
            if (!ids.contains(QString::number(pair.first)))
                ids << QString::number(pair.first);
            if (!names.contains(pair.second))
                names << pair.second;
        }
        choice.treatmentText = ids.join(QLatin1Char(','));
        choice.modelText = names.join(QLatin1Char(','));
    }
    return choice;
}

/// The treatments `ids` names (none: every treatment) in the fitting window's order, the
/// treatment list's, whatever order the ids come in; every id must be a treatment's.
QList<FitTreatment> chosenTreatments(TDataModule1& module, const QList<int>& ids)
{
    const QList<ListRow> rows = module.treatmentRows();
    for (const int id : ids)
        if (std::none_of(rows.cbegin(), rows.cend(),
                         [id](const ListRow& r) { return r.id.toInt() == id; }))
            throw Error(QStringLiteral("the database has no treatment %1").arg(id));
    QList<FitTreatment> treatments;
    for (const ListRow& row : rows)
        if (ids.isEmpty() || ids.contains(row.id.toInt()))
            treatments.append({row.id.toInt(), row.text});
    return treatments;
}

/// The run's set-up from the choice; for the R road, R found or taken from --r-home.
FitSetup fitSetup(const FitChoice& choice, const FitArguments& given, ProcessRunner& runner)
{
    FitSetup setup;
    setup.tMax = choice.tMax;
    setup.jobs = choice.jobs;
    // On the R road R fits from the script's start alone; the options set the built-in
    // engine's check of every fit R stores.
    applyQualityOptions(setup.options, choice.starts, choice.bootstrap);
    setup.options.intervals = choice.intervals;
    setup.options.mcmcSamples = choice.mcmc;
    if (choice.engineName == QLatin1String("native")) {
        note(PROGRAM + QStringLiteral(" fit: ") + setup.describe());
        return setup;
    }
    setup.road = FitSetup::Road::R;
    if (choice.starts || choice.bootstrap || given.given(QStringLiteral("intervals")) ||
        given.given(QStringLiteral("mcmc")))
        note(PROGRAM + QStringLiteral(" fit: --starts, --bootstrap, --intervals and --mcmc "
                                      "set the built-in engine's check of R's fits"));
    const bool named = given.given(QStringLiteral("r-home"));
    setup.rHome = named ? RLocator::resolveHome(given.value(QStringLiteral("r-home")), runner)
                        : RLocator::locate(runner);
    if (setup.rHome.isEmpty())
        throw Error(named ? QStringLiteral("no R in %1").arg(given.value(QStringLiteral("r-home")))
                          : QStringLiteral("R was not found; give its folder with --r-home, or "
                                           "fit with --engine native"));
    return setup;
}

/// --logs: which fits keep their log; the command line keeps the failed fits' alone, since a
/// cluster run of 100,000 fits would otherwise leave 100,000 files.
LogPolicy logPolicyOption(const QCommandLineParser& parser)
{
    const QString given = parser.value(QStringLiteral("logs"));
    if (const std::optional<LogPolicy> policy = logpolicy::parse(given))
        return *policy;
    throw UsageError(QStringLiteral("--logs: \"%1\" is not all, failed or none").arg(given));
}

/// Runs the fits and prints them: a record per fit that ended on standard output; on standard
/// error the progress, a line per fit (or a bar on a terminal), and with `verbose` the fitting
/// window's lines as well. Gives the exit code.
int runFits(FitRun& run, const QList<FitTreatment>& treatments, const QStringList& models,
            const QString& tMax, const FitShard& shard, bool verbose)
{
    const auto windowLine = [verbose](const QString& line) {
        if (verbose)
            note(line);
    };
    Progress progress(errorIsTerminal());
    QEventLoop loop;
    bool ended = false;
    QString stopReason;
    int failed = 0;
    const auto what = [](const FitRequest& r) {
        return QStringLiteral("%1 on treatment %2").arg(r.model).arg(r.treatmentId);
    };
    QObject::connect(&run, &FitRun::waitingForDatabase, [](const QString& path) {
        err(PROGRAM + QStringLiteral(" fit: waiting for another fit of %1 to end").arg(path));
    });
    // Standard output carries one record per fit that ended, under a header written once the
    // run holds the database: a run refused before it began writes nothing there. The fitting
    // window's lines are progress and go to standard error.
    QObject::connect(&run, &FitRun::runStarted, [&](const QString& folder) {
        out(QStringLiteral("treatment;model;outcome"));
        windowLine(FitRunLines::folder(folder));
    });
    QObject::connect(&run, &FitRun::treatmentTaken,
                     [&](const FitTreatment& t) { windowLine(FitRunLines::treatment(t.text)); });
    QObject::connect(&run, &FitRun::fitStarted, [&](const FitRequest& r) {
        windowLine(FitRunLines::model(r.model));
        progress.started(run.done(), run.total(), what(r));
    });
    QObject::connect(&run, &FitRun::fitFinished, [&](const FitRequest& r, const FitOutcome& o) {
        for (const QString& line : FitRunLines::report(o))
            windowLine(line);
        out(QStringLiteral("%1;%2;%3")
                .arg(r.treatmentId)
                .arg(r.model, o.completed ? QStringLiteral("completed")
                                          : QStringLiteral("did not complete")));
        progress.finished(FitRunLines::progress(run.done(), run.total(), r, o));
        if (o.completed)
            return;
        ++failed;
        QString reason = o.reason.isEmpty() ? o.lines.join(QLatin1Char(' ')).trimmed() : o.reason;
        if (!o.logPath.isEmpty())
            reason += QStringLiteral(" (log: %1)").arg(o.logPath);
        err(PROGRAM + QStringLiteral(": treatment %1 with %2 did not complete: %3")
                          .arg(r.treatmentId)
                          .arg(r.model, reason));
    });
    QObject::connect(&run, &FitRun::runFinished, [&](const QString& reason) {
        ended = true;
        stopReason = reason;
        loop.quit();
    });
    run.start(treatments, models, tMax, shard);
    if (!ended)
        loop.exec();
    progress.end();
    if (run.total() == 0)
        err(PROGRAM + QStringLiteral(" fit: part %1 holds no fit").arg(shard.text()));
    if (!stopReason.isEmpty()) {
        err(PROGRAM + QStringLiteral(": the run stopped: ") + stopReason);
        return Refused;
    }
    windowLine(FitRunLines::jobFinished());
    return failed > 0 ? Refused : Done;
}

} // namespace

int fit(const QCommandLineParser& parser, const QStringList& args)
{
    // --resume takes the run's options from its record rather than from the command line.
    std::unique_ptr<TDataModule1> module;
    std::optional<RunRecord> resumed;
    if (parser.isSet(QStringLiteral("resume"))) {
        module = openDatabaseToWrite(args.at(0));
        resumed = RunRecords(*module).last();
        if (!resumed || resumed->whole)
            throw Error(QStringLiteral("%1 holds no fitting run that was cut off to resume")
                            .arg(shown(args.at(0))));
    }
    const FitArguments given(parser, resumed);
    const FitChoice choice = fitChoice(parser, given, resumed);
    const QList<int> ids =
        treatmentIdList(choice.treatmentText, QStringLiteral("treatments"), true);
    const LogPolicy logs = logPolicyOption(parser);
    if (!module)
        module = openDatabaseToWrite(args.at(0));
    const QList<FitTreatment> treatments = chosenTreatments(*module, ids);
    const QStringList models = chosenModels(*module, choice.modelText);
    if (const QString problem = FitRun::selectionProblem(treatments.size(), models.size());
        !problem.isEmpty())
        throw Error(problem);

    ProcessRunner runner;
    const FitSetup setup = fitSetup(choice, given, runner);
    const std::unique_ptr<FitEngine> engine = setup.makeEngine(*module, &runner);
    FitRun run(*module, *engine);
    run.setWaitForDatabase(!parser.isSet(QStringLiteral("no-wait")));
    run.setLogPolicy(logs);
    run.setRecord(choice.engineName, setup.describe(), given.settings());
    if (resumed) {
        run.setResumeRun(resumed->id);
        note(PROGRAM + QStringLiteral(" fit: resuming part %1: %2 of its %3 pairs left")
                           .arg(resumed->shardText())
                           .arg(resumed->missingPairs().size())
                           .arg(resumed->ownPairs().size()));
    }
    return runFits(run, treatments, models, choice.tMax, choice.shard,
                   parser.isSet(QStringLiteral("verbose")));
}

int merge(const QCommandLineParser& parser, const QStringList& args)
{
    auto module = openDatabaseToWrite(args.at(0));
    // The target is written as a run writes it: one at a time, so a merge waits for a fit of
    // the database to end (or, with --no-wait, is refused).
    RunLock lock(QFileInfo(module->databaseFile()).absoluteFilePath());
    if (!lock.tryLock()) {
        if (parser.isSet(QStringLiteral("no-wait")))
            throw Error(FitRun::busyMessage(shown(args.at(0))));
        err(PROGRAM +
            QStringLiteral(" merge: waiting for another fit of %1 to end").arg(shown(args.at(0))));
        // The lock has no wake-up across programs; a fit lasts far longer than this.
        while (!lock.tryLock())
            QThread::msleep(200);
    }
    ResultsMerge merger(*module);
    const bool partial = parser.isSet(QStringLiteral("partial"));
    const QList<ResultsMerge::Input> merged = merger.merge(args.mid(1), partial);
    for (const ResultsMerge::Input& input : merged)
        note(ResultsMerge::inputLine(input));
    if (const QList<RunRecord::Pair>& missing = merger.missingPairs(); !missing.isEmpty()) {
        err(PROGRAM + QStringLiteral(" merge: ") + ResultsMerge::missingLine(missing.size()));
        for (const RunRecord::Pair& pair : missing)
            err(ResultsMerge::pairLine(pair));
    }
    return Done;
}

} // namespace tarno::cli

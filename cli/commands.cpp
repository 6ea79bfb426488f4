// Each subcommand's options and its run: arguments are checked and copied into the input the
// plain classes take, and what those report is printed. No rule of the program lives here.
#include "cli/commands.h"

#include "cli/console.h"
#include "core/cpucount.h"
#include "core/errors.h"
#include "core/processrunner.h"
#include "data/csvreader.h"
#include "data/impdatloader.h"
#include "data/substrateeditor.h"
#include "data/treatmentstore.h"
#include "db/datamodule.h"
#include "db/experimentdatabase.h"
#include "db/experimentsession.h"
#include "db/runlock.h"
#include "engine/fit.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitrun.h"
#include "fitting/fitrunlines.h"
#include "fitting/fitsetup.h"
#include "fitting/fitshard.h"
#include "fitting/groupfit.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/r/rfitengine.h"
#include "fitting/r/rlocator.h"
#include "fitting/resultsmerge.h"
#include "fitting/runrecord.h"
#include "results/cnprecord.h"
#include "results/groupreport.h"
#include "results/report.h"
#include "results/resultsreport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarno::cli {

namespace {

const QString PROGRAM = QStringLiteral("tarno-cli");

/// A mistake in the command line itself.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

/// A positional argument: its name in the usage line and its description.
struct Positional
{
    QString name;
    QString description;
    bool repeated = false; ///< one or more
};

struct Command
{
    QString name;
    QString summary;
    QList<Positional> positionals;
    QList<QCommandLineOption> options;
    QStringList required; ///< options that must be given
    std::function<int(const QCommandLineParser&, const QStringList&)> run;
    /// Options that may be given more than once; any other option given twice is refused, since
    /// keeping only the last value would hide a mistake.
    QStringList repeatable = {};
};

/// "-" for a file: standard input or standard output.
const QString STANDARD_STREAM = QStringLiteral("-");

QCommandLineOption option(const QString& name, const QString& description,
                          const QString& valueName = {}, const QString& defaultValue = {})
{
    QCommandLineOption o(name, description, valueName);
    if (!defaultValue.isEmpty())
        o.setDefaultValue(defaultValue);
    return o;
}

QCommandLineOption formatOption()
{
    return option(QStringLiteral("format"), QStringLiteral("table, csv or json (default table)."),
                  QStringLiteral("table|csv|json"), QStringLiteral("table"));
}

const Positional DB = {QStringLiteral("DB"), QStringLiteral("The experiment database.")};

// ---- reading arguments ----

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

/// The database at `path`, opened as every road opens it (ExperimentSession): refused unless
/// it is an experiment database, a cut write undone and an interrupted fit put back.
std::unique_ptr<TDataModule1> openDatabase(const QString& path)
{
    auto module = std::make_unique<TDataModule1>();
    ExperimentSession::open(*module, path);
    return module;
}

/// The database's folder, with its trailing separator: the working folder of the windows.
QString folderOf(const QString& path)
{
    return FitRequest::folderOf(QFileInfo(path).absoluteFilePath());
}

QLocale localeOption(const QCommandLineParser& parser)
{
    if (!parser.isSet(QStringLiteral("locale")))
        return QLocale::system();
    const QString name = parser.value(QStringLiteral("locale"));
    const QLocale locale(name);
    if (locale == QLocale::c() && name != QLatin1String("C"))
        throw UsageError(
            QStringLiteral("--locale: \"%1\" is not a locale such as de_DE or C").arg(name));
    return locale;
}

int wholeOption(const QCommandLineParser& parser, const QString& name, int low, int high)
{
    bool ok = false;
    const int value = parser.value(name).trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        throw UsageError(QStringLiteral("--%1: \"%2\" is not a whole number from %3 to %4")
                             .arg(name, parser.value(name))
                             .arg(low)
                             .arg(high));
    return value;
}

QString formatOf(const QCommandLineParser& parser)
{
    const QString format = parser.value(QStringLiteral("format")).trimmed().toLower();
    if (format != QLatin1String("table") && format != QLatin1String("csv") &&
        format != QLatin1String("json"))
        throw UsageError(QStringLiteral("--format: \"%1\" is not table, csv or json")
                             .arg(parser.value(QStringLiteral("format"))));
    return format;
}

void printListing(const Listing& listing, const QString& format)
{
    if (format == QLatin1String("json"))
        outRaw(listing.json());
    else if (format == QLatin1String("csv"))
        outRaw(listing.csv());
    else
        outRaw(listing.table().toUtf8());
}

Listing listingOf(const QString& name, const DbQuery& query)
{
    Listing listing{name, {}, {}};
    QSqlQuery q = query.open();
    // The grids' fixed fields name the columns where the query has them.
    const QSqlRecord record = q.record();
    for (int c = 0; c < record.count(); ++c)
        listing.columns << (c < query.fields().size() ? query.fields().at(c).name
                                                      : record.fieldName(c));
    while (q.next()) {
        QVariantList row;
        for (int c = 0; c < record.count(); ++c)
            row << q.value(c);
        listing.rows << row;
    }
    return listing;
}

/// The ids a "1,3-5" list names, each once, in the order given.
QList<int> idList(const QString& text, const QString& option)
{
    static const QRegularExpression item(
        QStringLiteral("^\\s*(\\d{1,9})\\s*(?:-\\s*(\\d{1,9})\\s*)?$"));
    QList<int> ids;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch m = item.match(part);
        const int first = m.captured(1).toInt();
        const int last = m.captured(2).isEmpty() ? first : m.captured(2).toInt();
        if (!m.hasMatch() || last < first || last - first > 100000)
            throw UsageError(QStringLiteral("--%1: \"%2\" is not a list of ids such as 1,3-5")
                                 .arg(option, text));
        for (int id = first; id <= last; ++id)
            if (!ids.contains(id))
                ids << id;
    }
    return ids;
}

/// The models "all" or a list such as "ICBM,CNP" names, in the fitting window's order.
QStringList chosenModels(TDataModule1& module, const QString& modelText)
{
    QStringList models;
    QStringList known;
    for (const ListRow& row : module.modelRows())
        known << row.text;
    if (modelText.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return known;
    QStringList named;
    for (const QString& part : modelText.split(QLatin1Char(','), Qt::SkipEmptyParts))
        named << part.trimmed();
    if (named.isEmpty())
        throw UsageError(QStringLiteral("--models: name the models, such as ICBM,CNP, or all"));
    for (const QString& name : std::as_const(named))
        if (!known.contains(name, Qt::CaseInsensitive))
            throw Error(QStringLiteral("unknown model \"%1\"; the database's models are %2")
                            .arg(name, known.join(QStringLiteral(", "))));
    for (const QString& model : std::as_const(known))
        if (named.contains(model, Qt::CaseInsensitive))
            models << model;
    return models;
}

// ---- the subcommands ----

int createDatabase(const QCommandLineParser&, const QStringList& args)
{
    QString why;
    if (!createExperimentDatabase(args.at(0), &why))
        throw Error(QStringLiteral("cannot create %1: %2").arg(shown(args.at(0)), why));
    return Done;
}

int importFile(const QCommandLineParser& parser, const QStringList& args)
{
    const QLocale locale = localeOption(parser);
    auto module = openDatabase(args.at(0));
    const QString path = args.at(1);
    ImpdatLoader loader(*module, locale);
    ImpdatLoader::FileImport done;
    if (path == STANDARD_STREAM) {
        // Read as a file is, with the same limits: an endless stream is refused, not copied.
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw Error(QStringLiteral("cannot read standard input: %1").arg(in.errorString()));
        const QString name = QStringLiteral("standard input");
        done = loader.importText(CsvReader::readDevice(in, name), name);
    } else {
        done = loader.importFile(path);
    }
    if (!done.note.isEmpty())
        note(PROGRAM + QStringLiteral(" import: ") + done.note);
    note(QStringLiteral("%1 rows imported into impdat; columns: %2")
             .arg(done.rows)
             .arg(done.columns.join(QStringLiteral(", "))));
    return Done;
}

int addSubstrate(const QCommandLineParser& parser, const QStringList& args)
{
    const QLocale locale = localeOption(parser);
    auto module = openDatabase(args.at(0));
    const SubstrateInput input{QStringLiteral("0"),
                               parser.value(QStringLiteral("name")),
                               parser.value(QStringLiteral("dm")),
                               parser.value(QStringLiteral("c-dm")),
                               parser.value(QStringLiteral("cn")),
                               parser.value(QStringLiteral("cp"))};
    const qint64 id = SubstrateEditor(*module).add(SubstrateValues::read(input, locale));
    out(QString::number(id));
    return Done;
}

int listSubstrates(const QCommandLineParser& parser, const QStringList& args)
{
    const QString format = formatOf(parser);
    auto module = openDatabase(args.at(0));
    printListing(listingOf(QStringLiteral("substrates"), module->subst_lst), format);
    return Done;
}

int addTreatment(const QCommandLineParser& parser, const QStringList& args)
{
    auto module = openDatabase(args.at(0));
    TreatmentStore store(*module);
    const QString substrate = parser.value(QStringLiteral("substrate"));
    const auto found = store.findSubstrate(substrate);
    if (!found)
        throw Error(QStringLiteral("the database has no substrate \"%1\" (see %2 substrate list)")
                        .arg(substrate, PROGRAM));
    // The first --column is the treatment's series; further ones are its replicate jars.
    const QStringList columns = parser.values(QStringLiteral("column"));
    const QString column = columns.first();
    TreatmentInput input{parser.value(QStringLiteral("time-column")),
                         column,
                         parser.value(QStringLiteral("max-time")),
                         parser.isSet(QStringLiteral("long-name"))
                             ? parser.value(QStringLiteral("long-name"))
                             : column,
                         parser.value(QStringLiteral("temp")),
                         parser.value(QStringLiteral("clay")),
                         parser.value(QStringLiteral("silt")),
                         parser.value(QStringLiteral("soc")),
                         QString::number(found->first),
                         found->second};
    input.experiment = parser.value(QStringLiteral("experiment"));
    input.replicateColumns = columns.mid(1);
    const SeriesReport report = store.importTreatment(input);
    note(report.statusText().trimmed());
    out(QString::number(report.id));
    return Done;
}

int deleteTreatment(const QCommandLineParser&, const QStringList& args)
{
    bool ok = false;
    const qint64 id = args.at(1).toLongLong(&ok);
    if (!ok)
        throw UsageError(QStringLiteral("ID: \"%1\" is not a treatment id").arg(args.at(1)));
    auto module = openDatabase(args.at(0));
    TreatmentStore store(*module);
    if (store.treatment(id).isEmpty())
        throw Error(QStringLiteral("the database has no treatment %1").arg(id));
    store.deleteTreatment(id);
    return Done;
}

int listTreatments(const QCommandLineParser& parser, const QStringList& args)
{
    const QString format = formatOf(parser);
    auto module = openDatabase(args.at(0));
    printListing(listingOf(QStringLiteral("treatments"), module->treatment_liste), format);
    return Done;
}

/// Hands the fit-quality options to the native engine; what is not given keeps the engine's
/// default (16 further starts, a bootstrap of 200).
void applyQualityOptions(engine::FitOptions& options, std::optional<int> starts,
                         std::optional<int> bootstrap)
{
    if (starts)
        options.starts = *starts;
    if (bootstrap)
        options.bootstrap = *bootstrap;
}

/// The interval method named by --intervals.
engine::IntervalMethod intervalMethodOption(const QCommandLineParser& parser)
{
    const QString given = parser.value(QStringLiteral("intervals"));
    const QString name = given.trimmed().toLower();
    if (name == QLatin1String("profile"))
        return engine::IntervalMethod::Profile;
    if (name == QLatin1String("bootstrap"))
        return engine::IntervalMethod::Bootstrap;
    if (name == QLatin1String("none"))
        return engine::IntervalMethod::None;
    throw UsageError(
        QStringLiteral("--intervals: \"%1\" is not profile, bootstrap or none").arg(given));
}

int fit(const QCommandLineParser& parser, const QStringList& args)
{
    // --resume takes the run's options from its record rather than from the command line.
    std::unique_ptr<TDataModule1> module;
    std::optional<RunRecord> resumed;
    if (parser.isSet(QStringLiteral("resume"))) {
        module = openDatabase(args.at(0));
        resumed = RunRecords(*module).last();
        if (!resumed || resumed->whole)
            throw Error(QStringLiteral("%1 holds no fitting run that was cut off to resume")
                            .arg(shown(args.at(0))));
    }
    const QStringList recordedOptions = {
        QStringLiteral("engine"),    QStringLiteral("t-max"),      QStringLiteral("starts"),
        QStringLiteral("bootstrap"), QStringLiteral("intervals"),  QStringLiteral("mcmc"),
        QStringLiteral("r-home"),    QStringLiteral("treatments"), QStringLiteral("models")};
    const auto given = [&](const QString& name) {
        return resumed && recordedOptions.contains(name) ? resumed->settings.contains(name)
                                                         : parser.isSet(name);
    };
    const auto value = [&](const QString& name) {
        if (!resumed || !recordedOptions.contains(name))
            return parser.value(name);
        return resumed->settings.contains(name) ? resumed->settings.value(name).toString()
                                                : parser.value(name);
    };
    const auto wholeValue = [&](const QString& name, int low, int high) {
        if (!resumed || !resumed->settings.contains(name))
            return wholeOption(parser, name, low, high);
        return resumed->settings.value(name).toString().toInt();
    };
    QJsonObject settings;
    for (const QString& name : recordedOptions)
        if (given(name))
            settings.insert(name, value(name));

    const QString engineName = value(QStringLiteral("engine")).trimmed().toLower();
    if (engineName != QLatin1String("native") && engineName != QLatin1String("r"))
        throw UsageError(QStringLiteral("--engine: \"%1\" is not native or r")
                             .arg(value(QStringLiteral("engine"))));
    int jobs = wholeOption(parser, QStringLiteral("jobs"), 0, 4096);
    if (jobs == 0)
        jobs = usableCpuCount();
    const QString tMax = value(QStringLiteral("t-max")).trimmed();
    if (!FitRequest::isTimeLimit(tMax))
        throw UsageError(QStringLiteral("--t-max: ") + FitRequest::timeLimitMessage());
    FitShard shard;
    if (resumed) {
        shard = *FitShard::parse(resumed->shardText());
    } else if (parser.isSet(QStringLiteral("shard"))) {
        QString why;
        const std::optional<FitShard> parsed =
            FitShard::parse(parser.value(QStringLiteral("shard")), &why);
        if (!parsed)
            throw UsageError(QStringLiteral("--shard: ") + why);
        shard = *parsed;
    }
    std::optional<int> starts;
    std::optional<int> bootstrap;
    if (given(QStringLiteral("starts")))
        starts = wholeValue(QStringLiteral("starts"), 0, 100000);
    if (given(QStringLiteral("bootstrap")))
        bootstrap = wholeValue(QStringLiteral("bootstrap"), 0, 1000000);
    engine::IntervalMethod intervals = intervalMethodOption(parser);
    if (resumed && given(QStringLiteral("intervals")))
        for (const engine::IntervalMethod m :
             {engine::IntervalMethod::Profile, engine::IntervalMethod::Bootstrap,
              engine::IntervalMethod::None})
            if (value(QStringLiteral("intervals")).trimmed().toLower() ==
                QLatin1String(m == engine::IntervalMethod::Profile     ? "profile"
                              : m == engine::IntervalMethod::Bootstrap ? "bootstrap"
                                                                       : "none"))
                intervals = m;
    const int mcmc = wholeValue(QStringLiteral("mcmc"), 0, 10000000);
    QString modelText = value(QStringLiteral("models")).trimmed();
    QString treatmentText = value(QStringLiteral("treatments")).trimmed();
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
        treatmentText = ids.join(QLatin1Char(','));
        modelText = names.join(QLatin1Char(','));
    }
    const bool allTreatments =
        treatmentText.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0;
    const QList<int> treatmentIds =
        allTreatments ? QList<int>() : idList(treatmentText, QStringLiteral("treatments"));

    if (!module)
        module = openDatabase(args.at(0));

    // The run's order is the fitting window's: the treatment list, and per treatment the
    // model list, whatever order the options name them in.
    QList<FitTreatment> treatments;
    const QList<ListRow> treatmentRows = module->treatmentRows();
    for (const int id : treatmentIds)
        if (std::none_of(treatmentRows.cbegin(), treatmentRows.cend(),
                         [id](const ListRow& r) { return r.id.toInt() == id; }))
            throw Error(QStringLiteral("the database has no treatment %1").arg(id));
    for (const ListRow& row : treatmentRows)
        if (allTreatments || treatmentIds.contains(row.id.toInt()))
            treatments.append({row.id.toInt(), row.text});

    const QStringList models = chosenModels(*module, modelText);
    if (const QString problem = FitRun::selectionProblem(treatments.size(), models.size());
        !problem.isEmpty())
        throw Error(problem);

    ProcessRunner runner;
    FitSetup setup;
    setup.tMax = tMax;
    setup.jobs = jobs;
    if (engineName == QLatin1String("native")) {
        applyQualityOptions(setup.options, starts, bootstrap);
        setup.options.intervals = intervals;
        setup.options.mcmcSamples = mcmc;
        note(PROGRAM + QStringLiteral(" fit: ") + setup.describe());
    } else {
        setup.road = FitSetup::Road::R;
        // R fits from the script's start alone; the options set the built-in engine's check of
        // every fit R stores.
        applyQualityOptions(setup.options, starts, bootstrap);
        setup.options.intervals = intervals;
        setup.options.mcmcSamples = mcmc;
        if (starts || bootstrap || given(QStringLiteral("intervals")) ||
            given(QStringLiteral("mcmc")))
            note(PROGRAM + QStringLiteral(" fit: --starts, --bootstrap, --intervals and --mcmc "
                                          "set the built-in engine's check of R's fits"));
        setup.rHome = given(QStringLiteral("r-home"))
                          ? RLocator::resolveHome(value(QStringLiteral("r-home")), runner)
                          : RLocator::locate(runner);
        if (setup.rHome.isEmpty())
            throw Error(given(QStringLiteral("r-home"))
                            ? QStringLiteral("no R in %1").arg(value(QStringLiteral("r-home")))
                            : QStringLiteral("R was not found; give its folder with --r-home, or "
                                             "fit with --engine native"));
    }
    const std::unique_ptr<FitEngine> engine = setup.makeEngine(*module, &runner);

    FitRun run(*module, *engine);
    run.setWaitForDatabase(!parser.isSet(QStringLiteral("no-wait")));
    run.setRecord(engineName, setup.describe(), settings);
    if (resumed) {
        run.setResumeRun(resumed->id);
        note(PROGRAM + QStringLiteral(" fit: resuming part %1: %2 of its %3 pairs left")
                           .arg(resumed->shardText())
                           .arg(resumed->missingPairs().size())
                           .arg(resumed->ownPairs().size()));
    }
    Progress progress(errorIsTerminal());
    QEventLoop loop;
    bool ended = false;
    QString stopReason;
    int failed = 0;
    const auto what = [](const FitRequest& r) {
        return QStringLiteral("%1 on treatment %2").arg(r.model).arg(r.treatmentId);
    };
    // Standard output carries one record per fit that ended; the fitting window's lines are
    // progress and go to standard error with it.
    out(QStringLiteral("treatment;model;outcome"));
    QObject::connect(&run, &FitRun::waitingForDatabase, [](const QString& path) {
        err(PROGRAM + QStringLiteral(" fit: waiting for another fit of %1 to end").arg(path));
    });
    QObject::connect(&run, &FitRun::runStarted,
                     [](const QString& folder) { note(FitRunLines::folder(folder)); });
    QObject::connect(&run, &FitRun::treatmentTaken,
                     [](const FitTreatment& t) { note(FitRunLines::treatment(t.text)); });
    QObject::connect(&run, &FitRun::fitStarted, [&](const FitRequest& r) {
        note(FitRunLines::model(r.model));
        progress.started(run.done(), run.total(), what(r));
    });
    QObject::connect(&run, &FitRun::fitFinished, [&](const FitRequest& r, const FitOutcome& o) {
        for (const QString& line : FitRunLines::report(o))
            note(line);
        out(QStringLiteral("%1;%2;%3")
                .arg(r.treatmentId)
                .arg(r.model, o.completed ? QStringLiteral("completed")
                                          : QStringLiteral("did not complete")));
        progress.finished(run.done(), run.total(), what(r), o.completed);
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
    note(FitRunLines::jobFinished());
    return failed > 0 ? Refused : Done;
}

int results(const QCommandLineParser& parser, const QStringList& args)
{
    const QString format = formatOf(parser);
    std::optional<int> treatment;
    if (parser.isSet(QStringLiteral("treatment")))
        treatment = wholeOption(parser, QStringLiteral("treatment"), 0, 999999999);
    auto module = openDatabase(args.at(0));
    const QList<TreatmentResults> report = ResultsReport(*module).read(treatment);
    if (format == QLatin1String("json")) {
        // The joint fits the chosen treatment took part in, or all of them.
        QList<GroupReport> groups = GroupReader(*module).read();
        if (treatment)
            groups.removeIf(
                [&](const GroupReport& g) { return !g.treatments.contains(*treatment); });
        outRaw(ResultsReport::json(report, groups));
    } else if (format == QLatin1String("csv"))
        outRaw(ResultsReport::csv(report));
    else
        outRaw(ResultsReport::table(report).toUtf8());
    return Done;
}

int writeReport(const QCommandLineParser& parser, const QStringList& args)
{
    const QString list = parser.value(QStringLiteral("treatments")).trimmed();
    const QList<int> ids = list.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0
                               ? QList<int>()
                               : idList(list, QStringLiteral("treatments"));
    const QString file = QFileInfo(parser.value(QStringLiteral("out"))).absoluteFilePath();
    auto module = openDatabase(args.at(0));
    Report(*module).write(file, ids, [](int done, int total) {
        err(QStringLiteral("report: treatment %1 of %2").arg(done).arg(total));
    });
    note(QStringLiteral("report saved: ") + shown(file));
    return Done;
}

QString figure(double v)
{
    return QString::number(v, 'g', 6);
}

int fitGroup(const QCommandLineParser& parser, const QStringList& args)
{
    GroupFitRequest request;
    request.treatments =
        idList(parser.value(QStringLiteral("treatments")), QStringLiteral("treatments"));
    const QString mode = parser.value(QStringLiteral("temperature")).trimmed().toLower();
    if (mode == QLatin1String("both")) {
        request.modes = {engine::TemperatureMode::Model, engine::TemperatureMode::Q10};
    } else {
        engine::TemperatureMode m;
        if (!parseTemperatureMode(mode, &m))
            throw UsageError(QStringLiteral("--temperature: \"%1\" is not model, q10 or both")
                                 .arg(parser.value(QStringLiteral("temperature"))));
        request.modes = {m};
    }
    const QString tMax = parser.value(QStringLiteral("t-max")).trimmed();
    if (!FitRequest::isTimeLimit(tMax))
        throw UsageError(QStringLiteral("--t-max: ") + FitRequest::timeLimitMessage());
    request.tMax = tMax.toDouble();
    engine::FitOptions options;
    applyQualityOptions(
        options,
        parser.isSet(QStringLiteral("starts"))
            ? std::optional<int>(wholeOption(parser, QStringLiteral("starts"), 0, 100000))
            : std::nullopt,
        parser.isSet(QStringLiteral("bootstrap"))
            ? std::optional<int>(wholeOption(parser, QStringLiteral("bootstrap"), 0, 1000000))
            : std::nullopt);
    options.intervals = intervalMethodOption(parser);
    const QString format = parser.value(QStringLiteral("format")).trimmed().toLower();
    if (format != QLatin1String("table") && format != QLatin1String("json"))
        throw UsageError(QStringLiteral("--format: \"%1\" is not table or json")
                             .arg(parser.value(QStringLiteral("format"))));

    auto module = openDatabase(args.at(0));
    request.models = chosenModels(*module, parser.value(QStringLiteral("models")).trimmed());
    GroupFitRun run(*module, options);
    const QList<GroupFitOutcome> outcomes = run.run(request);
    const bool json = format == QLatin1String("json");
    if (!json)
        out(QStringLiteral("group %1: treatments %2")
                .arg(run.groupId())
                .arg(parser.value(QStringLiteral("treatments"))));
    int failed = 0;
    QStringList fitted; // "model temperature" of the fits stored by this run
    for (const GroupFitOutcome& o : outcomes) {
        const QString name = o.model + QLatin1Char(' ') +
                             QString::fromStdString(engine::temperatureModeName(o.mode));
        if (!o.stored) {
            ++failed;
            err(PROGRAM +
                QStringLiteral(": the joint fit of %1 did not complete: %2").arg(name, o.reason));
            continue;
        }
        fitted << name;
        if (json)
            continue;
        const engine::JointResult& r = o.result;
        QString line =
            QStringLiteral("%1: RSS %2, n %3, AIC %4, separate fits' AIC %5, delta AIC %6, "
                           "AICc %7, separate fits' AICc %8, delta AICc %9")
                .arg(name, figure(r.rss))
                .arg(r.n)
                .arg(figure(r.aic), figure(r.separateAic), figure(r.deltaAic), figure(r.aicc),
                     figure(r.separateAicc), figure(r.deltaAicc));
        if (const engine::JointParameter* q10 = r.q10()) {
            line += QStringLiteral(", Q10 %1").arg(figure(q10->value));
            if (const auto ends = q10->ends())
                line +=
                    QStringLiteral(" (%1 .. %2)").arg(figure(ends->first), figure(ends->second));
        }
        // The flags as the engine's log names them.
        for (const QString& logLine : QString::fromStdString(r.log).split(QLatin1Char('\n')))
            if (logLine.startsWith(QLatin1String("flags: ")))
                line += QStringLiteral(", ") + logLine;
        out(line);
    }
    if (json) {
        // The group as stored, with the fits of this run: the same object as the groups of
        // results --format json.
        for (GroupReport g : GroupReader(*module).read())
            if (g.id == run.groupId()) {
                g.fits.removeIf([&](const GroupReport::Fit& f) {
                    return !fitted.contains(f.model + QLatin1Char(' ') + f.temperature);
                });
                outRaw(QJsonDocument(g.json()).toJson(QJsonDocument::Compact) + '\n');
            }
    }
    return failed > 0 ? Refused : Done;
}

int exportCnp(const QCommandLineParser& parser, const QStringList& args)
{
    bool ok = false;
    const int id = args.at(1).toInt(&ok);
    if (!ok)
        throw UsageError(QStringLiteral("ID: \"%1\" is not a treatment id").arg(args.at(1)));
    auto module = openDatabase(args.at(0));
    const QString target = parser.value(QStringLiteral("out"));
    if (target != STANDARD_STREAM) {
        const QString file = CnpRecord::save(*module, id, folderOf(args.at(0)), target);
        note(QStringLiteral("cnp-record saved: ") + file);
        return Done;
    }
    // The record is written as the window saves it, then passed on byte for byte.
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        throw Error(QStringLiteral("no temporary folder: %1").arg(scratch.errorString()));
    QFile saved(CnpRecord::save(*module, id, scratch.path() + QLatin1Char('/'),
                                scratch.filePath(QStringLiteral("record.csv"))));
    if (!saved.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(saved.fileName(), saved.errorString()));
    outRaw(saved.readAll());
    return Done;
}

int merge(const QCommandLineParser& parser, const QStringList& args)
{
    auto module = openDatabase(args.at(0));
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
    for (const ResultsMerge::Input& input : merged) {
        QString line =
            QStringLiteral("%1: %2 pairs merged").arg(shown(input.path)).arg(input.pairs);
        if (input.superseded > 0)
            line +=
                QStringLiteral(", %1 left for a newer fit of another input").arg(input.superseded);
        note(line);
    }
    if (const QList<RunRecord::Pair>& missing = merger.missingPairs(); !missing.isEmpty()) {
        err(PROGRAM + QStringLiteral(" merge: %1 pairs of the run are missing and keep their "
                                     "earlier results (treatment;model):")
                          .arg(missing.size()));
        for (const RunRecord::Pair& pair : missing)
            err(QStringLiteral("%1;%2").arg(pair.first).arg(pair.second));
    }
    return Done;
}

const QList<Command>& commands()
{
    static const QList<Command> list = {
        {QStringLiteral("create"),
         QStringLiteral("Creates a new experiment database from the template."),
         {{QStringLiteral("DB"),
           QStringLiteral("The database file to create; it must not exist.")}},
         {},
         {},
         createDatabase},
        {QStringLiteral("import"),
         QStringLiteral("Fills the working table impdat from a lab file, every column of the file "
                        "as the import window loads it."),
         {DB,
          {QStringLiteral("FILE"),
           QStringLiteral("The lab file: ';'-separated, a header line; - reads standard input.")}},
         {option(QStringLiteral("locale"),
                 QStringLiteral("The number format of the file, such as de_DE or C (default: the "
                                "system's)."),
                 QStringLiteral("name"))},
         {},
         importFile},
        {QStringLiteral("substrate add"),
         QStringLiteral("Adds a substrate and prints its id."),
         {DB},
         {option(QStringLiteral("name"), QStringLiteral("The substrate's name."),
                 QStringLiteral("N")),
          option(QStringLiteral("dm"), QStringLiteral("Dry-matter content (%)."),
                 QStringLiteral("X")),
          option(QStringLiteral("c-dm"), QStringLiteral("Carbon in the dry matter (%)."),
                 QStringLiteral("X")),
          option(QStringLiteral("cn"), QStringLiteral("C/N ratio."), QStringLiteral("X")),
          option(QStringLiteral("cp"), QStringLiteral("C/P ratio."), QStringLiteral("X")),
          option(QStringLiteral("locale"),
                 QStringLiteral("The number format of the values (default: the system's)."),
                 QStringLiteral("name"))},
         {QStringLiteral("name"), QStringLiteral("dm"), QStringLiteral("c-dm"),
          QStringLiteral("cn"), QStringLiteral("cp")},
         addSubstrate},
        {QStringLiteral("substrate list"),
         QStringLiteral("Lists the substrates."),
         {DB},
         {formatOption()},
         {},
         listSubstrates},
        {QStringLiteral("treatment add"),
         QStringLiteral("Defines a treatment from a column of impdat and prints its id."),
         {DB},
         {option(QStringLiteral("column"),
                 QStringLiteral("The treatment's column in impdat. Given again for each further "
                                "replicate jar (--column A --column B --column C); the first is "
                                "the treatment's series."),
                 QStringLiteral("COL")),
          option(QStringLiteral("substrate"), QStringLiteral("The substrate, by id or by name."),
                 QStringLiteral("NAME_OR_ID")),
          option(QStringLiteral("temp"), QStringLiteral("Incubation temperature (°C)."),
                 QStringLiteral("T")),
          option(QStringLiteral("clay"), QStringLiteral("Soil clay (%)."), QStringLiteral("X")),
          option(QStringLiteral("silt"), QStringLiteral("Soil silt (%)."), QStringLiteral("X")),
          option(QStringLiteral("soc"), QStringLiteral("Soil organic carbon (%)."),
                 QStringLiteral("X")),
          option(QStringLiteral("time-column"),
                 QStringLiteral("The time column in impdat (default time_d)."),
                 QStringLiteral("name"), QStringLiteral("time_d")),
          option(QStringLiteral("max-time"),
                 QStringLiteral("The longest time to use, days (default 200)."),
                 QStringLiteral("D"), QStringLiteral("200")),
          option(QStringLiteral("long-name"),
                 QStringLiteral("A description (default: the column's name)."),
                 QStringLiteral("TEXT")),
          option(QStringLiteral("experiment"),
                 QStringLiteral("The experiment it belongs to (default experiment)."),
                 QStringLiteral("TEXT"), QStringLiteral("experiment"))},
         {QStringLiteral("column"), QStringLiteral("substrate"), QStringLiteral("temp"),
          QStringLiteral("clay"), QStringLiteral("silt"), QStringLiteral("soc")},
         addTreatment,
         {QStringLiteral("column")}},
        {QStringLiteral("treatment delete"),
         QStringLiteral("Deletes a treatment with its observations and every result of it."),
         {DB, {QStringLiteral("ID"), QStringLiteral("The treatment's id.")}},
         {},
         {},
         deleteTreatment},
        {QStringLiteral("treatment list"),
         QStringLiteral("Lists the treatments."),
         {DB},
         {formatOption()},
         {},
         listTreatments},
        {QStringLiteral("fit"),
         QStringLiteral("Fits every chosen model to every chosen treatment and stores the results "
                        "as the fitting window does."),
         {DB},
         {option(QStringLiteral("models"),
                 QStringLiteral("all, or model codes such as ICBM,CNP (default all)."),
                 QStringLiteral("list"), QStringLiteral("all")),
          option(QStringLiteral("treatments"),
                 QStringLiteral("all, or treatment ids such as 1,3-5 (default all)."),
                 QStringLiteral("list"), QStringLiteral("all")),
          option(QStringLiteral("engine"), QStringLiteral("native (built in, the default) or r."),
                 QStringLiteral("native|r"), QStringLiteral("native")),
          option(QStringLiteral("jobs"),
                 QStringLiteral("Threads of the native engine; 0, the default, is one per "
                                "processor this process may use (its CPU affinity)."),
                 QStringLiteral("N"), QStringLiteral("0")),
          option(QStringLiteral("t-max"),
                 QStringLiteral("The latest observation time to fit, days (default 999)."),
                 QStringLiteral("days"), QStringLiteral("999")),
          option(QStringLiteral("shard"),
                 QStringLiteral("Fit only part K of N: every N-th fit of the run's order, from "
                                "the K-th."),
                 QStringLiteral("K/N")),
          option(QStringLiteral("starts"),
                 QStringLiteral("Multi-start: starts besides the model's own (native engine; "
                                "default %1, 0 fits from the model's start alone).")
                     .arg(engine::FitOptions{}.starts),
                 QStringLiteral("K")),
          option(QStringLiteral("intervals"),
                 QStringLiteral("How the 95 % intervals of the parameters and PHUM are made "
                                "(native engine): profile, the profile likelihood (the "
                                "default); bootstrap, the wild bootstrap with --bootstrap "
                                "refits; none."),
                 QStringLiteral("method"), QStringLiteral("profile")),
          option(QStringLiteral("bootstrap"),
                 QStringLiteral("Bootstrap refits for --intervals bootstrap (native engine; "
                                "default %1, 0 computes no intervals).")
                     .arg(engine::FitOptions{}.bootstrap),
                 QStringLiteral("B")),
          option(QStringLiteral("mcmc"),
                 QStringLiteral("Draw the posterior by MCMC besides the fit: N draws per chain "
                                "after burn-in, %1 chains (native engine; default 0, no "
                                "posterior).")
                     .arg(engine::FitOptions{}.mcmcChains),
                 QStringLiteral("N"), QStringLiteral("0")),
          option(QStringLiteral("r-home"),
                 QStringLiteral("R's folder for --engine r (default: R found on this machine)."),
                 QStringLiteral("folder")),
          option(QStringLiteral("no-wait"),
                 QStringLiteral("Refuse at once, rather than wait, when another program is "
                                "fitting the database.")),
          option(QStringLiteral("resume"),
                 QStringLiteral("Continue the database's last run that was cut off, with its "
                                "recorded engine, options and part: fit only the pairs whose "
                                "fit has not ended (the options above but --jobs and --no-wait "
                                "are taken from the record)."))},
         {},
         fit},
        {QStringLiteral("results"),
         QStringLiteral("Prints the results: every model's statistics, parameters and fit "
                        "quality, and the means of PHUM; as JSON also the joint fits "
                        "(fit-group)."),
         {DB},
         {option(QStringLiteral("treatment"),
                 QStringLiteral("Only this treatment (default: every treatment with results)."),
                 QStringLiteral("ID")),
          formatOption()},
         {},
         results},
        {QStringLiteral("report"),
         QStringLiteral("Writes the experiment report as an A4 PDF: a summary page of every "
                        "treatment and model, then a page per treatment with its curves, "
                        "residuals and comparison table. Progress goes to standard error."),
         {DB},
         {option(QStringLiteral("out"), QStringLiteral("The PDF file to write."),
                 QStringLiteral("FILE.pdf")),
          option(QStringLiteral("treatments"),
                 QStringLiteral("all, or treatment ids such as 1,3-5 (default: every treatment "
                                "with results)."),
                 QStringLiteral("list"), QStringLiteral("all"))},
         {QStringLiteral("out")},
         writeReport},
        {QStringLiteral("fit-group"),
         QStringLiteral("Fits one parameter set of each model to several treatments at once "
                        "(such as one soil at several temperatures) with the built-in engine, "
                        "and stores the joint fits."),
         {DB},
         {option(QStringLiteral("treatments"),
                 QStringLiteral("The treatments fitted together, such as 1-5."),
                 QStringLiteral("list")),
          option(QStringLiteral("models"),
                 QStringLiteral("all, or model codes such as CTOOL,CNP (default all)."),
                 QStringLiteral("list"), QStringLiteral("all")),
          option(QStringLiteral("temperature"),
                 QStringLiteral("model: each model's own temperature factor; q10: its factor at "
                                "20 °C times a fitted Q10^((T - 20)/10); both (default model)."),
                 QStringLiteral("model|q10|both"), QStringLiteral("model")),
          option(QStringLiteral("t-max"),
                 QStringLiteral("The latest observation time to fit, days (default 999)."),
                 QStringLiteral("days"), QStringLiteral("999")),
          option(QStringLiteral("starts"),
                 QStringLiteral("Multi-start: starts besides the model's own (default 16)."),
                 QStringLiteral("K")),
          option(QStringLiteral("intervals"),
                 QStringLiteral("How the 95 % intervals of the joint parameters are made: "
                                "profile, the profile likelihood (the default); bootstrap, "
                                "residuals drawn within each treatment, --bootstrap refits; "
                                "none."),
                 QStringLiteral("method"), QStringLiteral("profile")),
          option(QStringLiteral("bootstrap"),
                 QStringLiteral("Bootstrap refits for --intervals bootstrap (default %1).")
                     .arg(engine::FitOptions{}.bootstrap),
                 QStringLiteral("B")),
          option(QStringLiteral("format"),
                 QStringLiteral("table: a line per joint fit with its AIC, AICc and flags (the "
                                "default); json: the group with the fits of this run as stored, "
                                "as results --format json gives the groups."),
                 QStringLiteral("table|json"), QStringLiteral("table"))},
         {QStringLiteral("treatments")},
         fitGroup},
        {QStringLiteral("export-cnp"),
         QStringLiteral("Saves a treatment's CNP record as the results window does."),
         {DB, {QStringLiteral("ID"), QStringLiteral("The treatment's id.")}},
         {option(QStringLiteral("out"),
                 QStringLiteral("The file to write (default: <long name>.csv beside the "
                                "database); - writes standard output."),
                 QStringLiteral("FILE"))},
         {},
         exportCnp},
        {QStringLiteral("merge"),
         QStringLiteral("Copies into OUT_DB the fit results of copies of it that fitted parts of "
                        "a run (fit --shard), in one transaction."),
         {{QStringLiteral("OUT_DB"), QStringLiteral("The database to merge into.")},
          {QStringLiteral("IN_DB"), QStringLiteral("The copies that fitted parts."), true}},
         {option(QStringLiteral("partial"),
                 QStringLiteral("Merge the pairs that were fitted even when a part's run did "
                                "not complete or a part of the run is absent, and list the "
                                "missing pairs on standard error.")),
          option(QStringLiteral("no-wait"),
                 QStringLiteral("Refuse at once, rather than wait, when another program is "
                                "fitting OUT_DB."))},
         {},
         merge},
    };
    return list;
}

QString overview()
{
    QString text = QStringLiteral("Usage: %1 <command> [options] [arguments]\n"
                                  "TARNO without a window: experiment databases, lab files, "
                                  "treatments, fits and results.\n\nCommands:\n")
                       .arg(PROGRAM);
    for (const Command& c : commands())
        text += QStringLiteral("  %1%2\n").arg(c.name.leftJustified(16), c.summary);
    text += QStringLiteral("\n%1 <command> --help (or %1 help <command>) lists a command's "
                           "options; every command takes --quiet.\n"
                           "Data goes to standard output; progress, summaries and errors to "
                           "standard error.\n"
                           "Exit codes: 0 done, 1 a fit did not complete or the data was "
                           "refused, 2 a usage error.\n")
                .arg(PROGRAM);
    return text;
}

int usage(const QString& message, const QString& command = {})
{
    const QString where = command.isEmpty() ? PROGRAM : PROGRAM + QLatin1Char(' ') + command;
    err(QStringLiteral("%1: %2").arg(where, message));
    err(QStringLiteral("see %1 --help").arg(where));
    return Usage;
}

int runCommand(const Command& command, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(command.summary);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption quiet(
        QStringLiteral("quiet"),
        QStringLiteral("No progress or summaries on standard error; errors are still written."));
    parser.addOption(quiet);
    parser.addOptions(command.options);
    for (const Positional& p : command.positionals)
        parser.addPositionalArgument(p.name, p.description,
                                     p.repeated ? p.name + QStringLiteral("...") : p.name);
    if (!parser.parse(QStringList{PROGRAM} + arguments))
        return usage(parser.errorText(), command.name);
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // The usage line names the command, which Qt's help does not know of.
        QString text = parser.helpText();
        const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
        if (text.startsWith(QStringLiteral("Usage: ")) && options > 0)
            text = QStringLiteral("Usage: ") + PROGRAM + QLatin1Char(' ') + command.name +
                   text.mid(options);
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        outRaw(text.toUtf8());
        return Done;
    }
    setQuiet(parser.isSet(quiet));
    for (const QCommandLineOption& o : command.options) {
        const QString name = o.names().first();
        if (!o.valueName().isEmpty() && !command.repeatable.contains(name) &&
            parser.values(name).size() > 1)
            return usage(QStringLiteral("--%1 was given %2 times; it takes one value")
                             .arg(name)
                             .arg(parser.values(name).size()),
                         command.name);
    }
    const QStringList positional = parser.positionalArguments();
    const bool repeated = !command.positionals.isEmpty() && command.positionals.last().repeated;
    if (positional.size() < command.positionals.size() ||
        (!repeated && positional.size() > command.positionals.size())) {
        QStringList names;
        for (const Positional& p : command.positionals)
            names << (p.repeated ? p.name + QStringLiteral("...") : p.name);
        return usage(QStringLiteral("expects %1, got %2 arguments")
                         .arg(names.join(QLatin1Char(' ')))
                         .arg(positional.size()),
                     command.name);
    }
    for (const QString& name : command.required)
        if (!parser.isSet(name))
            return usage(QStringLiteral("--%1 is required").arg(name), command.name);
    try {
        return command.run(parser, positional);
    } catch (const UsageError& e) {
        return usage(e.message(), command.name);
    } catch (const Error& e) {
        err(QStringLiteral("%1 %2: %3").arg(PROGRAM, command.name, e.message()));
        return Refused;
    }
}

} // namespace

QStringList commandNames()
{
    QStringList names;
    for (const Command& c : commands())
        names << c.name;
    return names;
}

int run(const QStringList& arguments)
{
    const QStringList args = arguments.mid(1);
    if (args.isEmpty()) {
        err(overview().trimmed());
        return Usage;
    }
    if (args.first() == QLatin1String("--version")) {
        out(PROGRAM + QLatin1Char(' ') + QCoreApplication::applicationVersion());
        return Done;
    }
    const bool helpWord = args.first() == QLatin1String("help");
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        (helpWord && args.size() == 1)) {
        outRaw(overview().toUtf8());
        return Done;
    }
    if (helpWord) {
        // "help CMD" is "CMD --help".
        for (const Command& c : commands())
            if (args.mid(1) == c.name.split(QLatin1Char(' ')))
                return runCommand(c, {QStringLiteral("--help")});
        return usage(QStringLiteral("no command \"%1\"").arg(args.mid(1).join(QLatin1Char(' '))));
    }
    for (const Command& c : commands()) {
        const QStringList words = c.name.split(QLatin1Char(' '));
        if (args.size() >= words.size() && args.mid(0, words.size()) == words)
            return runCommand(c, args.mid(words.size()));
    }
    if (args.first() == QLatin1String("substrate") || args.first() == QLatin1String("treatment"))
        return usage(args.first() == QLatin1String("treatment")
                         ? QStringLiteral("treatment takes add, delete or list")
                         : QStringLiteral("substrate takes add or list"));
    return usage(QStringLiteral("unknown command \"%1\"").arg(args.first()));
}

} // namespace tarno::cli

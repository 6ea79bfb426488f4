// fit-group: one parameter set of each model fitted to several treatments at
// once, and the joint fits of the run printed as a line each or as the stored
// group.
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/console.h"
#include "core/errors.h"
#include "db/datamodule.h"
#include "engine/jointfit.h"
#include "fitting/fitrequest.h"
#include "fitting/fitsetup.h"
#include "fitting/groupfit.h"
#include "results/grouprecord.h"

#include <QJsonDocument>
#include <algorithm>
#include <optional>

namespace tarno::cli {

namespace {

QString figure(double v)
{
    return QString::number(v, 'g', 6);
}

/// The joint fits the command line asks for, but the models, which need the
/// database.
GroupFitRequest groupRequest(const QCommandLineParser& parser)
{
    GroupFitRequest request;
    request.treatments = treatmentIdList(parser.value(QStringLiteral("treatments")),
                                         QStringLiteral("treatments"), false);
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
    return request;
}

/// The group as stored, with only the fits `fitted` ("model temperature") of
/// this run.
std::optional<GroupRecord> storedGroup(TDataModule1& module, int groupId, const QStringList& fitted)
{
    for (GroupRecord g : GroupReader(module).read())
        if (g.id == groupId) {
            g.fits.removeIf([&](const GroupRecord::Fit& f) {
                return !fitted.contains(f.model + QLatin1Char(' ') + f.temperature);
            });
            return g;
        }
    return std::nullopt;
}

QVariant shortFigure(const QVariant& v)
{
    return v.isNull() ? QVariant() : QVariant(figure(v.toDouble()));
}

/// A line per joint fit: its figures, Q10 with its interval, and its flags.
Listing groupTable(const GroupRecord& group)
{
    Listing listing{QStringLiteral("fits"),
                    {QStringLiteral("model"), QStringLiteral("temperature"), QStringLiteral("RSS"),
                     QStringLiteral("n"), QStringLiteral("AIC"), QStringLiteral("separate_AIC"),
                     QStringLiteral("delta_AIC"), QStringLiteral("AICc"),
                     QStringLiteral("separate_AICc"), QStringLiteral("delta_AICc"),
                     QStringLiteral("Q10"), QStringLiteral("Q10_interval"),
                     QStringLiteral("flags")},
                    {}};
    for (const GroupRecord::Fit& f : group.fits) {
        const GroupRecord::Parameter* q10 = f.q10();
        QString interval;
        if (q10 && q10->interval)
            interval = figure(q10->interval->first) + QStringLiteral(" .. ") +
                       figure(q10->interval->second);
        listing.rows << QVariantList{f.model,
                                     f.temperature,
                                     shortFigure(f.rss),
                                     f.n,
                                     shortFigure(f.aic),
                                     shortFigure(f.separateAic),
                                     shortFigure(f.deltaAic),
                                     shortFigure(f.aicc),
                                     shortFigure(f.separateAicc),
                                     shortFigure(f.deltaAicc),
                                     q10 ? shortFigure(q10->value) : QVariant(),
                                     interval,
                                     f.flags().join(QLatin1Char(','))};
    }
    return listing;
}

/// What the JSON of the group carries, a line per joint fit and treatment: the
/// fit's figures, flags and parameters (a value, lo and hi column for each
/// parameter name of the group's fits, Q10 among them) repeated on each of its
/// treatments' lines.
Listing groupCsv(const GroupRecord& group)
{
    QStringList parameters;
    for (const GroupRecord::Fit& f : group.fits)
        for (const GroupRecord::Parameter& p : f.parameters)
            if (!parameters.contains(p.name))
                parameters << p.name;
    Listing listing{
        QStringLiteral("fits"),
        {QStringLiteral("group"), QStringLiteral("model"), QStringLiteral("temperature_mode"),
         QStringLiteral("RSS"), QStringLiteral("n"), QStringLiteral("k"), QStringLiteral("AIC"),
         QStringLiteral("separate_AIC"), QStringLiteral("delta_AIC"), QStringLiteral("AICc"),
         QStringLiteral("separate_AICc"), QStringLiteral("delta_AICc"), QStringLiteral("intervals"),
         QStringLiteral("flags"), QStringLiteral("on_bound"), QStringLiteral("weakly_identified")},
        {}};
    for (const QString& name : std::as_const(parameters))
        listing.columns << name << name + QStringLiteral("_lo") << name + QStringLiteral("_hi");
    listing.columns << QStringLiteral("treatment") << QStringLiteral("temperature")
                    << QStringLiteral("factor") << QStringLiteral("treatment_RSS")
                    << QStringLiteral("treatment_n") << QStringLiteral("RRSE")
                    << QStringLiteral("lack_of_fit") << QStringLiteral("separate_RSS")
                    << QStringLiteral("treatment_separate_AIC")
                    << QStringLiteral("treatment_separate_AICc") << QStringLiteral("PHUM")
                    << QStringLiteral("retained_carbon_last")
                    << QStringLiteral("retained_carbon_d365");
    for (const GroupRecord::Fit& f : group.fits) {
        QStringList onBound;
        QStringList weak;
        QVariantList fit{group.id,
                         f.model,
                         f.temperature,
                         f.rss,
                         f.n,
                         f.k,
                         f.aic,
                         f.separateAic,
                         f.deltaAic,
                         f.aicc,
                         f.separateAicc,
                         f.deltaAicc,
                         f.intervalMethod.isEmpty() ? QVariant() : QVariant(f.intervalMethod),
                         f.flags().join(QLatin1Char(','))};
        QVariantList values;
        for (const QString& name : std::as_const(parameters)) {
            const auto p =
                std::find_if(f.parameters.cbegin(), f.parameters.cend(),
                             [&](const GroupRecord::Parameter& q) { return q.name == name; });
            if (p == f.parameters.cend()) {
                values << QVariant() << QVariant() << QVariant();
                continue;
            }
            if (p->onBound)
                onBound << name;
            if (p->weaklyIdentified)
                weak << name;
            values << p->value << (p->interval ? QVariant(p->interval->first) : QVariant())
                   << (p->interval ? QVariant(p->interval->second) : QVariant());
        }
        fit << onBound.join(QLatin1Char(',')) << weak.join(QLatin1Char(',')) << values;
        for (const GroupRecord::Treatment& t : f.treatments)
            listing.rows << fit + QVariantList{t.id,           t.inkTemp,     t.factor,
                                               t.rss,          t.n,           t.rrse,
                                               t.lackOfFit,    t.separateRss, t.separateAic,
                                               t.separateAicc, t.phum,        t.retainedLast,
                                               t.retained365};
    }
    return listing;
}

} // namespace

int fitGroup(const QCommandLineParser& parser, const QStringList& args)
{
    GroupFitRequest request = groupRequest(parser);
    // The run's set-up as fit's: the options, the threads by the same rule, the time limit.
    FitSetup setup;
    applyQualityOptions(setup.options, optionalWhole(parser, QStringLiteral("starts"), 0, 100000),
                        optionalWhole(parser, QStringLiteral("bootstrap"), 0, 1000000));
    setup.options.intervals = intervalMethodOf(parser.value(QStringLiteral("intervals")));
    setup.jobs = wholeOption(parser, QStringLiteral("jobs"), 0, 4096);
    setup.tMax = parser.value(QStringLiteral("t-max")).trimmed();
    const QString format = formatOf(parser);

    auto module = openDatabaseToWrite(args.at(0));
    request.models = chosenModels(*module, parser.value(QStringLiteral("models")).trimmed());
    // Through the database's run lock, as every fitting run: a second writer waits its turn,
    // or with --no-wait is refused.
    GroupFitJob job(*module, setup);
    job.setWaitForDatabase(!parser.isSet(QStringLiteral("no-wait")));
    QObject::connect(&job, &GroupFitJob::waitingForDatabase, [](const QString& path) {
        err(PROGRAM + QStringLiteral(" fit-group: waiting for another fit of %1 to end").arg(path));
    });
    const QList<GroupFitOutcome> outcomes = job.exec(request);
    const int groupId = job.groupId();
    note(QStringLiteral("group %1: treatments %2")
             .arg(groupId)
             .arg(parser.value(QStringLiteral("treatments"))));
    int failed = 0;
    QStringList fitted; // "model temperature" of the fits stored by this run
    for (const GroupFitOutcome& o : outcomes) {
        const QString name = o.model + QLatin1Char(' ') +
                             QString::fromStdString(engine::temperatureModeName(o.mode));
        if (o.stored) {
            fitted << name;
            continue;
        }
        ++failed;
        err(PROGRAM +
            QStringLiteral(": the joint fit of %1 did not complete: %2").arg(name, o.reason));
    }
    // Every format is read from the store, so that the three say the same.
    if (const std::optional<GroupRecord> group = storedGroup(*module, groupId, fitted)) {
        if (format == QLatin1String("json"))
            // The same object as the groups of results --format json.
            outRaw(QJsonDocument(group->json()).toJson(QJsonDocument::Compact) + '\n');
        else
            printListing(format == QLatin1String("csv") ? groupCsv(*group) : groupTable(*group),
                         format);
    }
    return failed > 0 ? Refused : Done;
}

} // namespace tarno::cli

// fit-group: one parameter set of each model fitted to several treatments at once, and the joint
// fits of the run printed as a line each or as the stored group.
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/console.h"
#include "core/errors.h"
#include "db/datamodule.h"
#include "engine/jointfit.h"
#include "fitting/fitrequest.h"
#include "fitting/groupfit.h"
#include "results/groupreport.h"

#include <QJsonDocument>

namespace tarno::cli {

namespace {

QString figure(double v)
{
    return QString::number(v, 'g', 6);
}

/// The joint fits the command line asks for, but the models, which need the database.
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

/// A joint fit's line: its figures, Q10 with its interval, and its flags.
QString groupFitLine(const QString& name, const engine::JointResult& r)
{
    QString line = QStringLiteral("%1: RSS %2, n %3, AIC %4, separate fits' AIC %5, delta AIC %6, "
                                  "AICc %7, separate fits' AICc %8, delta AICc %9")
                       .arg(name, figure(r.rss))
                       .arg(r.n)
                       .arg(figure(r.aic), figure(r.separateAic), figure(r.deltaAic),
                            figure(r.aicc), figure(r.separateAicc), figure(r.deltaAicc));
    if (const engine::JointParameter* q10 = r.q10()) {
        line += QStringLiteral(", Q10 %1").arg(figure(q10->value));
        if (const auto ends = q10->ends())
            line += QStringLiteral(" (%1 .. %2)").arg(figure(ends->first), figure(ends->second));
    }
    // The flags as the engine's log names them.
    for (const QString& logLine : QString::fromStdString(r.log).split(QLatin1Char('\n')))
        if (logLine.startsWith(QLatin1String("flags: ")))
            line += QStringLiteral(", ") + logLine;
    return line;
}

/// The group as stored, with the fits `fitted` ("model temperature") of this run: the same
/// object as the groups of results --format json.
void printGroupJson(TDataModule1& module, int groupId, const QStringList& fitted)
{
    for (GroupReport g : GroupReader(module).read())
        if (g.id == groupId) {
            g.fits.removeIf([&](const GroupReport::Fit& f) {
                return !fitted.contains(f.model + QLatin1Char(' ') + f.temperature);
            });
            outRaw(QJsonDocument(g.json()).toJson(QJsonDocument::Compact) + '\n');
        }
}

} // namespace

int fitGroup(const QCommandLineParser& parser, const QStringList& args)
{
    GroupFitRequest request = groupRequest(parser);
    engine::FitOptions options;
    applyQualityOptions(options, optionalWhole(parser, QStringLiteral("starts"), 0, 100000),
                        optionalWhole(parser, QStringLiteral("bootstrap"), 0, 1000000));
    options.intervals = intervalMethodOf(parser.value(QStringLiteral("intervals")));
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
        if (!json)
            out(groupFitLine(name, o.result));
    }
    if (json)
        printGroupJson(*module, run.groupId(), fitted);
    return failed > 0 ? Refused : Done;
}

} // namespace tarno::cli

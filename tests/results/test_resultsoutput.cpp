// The results report: what it reads for each treatment, the fit-quality fields taken from the
// quality tables of the pair's own engine or derived from the stored results, and the JSON,
// ";"-separated and table texts.
#include "core/errors.h"
#include "db/owntables.h"
#include "fitting/fitpreparation.h"
#include "results/cnprecord.h"
#include "results/grouprecord.h"
#include "results/modelcomparison.h"
#include "results/resultsreader.h"
#include "results/resultsoutput.h"
#include "resultsfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tarno;
using test::ResultsFixture;

namespace {

const QString FIT_QUALITY_SQL = QStringLiteral(
    "create table fit_quality (id INTEGER, model TEXT, engine TEXT, starts INTEGER, rss REAL, "
    "rss_single REAL, improvement REAL, on_bound TEXT, no_better_than_mean INTEGER, "
    "not_identifiable INTEGER, better_optimum_found INTEGER, condition_number REAL, "
    "bootstrap INTEGER, phum_lo REAL, phum_hi REAL, retained_last REAL, retained_365 REAL, "
    "last_time REAL, PRIMARY KEY (id, model, engine))");
const QString FIT_INTERVAL_SQL =
    QStringLiteral("create table fit_interval (id INTEGER, model TEXT, engine TEXT, pname TEXT, "
                   "lo REAL, hi REAL, PRIMARY KEY (id, model, engine, pname))");

/// Treatment 1: ICBM by the native engine, CNP by R with k10 on its upper bound and plts on
/// its lower one. Treatment 2 ("loam; wet"): YASSO worse than the mean, fitted before engines
/// were recorded, and CCB without parameters. Treatment 3 has no results.
void fill(ResultsFixture& fx)
{
    fx.treatment(1, "T1", "T1", "straw", 1);
    fx.treatment(2, "T2", "T2", "loam; wet \"A\"", 1);
    fx.treatment(3, "T3", "T3", "unfitted", 1);
    fx.stat(1, "ICBM", 1.5, 0.4, 12.5, 0.2, -7.25);
    fx.parameter(1, "ICBM", "k10", 0.125, 0.01);
    fx.parameter(1, "ICBM", "k12", 0.5, 0.02);
    fx.stat(1, "CNP", 0.5, 0.6, 8, 0.1, -3);
    fx.parameter(1, "CNP", "k10", 10, 0.5);
    fx.parameter(1, "CNP", "plts", 0, 0.2);
    fx.parameter(1, "CNP", "k12", 10 * (1 - 1e-6), 0.3);
    fx.stat(2, "YASSO", 2.0, 0.3, 20, 1.2, -9);
    fx.parameter(2, "YASSO", "k10", 4, 0.1);
    fx.stat(2, "CCB", 1.0, QVariant(), 15, 0.4, -8);
    ResultsFixture::run("create table fit_engine (id INTEGER, model TEXT, engine TEXT, fitted_at "
                        "TEXT, PRIMARY KEY(id, model))");
    ResultsFixture::run("insert into fit_engine values (1, 'ICBM', 'native', 'x'), "
                        "(1, 'CNP', 'R', 'x'), (2, 'CCB', 'native', 'x')");
}

QJsonObject parsed(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("%s", qPrintable(error.errorString()));
    return doc.object();
}

QJsonObject model(const QJsonObject& treatment, const QString& name)
{
    for (const QJsonValue& m : treatment.value("models").toArray())
        if (m.toObject().value("model").toString() == name)
            return m.toObject();
    return {};
}

QStringList strings(const QJsonValue& array)
{
    QStringList result;
    for (const QJsonValue& v : array.toArray())
        result << v.toString();
    return result;
}

} // namespace

class TestResultsOutput : public QObject
{
    Q_OBJECT
private slots:
    void readsWhatTheWindowShows();
    void derivesFlagsWithoutQualityRows();
    void takesTheQualityRowOfThePairsEngine();
    void misfitAndPhumFlags();
    void oneTreatment();
    void csvOneLinePerParameter();
    void tableShowsTheWindowsMeans();
    void intervalsFlagsPosteriorAndEngines();
    void onBound_data();
    void onBound();
    void streamsTheSameBytes_data();
    void streamsTheSameBytes();
    void pairInWorkShowsItsEarlierFit();
    void firstFitInWorkShowsNothingYet();
    void meansNameTheFitsTheyLeaveOut();
    void textInANumberColumnIsRefused_data();
    void textInANumberColumnIsRefused();
};

void TestResultsOutput::readsWhatTheWindowShows()
{
    ResultsFixture fx;
    fill(fx);
    const QList<TreatmentResults> report = ResultsOutput(*DataModule1).read();
    // Treatments with results only, in id order.
    QCOMPARE(report.size(), 2);
    QCOMPARE(report[0].id, 1);
    QCOMPARE(report[0].substrate, QString("T1"));
    QCOMPARE(report[1].name, QString("loam; wet \"A\""));

    const QJsonObject json = parsed(ResultsOutput::json(report));
    const QJsonArray treatments = json.value("treatments").toArray();
    QCOMPARE(treatments.size(), 2);
    const QJsonObject first = treatments[0].toObject();
    QCOMPARE(first.value("id").toInt(), 1);
    QCOMPARE(first.value("name").toString(), QString("straw"));
    // The models in the window grid's order, with its values and the engine column.
    QStringList models;
    for (const QJsonValue& m : first.value("models").toArray())
        models << m.toObject().value("model").toString();
    QCOMPARE(models, QStringList({"CNP", "ICBM"}));
    const QJsonObject icbm = model(first, "ICBM");
    QCOMPARE(icbm.value("engine").toString(), QString("native"));
    QCOMPARE(icbm.value("RMSE").toDouble(), 1.5);
    QCOMPARE(icbm.value("RRMSE").toDouble(), 0.2);
    QCOMPARE(icbm.value("AIC").toDouble(), 12.5);
    QCOMPARE(icbm.value("logLik").toDouble(), -7.25);
    QCOMPARE(icbm.value("PHUM").toDouble(), 0.4);
    const QJsonArray parameters = icbm.value("parameters").toArray();
    QCOMPARE(parameters.size(), 2);
    QCOMPARE(parameters[0].toObject().value("name").toString(), QString("k10"));
    QCOMPARE(parameters[0].toObject().value("value").toDouble(), 0.125);
    QCOMPARE(parameters[0].toObject().value("error").toDouble(), 0.01);
    // The means as the results window computes them.
    const ResultsReader::Means means = ResultsReader(*DataModule1).phumMeans(1);
    QVERIFY(test::fuzzyCompare(first.value("PHUM_mean").toDouble(), means.arithmetic.toDouble()));
    QVERIFY(test::fuzzyCompare(first.value("PHUM_weighted_mean").toDouble(),
                               means.weighted.toDouble()));
    // Without quality rows, nothing unknown is claimed.
    for (const char* key : {"PHUM_interval", "retained_carbon"})
        QVERIFY2(!icbm.contains(key), key);
    QVERIFY(!parameters[0].toObject().contains("interval"));

    // A null in the database is a null in the report, and an unrecorded engine too.
    const QJsonObject second = treatments[1].toObject();
    QVERIFY(model(second, "CCB").value("PHUM").isNull());
    QVERIFY(model(second, "YASSO").value("engine").isNull());
    QCOMPARE(model(second, "CCB").value("parameters").toArray().size(), 0);

    // One compact line of shortest exact numbers.
    const QByteArray raw = ResultsOutput::json(report);
    QVERIFY(raw.endsWith("}\n") && raw.count('\n') == 1);
    QVERIFY(raw.contains("\"AIC\":8,") && raw.contains("\"RRMSE\":0.1,"));
}

void TestResultsOutput::derivesFlagsWithoutQualityRows()
{
    ResultsFixture fx;
    fill(fx);
    const QList<TreatmentResults> report = ResultsOutput(*DataModule1).read();
    const QJsonObject json = parsed(ResultsOutput::json(report));
    const QJsonObject first = json.value("treatments").toArray()[0].toObject();
    const QJsonObject second = json.value("treatments").toArray()[1].toObject();

    // k10 equals its maximum and plts its minimum; k12 lies 1e-6 below the maximum.
    QCOMPARE(strings(model(first, "CNP").value("flags")), QStringList({"on_bound"}));
    QCOMPARE(strings(model(first, "CNP").value("on_bound")), QStringList({"k10", "plts"}));
    QCOMPARE(strings(model(first, "ICBM").value("flags")), QStringList());
    QVERIFY(!model(first, "ICBM").contains("on_bound"));
    // RRMSE 1.2: no better than the mean of the observations.
    QCOMPARE(strings(model(second, "YASSO").value("flags")), QStringList({"no_better_than_mean"}));

    // The spread of PHUM over the models that fit better than the mean: for treatment 2 none
    // with a PHUM is left (CCB has none, YASSO is flagged).
    const QJsonObject spread = first.value("PHUM_spread").toObject();
    QCOMPARE(spread.value("n").toInt(), 2);
    QCOMPARE(spread.value("min").toDouble(), 0.4);
    QCOMPARE(spread.value("max").toDouble(), 0.6);
    QVERIFY(test::fuzzyCompare(spread.value("sd").toDouble(), std::sqrt(0.02)));
    QVERIFY(!second.contains("PHUM_spread"));
}

void TestResultsOutput::takesTheQualityRowOfThePairsEngine()
{
    ResultsFixture fx;
    fill(fx);
    ResultsFixture::run(FIT_QUALITY_SQL);
    ResultsFixture::run(FIT_INTERVAL_SQL);
    // ICBM's current results are native: its native row counts, an old R row does not.
    ResultsFixture::run(
        "insert into fit_quality (id, model, engine, starts, on_bound, no_better_than_mean, "
        "not_identifiable, better_optimum_found, bootstrap, phum_lo, phum_hi, retained_last, "
        "retained_365) values "
        "(1, 'ICBM', 'native', 16, 'k12, k10', 0, 1, 1, 200, 0.35, 0.45, 0.62, 0.55), "
        "(1, 'ICBM', 'R', 0, '', 1, 0, 0, 0, 0.1, 0.2, 0.1, 0.1), "
        // CNP's current results are R's: a native row of it is from another fit.
        "(1, 'CNP', 'native', 16, '', 0, 0, 0, 200, 0.5, 0.7, 0.3, 0.2)");
    ResultsFixture::run("insert into fit_interval values (1, 'ICBM', 'native', 'k10', 0.11, 0.14), "
                        "(1, 'ICBM', 'R', 'k12', 0.1, 0.9)");

    const QJsonObject first = parsed(ResultsOutput::json(ResultsOutput(*DataModule1).read()))
                                  .value("treatments")
                                  .toArray()[0]
                                  .toObject();
    const QJsonObject icbm = model(first, "ICBM");
    QCOMPARE(strings(icbm.value("flags")),
             QStringList({"on_bound", "not_identifiable", "better_optimum_found"}));
    QCOMPARE(strings(icbm.value("on_bound")), QStringList({"k12", "k10"}));
    QCOMPARE(icbm.value("PHUM_interval").toArray(), QJsonArray({0.35, 0.45}));
    QCOMPARE(icbm.value("retained_carbon").toObject().value("last").toDouble(), 0.62);
    QCOMPARE(icbm.value("retained_carbon").toObject().value("d365").toDouble(), 0.55);
    const QJsonArray parameters = icbm.value("parameters").toArray();
    QCOMPARE(parameters[0].toObject().value("interval").toArray(), QJsonArray({0.11, 0.14}));
    QVERIFY(!parameters[1].toObject().contains("interval"));

    const QJsonObject cnp = model(first, "CNP");
    QVERIFY(!cnp.contains("PHUM_interval"));
    QVERIFY(!cnp.contains("retained_carbon"));
    QCOMPARE(strings(cnp.value("flags")), QStringList({"on_bound"}));
}

void TestResultsOutput::misfitAndPhumFlags()
{
    // The table as the engine now writes it; the other tests read it without the two flags, as
    // a database fitted before them holds it.
    ResultsFixture fx;
    fill(fx);
    ResultsFixture::run(FIT_QUALITY_SQL);
    ResultsFixture::run("alter table fit_quality add column lack_of_fit INTEGER");
    ResultsFixture::run("alter table fit_quality add column phum_at_limit INTEGER");
    // CCB has no PHUM: the interval its row holds is not reported.
    ResultsFixture::run(
        "insert into fit_quality (id, model, engine, on_bound, no_better_than_mean, "
        "not_identifiable, better_optimum_found, phum_lo, phum_hi, lack_of_fit, phum_at_limit) "
        "values (1, 'ICBM', 'native', '', 0, 0, 0, 0.4, 0.4, 1, 1), "
        "(2, 'CCB', 'native', '', 0, 0, 0, 0.1, 0.2, 1, 0)");
    const QList<TreatmentResults> report = ResultsOutput(*DataModule1).read();
    const QJsonArray treatments = parsed(ResultsOutput::json(report)).value("treatments").toArray();
    const QJsonObject icbm = model(treatments[0].toObject(), "ICBM");
    QCOMPARE(strings(icbm.value("flags")), QStringList({"lack_of_fit", "phum_at_limit"}));
    QCOMPARE(icbm.value("PHUM_interval").toArray(), QJsonArray({0.4, 0.4}));
    const QJsonObject ccb = model(treatments[1].toObject(), "CCB");
    // Its empty PHUM is a flag of its own, read off the statistics row.
    QCOMPARE(strings(ccb.value("flags")), QStringList({"lack_of_fit", "no_phum"}));
    QVERIFY(!ccb.contains("PHUM_interval"));

    const QStringList lines =
        QString::fromUtf8(ResultsOutput::csv(report)).split('\n', Qt::SkipEmptyParts);
    const qsizetype flags = ResultsOutput::csvHeader().indexOf("flags");
    QCOMPARE(lines.filter(";ICBM;").value(0).split(';').value(flags),
             QString("lack_of_fit,phum_at_limit"));
}

void TestResultsOutput::oneTreatment()
{
    ResultsFixture fx;
    fill(fx);
    ResultsOutput report(*DataModule1);
    QCOMPARE(report.read(2).size(), 1);
    QCOMPARE(report.read(2).at(0).fits.size(), 2);
    // A treatment without results is reported empty, one that does not exist refused.
    const QList<TreatmentResults> unfitted = report.read(3);
    QCOMPARE(unfitted.size(), 1);
    QCOMPARE(unfitted[0].name, QString("unfitted"));
    QVERIFY(unfitted[0].fits.isEmpty());
    const QJsonObject empty =
        parsed(ResultsOutput::json(unfitted)).value("treatments").toArray()[0].toObject();
    QVERIFY(empty.value("PHUM_mean").isNull());
    QCOMPARE(empty.value("models").toArray().size(), 0);
    QVERIFY_THROWS_EXCEPTION(Error, report.read(9));
}

void TestResultsOutput::csvOneLinePerParameter()
{
    ResultsFixture fx;
    fill(fx);
    const QStringList lines =
        QString::fromUtf8(ResultsOutput::csv(ResultsOutput(*DataModule1).read()))
            .split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), ResultsOutput::csvHeader().join(';'));
    // 3 CNP + 2 ICBM parameters; CCB's line without parameters; 1 YASSO parameter.
    QCOMPARE(lines.size(), 1 + 3 + 2 + 1 + 1);
    const int columns = int(ResultsOutput::csvHeader().size());
    const QStringList cnp = lines[1].split(';');
    QCOMPARE(cnp.size(), columns);
    QCOMPARE(cnp.mid(0, 4), QStringList({"1", "straw", "CNP", "R"}));
    QCOMPARE(cnp[ResultsOutput::csvHeader().indexOf("flags")], QString("on_bound"));
    QCOMPARE(cnp[ResultsOutput::csvHeader().indexOf("on_bound")], QString("k10,plts"));
    QCOMPARE(cnp.mid(ResultsOutput::csvHeader().indexOf("parameter"), 3),
             QStringList({"k10", "10", "0.5"}));
    // A name holding the separator and quotes is quoted, so the line keeps its fields.
    const QString ccb = lines.filter(";CCB;").value(0);
    QVERIFY2(ccb.startsWith("2;\"loam; wet \"\"A\"\"\";CCB;native;"), qPrintable(ccb));
    // A fit without parameters still has its line, with the parameter's fields empty.
    const QStringList ccbFields = ccb.split(';');
    QCOMPARE(ccbFields.size(), columns + 1); // the name's own separator
    QCOMPARE(ccbFields.mid(ResultsOutput::csvHeader().indexOf("parameter") + 1, 5), QStringList(5));
}

void TestResultsOutput::tableShowsTheWindowsMeans()
{
    ResultsFixture fx;
    fill(fx);
    ResultsOutput report(*DataModule1);
    const QString table = ResultsOutput::table(report.read(1));
    const ResultsReader::Means means = ResultsReader(*DataModule1).phumMeans(1);
    for (const QString& line : ResultsReader::meansLines("straw", means))
        QVERIFY2(table.contains(line + '\n'), qPrintable(line));
    QVERIFY(table.contains("on_bound (k10, plts)"));
}

void TestResultsOutput::intervalsFlagsPosteriorAndEngines()
{
    // Treatment 1 mixes R (CNP) and native (ICBM); ICBM's native fit has profile intervals, two
    // weakly identified quantities, a posterior whose chains did not mix, and draws.
    ResultsFixture fx;
    fill(fx);
    OwnTables::ensure(*DataModule1);
    ResultsFixture::Quality q;
    q.weaklyIdentified = "k10,PHUM";
    q.notConverged = 1;
    q.intervalMethod = "profile";
    q.phumLo = 0.35;
    q.phumHi = 0.45;
    fx.quality(1, "ICBM", "native", q);
    fx.interval(1, "ICBM", "native", "k10", 0.11, 0.14);
    ResultsFixture::run("insert into fit_posterior values (1, 'ICBM', 'native', 4, 100, 100, "
                        "1.04, 150.5, 0.3, 'k10,k12,PHUM', :draws)",
                        {{"draws", OwnTables::packDraws({{0.12, 0.5, 0.4}}, 3)}});
    ResultsFixture::run(
        "insert into fit_posterior_estimate values (1, 'ICBM', 'native', 'k10', 0.126, 0.112, "
        "0.141, 1.04, 150.5), (1, 'ICBM', 'native', 'k12', 0.49, 0.4, 0.6, 1.01, 800), "
        "(1, 'ICBM', 'native', 'PHUM', 0.41, 0.36, 0.44, 1.02, 500)");
    const QList<TreatmentResults> report = ResultsOutput(*DataModule1).read();

    const QJsonArray treatments = parsed(ResultsOutput::json(report)).value("treatments").toArray();
    const QJsonObject first = treatments[0].toObject();
    QCOMPARE(strings(first.value("engines")), QStringList({"R", "native"}));
    QCOMPARE(strings(first.value("flags")), QStringList({"mixed_engines"}));
    QCOMPARE(strings(first.value("PHUM_engines")), QStringList({"R", "native"}));
    const QJsonObject icbm = model(first, "ICBM");
    QCOMPARE(icbm.value("intervals").toString(), QString("profile"));
    QCOMPARE(strings(icbm.value("flags")), QStringList({"weakly_identified", "not_converged"}));
    QCOMPARE(strings(icbm.value("weakly_identified")), QStringList({"k10", "PHUM"}));
    QCOMPARE(icbm.value("PHUM_interval").toArray(), QJsonArray({0.35, 0.45}));
    const QJsonObject posterior = icbm.value("posterior").toObject();
    QCOMPARE(posterior.value("chains").toInt(), 4);
    QCOMPARE(posterior.value("samples").toInt(), 100);
    QVERIFY(test::fuzzyCompare(posterior.value("rhat").toDouble(), 1.04));
    QVERIFY(test::fuzzyCompare(posterior.value("ess").toDouble(), 150.5));
    const QJsonArray estimates = posterior.value("parameters").toArray();
    QCOMPARE(estimates.size(), 2);
    QCOMPARE(estimates[0].toObject().value("name").toString(), QString("k10"));
    QVERIFY(test::fuzzyCompare(estimates[0].toObject().value("median").toDouble(), 0.126));
    QCOMPARE(estimates[0].toObject().value("interval").toArray(), QJsonArray({0.112, 0.141}));
    const QJsonObject phum = posterior.value("PHUM").toObject();
    QVERIFY(test::fuzzyCompare(phum.value("median").toDouble(), 0.41));
    QCOMPARE(phum.value("interval").toArray(), QJsonArray({0.36, 0.44}));
    // R's fit records neither intervals nor a posterior: the keys are left out.
    const QJsonObject cnp = model(first, "CNP");
    for (const char* key : {"intervals", "posterior", "weakly_identified"})
        QVERIFY2(!cnp.contains(key), key);
    // Treatment 2: CCB is native, YASSO's engine unrecorded; CCB has no PHUM, so the means
    // take no fit of a known engine.
    const QJsonObject second = treatments[1].toObject();
    QCOMPARE(strings(second.value("engines")), QStringList({"native"}));
    QCOMPARE(strings(second.value("flags")), QStringList());
    QCOMPARE(strings(second.value("PHUM_engines")), QStringList());

    // The CSV keeps its first columns and adds the new ones at the end.
    const QStringList header = ResultsOutput::csvHeader();
    QCOMPARE(header.indexOf("hi"), 21);
    QCOMPARE(header.mid(22),
             QStringList({"intervals", "weakly_identified", "posterior_rhat", "posterior_ess",
                          "posterior_PHUM_median", "posterior_PHUM_lo", "posterior_PHUM_hi",
                          "posterior_median", "posterior_lo", "posterior_hi", "PHUM_engines",
                          "treatment_flags", "RSS", "n", "lack_of_fit_F", "lack_of_fit_p", "jars_F",
                          "jars_p", "PHUM_left_out"}));
    const QStringList lines =
        QString::fromUtf8(ResultsOutput::csv(report)).split('\n', Qt::SkipEmptyParts);
    const QStringList k10 = lines.filter(";ICBM;").value(0).split(';');
    QCOMPARE(k10.size(), header.size());
    const auto field = [&](const QStringList& line, const char* name) {
        return line.value(header.indexOf(name));
    };
    QCOMPARE(field(k10, "parameter"), QString("k10"));
    QCOMPARE(field(k10, "intervals"), QString("profile"));
    QCOMPARE(field(k10, "weakly_identified"), QString("k10,PHUM"));
    QCOMPARE(field(k10, "flags"), QString("weakly_identified,not_converged"));
    QVERIFY(test::fuzzyCompare(field(k10, "posterior_rhat").toDouble(), 1.04));
    QVERIFY(test::fuzzyCompare(field(k10, "posterior_ess").toDouble(), 150.5));
    QVERIFY(test::fuzzyCompare(field(k10, "posterior_PHUM_median").toDouble(), 0.41));
    QVERIFY(test::fuzzyCompare(field(k10, "posterior_PHUM_lo").toDouble(), 0.36));
    QVERIFY(test::fuzzyCompare(field(k10, "posterior_PHUM_hi").toDouble(), 0.44));
    QVERIFY(test::fuzzyCompare(field(k10, "posterior_median").toDouble(), 0.126));
    QVERIFY(test::fuzzyCompare(field(k10, "posterior_hi").toDouble(), 0.141));
    QCOMPARE(field(k10, "PHUM_engines"), QString("R,native"));
    QCOMPARE(field(k10, "treatment_flags"), QString("mixed_engines"));
    const QStringList k12 = lines.filter(";ICBM;").value(1).split(';');
    QVERIFY(test::fuzzyCompare(field(k12, "posterior_median").toDouble(), 0.49));

    // The table names the flags with their parameters, the posterior and the mix.
    const QString table = ResultsOutput::table(report);
    QVERIFY2(table.contains("weakly_identified (k10, PHUM), not_converged"), qPrintable(table));
    QVERIFY(table.contains("ICBM  posterior:  4 chains of 100 draws, R-hat 1.04, ESS 150.5, "
                           "PHUM 0.41 [0.36, 0.44]"));
    QVERIFY(table.contains("treatment flags: mixed_engines (R, native); the means take fits of "
                           "R, native\n"));
}

void TestResultsOutput::onBound_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("bound");
    QTest::addColumn<bool>("on");
    QTest::newRow("equal") << 0.5 << 0.5 << true;
    QTest::newRow("within 1e-9 relative") << 0.5 * (1 + 5e-10) << 0.5 << true;
    QTest::newRow("1e-8 relative away") << 0.5 * (1 + 1e-8) << 0.5 << false;
    QTest::newRow("zero bound, zero value") << 0.0 << 0.0 << true;
    QTest::newRow("zero bound, tiny value") << 1e-300 << 0.0 << false;
    QTest::newRow("negative bound") << -2.0 << -2.0 << true;
}

void TestResultsOutput::onBound()
{
    QFETCH(double, value);
    QFETCH(double, bound);
    QFETCH(bool, on);
    QCOMPARE(ResultsReader::onBound(value, bound), on);
}

namespace {

/// The pieces a streamed output hands on, joined.
struct Collected
{
    QByteArray bytes;
    int pieces = 0;
    ResultsOutput::Sink sink()
    {
        return [this](const QByteArray& piece) {
            bytes += piece;
            ++pieces;
        };
    }
};

/// Treatment 1's ICBM with all a native fit stores: a quality row with its interval and a
/// flag, parameter intervals and a series.
void fillIcbmQuality()
{
    ResultsFixture::Quality q;
    q.phumLo = 0.35;
    q.phumHi = 0.45;
    q.retainedLast = 0.5;
    q.notIdentifiable = 1;
    ResultsFixture::quality(1, "ICBM", "native", q);
    ResultsFixture::interval(1, "ICBM", "native", "k10", 0.1, 0.15);
    for (int day : {1, 7, 28})
        ResultsFixture::point(1, "ICBM", day, day * 0.5, day * 0.45);
}

} // namespace

void TestResultsOutput::streamsTheSameBytes_data()
{
    QTest::addColumn<int>("treatment"); // 0: every treatment with results
    QTest::newRow("every treatment") << 0;
    QTest::newRow("one treatment") << 2;
    QTest::newRow("a treatment without results") << 3;
}

void TestResultsOutput::streamsTheSameBytes()
{
    QFETCH(int, treatment);
    ResultsFixture fx;
    fill(fx);
    fillIcbmQuality();
    const std::optional<int> chosen = treatment ? std::optional<int>(treatment) : std::nullopt;
    ResultsOutput report(*DataModule1);
    const QList<TreatmentResults> read = report.read(chosen);

    Collected json, csv, table;
    report.writeJson(chosen, {}, json.sink());
    report.writeCsv(chosen, csv.sink());
    report.writeTable(chosen, table.sink());
    QCOMPARE(json.bytes, ResultsOutput::json(read, QList<GroupRecord>()));
    QCOMPARE(csv.bytes, ResultsOutput::csv(read));
    QCOMPARE(QString::fromUtf8(table.bytes), ResultsOutput::table(read));
    // Written as read: a piece per treatment, with the JSON's opening and closing, the CSV's
    // header.
    QCOMPARE(json.pieces, int(read.size()) + 2);
    QCOMPARE(csv.pieces, int(read.size()) + 1);
    QCOMPARE(table.pieces, int(read.size()));
}

void TestResultsOutput::pairInWorkShowsItsEarlierFit()
{
    ResultsFixture fx;
    fill(fx);
    fillIcbmQuality();
    fx.substrate(1, "straw", 40, 45, 80, 300);
    ResultsOutput report(*DataModule1);
    const TreatmentResults before = report.read(1).first();
    const QByteArray jsonBefore = ResultsOutput::json({before});
    const QByteArray csvBefore = ResultsOutput::csv({before});
    const QString tableBefore = ResultsOutput::table({before});
    QVERIFY(before.inWork.isEmpty());

    // ICBM prepared for an R fit, as the preparation leaves it (start values, no quality rows,
    // the earlier rows kept aside), and the fit half written: new statistics, a new series,
    // no engine row yet.
    FitPreparation(*DataModule1).prepare(1, "ICBM");
    QVERIFY(FitSnapshots(*DataModule1).isKept(1, "ICBM"));
    ResultsFixture::run("update master_res_stat set rmse = 99, phum = 0.99, aic = -5 "
                        "where id = 1 and model = 'ICBM'");
    ResultsFixture::run("delete from master_rslts where id = 1 and model = 'ICBM'");
    ResultsFixture::point(1, "ICBM", 1, 3, 2);
    ResultsFixture::run("delete from fit_engine where id = 1 and model = 'ICBM'");

    const TreatmentResults during = report.read(1).first();
    QCOMPARE(during.inWork, QStringList{"ICBM"});
    // Every output shows the earlier fit, figure for figure; only the note of the fit under way
    // is new.
    QJsonObject json = parsed(ResultsOutput::json({during})).value("treatments")[0].toObject();
    QCOMPARE(strings(json.take("being_fitted")), QStringList{"ICBM"});
    QCOMPARE(json, parsed(jsonBefore).value("treatments")[0].toObject());
    QCOMPARE(ResultsOutput::csv({during}), csvBefore);
    const QString table = ResultsOutput::table({during});
    QVERIFY(table.contains("being fitted now: ICBM"));
    QString tableWithoutNote = table;
    tableWithoutNote.remove(QRegularExpression("  being fitted now:[^\n]*\n"));
    QCOMPARE(tableWithoutNote, tableBefore);
    // The window's series of the pair is the earlier one too.
    const ResultsReader::Series series = ResultsReader(*DataModule1).series(1, "ICBM");
    QCOMPARE(series.observed.size(), 3);

    // The CNP record of a CNP fit in work is the earlier fit's, not the template's start values.
    const QString recordBefore =
        CnpRecord::save(*DataModule1, 1, fx.dir.path() + "/", fx.dir.filePath("before.csv"));
    FitPreparation(*DataModule1).prepare(1, "CNP");
    QVERIFY(FitSnapshots(*DataModule1).isKept(1, "CNP"));
    const QString recordDuring =
        CnpRecord::save(*DataModule1, 1, fx.dir.path() + "/", fx.dir.filePath("during.csv"));
    QFile a(recordBefore), b(recordDuring);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray earlier = a.readAll();
    // k10 + k12 of the earlier fit, not of the template's start values.
    QVERIFY2(earlier.contains(";19.99999;"), earlier.constData());
    QCOMPARE(b.readAll(), earlier);
    // The statement the window shows reads the live rows once the fit has ended.
    FitPreparation(*DataModule1).release(1, "CNP");
    QVERIFY(!CnpRecord::statement(*DataModule1, 1).contains("fit_snapshot"));
}

void TestResultsOutput::firstFitInWorkShowsNothingYet()
{
    ResultsFixture fx;
    fill(fx);
    // YASSO was never fitted for treatment 1: in work, with a statistics row half written.
    FitPreparation(*DataModule1).prepare(1, "YASSO");
    fx.stat(1, "YASSO", 7.0, 0.9);
    const TreatmentResults t = ResultsOutput(*DataModule1).read(1).first();
    QCOMPARE(t.inWork, QStringList{"YASSO"});
    QStringList models;
    for (const ResultsFit& fit : t.fits)
        models << fit.model;
    QCOMPARE(models, QStringList({"CNP", "ICBM"}));
    // Nor do the means take its start values.
    QCOMPARE(t.all.models, 2);
    // Once the fit has ended its rows are the pair's.
    FitPreparation(*DataModule1).release(1, "YASSO");
    const TreatmentResults after = ResultsOutput(*DataModule1).read(1).first();
    QVERIFY(after.inWork.isEmpty());
    QCOMPARE(after.fits.size(), 3);
}

void TestResultsOutput::meansNameTheFitsTheyLeaveOut()
{
    ResultsFixture fx;
    fill(fx);
    // Treatment 2: YASSO worse than the mean (doubtful), CCB without PHUM; added: a fit that
    // gave no figures and one whose PHUM has no weight.
    fx.stat(2, "CTOOL", QVariant(), QVariant());
    fx.stat(2, "ROTHC", 0.0, 0.25);
    const TreatmentResults t = ResultsOutput(*DataModule1).read(2).first();
    using R = OmittedFit::Reason;
    // In the fits' order (by model), each with its reason.
    QCOMPARE(
        t.all.omitted,
        (QList<OmittedFit>{{"CCB", R::Missing}, {"CTOOL", R::Failed}, {"ROTHC", R::Unweighted}}));
    QCOMPARE(t.unflagged.omitted, (QList<OmittedFit>{{"CCB", R::Missing},
                                                     {"CTOOL", R::Failed},
                                                     {"ROTHC", R::Unweighted},
                                                     {"YASSO", R::Flagged}}));

    const QJsonObject json = parsed(ResultsOutput::json({t})).value("treatments")[0].toObject();
    QStringList shown;
    for (const QJsonValue& o : json.value("PHUM_left_out").toArray())
        shown << o["model"].toString() + ' ' + o["reason"].toString();
    QCOMPARE(shown, QStringList({"CCB missing", "CTOOL failed", "ROTHC unweighted"}));
    const QStringList csv = QString::fromUtf8(ResultsOutput::csv({t})).split('\n');
    QCOMPARE(csv.at(1).split(';').last(), QString("CCB:missing,CTOOL:failed,ROTHC:unweighted"));
    QVERIFY(ResultsOutput::table({t}).contains(
        "left out of the means: CCB (missing), CTOOL (failed), ROTHC (unweighted)\n"));
    // The results window's means text names them too, flagged ones included when they are
    // left out.
    QCOMPARE(
        ModelComparison::omittedLines(ModelComparison::summarize(t.fits, true)),
        QStringList("left out of the means: CCB (missing), CTOOL (failed), ROTHC (unweighted), "
                    "YASSO (flagged)"));
    // A treatment whose means take every fit names none, and the JSON has no such key.
    const TreatmentResults first = ResultsOutput(*DataModule1).read(1).first();
    QVERIFY(first.all.omitted.isEmpty());
    QVERIFY(!parsed(ResultsOutput::json({first}))
                 .value("treatments")[0]
                 .toObject()
                 .contains("PHUM_left_out"));
}

void TestResultsOutput::textInANumberColumnIsRefused_data()
{
    QTest::addColumn<QString>("update");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("shown");
    QTest::newRow("RMSE") << "update master_res_stat set rmse = 'abc' where model = 'ICBM'"
                          << "master_res_stat"
                          << "RMSE"
                          << "the text 'abc'";
    QTest::newRow("PHUM") << "update master_res_stat set phum = '0,4' where model = 'ICBM'"
                          << "master_res_stat"
                          << "PHUM"
                          << "the text '0,4'";
    QTest::newRow("parameter") << "update cink_varprm set pval = 'x' where pname = 'k12' and "
                                  "model = 'ICBM'"
                               << "cink_varprm"
                               << "pval"
                               << "the text 'x'";
    QTest::newRow("bound") << "update cink_varprm set maximum = x'00ff' where pname = 'k10' "
                              "and model = 'ICBM'"
                           << "cink_varprm"
                           << "maximum"
                           << "a blob of 2 bytes";
    QTest::newRow("series") << "update master_rslts set observed = 'n/a' where time = 7"
                            << "master_rslts"
                            << "observed"
                            << "the text 'n/a'";
    QTest::newRow("interval") << "update fit_interval set hi = 'high'"
                              << "fit_interval"
                              << "hi"
                              << "the text 'high'";
    QTest::newRow("quality") << "update fit_quality set phum_lo = 'low'"
                             << "fit_quality"
                             << "phum_lo"
                             << "the text 'low'";
}

void TestResultsOutput::textInANumberColumnIsRefused()
{
    QFETCH(QString, update);
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, shown);
    ResultsFixture fx;
    fill(fx);
    fillIcbmQuality();
    ResultsFixture::run(update);
    const qlonglong row = DataModule1
                              ->scalar(QStringLiteral("select rowid from %1 where typeof(%2) in "
                                                      "('text', 'blob')")
                                           .arg(table, column))
                              .toLongLong();
    QVERIFY(row > 0);
    try {
        ResultsOutput(*DataModule1).read(1);
        QFAIL("a text where a figure belongs was read");
    } catch (const Error& e) {
        QCOMPARE(e.message(), QStringLiteral("%1 row %2, column %3 holds %4, not a number")
                                  .arg(table)
                                  .arg(row)
                                  .arg(column, shown));
    }
    // The other treatment, whose rows are numbers, still reads.
    QCOMPARE(ResultsOutput(*DataModule1).read(2).first().fits.size(), 2);
}

QTEST_MAIN(TestResultsOutput)
#include "test_resultsoutput.moc"

// Experiments as they are designed, through the database: three replicate columns fitted as one
// treatment by a native fitting run (the pooled optimum, the pure-error verdicts, the rows and
// the report, the test of one curve against one per jar), the R road's refusal, joint fits of
// one soil at five temperatures stored with their AICc and flags, found again and read back,
// and the tables of an older database brought up to date.
#include "core/errors.h"
#include "core/processrunner.h"
#include "data/impdatloader.h"
#include "data/treatmentstore.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/designtables.h"
#include "db/owntables.h"
#include "engine/referencedata.h"
#include "engine/replicates.h"
#include "fitting/fitrun.h"
#include "fitting/groupfit.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/r/rfitengine.h"
#include "results/grouprecord.h"
#include "results/resultsoutput.h"
#include "testutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>
#include <random>

using namespace tarno;

namespace {

// Takes simulated lab data through import, fitting, storage and reading back, and compares the
// stored figures with the engine called directly. init() builds a new database for each test:
// labFile() writes the series, ImpdatLoader loads them, and TreatmentStore makes treatment 1 from
// the jars A1 to A3 and treatments 2 to 6 from S4 to S30. The tests then use FitRun for single
// treatments and GroupFitRun for joint fits, and read the rows by SQL, ResultsOutput or
// GroupReader. The ids they use depend on the import order in init(), and the direct fits of the
// jars on the values kept in m_jars.
const std::vector<double> kTimes = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42, 56};
// The order fixes the treatment ids: 4 °C becomes treatment 2 and 30 °C treatment 6. The values
// also form the column names S4 to S30, which the header in labFile() spells out, so both must
// change together.
const std::vector<double> kTemperatures = {4, 10, 16, 23, 30};

/// A lab file: three jars of a two-speed straw curve made by CCB at 20 °C without soil carbon
/// (A1..A3), and one soil (clay 15, silt 40, SOC 1.2) at five temperatures made by CCB with its
/// own temperature factor (S4..S30), all with noise from a fixed seed.
QByteArray labFile(std::vector<engine::JarSeries>* jars)
{
    // A fixed seed makes the file repeatable as long as the draws keep their order: in each row
    // three for the jars, then five for the soil. One more draw anywhere shifts all later noise,
    // and the expected verdicts, such as no lack of fit for CCB, depend on it.
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0, 0.8);
    engine::FitProblem p = engine::referenceProblem("CCB", 20, 15, 40, 0);
    // The zeros only fill the value field; the problem serves to predict the curve at these times.
    for (double t : kTimes)
        p.observations.push_back({t, 0, false});
    const std::vector<double> straw = engine::predictAt(p, {0.4155, 0.45});
    std::vector<std::vector<double>> soil;
    for (double temp : kTemperatures) {
        engine::FitProblem s = engine::referenceProblem("CCB", temp, 15, 40, 1.2);
        s.observations = p.observations;
        soil.push_back(engine::predictAt(s, {0.3, 0.15}));
    }
    // Whatever the caller's vector held is dropped, and one empty series per jar is left for the
    // loop to append to.
    jars->assign(3, {});
    QByteArray text = "time_d;A1;A2;A3;S4;S10;S16;S23;S30\n";
    // Each pass writes one time as one row. Row 0 gets no noise, so the three jars share their
    // first value exactly. Later rows scatter with a standard deviation of 0.8 for the jars and
    // 0.6 · 0.8 = 0.48 for the soil.
    for (std::size_t i = 0; i < kTimes.size(); ++i) {
        QStringList fields = {QString::number(kTimes[i])};
        for (engine::JarSeries& jar : *jars) {
            // Written with all digits, so that the database holds exactly these values.
            const double v = straw[i] + (i > 0 ? noise(rng) : 0);
            // The caller gets the same double that goes into the file. Seventeen significant
            // digits bring a double back unchanged from text, which the comparisons at 1e-12 rely
            // on.
            jar.push_back({kTimes[i], v, false});
            fields << QString::number(v, 'g', 17);
        }
        for (const std::vector<double>& s : soil)
            fields << QString::number(s[i] + (i > 0 ? 0.6 * noise(rng) : 0), 'g', 17);
        text += fields.join(QLatin1Char(';')).toUtf8() + '\n';
    }
    return text;
}

// Describes one column of the lab file for the import. The soil figures 15 and 40 repeat those
// labFile() simulated with, and the direct fits in the tests use them again; if one place changes,
// the stored and the direct optimum no longer belong to the same problem.
TreatmentInput treatment(const QString& column, double temp, double soc)
{
    return {"time_d", column, "60", column, QString::number(temp), "15", "40", QString::number(soc),
            "1"};
}

// The bootstrap of `bootstrap` refits when it is positive, no intervals otherwise.
engine::FitOptions quick(int bootstrap)
{
    engine::FitOptions o;
    o.bootstrap = bootstrap;
    o.intervals = bootstrap > 0 ? engine::IntervalMethod::Bootstrap : engine::IntervalMethod::None;
    return o;
}

} // namespace

// Qt Test calls init() and cleanup() around every test slot, so each test starts with the
// treatments imported and nothing fitted. That is why the tests can expect absolute ids and row
// counts.
class TestDesignFits : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void replicateJarsThroughAFittingRun();
    void rRoadRefusesReplicateJars();
    void oneColumnIsTodaysFit();
    void jointFitsStoredAndRead();
    void jointFitRefusals();
    void jointFlagsStoredAndRead();
    void olderTablesGetTheNewColumns();

private:
    void fit(const QStringList& models, int treatment = 1);
    // Owned by the test object: made in init() and deleted in cleanup(), which Qt Test calls after
    // a failed test as well.
    test::ScratchDatabase* m_db = nullptr;
    // The jar values as written to lab.csv: the outer index is the jar, the inner one the position
    // in kTimes.
    std::vector<engine::JarSeries> m_jars;
};

void TestDesignFits::init()
{
    // This has to come first, since DataModule1 is used from the next statement on.
    m_db = new test::ScratchDatabase;
    // Opened as every road opens it, with the program's own tables.
    ExperimentSession::open(*DataModule1, DataModule1->databaseFile());
    const QString csv = m_db->filePath("lab.csv");
    test::writeFile(csv, labFile(&m_jars));
    // QString::number() writes a decimal point whatever the system's locale, so the file must be
    // read with the C locale too.
    ImpdatLoader(*DataModule1, QLocale::c())
        .rebuild({"time_d", "A1", "A2", "A3", "S4", "S10", "S16", "S23", "S30"}, csv);
    test::exec("insert into master_substrate values (1, 'wheat straw', 90, 45, 80, 400)");
    TreatmentStore store(*DataModule1);
    TreatmentInput jars = treatment("A1", 20, 0);
    // A1 is the treatment's own column and A2 and A3 join it as replicates. The three columns thus
    // take up one id, and the soil series start at 2.
    jars.replicateColumns = {"A2", "A3"};
    QCOMPARE(store.importTreatment(jars).id, 1);
    // Imported in the order of kTemperatures, which gives the ids 2 to 6. The number 4 turns into
    // the column name S4, matching the header of the file.
    for (double temp : kTemperatures)
        store.importTreatment(treatment(QStringLiteral("S%1").arg(temp), temp, 1.2));
}

void TestDesignFits::cleanup()
{
    delete m_db;
}

// Fits one treatment with the given models on the native engine, with 40 bootstrap refits, and
// comes back once the run has ended. QTRY_VERIFY_WITH_TIMEOUT keeps the event loop going while it
// waits, so queued signals still arrive. On a timeout the macro marks the test as failed and
// leaves this helper.
void TestDesignFits::fit(const QStringList& models, int treatment)
{
    NativeFitEngine engine(*DataModule1, quick(40), 1);
    FitRun run(*DataModule1, engine);
    QSignalSpy finished(&run, &FitRun::runFinished);
    run.start({{treatment, QStringLiteral("treatment")}}, models, QStringLiteral("999"));
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), 60000);
}

// Fits the three jars as one treatment with two models: CCB, which made the data, and ICBM, which
// did not. The stored optimum, points and replicate row are checked against a direct engine fit
// first, then the report and its JSON against the same numbers.
void TestDesignFits::replicateJarsThroughAFittingRun()
{
    fit({"ICBM", "CCB"});
    for (const char* model : {"ICBM", "CCB"}) {
        const Params pair = {{"model", QString::fromLatin1(model)}};
        // The stored optimum is the engine's on the pooled points of the three jars, and no
        // point of the pooled problem lies lower.
        const engine::ReplicateFit direct =
            engine::fitReplicates(engine::referenceProblem(model, 20, 15, 40, 0), m_jars, quick(0));
        QVERIFY(direct.fit.ok());
        // The run above used 40 bootstrap refits and the direct fit none. Intervals do not move
        // the optimum, so both must still give the same residual sum.
        const double stored =
            test::scalar("select rss from fit_quality where id = 1 and model = :model", pair)
                .toDouble();
        QVERIFY2(test::fuzzyCompare(stored, direct.fit.summary.finalCost, 1e-9),
                 qPrintable(QStringLiteral("%1 stored, %2 direct")
                                .arg(stored, 0, 'g', 12)
                                .arg(direct.fit.summary.finalCost, 0, 'g', 12)));
        // Every jar keeps its own point at every time, 3 · 13 = 39 rows, rather than one mean per
        // time.
        QCOMPARE(
            test::count("select count(*) from master_rslts where id = 1 and model = :model", pair),
            3 * int(kTimes.size()));
        // Joining the columns lets one comparison cover both. In SQL a null in either would make
        // the whole string null, so the match also shows that both are filled.
        QCOMPARE(test::queryRows("select replicates || ':' || jar_bootstrap from fit_replicate "
                                 "where id = 1 and model = :model and engine = 'native'",
                                 pair),
                 QStringList{"3:1"});
        // The test of one curve against one per jar, as the engine gives it.
        QVERIFY(direct.jars);
        // Separate curves for three jars need (3 − 1) · 2 = 4 parameters more than one shared
        // curve, which is the first degree of freedom. The second is what remains when each jar
        // has its own curve, 3 · (13 − 2) = 33. Both models must have two free parameters for this
        // to hold.
        QCOMPARE(test::queryRows("select jars_df1 || ':' || jars_df2 || ':' || jars_differ || ':' "
                                 "|| jars_suspect from fit_replicate where id = 1 and "
                                 "model = :model",
                                 pair),
                 QStringList{QStringLiteral("4:%1:%2:%3")
                                 .arg(3 * (int(kTimes.size()) - 2))
                                 .arg(int(direct.jars->jarsDiffer()))
                                 .arg(int(direct.jarsSuspect))});
        // F and p are read as numbers and compared with a tolerance, because joining them into the
        // string above would round them.
        const double f =
            test::scalar("select jars_f from fit_replicate where id = 1 and model = :model", pair)
                .toDouble();
        const double p =
            test::scalar("select jars_p from fit_replicate where id = 1 and model = :model", pair)
                .toDouble();
        QVERIFY2(test::fuzzyCompare(f, direct.jars->F, 1e-6),
                 qPrintable(QStringLiteral("%1 stored, %2 direct").arg(f).arg(direct.jars->F)));
        QVERIFY(test::fuzzyCompare(p, direct.jars->p, 1e-6));
    }
    // Three jars of one curve: their curves do not differ.
    QCOMPARE(test::count("select count(*) from fit_replicate where model = 'CCB' and "
                         "jars_differ = 0"),
             1);
    // The CCB curve misses the jar means by no more than the jars' own scatter explains, the ICBM
    // curve by more. Sorting by model name puts CCB first.
    QCOMPARE(
        test::queryRows("select model || ':' || lack_of_fit from fit_replicate order by model"),
        (QStringList{"CCB:0", "ICBM:1"}));

    const QList<TreatmentResults> report = ResultsOutput(*DataModule1).read(1);
    QCOMPARE(report.size(), 1);
    // The jars' spread per time, read back from the stored points.
    QCOMPARE(report.first().replicates, 3);
    QCOMPARE(report.first().jarSpread.size(), kTimes.size());
    // Index 5 is day 7, as kTimes begins 0, 1, 2, 3, 5, 7. The check of the JSON further down uses
    // the same index.
    const TreatmentResults::JarSpread& day7 = report.first().jarSpread[5];
    QCOMPARE(day7.time, 7.0);
    QCOMPARE(day7.jars, 3);
    const double mean = (m_jars[0][5].value + m_jars[1][5].value + m_jars[2][5].value) / 3;
    double squares = 0;
    for (const engine::JarSeries& jar : m_jars)
        squares += (jar[5].value - mean) * (jar[5].value - mean);
    QVERIFY(test::fuzzyCompare(day7.mean, mean, 1e-12));
    // The sample standard deviation is expected, so the squares of three jars are divided by 3 − 1
    // = 2.
    QVERIFY(test::fuzzyCompare(day7.sd, std::sqrt(squares / 2), 1e-12));
    for (const ResultsFit& m : report.first().fits) {
        QCOMPARE(m.replicates, 3);
        QCOMPARE(m.n, 3 * int(kTimes.size()));
        QVERIFY(m.lackOfFitTest);
        // The flag must follow the stored verdict, so it is set for ICBM and not for CCB.
        QCOMPARE(m.flags.has("lack_of_fit"), m.model == QLatin1String("ICBM"));
    }
    const QJsonObject model = QJsonDocument::fromJson(ResultsOutput::json(report))
                                  .object()["treatments"][0]["models"][0]
                                  .toObject();
    QCOMPARE(model["replicates"].toInt(), 3);
    const QJsonObject entry =
        QJsonDocument::fromJson(ResultsOutput::json(report)).object()["treatments"][0].toObject();
    QCOMPARE(entry["replicate_spread"].toArray().size(), qsizetype(kTimes.size()));
    QVERIFY(test::fuzzyCompare(entry["replicate_spread"][5]["sd"].toDouble(), day7.sd, 1e-12));
    QVERIFY(model["RSS"].toDouble() > 0);
    QVERIFY(model["lack_of_fit"].toObject().contains("F"));
    QVERIFY(model["lack_of_fit"].toObject().contains("p"));
}

// Checks that a treatment without replicate columns gives the same result as a plain engine::fit()
// and leaves no trace of the replicate handling.
void TestDesignFits::oneColumnIsTodaysFit()
{
    // Treatment 2 (S4) is one column: the stored fit is engine::fit() of its series, with no
    // replicate row.
    fit({"CCB"}, 2);
    // The figures of column S4: 4 °C, clay 15, silt 40 and soil carbon 1.2.
    engine::FitProblem p = engine::referenceProblem("CCB", 4, 15, 40, 1.2);
    // The observations come from the database rather than from the simulation, so the direct fit
    // works on the doubles that were stored. Times without a value are left out.
    for (QSqlQuery q = DataModule1->query("select time, obsval from master_inkres where id = 2 "
                                          "and obsval is not null order by time");
         q.next();)
        p.observations.push_back({q.value(0).toDouble(), q.value(1).toDouble(), false});
    // The options repeat those of the helper fit(), so that the two fits differ in nothing but the
    // road they took.
    const engine::FitResult today = engine::fit(p, quick(40));
    QVERIFY(today.ok());
    QCOMPARE(test::scalar("select rss from fit_quality where id = 2").toDouble(),
             today.summary.finalCost);
    // The rate is picked by name because its position is not taken for granted: if the second
    // parameter is not k12, the first must be.
    QCOMPARE(test::scalar("select pval from cink_varprm where id = 2 and pname = 'k12'").toDouble(),
             today.parameters[1].name == "k12" ? today.parameters[1].value
                                               : today.parameters[0].value);
    // Without a row here the report has to fall back to one replicate, no lack-of-fit test and an
    // empty jar spread, as checked next.
    QCOMPARE(test::count("select count(*) from fit_replicate where id = 2"), 0);
    const QList<TreatmentResults> report = ResultsOutput(*DataModule1).read(2);
    QCOMPARE(report.first().fits.first().replicates, 1);
    QVERIFY(!report.first().fits.first().lackOfFitTest);
    QVERIFY(report.first().jarSpread.isEmpty());
}

// The refusal must come out of start() as an Error whose message points to the built-in engine.
// Reaching QFAIL means that the run was accepted.
void TestDesignFits::rRoadRefusesReplicateJars()
{
    ProcessRunner runner;
    RFitEngine engine(*DataModule1, &runner, test::rHome(), FitScripts{});
    FitRun run(*DataModule1, engine);
    try {
        run.start({{1, QStringLiteral("A1")}}, {"CCB"}, QStringLiteral("999"));
        QFAIL("the R road accepted a treatment of three jars");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains("the R engine fits one column per treatment; use the "
                                      "built-in engine for replicate jars"),
                 qPrintable(e.message()));
    }
    // A refused start must leave the run idle and the result tables empty.
    QVERIFY(!run.isRunning());
    QCOMPARE(test::count("select count(*) from master_res_stat"), 0);
}

// Fits the soil series at five temperatures together with CCB, once with the model's own
// temperature factor and once with a fitted Q10. The outcomes in memory are compared with what
// GroupReader and the JSON return, then the run is repeated to show when a group is reused and
// when a new one is made.
void TestDesignFits::jointFitsStoredAndRead()
{
    GroupFitRun run(*DataModule1, quick(30));
    GroupFitRequest request;
    request.treatments = {2, 3, 4, 5, 6};
    request.models = {"CCB"};
    request.modes = {engine::TemperatureMode::Model, engine::TemperatureMode::Q10};
    const QList<GroupFitOutcome> outcomes = run.run(request);
    // One model in two modes gives two outcomes in the order of request.modes. The loop below
    // pairs them by index with the stored fits, so these must be read back in that order.
    QCOMPARE(outcomes.size(), 2);
    for (const GroupFitOutcome& o : outcomes)
        QVERIFY2(o.stored, qPrintable(o.reason));
    // One parameter set made the series with CCB's own factor.
    QVERIFY(outcomes[0].result.deltaAic < 0);

    QList<GroupRecord> groups = GroupReader(*DataModule1).read();
    QCOMPARE(groups.size(), 1);
    const GroupRecord& g = groups.first();
    QCOMPARE(g.treatments, (QList<int>{2, 3, 4, 5, 6}));
    QCOMPARE(g.fits.size(), 2);
    for (qsizetype f = 0; f < 2; ++f) {
        const GroupRecord::Fit& fit = g.fits[f];
        const engine::JointResult& r = outcomes[f].result;
        QCOMPARE(fit.temperature,
                 QString::fromStdString(engine::temperatureModeName(outcomes[f].mode)));
        QVERIFY(test::fuzzyCompare(fit.rss.toDouble(), r.rss, 1e-12));
        QVERIFY(test::fuzzyCompare(fit.deltaAic.toDouble(), r.deltaAic, 1e-12));
        // Five series of 13 times each, 65 points in all.
        QCOMPARE(fit.n.toInt(), 5 * int(kTimes.size()));
        QCOMPARE(fit.parameters.size(), qsizetype(r.parameters.size()));
        QCOMPARE(fit.treatments.size(), 5);
        // The last of the five treatments is number 6, measured at 30 °C.
        QCOMPARE(fit.treatments[4].inkTemp.toDouble(), 30.0);
        QVERIFY(test::fuzzyCompare(fit.aicc.toDouble(), r.aicc, 1e-12));
        QVERIFY(test::fuzzyCompare(fit.separateAicc.toDouble(), r.separateAicc, 1e-12));
        QVERIFY(test::fuzzyCompare(fit.deltaAicc.toDouble(), r.deltaAicc, 1e-12));
        QCOMPARE(fit.intervalMethod, QStringLiteral("bootstrap"));
        for (qsizetype t = 0; t < 5; ++t) {
            QCOMPARE(fit.treatments[t].lackOfFit.toBool(), r.treatments[t].misfit.lackOfFit);
            QVERIFY(test::fuzzyCompare(fit.treatments[t].rrse.toDouble(),
                                       r.treatments[t].misfit.rrse, 1e-12));
        }
        // One parameter set made the data: nothing to flag.
        QCOMPARE(fit.flags(), QStringList());
        // Group, model and temperature mode together select a set of curves, one per treatment.
        // The joint and the separate curve must have equally many points, so that they can be set
        // against each other.
        const QList<GroupRecord::Curve> curves =
            GroupReader(*DataModule1).curves(g.id, fit.model, fit.temperature);
        QCOMPARE(curves.size(), 5);
        QCOMPARE(curves[0].joint.size(), qsizetype(r.treatments[0].jointCurve.size()));
        QCOMPARE(curves[0].separate.size(), curves[0].joint.size());
    }
    // The first fit uses the model's own factor and so has no Q10. The second has one, and the 30
    // bootstrap refits requested above give it an interval.
    QVERIFY(!g.fits[0].q10());
    QVERIFY(g.fits[1].q10() && g.fits[1].q10()->interval);

    // The JSON as a program reading the groups expects it.
    const QJsonObject json = QJsonDocument::fromJson(ResultsOutput::json({}, groups)).object();
    const QJsonObject group = json["groups"][0].toObject();
    QCOMPARE(group["treatments"].toArray().size(), 5);
    const QJsonObject q10 = group["fits"][1].toObject();
    QCOMPARE(q10["temperature"].toString(), QStringLiteral("q10"));
    for (const char* key : {"model", "RSS", "n", "AIC", "separate_AIC", "delta_AIC", "parameters"})
        QVERIFY2(q10.contains(key), key);
    // The difference is joint minus separate, so a negative value favours one shared parameter
    // set.
    QVERIFY(test::fuzzyCompare(q10["delta_AIC"].toDouble(),
                               q10["AIC"].toDouble() - q10["separate_AIC"].toDouble(), 1e-9));
    // Q10 follows the two rate parameters of CCB and therefore stands at index 2.
    QCOMPARE(q10["parameters"][2]["name"].toString(), QStringLiteral("Q10"));
    QCOMPARE(q10["parameters"][2]["interval"].toArray().size(), 2);

    // The same list again replaces the fits of its group; another order is another group.
    request.modes = {engine::TemperatureMode::Model};
    run.run(request);
    QCOMPARE(run.groupId(), g.id);
    // Only the Model fit ran again. Two fits in the table mean that it replaced its predecessor
    // and that the Q10 fit of the group stayed; the two parameter rows show that the old ones were
    // not left beside the new.
    QCOMPARE(test::count("select count(*) from fit_group_fit"), 2);
    QCOMPARE(test::count("select count(*) from fit_group_parameter where temperature = 'model'"),
             2);
    request.treatments = {6, 5, 4, 3, 2};
    run.run(request);
    QVERIFY(run.groupId() != g.id);
    QCOMPARE(GroupReader(*DataModule1).read().size(), 2);
}

// Assembles a joint result by hand, so the flags do not depend on how a fit turns out.
// olderTablesGetTheNewColumns() calls this test again on upgraded tables, and it expects to find
// exactly one group, so neither caller may store another before it.
void TestDesignFits::jointFlagsStoredAndRead()
{
    // A joint fit with every flag raised, stored and read back: the flags, the intervals of the
    // default profile and the JSON the command line gives.
    engine::JointResult r;
    r.status = engine::FitStatus::Ok;
    r.model = "CCB";
    r.temperature = engine::TemperatureMode::Q10;
    r.rss = 12;
    r.n = 26;
    r.k = 3;
    r.aic = 10;
    r.separateAic = 14;
    r.deltaAic = -4;
    r.aicc = engine::aicc(r.aic, r.n, r.k);
    r.separateAicc = 20;
    // With the numbers above this is about 11.09 − 20 = −8.91.
    r.deltaAicc = r.aicc - r.separateAicc;
    r.intervals = engine::IntervalMethod::Profile;
    r.q10AtBound = true;
    // The last two numbers are the lower and the upper bound: k1 lies inside its range, k2 sits on
    // its maximum 3 and Q10 on its minimum 1. The onBound fields set below must agree with that.
    engine::JointParameter k1{"k1", 0.3, 0.001, 3}, k2{"k2", 3, 0.001, 3}, q10{"Q10", 1, 1, 10};
    k1.profile = engine::ProfileInterval{0.2, 0.4, false, false};
    k2.onBound = true;
    // The two booleans belong to the lower and the upper end. Here the upper one is set, as the
    // interval stops at the bound 3; for Q10 it is the lower one, at 1.
    k2.profile = engine::ProfileInterval{1.5, 3, false, true};
    k2.weaklyIdentified = true;
    q10.onBound = true;
    q10.profile = engine::ProfileInterval{1, 1.6, true, false};
    q10.weaklyIdentified = true;
    r.parameters = {k1, k2, q10};
    // The two treatments differ so that a mix-up shows: 10 °C with an RRSE of 0.2 and no lack of
    // fit, then 20 °C with 0.4 and a lack of fit.
    for (int t = 0; t < 2; ++t) {
        engine::JointTreatment jt;
        jt.temperature = 10 + 10 * t;
        jt.n = 13;
        // The parts add up to the totals set above: 10 + 10 = 20 for the separate AICc and 13 + 13
        // = 26 points.
        jt.separateAicc = 10;
        jt.misfit.rrse = 0.2 + 0.2 * t;
        jt.misfit.lackOfFit = t == 1;
        r.treatments.push_back(jt);
    }
    GroupFitRun run(*DataModule1, quick(0));
    // The group id has to exist before store() can file the result under it. The same treatment
    // list goes to both calls.
    const int group = run.groupOf({2, 3});
    run.store(group, {2, 3}, r);

    const QList<GroupRecord> groups = GroupReader(*DataModule1).read();
    QCOMPARE(groups.size(), 1);
    const GroupRecord::Fit& fit = groups.first().fits.first();
    // Each flag is listed once, although k2 and Q10 both raise on_bound and weakly_identified. One
    // treatment with a lack of fit is enough to flag the whole fit. The order is part of the
    // check.
    QCOMPARE(fit.flags(),
             (QStringList{"on_bound", "weakly_identified", "lack_of_fit", "Q10_at_bound"}));
    QCOMPARE(fit.intervalMethod, QStringLiteral("profile"));
    QVERIFY(fit.q10AtBound);
    QVERIFY(!fit.parameters[0].onBound && !fit.parameters[0].weaklyIdentified);
    QVERIFY(fit.parameters[1].onBound && fit.parameters[1].weaklyIdentified);
    QCOMPARE(fit.parameters[0].interval, (std::pair{0.2, 0.4}));
    QCOMPARE(fit.treatments[0].lackOfFit.toInt(), 0);
    QCOMPARE(fit.treatments[1].lackOfFit.toInt(), 1);
    // AICc = 10 + 2·3·4/(26 − 3 − 1).
    QVERIFY(test::fuzzyCompare(fit.aicc.toDouble(), 10 + 24.0 / 22, 1e-12));

    const QJsonObject json = groups.first().json();
    QCOMPARE(json["treatments"].toArray().size(), 2);
    const QJsonObject f = json["fits"][0].toObject();
    for (const char* key : {"AIC", "separate_AIC", "delta_AIC", "AICc", "separate_AICc",
                            "delta_AICc", "flags", "intervals", "parameters", "treatments", "Q10"})
        QVERIFY2(f.contains(key), key);
    QVERIFY(test::fuzzyCompare(f["delta_AICc"].toDouble(), r.deltaAicc, 1e-12));
    QCOMPARE(f["flags"].toArray().size(), 4);
    QCOMPARE(f["intervals"].toString(), QStringLiteral("profile"));
    QVERIFY(f["Q10"]["at_bound"].toBool());
    QCOMPARE(f["Q10"]["interval"][0].toDouble(), 1.0);
    QVERIFY(f["parameters"][1]["on_bound"].toBool());
    QVERIFY(f["parameters"][1]["weakly_identified"].toBool());
    QVERIFY(!f["parameters"][0]["on_bound"].toBool());
    QVERIFY(f["treatments"][1]["lack_of_fit"].toBool());
    QVERIFY(!f["treatments"][0]["lack_of_fit"].toBool());
    QVERIFY(test::fuzzyCompare(f["treatments"][1]["RRSE"].toDouble(), 0.4, 1e-12));
}

void TestDesignFits::olderTablesGetTheNewColumns()
{
    // fit_replicate and the joint fits' tables as they were made before the flags: opened
    // again, they get the new columns, empty, and keep their rows.
    for (const char* table :
         {"fit_replicate", "fit_group_fit", "fit_group_parameter", "fit_group_treatment"})
        test::exec(QStringLiteral("drop table if exists %1").arg(table));
    // The columns of the older layout are written out here and must not follow later changes of
    // the program's own tables, or the test would no longer start from an old database.
    test::exec("create table fit_replicate (id INTEGER, model TEXT, engine TEXT, replicates "
               "INTEGER, jar_bootstrap INTEGER, lof_f REAL, lof_p REAL, lof_df INTEGER, "
               "pure_error_df INTEGER, pure_error_ss REAL, lack_of_fit INTEGER, "
               "PRIMARY KEY (id, model, engine))");
    // This row has to survive the upgrade; it is looked up again further down.
    test::exec("insert into fit_replicate (id, model, engine, replicates) values (1, 'CCB', "
               "'native', 3)");
    test::exec("create table fit_group_fit (group_id INTEGER, model TEXT, temperature TEXT, rss "
               "REAL, n INTEGER, k INTEGER, aic REAL, separate_aic REAL, delta_aic REAL, info "
               "INTEGER, bootstrap INTEGER, fitted_at TEXT, PRIMARY KEY (group_id, model, "
               "temperature))");
    test::exec("create table fit_group_parameter (group_id INTEGER, model TEXT, temperature "
               "TEXT, position INTEGER, pname TEXT, value REAL, minimum REAL, maximum REAL, lo "
               "REAL, hi REAL, PRIMARY KEY (group_id, model, temperature, pname))");
    test::exec("create table fit_group_treatment (group_id INTEGER, model TEXT, temperature "
               "TEXT, id INTEGER, ink_temp REAL, factor REAL, n INTEGER, rss REAL, separate_rss "
               "REAL, separate_aic REAL, phum REAL, retained_last REAL, retained_365 REAL, "
               "PRIMARY KEY (group_id, model, temperature, id))");
    // init() has already brought the database up to date, so the version number is set back to go
    // with the old tables.
    test::exec("pragma user_version = 4");
    // The return value tells whether anything had to be changed: true for this upgrade, false for
    // the second call below.
    QVERIFY(OwnTables::ensure(*DataModule1));
    const auto columns = [](const char* table) {
        return test::queryRows(
            QStringLiteral("select name from pragma_table_info('%1')").arg(table));
    };
    for (const char* column :
         {"jars_f", "jars_df1", "jars_df2", "jars_p", "jars_differ", "jars_suspect"})
        QVERIFY2(columns("fit_replicate").contains(column), column);
    for (const char* column : {"aicc", "separate_aicc", "delta_aicc", "q10_at_bound"})
        QVERIFY2(columns("fit_group_fit").contains(column), column);
    QVERIFY(columns("fit_group_parameter").contains("weakly_identified"));
    QVERIFY(columns("fit_group_treatment").contains("lack_of_fit"));
    // coalesce() is needed because a null jars_f would turn the whole joined string into null. The
    // result 3:null shows the old value kept and the new column empty.
    QCOMPARE(test::queryRows("select replicates || ':' || coalesce(jars_f, 'null') from "
                             "fit_replicate"),
             QStringList{"3:null"});
    // Twice is the same as once.
    QVERIFY(!OwnTables::ensure(*DataModule1));
    // The 11 columns created above plus the six jars_ columns make 17, so the second call has
    // added none twice.
    QCOMPARE(columns("fit_replicate").size(), 17);
    // The joint fits' statements run on the upgraded tables.
    jointFlagsStoredAndRead();
}

// Covers two ways of refusing: a treatment that does not exist makes run() throw, while a fit that
// cannot be determined comes back as an outcome that is not stored and carries a reason.
void TestDesignFits::jointFitRefusals()
{
    GroupFitRun run(*DataModule1, quick(0));
    GroupFitRequest request;
    request.treatments = {2, 99};
    request.models = {"CCB"};
    QVERIFY_THROWS_EXCEPTION(Error, run.run(request));
    // A Q10 from one temperature: refused, reported, nothing stored.
    request.treatments = {3};
    // A Q10 describes how the rate changes between temperatures, so a single treatment at 10 °C
    // gives no hold on it.
    request.modes = {engine::TemperatureMode::Q10};
    const QList<GroupFitOutcome> outcomes = run.run(request);
    QCOMPARE(outcomes.size(), 1);
    QVERIFY(!outcomes.first().stored);
    QVERIFY(outcomes.first().reason.contains("two temperatures"));
    // Neither of the two refused requests may leave a fit behind.
    QCOMPARE(test::count("select count(*) from fit_group_fit"), 0);
}

QTEST_GUILESS_MAIN(TestDesignFits)
#include "test_designfits.moc"

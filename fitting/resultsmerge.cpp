// Reading the inputs of a merge, comparing their experiment with the database's, and copying the
// pairs they fitted table by table inside SQLite, in one transaction.
#include "fitting/resultsmerge.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "db/runlock.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSqlQuery>
#include <memory>

namespace tarno {

namespace {

/// The schema an input is attached under.
const QString PART = QStringLiteral("part");

// The table-valued pragma takes the table and the schema as bound values.
const QString COLUMNS_SQL =
    QStringLiteral("select name from pragma_table_info(:table, :schema) order by cid");
// %1 is a schema name of this file, %2 a table name of this file.
const QString COUNT_SQL = QStringLiteral("select count(*) from %1.%2");
/// Changes while a fit runs (it marks the current treatment), so it tells nothing of the
/// experiment.
const QString TREATMENT_STATE_COLUMN = QStringLiteral("state");
const QString TREATMENTS = QStringLiteral("master_treatments");
const QString SERIES = QStringLiteral("master_inkres");
// Two tables' rows side by side by their position in an order: %1 the columns compared, %2 the
// table, %3 the order, %4 what is read of the first pair of rows that differ, %5 the condition
// that they differ.
const QString FIRST_DIFFERENCE_SQL =
    QStringLiteral("with a as (select row_number() over (order by %3) as n, %1 from main.%2), "
                   "b as (select row_number() over (order by %3) as n, %1 from part.%2) "
                   "select %4 from a join b using (n) where %5 order by n limit 1");

// What each input offers: the pairs its fit_engine holds a newer fit of than the database's
// own (a pair the database never fitted included).
const QString CLEAR_OFFER_SQL = QStringLiteral("delete from temp.merge_offer");
const QString OFFER_SQL = QStringLiteral(
    "insert into temp.merge_offer (id, model, fitted_at) "
    "select e.id, e.model, coalesce(e.fitted_at, '') from part.fit_engine e "
    "where not exists (select 1 from main.fit_engine o where o.id = e.id and o.model = e.model "
    "and coalesce(e.fitted_at, '') <= coalesce(o.fitted_at, ''))");
// An offer older than what an earlier input brought of the pair is superseded; one at least as
// new supersedes that input's.
const QString OLDER_OFFERS_SQL = QStringLiteral(
    "select count(*) from temp.merge_offer f join temp.merge_pair p using (id, model) "
    "where p.fitted_at > f.fitted_at");
const QString DROP_OLDER_OFFERS_SQL = QStringLiteral(
    "delete from temp.merge_offer where exists (select 1 from temp.merge_pair p where "
    "p.id = merge_offer.id and p.model = merge_offer.model and p.fitted_at > "
    "merge_offer.fitted_at)");
const QString REPLACED_SQL =
    QStringLiteral("select p.input, count(*) from temp.merge_offer f join temp.merge_pair p "
                   "using (id, model) group by p.input");
const QString OFFER_COUNT_SQL = QStringLiteral("select count(*) from temp.merge_offer");
const QString TAKE_OFFERS_SQL =
    QStringLiteral("insert or replace into temp.merge_pair (id, model, input, fitted_at) "
                   "select id, model, :input, fitted_at from temp.merge_offer");
// %1 is a stage of MergeStage.
const QString DROP_STAGED_SQL =
    QStringLiteral("delete from %1 where (id, model) in (select id, model from temp.merge_offer)");
// %1 the stage, %2 the columns both have, %3 the input's table. A pair's rows keep their order.
const QString STAGE_SQL = QStringLiteral("insert into %1 (%2) select %2 from part.%3 where "
                                         "(id, model) in (select id, model from temp.merge_offer) "
                                         "order by rowid");
// %1 a per-pair table, %2 its stage's columns, %3 its stage.
const QString DELETE_TAKEN_SQL = QStringLiteral(
    "delete from main.%1 where (id, model) in (select id, model from temp.merge_pair)");
const QString WRITE_TAKEN_SQL =
    QStringLiteral("insert into main.%1 (%2) select %2 from %3 order by rowid");

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString quoted(const QString& name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QStringList columnsOf(TDataModule1& module, const QString& table, const QString& schema)
{
    QStringList names;
    for (QSqlQuery q = module.query(
             COLUMNS_SQL, {{QStringLiteral("table"), table}, {QStringLiteral("schema"), schema}});
         q.next();)
        names << q.value(0).toString();
    return names;
}

QString quotedList(const QStringList& names, const QString& prefix = {})
{
    QStringList out;
    for (const QString& name : names)
        out << prefix + quoted(name);
    return out.join(QStringLiteral(", "));
}

/// The condition that two rows `a` and `b` differ in one of `columns`.
QString differs(const QStringList& columns)
{
    QStringList terms;
    for (const QString& c : columns)
        terms << QStringLiteral("a.%1 is not b.%1").arg(quoted(c));
    return terms.join(QStringLiteral(" or "));
}

/// The first difference between the experiment of the database (main) and of the input
/// attached as `part`, in words; empty when there is none. Both hold one experiment when their
/// treatments (but for their state) and their observed series are the same row by row, in the
/// order of the treatments' id and of the series' rows. Compared inside SQLite, so that the
/// comparison takes no memory however large the experiment.
QString experimentDifference(TDataModule1& module)
{
    QStringList columns = columnsOf(module, TREATMENTS, QStringLiteral("main"));
    columns.removeAll(TREATMENT_STATE_COLUMN);
    QStringList theirs = columnsOf(module, TREATMENTS, PART);
    theirs.removeAll(TREATMENT_STATE_COLUMN);
    if (columns != theirs || columns.isEmpty())
        return QStringLiteral("its treatment table has other columns");
    const int own = module.scalar(COUNT_SQL.arg(QStringLiteral("main"), TREATMENTS)).toInt();
    const int their = module.scalar(COUNT_SQL.arg(PART, TREATMENTS)).toInt();
    if (own != their)
        return QStringLiteral("it has %1 treatments, the database %2").arg(their).arg(own);
    const QString order = quoted(columns.first()) + QStringLiteral(", rowid");
    const QList<QVariantList> found = module.rows(
        FIRST_DIFFERENCE_SQL.arg(quotedList(columns), TREATMENTS, order,
                                 quotedList(columns, QStringLiteral("a.")) + QStringLiteral(", ") +
                                     quotedList(columns, QStringLiteral("b.")),
                                 differs(columns)));
    if (!found.isEmpty()) {
        const QVariantList& row = found.first();
        const qsizetype n = columns.size();
        for (qsizetype c = 0; c < n; ++c)
            if (row.at(c) != row.at(n + c))
                return QStringLiteral("treatment %1 has %2 \"%3\", the database \"%4\"")
                    .arg(row.at(n).toString(), columns.at(c), row.at(n + c).toString(),
                         row.at(c).toString());
        return QStringLiteral("its treatments differ");
    }

    const QStringList series = columnsOf(module, SERIES, QStringLiteral("main"));
    if (series != columnsOf(module, SERIES, PART) || series.isEmpty() ||
        module.scalar(COUNT_SQL.arg(QStringLiteral("main"), SERIES)).toInt() !=
            module.scalar(COUNT_SQL.arg(PART, SERIES)).toInt() ||
        !module
             .rows(FIRST_DIFFERENCE_SQL.arg(quotedList(series), SERIES, QStringLiteral("rowid"),
                                            QStringLiteral("n"), differs(series)))
             .isEmpty())
        return QStringLiteral("its observed series differ");
    return {};
}

/// Detaches the input on scope exit.
class Attached
{
public:
    Attached(TDataModule1& module, const QString& path) : m_module(module)
    {
        m_module.attach(path, PART);
    }
    ~Attached()
    {
        try {
            m_module.detach(PART);
        } catch (const Error& e) {
            qWarning("merge: %s", qPrintable(e.message()));
        }
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    TDataModule1& m_module;
};

} // namespace

ResultsMerge::ResultsMerge(TDataModule1& out) : m_out(out) {}

const QStringList& ResultsMerge::resultTables()
{
    return OwnTables::perPairTables();
}

QList<ResultsMerge::Input> ResultsMerge::merge(const QStringList& inputs, bool partial)
{
    m_missing.clear();
    if (m_out.inTransaction())
        throw Error(QStringLiteral("a merge cannot run inside another transaction"));
    // Per recorded run (its key): the parts the inputs hold, and the last record read of it.
    QMap<QString, std::pair<QSet<int>, RunRecord>> runs;
    QHash<QString, QString> runInput; ///< per run key, an input that holds a part of it
    std::vector<std::unique_ptr<RunLock>> locks;
    const QString outPath = QFileInfo(m_out.databaseFile()).canonicalFilePath();

    // First every input is checked; nothing is written until all of them pass.
    QList<Input> report;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QString& path = inputs.at(i);
        report.append({path});
        const auto refuse = [&path](const QString& why) {
            return Error(QStringLiteral("%1: %2; nothing was merged").arg(shown(path), why));
        };
        if (QFileInfo(path).canonicalFilePath() == outPath)
            throw refuse(QStringLiteral("it is the database merged into"));

        {
            TDataModule1 input;
            try {
                // Opened as every road opens a database: a cut write undone, a cut fit put back.
                const OpenedDatabase opened = ExperimentSession::open(input, path);
                if (opened.runInWork)
                    throw refuse(QStringLiteral("another program is fitting it"));
                if (opened.restoredPairs > 0 && !partial)
                    throw refuse(QStringLiteral("its fit of %1 pair(s) was cut off and its "
                                                "earlier results were put back; fit its part "
                                                "again")
                                     .arg(opened.restoredPairs));
            } catch (const NotAnExperimentDatabase& e) {
                throw refuse(QStringLiteral("not an experiment database: ") + e.reason());
            }
            // Held until the merge has been written, so that no run starts on the input
            // meanwhile.
            locks.push_back(std::make_unique<RunLock>(QFileInfo(path).absoluteFilePath()));
            if (!locks.back()->tryLock())
                throw refuse(QStringLiteral("another program is fitting it"));

            if (const std::optional<RunRecord> run = RunRecords(input).last()) {
                const QList<RunRecord::Pair> missing = run->missingPairs();
                report[i].shard = run->shardText();
                report[i].missing = int(missing.size());
                if (!run->whole && !partial)
                    throw refuse(QStringLiteral("its run (part %1) did not complete: %2 of its "
                                                "%3 pairs missing; continue it with fit "
                                                "--resume, or merge with --partial")
                                     .arg(run->shardText())
                                     .arg(missing.size())
                                     .arg(run->ownPairs().size()));
                m_missing << missing;
                auto& [parts, record] = runs[run->key];
                parts.insert(run->shardIndex);
                record = *run;
                runInput.insert(run->key, path);
            }
        }
        const Attached attached(m_out, path);
        if (const QString difference = experimentDifference(m_out); !difference.isEmpty())
            throw refuse(QStringLiteral("it holds another experiment than %1: %2")
                             .arg(shown(m_out.databaseFile()), difference));
    }

    // A run split into N parts is merged whole only when every part is there: a part that never
    // produced a file would otherwise be left out without a word.
    for (auto run = runs.cbegin(); run != runs.cend(); ++run) {
        const RunRecord& record = run->second;
        const int n = record.shardCount;
        QStringList absent;
        QList<RunRecord::Pair> pairs;
        for (int k = 1; k <= n; ++k) {
            if (run->first.contains(k))
                continue;
            absent << QStringLiteral("%1/%2").arg(k).arg(n);
            for (qsizetype p = k - 1; p < record.pairs.size(); p += n)
                pairs << record.pairs.at(p);
        }
        if (absent.isEmpty())
            continue;
        if (!partial)
            throw Error(
                QStringLiteral("the inputs lack part(s) %1 of the run of %2: %3 pairs "
                               "missing; merge with --partial to merge the others; "
                               "nothing was merged")
                    .arg(absent.join(QStringLiteral(", ")), shown(runInput.value(run.key())))
                    .arg(pairs.size()));
        m_missing << pairs;
    }

    // Rows of a fit cut off in the database itself go back first, as when it is opened.
    FitSnapshots(m_out).restoreAll();
    OwnTables::ensure(m_out);

    // Then each input in turn offers the pairs it fitted; the newest fit of a pair is staged in
    // the temp schema. SQLite attaches no database inside a transaction, and allows a few
    // attached at once only, so the inputs are staged one by one and written together.
    const MergeStage stage(m_out);
    QHash<QString, QStringList> stageColumns;
    for (const QString& table : resultTables())
        stageColumns.insert(
            table, columnsOf(m_out, QStringLiteral("merge_") + table, QStringLiteral("temp")));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const Attached attached(m_out, inputs.at(i));
        if (!tableExists(m_out, QStringLiteral("fit_engine"), PART))
            continue; // it fitted nothing
        TDataModule1::Transaction staging(m_out);
        m_out.exec(CLEAR_OFFER_SQL);
        m_out.exec(OFFER_SQL);
        report[i].superseded += m_out.scalar(OLDER_OFFERS_SQL).toInt();
        m_out.exec(DROP_OLDER_OFFERS_SQL);
        for (const QVariantList& replaced : m_out.rows(REPLACED_SQL)) {
            Input& earlier = report[replaced.at(0).toInt()];
            earlier.superseded += replaced.at(1).toInt();
            earlier.pairs -= replaced.at(1).toInt();
        }
        report[i].pairs += m_out.scalar(OFFER_COUNT_SQL).toInt();
        for (const QString& table : resultTables()) {
            const QString staged = MergeStage::stageOf(table);
            m_out.exec(DROP_STAGED_SQL.arg(staged));
            if (!tableExists(m_out, table, PART))
                continue; // an input without the table holds nothing of it for its fits
            // Columns by name: the input's order may differ, and a column only one side has
            // is left to its default.
            const QStringList theirs = columnsOf(m_out, table, PART);
            QStringList common;
            for (const QString& column : std::as_const(stageColumns[table]))
                if (theirs.contains(column, Qt::CaseInsensitive))
                    common << column;
            m_out.exec(STAGE_SQL.arg(staged, quotedList(common), table));
        }
        m_out.exec(TAKE_OFFERS_SQL, {{QStringLiteral("input"), int(i)}});
        staging.commit();
    }

    // A taken pair's older rows go from every table, also from one its input lacks.
    TDataModule1::Transaction transaction(m_out);
    for (const QString& table : resultTables()) {
        m_out.exec(DELETE_TAKEN_SQL.arg(table));
        m_out.exec(WRITE_TAKEN_SQL.arg(table, quotedList(stageColumns.value(table)),
                                       MergeStage::stageOf(table)));
    }
    transaction.commit();
    return report;
}

QString ResultsMerge::inputLine(const Input& input)
{
    QString line = QStringLiteral("%1: %2 pairs merged")
                       .arg(QDir::toNativeSeparators(input.path))
                       .arg(input.pairs);
    if (input.superseded > 0)
        line += QStringLiteral(", %1 left for a newer fit of another input").arg(input.superseded);
    return line;
}

QString ResultsMerge::missingLine(qsizetype count)
{
    return QStringLiteral("%1 pairs of the run are missing and keep their earlier results "
                          "(treatment;model):")
        .arg(count);
}

QString ResultsMerge::pairLine(const RunRecord::Pair& pair)
{
    return QStringLiteral("%1;%2").arg(pair.first).arg(pair.second);
}

} // namespace tarno

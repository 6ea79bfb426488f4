// Reading the inputs of a merge, comparing their experiment with the database's, and writing the
// pairs they fitted in one transaction.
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
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <memory>

namespace tarno {

namespace {

const QString TABLE_EXISTS_SQL = QStringLiteral(
    "select count(*) from sqlite_master where type = 'table' and lower(name) = lower(:name)");
// %1 is one of the fixed table names of this file.
const QString COLUMNS_SQL = QStringLiteral("pragma table_info(%1)");
const QString PAIR_ROWS_SQL =
    QStringLiteral("select * from %1 where id = :id and model = :model order by rowid");
const QString DELETE_PAIR_SQL = QStringLiteral("delete from %1 where id = :id and model = :model");
const QString ENGINE_ROWS_SQL =
    QStringLiteral("select id, model, engine, fitted_at from fit_engine order by id, model");
const QString TREATMENTS_SQL = QStringLiteral("select * from master_treatments order by id, rowid");
const QString SERIES_SQL = QStringLiteral("select * from master_inkres order by rowid");
/// Changes while a fit runs (it marks the current treatment), so it tells nothing of the
/// experiment.
const QString TREATMENT_STATE_COLUMN = QStringLiteral("state");

using Pair = std::pair<int, QString>;
using Row = QList<QVariant>;

Params pairParams(const Pair& pair)
{
    return {{QStringLiteral("id"), pair.first}, {QStringLiteral("model"), pair.second}};
}

bool tableExists(TDataModule1& module, const QString& table)
{
    return module.scalar(TABLE_EXISTS_SQL, {{QStringLiteral("name"), table}}).toInt() > 0;
}

/// One column as pragma table_info gives it.
struct Column
{
    QString name;
    QString type;
    int primaryKey = 0; ///< position in the primary key, 0 when not part of it
};

QList<Column> columnsOf(TDataModule1& module, const QString& table)
{
    QList<Column> columns;
    for (QSqlQuery q = module.query(COLUMNS_SQL.arg(table)); q.next();)
        columns.append({q.value(QStringLiteral("name")).toString(),
                        q.value(QStringLiteral("type")).toString(),
                        q.value(QStringLiteral("pk")).toInt()});
    return columns;
}

QString quoted(const QString& name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

/// The statement that makes `table` in the database with the columns an input has for it. The
/// statement is built from the column list rather than copied from the input, so that an input
/// file cannot put any other statement into the database.
QString createTableSql(const QString& table, const QList<Column>& columns)
{
    static const QRegularExpression plainType(QStringLiteral("^[A-Za-z0-9_ (),]*$"));
    QStringList parts;
    QMap<int, QString> key;
    for (const Column& c : columns) {
        parts << quoted(c.name) + (plainType.match(c.type).hasMatch() && !c.type.isEmpty()
                                       ? QLatin1Char(' ') + c.type
                                       : QString());
        if (c.primaryKey > 0)
            key.insert(c.primaryKey, quoted(c.name));
    }
    if (!key.isEmpty())
        parts << QStringLiteral("PRIMARY KEY(%1)").arg(key.values().join(QStringLiteral(", ")));
    return QStringLiteral("create table %1 (%2)").arg(table, parts.join(QStringLiteral(", ")));
}

QList<Row> rowsOf(QSqlQuery q, QStringList* names = nullptr)
{
    QList<Row> rows;
    if (names) {
        names->clear();
        const QSqlRecord record = q.record();
        for (int c = 0; c < record.count(); ++c)
            *names << record.fieldName(c);
    }
    while (q.next()) {
        Row row;
        for (int c = 0; c < q.record().count(); ++c)
            row << q.value(c);
        rows << row;
    }
    return rows;
}

/// What makes two databases hold one experiment: the treatments (but for their state) and the
/// observed series, row by row.
struct Experiment
{
    QStringList treatmentColumns;
    QList<Row> treatments;
    QList<Row> series;

    static Experiment of(TDataModule1& module)
    {
        Experiment e;
        QStringList names;
        const QList<Row> rows = rowsOf(module.query(TREATMENTS_SQL), &names);
        const qsizetype state = names.indexOf(TREATMENT_STATE_COLUMN, 0);
        for (Row row : rows) {
            if (state >= 0)
                row.removeAt(state);
            e.treatments << row;
        }
        if (state >= 0)
            names.removeAt(state);
        e.treatmentColumns = names;
        e.series = rowsOf(module.query(SERIES_SQL));
        return e;
    }

    /// The first difference from `other`, in words; empty when there is none.
    QString differenceFrom(const Experiment& other) const
    {
        if (treatmentColumns != other.treatmentColumns)
            return QStringLiteral("its treatment table has other columns");
        if (treatments.size() != other.treatments.size())
            return QStringLiteral("it has %1 treatments, the database %2")
                .arg(treatments.size())
                .arg(other.treatments.size());
        for (qsizetype r = 0; r < treatments.size(); ++r)
            for (qsizetype c = 0; c < treatmentColumns.size(); ++c)
                if (treatments[r][c] != other.treatments[r][c])
                    return QStringLiteral("treatment %1 has %2 \"%3\", the database \"%4\"")
                        .arg(treatments[r].value(0).toString(), treatmentColumns[c],
                             treatments[r][c].toString(), other.treatments[r][c].toString());
        if (series != other.series)
            return QStringLiteral("its observed series differ");
        return {};
    }
};

struct EngineRow
{
    QString engine;
    QString fittedAt;
};

QMap<Pair, EngineRow> engineRows(TDataModule1& module)
{
    QMap<Pair, EngineRow> rows;
    if (!tableExists(module, QStringLiteral("fit_engine")))
        return rows;
    for (QSqlQuery q = module.query(ENGINE_ROWS_SQL); q.next();)
        rows.insert({q.value(0).toInt(), q.value(1).toString()},
                    {q.value(2).toString(), q.value(3).toString()});
    return rows;
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

/// The rows of one pair that one input holds, table by table.
struct Pending
{
    qsizetype input = 0;
    QString fittedAt;
    /// Per result table the input has: its columns and the pair's rows.
    QHash<QString, std::pair<QList<Column>, QList<Row>>> tables;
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
    // Per recorded run (its key): the parts the inputs hold, and the last record read of it.
    QMap<QString, std::pair<QSet<int>, RunRecord>> runs;
    QHash<QString, QString> runInput; ///< per run key, an input that holds a part of it
    std::vector<std::unique_ptr<RunLock>> locks;
    const QString outPath = QFileInfo(m_out.databaseFile()).canonicalFilePath();
    const Experiment experiment = Experiment::of(m_out);
    const QMap<Pair, EngineRow> current = engineRows(m_out);

    QList<Input> report;
    QMap<Pair, Pending> taken;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QString& path = inputs.at(i);
        report.append({path});
        const auto refuse = [&path](const QString& why) {
            return Error(QStringLiteral("%1: %2; nothing was merged").arg(shown(path), why));
        };
        if (QFileInfo(path).canonicalFilePath() == outPath)
            throw refuse(QStringLiteral("it is the database merged into"));

        TDataModule1 input;
        try {
            // Opened as every road opens a database: a cut write undone, a cut fit put back.
            const OpenedDatabase opened = ExperimentSession::open(input, path);
            if (opened.runInWork)
                throw refuse(QStringLiteral("another program is fitting it"));
            if (opened.restoredPairs > 0 && !partial)
                throw refuse(QStringLiteral("its fit of %1 pair(s) was cut off and its earlier "
                                            "results were put back; fit its part again")
                                 .arg(opened.restoredPairs));
        } catch (const NotAnExperimentDatabase& e) {
            throw refuse(QStringLiteral("not an experiment database: ") + e.reason());
        }
        // Held until the merge has been written, so that no run starts on the input meanwhile.
        locks.push_back(std::make_unique<RunLock>(QFileInfo(path).absoluteFilePath()));
        if (!locks.back()->tryLock())
            throw refuse(QStringLiteral("another program is fitting it"));
        if (const QString difference = Experiment::of(input).differenceFrom(experiment);
            !difference.isEmpty())
            throw refuse(QStringLiteral("it holds another experiment than %1: %2")
                             .arg(shown(m_out.databaseFile()), difference));

        if (const std::optional<RunRecord> run = RunRecords(input).last()) {
            const QList<RunRecord::Pair> missing = run->missingPairs();
            report[i].shard = run->shardText();
            report[i].missing = int(missing.size());
            if (!run->whole && !partial)
                throw refuse(QStringLiteral("its run (part %1) did not complete: %2 of its %3 "
                                            "pairs missing; continue it with fit --resume, or "
                                            "merge with --partial")
                                 .arg(run->shardText())
                                 .arg(missing.size())
                                 .arg(run->ownPairs().size()));
            m_missing << missing;
            auto& [parts, record] = runs[run->key];
            parts.insert(run->shardIndex);
            record = *run;
            runInput.insert(run->key, path);
        }

        QHash<QString, QList<Column>> columns;
        for (const QString& table : resultTables())
            if (tableExists(input, table))
                columns.insert(table, columnsOf(input, table));

        const QMap<Pair, EngineRow> fitted = engineRows(input);
        for (auto it = fitted.cbegin(); it != fitted.cend(); ++it) {
            const auto own = current.constFind(it.key());
            if (own != current.cend() && !(it->fittedAt > own->fittedAt))
                continue;
            if (const auto earlier = taken.constFind(it.key()); earlier != taken.cend()) {
                if (earlier->fittedAt > it->fittedAt) {
                    ++report[i].superseded;
                    continue;
                }
                ++report[earlier->input].superseded;
                --report[earlier->input].pairs;
            }
            Pending pending{i, it->fittedAt, {}};
            for (auto t = columns.cbegin(); t != columns.cend(); ++t)
                pending.tables.insert(t.key(),
                                      {t.value(), rowsOf(input.query(PAIR_ROWS_SQL.arg(t.key()),
                                                                     pairParams(it.key())))});
            taken.insert(it.key(), pending);
            ++report[i].pairs;
        }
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
    KeptFits(m_out).restoreAll();
    TDataModule1::Transaction transaction(m_out);
    OwnTables::ensure(m_out);
    QHash<QString, QStringList> outColumns;
    for (const QString& table : resultTables())
        if (tableExists(m_out, table))
            for (const Column& c : columnsOf(m_out, table))
                outColumns[table] << c.name;
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
        const Params pair = pairParams(it.key());
        for (const QString& table : resultTables()) {
            const auto rows = it->tables.constFind(table);
            if (!outColumns.contains(table)) {
                if (rows == it->tables.cend())
                    continue;
                m_out.exec(createTableSql(table, rows->first));
                for (const Column& c : rows->first)
                    outColumns[table] << c.name;
            }
            // A table the input lacks holds nothing of its fit: the pair's older rows go.
            m_out.exec(DELETE_PAIR_SQL.arg(table), pair);
            if (rows == it->tables.cend())
                continue;
            // Columns by name: the input's order may differ, and a column only one side has
            // is left to its default.
            QStringList names;
            QList<qsizetype> from;
            for (qsizetype c = 0; c < rows->first.size(); ++c) {
                const QString& name = rows->first.at(c).name;
                for (const QString& own : std::as_const(outColumns[table]))
                    if (own.compare(name, Qt::CaseInsensitive) == 0) {
                        names << quoted(own);
                        from << c;
                        break;
                    }
            }
            QStringList placeholders;
            for (qsizetype c = 0; c < names.size(); ++c)
                placeholders << QStringLiteral(":c%1").arg(c);
            const QString insert = QStringLiteral("insert into %1 (%2) values (%3)")
                                       .arg(table, names.join(QStringLiteral(", ")),
                                            placeholders.join(QStringLiteral(", ")));
            for (const Row& row : rows->second) {
                Params values;
                for (qsizetype c = 0; c < from.size(); ++c)
                    values.append({QStringLiteral("c%1").arg(c), row.at(from.at(c))});
                m_out.exec(insert, values);
            }
        }
    }
    transaction.commit();
    return report;
}

} // namespace tarno

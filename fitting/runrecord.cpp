// Writing and reading the record of fitting runs in an experiment database.
#include "fitting/runrecord.h"

#include "db/datamodule.h"
#include "db/owntables.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSqlQuery>

namespace tarno {
namespace {

// A run starts with whole = 0 and no ended_at; markWhole() sets both, so a run that is cut off
// keeps the 0.
const QString INSERT_RUN_SQL = QStringLiteral(
    "insert into fit_run (run_key, shard_k, shard_n, engine, options, settings, started_at, "
    "whole) values (:key, :k, :n, :engine, :options, :settings, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 0)");
// The highest run_id counts as the latest run, both for begin() and for last().
const QString LAST_RUN_ID_SQL = QStringLiteral("select max(run_id) from fit_run");
const QString INSERT_RUN_PAIR_SQL =
    QStringLiteral("insert into fit_run_pair (run_id, position, id, model, taken) values (:run, "
                   ":position, :id, :model, :taken)");
const QString PAIR_ENDED_SQL = QStringLiteral(
    "insert or replace into fit_run_done (run_id, id, model, completed, ended_at) values (:run, "
    ":id, :model, :completed, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
const QString MARK_WHOLE_SQL =
    QStringLiteral("update fit_run set whole = 1, ended_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                   "where run_id = :run");
const QString RUN_SQL =
    QStringLiteral("select run_key, shard_k, shard_n, engine, options, settings, whole from "
                   "fit_run where run_id = :run");
// The order by position gives back the run's own order, on which ownPairs() and missingPairs()
// rely.
const QString RUN_PAIRS_SQL = QStringLiteral(
    "select id, model, taken from fit_run_pair where run_id = :run order by position");
const QString RUN_ENDED_SQL =
    QStringLiteral("select id, model from fit_run_done where run_id = :run");
// Per treatment its last run, and whether that run left a pair of it that it takes unended.
const QString INCOMPLETE_TREATMENTS_SQL = QStringLiteral(
    "select p.id from fit_run_pair p "
    "where p.taken = 1 and p.run_id = (select max(q.run_id) from fit_run_pair q "
    "where q.id = p.id and q.taken = 1) "
    "and not exists (select 1 from fit_run_done d where d.run_id = p.run_id and d.id = p.id "
    "and d.model = p.model) group by p.id order by p.id");

} // namespace

QList<RunRecord::Pair> RunRecord::ownPairs() const
{
    QList<Pair> own;
    // `taken` runs parallel to `pairs`. value(i) gives false past the end of a shorter list, so a
    // pair without a flag counts as not taken.
    for (qsizetype i = 0; i < pairs.size(); ++i)
        if (taken.value(i))
            own << pairs.at(i);
    return own;
}

QList<RunRecord::Pair> RunRecord::missingPairs() const
{
    QList<Pair> missing;
    // A pair in `ended` is not missing even if its fit did not complete. With own pairs A, B, C
    // and only B ended, the result is A, C.
    for (const Pair& pair : ownPairs())
        if (!ended.contains(pair))
            missing << pair;
    return missing;
}

QString RunRecord::shardText() const
{
    return QStringLiteral("%1/%2").arg(shardIndex).arg(shardCount);
}

namespace {

// The key of `count` pairs, pair i given by pairAt(i).
template <typename PairAt>
QString keyOf(qsizetype count, PairAt pairAt, const QString& engine, const QString& description,
              int shardCount)
{
    // Each pair adds one line to the hash, such as "3;M1\n" for treatment 3 and model M1, so the
    // order of the pairs changes the key. Engine, description and the number of parts follow. The
    // part's own index is left out: parts 1/4 and 2/4 of one run get the same key, while a split
    // into 5 gets another. A change to this text would make new keys differ from those already
    // recorded for the same run.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (qsizetype i = 0; i < count; ++i) {
        const RunRecord::Pair pair = pairAt(i);
        hash.addData(QStringLiteral("%1;%2\n").arg(pair.first).arg(pair.second).toUtf8());
    }
    hash.addData(QStringLiteral("%1\n%2\n%3").arg(engine, description).arg(shardCount).toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

QString RunRecords::runKey(const QList<RunRecord::Pair>& pairs, const QString& engine,
                           const QString& description, int shardCount)
{
    return keyOf(pairs.size(), [&](qsizetype i) { return pairs.at(i); }, engine, description,
                 shardCount);
}

QString RunRecords::runKey(const FitPlan& plan, const QString& engine, const QString& description,
                           int shardCount)
{
    // Goes over the plan's whole run and not just the pairs its part takes, since otherwise the
    // parts would not share a key.
    return keyOf(plan.pairCount(), [&](qsizetype i) { return plan.pair(i); }, engine,
                 description, shardCount);
}

qint64 RunRecords::begin(const RunRecord& run)
{
    return begin(run, run.pairs.size(), [&](qsizetype i) {
        return std::pair{run.pairs.at(i), run.taken.value(i)};
    });
}

qint64 RunRecords::begin(const RunRecord& run, const FitPlan& plan)
{
    return begin(run, plan.pairCount(),
                 [&](qsizetype i) { return std::pair{plan.pair(i), plan.partTakes(i)}; });
}

qint64 RunRecords::begin(const RunRecord& run, qsizetype pairCount,
                         const std::function<std::pair<RunRecord::Pair, bool>(qsizetype)>& pairAt)
{
    // The run and its pairs are committed together after the last insert, so no reader sees a run
    // with only some of its pairs.
    TDataModule1::Transaction transaction(m_module);
    OwnTables::ensure(m_module);
    m_module.exec(
        INSERT_RUN_SQL,
        {{QStringLiteral("key"), run.key},
         {QStringLiteral("k"), run.shardIndex},
         {QStringLiteral("n"), run.shardCount},
         {QStringLiteral("engine"), run.engine},
         {QStringLiteral("options"), run.description},
         {QStringLiteral("settings"),
          QString::fromUtf8(QJsonDocument(run.settings).toJson(QJsonDocument::Compact))}});
    // Read in the transaction that inserted the row: SQLite lets one connection write at a time,
    // so no other program's run can come in between.
    const qint64 id = m_module.scalar(LAST_RUN_ID_SQL).toLongLong();
    // Pairs that other parts take are stored too, with taken = 0, so each part's record describes
    // the whole run. Positions count from 0.
    for (qsizetype i = 0; i < pairCount; ++i) {
        const auto [pair, taken] = pairAt(i);
        m_module.exec(INSERT_RUN_PAIR_SQL, {{QStringLiteral("run"), id},
                                            {QStringLiteral("position"), i},
                                            {QStringLiteral("id"), pair.first},
                                            {QStringLiteral("model"), pair.second},
                                            {QStringLiteral("taken"), int(taken)}});
    }
    transaction.commit();
    return id;
}

void RunRecords::pairEnded(qint64 runId, int treatmentId, const QString& model, bool completed)
{
    // The row is written for a fit that did not complete as well, with completed = 0; the pair
    // then counts as ended.
    m_module.exec(PAIR_ENDED_SQL, {{QStringLiteral("run"), runId},
                                   {QStringLiteral("id"), treatmentId},
                                   {QStringLiteral("model"), model},
                                   {QStringLiteral("completed"), int(completed)}});
}

void RunRecords::markWhole(qint64 runId)
{
    m_module.exec(MARK_WHOLE_SQL, {{QStringLiteral("run"), runId}});
}

std::optional<RunRecord> RunRecords::last()
{
    if (!tableExists(m_module, QStringLiteral("fit_run")))
        return std::nullopt;
    // max() over an empty table still yields one row, holding NULL, so an empty fit_run is told by
    // the null test and not by a lack of rows.
    const QVariant id = m_module.scalar(LAST_RUN_ID_SQL);
    if (id.isNull())
        return std::nullopt;
    return run(id.toLongLong());
}

std::optional<RunRecord> RunRecords::run(qint64 runId)
{
    // A database without the table is a normal case here and gives nothing, where the query itself
    // would fail.
    if (!tableExists(m_module, QStringLiteral("fit_run")))
        return std::nullopt;
    const Params key = {{QStringLiteral("run"), runId}};
    QSqlQuery q = m_module.query(RUN_SQL, key);
    if (!q.next())
        return std::nullopt;
    RunRecord r;
    r.id = runId;
    r.key = q.value(0).toString();
    r.shardIndex = q.value(1).toInt();
    r.shardCount = q.value(2).toInt();
    r.engine = q.value(3).toString();
    r.description = q.value(4).toString();
    // Text that is not a JSON object gives empty settings and no error.
    r.settings = QJsonDocument::fromJson(q.value(5).toString().toUtf8()).object();
    r.whole = q.value(6).toInt() != 0;
    for (QSqlQuery p = m_module.query(RUN_PAIRS_SQL, key); p.next();) {
        // Both lists grow in the same step, which keeps index i of `taken` on pair i.
        r.pairs.append({p.value(0).toInt(), p.value(1).toString()});
        r.taken.append(p.value(2).toInt() != 0);
    }
    for (QSqlQuery d = m_module.query(RUN_ENDED_SQL, key); d.next();)
        r.ended.insert({d.value(0).toInt(), d.value(1).toString()});
    return r;
}

// For each treatment only the latest run that takes one of its pairs counts. If run 4 left a pair
// of treatment 7 unended and run 6 took and ended its pairs of 7, then 7 is not listed, even when
// run 6 took other models. A treatment with several unended pairs appears once.
QList<int> RunRecords::incompleteTreatments()
{
    QList<int> ids;
    if (!tableExists(m_module, QStringLiteral("fit_run_pair")))
        return ids;
    for (QSqlQuery q = m_module.query(INCOMPLETE_TREATMENTS_SQL); q.next();)
        ids << q.value(0).toInt();
    return ids;
}

} // namespace tarno

// Checking, writing and deleting treatments, and the report of a copied series.
// Steps 4 to 6 of an import and every deletion run in one transaction each.
#include "data/treatmentstore.h"

#include "core/errors.h"
#include "data/csvreader.h"
#include "data/impdatloader.h"
#include "data/inputcheck.h"
#include "db/datamodule.h"
#include "db/designtables.h"
#include "db/owntables.h"

#include <QSqlQuery>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

// Turns columns of impdat into a treatment, changes or deletes one, and answers questions about
// those stored. An import checks the form with check(), builds its report from the rows in memory,
// then writes the series, the treatment row and the replicate jars in one transaction. A change
// takes two calls: checkChange() compares the form with the stored row and writes nothing, and
// updateTreatment() writes its result. Both roads share readSettings() and checkSubstrate().
// Deleting a treatment or its fits also removes the joint fits it took part in, found through
// fit_group_member, so that table must stay last in GROUP_TABLES.
const QString NEXT_ID_SQL =
    QStringLiteral("select coalesce(max(id),0) mid from  master_treatments");
const QString INSERT_TREATMENT_SQL = QStringLiteral(
    "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, ink_temp, "
    "state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom)\n"
    "values (:id, :wdh, :trtmnt, :substrat, :experiment, :dauer, :ink_temp, :state, :clay, "
    ":silt, :klasse, :soc_soil, :long_name, :substrat_id, :c_fom)");
// Statements on impdat's columns: %1 is the time column, %2 the treatment column, both as
// quoted identifiers spelled as impdat spells them.
const QString LARGEST_TIME_SQL = QStringLiteral("select max(%1) from impdat");
const QString OBSERVATIONS_SQL = QStringLiteral("select %1, %2 from impdat order by rowid");
// Rows without a time drop out by themselves, since a comparison with null is never true. A row
// that has a time but an empty cell is copied with a null obsval, so master_inkres can hold more
// rows than the report counts as copied.
const QString COPY_SERIES_SQL =
    QStringLiteral("insert into master_inkres (id, time, s_ix, obsval)\n"
                   "select :id, %1, :s_ix, %2 from impdat where %1 <= :dx");
const QString INSERT_JAR_SQL = QStringLiteral(
    "insert into treatment_replicate (id, jar, column_name) values (:id, :jar, :column)");
// The further jars' points, cut at the same bound as the first jar's series.
const QString COPY_JAR_SQL =
    QStringLiteral("insert into treatment_replicate_point (id, jar, time, obsval)\n"
                   "select :id, :jar, %1, %2 from impdat where %1 <= :dx");
// The further jar's values among the points COPY_JAR_SQL copies; its empty cells are copied as
// nulls but are no observations.
const QString JAR_VALUES_SQL = QStringLiteral("select count(%2) from impdat where %1 <= :dx");
// %1 is one of OwnTables::perTreatmentTables().
const QString DELETE_ROWS_SQL = QStringLiteral("delete from %1 where id = :id");
const QString TREATMENT_SQL = QStringLiteral("select * from master_treatments where id = :id");
const QString SUBSTRATE_NAME_SQL =
    QStringLiteral("select substrate from master_substrate where substrat_id = :id");
// The substrate list's order is the table's, so "the first of a name" is the first row.
const QString SUBSTRATE_BY_NAME_SQL = QStringLiteral(
    "select substrat_id from master_substrate where substrate = :name order by rowid limit 1");
// The joint fits a treatment took part in go with it: a later treatment of the same id must
// not appear in them.
const QStringList GROUP_TABLES = {
    QStringLiteral("fit_group"),           QStringLiteral("fit_group_fit"),
    QStringLiteral("fit_group_parameter"), QStringLiteral("fit_group_treatment"),
    QStringLiteral("fit_group_curve"),     QStringLiteral("fit_group_member")};
// %1 is one of GROUP_TABLES.
const QString DELETE_GROUPS_SQL = QStringLiteral(
    "delete from %1 where group_id in (select group_id from fit_group_member where id = :id)");
// A listed treatment's change: its row in place, the series and id untouched.
const QString UPDATE_TREATMENT_SQL = QStringLiteral(
    "update master_treatments set dauer = :dauer, ink_temp = :ink_temp, clay = :clay, "
    "silt = :silt, soc_soil = :soc_soil, long_name = :long_name, substrat_id = :substrat_id "
    "where id = :id");
const QString TREATMENT_OF_COLUMN_SQL =
    QStringLiteral("select id from master_treatments where trtmnt = :column order by id limit 1");
const QString MAXIMUM_TIME_SQL =
    QStringLiteral("select dauer from master_treatments where id = :id");
// The left join keeps a fitted model that master_mod_list does not hold. Its missing ID counts as
// 1e9, which puts it behind the models with smaller IDs, and models that tie are ordered by name.
const QString FITTED_MODELS_SQL = QStringLiteral(
    "select s.model from master_res_stat s left join master_mod_list m on m.model = s.model "
    "where s.id = :id group by s.model order by min(coalesce(m.ID, 1e9)), s.model");
const QString GROUP_COUNT_SQL =
    QStringLiteral("select count(distinct group_id) from fit_group_member where id = :id");
// %1 is one of OwnTables::perPairTables().
const QString DELETE_PAIR_ROWS_SQL = QStringLiteral("delete from %1 where id = :id");
constexpr qint64 NEW_SUBSTRATE_ID = -1;
constexpr int OBSERVED_SERIES = 5;
constexpr int NEW_TREATMENT_STATE = -99;
constexpr double ADDED_CARBON = 100;
constexpr int LISTED_LEFT_OUT = 5;

/// impdat's own spelling of a column the user named: the exact spelling first, then the name
/// as SQLite matches it, so that "ä" never finds the column "Ä".
QString impdatColumn(const QStringList& columns, const QString& typed, const QString& what)
{
    const QString name = typed.trimmed();
    if (const std::optional<QString> found = ImpdatColumns::lookup(columns, name))
        return *found;
    throw Error(QStringLiteral("%1 \"%2\" is not a column of impdat").arg(what, excerpt(name)));
}

/// A number field of the form, read by the one rule for every field of the window and then
/// held to its physical range.
double fieldNumber(const QString& text, const FieldRule& rule)
{
    const std::optional<double> value = readFormNumber(text);
    if (!value)
        throw Error(QStringLiteral("%1: \"%2\" is not a number; nothing was written")
                        .arg(rule.field(), excerpt(text)));
    rule.check(*value, text);
    return *value;
}

// Reads plain digits first, which keeps the full 64-bit range, and falls back to a double for
// texts such as "3.0" or "1e3" (1000). The fallback takes no fraction, and nothing from 9e15
// upwards, because a double no longer holds every whole number a little above that; the same bound
// refuses infinity.
qint64 wholeNumber(const QString& text, const QString& what)
{
    bool ok = false;
    const qint64 whole = text.trimmed().toLongLong(&ok);
    if (ok)
        return whole;
    const double value = text.trimmed().toDouble(&ok);
    if (ok && std::floor(value) == value && std::fabs(value) < 9e15)
        return qint64(value);
    throw Error(QStringLiteral("%1: \"%2\" is not a whole number").arg(what, excerpt(text)));
}

std::optional<double> optionalNumber(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toDouble();
}

QString timeText(double time)
{
    return numberText(time, QLocale::c());
}

} // namespace

// Blank parts are dropped and the order is kept: " a ;; b ; " gives "a" and "b". The order matters
// later, as it numbers the jars and is compared with the stored jars in checkChange().
QStringList TreatmentInput::columnList(const QString& text)
{
    QStringList columns;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            columns << part.trimmed();
    return columns;
}

// Sorts the rows the way the copy statement's bound does. With bound 2 and the rows (0, 0), (1.5,
// 4), (2.5, 6), (no time, 3) and (2, no value), copied is 2, leftOutTimes holds 2.5 and
// withoutTime is 1. The last row counts nowhere, since a row without a value is no observation.
SeriesStatus SeriesStatus::of(const QList<ImpdatObservation>& rows, qint64 bound)
{
    SeriesStatus report;
    report.bound = bound;
    QList<std::pair<double, double>> series;
    for (const ImpdatObservation& row : rows) {
        if (!row.time) {
            if (row.value)
                ++report.withoutTime;
            continue;
        }
        if (*row.time > double(bound)) {
            if (row.value)
                report.leftOutTimes << *row.time;
            continue;
        }
        if (row.value) {
            ++report.copied;
            series.append({*row.time, *row.value});
        }
    }
    report.noValue = series.isEmpty();
    // The fall is looked for in order of time, not of the file's lines. The sort is stable, so
    // values measured at the same time stay in the order of their rows.
    std::stable_sort(series.begin(), series.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Only a real drop counts; a flat stretch passes. For the values 0, 5, 5, 4 at times 0, 1, 2,
    // 3 fallsAt becomes 3. The loop stops there, because the message names the first fall alone.
    for (qsizetype i = 1; i < series.size(); ++i)
        if (series[i].second < series[i - 1].second) {
            report.fallsAt = series[i].first;
            break;
        }
    return report;
}

QString SeriesStatus::statusText() const
{
    QString text =
        QStringLiteral(" treatment %1 imported: %2 observations copied").arg(id).arg(copied);
    if (!leftOutTimes.isEmpty()) {
        QStringList times;
        // With seven times left out, the text lists the first five and then "and 2 more", so a
        // long file cannot swell the status line.
        for (qsizetype i = 0; i < std::min<qsizetype>(leftOutTimes.size(), LISTED_LEFT_OUT); ++i)
            times << timeText(leftOutTimes[i]);
        if (leftOutTimes.size() > LISTED_LEFT_OUT)
            times << QStringLiteral("and %1 more").arg(leftOutTimes.size() - LISTED_LEFT_OUT);
        text += QStringLiteral("; left out beyond day %1: time %2")
                    .arg(bound)
                    .arg(times.join(QStringLiteral(", ")));
    }
    if (withoutTime > 0)
        text += QStringLiteral("; left out: %1 measurements without time").arg(withoutTime);
    if (replicates > 1)
        text += QStringLiteral("; %1 replicate jars, %2 more observations from the further jars")
                    .arg(replicates)
                    .arg(replicateCopied);
    if (noValue)
        text += QStringLiteral("; warning: the series holds no value");
    else if (fallsAt)
        text += QStringLiteral("; warning: the cumulative series falls at time %1, "
                               "is it the right column?")
                    .arg(timeText(*fallsAt));
    return text + QLatin1Char(' ');
}

TreatmentStore::TreatmentStore(TDataModule1& module) : m_module(module) {}

// The comparison ignores case because SQLite does so for table names: a table made as "IMPDAT" is
// the one that the statements here reach as impdat.
bool TreatmentStore::impdatExists() const
{
    m_module.open();
    const QStringList tables = m_module.fdc().tables(QSql::AllTables);
    return std::any_of(tables.begin(), tables.end(), [](const QString& t) {
        return t.compare(QStringLiteral("impdat"), Qt::CaseInsensitive) == 0;
    });
}

namespace {

// The settings the user typed that a new and an edited treatment share, each checked by its
// rule: long name, temperature, texture, soil carbon, maximum time and substrate id.
void readSettings(const TreatmentInput& input, TreatmentValues& values)
{
    values.longName = input.longName;
    values.temperature = fieldNumber(input.temperature, rules::temperature());
    values.clay = fieldNumber(input.clay, rules::clay());
    values.silt = fieldNumber(input.silt, rules::silt());
    // Each share can lie within 0 to 100 and the pair still be impossible: clay 70 and silt 40
    // pass their own rules and are refused here with a sum of 110.
    rules::checkClayAndSilt(values.clay, values.silt);
    values.soc = fieldNumber(input.soc, rules::soilCarbon());
    values.dauer = fieldNumber(input.maxTime, rules::maximumTime());
    values.substrateId = wholeNumber(input.substrateId, QStringLiteral("substrate id"));
}

} // namespace

// Reads and checks without writing, and stops at the first fault. Column names come back in
// impdat's own spelling, ready to be quoted in statements. Whether the substrate id exists is not
// asked here; importTreatment() does that inside its transaction.
TreatmentValues TreatmentStore::check(const TreatmentInput& input) const
{
    const QStringList columns = ImpdatColumns::current(m_module);
    if (columns.isEmpty())
        throw Error(QStringLiteral("no data for import available: import a csv file first"));
    TreatmentValues values;
    values.timeColumn = impdatColumn(columns, input.timeColumn, QStringLiteral("time column"));
    values.treatmentColumn =
        impdatColumn(columns, input.treatmentColumn, QStringLiteral("treatment column"));
    for (const QString& typed : input.replicateColumns) {
        const QString column = impdatColumn(columns, typed, QStringLiteral("replicate column"));
        // Both sides are in impdat's spelling by now, so a column typed once as "soil" and once as
        // "Soil" is caught as well when SQLite takes the two for one.
        if (column == values.timeColumn)
            throw Error(
                QStringLiteral("replicate column \"%1\" is the time column").arg(excerpt(column)));
        if (column == values.treatmentColumn || values.replicateColumns.contains(column))
            throw Error(
                QStringLiteral("replicate column \"%1\" is named twice").arg(excerpt(column)));
        values.replicateColumns << column;
    }
    // trtmnt keeps the name as the user typed it, without outer blanks. treatmentOfColumn() trims
    // its argument in the same way, and checkChange() later compares the form with this text.
    values.trtmnt = input.treatmentColumn.trimmed();
    values.substrat = input.treatmentColumn;
    readSettings(input, values);
    return values;
}

// Reads first and writes second: the form, the bound and the observations are settled before the
// transaction opens, so most refusals come before any statement that writes. The same bound then
// cuts the report, the first jar's series and the further jars' points, which keeps the three in
// step.
SeriesStatus TreatmentStore::importTreatment(const TreatmentInput& input)
{
    const TreatmentValues values = check(input);
    const QString time = ImpdatColumns::quotedIdentifier(values.timeColumn);
    const QString measured = ImpdatColumns::quotedIdentifier(values.treatmentColumn);

    // The bound is the whole-number part of the largest time, so a last time point with a
    // fraction of a day stays out of the series (the report names it).
    const QVariant largest = m_module.scalar(LARGEST_TIME_SQL.arg(time));
    // Stays 0 when the time column holds no value at all; the copy then finds no row, and the
    // report warns that the series holds no value.
    qint64 bound = 0;
    if (!largest.isNull()) {
        const double floored = std::floor(largest.toDouble());
        // Written as "not below" so that a NaN is refused too. The limit has to hold before the
        // cast that follows, because converting a double outside the range of qint64 is undefined.
        if (!(std::fabs(floored) < 9e15))
            throw Error(QStringLiteral("the time column holds a value out of range: %1")
                            .arg(largest.toString()));
        bound = qint64(floored);
    }
    QList<ImpdatObservation> rows;
    // Both names go in through one arg() call, which fills the two marks in a single pass. Chained
    // calls would also replace a "%2" that stands inside the time column's own name.
    for (QSqlQuery q = m_module.query(OBSERVATIONS_SQL.arg(time, measured)); q.next();)
        rows.append({optionalNumber(q.value(0)), optionalNumber(q.value(1))});
    SeriesStatus report = SeriesStatus::of(rows, bound);

    TDataModule1::Transaction transaction(m_module);
    // Runs inside the transaction and ahead of the first write, so the substrate is looked up as
    // close as possible to the insert that refers to it.
    checkSubstrate(values.substrateId, input.substrateName);
    // One above the largest id, or 1 in an empty table. The series, the treatment row and the jars
    // all carry this id, so it must be taken before the first of them is written.
    const qint64 id = m_module.scalar(NEXT_ID_SQL).toLongLong() + 1;
    m_module.exec(COPY_SERIES_SQL.arg(time, measured), {{QStringLiteral("id"), id},
                                                        {QStringLiteral("s_ix"), OBSERVED_SERIES},
                                                        {QStringLiteral("dx"), bound}});
    m_module.exec(INSERT_TREATMENT_SQL, {{QStringLiteral("id"), id},
                                         {QStringLiteral("wdh"), 1},
                                         {QStringLiteral("trtmnt"), values.trtmnt},
                                         {QStringLiteral("substrat"), values.substrat},
                                         {QStringLiteral("experiment"), input.experiment},
                                         {QStringLiteral("dauer"), values.dauer},
                                         {QStringLiteral("ink_temp"), values.temperature},
                                         {QStringLiteral("state"), NEW_TREATMENT_STATE},
                                         {QStringLiteral("clay"), values.clay},
                                         {QStringLiteral("silt"), values.silt},
                                         {QStringLiteral("klasse"), QStringLiteral("klasse")},
                                         {QStringLiteral("soc_soil"), values.soc},
                                         {QStringLiteral("long_name"), values.longName},
                                         {QStringLiteral("substrat_id"), values.substrateId},
                                         {QStringLiteral("c_fom"), ADDED_CARBON}});
    // A treatment without replicates gets no jar rows. With two replicate columns the jars are
    // numbered 1 to 3, the treatment column being jar 1. All three are listed by column name, but
    // points are copied only for jars 2 and 3, as the series of jar 1 is already in master_inkres.
    if (!values.replicateColumns.isEmpty()) {
        const QStringList jars = QStringList{values.treatmentColumn} + values.replicateColumns;
        for (qsizetype j = 0; j < jars.size(); ++j) {
            const Params jar = {{QStringLiteral("id"), id}, {QStringLiteral("jar"), int(j + 1)}};
            m_module.exec(INSERT_JAR_SQL, jar + Params{{QStringLiteral("column"), jars[j]}});
            if (j > 0) {
                const QString column = ImpdatColumns::quotedIdentifier(jars[j]);
                const Params bounded = {{QStringLiteral("dx"), bound}};
                m_module.exec(COPY_JAR_SQL.arg(time, column), jar + bounded);
                // Adds up over the further jars and leaves out their empty cells. The statement
                // has no :id or :jar, which is why the bound is kept in a list of its own.
                report.replicateCopied +=
                    m_module.scalar(JAR_VALUES_SQL.arg(time, column), bounded).toInt();
            }
        }
        report.replicates = int(jars.size());
    }
    transaction.commit();
    // Set only after commit(), so a report that carries an id stands for a treatment that was
    // really stored.
    report.id = id;
    return report;
}

// Guards against a list in the window that has gone stale: the id must still exist and, when a
// name is given, still belong to that name. NEW_SUBSTRATE_ID passes without a look-up. An empty
// name skips the second test, which updateTreatment() uses because checkChange() has compared the
// name before.
void TreatmentStore::checkSubstrate(qint64 id, const QString& shownName) const
{
    if (id == NEW_SUBSTRATE_ID)
        return;
    QStringList names;
    for (QSqlQuery q = m_module.query(SUBSTRATE_NAME_SQL, {{QStringLiteral("id"), id}}); q.next();)
        names << q.value(0).toString();
    if (names.isEmpty())
        throw Error(QStringLiteral("substrate %1 is no longer in the substrate list; press "
                                   "\"prepare\" to refresh the list; nothing was written")
                        .arg(id));
    // Several rows may carry the same id, so one matching name among them is enough; the message
    // quotes the first.
    if (!shownName.isEmpty() && !names.contains(shownName))
        throw Error(QStringLiteral("substrate %1 is now \"%2\", not \"%3\"; press \"prepare\" "
                                   "to refresh the list; nothing was written")
                        .arg(id)
                        .arg(excerpt(names.first()), excerpt(shownName)));
}

void TreatmentStore::deleteTreatment(qint64 id)
{
    TDataModule1::Transaction transaction(m_module);
    // The program's own tables are made where they are missing, so that each one named there
    // can be emptied of the treatment. The members go last: they select the groups.
    OwnTables::ensure(m_module);
    // Removes whole groups, not just this treatment's share: if 3, 7 and 9 were fitted together,
    // deleting 7 also removes the group's rows for 3 and 9. Each statement finds the groups
    // through fit_group_member, so emptying that table earlier would leave the remaining ones
    // untouched.
    for (const QString& table : GROUP_TABLES)
        m_module.exec(DELETE_GROUPS_SQL.arg(table), {{QStringLiteral("id"), id}});
    for (const QString& table : OwnTables::perTreatmentTables())
        m_module.exec(DELETE_ROWS_SQL.arg(table), {{QStringLiteral("id"), id}});
    transaction.commit();
}

// Decides whether an edit can be made in place. The treatment must still exist, and its column and
// jars must be the stored ones, since the copied series is not touched by an edit. Only then are
// the settings read and compared. The result goes to updateTreatment().
TreatmentChange TreatmentStore::checkChange(qint64 id, const TreatmentInput& input) const
{
    const QSqlRecord row = treatment(id);
    if (row.isEmpty())
        throw Error(
            QStringLiteral("treatment %1 is no longer in the list; nothing was written").arg(id));
    const QString stored = row.value(QStringLiteral("trtmnt")).toString();
    if (input.treatmentColumn.trimmed() != stored.trimmed())
        throw Error(QStringLiteral("treatment %1 holds the series of column \"%2\", not \"%3\": "
                                   "its series cannot be changed in place; import the column as a "
                                   "new treatment; nothing was written")
                        .arg(id)
                        .arg(excerpt(stored), excerpt(input.treatmentColumn.trimmed())));
    // mid(1) drops the first jar, which is the treatment column itself and was compared above. The
    // rest must match in spelling and in order, so "b; c" typed as "c; b" is refused.
    const QStringList jars = replicateColumns(m_module, int(id)).mid(1);
    if (input.replicateColumns != jars)
        throw Error(QStringLiteral("treatment %1 has the replicate jars \"%2\": its jars cannot be "
                                   "changed in place; import the columns as a new treatment; "
                                   "nothing was written")
                        .arg(id)
                        .arg(excerpt(jars.join(QStringLiteral("; ")))));
    TreatmentChange change;
    TreatmentValues& values = change.values;
    values.trtmnt = stored;
    readSettings(input, values);
    checkSubstrate(values.substrateId, input.substrateName);

    // A null in the stored row counts as different from whatever was typed; without that test null
    // would read as 0 and hide a newly entered 0. Texts are compared exactly, and numbers as
    // doubles without a tolerance, so 20 and 20.0 are equal.
    const auto differs = [&row](const char* column, const QVariant& value) {
        const QVariant old = row.value(QLatin1String(column));
        if (old.isNull())
            return true;
        return value.typeId() == QMetaType::QString ? old.toString() != value.toString()
                                                    : old.toDouble() != value.toDouble();
    };
    // These are the values that bear on a fit. Raising the temperature from 20 to 25 sets both
    // flags, while a new long name alone sets only anyChange and leaves existing fits valid.
    change.fitInputsChanged = differs("ink_temp", values.temperature) ||
                              differs("clay", values.clay) || differs("silt", values.silt) ||
                              differs("soc_soil", values.soc) || differs("dauer", values.dauer) ||
                              differs("substrat_id", double(values.substrateId));
    change.anyChange = change.fitInputsChanged || differs("long_name", values.longName);
    return change;
}

// Expects a change made by checkChange() and does not check its numbers again. Whether the fits go
// is the caller's decision, passed as removeFits; fitInputsChanged is not looked at here. The row
// and the fits change in one transaction, so new settings never stand beside half-removed results.
void TreatmentStore::updateTreatment(qint64 id, const TreatmentChange& change, bool removeFits)
{
    const TreatmentValues& values = change.values;
    TDataModule1::Transaction transaction(m_module);
    checkSubstrate(values.substrateId, QString());
    // No row changed means that the treatment was deleted after checkChange() had seen it. The
    // throw comes before any fit is removed and before commit().
    if (m_module.exec(UPDATE_TREATMENT_SQL,
                      {{QStringLiteral("id"), id},
                       {QStringLiteral("dauer"), values.dauer},
                       {QStringLiteral("ink_temp"), values.temperature},
                       {QStringLiteral("clay"), values.clay},
                       {QStringLiteral("silt"), values.silt},
                       {QStringLiteral("soc_soil"), values.soc},
                       {QStringLiteral("long_name"), values.longName},
                       {QStringLiteral("substrat_id"), values.substrateId}}) == 0)
        throw Error(
            QStringLiteral("treatment %1 is no longer in the list; nothing was written").arg(id));
    if (removeFits)
        removeResults(id);
    transaction.commit();
}

// Opens no transaction of its own and relies on the one updateTreatment() holds. The joint fits go
// as whole groups, as in deleteTreatment(), but the other tables come from perPairTables() instead
// of perTreatmentTables().
void TreatmentStore::removeResults(qint64 id)
{
    // The program's own tables are made where they are missing, so that each one can be
    // emptied of the treatment's fits; the members go last: they select the groups.
    OwnTables::ensure(m_module);
    for (const QString& table : GROUP_TABLES)
        m_module.exec(DELETE_GROUPS_SQL.arg(table), {{QStringLiteral("id"), id}});
    for (const QString& table : OwnTables::perPairTables())
        m_module.exec(DELETE_PAIR_ROWS_SQL.arg(table), {{QStringLiteral("id"), id}});
}

TreatmentFits TreatmentStore::results(qint64 id) const
{
    TreatmentFits found;
    for (QSqlQuery q = m_module.query(FITTED_MODELS_SQL, {{QStringLiteral("id"), id}}); q.next();)
        found.models << q.value(0).toString();
    // The table is made by the program and may be missing in a database where nothing has created
    // it yet. This method only reads, so it asks first instead of calling OwnTables::ensure(), and
    // leaves groups at its initial value.
    if (tableExists(m_module, QStringLiteral("fit_group_member")))
        found.groups = m_module.scalar(GROUP_COUNT_SQL, {{QStringLiteral("id"), id}}).toInt();
    return found;
}

// When several treatments were imported from the same column, the one with the smallest id is
// given.
std::optional<qint64> TreatmentStore::treatmentOfColumn(const QString& column) const
{
    const QVariant id =
        m_module.scalar(TREATMENT_OF_COLUMN_SQL, {{QStringLiteral("column"), column.trimmed()}});
    if (id.isNull())
        return std::nullopt;
    return id.toLongLong();
}

// Gives nothing in three cases: no such treatment, a null dauer, and a stored text that is not a
// number. The last would otherwise come back as 0.
std::optional<double> TreatmentStore::maximumTime(qint64 id) const
{
    const QVariant days = m_module.scalar(MAXIMUM_TIME_SQL, {{QStringLiteral("id"), id}});
    if (days.isNull())
        return std::nullopt;
    bool ok = false;
    const double value = days.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QSqlRecord TreatmentStore::treatment(qint64 id) const
{
    QSqlQuery q = m_module.query(TREATMENT_SQL, {{QStringLiteral("id"), id}});
    // An empty record stands for "no such treatment"; checkChange() tests for it with isEmpty().
    return q.next() ? q.record() : QSqlRecord();
}

// Takes the id as a variant, so a treatment's stored substrat_id can be passed on unchanged. A
// substrate whose name is null gives an empty text, which is not the same as nothing.
std::optional<QString> TreatmentStore::substrateName(const QVariant& substrateId) const
{
    QSqlQuery q = m_module.query(SUBSTRATE_NAME_SQL, {{QStringLiteral("id"), substrateId}});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString();
}

// Tries the text as an id first and as a name second. "12" finds substrate 12 if there is one,
// otherwise a substrate named "12". Blanks around an id are ignored, but a name has to match as
// typed.
std::optional<std::pair<qint64, QString>>
TreatmentStore::findSubstrate(const QString& idOrName) const
{
    bool whole = false;
    const qint64 id = idOrName.trimmed().toLongLong(&whole);
    if (whole)
        if (const std::optional<QString> name = substrateName(id))
            return std::pair{id, *name};
    const QVariant found =
        m_module.scalar(SUBSTRATE_BY_NAME_SQL, {{QStringLiteral("name"), idOrName}});
    if (found.isNull())
        return std::nullopt;
    return std::pair{qint64(std::floor(found.toDouble())), idOrName};
}

} // namespace tarno

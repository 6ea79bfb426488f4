// Connection handling, the named queries' statements, and initialize().
#include "db/datamodule.h"

#include "core/appcontext.h"
#include "core/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>

namespace tarno {

// Runs SQL against a SQLite database over one named Qt connection, which is opened when a
// statement first needs it. Statements take two paths: a DbQuery prepares its text afresh for each
// run and can fill a model, while exec(), scalar() and rows() reuse statements cached by their SQL
// text. Transactions nest by depth, the outermost a real transaction and the inner ones
// savepoints. Closing the connection drops the cache, resets the depth and raises a connection
// count, by which a Transaction still alive notices that its work is gone. Failures reach the
// caller as DbError, and initialize() hands the treatment and model lists on by signals.
TDataModule1* DataModule1 = nullptr;

namespace {

// The named queries' statements, line by line as they are joined.
const QStringList SUBST_QRY_SQL = {QStringLiteral("select * from master_substrate")};
const QStringList INS_SBST_SQL = {QStringLiteral("INSERT INTO master_substrate"),
                                  QStringLiteral("(substrat_id, substrate, dm, c_dm, cnr, cpr)"),
                                  QStringLiteral("VALUES(:id, :subst, :dm, :cdm, :cnr, :cpr);")};
const QStringList UPD_SBST_SQL = {
    QStringLiteral("update master_substrate"),
    QStringLiteral(" set substrate= :subst , dm= :dm, c_dm= :cdm, cnr= :cnr, cpr= :cpr"),
    QStringLiteral("where substrat_id= :id")};
const QStringList TREATMENT_LISTE_SQL = {
    QStringLiteral("select  id,trtmnt   , long_name from master_treatments order by id")};
// The inner join leaves out treatments without a row in master_res_stat; n counts such rows per
// treatment.
const QStringList PRES_SQL = {
    QStringLiteral("select rs.id,trtmnt,substrat,  count(*) n  "),
    QStringLiteral("from master_treatments mt join master_res_stat rs on mt.id=rs.id"),
    QStringLiteral("group by  rs.id,trtmnt,substrat"), QStringLiteral("order by  rs.id")};
const QStringList TMTRES_SQL = {
    QStringLiteral("select model,aic,rmse,rrmse,loglik,phum from master_res_stat where  id= :tmt   "
                   "    order by model")};
// A model weighs in only with both a PHUM and an RMSE above 0: a weight without its PHUM would
// stay in the divisor alone and pull the weighted mean towards 0.
const QStringList ENSRES_SQL = {
    QStringLiteral(" select sum(hp)/sum(w) ens_mean, avg(phum) ari_mean FROM "),
    QStringLiteral("( "),
    QStringLiteral("select model, phum, case when phum is not null and rmse > 0 then "
                   "1/(rmse*rmse) end w ,rmse , case when rmse > 0 then phum/(rmse*rmse) end hp "
                   "from master_res_stat where id= :tmt"),
    QStringLiteral(")x")};
const QStringList MODPRM_SQL = {QStringLiteral(
    "select pname parameter , pval value, error from cink_varprm where id= :tmt and model= :mod")};
// The table holds a row per parameter, so without distinct a model would come back once for each
// of its parameters.
const QStringList MODSEL_SQL = {
    QStringLiteral("select distinct model from cink_varprm where id= :tmt")};
const QStringList SUBST_LST_SQL = {QStringLiteral("select * from master_substrate")};

const QString SELECT_IMPDAT_SQL = QStringLiteral("select * from impdat");

const QString INITIALIZE_TREATMENTS_SQL =
    QStringLiteral("select id,trtmnt,wdh,long_name, state from master_treatments order by id ");
const QString INITIALIZE_MODELS_SQL =
    QStringLiteral("select id,model, state from master_mod_list order by id ");

/// How many statements exec() and scalar() keep prepared at most.
constexpr qsizetype MAX_PREPARED = 256;

QString joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

// Converts a value to its column's declared type. Text is cut to the field's size, so a
// 30-character trtmnt declared with size 25 shows its first 25 characters; size 0 leaves text
// whole.
QVariant fixedValue(const QVariant& value, const FixedField& field)
{
    // A null must leave before the conversions, which would turn it into 0 or an empty text and
    // make a missing result look like a measured one.
    if (value.isNull())
        return value;
    switch (field.type) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString: {
        const QString text = value.toString();
        return field.size > 0 ? text.left(field.size) : text;
    }
    default:
        return value;
    }
}

} // namespace

DbQuery::DbQuery(TDataModule1* module, QString name, QString sql, QList<FixedField> fields)
    : m_module(module), m_name(std::move(name)), m_sql(std::move(sql)), m_fields(std::move(fields))
{
}

// Prepares, binds and runs the statement in a new QSqlQuery, so results of earlier runs stay
// usable. open(), execSQL(), openInto() and scalar() all build on it.
QSqlQuery DbQuery::prepared(const Params& params) const
{
    m_module->open();
    QSqlQuery q(m_module->fdc());
    if (!q.prepare(m_sql))
        throw DbError(q.lastError().text());
    // Names come without the colon and are lowered: "Tmt" binds ":tmt". Placeholders in the SQL
    // must therefore be written in lower case.
    for (const auto& [name, value] : params)
        q.bindValue(QLatin1Char(':') + name.toLower(), value);
    if (!q.exec())
        throw DbError(q.lastError().text());
    return q;
}

QSqlQuery DbQuery::open(const Params& params) const
{
    return prepared(params);
}

int DbQuery::execSQL(const Params& params) const
{
    return prepared(params).numRowsAffected();
}

void DbQuery::openInto(QSqlQueryModel& model, const Params& params) const
{
    // The layout goes in before setQuery(), whose reset makes attached views ask for headers and
    // values again. It is passed even when empty, so that a reused model does not keep the fields
    // of an earlier query.
    if (auto* fixed = qobject_cast<FixedFieldModel*>(&model))
        fixed->setFixedFields(m_fields);
    model.setQuery(prepared(params));
    if (model.lastError().isValid())
        throw DbError(model.lastError().text());
    // QSqlQueryModel loads SQLite results in batches, as the driver reports no row count. Fetching
    // to the end makes rowCount() the full number of rows.
    while (model.canFetchMore())
        model.fetchMore();
}

// Gives the first column of the first row. No row and a stored null both come back as a null
// QVariant, so callers cannot tell them apart by isNull().
QVariant DbQuery::scalar(const Params& params) const
{
    QSqlQuery q = prepared(params);
    return q.next() ? q.value(0) : QVariant();
}

// For running one statement many times: the caller binds values on the returned query and passes
// it to execPrepared() for each run. Names bound there are not lowered and need their colon.
QSqlQuery DbQuery::prepare() const
{
    m_module->open();
    QSqlQuery q(m_module->fdc());
    if (!q.prepare(m_sql))
        throw DbError(q.lastError().text());
    return q;
}

void DbQuery::execPrepared(QSqlQuery& query)
{
    if (!query.exec())
        throw DbError(query.lastError().text());
}

// Adjusts values for display and editing alone; other roles, and columns beyond the declared
// fields, keep what the base model returns.
QVariant FixedFieldModel::data(const QModelIndex& index, int role) const
{
    const QVariant value = QSqlQueryModel::data(index, role);
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || index.column() >= m_fields.size())
        return value;
    return fixedValue(value, m_fields.at(index.column()));
}

QVariant FixedFieldModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_fields.size())
        return m_fields.at(section).name;
    return QSqlQueryModel::headerData(section, orientation, role);
}

// Fields are matched to result columns by position, not by name, so each list must follow its
// select list. For subst_lst, which selects *, that is the column order of master_substrate
// itself. new_tab_qry, hqry and master start without a statement and get one through setSQL()
// before each use.
TDataModule1::TDataModule1(QObject* parent)
    : QObject(parent), subst_qry(this, QStringLiteral("subst_qry"), joined(SUBST_QRY_SQL)),
      ins_sbst(this, QStringLiteral("ins_sbst"), joined(INS_SBST_SQL)),
      upd_sbst(this, QStringLiteral("upd_sbst"), joined(UPD_SBST_SQL)),
      treatment_liste(this, QStringLiteral("treatment_liste"), joined(TREATMENT_LISTE_SQL),
                      {{QStringLiteral("ID"), QMetaType::Int},
                       {QStringLiteral("trtmnt"), QMetaType::QString, 25},
                       {QStringLiteral("long_name"), QMetaType::QString, 55}}),
      pres(this, QStringLiteral("pres"), joined(PRES_SQL)),
      tmtres(this, QStringLiteral("tmtres"), joined(TMTRES_SQL),
             {{QStringLiteral("model"), QMetaType::QString, 8},
              {QStringLiteral("AIC"), QMetaType::Double},
              {QStringLiteral("RMSE"), QMetaType::Double},
              {QStringLiteral("RRMSE"), QMetaType::Double},
              {QStringLiteral("logLik"), QMetaType::Double},
              {QStringLiteral("PHUM"), QMetaType::Double}}),
      ensres(this, QStringLiteral("ensres"), joined(ENSRES_SQL)),
      modprm(this, QStringLiteral("modprm"), joined(MODPRM_SQL)),
      modsel(this, QStringLiteral("modsel"), joined(MODSEL_SQL)),
      subst_lst(this, QStringLiteral("subst_lst"), joined(SUBST_LST_SQL),
                {{QStringLiteral("substrat_id"), QMetaType::Double},
                 {QStringLiteral("substrate"), QMetaType::QString, 30},
                 {QStringLiteral("dm"), QMetaType::Double},
                 {QStringLiteral("c_dm"), QMetaType::Double},
                 {QStringLiteral("cnr"), QMetaType::Double},
                 {QStringLiteral("cpr"), QMetaType::Double}}),
      new_tab_qry(this, QStringLiteral("new_tab_qry")), hqry(this, QStringLiteral("hqry")),
      master(this, QStringLiteral("master")),
      m_connectionName(QStringLiteral("fdc-") + QUuid::createUuid().toString())
{
    // Only registers the connection; no file is opened yet. The UUID in its name keeps two modules
    // in one process from replacing each other's connection.
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
}

// Order matters: cached statements go first, then the local handle leaves its block, and only then
// is the connection removed. Qt warns that a connection is still in use when queries or handles
// outlive removeDatabase().
TDataModule1::~TDataModule1()
{
    dropPrepared();
    {
        QSqlDatabase db = fdc();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase TDataModule1::fdc() const
{
    // With false, Qt does not open the connection by itself; otherwise merely asking for the
    // handle would bypass the checks in open().
    return QSqlDatabase::database(m_connectionName, false);
}

// Takes effect at the next opening; a connection already open stays on its earlier file until it
// is closed.
void TDataModule1::setDatabaseFile(const QString& path)
{
    QSqlDatabase db = fdc();
    db.setDatabaseName(path);
}

QString TDataModule1::databaseFile() const
{
    return fdc().databaseName();
}

// Does nothing when already open, so callers may call it before each statement. A hold is tested
// before the file name, so its reason is the one reported.
void TDataModule1::open()
{
    QSqlDatabase db = fdc();
    if (db.isOpen())
        return;
    if (!m_holdReason.isEmpty())
        throw DbError(m_holdReason);
    // SQLite would accept an empty name and open a temporary database, hiding that no file was
    // chosen.
    if (db.databaseName().isEmpty())
        throw DbError(QStringLiteral("no database connected"));
    if (!db.open())
        throw DbError(db.lastError().text());
}

void TDataModule1::close()
{
    // Statements must be finished before the close, since SQLite keeps a connection busy while
    // statements on it are unfinalized.
    dropPrepared();
    QSqlDatabase db = fdc();
    db.close();
    m_transactionDepth = 0;
    // Transaction objects compare this count with the one they started under: commit() then
    // throws, and the destructor leaves the new connection's depth alone.
    ++m_connection;
}

bool TDataModule1::connected() const
{
    return fdc().isOpen();
}

// Closes first, then makes open() throw the reason until release(). An empty reason holds nothing,
// as open() tests for text.
void TDataModule1::holdClosed(const QString& reason)
{
    close();
    m_holdReason = reason;
}

// Lifts the hold without reopening; the next statement does that.
void TDataModule1::release()
{
    m_holdReason.clear();
}

// At depth 0 this begins a real transaction with level 0. A second one inside it finds depth 1,
// sets savepoint tarno_1, takes level 1 and leaves the depth at 2. Transactions must end in
// reverse order of their start for names and depth to match.
TDataModule1::Transaction::Transaction(TDataModule1& module) : m_module(module)
{
    m_module.open();
    QSqlDatabase db = m_module.fdc();
    if (m_module.m_transactionDepth == 0) {
        if (!db.transaction())
            throw DbError(db.lastError().text());
    } else {
        m_module.exec(QStringLiteral("savepoint tarno_%1").arg(m_module.m_transactionDepth));
    }
    // Counted only once the begin or savepoint succeeded: a constructor that throws gets no
    // destructor call to count it back.
    m_level = m_module.m_transactionDepth++;
    m_connection = m_module.m_connection;
}

TDataModule1::Transaction::~Transaction()
{
    // After close() the depth is already 0, and counting down here would make it negative.
    if (m_done || m_connection != m_module.m_connection)
        return;
    --m_module.m_transactionDepth;
    QSqlDatabase db = m_module.fdc();
    if (m_level == 0) {
        db.rollback();
        return;
    }
    try {
        // "rollback to" undoes the writes but leaves the savepoint in place; the release after it
        // removes it.
        m_module.exec(QStringLiteral("rollback to tarno_%1").arg(m_level));
        m_module.exec(QStringLiteral("release tarno_%1").arg(m_level));
    } catch (const Error& e) {
        qWarning("a savepoint could not be rolled back: %s", qPrintable(e.message()));
    }
}

// For an inner level this merely merges the writes into the enclosing transaction, whose rollback
// still undoes them.
void TDataModule1::Transaction::commit()
{
    if (m_connection != m_module.m_connection)
        throw DbError(QStringLiteral("the connection was closed before the transaction ended; "
                                     "its writes were rolled back"));
    QSqlDatabase db = m_module.fdc();
    if (m_level == 0) {
        if (!db.commit())
            throw DbError(db.lastError().text());
    } else {
        m_module.exec(QStringLiteral("release tarno_%1").arg(m_level));
    }
    // Set only after success, so that a commit that throws still leads to a rollback in the
    // destructor.
    m_done = true;
    --m_module.m_transactionDepth;
}

// Finds or prepares the cached statement and binds its values, without running it. Finish with the
// returned reference before another statement comes through here, as that may empty the cache.
QSqlQuery& TDataModule1::preparedStatement(const QString& sql, const Params& params)
{
    open();
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        // Statements that callers build from values of their own would fill it without end.
        if (m_prepared.size() >= MAX_PREPARED)
            dropPrepared();
        QSqlQuery q(fdc());
        // Rows are read once from front to back, so Qt need not keep those already passed.
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            throw DbError(q.lastError().text());
        it = m_prepared.insert(sql, {q, {}});
    }
    // A value the last run bound and this one leaves out is null, as in a statement prepared
    // afresh. Placeholders are bound by name: a name may stand in a statement more than once.
    QStringList bound;
    for (const auto& [name, value] : params) {
        bound << QLatin1Char(':') + name.toLower();
        it->query.bindValue(bound.last(), value);
    }
    for (const QString& name : std::as_const(it->bound))
        if (!bound.contains(name))
            it->query.bindValue(name, QVariant());
    // Kept for the next run: if this one binds :a and :b and the next gives only :a, the next
    // finds :b here and sets it to null.
    it->bound = bound;
    return it->query;
}

void TDataModule1::dropPrepared()
{
    for (PreparedStatement& p : m_prepared)
        p.query.finish();
    m_prepared.clear();
}

// Runs the cached statement and leaves it active; the caller must read what it needs and then call
// finish(). hqry also takes on the text, though it does not run it.
QSqlQuery& TDataModule1::executed(const QString& sql, const Params& params)
{
    hqry.setSQL(sql);
    QSqlQuery& q = preparedStatement(sql, params);
    if (!q.exec()) {
        // The message is copied before the entry is removed, because q refers into that entry.
        const QString message = q.lastError().text();
        m_prepared.remove(sql);
        throw DbError(message);
    }
    return q;
}

int TDataModule1::exec(const QString& sql, const Params& params)
{
    QSqlQuery& q = executed(sql, params);
    const int changed = q.numRowsAffected();
    // Resets the statement while keeping it prepared, so it holds no lock that could stand in the
    // way of a later commit. The row count is read beforehand.
    q.finish();
    return changed;
}

QVariant TDataModule1::scalar(const QString& sql, const Params& params)
{
    QSqlQuery& q = executed(sql, params);
    const QVariant value = q.next() ? q.value(0) : QVariant();
    q.finish();
    return value;
}

// Copies the whole result before finishing the statement, so callers may run further SQL while
// going through the rows. No match gives an empty list.
QList<QVariantList> TDataModule1::rows(const QString& sql, const Params& params)
{
    QSqlQuery& q = executed(sql, params);
    QList<QVariantList> out;
    const int columns = q.record().count();
    while (q.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(q.value(c));
        out.append(std::move(row));
    }
    q.finish();
    return out;
}

// Returns a query of its own outside the cache, so it can stay open while other statements run;
// its read ends when the caller finishes or destroys it.
QSqlQuery TDataModule1::query(const QString& sql, const Params& params)
{
    hqry.setSQL(sql);
    return hqry.open(params);
}

void TDataModule1::openInto(QSqlQueryModel& model, const QString& sql, const Params& params)
{
    hqry.setSQL(sql);
    hqry.openInto(model, params);
}

namespace {

// %1 is the schema table of a schema name checked by checkedSchema().
const QString TABLE_EXISTS_SQL =
    QStringLiteral("select count(*) from %1 where type = 'table' and lower(name) = lower(:name)");
const QString ATTACH_SQL = QStringLiteral("attach ?1 as %1");
const QString DETACH_SQL = QStringLiteral("detach %1");

/// `schema` when it is a plain identifier, which a statement may carry unquoted.
const QString& checkedSchema(const QString& schema)
{
    // A name such as res_1 passes, while 1res, a-b and an empty name throw. Names need this check
    // because they are placed into the SQL text and cannot be bound there.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!plain.match(schema).hasMatch())
        throw DbError(QStringLiteral("\"%1\" is no schema name").arg(schema));
    return schema;
}

} // namespace

// Compares names without regard to case, as SQLite does for ASCII letters: "IMPDAT" finds impdat.
// A view of that name does not count.
bool tableExists(TDataModule1& module, const QString& name, const QString& schema)
{
    // The main schema's table unprefixed, as SQLite names it in a plan.
    const QString table = schema.compare(QLatin1String("main"), Qt::CaseInsensitive) == 0
                              ? QStringLiteral("sqlite_master")
                              : checkedSchema(schema) + QStringLiteral(".sqlite_master");
    return module.scalar(TABLE_EXISTS_SQL.arg(table), {{QStringLiteral("name"), name}}).toInt() > 0;
}

// The attachment belongs to the connection, so it is lost at close() and has to be made again
// after reopening.
void TDataModule1::attach(const QString& path, const QString& schema)
{
    open();
    // The file name is a bound value: any name a user gives, quotes and all, stays a name.
    QSqlQuery q(fdc());
    if (!q.prepare(ATTACH_SQL.arg(checkedSchema(schema))))
        throw DbError(q.lastError().text());
    q.addBindValue(path);
    if (!q.exec())
        throw DbError(q.lastError().text());
}

// SQLite refuses to detach a schema that is still being read, so open queries on it must be
// finished first.
void TDataModule1::detach(const QString& schema)
{
    exec(DETACH_SQL.arg(checkedSchema(schema)));
}

void TDataModule1::openImpdat(QSqlQueryModel& model)
{
    new_tab_qry.setSQL(SELECT_IMPDAT_SQL);
    new_tab_qry.openInto(model);
}

// The two column numbers are positions in the select list, counted from 0. A null text becomes an
// empty string.
QList<ListRow> TDataModule1::listRows(const QString& sql, int idColumn, int textColumn)
{
    master.setSQL(sql);
    QList<ListRow> rows;
    for (QSqlQuery q = master.open(); q.next();)
        rows.append({q.value(idColumn), q.value(textColumn).toString()});
    return rows;
}

QList<ListRow> TDataModule1::treatmentRows()
{
    // Position 3 is long_name in id, trtmnt, wdh, long_name, state; reordering that select would
    // silently list another column.
    return listRows(INITIALIZE_TREATMENTS_SQL, 0, 3);
}

QList<ListRow> TDataModule1::modelRows()
{
    return listRows(INITIALIZE_MODELS_SQL, 0, 1);
}

// Needs databasePath in mainValues() to be set beforehand, as the working folder is derived from
// it and not from the connection.
void TDataModule1::initialize()
{
    const QFileInfo database(mainValues().databasePath);
    // absolutePath() gives the file's folder without a closing slash, so one is added:
    // /data/run/a.db yields /data/run/. Code that appends a file name to wpath can rely on the
    // separator.
    mainValues().wpath = QDir::toNativeSeparators(database.absolutePath() + QLatin1Char('/'));

    // A failing statement leaves the lists as far as they were handed on.
    emit treatmentRowsRead(treatmentRows());
    emit modelRowsRead(modelRows());
    // Sent last, so receivers know both lists were read; a read that throws skips it.
    emit initialized();
}

} // namespace tarno

// The data module: the one connection to the experiment database and every query object
// through which the windows read and write it.
#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>

namespace tarno {

class TDataModule1;

/// Named values bound to a statement's placeholders; "ID" binds ":id".
using Params = QList<std::pair<QString, QVariant>>;

/// One entry of the fitting window's selection lists: the record's id and the entry's text.
struct ListRow
{
    QVariant id;
    QString text;
};

/// A result field a query exposes under a fixed name and type (text fields with a size).
struct FixedField
{
    QString name;
    QMetaType::Type type;
    int size = 0;
};

/// A statement object on the data module's connection. Named queries carry a fixed statement;
/// the general-purpose ones get theirs at run time. Every run reopens a closed connection,
/// binds values by name and raises the engine's message when the statement fails.
class DbQuery
{
public:
    DbQuery(TDataModule1* module, QString name, QString sql = {}, QList<FixedField> fields = {});

    /// The statement last run (general-purpose queries) or the fixed one (named queries).
    QString SQL() const { return m_sql; }
    QString name() const { return m_name; }
    const QList<FixedField>& fields() const { return m_fields; }

    /// Runs the statement and returns its result, positioned before the first row.
    QSqlQuery open(const Params& params = {}) const;
    /// Runs a statement that returns no rows; gives the number of rows it changed.
    int execSQL(const Params& params = {}) const;
    /// Runs the statement into `model` for a grid; fixed result fields apply.
    void openInto(QSqlQueryModel& model, const Params& params = {}) const;
    /// Runs the statement and gives the first column of the first row (null when no row).
    QVariant scalar(const Params& params = {}) const;
    /// Prepares the statement once for many runs (bulk inserts): bind positionally or by name,
    /// then run each with execPrepared().
    QSqlQuery prepare() const;
    /// Runs a statement made by prepare() with its current bound values.
    static void execPrepared(QSqlQuery& query);

private:
    // The general-purpose queries take their statement from the module's one-step runs
    // (exec, scalar, query, openInto), so that no caller splits a run into two steps.
    friend class TDataModule1;
    void setSQL(const QString& sql) { m_sql = sql; }
    QSqlQuery prepared(const Params& params) const;
    TDataModule1* m_module;
    QString m_name;
    QString m_sql;
    QList<FixedField> m_fields;
};

/// A grid model that shows a query's result; where the query has fixed result fields, only
/// those, under their names and types.
class FixedFieldModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;
    void setFixedFields(const QList<FixedField>& fields) { m_fields = fields; }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QList<FixedField> m_fields;
};

/// Owns the connection `fdc` and the named and general-purpose queries. Shows no dialog:
/// a failing statement raises tarno::DbError with the engine's message.
class TDataModule1 : public QObject
{
    Q_OBJECT
public:
    explicit TDataModule1(QObject* parent = nullptr);
    ~TDataModule1() override;

    /// The connection. Opened by the first statement that needs it.
    QSqlDatabase fdc() const;
    /// Sets the database file; takes effect at the next open.
    void setDatabaseFile(const QString& path);
    QString databaseFile() const;
    /// Opens the connection if it is closed.
    void open();
    /// Closes the connection, which rolls back an open transaction; the next statement reopens
    /// it.
    void close();
    bool connected() const;
    /// Keeps the connection closed while another program (R) works on the file: every
    /// statement until release() fails with `reason` instead of reopening the connection.
    void holdClosed(const QString& reason);
    void release();

    /// One transaction: commit() or, if it goes out of scope first, rollback. Opened while
    /// another is open on the module, it is a savepoint inside that one: its commit keeps its
    /// work for the outer transaction to commit, its rollback undoes its own work only.
    class Transaction
    {
    public:
        explicit Transaction(TDataModule1& module);
        ~Transaction();
        void commit();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        TDataModule1& m_module;
        int m_level = 0;      ///< 0: the outer transaction; n > 0: savepoint n
        int m_connection = 0; ///< the connection it was opened on (see close())
        bool m_done = false;
    };
    /// Whether a transaction is open on the module.
    bool inTransaction() const { return m_transactionDepth > 0; }

    /// Attaches the database file `path` to the connection as schema `schema` (a plain name of
    /// the caller's, such as "part"), so that one statement can copy rows from one file into
    /// the other inside SQLite. SQLite refuses it inside a transaction. Raises DbError.
    void attach(const QString& path, const QString& schema);
    /// Detaches schema `schema`. Raises DbError.
    void detach(const QString& schema);

    /// Runs `sql` on the general-purpose query `hqry` with `params` bound by name; gives the
    /// number of rows it changed.
    int exec(const QString& sql, const Params& params = {});
    /// Runs `sql` on `hqry` and gives the first column of its first row (null when no row).
    QVariant scalar(const QString& sql, const Params& params = {});
    /// Runs `sql` on `hqry` and returns its result, positioned before the first row.
    QSqlQuery query(const QString& sql, const Params& params = {});
    /// Runs `sql` as exec() and scalar() do, on a statement prepared once and kept, and gives
    /// every row it returns: for reads a run repeats for every pair.
    QList<QVariantList> rows(const QString& sql, const Params& params = {});
    /// Runs `sql` on `hqry` into `model` for a grid.
    void openInto(QSqlQueryModel& model, const QString& sql, const Params& params = {});

    /// Every row of `impdat` on `new_tab_qry`, into the model of a grid that shows the table.
    void openImpdat(QSqlQueryModel& model);

    /// The rows of the fitting window's treatment list (long name, id) and model list (model
    /// code, id), in the lists' order.
    QList<ListRow> treatmentRows();
    QList<ListRow> modelRows();

    /// Sets the working folder from the database path and hands the fitting window's two
    /// lists their rows (treatmentRowsRead, then modelRowsRead); then emits initialized().
    /// A failing statement raises before the rows of its list are handed on.
    void initialize();

signals:
    /// initialize() has read the rows of the fitting window's treatment list.
    void treatmentRowsRead(const QList<tarno::ListRow>& rows);
    /// initialize() has read the rows of the fitting window's model list.
    void modelRowsRead(const QList<tarno::ListRow>& rows);
    /// initialize() has run on the connected database.
    void initialized();

public:
    // Named queries.
    DbQuery subst_qry;
    DbQuery ins_sbst;
    DbQuery upd_sbst;
    DbQuery treatment_liste;
    DbQuery pres;
    DbQuery tmtres;
    DbQuery ensres;
    DbQuery modprm;
    DbQuery modsel;
    DbQuery subst_lst;
    // General-purpose queries.
    DbQuery new_tab_qry;
    DbQuery hqry;
    DbQuery master;

private:
    /// The rows of `sql` run on `master` as list entries.
    QList<ListRow> listRows(const QString& sql, int idColumn, int textColumn);
    /// `sql` prepared on the open connection, from m_prepared when it was prepared before,
    /// with `params` bound; run it, read it and finish() it before the next call.
    QSqlQuery& preparedStatement(const QString& sql, const Params& params);
    /// preparedStatement() run, shown on `hqry`; a failing statement is dropped from m_prepared
    /// and raises DbError.
    QSqlQuery& executed(const QString& sql, const Params& params);
    /// Finalizes the statements of m_prepared; the connection can close then.
    void dropPrepared();
    /// The statements exec(), scalar() and rows() have prepared on the connection, by their text: a
    /// fit runs some sixty short statements, and preparing each anew cost more than running it.
    /// Each is reset after its run, so that none holds a read open. Emptied when the
    /// connection closes.
    struct PreparedStatement
    {
        QSqlQuery query;
        QStringList bound; ///< the placeholders its last run bound
    };
    QHash<QString, PreparedStatement> m_prepared;
    QString m_connectionName;
    QString m_holdReason;
    int m_transactionDepth = 0;
    /// Counts the connections opened: closing one ends its transaction, and a Transaction
    /// object left over from it must not act on the next.
    int m_connection = 0;
};

/// Whether schema `schema` of the module's connection ("main", "temp" or an attached one) holds
/// table `name`. Names compare as SQLite compares them, without regard to ASCII case.
/// Raises DbError.
bool tableExists(TDataModule1& module, const QString& name,
                 const QString& schema = QStringLiteral("main"));

/// The single instance, made at start after the import window.
extern TDataModule1* DataModule1;

} // namespace tarno

// Template database builder: runs the schema, then binds every reference row by column type.
#include "db/templatebuilder.h"

#include "core/errors.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>

namespace tarno {
namespace {

// Turns a schema text and a tab-separated text of reference rows into a new SQLite file. The
// schema statements run first, because the rows are then checked against the column types that the
// database itself reports. Each cell is converted by the affinity of its column before it is
// bound, and a cell that does not parse stops the build with an exception. Schema and rows share
// one transaction, which is committed only after the last row is in.
enum class Affinity { Integer, Real, Text };

// INT is looked for before CHAR and TEXT, the order SQLite uses for its own affinity rules. A type
// with none of the three, such as REAL or an empty declaration, counts as Real.
Affinity affinityOf(const QString& declaredType)
{
    const QString t = declaredType.toUpper();
    if (t.contains(QLatin1String("INT")))
        return Affinity::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT")))
        return Affinity::Text;
    return Affinity::Real;
}

// Converts one cell; `where` only names the table in the error text. Integer cells must be whole
// numbers: "12" becomes 12, while "12.0" or an empty cell throws.
QVariant typedValue(const QString& cell, Affinity affinity, const QString& where)
{
    // The exact lower-case word is NULL in a column of any affinity, so a text column cannot hold
    // the string "null" itself.
    if (cell == QLatin1String("null"))
        return QVariant();
    bool ok = true;
    QVariant value;
    switch (affinity) {
    case Affinity::Integer:
        value = cell.toLongLong(&ok);
        break;
    case Affinity::Real:
        value = cell.toDouble(&ok);
        break;
    case Affinity::Text:
        value = cell;
        break;
    }
    if (!ok)
        throw Error(QStringLiteral("template rows: bad number '%1' in %2").arg(cell, where));
    return value;
}

void execOrThrow(QSqlQuery& q, const QString& sql)
{
    if (!q.exec(sql))
        throw DbError(q.lastError().text());
}

struct Section
{
    QString table;
    QStringList columns;
    QList<QStringList> rows;
};

// The first line kept after a "[table]" line names the columns, and the later ones are rows. Cell
// counts are not checked here but when the rows are inserted.
QList<Section> parseSections(const QString& text)
{
    QList<Section> sections;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.endsWith(QLatin1Char('\r')) ? raw.chopped(1) : raw;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Drops the first and last character: "[model]" has 7, so mid(1, 5) gives "model".
            sections.append(Section{line.mid(1, line.size() - 2), {}, {}});
        } else if (sections.isEmpty()) {
            throw Error(QStringLiteral("template rows: data before the first section"));
        } else if (sections.last().columns.isEmpty()) {
            sections.last().columns = line.split(QLatin1Char('\t'));
        } else {
            sections.last().rows.append(line.split(QLatin1Char('\t')));
        }
    }
    return sections;
}

} // namespace

QString readTextFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(path, f.errorString()));
    return QString::fromUtf8(f.readAll());
}

void buildTemplateDatabase(const QString& schemaSql, const QString& referenceRows,
                           const QString& outPath)
{
    // SQLite would open an existing file and work on its contents, so this is refused before
    // connecting.
    if (QFile::exists(outPath))
        throw Error(QStringLiteral("%1 exists already").arg(outPath));
    // Qt replaces a connection that is added again under the same name, hence a fresh name for
    // each call.
    const QString connection = QStringLiteral("template-builder-") + QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(outPath);
        if (!db.open())
            throw DbError(db.lastError().text());
        QSqlQuery q(db);
        // One transaction, so the file is written once and its header is the same every time.
        execOrThrow(q, QStringLiteral("BEGIN"));
        // The split takes the semicolon off every statement but possibly the last, which keeps its
        // own when no newline follows; that one is chopped below.
        for (QString statement : schemaSql.split(QStringLiteral(";\n"))) {
            QStringList kept;
            for (const QString& line : statement.split(QLatin1Char('\n')))
                if (!line.trimmed().startsWith(QLatin1String("--")))
                    kept << line;
            statement = kept.join(QLatin1Char('\n')).trimmed();
            if (statement.endsWith(QLatin1Char(';')))
                statement.chop(1);
            if (!statement.isEmpty())
                execOrThrow(q, statement);
        }
        for (const Section& section : parseSections(referenceRows)) {
            QList<Affinity> affinities;
            QSqlQuery info(db);
            execOrThrow(info, QStringLiteral("PRAGMA table_info(\"%1\")").arg(section.table));
            // Keyed in lower case because SQLite compares column names without case. An unknown
            // table gives no rows here, so its first listed column is reported as missing.
            QHash<QString, QString> declared;
            while (info.next())
                declared.insert(info.value(1).toString().toLower(), info.value(2).toString());
            QStringList placeholders;
            for (const QString& column : section.columns) {
                if (!declared.contains(column.toLower()))
                    throw Error(QStringLiteral("template rows: no column %1 in %2")
                                    .arg(column, section.table));
                affinities << affinityOf(declared.value(column.toLower()));
                placeholders << QStringLiteral("?");
            }
            QSqlQuery insert(db);
            const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(section.table, section.columns.join(QLatin1Char(',')),
                                         placeholders.join(QLatin1Char(',')));
            if (!insert.prepare(sql))
                throw DbError(insert.lastError().text());
            for (const QStringList& row : section.rows) {
                // Must come before the binding loop, which indexes `affinities` by the row's
                // cells.
                if (row.size() != section.columns.size())
                    throw Error(QStringLiteral("template rows: %1 cells in a row of %2")
                                    .arg(row.size())
                                    .arg(section.table));
                for (int i = 0; i < row.size(); ++i)
                    insert.bindValue(i, typedValue(row[i], affinities[i], section.table));
                if (!insert.exec())
                    throw DbError(insert.lastError().text());
            }
        }
        execOrThrow(q, QStringLiteral("COMMIT"));
        db.close();
    }
    // Qt wants no database or query object left on a connection when it is removed, so the block
    // above ends their lives first.
    QSqlDatabase::removeDatabase(connection);
}

} // namespace tarno

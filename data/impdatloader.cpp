// Column list entries, the impdat creation statement and the bulk loader of lab files.
// The loader binds every value into one prepared insert inside one transaction.
#include "data/impdatloader.h"

#include "core/errors.h"
#include "data/csvreader.h"
#include "db/datamodule.h"

#include <QSqlQuery>
#include <QVariant>

namespace tarno {

namespace {

const QString DROP_IMPDAT_SQL = QStringLiteral("drop table if exists impdat");
const QString IMPDAT_COLUMNS_SQL = QStringLiteral("pragma table_info(impdat)");

QVariant nullNumber()
{
    return QVariant(QMetaType::fromType<double>());
}

} // namespace

QString ImpdatColumns::entryText(int selectedRow, const QString& header)
{
    return QString::number(selectedRow + 1) + QStringLiteral(": ") + header;
}

QString ImpdatColumns::headerOf(const QString& entry)
{
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    return (colon < 0 ? entry : entry.mid(colon + 1)).trimmed();
}

QString ImpdatColumns::quotedIdentifier(const QString& name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString ImpdatColumns::createStatement(const QStringList& headers)
{
    QStringList columns;
    for (const QString& header : headers)
        columns << QStringLiteral("  ") + quotedIdentifier(header) + QStringLiteral(" float8");
    return QStringLiteral("create table impdat (\n") + columns.join(QStringLiteral(",\n")) +
           QStringLiteral("\n)");
}

QStringList ImpdatColumns::current(TDataModule1& module)
{
    DbQuery columns(&module, QStringLiteral("FDTable1"), IMPDAT_COLUMNS_SQL);
    QSqlQuery q = columns.open();
    QStringList names;
    while (q.next())
        names << q.value(QStringLiteral("name")).toString();
    return names;
}

ImpdatLoader::ImpdatLoader(TDataModule1& module, const QLocale& locale)
    : m_module(module), m_locale(locale)
{
}

qint64 ImpdatLoader::load(const QString& path)
{
    const QStringList columns = ImpdatColumns::current(m_module);
    if (columns.isEmpty())
        throw Error(QStringLiteral("there is no table impdat to load into"));
    const QByteArray bytes = CsvReader::readFile(path);

    // Named placeholders made once: binding by a ready name costs a quarter of binding by
    // position, which makes up a placeholder name for every value.
    QStringList placeholders;
    for (qsizetype i = 0; i < columns.size(); ++i)
        placeholders << QStringLiteral(":c%1").arg(i);
    DbQuery insert(&m_module, QStringLiteral("FDBatchMove1"),
                   QStringLiteral("insert into impdat values (") +
                       placeholders.join(QLatin1Char(',')) + QLatin1Char(')'));

    TDataModule1::Transaction transaction(m_module);
    QSqlQuery statement = insert.prepare();
    const int columnCount = int(columns.size());
    const RegionalNumber numbers(m_locale);
    CsvReader reader;
    QList<QByteArrayView> fields;
    qint64 rows = 0;
    qint64 lineNumber = 0;
    qsizetype pos = 0;
    const qsizetype size = bytes.size();
    while (pos < size) {
        qsizetype next = bytes.indexOf('\n', pos);
        if (next < 0)
            next = size;
        QByteArrayView line(bytes.constData() + pos, next - pos);
        pos = next + 1;
        ++lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);
        if (lineNumber == 1 || line.trimmed().isEmpty())
            continue;
        reader.split(line, fields);
        for (qsizetype k = columnCount; k < fields.size(); ++k)
            if (!fields[k].trimmed().isEmpty())
                throw Error(QStringLiteral("line %1 has %2 fields, but impdat has only %3 "
                                           "columns; nothing was imported")
                                .arg(lineNumber)
                                .arg(fields.size())
                                .arg(columnCount));
        for (int k = 0; k < columnCount; ++k) {
            const QByteArrayView value = k < fields.size() ? fields[k].trimmed() : QByteArrayView();
            if (value.isEmpty()) {
                statement.bindValue(placeholders.at(k), nullNumber());
                continue;
            }
            const std::optional<double> number = numbers.read(value);
            if (!number)
                throw Error(QStringLiteral("line %1, column \"%2\": \"%3\" is not a number; "
                                           "nothing was imported")
                                .arg(lineNumber)
                                .arg(columns.at(k), QString::fromUtf8(value)));
            statement.bindValue(placeholders.at(k), *number);
        }
        DbQuery::execPrepared(statement);
        ++rows;
    }
    statement.finish();
    transaction.commit();
    return rows;
}

qint64 ImpdatLoader::rebuild(const QStringList& headers, const QString& path)
{
    m_module.new_tab_qry.setSQL(DROP_IMPDAT_SQL);
    m_module.new_tab_qry.execSQL();
    if (headers.isEmpty())
        throw Error(QStringLiteral("the column list is empty: open a csv file or add column "
                                   "headers before the import"));
    m_module.new_tab_qry.setSQL(ImpdatColumns::createStatement(headers));
    m_module.new_tab_qry.execSQL();
    return load(path);
}

} // namespace tarno

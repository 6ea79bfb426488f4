// Column list entries, the impdat creation statement and the bulk loader of lab files.
// The loader binds every value into one prepared insert inside one transaction.
#include "data/impdatloader.h"

#include "core/errors.h"
#include "data/csvreader.h"
#include "data/inputcheck.h"
#include "db/datamodule.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace tarno {

namespace {

// The "if exists" lets the first import into a database without impdat take the same road as a
// replacement.
const QString DROP_IMPDAT_SQL = QStringLiteral("drop table if exists impdat");
// SQLite answers this with one row per column in table order, and with no row at all when the
// table does not exist, which is how load() notices a missing impdat.
const QString IMPDAT_COLUMNS_SQL = QStringLiteral("pragma table_info(impdat)");

// A null that still carries the type double, so that an empty field is stored as SQL NULL and not
// as 0.
QVariant nullNumber()
{
    return QVariant(QMetaType::fromType<double>());
}

/// Names for a message, each quoted and shortened, and at most a handful of them.
QString quotedList(const QStringList& names)
{
    // Ten names give eight quoted ones followed by "and 2 more", so a damaged header with hundreds
    // of fields still makes a readable message.
    constexpr qsizetype shown = 8;
    QStringList quoted;
    for (qsizetype i = 0; i < std::min(names.size(), shown); ++i)
        quoted << QLatin1Char('"') + excerpt(names[i]) + QLatin1Char('"');
    if (names.size() > shown)
        quoted << QStringLiteral("and %1 more").arg(names.size() - shown);
    return quoted.join(QStringLiteral(", "));
}

} // namespace

// The row is 0-based and the entry shows it 1-based: row 0 with the header "temp" gives "1: temp".
// headerOf() undoes this.
QString ImpdatColumns::entryText(int selectedRow, const QString& header)
{
    return QString::number(selectedRow + 1) + QStringLiteral(": ") + header;
}

QString ImpdatColumns::headerOf(const QString& entry)
{
    // Only the first colon is the entry's own; later ones belong to the header, so "3: a:b" gives
    // "a:b". Text without a colon is taken whole.
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    return (colon < 0 ? entry : entry.mid(colon + 1)).trimmed();
}

// Doubling the inner quotes keeps a header from ending the identifier early: a"b becomes "a""b".
// Blanks, semicolons and SQL keywords in a header then need no further care.
QString ImpdatColumns::quotedIdentifier(const QString& name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// The columns stand in the order of the headers, and loadRows() inserts by position, so both must
// be given the same list. An empty list would make a statement SQLite refuses; checkColumnList()
// stops that beforehand.
QString ImpdatColumns::createStatement(const QStringList& headers)
{
    QStringList columns;
    // SQLite gives a column declared float8 the affinity REAL, so the values are stored as
    // doubles.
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

// Compares as SQLite does for column names: only the ASCII letters A to Z lose their case. "Temp"
// equals "TEMP", but "É" and "é" remain two names.
bool ImpdatColumns::sameName(const QString& a, const QString& b)
{
    // Besides deciding the case, this keeps b[i] in range in the loop below.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y)
            continue;
        const auto lower = [](char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; };
        if (lower(x) != lower(y))
            return false;
    }
    return true;
}

// Gives the spelling used in the list, not the one asked for. The exact search runs over the whole
// list first: with "temp" and "Temp" listed, "Temp" finds the second entry, although the first one
// also matches when case is ignored.
std::optional<QString> ImpdatColumns::lookup(const QStringList& names, const QString& name)
{
    if (names.contains(name))
        return name;
    for (const QString& candidate : names)
        if (sameName(candidate, name))
            return candidate;
    return std::nullopt;
}

ColumnNames::ColumnNames(const QStringList& names)
{
    m_exact.reserve(names.size());
    m_folded.reserve(names.size());
    for (const QString& name : names)
        append(name);
}

// Files a name under its exact and its folded spelling. After "a", "A" the exact index holds 0 and
// 1, while the folded one holds only "a" at 0.
void ColumnNames::append(const QString& name)
{
    // The first position of a name is the one the look-ups give.
    if (!m_exact.contains(name))
        m_exact.insert(name, m_size);
    const QString key = folded(name);
    if (!m_folded.contains(key))
        m_folded.insert(key, m_size);
    // Counts a repeated name too, otherwise the positions of all later names would no longer match
    // the list they came from.
    ++m_size;
}

// An exact spelling wins over one that differs only in case. fieldsOf() takes a negative result as
// "not found".
qsizetype ColumnNames::indexOf(const QString& name) const
{
    const auto exact = m_exact.constFind(name);
    return exact != m_exact.constEnd() ? *exact : indexOfSame(name);
}

// Must fold exactly the letters that sameName() treats as equal, or the index and the direct
// comparison would disagree about duplicates.
QString ColumnNames::folded(const QString& name)
{
    QString key = name;
    for (QChar& c : key)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(char16_t(c.unicode() + 32));
    return key;
}

// The text is padded with a blank on both sides, and empty when nothing was skipped or renamed;
// importText() trims the padding off.
QString ImpdatColumns::Merge::note() const
{
    QStringList parts;
    if (!skipped.isEmpty())
        parts << QStringLiteral("already in the column list, not added again: %1")
                     .arg(quotedList(skipped));
    if (!renamed.isEmpty())
        parts << QStringLiteral("repeated in the file's header, named by their place: %1")
                     .arg(quotedList(renamed));
    return parts.isEmpty() ? QString()
                           : QLatin1Char(' ') + parts.join(QStringLiteral("; ")) + QLatin1Char(' ');
}

// Sorts the file's headers into new, already listed and repeated ones. With nothing listed,
// "t;p;t" adds "t", "p" and a third name made of "t_" and the blank-field name of position 2.
// Nothing can be skipped then, so `added` has one entry per header field, in file order, and
// fieldsOf() relies on that.
ImpdatColumns::Merge ImpdatColumns::merge(const QStringList& listed, const QStringList& fileHeaders)
{
    Merge result;
    ColumnNames listedNames;
    for (const QString& name : listed)
        listedNames.append(name.trimmed());
    ColumnNames added;
    const auto add = [&](const QString& name) {
        result.added << name;
        added.append(name);
    };
    for (qsizetype k = 0; k < fileHeaders.size(); ++k) {
        const QString name = fileHeaders[k].trimmed();
        // Tested before the repeats, so a listed name that the file has twice is skipped both
        // times and never renamed.
        if (listedNames.contains(name)) {
            result.skipped << name;
        } else if (added.contains(name)) {
            result.renamed << name + QLatin1Char('_') + CsvReader::blankHeaderName(k);
            add(result.renamed.last());
        } else {
            add(name);
        }
    }
    return result;
}

ImpdatLoader::ImpdatLoader(TDataModule1& module, const QLocale& locale)
    : m_module(module), m_locale(locale)
{
}

// Adds the file's rows to the impdat that exists; rows already there are kept. The file is read
// and its header matched before the transaction begins, so a bad file is refused without touching
// the database.
qint64 ImpdatLoader::load(const QString& path)
{
    const QStringList columns = ImpdatColumns::current(m_module);
    if (columns.isEmpty())
        throw Error(QStringLiteral("there is no table impdat to load into"));
    const QByteArray bytes = CsvReader::readFile(path);
    const QList<int> fields = fieldsOf(columns, bytes, QFileInfo(path).fileName());
    TDataModule1::Transaction transaction(m_module);
    const qint64 rows = loadRows(bytes, columns, fields);
    transaction.commit();
    return rows;
}

// Expects `columns` in the table's own order and `fieldOf` with one 0-based field position for
// each of them. The caller holds the transaction and commits it: an Error thrown halfway passes by
// the commit, which is what "nothing was imported" in the messages rests on.
qint64 ImpdatLoader::loadRows(const QByteArray& bytes, const QStringList& columns,
                              const QList<int>& fieldOf)
{
    // Named placeholders made once: binding by a ready name costs a quarter of binding by
    // position, which makes up a placeholder name for every value.
    QStringList placeholders;
    for (qsizetype i = 0; i < columns.size(); ++i)
        placeholders << QStringLiteral(":c%1").arg(i);
    // Three columns give "insert into impdat values (:c0,:c1,:c2)". Header text never enters this
    // statement, and without a column list the values go by table position.
    DbQuery insert(&m_module, QStringLiteral("FDBatchMove1"),
                   QStringLiteral("insert into impdat values (") +
                       placeholders.join(QLatin1Char(',')) + QLatin1Char(')'));

    QSqlQuery statement = insert.prepare();
    const int columnCount = int(columns.size());
    // A line may carry values as far as the header has fields (the last listed field at least);
    // a value beyond them belongs to no name.
    qsizetype headerFields = 0;
    {
        qsizetype pos = 0;
        QList<QByteArrayView> header;
        // Only the number of fields is used afterwards, because the views may point into the
        // buffer of this temporary reader. An unclosed quote is not checked here; the loop below
        // splits the line again and reports it.
        CsvReader().split(CsvReader::nextLine(bytes, pos), header);
        headerFields = header.size();
        for (const int k : fieldOf)
            headerFields = std::max(headerFields, qsizetype(k) + 1);
    }
    const RegionalNumber numbers(m_locale);
    const CsvReader::Encoding encoding = CsvReader::encodingOf(bytes);
    CsvReader reader;
    QList<QByteArrayView> fields;
    qint64 rows = 0;
    qint64 lineNumber = 0;
    for (qsizetype pos = 0; pos < bytes.size();) {
        const QByteArrayView line = CsvReader::nextLine(bytes, pos);
        // Blank lines are counted as well, so the number in a message is the one a text editor
        // shows.
        ++lineNumber;
        // A line of separators alone, such as ";;", is not blank in this sense and becomes a row
        // of NULLs.
        if (line.trimmed().isEmpty())
            continue;
        if (!reader.split(line, fields))
            throw Error(QStringLiteral("line %1: field %2 opens a quote that the line does not "
                                       "close; nothing was imported")
                            .arg(lineNumber)
                            .arg(fields.size()));
        // The header line is skipped only after the split, so that an unclosed quote in it is
        // refused too.
        if (lineNumber == 1)
            continue;
        // Surplus fields are tolerated while they are blank: under the header "a;b" the line
        // "1;2;;" loads, but "1;2;;3" is refused.
        for (qsizetype k = headerFields; k < fields.size(); ++k)
            if (!fields[k].trimmed().isEmpty())
                throw Error(QStringLiteral("line %1 has %2 fields, but the header has only %3; "
                                           "nothing was imported")
                                .arg(lineNumber)
                                .arg(fields.size())
                                .arg(headerFields));
        for (int k = 0; k < columnCount; ++k) {
            const qsizetype field = fieldOf.at(k);
            // A line shorter than the header is accepted, and its absent fields count as empty.
            // The trimming is required by the byte version of read().
            const QByteArrayView value =
                field < fields.size() ? fields[field].trimmed() : QByteArrayView();
            if (value.isEmpty()) {
                // Every placeholder is bound anew for each row, nulls included, so no value of the
                // line before can remain in the statement.
                statement.bindValue(placeholders.at(k), nullNumber());
                continue;
            }
            std::optional<double> number = numbers.read(value);
            // ASCII digits and signs are the same bytes in both encodings, so the cost of decoding
            // is paid only when the first reading fails in a file that is not UTF-8.
            if (!number && encoding != CsvReader::Encoding::Utf8)
                number = numbers.read(CsvReader::decode(value, encoding));
            if (!number)
                throw Error(QStringLiteral("line %1, column \"%2\": \"%3\" is not a number; "
                                           "nothing was imported")
                                .arg(lineNumber)
                                .arg(excerpt(columns.at(k)), excerpt(value, encoding)));
            statement.bindValue(placeholders.at(k), *number);
        }
        DbQuery::execPrepared(statement);
        ++rows;
    }
    // Ends the statement before the caller commits.
    statement.finish();
    // A header alone is a file cut off or exported empty; importing it would leave an empty
    // impdat in place of the last good one.
    if (rows == 0)
        throw Error(QStringLiteral("the file has no data lines below its header line; nothing "
                                   "was imported"));
    return rows;
}

// Runs the header through the same merge with an empty list as importText() does, so repeated
// headers get the same made-up names each time, and a name's position here is its field position
// in the file.
QStringList ImpdatLoader::headerNames(const QByteArray& bytes)
{
    qsizetype pos = 0;
    const QString headerLine =
        CsvReader::decode(CsvReader::nextLine(bytes, pos), CsvReader::encodingOf(bytes));
    return ImpdatColumns::merge({}, CsvReader::headerFields(headerLine)).added;
}

// Entry k of the result is the field for headers[k]: for a file "a;b;c" and the list "c", "a" it
// is 2, 0, and "b" is not imported.
QList<int> ImpdatLoader::fieldsOf(const QStringList& headers, const QByteArray& bytes,
                                  const QString& name)
{
    // Each listed column takes the field of its own name, wherever the file has it: a column
    // dropped from the list or listed in another order never moves values under another
    // column's name.
    const ColumnNames fileNames(headerNames(bytes));
    QList<int> fields;
    // Gathered over the whole list, so that one message names all the absent fields.
    QStringList lacking;
    for (const QString& header : headers) {
        const qsizetype field = fileNames.indexOf(header);
        if (field >= 0)
            fields << int(field);
        else
            lacking << header;
    }
    if (!lacking.isEmpty())
        throw Error(QStringLiteral("the header of %1 has no field named %2: remove %3 from the "
                                   "column list by double-clicking it, or open the file again; "
                                   "nothing was imported")
                        .arg(excerpt(name), quotedList(lacking),
                             lacking.size() == 1 ? QStringLiteral("that entry")
                                                 : QStringLiteral("those entries")));
    return fields;
}

// The list is checked first, so a faulty one is refused before the file is read.
qint64 ImpdatLoader::rebuild(const QStringList& headers, const QString& path)
{
    checkColumnList(headers);
    return rebuildFrom(headers, CsvReader::readFile(path), QFileInfo(path).fileName());
}

// Refuses the lists from which createStatement() could not make a valid table. Call it before
// rebuildFrom(), which does not check again.
void ImpdatLoader::checkColumnList(const QStringList& headers)
{
    if (headers.isEmpty())
        throw Error(QStringLiteral("the column list is empty: open a csv file or add column "
                                   "headers before the import"));
    if (headers.size() > ImpdatColumns::mostColumns)
        throw Error(QStringLiteral("the column list has %1 entries, but a table of SQLite can "
                                   "have at most %2 columns: remove entries from the list; "
                                   "nothing was imported")
                        .arg(headers.size())
                        .arg(ImpdatColumns::mostColumns));
    ColumnNames listed;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        // SQLite's tokenizer stops at a NUL even inside a quoted name ("unrecognized token").
        if (headers[i].contains(QChar(0)))
            throw Error(QStringLiteral("column list entry %1 (\"%2\") holds a NUL character "
                                       "(byte 0), which no column name can: the file's header "
                                       "line is damaged or not text; nothing was imported")
                            .arg(i + 1)
                            .arg(excerpt(headers[i])));
        // The positions are 0-based and the message counts from 1: for "t", "p", "t" it names
        // entries 1 and 3.
        if (const qsizetype j = listed.indexOfSame(headers[i]); j >= 0)
            throw Error(
                QStringLiteral("the column list names \"%1\" twice (entries %2 and %3); "
                               "remove one of them by double-clicking it; nothing was "
                               "imported")
                    .arg(excerpt(headers[j]), QString::number(j + 1), QString::number(i + 1)));
        // Added only after its own look-up, otherwise each name would be found as its own
        // duplicate.
        listed.append(headers[i]);
    }
}

qint64 ImpdatLoader::rebuildFrom(const QStringList& headers, const QByteArray& bytes,
                                 const QString& name)
{
    // Comes before the transaction, so a header without a listed name stops the import while the
    // old table is still in place.
    const QList<int> fields = fieldsOf(headers, bytes, name);

    // DDL is transactional in SQLite: until the commit, the old impdat is what every other
    // reader sees, and a rollback brings it back whole.
    TDataModule1::Transaction transaction(m_module);
    m_module.exec(DROP_IMPDAT_SQL);
    // The same `headers` go to the creation, to fieldsOf() and to loadRows(); this shared order is
    // what puts each value under its name.
    m_module.exec(ImpdatColumns::createStatement(headers));
    const qint64 rows = loadRows(bytes, headers, fields);
    transaction.commit();
    return rows;
}

ImpdatLoader::FileImport ImpdatLoader::importFile(const QString& path)
{
    return importText(CsvReader::readFile(path), QFileInfo(path).fileName());
}

// Imports every field of the header, with no column list from the user. `name` serves only the
// messages.
ImpdatLoader::FileImport ImpdatLoader::importText(const QByteArray& bytes, const QString& name)
{
    qsizetype pos = 0;
    const QString headerLine =
        CsvReader::decode(CsvReader::nextLine(bytes, pos), CsvReader::encodingOf(bytes));
    const QStringList fields = CsvReader::headerFields(headerLine);
    // checkColumnList() has the same limit, but its message speaks of a list the user never saw
    // here; this one names the file.
    if (fields.size() > ImpdatColumns::mostColumns)
        throw Error(QStringLiteral("the header of %1 has %2 fields, more than the %3 columns a "
                                   "table of SQLite can have: import fewer columns (in the "
                                   "import window, remove entries from the column list); "
                                   "nothing was imported")
                        .arg(excerpt(name), QString::number(fields.size()),
                             QString::number(ImpdatColumns::mostColumns)));
    const ImpdatColumns::Merge merge = ImpdatColumns::merge({}, fields);
    FileImport result;
    result.columns = merge.added;
    result.note = merge.note().trimmed();
    // Still needed after the merge: the header may be blank or hold a NUL, and a made-up name may
    // equal a header that came before it.
    checkColumnList(merge.added);
    result.rows = rebuildFrom(merge.added, bytes, name);
    return result;
}

} // namespace tarno

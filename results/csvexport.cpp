// Escaping and writing of the delimited export; the whole file is written in one piece so
// that a failed write leaves no half file behind.
#include "results/csvexport.h"

#include "core/errors.h"

#include <QAbstractItemModel>
#include <QSaveFile>

namespace tarno {

QString CsvExport::escapeCell(const QString& cell, QChar separator)
{
    // The replacement comes before the test for quotes, so with a comma as separator no cell is
    // quoted on its account: "1,5" goes out as 1.5.
    QString text = cell;
    // Decimal commas of the user's number format become points; commas in text go the same way.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    // Decided on the text before its quotes are doubled. With ";" as separator, the cell a;"b"
    // becomes "a;""b""" in the file.
    const bool enclose = text.contains(separator) || text.contains(QLatin1Char('"')) ||
                         text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return enclose ? QLatin1Char('"') + text + QLatin1Char('"') : text;
}

QByteArray CsvExport::encode(const QStringList& headers, const QList<QStringList>& rows,
                             QChar separator)
{
    const QString lineEnd = QStringLiteral("\r\n");
    // Without rows the file is still valid: it holds this header line alone.
    QString text = headers.join(separator) + lineEnd;
    for (const QStringList& row : rows) {
        QStringList cells;
        cells.reserve(row.size());
        for (const QString& cell : row)
            cells << escapeCell(cell, separator);
        text += cells.join(separator) + lineEnd;
    }
    // The mark is added as raw bytes after the conversion to UTF-8; spreadsheets use it to
    // recognise the encoding.
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

QStringList CsvExport::headers(const QAbstractItemModel& grid)
{
    QStringList result;
    for (int c = 0; c < grid.columnCount(); ++c)
        result << grid.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return result;
}

QList<QStringList> CsvExport::rows(const QAbstractItemModel& grid)
{
    QList<QStringList> result;
    for (int r = 0; r < grid.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < grid.columnCount(); ++c)
            cells << grid.data(grid.index(r, c), Qt::DisplayRole).toString();
        result << cells;
    }
    return result;
}

void CsvExport::save(const QAbstractItemModel* grid, const QString& fileName, QChar separator)
{
    // Must come before the next statement, which dereferences the pointer.
    if (!grid)
        throw Error(QStringLiteral("Grid not assigned"));
    const QByteArray bytes = encode(headers(*grid), rows(*grid), separator);
    // QSaveFile writes to a temporary file and puts it in place of the target only on commit().
    // The chained conditions stop at the first failure, so after a short write commit() is not
    // reached and an existing file keeps its old contents.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
}

} // namespace tarno

// Export of a grid's contents as a separator-delimited text file: header line unescaped,
// cells escaped, UTF-8 with byte-order mark and CR LF line ends.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

class QAbstractItemModel;

namespace tarno {

/// Writes the headers and display texts of a table model as a delimited file.
class CsvExport
{
public:
    /// One cell as it goes into the file: "," becomes ".", then the cell is put between double
    /// quotes (inner ones doubled) when it holds the separator, a double quote, CR or LF.
    static QString escapeCell(const QString& cell, QChar separator);
    /// The file's bytes: byte-order mark, the header line as given, one line per row.
    static QByteArray encode(const QStringList& headers, const QList<QStringList>& rows,
                             QChar separator);
    /// The horizontal headers and display texts of every row of `grid`.
    static QStringList headers(const QAbstractItemModel& grid);
    static QList<QStringList> rows(const QAbstractItemModel& grid);
    /// Writes `grid` to `fileName`, replacing the file. Raises "Grid not assigned" for no grid
    /// and the file system's message when the file cannot be written.
    static void save(const QAbstractItemModel* grid, const QString& fileName, QChar separator);
};

} // namespace tarno

// The working table impdat: its column list, the statement that creates it, and the loader
// that fills it from a lab file in one transaction.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace tarno {

class TDataModule1;

/// The import window's column list and the statement that creates impdat from it. Header
/// texts reach SQL only as quoted identifiers, so a header can never change the statement.
class ImpdatColumns
{
public:
    /// "n: header", n being one more than the selected entry's position, 0 when none is.
    static QString entryText(int selectedRow, const QString& header);
    /// The header an entry names: the text after its first colon, trimmed.
    static QString headerOf(const QString& entry);
    /// A name as an SQL identifier: in double quotes, inner double quotes doubled.
    static QString quotedIdentifier(const QString& name);
    /// The statement that creates impdat with one float8 column per header, in order.
    static QString createStatement(const QStringList& headers);
    /// The columns impdat has now, in order.
    static QStringList current(TDataModule1& module);
};

/// Loads the data lines of a lab file into impdat: the header line and blank lines skipped,
/// the k-th field into the k-th column, values trimmed, empty ones null, numbers read in the
/// given regional format. One prepared insert in one transaction: a line that cannot be read
/// stops the load and leaves impdat as it was before.
class ImpdatLoader
{
public:
    ImpdatLoader(TDataModule1& module, const QLocale& locale);

    /// Appends the file's data lines to impdat and gives how many rows were added. Throws
    /// Error naming the line (and, for a bad number, the column and the text) when a line has
    /// values beyond impdat's last column or a value that is not a number.
    qint64 load(const QString& path);

    /// The whole import: drops impdat, creates it from `headers` and loads the file. An empty
    /// header list is refused after the drop, as the creation statement would be.
    qint64 rebuild(const QStringList& headers, const QString& path);

private:
    TDataModule1& m_module;
    QLocale m_locale;
};

} // namespace tarno

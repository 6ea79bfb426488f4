// The working table impdat: its column list, the statement that creates it, and the loader
// that fills it from a lab file in one transaction.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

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
    /// Whether SQLite takes the two names for one column: it folds the case of ASCII letters
    /// only, so "Ä" and "ä" are two columns while "Soil" and "soil" are one.
    static bool sameName(const QString& a, const QString& b);
    /// The first of `names` that is `name` spelt exactly, else the first that is the same
    /// name for SQLite (sameName), else nothing.
    static std::optional<QString> lookup(const QStringList& names, const QString& name);
    /// The most columns a table can have: SQLite's SQLITE_MAX_COLUMN, 2000 as Debian and
    /// SQLite's own sources build it. A longer list is refused before any table is made, with
    /// this limit named, rather than by SQLite's "too many columns".
    static constexpr qsizetype mostColumns = 2000;

    /// What opening a file adds to the column list.
    struct Merge
    {
        QStringList added;   ///< the file's headers to append, in file order
        QStringList skipped; ///< headers already listed, not appended again
        QStringList renamed; ///< new names of headers the file itself repeats
        /// What the window tells the user, or empty when nothing was skipped or renamed.
        QString note() const;
    };
    /// The file's headers merged into the list: a header already listed is skipped, since
    /// importing two columns of one name fails; a header the file repeats is named by its
    /// place ("soil_column_3"), since skipping it would shift every later field.
    static Merge merge(const QStringList& listed, const QStringList& fileHeaders);
};

/// A list of column names looked up as SQLite matches them (ImpdatColumns::sameName), each
/// look-up in constant time, so that a header of 100,000 fields is matched in linear time.
class ColumnNames
{
public:
    ColumnNames() = default;
    explicit ColumnNames(const QStringList& names);
    /// Adds a name at the next position.
    void append(const QString& name);
    /// The position of the first name spelt as `name`, else of the first that is the same name
    /// for SQLite, else -1 (the order ImpdatColumns::lookup takes).
    qsizetype indexOf(const QString& name) const;
    /// Whether a listed name is the same name for SQLite.
    bool contains(const QString& name) const { return m_folded.contains(folded(name)); }
    /// The position of the first listed name that is the same name for SQLite, or -1.
    qsizetype indexOfSame(const QString& name) const { return m_folded.value(folded(name), -1); }
    /// The key under which SQLite takes two names for one: ASCII letters in lower case.
    static QString folded(const QString& name);

private:
    QHash<QString, qsizetype> m_exact;
    QHash<QString, qsizetype> m_folded;
    qsizetype m_size = 0;
};

/// Loads the data lines of a lab file into impdat: the header line and blank lines skipped,
/// each column filled from the field of the file's header that has its name (wherever it
/// stands; fields no column names are not read), values trimmed, empty ones null, numbers read
/// in the given regional format. One prepared insert in one transaction: a line that cannot be read
/// stops the load and leaves impdat as it was before.
class ImpdatLoader
{
public:
    ImpdatLoader(TDataModule1& module, const QLocale& locale);

    /// Appends the file's data lines to impdat and gives how many rows were added. Throws
    /// Error naming the missing names when the file's header lacks one of impdat's columns,
    /// and naming the line (and, for a bad number, the column and the text) when a line has
    /// values beyond the header's fields, a value that is not a number or a quote it does not
    /// close; and when the file has no data lines.
    qint64 load(const QString& path);

    /// The whole import: drops impdat, creates it from `headers` and loads the file, all in
    /// one transaction, so a refused file or a full disk leaves impdat as it was. The list is
    /// the user's choice of the file's columns, in any order. Refused before anything is
    /// written: an empty list, more than ImpdatColumns::mostColumns headers, a header holding
    /// a NUL, two headers of one name, and a listed name the file's header lacks.
    qint64 rebuild(const QStringList& headers, const QString& path);

    /// What importing a file with its own columns did.
    struct FileImport
    {
        QStringList columns; ///< impdat's columns: the file's header fields
        qint64 rows = 0;     ///< data lines loaded
        QString note;        ///< headers the file repeats, named by their place; or empty
    };
    /// The import window's road for a file opened into an empty column list: every header
    /// field of the file becomes a column (ImpdatColumns::merge), then rebuild() loads it.
    /// The file is read once (CsvReader::readFile), so a pipe works as a file does. A header
    /// of more than ImpdatColumns::mostColumns fields is refused before anything is written.
    FileImport importFile(const QString& path);
    /// The same for bytes already read (CsvReader::readDevice: standard input), `name` being
    /// what a message calls them.
    FileImport importText(const QByteArray& bytes, const QString& name);

private:
    /// Throws Error when `headers` cannot make impdat (see rebuild()).
    static void checkColumnList(const QStringList& headers);
    /// rebuild() on bytes read already, its list checked.
    qint64 rebuildFrom(const QStringList& headers, const QByteArray& bytes, const QString& name);
    /// Appends the data lines of `bytes` to impdat, whose k-th column takes field
    /// `fieldOf[k]`; the caller holds the transaction.
    qint64 loadRows(const QByteArray& bytes, const QStringList& columns, const QList<int>& fieldOf);
    /// The names of the file's header fields as the import names them (ImpdatColumns::merge).
    static QStringList headerNames(const QByteArray& bytes);
    /// The field of the file that each listed header names; throws Error naming every listed
    /// header the file (called `name`) lacks.
    static QList<int> fieldsOf(const QStringList& headers, const QByteArray& bytes,
                               const QString& name);
    TDataModule1& m_module;
    QLocale m_locale;
};

} // namespace tarno

// Reading tarno-cli's arguments into the values the plain classes take; every refusal names the
// option and what it expects.
#include "cli/arguments.h"

#include "cli/command.h"
#include "core/errors.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "fitting/fitrequest.h"
#include "results/pdfreport.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>

namespace tarno::cli {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The module is owned by the unique_ptr before the open is tried, so an exception from the open
// destroys it and the caller gets either an opened database or the exception.
std::unique_ptr<TDataModule1> openDatabase(const QString& path)
{
    auto module = std::make_unique<TDataModule1>();
    ExperimentSession::open(*module, path);
    return module;
}

// Both tests run before anything is opened. A path that does not exist passes them both, so its
// error comes from openDatabase().
std::unique_ptr<TDataModule1> openDatabaseToWrite(const QString& path)
{
    const QFileInfo file(path);
    // A missing file is left to the open, which says so.
    if (file.exists() && !file.isWritable())
        throw Error(QStringLiteral("%1 is read-only: this command writes into it; make the file "
                                   "writable or work on a copy")
                        .arg(shown(path)));
    // absolutePath() is the folder that holds the file, with a relative path resolved against the
    // current directory.
    const QFileInfo folder(file.absolutePath());
    if (file.exists() && !folder.isWritable())
        throw Error(QStringLiteral("the folder of %1 is read-only: this command writes its "
                                   "journal and lock beside the database; make the folder "
                                   "writable or work on a copy elsewhere")
                        .arg(shown(path)));
    return openDatabase(path);
}

QString folderOf(const QString& path)
{
    // Made absolute first, so that a bare file name still yields a folder.
    return FitRequest::folderOf(QFileInfo(path).absoluteFilePath());
}

QLocale localeOption(const QCommandLineParser& parser)
{
    if (!parser.isSet(QStringLiteral("locale")))
        return QLocale::system();
    const QString name = parser.value(QStringLiteral("locale"));
    const QLocale locale(name);
    // QLocale falls back to the C locale for a name it does not know. Getting C from any name
    // other than "C" therefore means the name was not understood.
    if (locale == QLocale::c() && name != QLatin1String("C"))
        throw UsageError(
            QStringLiteral("--locale: \"%1\" is not a locale such as de_DE or C").arg(name));
    return locale;
}

int wholeOption(const QCommandLineParser& parser, const QString& name, int low, int high)
{
    // toInt() clears ok for empty text, for trailing characters and for numbers beyond an int, so
    // all of these end in the same refusal as a value outside low to high. Both bounds are
    // allowed.
    bool ok = false;
    const int value = parser.value(name).trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        throw UsageError(QStringLiteral("--%1: \"%2\" is not a whole number from %3 to %4")
                             .arg(name, parser.value(name))
                             .arg(low)
                             .arg(high));
    return value;
}

std::optional<int> optionalWhole(const QCommandLineParser& parser, const QString& name, int low,
                                 int high)
{
    // Asked before reading the value, so that an option left out stays distinct from one given as
    // 0.
    if (!parser.isSet(name))
        return std::nullopt;
    return wholeOption(parser, name, low, high);
}

QString formatOf(const QCommandLineParser& parser)
{
    // " CSV " becomes "csv" here; printListing() compares exactly and relies on this form.
    const QString format = parser.value(QStringLiteral("format")).trimmed().toLower();
    if (format != QLatin1String("table") && format != QLatin1String("csv") &&
        format != QLatin1String("json"))
        throw UsageError(QStringLiteral("--format: \"%1\" is not table, csv or json")
                             .arg(parser.value(QStringLiteral("format"))));
    return format;
}

void printListing(const Listing& listing, const QString& format)
{
    // Any text other than "json" or "csv" prints as a table, so the format must already have
    // passed formatOf().
    if (format == QLatin1String("json"))
        outRaw(listing.json());
    else if (format == QLatin1String("csv"))
        outRaw(listing.csv());
    else
        outRaw(listing.table().toUtf8());
}

Listing listingOf(const QString& name, const DbQuery& query)
{
    Listing listing{name, {}, {}};
    QSqlQuery q = query.open();
    // The grids' fixed fields name the columns where the query has them.
    const QSqlRecord record = q.record();
    // Names are matched by position: with five fields and seven columns, columns 0 to 4 take the
    // fields' names and 5 and 6 the names from the query itself. A query without rows still gets
    // its column names.
    for (int c = 0; c < record.count(); ++c)
        listing.columns << (c < query.fields().size() ? query.fields().at(c).name
                                                      : record.fieldName(c));
    while (q.next()) {
        QVariantList row;
        for (int c = 0; c < record.count(); ++c)
            row << q.value(c);
        listing.rows << row;
    }
    return listing;
}

QList<int> treatmentIdList(const QString& text, const QString& option, bool allowAll)
{
    const QString trimmed = text.trimmed();
    const bool all = trimmed.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0;
    // Built once for both throws below, and quotes the text as typed, before trimming.
    const UsageError refusal(
        QStringLiteral("--%1: \"%2\" is not a list of ids such as 1,3-5").arg(option, text));
    // The report reads an empty text as "all"; a command line that names nothing is a mistake.
    if (trimmed.isEmpty() || (all && !allowAll))
        throw refusal;
    try {
        return PdfReport::treatmentIds(trimmed);
    } catch (const Error&) {
        // An Error from the report's reader becomes a usage error that names the option, which the
        // reader is not told.
        throw refusal;
    }
}

QStringList chosenModels(TDataModule1& module, const QString& modelText)
{
    QStringList models;
    QStringList known;
    for (const ListRow& row : module.modelRows())
        known << row.text;
    if (modelText.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return known;
    QStringList named;
    for (const QString& part : modelText.split(QLatin1Char(','), Qt::SkipEmptyParts))
        named << part.trimmed();
    if (named.isEmpty())
        throw UsageError(QStringLiteral("--models: name the models, such as ICBM,CNP, or all"));
    // Every name is checked before any is chosen, so one unknown name refuses the whole list.
    for (const QString& name : std::as_const(named))
        if (!known.contains(name, Qt::CaseInsensitive))
            throw Error(QStringLiteral("unknown model \"%1\"; the database's models are %2")
                            .arg(name, known.join(QStringLiteral(", "))));
    // Walking the known models rather than the named ones gives the database's order and spelling
    // and drops duplicates: "cnp,ICBM,cnp" gives ICBM, CNP if the database lists them in that
    // order.
    for (const QString& model : std::as_const(known))
        if (named.contains(model, Qt::CaseInsensitive))
            models << model;
    return models;
}

void applyQualityOptions(engine::FitOptions& options, std::optional<int> starts,
                         std::optional<int> bootstrap)
{
    // Tests whether a value is present, not the number itself, so an explicit 0 replaces the
    // engine's default.
    if (starts)
        options.starts = *starts;
    if (bootstrap)
        options.bootstrap = *bootstrap;
}

engine::IntervalMethod intervalMethodOf(const QString& text)
{
    const QString name = text.trimmed().toLower();
    if (name == QLatin1String("profile"))
        return engine::IntervalMethod::Profile;
    if (name == QLatin1String("bootstrap"))
        return engine::IntervalMethod::Bootstrap;
    if (name == QLatin1String("none"))
        return engine::IntervalMethod::None;
    throw UsageError(
        QStringLiteral("--intervals: \"%1\" is not profile, bootstrap or none").arg(text));
}

} // namespace tarno::cli

// Reading tarno-cli's arguments: numbers, lists of ids and models, formats and locales, each
// refused with a usage error that names the option; and opening the database as every road does.
#pragma once

#include "cli/console.h"
#include "engine/fit.h"

#include <QCommandLineParser>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace tarno {
class DbQuery;
class TDataModule1;
} // namespace tarno

namespace tarno::cli {

/// A path as the user's system writes it.
QString shown(const QString& path);

/// The database at `path`, opened as every road opens it (ExperimentSession): refused unless
/// it is an experiment database, a cut write undone and an interrupted fit put back.
std::unique_ptr<TDataModule1> openDatabase(const QString& path);

/// As openDatabase(), for a command that writes into the database: a file this user may not
/// write, or one in a folder he may not write (where its journal and run lock go), is refused
/// at once, naming the file and saying it is read-only, rather than halfway in SQLite's words.
std::unique_ptr<TDataModule1> openDatabaseToWrite(const QString& path);

/// The database's folder, with its trailing separator: the working folder of the windows.
QString folderOf(const QString& path);

/// --locale, or the system's locale when it is not given.
QLocale localeOption(const QCommandLineParser& parser);

/// The whole number option `name` gives, from `low` to `high`.
int wholeOption(const QCommandLineParser& parser, const QString& name, int low, int high);
/// As wholeOption(), or nothing when the option is not given.
std::optional<int> optionalWhole(const QCommandLineParser& parser, const QString& name, int low,
                                 int high);

/// --format: "table", "csv" or "json".
QString formatOf(const QCommandLineParser& parser);

/// Prints a listing in `format` (as formatOf() gives it) on standard output.
void printListing(const Listing& listing, const QString& format);
/// The rows of a grid's query under its columns' names.
Listing listingOf(const QString& name, const DbQuery& query);

/// The treatment ids a list such as "1,3-5" names, each once, in the order given; the same
/// reading as the report's (PdfReport::treatmentIds). With `allowAll`, "all" names every
/// treatment and gives an empty list; without it, "all" is refused.
QList<int> treatmentIdList(const QString& text, const QString& option, bool allowAll);

/// The models "all" or a list such as "ICBM,CNP" names, in the fitting window's order.
QStringList chosenModels(TDataModule1& module, const QString& modelText);

/// Hands the fit-quality options to the native engine; what is not given keeps the engine's
/// default (16 further starts, a bootstrap of 200).
void applyQualityOptions(engine::FitOptions& options, std::optional<int> starts,
                         std::optional<int> bootstrap);

/// The interval method a text names (--intervals): profile, bootstrap or none.
engine::IntervalMethod intervalMethodOf(const QString& text);

} // namespace tarno::cli

// The data commands: a new database, a lab file into impdat, substrates and treatments, and a
// treatment's CNP record, each through the class its window calls.
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/console.h"
#include "core/errors.h"
#include "data/csvreader.h"
#include "data/impdatloader.h"
#include "data/substrateeditor.h"
#include "data/treatmentstore.h"
#include "db/datamodule.h"
#include "db/designtables.h"
#include "db/experimentdatabase.h"
#include "results/cnprecord.h"

#include <QFile>
#include <QSqlRecord>
#include <QTemporaryDir>

namespace tarno::cli {

// Creates the database file named by the first argument. "-" is turned away as a usage error
// before createExperimentDatabase is called; a failure of that call returns false with its reason
// in `why`, which goes on to the user in the Error.
int createDatabase(const QCommandLineParser&, const QStringList& args)
{
    // Elsewhere "-" is standard input or output; a database cannot be either.
    if (args.at(0) == STANDARD_STREAM)
        throw UsageError(QStringLiteral("DB: \"-\" names no file; a database cannot be created "
                                        "on standard output, give a file name"));
    QString why;
    if (!createExperimentDatabase(args.at(0), &why))
        throw Error(QStringLiteral("cannot create %1: %2").arg(shown(args.at(0)), why));
    return Done;
}

// Loads a lab file, or standard input when the path is "-", through one ImpdatLoader. Either
// branch fills the same FileImport, so the reporting below does not depend on the source. Nothing
// goes to standard output: the result is told through note() and so disappears under --quiet.
int importFile(const QCommandLineParser& parser, const QStringList& args)
{
    const QLocale locale = localeOption(parser);
    auto module = openDatabaseToWrite(args.at(0));
    const QString path = args.at(1);
    ImpdatLoader loader(*module, locale);
    ImpdatLoader::FileImport done;
    if (path == STANDARD_STREAM) {
        // Read as a file is, with the same limits: an endless stream is refused, not copied.
        QFile in;
        // Opened on a handle that already exists, the QFile does not own it: its destructor leaves
        // stdin open.
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw Error(QStringLiteral("cannot read standard input: %1").arg(in.errorString()));
        // Stands in for a path, both for the reader and for the import.
        const QString name = QStringLiteral("standard input");
        done = loader.importText(CsvReader::readDevice(in, name), name);
    } else {
        done = loader.importFile(path);
    }
    // Without the check, an import that has nothing to remark would print the bare " import: "
    // prefix.
    if (!done.note.isEmpty())
        note(PROGRAM + QStringLiteral(" import: ") + done.note);
    // The column names are put in last, so a "%1" within a name is not taken for a placeholder.
    note(QStringLiteral("%1 rows imported into impdat; columns: %2")
             .arg(done.rows)
             .arg(done.columns.join(QStringLiteral(", "))));
    return Done;
}

// Stores a substrate from its options. The values travel as typed text until SubstrateValues::read
// turns them into values under the chosen locale. Only the new id is written to standard output,
// so a script can capture it and use it.
int addSubstrate(const QCommandLineParser& parser, const QStringList& args)
{
    const QLocale locale = localeOption(parser);
    auto module = openDatabaseToWrite(args.at(0));
    // The fields are filled by position and each one from a string, so swapping two lines here
    // could compile and store values under the wrong heading.
    const SubstrateInput input{QStringLiteral("0"),
                               parser.value(QStringLiteral("name")),
                               parser.value(QStringLiteral("dm")),
                               parser.value(QStringLiteral("c-dm")),
                               parser.value(QStringLiteral("cn")),
                               parser.value(QStringLiteral("cp"))};
    const qint64 id = SubstrateEditor(*module).add(SubstrateValues::read(input, locale));
    out(QString::number(id));
    return Done;
}

// Opens the database with openDatabase rather than openDatabaseToWrite, as the listing changes
// nothing.
int listSubstrates(const QCommandLineParser& parser, const QStringList& args)
{
    const QString format = formatOf(parser);
    auto module = openDatabase(args.at(0));
    printListing(listingOf(QStringLiteral("substrates"), module->subst_lst), format);
    return Done;
}

// Stores a treatment in three steps: the substrate text is resolved to a stored substrate, the
// options are gathered as text, and TreatmentStore imports the series. An unknown substrate ends
// the command before the import begins.
int addTreatment(const QCommandLineParser& parser, const QStringList& args)
{
    auto module = openDatabaseToWrite(args.at(0));
    TreatmentStore store(*module);
    const QString substrate = parser.value(QStringLiteral("substrate"));
    const auto found = store.findSubstrate(substrate);
    if (!found)
        throw Error(QStringLiteral("the database has no substrate \"%1\" (see %2 substrate list)")
                        .arg(substrate, PROGRAM));
    // The first --column is the treatment's series; further ones are its replicate jars.
    const QStringList columns = parser.values(QStringLiteral("column"));
    // first() needs a non-empty list, so --column must have a value by the time this runs.
    const QString column = columns.first();
    // The long name falls back to the column only when --long-name is absent; one given as empty
    // text is passed on empty.
    TreatmentInput input{parser.value(QStringLiteral("time-column")),
                         column,
                         parser.value(QStringLiteral("max-time")),
                         parser.isSet(QStringLiteral("long-name"))
                             ? parser.value(QStringLiteral("long-name"))
                             : column,
                         parser.value(QStringLiteral("temp")),
                         parser.value(QStringLiteral("clay")),
                         parser.value(QStringLiteral("silt")),
                         parser.value(QStringLiteral("soc")),
                         QString::number(found->first),
                         found->second};
    input.experiment = parser.value(QStringLiteral("experiment"));
    // With columns A, B and C, A is the series and B and C go here; with A alone the list is
    // empty.
    input.replicateColumns = columns.mid(1);
    const SeriesStatus report = store.importTreatment(input);
    note(report.statusText().trimmed());
    // The status goes to standard error and the id alone to standard output, which keeps the id
    // easy to capture.
    out(QString::number(report.id));
    return Done;
}

// Deletes one treatment. The id is parsed before the database is opened, so "12x", empty text or a
// number too large for 64 bits is refused without touching the file.
int deleteTreatment(const QCommandLineParser&, const QStringList& args)
{
    bool ok = false;
    const qint64 id = args.at(1).toLongLong(&ok);
    if (!ok)
        throw UsageError(QStringLiteral("ID: \"%1\" is not a treatment id").arg(args.at(1)));
    auto module = openDatabaseToWrite(args.at(0));
    TreatmentStore store(*module);
    // An id with no record ends in an Error here, so deleteTreatment is called only for a
    // treatment that was found.
    if (store.treatment(id).isEmpty())
        throw Error(QStringLiteral("the database has no treatment %1").arg(id));
    store.deleteTreatment(id);
    return Done;
}

int listTreatments(const QCommandLineParser& parser, const QStringList& args)
{
    const QString format = formatOf(parser);
    auto module = openDatabase(args.at(0));
    Listing listing = listingOf(QStringLiteral("treatments"), module->treatment_liste);
    // The treatment window's list, and the setting a fit reads: temperature, soil, substrate
    // and the jars' columns (the treatment's own column alone when it has one jar).
    listing.columns << QStringLiteral("temperature") << QStringLiteral("clay")
                    << QStringLiteral("silt") << QStringLiteral("soc")
                    << QStringLiteral("substrate") << QStringLiteral("columns");
    const TreatmentStore store(*module);
    // The rows are taken by reference because the extra cells are appended to the listing itself.
    for (QVariantList& row : listing.rows) {
        const int id = row.value(0).toInt();
        const QSqlRecord treatment = store.treatment(id);
        QStringList columns = replicateColumns(*module, id);
        if (columns.isEmpty())
            columns << treatment.value(QStringLiteral("trtmnt")).toString();
        // Six cells in the order of the six columns added above; a change to one list needs the
        // same change in the other. A substrate without a name gives an empty cell. `columns` goes
        // in as a single cell holding a list: jars A and B print as "A; B" in the table and as an
        // array in the JSON.
        row << treatment.value(QStringLiteral("ink_temp"))
            << treatment.value(QStringLiteral("clay")) << treatment.value(QStringLiteral("silt"))
            << treatment.value(QStringLiteral("soc_soil"))
            << store.substrateName(treatment.value(QStringLiteral("substrat_id")))
                   .value_or(QString())
            << columns;
    }
    printListing(listing, format);
    return Done;
}

// Writes a treatment's CNP record to a file, or to standard output when --out is "-". The id is
// read as an int here, so a number beyond that range is refused as no treatment id.
int exportCnp(const QCommandLineParser& parser, const QStringList& args)
{
    bool ok = false;
    const int id = args.at(1).toInt(&ok);
    if (!ok)
        throw UsageError(QStringLiteral("ID: \"%1\" is not a treatment id").arg(args.at(1)));
    auto module = openDatabase(args.at(0));
    if (TreatmentStore(*module).treatment(id).isEmpty())
        throw Error(QStringLiteral("the database has no treatment %1").arg(id));
    const QString target = parser.value(QStringLiteral("out"));
    if (target != STANDARD_STREAM) {
        // save() returns the file it wrote, and that name is reported rather than the one asked
        // for.
        const QString file = CnpRecord::save(*module, id, folderOf(args.at(0)), target);
        note(QStringLiteral("cnp-record saved: ") + file);
        return Done;
    }
    // The record is written as the window saves it, then passed on byte for byte.
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        throw Error(QStringLiteral("no temporary folder: %1").arg(scratch.errorString()));
    // Declared after `scratch`, so it is destroyed first: the file is closed before the temporary
    // folder is removed with its contents.
    QFile saved(CnpRecord::save(*module, id, scratch.path() + QLatin1Char('/'),
                                scratch.filePath(QStringLiteral("record.csv"))));
    if (!saved.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(saved.fileName(), saved.errorString()));
    // outRaw() adds no line end, which out() would.
    outRaw(saved.readAll());
    return Done;
}

} // namespace tarno::cli

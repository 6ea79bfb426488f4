// The command table of tarno-cli: every subcommand's words, arguments, options with their help
// texts and defaults, and the function that runs it.
#include "cli/command.h"
#include "engine/fit.h"

namespace tarno::cli {

namespace {

// Describes each command as a Command value: its words, summary, arguments, options, required
// options, the function to run and, for treatment add, the option that may be repeated. One small
// function builds each entry, and commands() gathers them in a list on its first call and hands
// out that same list afterwards. Nothing here reads a command line: runCommand() feeds an entry to
// a QCommandLineParser, enforces the argument counts, required options and single values, then
// calls the entry's function. What a value may contain is not checked in the table.
QCommandLineOption option(const QString& name, const QString& description,
                          const QString& valueName = {}, const QString& defaultValue = {})
{
    // An empty value name makes a flag: it takes no value, and the command asks for it with
    // isSet().
    QCommandLineOption o(name, description, valueName);
    // Without a default, the parser gives an empty string for an option that was not given, and
    // the command's function has to supply the fallback. With one, value() gives the default,
    // while isSet() still tells whether the user wrote the option.
    if (!defaultValue.isEmpty())
        o.setDefaultValue(defaultValue);
    return o;
}

// Shared by the two list commands and results, so that they offer the same formats; fit-group
// describes its own because its formats hold different things.
QCommandLineOption formatOption()
{
    // "table|csv|json" is only the label the help shows behind the option. QCommandLineParser
    // takes any text as the value, so a wrong format can only be refused where the value is read.
    // The default stands in the help text and as the last argument, and both must change together.
    return option(QStringLiteral("format"), QStringLiteral("table, csv or json (default table)."),
                  QStringLiteral("table|csv|json"), QStringLiteral("table"));
}

// The first argument of the entries other than create and merge, which describe theirs themselves.
// It is constructed during program start and copied by commands(), so commands() must not be
// called from the initialiser of a global in another file, where DB may not exist yet.
const Positional DB = {QStringLiteral("DB"), QStringLiteral("The experiment database.")};

// Takes exactly one argument; the shared DB is not used because its description speaks of an
// existing experiment database, and this file must not exist.
Command createCommand()
{
    // The fields are filled by position, so the two empty braces are needed: they stand for no
    // options and no required options. --help and --quiet still work, since runCommand() adds them
    // for each entry; an entry must not declare those names itself.
    return {
        QStringLiteral("create"),
        QStringLiteral("Creates a new experiment database from the template."),
        {{QStringLiteral("DB"), QStringLiteral("The database file to create; it must not exist.")}},
        {},
        {},
        createDatabase};
}

// Both arguments must be given, the database first. Qt's parser counts a lone - as an argument,
// not as an option, which lets it stand for standard input.
Command importCommand()
{
    // locale gets no default value, because the fallback depends on the system the program runs
    // on; the parser returns an empty string when the option is absent.
    return {
        QStringLiteral("import"),
        QStringLiteral("Fills the working table impdat from a lab file, every column of the file "
                       "as the import window loads it."),
        {DB,
         {QStringLiteral("FILE"),
          QStringLiteral("The lab file: ';'-separated, a header line; - reads standard input.")}},
        {option(QStringLiteral("locale"),
                QStringLiteral("The number format of the file, such as de_DE or C (default: the "
                               "system's)."),
                QStringLiteral("name"))},
        {},
        importFile};
}

// Each option but locale is required, so runCommand() reports a missing one before addSubstrate is
// called. The check follows the order of the required list: with dm and cn both absent, the
// message is "--dm is required".
Command substrateAddCommand()
{
    // The names in the required list must match the option names letter for letter. isSet() is
    // false for a name that no option has, so a misspelt one would make the command refuse each
    // command line.
    return {QStringLiteral("substrate add"),
            QStringLiteral("Adds a substrate and prints its id."),
            {DB},
            {option(QStringLiteral("name"), QStringLiteral("The substrate's name."),
                    QStringLiteral("N")),
             option(QStringLiteral("dm"), QStringLiteral("Dry-matter content (%)."),
                    QStringLiteral("X")),
             option(QStringLiteral("c-dm"), QStringLiteral("Carbon in the dry matter (%)."),
                    QStringLiteral("X")),
             option(QStringLiteral("cn"), QStringLiteral("C/N ratio."), QStringLiteral("X")),
             option(QStringLiteral("cp"), QStringLiteral("C/P ratio."), QStringLiteral("X")),
             option(QStringLiteral("locale"),
                    QStringLiteral("The number format of the values (default: the system's)."),
                    QStringLiteral("name"))},
            {QStringLiteral("name"), QStringLiteral("dm"), QStringLiteral("c-dm"),
             QStringLiteral("cn"), QStringLiteral("cp")},
            addSubstrate};
}

// Complete with the database alone: "substrate list x.db" leaves format at its default, table.
Command substrateListCommand()
{
    return {QStringLiteral("substrate list"),
            QStringLiteral("Lists the substrates."),
            {DB},
            {formatOption()},
            {},
            listSubstrates};
}

// The only entry that fills the last field, the repeatable options. Without column in it,
// runCommand() would refuse "--column A --column B" with "--column was given 2 times; it takes one
// value". values() keeps the order of the command line, which matters because the first column is
// the treatment's series.
Command treatmentAddCommand()
{
    // time-column, max-time and experiment carry their defaults as text, and the same values stand
    // in their help. long-name has no default value because its fallback, the column's name, is
    // known only once the command line is read. A negative temperature can be written as "--temp
    // -5": an option that takes a value consumes the next word even when it begins with a dash.
    return {QStringLiteral("treatment add"),
            QStringLiteral("Defines a treatment from a column of impdat and prints its id."),
            {DB},
            {option(QStringLiteral("column"),
                    QStringLiteral("The treatment's column in impdat. Given again for each further "
                                   "replicate jar (--column A --column B --column C); the first is "
                                   "the treatment's series."),
                    QStringLiteral("COL")),
             option(QStringLiteral("substrate"), QStringLiteral("The substrate, by id or by name."),
                    QStringLiteral("NAME_OR_ID")),
             option(QStringLiteral("temp"), QStringLiteral("Incubation temperature (°C)."),
                    QStringLiteral("T")),
             option(QStringLiteral("clay"), QStringLiteral("Soil clay (%)."), QStringLiteral("X")),
             option(QStringLiteral("silt"), QStringLiteral("Soil silt (%)."), QStringLiteral("X")),
             option(QStringLiteral("soc"), QStringLiteral("Soil organic carbon (%)."),
                    QStringLiteral("X")),
             option(QStringLiteral("time-column"),
                    QStringLiteral("The time column in impdat (default time_d)."),
                    QStringLiteral("name"), QStringLiteral("time_d")),
             option(QStringLiteral("max-time"),
                    QStringLiteral("The longest time to use, days (default 200)."),
                    QStringLiteral("D"), QStringLiteral("200")),
             option(QStringLiteral("long-name"),
                    QStringLiteral("A description (default: the column's name)."),
                    QStringLiteral("TEXT")),
             option(QStringLiteral("experiment"),
                    QStringLiteral("The experiment it belongs to (default experiment)."),
                    QStringLiteral("TEXT"), QStringLiteral("experiment"))},
            {QStringLiteral("column"), QStringLiteral("substrate"), QStringLiteral("temp"),
             QStringLiteral("clay"), QStringLiteral("silt"), QStringLiteral("soc")},
            addTreatment,
            {QStringLiteral("column")}};
}

// Needs the database and the id; with the database alone runCommand() answers "expects DB ID, got
// 1 arguments" and deleteTreatment is not called.
Command treatmentDeleteCommand()
{
    // The id reaches deleteTreatment as the text the user typed; the table does not require it to
    // be a number.
    return {QStringLiteral("treatment delete"),
            QStringLiteral("Deletes a treatment with its observations and every result of it."),
            {DB, {QStringLiteral("ID"), QStringLiteral("The treatment's id.")}},
            {},
            {},
            deleteTreatment};
}

// The treatments' counterpart of substrate list, with the same argument and format option, so a
// script can read both lists the same way.
Command treatmentListCommand()
{
    return {QStringLiteral("treatment list"),
            QStringLiteral("Lists the treatments."),
            {DB},
            {formatOption()},
            {},
            listTreatments};
}

// No option is required: "fit x.db" takes all models and treatments with the native engine. The
// table cannot say that one option excludes or needs another, such as bootstrap with another
// interval method or r-home without --engine r; runCommand() sees only missing and repeated
// options, so combinations are a matter for fit.
Command fitCommand()
{
    // starts and bootstrap take the number in their help from a default-constructed
    // engine::FitOptions, so the text follows the engine. They set no default value, and the
    // parser returns an empty string when they are absent. In mcmc the inserted number is the
    // count of chains; its own default is the "0" at the end. For shard the help means that 2/3 of
    // a run of seven fits is the 2nd and the 5th. no-wait, resume and verbose have no value name
    // and are therefore flags.
    return {
        QStringLiteral("fit"),
        QStringLiteral("Fits every chosen model to every chosen treatment and stores the results "
                       "as the fitting window does."),
        {DB},
        {option(QStringLiteral("models"),
                QStringLiteral("all, or model codes such as ICBM,CNP (default all)."),
                QStringLiteral("list"), QStringLiteral("all")),
         option(QStringLiteral("treatments"),
                QStringLiteral("all, or treatment ids such as 1,3-5 (default all)."),
                QStringLiteral("list"), QStringLiteral("all")),
         option(QStringLiteral("engine"), QStringLiteral("native (built in, the default) or r."),
                QStringLiteral("native|r"), QStringLiteral("native")),
         option(QStringLiteral("jobs"),
                QStringLiteral("Threads of the native engine; 0, the default, is one per "
                               "processor this process may use (its CPU affinity)."),
                QStringLiteral("N"), QStringLiteral("0")),
         option(QStringLiteral("t-max"),
                QStringLiteral("The latest observation time to fit, days (default 999)."),
                QStringLiteral("days"), QStringLiteral("999")),
         option(QStringLiteral("shard"),
                QStringLiteral("Fit only part K of N: every N-th fit of the run's order, from "
                               "the K-th."),
                QStringLiteral("K/N")),
         option(QStringLiteral("starts"),
                QStringLiteral("Multi-start: starts besides the model's own (native engine; "
                               "default %1, 0 fits from the model's start alone).")
                    .arg(engine::FitOptions{}.starts),
                QStringLiteral("K")),
         option(QStringLiteral("intervals"),
                QStringLiteral("How the 95 % intervals of the parameters and PHUM are made "
                               "(native engine): profile, the profile likelihood (the "
                               "default); bootstrap, the wild bootstrap with --bootstrap "
                               "refits; none."),
                QStringLiteral("method"), QStringLiteral("profile")),
         option(QStringLiteral("bootstrap"),
                QStringLiteral("Bootstrap refits for --intervals bootstrap (native engine; "
                               "default %1, 0 computes no intervals).")
                    .arg(engine::FitOptions{}.bootstrap),
                QStringLiteral("B")),
         option(QStringLiteral("mcmc"),
                QStringLiteral("Draw the posterior by MCMC besides the fit: N draws per chain "
                               "after burn-in, %1 chains (native engine; default 0, no "
                               "posterior).")
                    .arg(engine::FitOptions{}.mcmcChains),
                QStringLiteral("N"), QStringLiteral("0")),
         option(QStringLiteral("r-home"),
                QStringLiteral("R's folder for --engine r (default: R found on this machine)."),
                QStringLiteral("folder")),
         option(QStringLiteral("no-wait"),
                QStringLiteral("Refuse at once, rather than wait, when another program is "
                               "fitting the database.")),
         option(QStringLiteral("resume"),
                QStringLiteral("Continue the database's last run that was cut off, with its "
                               "recorded engine, options and part: fit only the pairs whose "
                               "fit has not ended (the options above but --jobs and --no-wait "
                               "are taken from the record).")),
         option(QStringLiteral("logs"),
                QStringLiteral("Which fits keep their log file in the folder out beside the "
                               "database: all, failed (the default: a run of 100,000 fits would "
                               "otherwise leave 100,000 files) or none. The fitting window "
                               "keeps every log."),
                QStringLiteral("all|failed|none"), QStringLiteral("failed")),
         option(QStringLiteral("verbose"),
                QStringLiteral("Write the fitting window's lines (its folder, treatment, model "
                               "and report lines) to standard error besides the progress."))},
        {},
        fit};
}

// Without --treatment the parser returns an empty string, not a word such as "all", and that
// absence stands for every treatment with results.
Command resultsCommand()
{
    // Uses the shared format option although its JSON holds more than the other two formats; the
    // summary is where the user learns of it.
    return {QStringLiteral("results"),
            QStringLiteral("Prints the results: every model's statistics, parameters and fit "
                           "quality, and the means of PHUM; as JSON also the joint fits "
                           "(fit-group)."),
            {DB},
            {option(QStringLiteral("treatment"),
                    QStringLiteral("Only this treatment (default: every treatment with results)."),
                    QStringLiteral("ID")),
             formatOption()},
            {},
            results};
}

// Unlike export-cnp, which has a fallback file name, this command makes --out required, so the
// user always says where the PDF goes.
Command reportCommand()
{
    // "--out -" works because the parser takes the word after an option with a value as it is,
    // even a lone dash. The default "all" of treatments reads in the help as every treatment with
    // results, so the word is narrower here than in fit.
    return {QStringLiteral("report"),
            QStringLiteral("Writes the experiment report as an A4 PDF: a summary page of every "
                           "treatment and model, then a page per treatment with its curves, "
                           "residuals and comparison table. Progress goes to standard error."),
            {DB},
            {option(QStringLiteral("out"),
                    QStringLiteral("The PDF file to write; - writes it to standard output."),
                    QStringLiteral("FILE.pdf")),
             option(QStringLiteral("treatments"),
                    QStringLiteral("all, or treatment ids such as 1,3-5 (default: every treatment "
                                   "with results)."),
                    QStringLiteral("list"), QStringLiteral("all"))},
            {QStringLiteral("out")},
            writeReport};
}

// Fits treatments together, so the choice of them has to be made by the user: treatments is
// required and has no default "all", unlike in fit. models does default to all.
Command fitGroupCommand()
{
    // In the q10 mode of the help, the fitted factor is 1 at 20 °C, since the exponent is 0 there;
    // with Q10 = 2 it is 2 at 30 °C and 0.5 at 10 °C. The 16 for starts is written into the text,
    // whereas the number for bootstrap comes from engine::FitOptions; neither option sets a
    // default value. format is declared here and not through formatOption() because its help
    // explains what each format holds for joint fits.
    return {QStringLiteral("fit-group"),
            QStringLiteral("Fits one parameter set of each model to several treatments at once "
                           "(such as one soil at several temperatures) with the built-in engine, "
                           "and stores the joint fits."),
            {DB},
            {option(QStringLiteral("treatments"),
                    QStringLiteral("The treatments fitted together, such as 1-5."),
                    QStringLiteral("list")),
             option(QStringLiteral("models"),
                    QStringLiteral("all, or model codes such as CTOOL,CNP (default all)."),
                    QStringLiteral("list"), QStringLiteral("all")),
             option(QStringLiteral("temperature"),
                    QStringLiteral("model: each model's own temperature factor; q10: its factor at "
                                   "20 °C times a fitted Q10^((T - 20)/10); both (default model)."),
                    QStringLiteral("model|q10|both"), QStringLiteral("model")),
             option(QStringLiteral("t-max"),
                    QStringLiteral("The latest observation time to fit, days (default 999)."),
                    QStringLiteral("days"), QStringLiteral("999")),
             option(QStringLiteral("starts"),
                    QStringLiteral("Multi-start: starts besides the model's own (default 16)."),
                    QStringLiteral("K")),
             option(QStringLiteral("intervals"),
                    QStringLiteral("How the 95 % intervals of the joint parameters are made: "
                                   "profile, the profile likelihood (the default); bootstrap, "
                                   "residuals drawn within each treatment, --bootstrap refits; "
                                   "none."),
                    QStringLiteral("method"), QStringLiteral("profile")),
             option(QStringLiteral("bootstrap"),
                    QStringLiteral("Bootstrap refits for --intervals bootstrap (default %1).")
                        .arg(engine::FitOptions{}.bootstrap),
                    QStringLiteral("B")),
             option(QStringLiteral("format"),
                    QStringLiteral("table: a line per joint fit with its RSS, n, AIC, AICc, "
                                   "Q10 and flags (the default); csv: a line per joint fit and "
                                   "treatment with what json gives; json: the group with the "
                                   "fits of this run as stored, as results --format json gives "
                                   "the groups. The group's id goes to standard error."),
                    QStringLiteral("table|csv|json"), QStringLiteral("table")),
             option(QStringLiteral("jobs"),
                    QStringLiteral("Threads fitting the models and modes at once; 0, the "
                                   "default, is one per processor this process may use, as for "
                                   "fit."),
                    QStringLiteral("N"), QStringLiteral("0")),
             option(QStringLiteral("no-wait"),
                    QStringLiteral("Refuse at once, rather than wait, when another program is "
                                   "fitting the database."))},
            {QStringLiteral("treatments")},
            fitGroup};
}

// Both arguments are needed, but out is optional: its fallback is built from the treatment's long
// name and the database's folder, which the table cannot know, so no default value is set.
Command exportCnpCommand()
{
    // The angle brackets in the help mark a part to be filled in and are not typed by the user.
    return {QStringLiteral("export-cnp"),
            QStringLiteral("Saves a treatment's CNP record as the results window does."),
            {DB, {QStringLiteral("ID"), QStringLiteral("The treatment's id.")}},
            {option(QStringLiteral("out"),
                    QStringLiteral("The file to write (default: <long name>.csv beside the "
                                   "database); - writes standard output."),
                    QStringLiteral("FILE"))},
            {},
            exportCnp};
}

// The true behind IN_DB marks it as repeated, so the command takes one target and one or more
// copies: two arguments at least. runCommand() looks for this mark on the last argument only, so a
// repeated one must stay last.
Command mergeCommand()
{
    // Order matters: the first database is the one merged into, the others are the copies. partial
    // and no-wait are flags and off unless given.
    return {
        QStringLiteral("merge"),
        QStringLiteral("Copies into OUT_DB the fit results of copies of it that fitted parts of "
                       "a run (fit --shard), in one transaction."),
        {{QStringLiteral("OUT_DB"), QStringLiteral("The database to merge into.")},
         {QStringLiteral("IN_DB"), QStringLiteral("The copies that fitted parts."), true}},
        {option(QStringLiteral("partial"),
                QStringLiteral("Merge the pairs that were fitted even when a part's run did "
                               "not complete or a part of the run is absent, and list the "
                               "missing pairs on standard error.")),
         option(QStringLiteral("no-wait"),
                QStringLiteral("Refuse at once, rather than wait, when another program is "
                               "fitting OUT_DB."))},
        {},
        merge};
}

} // namespace

// The one list that dispatch, the general help and commandNames() walk through. A new command
// needs its builder added here, or it can neither be run nor listed. The list is static, so the
// references handed out stay valid while the program runs.
const QList<Command>& commands()
{
    // The order here is the order in the help. It is also the order in which names are compared,
    // which has no effect as long as no name is the beginning, word by word, of another.
    static const QList<Command> list = {
        createCommand(),        importCommand(),       substrateAddCommand(),
        substrateListCommand(), treatmentAddCommand(), treatmentDeleteCommand(),
        treatmentListCommand(), fitCommand(),          resultsCommand(),
        reportCommand(),        fitGroupCommand(),     exportCnpCommand(),
        mergeCommand(),
    };
    return list;
}

} // namespace tarno::cli

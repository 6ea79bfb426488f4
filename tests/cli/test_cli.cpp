// tarno-cli run as a user runs it: the whole road from a lab file to results and the CNP record,
// checked against what the windows store for the same lab file; parts of a run merged back;
// the refusals with their exit codes and an unchanged database; and every command's help.
#include "core/appcontext.h"
#include "core/cpucount.h"
#include "db/datamodule.h"
#include "db/owntables.h"
#include "db/runlock.h"
#include "engine/fit.h"
#include "gui/comparetab.h"
#include "gui/datimp.h"
#include "gui/fittinglists.h"
#include "gui/tform25.h"
#include "gui/tform3.h"
#include "gui/tform4.h"
#include "gui/tform5.h"
#include "guitestutil.h"
#include "pdfutil.h"
#include "results/modelcomparison.h"
#include "results/resultsreader.h"
#include "testutil.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <unistd.h>

using namespace tarno;

namespace {

// The lab file of the windows' end-to-end road: cumulative CO2-C released, in units of which
// the added carbon holds 100.
const QList<double> TIMES = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42};
// Each inner list belongs to the entry of COLUMNS at the same position and must be as long as
// TIMES, because labFile() reads it with the index of the time. The twelve values a column are
// also what the expected "12 rows imported" and "12 observations copied" texts count, so a changed
// length has to be followed there too.
const QList<QList<double>> SERIES = {
    {0, 9.1, 16.4, 22.3, 27.2, 33.7, 38.9, 42.8, 46.9, 49.4, 51.3, 52.9},
    {0, 5.2, 9.8, 13.5, 18.9, 23.0, 27.4, 31.6, 36.2, 39.1, 41.0, 42.3},
    {0, 12.5, 20.1, 25.7, 31.0, 35.2, 38.8, 41.5, 44.0, 45.6, 46.7, 47.5}};
// The order fixes the treatment ids: initTestCase() adds one treatment per entry to an empty
// database, so position i becomes id i + 1. Tests speak of treatments 1, 2 and 3 on that ground.
const QStringList COLUMNS = {"T1", "T2", "T3"};
// The first name carries a slash and a degree sign on purpose of the record's file name: the slash
// cannot stand in one, and the tests expect "loam_wheat straw, 20 °C.csv". It also shows whether
// non-ASCII text comes through the child's output.
const QStringList LONG_NAMES = {"loam/wheat straw, 20 °C", "sand with straw", "clay with straw"};
// This is not the order in which a run fits them. For each treatment ICBM comes before CNP,
// whatever order --models names, which is why the expected lines index this list backwards.
const QStringList MODELS = {"CNP", "ICBM"};
const QString SUBSTRATE = "wheat straw";

/// Every command and what its help must list, in the overview's order.
const QList<std::pair<QString, QStringList>> HELP = {
    {"create", {"DB"}},
    {"import", {"DB", "FILE", "--locale"}},
    {"substrate add", {"DB", "--name", "--dm", "--c-dm", "--cn", "--cp", "--locale"}},
    {"substrate list", {"DB", "--format"}},
    {"treatment add",
     {"DB", "--column", "--substrate", "--temp", "--clay", "--silt", "--soc", "--time-column",
      "--max-time", "--long-name", "--experiment"}},
    {"treatment delete", {"DB", "ID"}},
    {"treatment list", {"DB", "--format"}},
    {"fit",
     {"DB", "--models", "--treatments", "--engine", "--jobs", "--t-max", "--shard", "--starts",
      "--intervals", "--bootstrap", "--mcmc", "--r-home", "--no-wait", "--logs", "--verbose"}},
    {"results", {"DB", "--treatment", "--format"}},
    {"report", {"DB", "--out", "--treatments"}},
    {"fit-group",
     {"DB", "--treatments", "--models", "--temperature", "--t-max", "--starts", "--bootstrap",
      "--format", "--jobs", "--no-wait"}},
    {"export-cnp", {"DB", "ID", "--out"}},
    {"merge", {"OUT_DB", "IN_DB"}},
};

// What is left of a tarno-cli process once it has ended. A code of -1 stands for a process that
// did not start, did not end in time or did not exit normally, so a comparison with the expected
// 0, 1 or 2 fails in those cases without a check of their own.
struct Run
{
    int code = -1;
    QString out;
    QString err;
    // Empty parts are dropped so that the final newline does not count as a line. A test that
    // compares the number of lines therefore does not notice blank ones.
    QStringList errLines() const { return err.split('\n', Qt::SkipEmptyParts); }
};

/// Starts tarno-cli in `folder`.
void startCli(QProcess& process, const QStringList& arguments, const QString& folder)
{
    // The tests name databases and output files relative to this folder, so it must exist before
    // the start; copyPrepared() or mkpath() makes it.
    process.setWorkingDirectory(folder);
    // setProcessEnvironment() replaces the child's whole environment. It therefore begins as a
    // copy of this process's own, in which one variable is changed; a fresh object would leave the
    // child without PATH and the rest.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The system's number format is the default; the road names its own.
    env.insert("LC_ALL", "C");
    process.setProcessEnvironment(env);
    // Returns without waiting, so the caller can watch, kill or overlap the process before it
    // hands it to ended() or waits for it itself.
    process.start(TARNO_CLI, arguments);
}

/// Waits for a tarno-cli started by startCli() to end.
Run ended(QProcess& process)
{
    // Returned unchanged by the early exits below, so its code of -1 marks the failure.
    Run run;
    // waitForStarted() is false for a process that has already ended, as a short run may have.
    if (process.state() == QProcess::Starting && !process.waitForStarted(30000))
        return run;
    // A process that never started is also NotRunning, and QProcess reports a normal exit with
    // code 0 for it. Without this test a missing program would look like a success.
    if (process.error() == QProcess::FailedToStart)
        return run;
    // The state has to be asked first: a process that is known to have ended has already sent
    // finished(), and a spy made afterwards would wait out its five minutes. While the state still
    // says running, the signal is yet to come, because QProcess notices the end only when events
    // are handled or one of its waiting calls runs.
    if (process.state() != QProcess::NotRunning) {
        QSignalSpy finished(&process, &QProcess::finished);
        if (!finished.wait(300000))
            return run;
    }
    // A process killed by a signal has no exit code of its own, so it is given -1 and cannot be
    // taken for a run that ended with 0.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Reading empties the process's buffers: what a test has taken from standard output before
    // calling ended() is not in `out`. The bytes are decoded as UTF-8 although the child runs with
    // LC_ALL=C, since the long names hold a degree sign. Binary output must be read from the
    // process directly, as the tests of the PDF and of the record do.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

/// Runs tarno-cli in `folder` and waits for its end.
Run cli(const QStringList& arguments, const QString& folder)
{
    // The process lives only in this call. If ended() gives up on it, the destructor of QProcess
    // kills it, so no run is left behind to hold a database for later tests.
    QProcess process;
    startCli(process, arguments, folder);
    return ended(process);
}

/// Every row of every per-pair table of the pair (id, model), in rowid order; the time of a
/// fit is left out, since it is no part of the fit's results.
QList<QVariantList> pairRows(const QString& path, int id, const QString& model)
{
    // Rows of all the tables go into one list, so that a single sameRows() call decides whether a
    // pair as a whole is in one state or another.
    QList<QVariantList> rows;
    TDataModule1 module;
    module.setDatabaseFile(path);
    // The list of tables comes from the program itself, so a per-pair table added there is covered
    // here without a change.
    for (const QString& table : OwnTables::perPairTables()) {
        if (!tableExists(module, table))
            continue;
        // The table's name cannot be bound as a parameter and is joined into the text; the pair's
        // id and model are bound.
        QSqlQuery q = module.query("select * from " + table +
                                       " where id = :id and model = :model order by rowid",
                                   {{"id", id}, {"model", model}});
        while (q.next()) {
            // The table's name leads each row. Without it, rows of two tables with equal values
            // could stand in for each other, and a difference would not show where it belongs.
            QVariantList row{table};
            for (int c = 0; c < q.record().count(); ++c)
                if (q.record().fieldName(c) != "fitted_at")
                    row << q.value(c);
            rows << row;
        }
    }
    return rows;
}

/// Makes the state a writer leaves when it is killed within a write: a copy of `path` and its
/// journal taken while a transaction that adds many observations of treatment 7 is open.
void cutWrite(const QString& path, const QString& copy)
{
    // The state is copied while the writer is still at work, not made by killing a process, so the
    // outcome does not depend on timing. The copy has to be taken before the transaction ends,
    // because its end takes the journal away.
    TDataModule1 writer;
    writer.setDatabaseFile(path);
    // With room for just two pages SQLite cannot hold the change in memory and has to write
    // altered pages into the database file before the commit. The copied file then really holds
    // parts of the unfinished write, which the journal is needed to undo.
    writer.exec("pragma cache_size = 2");
    TDataModule1::Transaction transaction(writer);
    // 20000 rows fill far more than the two cached pages. The prepared database has treatments 1
    // to 3 only, so any row with id 7 that is found later can come from nowhere but this write.
    writer.exec(
        "insert into master_inkres (id, time, s_ix, obsval) with recursive n(i) as "
        "(select 1 union all select i + 1 from n where i < 20000) select 7, i, 5, i from n");
    // QFile::copy() does not overwrite, and the data-driven test calls this once a row with the
    // same target.
    QFile::remove(copy);
    QFile::remove(copy + "-journal");
    // The journal must keep its name in step with the database's, "X" and "X-journal", because
    // that is how SQLite finds it when the copy is opened. If the spill has not made a journal,
    // the copy fails here and the test program stops.
    if (!QFile::copy(path, copy) || !QFile::copy(path + "-journal", copy + "-journal"))
        qFatal("cannot copy the cut write");
}

// Builds the text that both roads import: a header, then one line per time with semicolons between
// the fields. QString::number() writes a decimal point whatever the system's locale, which is why
// the imports name the locale C. The second data line, for instance, is "1;9.1;5.2;12.5".
QString labFile()
{
    QString csv = "time_d;" + COLUMNS.join(';') + "\n";
    for (int i = 0; i < TIMES.size(); ++i) {
        QStringList fields = {QString::number(TIMES.at(i))};
        for (const QList<double>& series : SERIES)
            fields << QString::number(series.at(i));
        csv += fields.join(';') + "\n";
    }
    return csv;
}

// Used to show that a refused command has left a file alone, byte for byte. A file that cannot be
// read gives a fixed text, not a hash, so a file that vanished differs from its earlier checksum.
// Two missing files compare equal, though, so a test that compares two outputs must first make
// sure that one exists.
QByteArray checksum(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(no file)";
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

/// The rows of `sql` in the database at `path`.
QList<QVariantList> rowsOf(const QString& path, const QString& sql)
{
    // Opens the file afresh in each call and so sees what is stored on disk by then, apart from
    // any connection a test holds. SQL without "order by" gives no promised order, so comparisons
    // of several rows name one in `sql`.
    TDataModule1 module;
    module.setDatabaseFile(path);
    QList<QVariantList> rows;
    for (QSqlQuery q = module.query(sql); q.next();) {
        QVariantList row;
        for (int c = 0; c < q.record().count(); ++c)
            row << q.value(c);
        rows << row;
    }
    return rows;
}

/// Whether two tables' rows agree: numbers within a relative 1e-12, everything else equal.
bool sameRows(const QList<QVariantList>& a, const QList<QVariantList>& b, QString* where)
{
    // `where` is written at the first difference and must not be null; when the rows agree it is
    // left as it was. The sizes are compared first because the loops index `b` with the positions
    // of `a`.
    if (a.size() != b.size()) {
        *where = QStringLiteral("%1 rows against %2").arg(a.size()).arg(b.size());
        return false;
    }
    for (qsizetype r = 0; r < a.size(); ++r) {
        if (a[r].size() != b[r].size()) {
            *where = QStringLiteral("row %1 has other columns").arg(r);
            return false;
        }
        for (qsizetype c = 0; c < a[r].size(); ++c) {
            const QVariant& x = a[r][c];
            const QVariant& y = b[r][c];
            bool xNumber = false;
            bool yNumber = false;
            const double xv = x.toDouble(&xNumber);
            const double yv = y.toDouble(&yNumber);
            // Null is settled before anything else: a null agrees with a null and with nothing
            // besides. Compared as text, a null and an empty string would both be "" and pass as
            // equal, and a value one road failed to store would go unnoticed.
            const bool same = x.isNull() || y.isNull() ? x.isNull() == y.isNull()
                              : xNumber && yNumber     ? test::fuzzyCompare(xv, yv, 1e-12)
                                                       : x.toString() == y.toString();
            if (!same) {
                *where = QStringLiteral("row %1, column %2: %3 against %4")
                             .arg(r)
                             .arg(c)
                             .arg(x.toString(), y.toString());
                return false;
            }
        }
    }
    return true;
}

// Sends a mouse event to the button and does not call what is connected to it, so a disabled
// button does not react, as it would not for a user.
void click(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// Picks an entry as a user does. A text that is not in the box records a failure, but QVERIFY2
// returns only from this function: the caller goes on with the box as it was.
void choose(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user. A
    // window that listens to that signal would not react to the new entry without this line.
    emit box->activated(index);
}

// Keeps the list's order, since the tests compare the lines in the order in which they came.
QStringList texts(const QListWidget* list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

/// The rows of a listing as tarno-cli prints it (`format` table or csv; the first line names the
/// columns), each as column -> text. A table's cells are read by where its header's columns
/// begin, so that an empty cell stays one; a CSV field may be quoted.
QList<QMap<QString, QString>> listingRows(const QString& text, const QString& format)
{
    // Skipping empty parts removes the end after the last newline. The header is then taken off,
    // so what remains in `lines` is data alone.
    QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    const QString header = lines.isEmpty() ? QString() : lines.takeFirst();
    // Splits one line at semicolons outside quotes. For example, the line "a;b""c";d with its
    // quotes gives the two cells a;b"c and d: the first quote opens, the doubled one yields a
    // single quote, the last one closes, and just the semicolon after it starts a new cell.
    const auto csvCells = [](const QString& line) {
        // Starts with one empty cell, so that last() is valid from the first character on and an
        // empty field at the start of a line is kept.
        QStringList cells{QString()};
        bool quoted = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            // The doubled quote has to be tested before the single one. Taken one at a time, the
            // two would close and reopen the quoted part and the quote character itself would be
            // lost.
            if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
                cells.last() += line[++i];
            else if (c == '"')
                quoted = !quoted;
            else if (c == ';' && !quoted)
                cells << QString();
            else
                cells.last() += c;
        }
        return cells;
    };
    // `starts` is filled for a table alone, with one entry per column; a CSV line is split by
    // csvCells() and needs no positions.
    QStringList columns;
    QList<qsizetype> starts;
    if (format == "csv") {
        columns = csvCells(header);
    } else {
        // Each run of characters without a space is one column, so a table's column names must not
        // hold spaces. A header "ID  trtmnt", for example, gives the starts 0 and 4, and the first
        // cell of each line is then its first four characters, trimmed.
        static const QRegularExpression word("\\S+");
        for (auto it = word.globalMatch(header); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            columns << m.captured();
            starts << m.capturedStart();
        }
    }
    QList<QMap<QString, QString>> rows;
    for (const QString& line : std::as_const(lines)) {
        QMap<QString, QString> row;
        const QStringList cells = format == "csv" ? csvCells(line) : QStringList();
        // A table's last column takes the rest of the line, which is what the length -1 asks of
        // mid(). A CSV line with too few fields gives empty cells, because value() returns an
        // empty string beyond the end.
        for (qsizetype c = 0; c < columns.size(); ++c)
            row[columns[c]] =
                format == "csv"
                    ? cells.value(c)
                    : line.mid(starts[c], c + 1 < starts.size() ? starts[c + 1] - starts[c] : -1)
                          .trimmed();
        rows << row;
    }
    return rows;
}

/// What the windows showed and stored for the road.
struct WindowRoad
{
    // Path of the database the windows filled, as test::makeDatabase() returned it. It lies in
    // m_dir, like the record's file, and so can still be read after the windows are closed.
    QString database;
    QStringList progressLines; ///< the fitting window's upper list
    QStringList reportLines;   ///< its lower list
    QString cnpRecord;         ///< the file "show as cnp-record" saved for treatment 1
};

} // namespace

// QtTest calls initTestCase() first and then the private slots in the order declared here; a slot
// ending in _data supplies the rows for the test of the same name. Tests that change a database
// work on a copy of the prepared one in a folder of their own, so they can be run singly or in
// another order.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeRoadAgreesWithTheWindows();
    void partsMergedGiveTheWholeRun();
    void windowsAndCommandLineShowTheSameResults();
    void intervalsAndPosteriorAsAsked();
    void refusals_data();
    void refusals();
    void runsAtOnceTakeTurnsAndReadersAnswer();
    void killedRefitLeavesEveryPairWhole_data();
    void killedRefitLeavesEveryPairWhole();
    void cutWriteIsUndoneByEveryCommand_data();
    void cutWriteIsUndoneByEveryCommand();
    void treatmentDeleteLeavesNoRowOfIt();
    void tamperedNumberIsRefused();
    void help_data();
    void help();
    void overviewNamesEveryCommand();
    void conventions_data();
    void conventions();
    void closedPipeNeverCutsTheRun();
    void standardStreamsForFiles();
    void jobsZeroCountsTheAllowedProcessors();
    void replicateJarsAndJointFits();
    void importReadsPipesAndRefusesEndlessInput();
    void cutPartIsRefusedMergedPartiallyAndResumed_data();
    void cutPartIsRefusedMergedPartiallyAndResumed();
    void treatmentListInEveryFormat_data();
    void treatmentListInEveryFormat();
    void fitGroupInEveryFormat_data();
    void fitGroupInEveryFormat();
    void reportToStandardOutput();
    void heldLockRefusesWithoutData_data();
    void heldLockRefusesWithoutData();
    void readOnlyDatabaseIsRefused_data();
    void readOnlyDatabaseIsRefused();
    void fitProgressAndLogsByChoice_data();
    void fitProgressAndLogsByChoice();
    void benchesAnswerHelp_data();
    void benchesAnswerHelp();

private:
    /// A copy of the prepared database with T1 at 10 and 30 °C besides 20 °C (treatments 4
    /// and 5) and the three columns as the jars of treatment 6.
    QString copyDesigned(const QString& name);
    /// The road through the windows, the native engine chosen in the fitting window.
    void goWindowRoad(const QString& folder, WindowRoad& road);
    // Returns the full path of a fresh copy of m_prepared. `name` is taken relative to m_dir and
    // may hold a subfolder, which is made when it is absent.
    QString copyPrepared(const QString& name);

    // Holds everything the tests write and is removed with its contents when the test object goes.
    QTemporaryDir m_dir;
    // Set by initTestCase() and afterwards used as the source of copies or for reading. A test
    // that wrote to it would change what the later ones start from.
    QString m_prepared; ///< a database with impdat, the substrate and the three treatments
    QString m_lab;
};

// Builds the prepared database with tarno-cli itself, so the commands create, import, substrate
// add and treatment add are checked here along with their messages. When a check fails in this
// slot QtTest runs none of the tests, which all lean on its result.
void TestCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString folder = m_dir.filePath("prepared");
    QVERIFY(QDir().mkpath(folder));
    m_lab = m_dir.filePath("lab results.csv");
    // The file's name holds a space and it lies outside the database's folder, so it is passed by
    // its full path and has to come through as one argument.
    test::writeFile(m_lab, labFile().toUtf8());

    // The first steps of the road, each printing what a script needs next.
    QCOMPARE(cli({"create", "experiment.sqlite"}, folder).code, 0);
    m_prepared = folder + "/experiment.sqlite";
    // The lab file is written with decimal points, so its locale is named and not left to the
    // environment.
    Run run = cli({"import", "experiment.sqlite", m_lab, "--locale", "C"}, folder);
    QCOMPARE(run.code, 0);
    // A summary, not data: standard error.
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QString("12 rows imported into impdat; columns: time_d, T1, T2, T3\n"));
    run = cli({"substrate", "add", "experiment.sqlite", "--name", SUBSTRATE, "--dm", "91.5",
               "--c-dm", "45", "--cn", "80", "--cp", "400", "--locale", "C"},
              folder);
    QCOMPARE(run.code, 0);
    // The id of the new substrate is the data a script goes on with, hence standard output. In a
    // new database it is 1, which the tests rely on where they name the substrate by its id.
    QCOMPARE(run.out, QString("1\n"));
    for (int i = 0; i < COLUMNS.size(); ++i) {
        // Only the column, the clay and the long name vary. Clay becomes 10, 15 and 20, so a
        // mix-up of treatments shows in the listing below. goWindowRoad() types the same numbers
        // into the windows; a value changed here must be changed there too, or the two roads no
        // longer store the same.
        run = cli({"treatment", "add", "experiment.sqlite", "--column", COLUMNS[i], "--substrate",
                   SUBSTRATE, "--temp", "20", "--clay", QString::number(10 + 5 * i), "--silt", "40",
                   "--soc", "1.3", "--max-time", "42", "--long-name", LONG_NAMES[i]},
                  folder);
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QString::number(i + 1) + "\n");
        QCOMPARE(run.err, QString("treatment %1 imported: 12 observations copied\n").arg(i + 1));
    }
    run = cli({"treatment", "list", "experiment.sqlite", "--format", "csv"}, folder);
    QCOMPARE(run.code, 0);
    // Fixes the header, the order by id and the texts of the numbers: 1.3 with a decimal point and
    // 20 without decimals. A name with a comma or a degree sign stands unquoted, since the
    // separator is the semicolon.
    QCOMPARE(run.out, QString("ID;trtmnt;long_name;temperature;clay;silt;soc;substrate;columns\n"
                              "1;T1;loam/wheat straw, 20 °C;20;10;40;1.3;wheat straw;T1\n"
                              "2;T2;sand with straw;20;15;40;1.3;wheat straw;T2\n"
                              "3;T3;clay with straw;20;20;40;1.3;wheat straw;T3\n"));
}

// Failures end the program through qFatal(): QVERIFY leaves a function with a plain return, which
// does not compile in one that has a result to give.
QString TestCli::copyPrepared(const QString& name)
{
    const QString path = m_dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QFile::copy() refuses an existing target, and data-driven tests ask for the same name in
    // each row. Removing it first also gives each row a database without the fits of the row
    // before.
    QFile::remove(path);
    if (!QFile::copy(m_prepared, path))
        qFatal("cannot copy the prepared database");
    return path;
}

// Opens the windows one after another in the order of a user's work: import, substrate,
// treatments, fitting, results. Each has its own block and is destroyed before the next is made,
// so a later window can know of the earlier steps only by what they left in the database and the
// shared state. The values typed are those initTestCase() passes to tarno-cli.
void TestCli::goWindowRoad(const QString& folder, WindowRoad& road)
{
    // Answers the dialogs from queues and collects the error messages. It is declared first so
    // that it outlives the windows, and an answer has to be queued before the click that opens its
    // dialog.
    test::ScriptedDialogs dialogs;
    road.database = test::makeDatabase(folder + "/experiment.sqlite");
    auto module = std::make_unique<TDataModule1>();
    // The windows reach the database through this global pointer, so it is set before the first of
    // them is made. It is cleared at the end, before `module` goes out of scope and the pointer
    // would lead nowhere.
    DataModule1 = module.get();
    module->setDatabaseFile(road.database);
    mainValues().databasePath = road.database;
    // The numbers typed below have decimal points. With the system's format, "91.5" could be read
    // otherwise on a machine whose locale uses a comma.
    mainValues().number_format = QLocale::c();
    module->initialize();

    {
        Tdatimp import;
        dialogs.fileAnswers.enqueue(m_lab);
        click(import.Button1);
        click(import.imp_button);
    }
    {
        TForm5 substrates;
        substrates.show();
        click(substrates.Button1);
        substrates.Edit6->setText(SUBSTRATE);
        substrates.Edit7->setText("91.5");
        substrates.Edit8->setText("45");
        substrates.Edit9->setText("80");
        substrates.Edit11->setText("400");
        click(substrates.Button5);
    }
    {
        TForm25 treatments;
        treatments.show();
        click(treatments.Button1);
        for (int i = 0; i < COLUMNS.size(); ++i) {
            // Fills in the fields of one treatment and adds it with the click at the end of the
            // loop's body. The additions run in the order of COLUMNS, which gives the same ids as
            // on the command line.
            treatments.Edit2->setText(COLUMNS.at(i));
            treatments.Edit4->setText(LONG_NAMES.at(i));
            treatments.inktime->setText("42");
            treatments.ink_temp->setText("20");
            treatments.clay->setText(QString::number(10 + 5 * i));
            treatments.silt->setText("40");
            treatments.Edit5->setText("1.3");
            choose(treatments.CB_substrate, SUBSTRATE);
            click(treatments.Button2);
        }
    }
    {
        TForm3 fitting;
        // Fills the two lists from the database, so it has to follow the blocks that stored the
        // treatments; the loops below tick entries by what these lists hold.
        showFittingLists(*module, fitting.treatments, fitting.modsel);
        fitting.show();
        // The engine must be the one tarno-cli uses by default, since the lines and stored numbers
        // of the two roads are compared.
        fitting.engineChoice->setCurrentText(TForm3::ENGINE_NATIVE);
        for (int i = 0; i < fitting.treatments->count(); ++i)
            fitting.treatments->item(i)->setCheckState(Qt::Checked);
        for (int i = 0; i < fitting.modsel->count(); ++i)
            if (MODELS.contains(fitting.modsel->item(i)->text()))
                fitting.modsel->item(i)->setCheckState(Qt::Checked);
        // The spy is made before the click because the run may end while the click is still being
        // handled. For the same reason the next check first asks whether the signal has already
        // come and waits only if it has not.
        QSignalSpy finished(&fitting, &TForm3::runFinished);
        click(fitting.Button5);
        QVERIFY(!finished.isEmpty() || finished.wait(120000));
        // Read inside the block, while the window with its lists still exists.
        road.progressLines = texts(fitting.ListBox2);
        road.reportLines = texts(fitting.ListBox3);
    }
    {
        TForm4 results;
        results.show();
        choose(results.ComboBox2, "CNP");
        click(results.Button1);
        // The window chooses the file's name from the treatment's long name, with the slash turned
        // into an underscore. The path is only noted here; wholeRoadAgreesWithTheWindows() checks
        // that the file exists.
        road.cnpRecord = QDir(folder).filePath("loam_wheat straw, 20 °C.csv");
    }
    // An error dialog in any of the windows would have been collected instead of stopping the
    // road, so the list is checked once at its end.
    QCOMPARE(dialogs.errors, QStringList());
    DataModule1 = nullptr;
}

// Runs the same experiment through the windows and through tarno-cli and compares every stage: the
// lines shown, the stored tables, the JSON results and the saved record. The command line's side
// starts from the prepared database, so the comparison of impdat, substrate and treatments also
// covers the commands of initTestCase().
void TestCli::wholeRoadAgreesWithTheWindows()
{
    const QString windowFolder = m_dir.filePath("windows");
    QVERIFY(QDir().mkpath(windowFolder));
    WindowRoad windows;
    goWindowRoad(windowFolder, windows);
    // A failed check inside goWindowRoad() returns from that function alone. Without this test the
    // comparisons would go on with a half-filled WindowRoad and bury the real cause under further
    // failures.
    if (QTest::currentTestFailed())
        return;

    const QString folder = m_dir.filePath("road");
    const QString database = copyPrepared("road/experiment.sqlite");
    // --verbose brings the fitting window's lines to standard error.
    const Run fit = cli({"fit", "experiment.sqlite", "--models", "CNP,ICBM", "--verbose"}, folder);
    QCOMPARE(fit.code, 0);
    // Standard output holds the data: one record per fit, in the run's order.
    QCOMPARE(fit.out, QString("treatment;model;outcome\n1;ICBM;completed\n1;CNP;completed\n"
                              "2;ICBM;completed\n2;CNP;completed\n3;ICBM;completed\n"
                              "3;CNP;completed\n"));
    // Standard error: the fitting window's lines, in the order they came (its upper list's
    // lines with this folder, its lower list's lines as they are), the engine's settings and,
    // not being a terminal, one progress line per fit.
    QStringList progress;
    // Lines that fit none of the known kinds land here, so an unexpected line on standard error is
    // not lost but makes the comparison with the window's lower list fail.
    QStringList report;
    QStringList perFit;
    const QRegularExpression fitLine("^fit \\d+ of 6: ");
    for (const QString& line : fit.errLines()) {
        if (fitLine.match(line).hasMatch())
            perFit << line;
        else if (line.startsWith("tarno-cli fit: native engine; "))
            QCOMPARE(line, QStringLiteral("tarno-cli fit: native engine; starts %1, intervals "
                                          "profile, posterior none, threads %2")
                               .arg(engine::FitOptions{}.starts)
                               .arg(usableCpuCount()));
        else if (line.startsWith("folder: ") || line.startsWith("model: ") ||
                 line.endsWith(" will be processed ") || line == " job finished ")
            progress << line;
        else
            report << line;
    }
    // The windows worked in another folder and name it in their lines, so their path is exchanged
    // for this run's before the lists are compared. Both are turned into native separators first,
    // as the lines show them.
    QStringList expectedProgress = windows.progressLines;
    expectedProgress.replaceInStrings(QDir::toNativeSeparators(windowFolder + "/"),
                                      QDir::toNativeSeparators(folder + "/"));
    QCOMPARE(progress, expectedProgress);
    QCOMPARE(report, windows.reportLines);
    QStringList expectedPerFit;
    // Three treatments with two models each, the model changing faster. For i = 3 this gives "fit
    // 4 of 6: CNP on treatment 2", since 1 - 3 % 2 is 0 and 3 / 2 + 1 is 2.
    for (int i = 0; i < 6; ++i)
        expectedPerFit << QStringLiteral("fit %1 of 6: %2 on treatment %3: completed")
                              .arg(i + 1)
                              .arg(MODELS[1 - i % 2])
                              .arg(i / 2 + 1);
    QCOMPARE(perFit, expectedPerFit);

    // What the two roads stored is the same, table by table.
    const QStringList tables = {"select * from impdat order by rowid",
                                "select * from master_substrate order by rowid",
                                "select * from master_treatments order by id",
                                "select * from master_inkres order by id, rowid",
                                "select * from cink_varprm order by id, model, rowid",
                                "select * from master_rslts order by id, model, rowid",
                                "select * from master_res_stat order by id, model",
                                "select id, model, engine from fit_engine order by id, model"};
    // The tables are read in a fixed order and compared with the tolerance of sameRows().
    // fit_engine is listed with named columns, because the time of a fit differs between the two
    // roads. The order by rowid within a pair also checks that parameters and results were stored
    // in the same sequence.
    for (const QString& sql : tables) {
        QString where;
        QVERIFY2(sameRows(rowsOf(database, sql), rowsOf(windows.database, sql), &where),
                 qPrintable(sql + ": " + where));
    }

    // The JSON report carries the windows' values.
    const Run results = cli({"results", "experiment.sqlite", "--format", "json"}, folder);
    QCOMPARE(results.code, 0);
    QCOMPARE(results.err, QString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(results.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray treatments = doc.object().value("treatments").toArray();
    QCOMPARE(treatments.size(), 3);
    // Opens the windows' database and not the command line's, so the JSON is held against what the
    // other road stored and not against its own source.
    TDataModule1 stored;
    stored.setDatabaseFile(windows.database);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject t = treatments[i].toObject();
        QCOMPARE(t.value("id").toInt(), i + 1);
        QCOMPARE(t.value("name").toString(), LONG_NAMES[i]);
        // The means are no stored column but are worked out by ResultsReader, the class the
        // results window takes its lines from.
        const ResultsReader::Means means = ResultsReader(stored).phumMeans(i + 1);
        QVERIFY(test::fuzzyCompare(t.value("PHUM_mean").toDouble(), means.arithmetic.toDouble(),
                                   1e-12));
        QVERIFY(test::fuzzyCompare(t.value("PHUM_weighted_mean").toDouble(),
                                   means.weighted.toDouble(), 1e-12));
        const QJsonArray models = t.value("models").toArray();
        QCOMPARE(models.size(), 2);
        for (const QJsonValue& value : models) {
            const QJsonObject m = value.toObject();
            // Binds the pair for both queries below, so the statistics and the parameters are
            // taken from the same fit.
            const Params pair = {{"id", i + 1}, {"model", m.value("model").toString()}};
            QCOMPARE(m.value("engine").toString(), QString("native"));
            QSqlQuery row = stored.query("select RMSE, RRMSE, AIC, logLik, PHUM from "
                                         "master_res_stat where id = :id and model = :model",
                                         pair);
            QVERIFY(row.next());
            // These names serve as keys of the JSON and stand in the order of the columns selected
            // above, because the loop pairs them by position. A change in one place needs the same
            // change in the other.
            const QStringList keys = {"RMSE", "RRMSE", "AIC", "logLik", "PHUM"};
            for (int k = 0; k < keys.size(); ++k)
                QVERIFY2(
                    test::fuzzyCompare(m.value(keys[k]).toDouble(), row.value(k).toDouble(), 1e-12),
                    qPrintable(keys[k]));
            QSqlQuery parameters = stored.query("select pname, pval, error from cink_varprm where "
                                                "id = :id and model = :model order by rowid",
                                                pair);
            // The JSON's parameters and the stored rows are walked in step, so the order is
            // checked along with the values. The call of next() after the loop must fail;
            // otherwise the JSON has left out a parameter.
            for (const QJsonValue& p : m.value("parameters").toArray()) {
                QVERIFY(parameters.next());
                QCOMPARE(p.toObject().value("name").toString(), parameters.value(0).toString());
                QVERIFY(test::fuzzyCompare(p.toObject().value("value").toDouble(),
                                           parameters.value(1).toDouble(), 1e-12));
                QVERIFY(test::fuzzyCompare(p.toObject().value("error").toDouble(),
                                           parameters.value(2).toDouble(), 1e-12));
            }
            QVERIFY(!parameters.next());
        }
    }

    // The CNP record: byte for byte the file the results window saves.
    const Run record = cli({"export-cnp", "experiment.sqlite", "1"}, folder);
    QCOMPARE(record.code, 0);
    const QString saved = QDir(folder).filePath("loam_wheat straw, 20 °C.csv");
    QCOMPARE(record.out, QString());
    // Without --out the command names the file itself, by the treatment's long name, and saves it
    // in the folder it was started in. The message goes to standard error, so standard output
    // stays empty.
    QCOMPARE(record.err, "cnp-record saved: " + QDir::toNativeSeparators(folder + "/") +
                             "loam_wheat straw, 20 °C.csv\n");
    // Needed before the comparison: checksum() returns the same text for any two missing files,
    // which would then count as equal.
    QVERIFY(QFile::exists(windows.cnpRecord));
    QCOMPARE(checksum(saved), checksum(windows.cnpRecord));
    const Run named = cli({"export-cnp", "experiment.sqlite", "1", "--out", "record.csv"}, folder);
    QCOMPARE(named.code, 0);
    QCOMPARE(checksum(QDir(folder).filePath("record.csv")), checksum(windows.cnpRecord));
}

// Three treatments and three models make nine pairs. One database is fitted whole, three others
// fit a third each and are merged into an unfitted copy, and the result must match the whole run.
void TestCli::partsMergedGiveTheWholeRun()
{
    const QString folder = m_dir.filePath("parts");
    const QStringList models = {"--models", "CNP,ICBM,CCB"};
    const QString whole = copyPrepared("parts/whole.sqlite");
    // The whole run uses one thread, while the parts take the default number. The equality below
    // therefore also demands that the results do not depend on how many threads computed them.
    QCOMPARE(cli(QStringList{"fit", "whole.sqlite", "--jobs", "1"} + models, folder).code, 0);

    const QString merged = copyPrepared("parts/merged.sqlite");
    QStringList parts;
    QSet<QString> fitted;
    for (int k = 1; k <= 3; ++k) {
        const QString part = QStringLiteral("shard_%1.sqlite").arg(k);
        copyPrepared("parts/" + part);
        const Run run = cli(
            QStringList{"fit", part, "--shard", QStringLiteral("%1/3").arg(k)} + models, folder);
        QCOMPARE(run.code, 0);
        // 3 treatments x 3 models in 3 parts: three fits each, none fitted twice.
        const QList<QVariantList> pairs =
            rowsOf(QDir(folder).filePath(part), "select id, model from fit_engine");
        QCOMPARE(pairs.size(), 3);
        for (const QVariantList& pair : pairs) {
            // The id and the model together name a pair, for example "1CNP". Three parts of three
            // pairs without a repeated key make nine different ones, so no pair is left out
            // either.
            const QString key = pair[0].toString() + pair[1].toString();
            QVERIFY2(!fitted.contains(key), qPrintable(key));
            fitted.insert(key);
        }
        parts << part;
    }

    // The target holds the treatments but no fit, so each pair it has afterwards came from one of
    // the parts.
    const Run merge = cli(QStringList{"merge", "merged.sqlite"} + parts, folder);
    QCOMPARE(merge.code, 0);
    QCOMPARE(merge.out, QString());
    QCOMPARE(merge.err, QString("shard_1.sqlite: 3 pairs merged\nshard_2.sqlite: 3 pairs merged\n"
                                "shard_3.sqlite: 3 pairs merged\n"));
    for (const QString& sql : {"select * from cink_varprm order by id, model, rowid",
                               "select * from master_rslts order by id, model, rowid",
                               "select * from master_res_stat order by id, model",
                               "select id, model, engine from fit_engine order by id, model"}) {
        QString where;
        QVERIFY2(sameRows(rowsOf(merged, sql), rowsOf(whole, sql), &where),
                 qPrintable(QString(sql) + ": " + where));
    }
    // The parts' results are in; merging them again changes nothing.
    const QByteArray once = checksum(merged);
    // Each part is named again with a count of 0, which makes three such lines. The checksum asks
    // for more than equal rows: the file must not be written anew at all.
    const Run again = cli(QStringList{"merge", "merged.sqlite"} + parts, folder);
    QCOMPARE(again.code, 0);
    QCOMPARE(again.err.count("0 pairs merged"), 3);
    QCOMPARE(checksum(merged), once);
}

// Fits once and then compares what the results window shows with the JSON of the same database,
// and the report saved from the window with the one from the command line. Both sides read the
// same fits, so differences can come only from how they are read and shown.
void TestCli::windowsAndCommandLineShowTheSameResults()
{
    const QString folder = m_dir.filePath("same");
    copyPrepared("same/experiment.sqlite");
    // A bootstrap gives the fits intervals; three models give flags and weights to compare.
    const Run fit = cli({"fit", "experiment.sqlite", "--models", "ICBM,CCB,CNP", "--starts", "2",
                         "--intervals", "bootstrap", "--bootstrap", "30"},
                        folder);
    QCOMPARE(fit.code, 0);
    const Run results = cli({"results", "experiment.sqlite", "--format", "json"}, folder);
    QCOMPARE(results.code, 0);
    const QJsonArray treatments =
        QJsonDocument::fromJson(results.out.toUtf8()).object().value("treatments").toArray();
    QCOMPARE(treatments.size(), 3);

    test::ScriptedDialogs dialogs;
    auto module = std::make_unique<TDataModule1>();
    DataModule1 = module.get();
    module->setDatabaseFile(folder + "/experiment.sqlite");
    // The window's working folder; it is set here because no window of this test opens the
    // database and the earlier value may belong to another test.
    mainValues().wpath = folder + "/";
    {
        TForm4 window;
        window.show();
        window.Tabs->setCurrentWidget(window.compareTab);
        // Counts the intervals compared. If the fits gave none, the loops would pass without
        // having compared anything, so the count must be above zero at the end.
        int intervals = 0;
        for (const QJsonValue& value : treatments) {
            const QJsonObject t = value.toObject();
            const int id = t.value("id").toInt();
            // The box's entries carry the treatment's id as data. The id is turned into an entry
            // and that into its text, since choose() looks entries up by text.
            choose(window.ComboBox1, window.ComboBox1->itemText(window.ComboBox1->findData(id)));
            // The results window's means are the JSON's; the spread and the flagged fits follow.
            QCOMPARE(texts(window.ListBox1).mid(0, 4),
                     ResultsReader::meansLines(t.value("name").toString(),
                                               {t.value("PHUM_mean").toDouble(),
                                                t.value("PHUM_weighted_mean").toDouble()}));
            // The comparison tab's fits: the same flags, intervals and means.
            const QList<ModelComparison::Fit>& fits = window.compareTab->fits();
            const QJsonArray models = t.value("models").toArray();
            // Fits, and below them their parameters, are paired by position. The sizes are
            // compared first, both because the loops index the two lists together and because a
            // missing entry would otherwise go unseen.
            QCOMPARE(fits.size(), models.size());
            for (qsizetype i = 0; i < fits.size(); ++i) {
                const ModelComparison::Fit& shown = fits[i];
                const QJsonObject m = models[i].toObject();
                QCOMPARE(shown.model, m.value("model").toString());
                QStringList flags;
                for (const QJsonValue& f : m.value("flags").toArray())
                    flags << f.toString();
                QCOMPARE(shown.flags.raised, flags);
                const QJsonArray phum = m.value("PHUM_interval").toArray();
                // An interval that was not computed is an empty optional in the window and an
                // empty or absent array in the JSON; both must say the same before the limits are
                // read.
                QCOMPARE(bool(shown.phumInterval), !phum.isEmpty());
                if (shown.phumInterval) {
                    QCOMPARE(shown.phumInterval->lower, phum[0].toDouble());
                    QCOMPARE(shown.phumInterval->upper, phum[1].toDouble());
                }
                const QJsonArray parameters = m.value("parameters").toArray();
                QCOMPARE(shown.parameters.size(), parameters.size());
                for (qsizetype p = 0; p < parameters.size(); ++p) {
                    const QJsonArray interval =
                        parameters[p].toObject().value("interval").toArray();
                    QCOMPARE(bool(shown.parameters[p].interval), !interval.isEmpty());
                    if (!interval.isEmpty()) {
                        ++intervals;
                        QCOMPARE(shown.parameters[p].interval->lower, interval[0].toDouble());
                        QCOMPARE(shown.parameters[p].interval->upper, interval[1].toDouble());
                    }
                }
            }
            // The summary is worked out again from the fits the tab shows, so a tab that held
            // other fits than the JSON would be found through its means and its count as well.
            const ModelComparison::Summary summary = ModelComparison::summarize(fits, false);
            QCOMPARE(summary.arithmetic.toDouble(), t.value("PHUM_mean").toDouble());
            QCOMPARE(summary.weighted.toDouble(), t.value("PHUM_weighted_mean").toDouble());
            QCOMPARE(summary.spread->count, t.value("PHUM_spread").toObject().value("n").toInt());
        }
        QVERIFY2(intervals > 0, "the bootstrap gave no interval to compare");

        // "save report…" writes what tarno-cli report writes.
        dialogs.inputAnswers.enqueue(QString("1,3"));
        // Both answers are queued before the click: the report button asks for the treatments and
        // then for the file, and the two queues are separate.
        dialogs.saveAnswers.enqueue(folder + "/window.pdf");
        click(window.reportButton);
        QCOMPARE(dialogs.errors, QStringList());
    }
    // The global pointer is cleared before `module` is destroyed at the end of the test.
    DataModule1 = nullptr;
    const Run report =
        cli({"report", "experiment.sqlite", "--out", "command line.pdf", "--treatments", "1,3"},
            folder);
    QCOMPARE(report.code, 0);
    // The file's name is a summary, not data: standard error, with the progress.
    QCOMPARE(
        report.errLines(),
        QStringList({"report: treatment 1 of 2", "report: treatment 2 of 2",
                     "report saved: " + QDir::toNativeSeparators(folder + "/command line.pdf")}));
    QCOMPARE(report.out, QString());
    const QString fromCli = test::pdfText(folder + "/command line.pdf");
    const QString fromWindow = test::pdfText(folder + "/window.pdf");
    QVERIFY(fromCli.contains("Treatment 3 T3: clay with straw"));
    QVERIFY(!fromCli.contains("Treatment 2 T2"));
    // The text is compared and not the bytes, since a PDF may record when it was made.
    QCOMPARE(fromWindow, fromCli);
}

// Refits one pair three times in the same database with other options and looks at the stored rows
// after each run. The order matters: the third run has to clear the intervals that the second one
// stored.
void TestCli::intervalsAndPosteriorAsAsked()
{
    const QString folder = m_dir.filePath("intervals");
    const QString database = copyPrepared("intervals/experiment.sqlite");
    // Returns each row as one text with bars between the values. Null is written out as "null", so
    // that it cannot be mistaken for an empty text or a zero.
    const auto stored = [&](const QString& sql) {
        TDataModule1 module;
        module.setDatabaseFile(database);
        QStringList rows;
        for (QSqlQuery q = module.query(sql); q.next();) {
            QStringList values;
            for (int i = 0; i < q.record().count(); ++i)
                values << (q.value(i).isNull() ? QStringLiteral("null") : q.value(i).toString());
            rows << values.join('|');
        }
        return rows;
    };
    // One model, one treatment and no additional starts keep each run short and leave a single fit
    // in the tables, so the queries below need no condition to find it.
    const QStringList fitOne = {"fit", "experiment.sqlite", "--models", "ICBM", "--treatments",
                                "1",   "--starts",          "0"};

    // The method decides over the number of refits: with "none", the 20 that were asked for are
    // not run, and 0 is stored as the number used.
    Run run = cli(fitOne + QStringList{"--intervals", "none", "--bootstrap", "20"}, folder);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains("intervals none, posterior none"), qPrintable(run.err));
    QCOMPARE(stored("select interval_method, bootstrap, phum_lo, phum_hi from fit_quality"),
             QStringList({"none|0|null|null"}));
    QCOMPARE(stored("select count(*) from fit_interval"), QStringList({"0"}));
    QCOMPARE(stored("select count(*) from fit_posterior"), QStringList({"0"}));

    run = cli(fitOne + QStringList{"--intervals", "bootstrap", "--bootstrap", "20"}, folder);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains("intervals bootstrap (20 refits)"), qPrintable(run.err));
    QCOMPARE(stored("select interval_method, bootstrap from fit_quality"),
             QStringList({"bootstrap|20"}));
    // ICBM's two parameters; each interval the engine gave is an ordered pair.
    QCOMPARE(stored("select count(*) from fit_interval where lo <= hi"), QStringList({"2"}));

    // 60 draws in each of the 4 chains, 240 in all. That is enough to check what is stored and
    // reported without a long run; whether the chains have converged is left open here.
    run = cli(fitOne + QStringList{"--intervals", "none", "--mcmc", "60"}, folder);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains("posterior 4 chains of 60 draws"), qPrintable(run.err));
    QCOMPARE(stored("select chains, samples, draw_names <> '', length(draws) > 0 from "
                    "fit_posterior where id = 1 and model = 'ICBM' and engine = 'native'"),
             QStringList({"4|60|1|1"}));
    // A refit replaces the bootstrap's intervals.
    QCOMPARE(stored("select count(*) from fit_interval"), QStringList({"0"}));
    run = cli({"results", "experiment.sqlite", "--format", "json", "--treatment", "1"}, folder);
    QCOMPARE(run.code, 0);
    // Indexing with a missing key or position gives an undefined value and no error, and that
    // turns into an empty object. The check of the model's name that follows would then fail.
    const QJsonObject icbm =
        QJsonDocument::fromJson(run.out.toUtf8())["treatments"][0]["models"][0].toObject();
    QCOMPARE(icbm["model"].toString(), QString("ICBM"));
    QCOMPARE(icbm["intervals"].toString(), QString("none"));
    const QJsonObject posterior = icbm["posterior"].toObject();
    QCOMPARE(posterior["chains"].toInt(), 4);
    QCOMPARE(posterior["samples"].toInt(), 60);
    QCOMPARE(posterior["parameters"].toArray().size(), 2);
    // The posterior's median lies in its own interval.
    for (const QJsonValue& p : posterior["parameters"].toArray()) {
        // Lower limit, median and upper limit must be in order for each parameter. This holds for
        // any draws, so the test does not depend on particular numbers.
        const QJsonArray interval = p["interval"].toArray();
        QVERIFY(interval[0].toDouble() <= p["median"].toDouble());
        QVERIFY(p["median"].toDouble() <= interval[1].toDouble());
    }
    // The flag follows the posterior's own figures (R-hat above 1.01 or an ESS below 400).
    const bool mixed = posterior["rhat"].toDouble() <= 1.01 && posterior["ess"].toDouble() >= 400;
    // Either outcome passes as long as the flag and the reported figures agree, because so few
    // draws may or may not satisfy the limits.
    QCOMPARE(icbm["flags"].toArray().contains(QJsonValue("not_converged")), !mixed);
}

// The code tells two kinds of refusal apart: 2 for a command line that is wrong in itself, 1 for
// one that is well formed but cannot be carried out on this database or file. refusals() also
// takes from it how many lines the message must have.
void TestCli::refusals_data()
{
    QTest::addColumn<QStringList>("arguments"); // DB stands for the case's database
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The arguments shared by several cases, without a column and without clay. The rows append
    // those two, so each case has one fault and the message can be tied to it.
    const QStringList treatment = {"treatment", "add",    "DB", "--substrate", SUBSTRATE, "--temp",
                                   "20",        "--silt", "40", "--soc",       "1.3"};
    QTest::newRow("import of a missing file")
        << QStringList{"import", "DB", "no such file.csv"} << 1 << "cannot read";
    QTest::newRow("a treatment column that does not exist")
        << treatment + QStringList{"--column", "T9", "--clay", "10"} << 1
        << "treatment column \"T9\" is not a column of impdat";
    QTest::newRow("clay beyond 100 %")
        << treatment + QStringList{"--column", "T1", "--clay", "150"} << 1 << "soil clay %";
    // Written out in full because the shared arguments already name a substrate; a second
    // --substrate would be refused as a repeated option before its value was looked up.
    QTest::newRow("an unknown substrate")
        << QStringList{"treatment", "add",   "DB", "--substrate", "rye", "--temp", "20", "--silt",
                       "40",        "--soc", "1",  "--column",    "T1",  "--clay", "10"}
        << 1 << "no substrate \"rye\"";
    QTest::newRow("a required option left out")
        << QStringList{"treatment", "add", "DB", "--column", "T1"} << 2
        << "--substrate is required";
    QTest::newRow("a substrate out of range")
        << QStringList{"substrate", "add",  "DB", "--name", "x",   "--dm",     "120", "--c-dm",
                       "45",        "--cn", "80", "--cp",   "400", "--locale", "C"}
        << 1 << "120";
    QTest::newRow("an unknown model")
        << QStringList{"fit", "DB", "--models", "ICBM,FOO"} << 1 << "unknown model \"FOO\"";
    QTest::newRow("part 0/3") << QStringList{"fit", "DB", "--shard", "0/3"} << 2
                              << "K must lie between 1 and 3";
    QTest::newRow("part 4/3") << QStringList{"fit", "DB", "--shard", "4/3"} << 2
                              << "K must lie between 1 and 3";
    QTest::newRow("a part without N")
        << QStringList{"fit", "DB", "--shard", "2"} << 2 << "is not a part K/N";
    // Treatment 2 exists and 7 does not. One unknown id refuses the whole run, and treatment 2
    // must not be fitted either.
    QTest::newRow("an unknown treatment") << QStringList{"fit", "DB", "--treatments", "2,7"} << 1
                                          << "the database has no treatment 7";
    QTest::newRow("a reversed range")
        << QStringList{"fit", "DB", "--treatments", "3-1"} << 2 << "is not a list of ids";
    QTest::newRow("an unknown engine")
        << QStringList{"fit", "DB", "--engine", "python"} << 2 << "is not native or r";
    QTest::newRow("an unknown interval method")
        << QStringList{"fit", "DB", "--intervals", "jackknife"} << 2
        << "--intervals: \"jackknife\" is not profile, bootstrap or none";
    QTest::newRow("a negative number of draws")
        << QStringList{"fit", "DB", "--mcmc", "-5"} << 2 << "--mcmc: \"-5\" is not a whole number";
    QTest::newRow("a time limit with an exponent")
        << QStringList{"fit", "DB", "--t-max", "1e3"} << 2 << "max. ink. time";
    QTest::newRow("an unknown option") << QStringList{"fit", "DB", "--fast"} << 2 << "fast";
    // OTHER differs from DB by one more treatment, which is enough to make it another experiment.
    QTest::newRow("merging another experiment")
        << QStringList{"merge", "DB", "OTHER"} << 1 << "holds another experiment";
    QTest::newRow("a file that is no database")
        << QStringList{"results", "LAB"} << 1 << "is not an experiment database";
    QTest::newRow("a database that does not exist")
        << QStringList{"fit", "missing.sqlite"} << 1 << "the file does not exist";
    QTest::newRow("creating over a database")
        << QStringList{"create", "DB"} << 1 << "exists already";
    // The command word is judged before the database, so the message concerns the command although
    // DB exists.
    QTest::newRow("an unknown command")
        << QStringList{"frobnicate", "DB"} << 2 << "unknown command \"frobnicate\"";
    QTest::newRow("a missing argument") << QStringList{"export-cnp", "DB"} << 2 << "expects DB ID";
    QTest::newRow("a report without its file")
        << QStringList{"report", "DB"} << 2 << "--out is required";
    QTest::newRow("a report of an unknown treatment")
        << QStringList{"report", "DB", "--out", "r.pdf", "--treatments", "1,7"} << 1
        << "the database has no treatment 7";
    // Keeping only the last of two values would hide the mistake.
    QTest::newRow("a one-value option given twice")
        << treatment + QStringList{"--column", "T1", "--clay", "10", "--clay", "12"} << 2
        << "--clay was given 2 times; it takes one value";
    QTest::newRow("two model lists")
        << QStringList{"fit", "DB", "--models", "ICBM", "--models", "CNP"} << 2
        << "--models was given 2 times";
    QTest::newRow("help for an unknown command")
        << QStringList{"help", "frobnicate"} << 2 << "no command \"frobnicate\"";
    QTest::newRow("a replicate column named twice")
        << treatment +
               QStringList{"--column", "T1", "--column", "T2", "--column", "T2", "--clay", "10"}
        << 1 << "replicate column \"T2\" is named twice";
    QTest::newRow("an unknown temperature mode")
        << QStringList{"fit-group", "DB", "--treatments", "1-3", "--temperature", "arrhenius"} << 2
        << "is not model, q10 or both";
    QTest::newRow("a joint fit of an unknown treatment")
        << QStringList{"fit-group", "DB", "--treatments", "1,7"} << 1
        << "the database has no treatment 7";
    QTest::newRow("a joint fit without treatments")
        << QStringList{"fit-group", "DB"} << 2 << "--treatments is required";
    QTest::newRow("a joint fit of all treatments")
        << QStringList{"fit-group", "DB", "--treatments", "all"} << 2 << "is not a list of ids";
    QTest::newRow("a joint fit in an unknown format")
        << QStringList{"fit-group", "DB", "--treatments", "1-3", "--format", "xml"} << 2
        << "--format: \"xml\" is not table, csv or json";
    // "-" is standard input or output elsewhere; no database is named so.
    QTest::newRow("creating a database named -")
        << QStringList{"create", "-"} << 2 << "\"-\" names no file";
    QTest::newRow("the record of an unknown treatment")
        << QStringList{"export-cnp", "DB", "99"} << 1 << "the database has no treatment 99";
}

// Runs one wrong command and checks the exit code, the message and that neither database has
// changed by a single byte. Both files are made anew for each row, so a row cannot be influenced
// by the one before.
void TestCli::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString folder = m_dir.filePath("refusals");
    const QString database = copyPrepared("refusals/case.sqlite");
    // Another experiment: the same file with one treatment more.
    const QString other = copyPrepared("refusals/other.sqlite");
    // Adds the fourth treatment that makes this file another experiment. The substrate is named by
    // its id here and by its name elsewhere; the command takes both.
    QCOMPARE(cli({"treatment", "add", "other.sqlite", "--column", "T2", "--substrate", "1",
                  "--temp", "25", "--clay", "10", "--silt", "40", "--soc", "1"},
                 folder)
                 .code,
             0);
    // The anchors make the pattern fit a whole argument only, so a name that merely contains the
    // letters is left alone. The rows cannot hold these paths themselves because the folder is
    // chosen here.
    arguments.replaceInStrings(QRegularExpression("^DB$"), "case.sqlite");
    arguments.replaceInStrings(QRegularExpression("^OTHER$"), "other.sqlite");
    arguments.replaceInStrings(QRegularExpression("^LAB$"), m_lab);
    // Taken after the additional treatment has been added and right before the command, so the
    // comparison covers this one run.
    const QByteArray before = checksum(database);
    const QByteArray otherBefore = checksum(other);

    const Run run = cli(arguments, folder);
    QCOMPARE(run.code, code);
    QCOMPARE(run.out, QString());
    // One line says what is wrong; a usage error adds where to look.
    const QStringList lines = run.errLines();
    // A usage error has two lines, the fault and the "see tarno-cli" hint; any other refusal has
    // one. The exact count also catches warnings or library messages that slip onto standard
    // error.
    QCOMPARE(lines.size(), code == 2 ? 2 : 1);
    QVERIFY2(lines.at(0).startsWith("tarno-cli"), qPrintable(run.err));
    QVERIFY2(lines.at(0).contains(message), qPrintable(run.err));
    if (code == 2)
        QVERIFY(lines.at(1).startsWith("see tarno-cli"));
    QCOMPARE(checksum(database), before);
    QCOMPARE(checksum(other), otherBefore);
    // A refused fit must not leave the folder for the fits' logs behind either.
    QVERIFY(!QFile::exists(QDir(folder).filePath("out")));
}

// One test per entry of HELP, named after the command. A new command needs an entry there, and
// overviewNamesEveryCommand() fails until it has one.
void TestCli::help_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("options");
    for (const auto& [command, options] : HELP)
        QTest::newRow(qPrintable(command)) << command << options;
}

void TestCli::help()
{
    QFETCH(QString, command);
    QFETCH(QStringList, options);
    // A command of two words such as "substrate add" has to reach the program as two arguments.
    const Run run = cli(command.split(' ') + QStringList{"--help"}, m_dir.path());
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QString());
    QVERIFY2(run.out.startsWith("Usage: tarno-cli " + command + " [options]"), qPrintable(run.out));
    // Each option must stand as a word of its own: white space before it and a word boundary after
    // it. So "--treatments" in a help text does not count as "--treatment". escape() keeps the
    // characters of the name from being read as a pattern.
    for (const QString& option : options)
        QVERIFY2(run.out.contains(
                     QRegularExpression("\\s" + QRegularExpression::escape(option) + "\\b")),
                 qPrintable(option + " in\n" + run.out));
}

// Reads the command names out of the overview and compares them, in order, with HELP. This ties
// the overview, the table and the help tests together.
void TestCli::overviewNamesEveryCommand()
{
    const Run run = cli({"--help"}, m_dir.path());
    QCOMPARE(run.code, 0);
    QStringList listed;
    // Only the lines between "Commands:" and the next empty line are read. If the heading were
    // missing, `listed` would stay empty and the comparison would fail.
    bool inCommands = false;
    for (const QString& line : run.out.split('\n')) {
        if (line == "Commands:") {
            inCommands = true;
            continue;
        }
        if (inCommands && line.isEmpty())
            break;
        // The name, then at least two spaces before the summary: "treatment delete  Deletes".
        static const QRegularExpression row("^  (\\S+(?: \\S+)?)  +\\S");
        // The pattern allows one word, or two with a single space between them, and wants at least
        // two spaces before the summary. So "  treatment delete  Deletes" gives "treatment
        // delete", and the first word of the summary is not taken as part of the name.
        const QRegularExpressionMatch m = row.match(line);
        // Lines before the heading may have any form; within the list a line that does not fit is
        // an error and is shown, since skipping it would hide a command.
        QVERIFY2(!inCommands || m.hasMatch(), qPrintable(line));
        if (inCommands)
            listed << m.captured(1);
    }
    // Every command has a row in help_data, so each one's help is checked.
    QStringList checked;
    for (const auto& row : HELP)
        checked << row.first;
    // Compared as lists, so a command that is missing, surplus or out of order fails alike.
    QCOMPARE(listed, checked);
    // No arguments at all is a usage error that shows the overview.
    const Run bare = cli({}, m_dir.path());
    // The overview appears on standard error here and on standard output with --help, because a
    // call without arguments counts as a mistake and must not pass for data.
    QCOMPARE(bare.code, 2);
    QVERIFY(bare.err.contains("Commands:"));
}

// conventions() reads the columns together: an empty `err` demands exit code 0 and a silent
// standard error, any other text demands a failure with that text in its single line.
void TestCli::conventions_data()
{
    QTest::addColumn<QStringList>("arguments"); // DB and LAB as in refusals
    QTest::addColumn<QStringList>("sameAs");    // a command line with the same output, or none
    QTest::addColumn<QString>("out");           // a text the output must hold; "" for none
    QTest::addColumn<QString>("err");           // the whole error output
    // Taken from the engine's own options, so the help's text is checked against the defaults
    // really used and follows when they change.
    const QString starts = QString::number(engine::FitOptions{}.starts);
    const QString refits = QString::number(engine::FitOptions{}.bootstrap);
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{}
                               << "tarno-cli " TARNO_VERSION "\n"
                               << "";
    QTest::newRow("help CMD is CMD --help")
        << QStringList{"help", "fit"} << QStringList{"fit", "--help"} << "Usage: tarno-cli fit"
        << "";
    QTest::newRow("help of a two-word command")
        << QStringList{"help", "substrate", "add"} << QStringList{"substrate", "add", "--help"}
        << "--cp"
        << "";
    QTest::newRow("fit --help names the engine's defaults")
        << QStringList{"fit", "--help"} << QStringList{}
        << "default " + starts + ", 0 fits from the model's start alone"
        << "";
    QTest::newRow("fit --help names the bootstrap's default")
        << QStringList{"fit", "--help"} << QStringList{} << "default " + refits + ", 0 computes"
        << "";
    QTest::newRow("fit --help names the intervals' default")
        << QStringList{"fit", "--help"} << QStringList{} << "the profile likelihood (the default)"
        << "";
    QTest::newRow("fit --help names the posterior's default")
        << QStringList{"fit", "--help"} << QStringList{}
        << QStringLiteral("%1 chains (native engine; default 0, no posterior)")
               .arg(engine::FitOptions{}.mcmcChains)
        << "";
    QTest::newRow("--quiet silences the summary")
        << QStringList{"import", "DB", "LAB", "--locale", "C", "--quiet"} << QStringList{} << ""
        << "";
    QTest::newRow("--quiet keeps the data")
        << QStringList{"treatment", "list", "DB", "--format", "csv", "--quiet"} << QStringList{}
        << "1;T1;loam/wheat straw, 20 °C"
        << "";
    // The file is the lab's CSV, which is no database. --quiet must silence summaries but not the
    // reason for a failure.
    QTest::newRow("--quiet keeps errors")
        << QStringList{"results", "LAB", "--quiet"} << QStringList{} << ""
        << "is not an experiment database";
}

void TestCli::conventions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, sameAs);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const QString folder = m_dir.filePath("conventions");
    copyPrepared("conventions/case.sqlite");
    // Both command lines get the same replacements, since `sameAs` runs in the same folder.
    for (QStringList* line : {&arguments, &sameAs}) {
        line->replaceInStrings(QRegularExpression("^DB$"), "case.sqlite");
        line->replaceInStrings(QRegularExpression("^LAB$"), m_lab);
    }
    const Run run = cli(arguments, folder);
    if (err.isEmpty()) {
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err, QString());
    } else {
        // The code is only required to be non-zero; refusals() checks which one belongs to which
        // fault.
        QVERIFY(run.code != 0);
        QCOMPARE(run.errLines().size(), 1);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    }
    // A help text is wrapped to the terminal's lines: its words count, not where it breaks.
    if (out.isEmpty())
        QCOMPARE(run.out, QString());
    else
        QVERIFY2(run.out.contains(out) || run.out.simplified().contains(out.simplified()),
                 qPrintable(run.out));
    // Runs the second command and compares the complete standard output, so two spellings of a
    // request must give the same text and not just share a phrase.
    if (!sameAs.isEmpty())
        QCOMPARE(run.out, cli(sameAs, folder).out);
}

void TestCli::closedPipeNeverCutsTheRun()
{
    // The reader takes the first line and goes; the run must still fit and store every pair.
    // A few starts and refits make each fit last long enough for the reader to have gone when
    // the fits' lines come.
    const QString folder = m_dir.filePath("pipe");
    const QString database = copyPrepared("pipe/experiment.sqlite");
    QProcess shell;
    shell.setWorkingDirectory(folder);
    // The first word after the script becomes "$0" in it, so the program's path is passed as an
    // argument and needs no quoting inside the text. Standard error goes to a file and not into
    // the pipe, where it can still be read after `head` has left. The final "exit 0" sets the
    // shell's own code, which is not what is tested here.
    shell.start("/bin/sh", {"-c",
                            "\"$0\" fit experiment.sqlite --models CNP,ICBM,CCB --starts 4 "
                            "--bootstrap 40 --jobs 1 2>err.txt | head -1; exit 0",
                            TARNO_CLI});
    QVERIFY(shell.waitForFinished(300000));
    // The first line is the header of the data, so the reader leaves before any record of a fit is
    // printed to it.
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), "treatment;model;outcome\n");
    // Three treatments with three models: all nine fits must be stored although nobody read their
    // lines.
    QCOMPARE(rowsOf(database, "select count(*) from fit_engine").value(0).value(0).toInt(), 9);
    QFile err(QDir(folder).filePath("err.txt"));
    QVERIFY(err.open(QIODevice::ReadOnly));
    QVERIFY2(err.readAll().contains("fit 9 of 9: "), "the run did not reach its end");
}

void TestCli::standardStreamsForFiles()
{
    // "-" reads the lab file from standard input and writes the record to standard output, the
    // same bytes as the files.
    const QString folder = m_dir.filePath("streams");
    QVERIFY(QDir().mkpath(folder));
    // Starts from a new, empty database and not from a copy, so that the rows of impdat can only
    // come from standard input.
    QCOMPARE(cli({"create", "piped.sqlite"}, folder).code, 0);
    QProcess import;
    import.setWorkingDirectory(folder);
    import.setStandardInputFile(m_lab);
    import.start(TARNO_CLI, {"import", "piped.sqlite", "-", "--locale", "C"});
    QVERIFY(import.waitForFinished(60000));
    QCOMPARE(import.exitCode(), 0);
    QCOMPARE(import.readAllStandardError(),
             QByteArray("12 rows imported into impdat; columns: time_d, T1, T2, T3\n"));
    const QString piped = QDir(folder).filePath("piped.sqlite");
    const QString sql = "select * from impdat order by rowid";
    QString where;
    // The prepared database got the same lab file by name, so its rows show what the piped import
    // must give.
    QVERIFY2(sameRows(rowsOf(piped, sql), rowsOf(m_prepared, sql), &where), qPrintable(where));

    const QString fitted = copyPrepared("streams/fitted.sqlite");
    QCOMPARE(cli({"fit", "fitted.sqlite", "--models", "CNP", "--treatments", "1", "--starts", "0",
                  "--bootstrap", "0"},
                 folder)
                 .code,
             0);
    QCOMPARE(cli({"export-cnp", "fitted.sqlite", "1", "--out", "record.csv"}, folder).code, 0);
    // Uses the process directly because cli() would turn the output into text, and the comparison
    // is about bytes.
    QProcess record;
    record.setWorkingDirectory(folder);
    record.start(TARNO_CLI, {"export-cnp", "fitted.sqlite", "1", "--out", "-"});
    QVERIFY(record.waitForFinished(60000));
    QCOMPARE(record.exitCode(), 0);
    // The "cnp-record saved" message is left out when the record goes to standard output.
    QCOMPARE(record.readAllStandardError(), QByteArray());
    QFile saved(QDir(folder).filePath("record.csv"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAllStandardOutput(), saved.readAll()); // byte-order mark and all
    // If "-" were taken as a name, the command would succeed and leave a file called so; its
    // absence shows that the output was a stream.
    QVERIFY(!QFile::exists(QDir(folder).filePath("-")));
}

void TestCli::jobsZeroCountsTheAllowedProcessors()
{
    // A job given one processor (taskset, a batch system's allocation) runs one thread.
    if (QStandardPaths::findExecutable("taskset").isEmpty())
        QSKIP("taskset is not installed");
    const QString folder = m_dir.filePath("jobs");
    copyPrepared("jobs/experiment.sqlite");
    QProcess process;
    process.setWorkingDirectory(folder);
    // taskset binds the command to processor 0, so a count of allowed processors gives 1 even on a
    // machine with many. No --jobs is passed, which leaves the number of threads to the default.
    process.start("taskset", {"-c", "0", TARNO_CLI, "fit", "experiment.sqlite", "--models", "ICBM",
                              "--treatments", "1", "--starts", "0", "--bootstrap", "0"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The newline belongs to the text sought: without it "threads 1" would also be found in
    // "threads 16".
    QVERIFY2(err.contains("threads 1\n"), qPrintable(err));
}

// Three commands meet a running fit of the same database: one waits its turn, one with --no-wait
// is refused, and one only reads and must be answered. Afterwards both fits must have ended well
// and the file must be whole by itself.
void TestCli::runsAtOnceTakeTurnsAndReadersAnswer()
{
    const QString folder = m_dir.filePath("concurrent");
    copyPrepared("concurrent/exp.sqlite");
    // A run long enough to be read during: every model, bootstrap intervals, one thread.
    QProcess first;
    startCli(first, {"fit", "exp.sqlite", "--jobs", "1", "--intervals", "bootstrap", "--bootstrap", "400"},
             folder);
    QVERIFY(first.waitForStarted(30000));
    // The "-wal" file is SQLite's write-ahead log and shows that the first run has opened the
    // database for its work. Starting the others earlier could let one of them go first. The check
    // of the state ends the wait early when the run has already finished.
    QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning ||
                                 QFileInfo::exists(folder + "/exp.sqlite-wal"),
                             30000);
    QVERIFY2(first.state() == QProcess::Running, "the first run ended too soon for the test");

    QProcess second;
    // Started without --no-wait, so it stays behind the first run while the checks below go on;
    // its message about waiting is looked for at the end.
    startCli(second, {"fit", "exp.sqlite", "--models", "ICBM", "--jobs", "1"}, folder);
    const Run refused = cli({"fit", "exp.sqlite", "--models", "ICBM", "--no-wait"}, folder);
    QElapsedTimer clock;
    clock.start();
    const Run read = cli({"results", "exp.sqlite", "--format", "json"}, folder);
    const qint64 readMs = clock.elapsed();
    // Asked right after the read and only reported, not checked: on a fast machine the first run
    // may have ended by then.
    const bool firstStillRan = first.state() == QProcess::Running;
    qInfo("results --format json answered in %lld ms during a run (first run still running: %s)",
          readMs, firstStillRan ? "yes" : "no");

    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains("exp.sqlite is busy: another program is fitting it"),
             qPrintable(refused.err));
    QCOMPARE(read.code, 0);
    // The read may fall at any point of the run, so its contents are not fixed; it must be
    // complete, valid JSON.
    QJsonParseError error;
    QJsonDocument::fromJson(read.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);

    const Run one = ended(first);
    const Run two = ended(second);
    QVERIFY2(one.code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(one.code).arg(one.err)));
    QVERIFY2(two.code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(two.code).arg(two.err)));
    QVERIFY2(two.err.contains("waiting for another fit of"), qPrintable(two.err));
    // Every pair of the first run is stored, and the file is complete on its own.
    const QString database = folder + "/exp.sqlite";
    // Three treatments with every model the program has: 21 pairs are seven models each, and the
    // number must be raised when a model is added. The second run refits ICBM pairs that the first
    // one stored as well, so it adds none.
    QCOMPARE(rowsOf(database, "select count(*) from fit_engine").at(0).at(0).toInt(), 21);
    // During a run the database works with a write-ahead log. At the end it must be back in the
    // "delete" mode with no "-wal" file beside it, so that copying the one file copies all of the
    // results.
    QCOMPARE(rowsOf(database, "pragma journal_mode").at(0).at(0).toString(), QString("delete"));
    QVERIFY(!QFileInfo::exists(database + "-wal"));
}

// The times spread the cut over different points of the run. Which one is hit depends on the
// machine, so the test accepts any mixture of old and new pairs and reports how many of each it
// found.
void TestCli::killedRefitLeavesEveryPairWhole_data()
{
    QTest::addColumn<int>("killAfterMs");
    for (int ms : {150, 400, 800})
        QTest::newRow(qPrintable(QStringLiteral("killed after %1 ms").arg(ms))) << ms;
}

// Compares three databases that start from the same fits: one left as it was, one refitted to the
// end and one killed during the same refit. Each pair of the last must match one of the first two
// in all its tables together; a pair with rows from both would match neither.
void TestCli::killedRefitLeavesEveryPairWhole()
{
    QFETCH(int, killAfterMs);
    const QString folder = m_dir.filePath("killed");
    // The shorter time limit and the bootstrap make the new results differ from the earlier ones;
    // otherwise old and new pairs could not be told apart. One thread makes the pairs follow each
    // other, so that a cut can fall between them.
    const QStringList refit = {"--t-max", "28", "--jobs", "1", "--bootstrap", "300"};
    // The earlier fits, and the refit's fits as an uncut run stores them.
    const QString old = copyPrepared("killed/old.sqlite");
    QCOMPARE(cli({"fit", "old.sqlite", "--starts", "0", "--bootstrap", "0"}, folder).code, 0);
    // Refits a copy of the earlier fits without a cut and so gives the rows each new pair must
    // have. It relies on a repeated run giving the same numbers.
    const QString fresh = m_dir.filePath("killed/new.sqlite");
    QFile::remove(fresh);
    QVERIFY(QFile::copy(old, fresh));
    QCOMPARE(cli(QStringList{"fit", "new.sqlite"} + refit, folder).code, 0);

    const QString cut = m_dir.filePath("killed/cut.sqlite");
    QFile::remove(cut);
    QVERIFY(QFile::copy(old, cut));
    QProcess process;
    startCli(process, QStringList{"fit", "cut.sqlite"} + refit, folder);
    QVERIFY(process.waitForStarted(30000));
    // Waits while events are handled, so that the state asked for next is up to date.
    QTest::qWait(killAfterMs);
    // A run that has ended by then is the uncut case; a pid of 0 would name this process group.
    if (const qint64 pid = process.processId(); pid > 0 && process.state() == QProcess::Running)
        ::kill(pid_t(pid), SIGKILL);
    QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(30000));

    // Any command opens it; then each pair is its earlier fit or its new one, in every table.
    const Run read = cli({"results", "cut.sqlite", "--format", "json"}, folder);
    QCOMPARE(read.code, 0);
    int kept = 0;
    int refitted = 0;
    for (const QVariantList& pair : rowsOf(old, "select id, model from fit_engine")) {
        const int id = pair.at(0).toInt();
        const QString model = pair.at(1).toString();
        // All per-pair tables of the pair in one list, which makes the two comparisons below
        // decisions about the whole pair.
        const QList<QVariantList> now = pairRows(cut, id, model);
        QString whereOld;
        QString whereNew;
        const bool isOld = sameRows(now, pairRows(old, id, model), &whereOld);
        const bool isNew = sameRows(now, pairRows(fresh, id, model), &whereNew);
        QVERIFY2(
            isOld || isNew,
            qPrintable(
                QStringLiteral("%1 on %2: %3 / %4").arg(model).arg(id).arg(whereOld, whereNew)));
        // A pair equal to both states counts as kept, so the two numbers add up to the number of
        // pairs. They are for the log line alone.
        kept += isOld;
        refitted += isNew && !isOld;
    }
    qInfo("killed after %d ms: %d pairs earlier, %d refitted", killAfterMs, kept, refitted);
    // No rows may remain in the table of kept earlier fits once the database has been opened
    // again: its contents must have been put back or dropped by then.
    QCOMPARE(rowsOf(cut, "select count(*) from fit_snapshot").at(0).at(0).toInt(), 0);
    QCOMPARE(rowsOf(cut, "pragma integrity_check").at(0).at(0).toString(), QString("ok"));
}

// Covers commands that write and commands that only read, because the latter must also undo the
// unfinished write before they answer. Merge appears twice, with the damaged file as the target
// and as the source.
void TestCli::cutWriteIsUndoneByEveryCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("results") << QStringList{"results", "cut.sqlite", "--format", "csv"};
    QTest::newRow("treatment list") << QStringList{"treatment", "list", "cut.sqlite"};
    QTest::newRow("substrate list") << QStringList{"substrate", "list", "cut.sqlite"};
    QTest::newRow("export-cnp") << QStringList{"export-cnp", "cut.sqlite", "1", "--out", "x.csv"};
    QTest::newRow("fit") << QStringList{"fit",          "cut.sqlite", "--models", "ICBM",
                                        "--treatments", "1",          "--starts", "0",
                                        "--bootstrap",  "0"};
    QTest::newRow("merge into it") << QStringList{"merge", "cut.sqlite", "part.sqlite"};
    QTest::newRow("merge from it") << QStringList{"merge", "part.sqlite", "cut.sqlite"};
}

// The database is fitted first, so that export-cnp has a CNP fit to write and merge has pairs to
// offer. Then cutWrite() makes the state under test, and the command has to work on it as if the
// write had never begun.
void TestCli::cutWriteIsUndoneByEveryCommand()
{
    QFETCH(QStringList, arguments);
    const QString folder = m_dir.filePath("cut");
    const QString database = copyPrepared("cut/exp.sqlite");
    QCOMPARE(
        cli({"fit", "exp.sqlite", "--models", "CNP", "--starts", "0", "--bootstrap", "0"}, folder)
            .code,
        0);
    // The copy for the merges is taken before the cut write, so just one of the two files is in
    // the interrupted state.
    QFile::remove(folder + "/part.sqlite");
    QVERIFY(QFile::copy(database, folder + "/part.sqlite"));
    cutWrite(database, folder + "/cut.sqlite");
    const Run run = cli(arguments, folder);
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // SQLite plays back the journal it finds beside a database and removes it. If the file still
    // lay there, the command would have worked without undoing the write; the count of treatment 7
    // then shows that the rows themselves are gone.
    QVERIFY(!QFileInfo::exists(folder + "/cut.sqlite-journal"));
    QCOMPARE(rowsOf(folder + "/cut.sqlite", "select count(*) from master_inkres where id = 7")
                 .at(0)
                 .at(0)
                 .toInt(),
             0);
}

// Fits two models for all treatments, deletes treatment 2 and looks for its id in each table that
// the program lists as kept per treatment. A table added to that list is checked here without a
// change.
void TestCli::treatmentDeleteLeavesNoRowOfIt()
{
    const QString folder = m_dir.filePath("delete");
    const QString database = copyPrepared("delete/exp.sqlite");
    QCOMPARE(cli({"fit", "exp.sqlite", "--starts", "0", "--bootstrap", "0", "--models", "ICBM,CNP"},
                 folder)
                 .code,
             0);
    // A pair of treatment 2 left kept by a killed R run as well.
    {
        TDataModule1 module;
        module.setDatabaseFile(database);
        // Stores the kept rows as one step; without the commit nothing of it would be there for
        // the command to delete.
        TDataModule1::Transaction transaction(module);
        FitSnapshots(module).keep(2, "ICBM");
        transaction.commit();
    }
    const Run run = cli({"treatment", "delete", "exp.sqlite", "2"}, folder);
    QVERIFY2(run.code == 0, qPrintable(run.err));
    for (const QString& table : OwnTables::perTreatmentTables())
        QCOMPARE(
            rowsOf(database, "select count(*) from " + table + " where id = 2").at(0).at(0).toInt(),
            0);
    // The other treatments keep theirs.
    QCOMPARE(rowsOf(database, "select count(*) from fit_quality where id = 1").at(0).at(0).toInt(),
             2);
    // A second deletion must report the missing treatment and not succeed with nothing done.
    const Run missing = cli({"treatment", "delete", "exp.sqlite", "2"}, folder);
    QCOMPARE(missing.code, 1);
    QVERIFY2(missing.err.contains("the database has no treatment 2"), qPrintable(missing.err));
}

// SQLite lets a text be stored in a column meant for numbers, so a file changed by another program
// can hold one. The fit must name the row and the column and store no result, since a text read as
// 0 would quietly change the fit.
void TestCli::tamperedNumberIsRefused()
{
    const QString folder = m_dir.filePath("tampered");
    const QString database = copyPrepared("tampered/exp.sqlite");
    int row = 0;
    {
        TDataModule1 module;
        module.setDatabaseFile(database);
        // The first observation after time 0 is taken, and its rowid is kept because the message
        // has to name exactly that row.
        row =
            module.scalar("select min(rowid) from master_inkres where id = 1 and time > 0").toInt();
        module.exec("update master_inkres set obsval = 'abc' where rowid = :r", {{"r", row}});
    }
    const Run run = cli({"fit", "exp.sqlite", "--models", "ICBM", "--treatments", "1"}, folder);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(
                 QStringLiteral("master_inkres row %1, column obsval holds the text 'abc', not a "
                                "number")
                     .arg(row)),
             qPrintable(run.err));
    QCOMPARE(rowsOf(database, "select count(*) from master_res_stat").at(0).at(0).toInt(), 0);
}

// Follows a designed experiment through the commands: treatments at other temperatures, replicate
// jars, a joint fit, a fit in a copy and the merge back. The ids build on each other: 1 to 3 are
// prepared, 4 and 5 are T1 at 10 and 30 °C, and 6 holds the three jars.
void TestCli::replicateJarsAndJointFits()
{
    const QString folder = m_dir.filePath("design");
    copyPrepared("design/experiment.sqlite");
    // T1 at two more temperatures, and the three columns as the jars of one treatment.
    for (const char* temp : {"10", "30"})
        QCOMPARE(cli({"treatment", "add", "experiment.sqlite", "--column", "T1", "--substrate",
                      SUBSTRATE, "--temp", temp, "--clay", "10", "--silt", "40", "--soc", "1.3",
                      "--max-time", "42"},
                     folder)
                     .code,
                 0);
    // --column given three times makes one treatment with three jars, unlike a repeated one-value
    // option, which is refused.
    Run run = cli({"treatment",   "add",        "experiment.sqlite",
                   "--column",    "T1",         "--column",
                   "T2",          "--column",   "T3",
                   "--substrate", SUBSTRATE,    "--temp",
                   "20",          "--clay",     "10",
                   "--silt",      "40",         "--soc",
                   "1.3",         "--max-time", "42"},
                  folder);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QString("6\n"));
    // The first jar is the ordinary series; the other two bring 12 observations each, hence 24
    // more.
    QVERIFY2(run.err.contains("3 replicate jars, 24 more observations"), qPrintable(run.err));

    run = cli({"fit-group", "experiment.sqlite", "--treatments", "1,4,5", "--models", "ICBM",
               "--temperature", "both", "--bootstrap", "20"},
              folder);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains("group 1: treatments 1,4,5"), qPrintable(run.err));
    const QList<QMap<QString, QString>> lines = listingRows(run.out, "table");
    QCOMPARE(lines.size(), 2);
    // The two lines are told apart by their content and not by position. With q10At as 0 or 1, the
    // other line is 1 - q10At.
    const int q10At = lines[0]["temperature"] == "q10" ? 0 : 1;
    QCOMPARE(lines[1 - q10At]["model"] + " " + lines[1 - q10At]["temperature"],
             QString("ICBM model"));
    QCOMPARE(lines[q10At]["model"] + " " + lines[q10At]["temperature"], QString("ICBM q10"));
    QVERIFY2(lines[q10At]["Q10"].toDouble() >= 1, qPrintable(run.out));

    // Fitted in a copy and merged back, as a part of a run on a cluster is: the pure-error test
    // comes along with the fit.
    QVERIFY(QFile::copy(folder + "/experiment.sqlite", folder + "/part.sqlite"));
    run = cli({"fit", "part.sqlite", "--treatments", "6", "--models", "ICBM", "--bootstrap", "20"},
              folder);
    QCOMPARE(run.code, 0);
    // The copy was made after the joint fit and so holds that group as well. The merge brings the
    // fit of treatment 6, and the group must still be there once, as the next checks count.
    run = cli({"merge", "experiment.sqlite", "part.sqlite"}, folder);
    QCOMPARE(run.code, 0);
    run = cli({"results", "experiment.sqlite", "--format", "json"}, folder);
    QCOMPARE(run.code, 0);
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    const QJsonArray groups = json["groups"].toArray();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups[0]["treatments"].toArray(), (QJsonArray{1, 4, 5}));
    QCOMPARE(groups[0]["fits"].toArray().size(), 2);
    QCOMPARE(groups[0]["fits"][1]["temperature"].toString(), QString("q10"));
    QVERIFY(groups[0]["fits"][1]["Q10"]["value"].toDouble() >= 1);
    const QJsonArray treatments = json["treatments"].toArray();
    // The joint fit gives no results to the single treatments, so treatment 6, the one fitted by
    // itself, is the only entry.
    QCOMPARE(treatments.size(), 1);
    const QJsonObject model = treatments[0]["models"][0].toObject();
    QCOMPARE(model["replicates"].toInt(), 3);
    // Three jars with 12 observations each enter the fit singly; averaged jars would give 12.
    QCOMPARE(model["n"].toInt(), 36);
    QVERIFY(model["RSS"].toDouble() > 0);
    // The test for lack of fit needs the scatter between the jars. A number here shows that it
    // came across with the merge, where null or a missing key would not be a double.
    QVERIFY(model["lack_of_fit"]["p"].isDouble());
    // Another treatment's results leave the group out.
    run = cli({"results", "experiment.sqlite", "--format", "json", "--treatment", "6"}, folder);
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8())["groups"].toArray().size(), 0);
}

// The first half gives the import two endless sources, each by name and through standard input.
// The second half gives it a pipe that can be read once, where a look at the first bytes must not
// lose them for the import itself.
void TestCli::importReadsPipesAndRefusesEndlessInput()
{
    // /dev/zero and /dev/urandom have no end and hold no text: refused at once by what their
    // first bytes hold, as a file and as standard input, the database unchanged.
    const QString folder = m_dir.filePath("endless");
    const QString database = copyPrepared("endless/case.sqlite");
    const QByteArray before = checksum(database);
    for (const QString device : {"/dev/zero", "/dev/urandom"}) {
        for (const bool piped : {false, true}) {
            QProcess import;
            if (piped)
                import.setStandardInputFile(device);
            // As standard input the source is named "-", and the message must then speak of
            // "standard input"; named directly, it must give the path.
            startCli(import, {"import", "case.sqlite", piped ? "-" : device}, folder);
            const Run run = ended(import);
            QCOMPARE(run.code, 1);
            QCOMPARE(run.out, QString());
            QCOMPARE(run.errLines().size(), 1);
            QVERIFY2(run.err.contains((piped ? QString("standard input") : device) +
                                      " is a binary file, not a text file"),
                     qPrintable(run.err));
        }
    }
    QCOMPARE(checksum(database), before);

    // A shell's process substitution hands over a pipe named /dev/fd/N, which can be read once.
    const QString bash = QStandardPaths::findExecutable("bash");
    // Process substitution is no part of the plain /bin/sh, so the test needs bash and skips the
    // rest without it; the refusals above have been checked by then.
    if (bash.isEmpty())
        QSKIP("no bash for a process substitution");
    QProcess shell;
    shell.setWorkingDirectory(folder);
    // exec puts tarno-cli in the shell's place, so the exit code and the error output are its own.
    // The paths are passed as "$0" and "$1" and quoted, because the lab file's name holds a space.
    shell.start(bash, {"-c", "exec \"$0\" import case.sqlite <(cat \"$1\") --locale C",
                       QString(TARNO_CLI), m_lab});
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(shell.exitCode(), 0);
    QCOMPARE(shell.readAllStandardError(),
             QByteArray("12 rows imported into impdat; columns: time_d, T1, T2, T3\n"));
    const QString sql = "select * from impdat order by rowid";
    QString where;
    QVERIFY2(sameRows(rowsOf(database, sql), rowsOf(m_prepared, sql), &where), qPrintable(where));
}

// SIGKILL cannot be caught, while SIGTERM and SIGINT can be handled by the program. The same
// checks apply to all three, so a part must be resumable however it was stopped.
void TestCli::cutPartIsRefusedMergedPartiallyAndResumed_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT);
}

// Takes a run in two parts through an interruption: part 1 is cut, the merge refuses it, --partial
// takes what there is, --resume finishes it, and the full merge then succeeds. The target's
// checksum is compared after the refusals, because a merge must check all its parts before it
// writes the first pair.
void TestCli::cutPartIsRefusedMergedPartiallyAndResumed()
{
    QFETCH(int, signal);
    const QString folder = m_dir.filePath("resumed");
    // Both parts get the same models and settings, as parts of one run must. The bootstrap makes
    // the fits slow enough to cut the part between its first and last pair.
    const QStringList options = {"--models",    "CNP,ICBM,CCB", "--jobs",      "1",
                                 "--bootstrap", "300",          "--intervals", "bootstrap"};
    // 3 treatments x 3 models: part 1/2 takes five pairs, part 2/2 four.
    copyPrepared("resumed/shard_1.sqlite");
    copyPrepared("resumed/shard_2.sqlite");
    const QString target = copyPrepared("resumed/experiment.sqlite");
    QCOMPARE(cli(QStringList{"fit", "shard_2.sqlite", "--shard", "2/2"} + options, folder).code, 0);

    // Part 1 is cut once its first fit has been recorded on standard output.
    QProcess process;
    startCli(process, QStringList{"fit", "shard_1.sqlite", "--shard", "1/2"} + options, folder);
    QVERIFY(process.waitForStarted(30000));
    QByteArray records;
    // Two newlines mean the header and the first record. The macro evaluates its condition again
    // and again, so each pass adds what has newly arrived to `records`; the second condition ends
    // the wait when the process stops by itself.
    QTRY_VERIFY_WITH_TIMEOUT((records += process.readAllStandardOutput()).count('\n') >= 2 ||
                                 process.state() == QProcess::NotRunning,
                             120000);
    // With the process gone there is no run to cut, and its pid could not be used for a signal any
    // more.
    if (process.state() != QProcess::Running)
        QSKIP("the part ended before it could be cut");
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(30000));
    const QString part1 = QDir(folder).filePath("shard_1.sqlite");
    // Counts the pairs the run has recorded as done. A record was seen on standard output, so at
    // least one must be stored, and fewer than five shows that the cut came in time.
    const int ended = rowsOf(part1, "select count(*) from fit_run_done").at(0).at(0).toInt();
    QVERIFY2(ended >= 1 && ended < 5, qPrintable(QString::number(ended)));
    // The messages below must name this number. With two pairs done, for example, three of the
    // five are missing.
    const int missing = 5 - ended;
    // The results say which of their treatments the cut left with pairs unfitted.
    const auto incompleteInResults = [&](QList<int>* listed = nullptr) {
        // Reads through the command again in each call, so the same check serves after the cut and
        // after the resumed run.
        const Run read = cli({"results", "shard_1.sqlite", "--format", "json"}, folder);
        QList<int> flagged;
        for (const QJsonValue& t :
             QJsonDocument::fromJson(read.out.toUtf8())["treatments"].toArray()) {
            if (listed)
                *listed << t["id"].toInt();
            if (t["last_run_incomplete"].toBool())
                flagged << t["id"].toInt();
        }
        return flagged;
    };
    QList<int> listed;
    const QList<int> flagged = incompleteInResults(&listed);
    // Works out from the run's own tables which treatments should be flagged: those with a pair
    // taken by this part but not recorded as done. Treatments without any fit do not appear in the
    // results and cannot carry the flag, so they are left out here too.
    QList<int> unfitted;
    for (const QVariantList& row :
         rowsOf(part1, "select distinct p.id from fit_run_pair p where p.taken = 1 and not "
                       "exists (select 1 from fit_run_done d where d.id = p.id and d.model = "
                       "p.model) order by p.id"))
        if (listed.contains(row.at(0).toInt()))
            unfitted << row.at(0).toInt();
    QCOMPARE(flagged, unfitted);
    // Without this the comparison above could pass with two empty lists.
    QVERIFY(!flagged.isEmpty());

    const QByteArray before = checksum(target);
    // Part 2 is complete and could be merged by itself, but one incomplete part refuses the whole
    // merge.
    Run merge = cli({"merge", "experiment.sqlite", "shard_1.sqlite", "shard_2.sqlite"}, folder);
    QCOMPARE(merge.code, 1);
    QVERIFY2(merge.err.contains(QStringLiteral("shard_1.sqlite: its run (part 1/2) did not "
                                               "complete: %1 of its 5 pairs missing")
                                    .arg(missing)),
             qPrintable(merge.err));
    QCOMPARE(checksum(target), before);

    // An absent part is refused, and so is a part whose lock another program holds.
    merge = cli({"merge", "experiment.sqlite", "shard_2.sqlite"}, folder);
    QCOMPARE(merge.code, 1);
    // Shard 2 records that it is part 2 of 2, so the merge knows what is absent without seeing it;
    // the five pairs are all those of part 1.
    QVERIFY2(merge.err.contains("lack part(s) 1/2 of the run of shard_2.sqlite: 5 pairs missing"),
             qPrintable(merge.err));
    {
        // The lock is taken in this process on the absolute path, since the command runs in
        // another folder. The block ends its life, so that the merges below find the part free.
        RunLock held(QFileInfo(QDir(folder).filePath("shard_2.sqlite")).absoluteFilePath());
        QVERIFY(held.tryLock());
        // --partial excuses missing pairs but not a part that may still be changing.
        merge = cli({"merge", "experiment.sqlite", "shard_1.sqlite", "shard_2.sqlite", "--partial"},
                    folder);
        QCOMPARE(merge.code, 1);
        QVERIFY2(merge.err.contains("shard_2.sqlite: another program is fitting it"),
                 qPrintable(merge.err));
    }
    QCOMPARE(checksum(target), before);

    // --partial takes the fitted pairs and names the others.
    const QString partial = copyPrepared("resumed/partial.sqlite");
    merge =
        cli({"merge", "partial.sqlite", "shard_1.sqlite", "shard_2.sqlite", "--partial"}, folder);
    QCOMPARE(merge.code, 0);
    QVERIFY2(merge.err.contains(QStringLiteral("%1 pairs of the run are missing").arg(missing)),
             qPrintable(merge.err));
    // The four pairs of part 2 and those that part 1 finished before the cut. This merge goes into
    // a copy of its own, which leaves `target` untouched for the complete merge at the end.
    QCOMPARE(rowsOf(partial, "select count(*) from fit_engine").at(0).at(0).toInt(), 4 + ended);

    // --resume fits exactly the pairs left, with the part's recorded options, and ends the run.
    const Run resumed = cli({"fit", "shard_1.sqlite", "--resume", "--jobs", "1"}, folder);
    QCOMPARE(resumed.code, 0);
    // One line of the output is the header, the others are fits. Their number equals the missing
    // pairs, so none of the finished ones was fitted again.
    QCOMPARE(resumed.out.count('\n') - 1, missing);
    QCOMPARE(rowsOf(part1, "select whole from fit_run").at(0).at(0).toInt(), 1);
    QCOMPARE(rowsOf(part1, "select count(*) from fit_run_done").at(0).at(0).toInt(), 5);
    QVERIFY(rowsOf(part1, "select settings from fit_run")
                .at(0)
                .at(0)
                .toString()
                .contains("\"intervals\":\"bootstrap\""));
    // The run is complete now, and resuming it once more is refused because nothing is left to do.
    QCOMPARE(cli({"fit", "shard_1.sqlite", "--resume"}, folder).code, 1);
    QVERIFY(incompleteInResults().isEmpty());
    merge = cli({"merge", "experiment.sqlite", "shard_1.sqlite", "shard_2.sqlite"}, folder);
    QCOMPARE(merge.code, 0);
    // The five pairs of part 1 and the four of part 2, the whole of three treatments with three
    // models.
    QCOMPARE(rowsOf(target, "select count(*) from fit_engine").at(0).at(0).toInt(), 9);
}

// Adds to a prepared copy the treatments 4 and 5, T1 at 10 and 30 °C, and then treatment 6 with
// three jars at 25 °C. The ids follow from this order, and the tests rely on them. Failures end
// the program, as in copyPrepared(), since the function returns a path.
QString TestCli::copyDesigned(const QString& name)
{
    const QString path = copyPrepared(name);
    const QString folder = QFileInfo(path).absolutePath();
    const QString file = QFileInfo(path).fileName();
    const QStringList setting = {"--substrate", SUBSTRATE, "--clay", "10",         "--silt",
                                 "40",          "--soc",   "1.3",    "--max-time", "42"};
    for (const char* temp : {"10", "30"})
        if (cli(QStringList{"treatment", "add", file, "--column", "T1", "--temp", temp} + setting,
                folder)
                .code != 0)
            qFatal("cannot add a treatment at %s °C", temp);
    if (cli(QStringList{"treatment", "add", file, "--column", "T1", "--column", "T2", "--column",
                        "T3", "--temp", "25", "--long-name", "three jars"} +
                setting,
            folder)
            .code != 0)
        qFatal("cannot add the treatment of three jars");
    return path;
}

void TestCli::treatmentListInEveryFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("table") << "table";
    QTest::newRow("csv") << "csv";
    QTest::newRow("json") << "json";
}

void TestCli::treatmentListInEveryFormat()
{
    // Every format names the same setting of each treatment, the jars' columns included.
    QFETCH(QString, format);
    const QString folder = m_dir.filePath("list");
    copyDesigned("list/experiment.sqlite");
    const Run run = cli({"treatment", "list", "experiment.sqlite", "--format", format}, folder);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QString());
    // Each format read back into rows of column -> text.
    QList<QMap<QString, QString>> rows;
    // JSON gives the columns as an array, while the other formats print one text. The array is
    // joined with "; " to match them, so one expected row serves for all the formats. In CSV that
    // text holds the separator and has to be quoted, which listingRows() undoes.
    if (format == "json") {
        for (const QJsonValue& item :
             QJsonDocument::fromJson(run.out.toUtf8())["treatments"].toArray()) {
            QMap<QString, QString> row;
            const QJsonObject object = item.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                row[it.key()] = it->isArray() ? it->toVariant().toStringList().join("; ")
                                              : it->toVariant().toString();
            rows << row;
        }
    } else {
        rows = listingRows(run.out, format);
    }
    QCOMPARE(rows.size(), 6);
    const QMap<QString, QString> expected = {
        {"ID", "6"},           {"trtmnt", "T1"},         {"long_name", "three jars"},
        {"temperature", "25"}, {"clay", "10"},           {"silt", "40"},
        {"soc", "1.3"},        {"substrate", SUBSTRATE}, {"columns", "T1; T2; T3"}};
    // The whole map is compared, so a column too many fails as well as one that is missing or
    // wrong.
    QCOMPARE(rows[5], expected);
    // Position 3 is treatment 4, the one at 10 °C; position 1 is treatment 2, whose clay of 15 and
    // single column differ from the row above.
    QCOMPARE(rows[3]["temperature"], QString("10"));
    QCOMPARE(rows[1]["clay"], QString("15"));
    QCOMPARE(rows[1]["columns"], QString("T2"));
}

void TestCli::fitGroupInEveryFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("table") << "table";
    QTest::newRow("csv") << "csv";
    QTest::newRow("json") << "json";
}

// Makes the same joint fit for each format and compares the printed output with the stored group.
// Each format has its own folder, and the options switch off intervals and additional starts to
// keep the fits short.
void TestCli::fitGroupInEveryFormat()
{
    // Standard output holds the format alone; each says what the stored group says, as
    // results --format json reads it back.
    QFETCH(QString, format);
    const QString folder = m_dir.filePath("group-" + format);
    copyDesigned("group-" + format + "/experiment.sqlite");
    const Run run =
        cli({"fit-group", "experiment.sqlite", "--treatments", "1,4,5", "--models", "ICBM",
             "--temperature", "both", "--intervals", "none", "--starts", "0", "--format", format},
            folder);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains("group 1: treatments 1,4,5"), qPrintable(run.err));
    const Run stored = cli({"results", "experiment.sqlite", "--format", "json"}, folder);
    const QJsonArray fits =
        QJsonDocument::fromJson(stored.out.toUtf8())["groups"][0]["fits"].toArray();
    QCOMPARE(fits.size(), 2);
    // The fits in the order the group stores them; every format keeps that order.
    const int q10At = fits[0]["temperature"] == "q10" ? 0 : 1;
    const QJsonObject q10Fit = fits[q10At].toObject();
    QCOMPARE(q10Fit["temperature"].toString(), QString("q10"));
    const double q10 = q10Fit["Q10"]["value"].toDouble();
    // An empty cell or a word must not pass as 0, so the text has to be a number before it is
    // compared.
    const auto near = [](const QString& text, double value, double tolerance) {
        bool ok = false;
        const double read = text.toDouble(&ok);
        return ok && test::fuzzyCompare(read, value, tolerance);
    };

    if (format == "json") {
        const QJsonObject group = QJsonDocument::fromJson(run.out.toUtf8()).object();
        // The fits are compared as a whole, so the two commands must give the same keys and values
        // and not just close ones.
        QCOMPARE(group["fits"].toArray(), fits);
        return;
    }
    const QList<QMap<QString, QString>> lines = listingRows(run.out, format);
    // Returns an empty text for a line or a column that does not exist, so a wrong name fails in
    // the comparison and does not stop the program.
    const auto cell = [&](int line, const QString& column) {
        return lines.value(line).value(column);
    };
    if (format == "table") {
        // A line per joint fit, its figures to six digits.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(cell(1 - q10At, "model") + " " + cell(1 - q10At, "temperature"),
                 QString("ICBM model"));
        QCOMPARE(cell(q10At, "temperature"), QString("q10"));
        // Rounding to six significant digits changes a number by at most 5 parts in a million, so
        // the tolerance of 1e-5 allows for the rounding and for little more.
        QVERIFY2(near(cell(q10At, "RSS"), q10Fit["RSS"].toDouble(), 1e-5), qPrintable(run.out));
        QVERIFY2(near(cell(q10At, "Q10"), q10, 1e-5), qPrintable(run.out));
        QCOMPARE(cell(1 - q10At, "Q10"), QString()); // mode "model" has none
        return;
    }
    // A line per joint fit and treatment with every figure of the JSON, in full.
    QCOMPARE(lines.size(), 6);
    for (int line = 0; line < 6; ++line) {
        const QJsonObject fit = fits[line / 3].toObject();
        const QJsonObject member = fit["treatments"][line % 3].toObject();
        QCOMPARE(cell(line, "temperature_mode"), fit["temperature"].toString());
        QCOMPARE(cell(line, "treatment").toInt(), member["id"].toInt());
        // These figures belong to the fit and are repeated in the lines of its three treatments;
        // PHUM, factor and the retained carbon below belong to the single treatment.
        for (const char* key : {"RSS", "AIC", "AICc", "delta_AIC", "separate_AICc"})
            QVERIFY2(near(cell(line, key), fit[key].toDouble(), 1e-12), key);
        QVERIFY(near(cell(line, "PHUM"), member["PHUM"].toDouble(), 1e-12));
        QVERIFY(near(cell(line, "factor"), member["factor"].toDouble(), 1e-12));
        QVERIFY(near(cell(line, "retained_carbon_d365"),
                     member["retained_carbon"]["d365"].toDouble(), 1e-12));
        // Each parameter is a column of its own under the parameter's name.
        for (const QJsonValue& p : fit["parameters"].toArray())
            QVERIFY2(near(cell(line, p["name"].toString()), p["value"].toDouble(), 1e-12),
                     qPrintable(p["name"].toString()));
        QCOMPARE(cell(line, "flags"), fit["flags"].toVariant().toStringList().join(','));
    }
    // The first line of the q10 fit: with q10At as 1 its lines are 3 to 5. The other fit must
    // leave the cell empty and not print a zero.
    QVERIFY(near(cell(3 * q10At, "Q10"), q10, 1e-12));
    QCOMPARE(cell(3 * (1 - q10At), "Q10"), QString()); // mode "model" has none
}

void TestCli::reportToStandardOutput()
{
    const QString folder = m_dir.filePath("report");
    copyPrepared("report/experiment.sqlite");
    // Treatment 3 stays without a fit, so a report of everything has two treatments, as the
    // progress lines at the end count.
    QCOMPARE(cli({"fit", "experiment.sqlite", "--models", "ICBM", "--treatments", "1,2", "--starts",
                  "0", "--intervals", "none", "--quiet"},
                 folder)
                 .code,
             0);
    // --out - writes the whole PDF to standard output, --quiet leaves standard error empty.
    Run run = cli({"report", "experiment.sqlite", "--out", "-", "--quiet"}, folder);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QString());
    // Run a second time without cli(), which decodes the output as UTF-8 and would damage the
    // bytes of a PDF.
    QProcess piped;
    startCli(piped, {"report", "experiment.sqlite", "--out", "-", "--quiet"}, folder);
    QVERIFY(piped.waitForFinished(120000));
    const QByteArray pdf = piped.readAllStandardOutput();
    // The first and the last marks of a PDF show that the output starts without any message before
    // it and was not cut off. A line end may follow the last mark, so the data is trimmed first.
    QVERIFY2(pdf.startsWith("%PDF-"), pdf.left(40).constData());
    QVERIFY(pdf.trimmed().endsWith("%%EOF"));
    QVERIFY(!QFile::exists(QDir(folder).filePath("-")));
    // The look at the text needs an outside tool; without it only this part is left out and the
    // checks of the bytes still count.
    if (!test::popplerTool("pdftotext").isEmpty()) {
        // A whole report: both treatments' pages are in it.
        test::writeFile(QDir(folder).filePath("piped.pdf"), pdf);
        const QString text = test::pdfText(QDir(folder).filePath("piped.pdf"));
        QVERIFY2(text.contains(LONG_NAMES[0]) && text.contains(LONG_NAMES[1]), qPrintable(text));
    }
    // Without --quiet a line per treatment, and the file's name.
    run = cli({"report", "experiment.sqlite", "--out", "r.pdf"}, folder);
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.errLines().mid(0, 2),
             QStringList({"report: treatment 1 of 2", "report: treatment 2 of 2"}));
}

// The three commands that write fits. --quiet is set so that the rows also show that the reason
// for a refusal is still printed.
void TestCli::heldLockRefusesWithoutData_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("fit") << QStringList{"fit",  "held.sqlite", "--models",
                                        "ICBM", "--no-wait",   "--quiet"};
    QTest::newRow("merge") << QStringList{"merge", "held.sqlite", "other.sqlite", "--no-wait",
                                          "--quiet"};
    QTest::newRow("fit-group") << QStringList{"fit-group", "held.sqlite", "--treatments",
                                              "1-3",       "--models",    "ICBM",
                                              "--no-wait", "--quiet"};
}

void TestCli::heldLockRefusesWithoutData()
{
    // Another program's run holds the database: refused at once, nothing on standard output
    // (not even a header) and the database as it was.
    QFETCH(QStringList, arguments);
    const QString folder = m_dir.filePath("held");
    const QString database = copyPrepared("held/held.sqlite");
    copyPrepared("held/other.sqlite");
    // The lock is held by the test itself until the end of the function, so the command meets it
    // for certain and no second run has to be timed.
    RunLock lock(database);
    QVERIFY(lock.tryLock());
    const QByteArray before = checksum(database);
    const Run run = cli(arguments, folder);
    QCOMPARE(run.code, 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.err.contains("held.sqlite is busy: another program is fitting it"),
             qPrintable(run.err));
    QCOMPARE(checksum(database), before);
}

// The expected code separates the commands that write, which must be refused, from the listing,
// which must work on such a file.
void TestCli::readOnlyDatabaseIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    const QStringList treatment = {"treatment",   "add",    "ro.sqlite", "--column", "T1",
                                   "--substrate", "1",      "--temp",    "20",       "--clay",
                                   "10",          "--silt", "40",        "--soc",    "1"};
    QTest::newRow("import") << QStringList{"import", "ro.sqlite", "LAB", "--locale", "C"} << 1;
    QTest::newRow("substrate add")
        << QStringList{"substrate", "add",  "ro.sqlite", "--name",   "rye",
                       "--dm",      "90",   "--c-dm",    "45",       "--cn",
                       "80",        "--cp", "400",       "--locale", "C"}
        << 1;
    QTest::newRow("treatment add") << treatment << 1;
    QTest::newRow("treatment delete") << QStringList{"treatment", "delete", "ro.sqlite", "1"} << 1;
    QTest::newRow("fit") << QStringList{"fit", "ro.sqlite", "--models", "ICBM"} << 1;
    QTest::newRow("fit-group") << QStringList{"fit-group", "ro.sqlite", "--treatments", "1-3"} << 1;
    QTest::newRow("merge") << QStringList{"merge", "ro.sqlite", "other.sqlite"} << 1;
    // Reading needs no writing.
    QTest::newRow("treatment list") << QStringList{"treatment", "list", "ro.sqlite"} << 0;
}

void TestCli::readOnlyDatabaseIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    const QString folder = m_dir.filePath("readonly");
    const QString database = copyPrepared("readonly/ro.sqlite");
    copyPrepared("readonly/other.sqlite");
    QVERIFY(
        QFile::setPermissions(database, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Gives the owner the right to write back. It is called before any check, because a failed
    // QCOMPARE leaves the function at once and would skip it.
    const auto writable = [&] {
        QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                            QFile::ReadOther);
    };
    // Root may write in spite of the file's mode, so there would be nothing to refuse and the row
    // is skipped. The reading row does not depend on this and runs for any user.
    if (code != 0 && access(QFile::encodeName(database).constData(), W_OK) == 0) {
        writable();
        QSKIP("this user may write a file of mode 0444 (root): no read-only database to refuse");
    }
    arguments.replaceInStrings(QRegularExpression("^LAB$"), m_lab);
    const QByteArray before = checksum(database);
    const Run run = cli(arguments, folder);
    writable();
    QCOMPARE(run.code, code);
    // Holds for the listing as well: it must succeed without changing the file.
    QCOMPARE(checksum(database), before);
    if (code == 0)
        return;
    QCOMPARE(run.out, QString());
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.err.contains("ro.sqlite is read-only"), qPrintable(run.err));
}

void TestCli::fitProgressAndLogsByChoice_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("windowLines"); // the fitting window's lines on standard error
    QTest::addColumn<QStringList>("logs"); // the log files left in out/
    const QStringList both = {"native1ICBM.txt", "native1CNP.txt"};
    QTest::newRow("the defaults") << QStringList{} << false << QStringList{};
    QTest::newRow("--logs all") << QStringList{"--logs", "all"} << false << both;
    QTest::newRow("--logs none --verbose")
        << QStringList{"--logs", "none", "--verbose"} << true << QStringList{};
    QTest::newRow("--verbose --logs all")
        << QStringList{"--verbose", "--logs", "all"} << true << both;
}

void TestCli::fitProgressAndLogsByChoice()
{
    // Standard error is not a terminal: the settings, then exactly one line per ended fit; the
    // window's lines only with --verbose. The command line keeps only failed fits' logs unless
    // told otherwise.
    QFETCH(QStringList, options);
    QFETCH(bool, windowLines);
    QFETCH(QStringList, logs);
    const QString folder = m_dir.filePath("progress");
    copyPrepared("progress/experiment.sqlite");
    // copyPrepared() replaces the database but not this folder, and the logs of the row before
    // would be counted as this row's.
    QDir(folder + "/out").removeRecursively();
    const Run run = cli(QStringList{"fit", "experiment.sqlite", "--models", "ICBM,CNP",
                                    "--treatments", "1", "--starts", "0", "--intervals", "none"} +
                            options,
                        folder);
    QCOMPARE(run.code, 0);
    QStringList lines = run.errLines();
    // Takes the line with the settings off the list, so that what remains can be compared with the
    // fits' lines. The test for an empty list has to come first, since takeFirst() needs an
    // element.
    QVERIFY2(!lines.isEmpty() && lines.takeFirst().startsWith("tarno-cli fit: native engine; "),
             qPrintable(run.err));
    const QStringList perFit = {"fit 1 of 2: ICBM on treatment 1: completed",
                                "fit 2 of 2: CNP on treatment 1: completed"};
    // Without --verbose the remaining lines must be exactly the two of the fits. With it the
    // window's lines come in between, so the expected ones are only looked for and their order is
    // left to wholeRoadAgreesWithTheWindows().
    if (!windowLines) {
        QCOMPARE(lines, perFit);
    } else {
        for (const QString& line : perFit)
            QVERIFY2(lines.contains(line), qPrintable(run.err));
        QVERIFY2(lines.contains("model: ICBM") && lines.contains(" job finished ") &&
                     lines.contains("folder: " + QDir::toNativeSeparators(folder + "/")),
                 qPrintable(run.err));
    }
    QStringList left = QDir(folder + "/out").entryList({"native*"}, QDir::Files);
    // Both lists are sorted because the order in which a folder lists its files is not what is
    // tested.
    left.sort();
    logs.sort();
    QCOMPARE(left, logs);
}

void TestCli::benchesAnswerHelp_data()
{
    QTest::addColumn<QString>("bench");
    // The build passes the paths of the benches as one text with bars between them, and each
    // becomes a test named after its file.
    for (const QString& bench : QString(TARNO_BENCHES).split('|', Qt::SkipEmptyParts))
        QTest::newRow(qPrintable(QFileInfo(bench).fileName())) << bench;
}

void TestCli::benchesAnswerHelp()
{
    // --help says how to call the bench and runs none of it: its first line is the usage, not
    // a figure.
    QFETCH(QString, bench);
    QProcess process;
    process.start(bench, {"--help"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    // The usage must name the program by its file's name. The case is ignored, so "Usage:" is
    // accepted as well.
    QVERIFY2(text.startsWith("usage: " + QFileInfo(bench).fileName(), Qt::CaseInsensitive),
             qPrintable(text));
    QVERIFY2(text.count('\n') >= 2, qPrintable(text)); // the usage and what it measures
}

// Supplies main() with an application object, which the windows opened in these tests need.
QTEST_MAIN(TestCli)
#include "test_cli.moc"

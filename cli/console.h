// Where the command line writes: data (results, lists, ids) to standard output; progress,
// summaries and errors to standard error, the progress of a fitting run as a bar on a terminal
// and as lines otherwise.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tarno::cli {

/// Writes a line of UTF-8 text (data) to standard output.
void out(const QString& line);
/// Writes text as it is to standard output. When the reader has gone (a closed pipe, as under
/// `| head -1`), nothing more is written there and the command goes on to its end: a run is
/// never cut short because nobody reads its data.
void outRaw(const QByteArray& bytes);
/// Whether standard output's reader has gone.
bool outputClosed();
/// Writes an error or a refusal to standard error, quiet or not; the progress bar, if shown,
/// is kept below it.
void err(const QString& line);
/// Writes progress or a summary to standard error unless the command line is quiet.
void note(const QString& line);
/// Silences note() and the progress (--quiet).
void setQuiet(bool quiet);
bool isQuiet();
/// Whether standard error is a terminal.
bool errorIsTerminal();

/// Rows under named columns, printed as an aligned table, as ";"-separated text with a header
/// line, or as a JSON object {"<name>": [{column: value, ...}, ...]}. A cell holding a string
/// list is "A; B" in the table and the CSV, an array in the JSON.
struct Listing
{
    QString name;
    QStringList columns;
    QList<QVariantList> rows;

    QString table() const;
    QByteArray csv() const;
    QByteArray json() const;
};

/// The progress of a fitting run on standard error: on a terminal one bar that is redrawn
/// ("fit 37 of 700, ETA 3 s"), otherwise one line per fit that has ended ("fit 37 of 700: CNP
/// on treatment 5: completed"); nothing when quiet.
class Progress
{
public:
    explicit Progress(bool terminal);
    ~Progress();

    /// A fit has started; `done` fits of `total` have ended.
    void started(int done, int total, const QString& what);
    /// A fit has ended, told by `line`; written when there is no bar.
    void finished(const QString& line);
    /// Takes the bar away for a moment; redraw() brings it back.
    void clear();
    /// Takes the bar away for good (the run has ended).
    void end();

    /// "fit 37 of 700, ETA 3 s" for the fit after `done` of `total`, with `elapsedMs` spent on
    /// them; the ETA is left out until a fit has ended.
    static QString text(int done, int total, qint64 elapsedMs);

    /// The bar in work, if any: err() keeps it below its lines.
    static Progress* shown();
    void redraw();

private:
    bool m_terminal;
    QElapsedTimer m_clock;
    QString m_bar;
};

} // namespace tarno::cli

// Where the command line writes: results and lists to standard output, messages and the
// progress of a fitting run to standard error, as a bar on a terminal and as lines otherwise.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tarno::cli {

/// Writes a line of UTF-8 text to standard output.
void out(const QString& line);
/// Writes text as it is to standard output.
void outRaw(const QByteArray& bytes);
/// Writes a line to standard error; the progress bar, if shown, is kept below it.
void err(const QString& line);
/// Whether standard error is a terminal.
bool errorIsTerminal();

/// Rows under named columns, printed as an aligned table, as ";"-separated text with a header
/// line, or as a JSON object {"<name>": [{column: value, ...}, ...]}.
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
/// ("fit 37 of 700, ETA 3 s"), otherwise one line per fit that has ended.
class Progress
{
public:
    explicit Progress(bool terminal);
    ~Progress();

    /// A fit has started; `done` fits of `total` have ended.
    void started(int done, int total, const QString& what);
    /// A fit has ended; `done` of `total` have ended now.
    void finished(int done, int total, const QString& what, bool completed);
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

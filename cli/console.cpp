// Standard output and error of the command line, the three list formats and the progress bar.
#include "cli/console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
// Writes the program's output: data to standard output, messages and the progress bar to standard
// error. Listing turns one set of rows into aligned text, CSV or JSON. Progress registers itself
// in g_shown when it may draw, and out() and err() use that pointer to take the bar away before a
// line and put it back after. The quiet flag and the closed-output flag are shared by the whole
// file; quiet has to be set before a Progress is made.
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace tarno::cli {

namespace {

// Not owned: the Progress constructor sets it and end() clears it, so it does not outlive the
// object.
Progress* g_shown = nullptr;
bool g_quiet = false;
// Once set it stays set; out() and outRaw() then drop what they are given.
bool g_outputClosed = false;
constexpr int BAR_WIDTH = 30;

// Numbers are written with a decimal point whatever the system's locale, in the shortest form that
// reads back as the same double: 0.1 gives "0.1". A null value gives an empty cell.
QString cellText(const QVariant& value)
{
    if (value.isNull())
        return {};
    if (value.metaType().id() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    // A list as the treatment window takes one typed: "A2; A3" (no column name holds ";").
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral("; "));
    return value.toString();
}

void write(FILE* stream, const QByteArray& bytes)
{
    // The flush makes a write error show at once, so outRaw() can test for it straight after.
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

bool outputClosed()
{
    return g_outputClosed;
}

void setQuiet(bool quiet)
{
    g_quiet = quiet;
}

bool isQuiet()
{
    return g_quiet;
}

void out(const QString& line)
{
    if (g_outputClosed)
        return;
    // A bar on the same terminal would be cut by the line; it goes and comes back.
    static const bool sameTerminal = isatty(1) != 0;
    // With standard output sent to a file or pipe the bar is not in the way and stays.
    Progress* bar = sameTerminal ? g_shown : nullptr;
    if (bar)
        bar->clear();
    outRaw((line + QLatin1Char('\n')).toUtf8());
    if (bar)
        bar->redraw();
}

void outRaw(const QByteArray& bytes)
{
    if (g_outputClosed)
        return;
    // SIGPIPE is ignored (main), so a reader that has gone shows as EPIPE here; every other
    // write error ends the writing as well, since the rest of the data would be cut anyway.
    write(stdout, bytes);
    if (std::ferror(stdout))
        g_outputClosed = true;
}

void err(const QString& line)
{
    Progress* bar = g_shown;
    if (bar)
        bar->clear();
    write(stderr, (line + QLatin1Char('\n')).toUtf8());
    if (bar)
        bar->redraw();
}

void note(const QString& line)
{
    if (!g_quiet)
        err(line);
}

bool errorIsTerminal()
{
    return isatty(2) != 0;
}

QString Listing::table() const
{
    QList<qsizetype> widths;
    for (const QString& c : columns)
        widths << c.size();
    // Widths cover the header and the cells. A row must not have more cells than there are
    // columns, as the padding below looks up a width for each cell but the last.
    for (const QVariantList& row : rows)
        for (qsizetype c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], cellText(row[c]).size());
    const auto line = [&widths](const QStringList& cells) {
        QString text;
        // The last cell is not padded, so lines do not gain trailing blanks from it.
        for (qsizetype c = 0; c < cells.size(); ++c)
            text += c + 1 < cells.size() ? cells[c].leftJustified(widths[c] + 2) : cells[c];
        return text + QLatin1Char('\n');
    };
    QString text = line(columns);
    for (const QVariantList& row : rows) {
        QStringList cells;
        for (const QVariant& v : row)
            cells << cellText(v);
        text += line(cells);
    }
    return text;
}

QByteArray Listing::csv() const
{
    const auto field = [](QString text) {
        // Quotes a field only when needed and doubles the quotes inside: a"b;c becomes "a""b;c".
        if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) ||
            text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
            text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                   QLatin1Char('"');
        return text;
    };
    QStringList lines = {columns.join(QLatin1Char(';'))};
    for (const QVariantList& row : rows) {
        QStringList cells;
        for (const QVariant& v : row)
            cells << field(cellText(v));
        lines << cells.join(QLatin1Char(';'));
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QByteArray Listing::json() const
{
    QJsonArray items;
    for (const QVariantList& row : rows) {
        QJsonObject item;
        // A short row leaves out its missing keys, while a null cell is written as null.
        // QJsonObject sorts its keys, so the column order is not kept.
        for (qsizetype c = 0; c < columns.size() && c < row.size(); ++c)
            item.insert(columns[c], QJsonValue::fromVariant(row[c]));
        items.append(item);
    }
    return QJsonDocument(QJsonObject{{name, items}}).toJson(QJsonDocument::Compact) + '\n';
}

Progress::Progress(bool terminal) : m_terminal(terminal)
{
    m_clock.start();
    if (m_terminal && !g_quiet)
        g_shown = this;
}

Progress::~Progress()
{
    end();
}

// clear() must come before m_bar is emptied, because it erases nothing when the bar text is empty.
// A second call, as from the destructor, does no harm.
void Progress::end()
{
    clear();
    m_bar.clear();
    if (g_shown == this)
        g_shown = nullptr;
}

Progress* Progress::shown()
{
    return g_shown;
}

QString Progress::text(int done, int total, qint64 elapsedMs)
{
    QString text = QStringLiteral("fit %1 of %2").arg(std::min(done + 1, total)).arg(total);
    if (done > 0 && done < total) {
        // Mean time per finished fit times the fits left: 2 of 5 done after 9000 ms gives 4.5 * 3
        // = 13.5, shown as "fit 3 of 5, ETA 14 s". With none done there is no mean, so no ETA.
        const double seconds = double(elapsedMs) / 1000.0 / done * (total - done);
        text += QStringLiteral(", ETA %1 s").arg(qint64(std::ceil(seconds)));
    }
    return text;
}

void Progress::started(int done, int total, const QString& what)
{
    if (!m_terminal || g_quiet)
        return;
    // Integer division rounds down: 2 of 5 fills 30 * 2 / 5 = 12 places. A total of 0 gives an
    // empty bar.
    const int filled = total > 0 ? BAR_WIDTH * done / total : 0;
    m_bar = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
            QString(BAR_WIDTH - filled, QLatin1Char(' ')) + QStringLiteral("] ") +
            text(done, total, m_clock.elapsed()) + QStringLiteral(": ") + what;
    redraw();
}

// The counterpart of started(): a terminal gets the bar, other outputs get a line per call, and
// quiet silences both.
void Progress::finished(const QString& line)
{
    if (m_terminal || g_quiet)
        return;
    write(stderr, (line + QLatin1Char('\n')).toUtf8());
}

// Erases the line on screen but keeps m_bar, so redraw() can bring the same bar back.
void Progress::clear()
{
    if (m_terminal && !m_bar.isEmpty())
        write(stderr, QByteArrayLiteral("\r\x1b[K"));
}

void Progress::redraw()
{
    // The erase follows the text and removes what a longer earlier bar left to its right.
    if (m_terminal && !m_bar.isEmpty())
        write(stderr, (QLatin1Char('\r') + m_bar).toUtf8() + "\x1b[K");
}

} // namespace tarno::cli

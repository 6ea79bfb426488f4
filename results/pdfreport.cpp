// Laying out the experiment report on A4 pages: running text, tables that continue on the next
// page under their header, charts that are moved to the next page whole, and page numbers.
#include "results/pdfreport.h"

#include "core/errors.h"
#include "core/numberformat.h"
#include "db/datamodule.h"
#include "results/comparisonchart.h"
#include "results/displaytextmodel.h"
#include "results/fitcurve.h"
#include "results/grouprecord.h"
#include "results/modelcomparison.h"
#include "results/modelstyle.h"
#include "results/posteriorchart.h"
#include "results/resultsreader.h"

#include <QDate>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QMap>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

// Trims before comparing, so " A" and "A" count as one experiment, and leaves out null and blank
// names. The result is sorted by the trimmed name, which fixes the order in which experimentName()
// joins them.
const QString EXPERIMENTS_SQL =
    QStringLiteral("select distinct trim(experiment) from master_treatments where "
                   "trim(coalesce(experiment, '')) <> '' order by 1");

// In points.
constexpr double BODY_SIZE = 8.5;
constexpr double TABLE_SIZE = 7.5;
constexpr double HEADING_SIZE = 13;
constexpr double TITLE_SIZE = 17;
// Pages turns points into these units and write() gives the writer the same value, so text sizes,
// line widths and the page area stay in step when it changes.
constexpr int RESOLUTION = 300; // dots per inch of the page's coordinates
const QColor HEADER_FILL(0xE8, 0xE8, 0xE8);
const QColor RULE_COLOUR(0xBB, 0xBB, 0xBB);
// flagsNote() tells the reader that flagged fits are "in red", so this colour and that sentence
// belong together.
const QColor DOUBTFUL_COLOUR(0xB0, 0x00, 0x20);

QString number(const std::optional<double>& value)
{
    return readableNumber(value);
}

// The text of a database value. Null and text that is not a number give an empty string, so a
// missing value leaves its cell blank. The null check is needed beside `ok`, because a typed null
// can convert to 0 with `ok` set.
QString number(const QVariant& value)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    return value.isNull() || !ok ? QString() : readableNumber(v);
}

// Turns a fraction into a percentage without its sign: 0.42 is shown as 42. A missing share stays
// blank instead of becoming 0.
QString percent(const std::optional<double>& share)
{
    return share ? readableNumber(*share * 100) : QString();
}

/// The pages of the report as they are filled: a cursor going down the page's text area, the
/// fonts, and the page number at the foot of each page.
class Pages
{
public:
    // `painter` must already be painting on `writer`, because the first page's footer is drawn
    // right here. Both are kept as references and have to outlive this object.
    Pages(QPdfWriter& writer, QPainter& painter, const QString& footer)
        : m_writer(writer), m_painter(painter), m_footer(footer)
    {
        // Device units per point: 300 / 72 is about 4.17. It has to be set before the first call
        // of font(), which multiplies by it.
        m_pt = RESOLUTION / 72.0;
        // The writer's width and height are those of the page inside its margins, and the
        // painter's origin is the corner of that area, so everything is placed from 0, 0.
        m_area = QRectF(0, 0, writer.width(), writer.height());
        // Two body lines at the foot are kept out of the text area. The footer, one line in a
        // smaller font, stands in the lower part of that strip, so text ending at m_bottom keeps a
        // distance from it.
        m_bottom = m_area.bottom() - lineHeight(font(BODY_SIZE)) * 2;
        startPage();
    }

    QFont font(double points, bool bold = false) const
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        // Sized in pixels because m_pt already holds the resolution. The size is rounded to a
        // whole unit: 8.5 pt is 35.4 units and becomes 35, 7.5 pt is 31.25 and becomes 31.
        f.setPixelSize(int(std::lround(points * m_pt)));
        f.setBold(bold);
        // No ligatures: text copied out of the report, or searched in it, keeps "fi" as two
        // letters.
        f.setStyleStrategy(QFont::PreferNoShaping);
        return f;
    }
    // Measured for the writer, not for the screen, so the heights hold in the page's own units.
    // The other measurements in this class pass the writer for the same reason.
    double lineHeight(const QFont& f) const { return QFontMetricsF(f, &m_writer).height(); }
    double width() const { return m_area.width(); }
    double left() const { return m_area.left(); }
    double y() const { return m_y; }
    // What is left above the footer strip. It turns negative when skip() has moved the cursor past
    // the end, and the next ensure() then starts a new page.
    double room() const { return m_bottom - m_y; }
    // The height an empty page offers. Charts are sized as a share of it, so that they fit on a
    // page of their own whatever has been drawn so far.
    double textHeight() const { return m_bottom - m_area.top(); }
    // Moves the cursor without a page break. Callers that paint a block themselves call ensure()
    // first, paint at y(), and then skip the block's height.
    void skip(double height) { m_y += height; }
    QPainter& painter() { return m_painter; }

    // Knows nothing of a table being drawn: tableRow() repeats the header itself after calling
    // this.
    void newPage()
    {
        m_writer.newPage();
        startPage();
    }
    /// Starts a new page unless `height` still fits on this one.
    void ensure(double height)
    {
        // One page break at most: a block higher than textHeight() would still run past the foot,
        // so callers have to pass heights below that.
        if (height > room())
            newPage();
    }

    /// A paragraph, wrapped at the text width.
    void text(const QString& text, const QFont& f, const QColor& colour = Qt::black)
    {
        // The height of 1e6 is merely a bound that wrapped text does not reach. The width does the
        // wrapping, and the bounding rectangle gives the height really used.
        const QRectF box(left(), 0, width(), 1e6);
        const double height =
            QFontMetricsF(f, &m_writer).boundingRect(box, Qt::TextWordWrap, text).height();
        // The paragraph is measured as a whole and moves as a whole; it is not split between two
        // pages.
        ensure(height);
        // Font and pen are set after ensure(), because a new page draws its footer with the same
        // painter and leaves the footer's small font and grey pen behind.
        m_painter.setFont(f);
        m_painter.setPen(colour);
        m_painter.drawText(QRectF(left(), m_y, width(), height), Qt::TextWordWrap, text);
        m_y += height;
    }

    /// A table across the text width, the columns sharing it by `widths`; a row that does not
    /// fit goes to the next page under a repeated header. Rows in `marked` get `markedColour`.
    /// Cells of the columns in `elide` that do not fit their column on one line are shortened
    /// in the middle ("loam…straw 4 °C"), so that names sharing a beginning stay apart.
    void table(const QStringList& headers, const QList<QStringList>& rows,
               const QList<double>& widths, const QList<bool>& marked = {},
               const QList<bool>& groupStarts = {}, const QList<int>& elide = {})
    {
        startTable(headers, widths, elide);
        // A `marked` or `groupStarts` list shorter than the rows, such as the empty default,
        // leaves the remaining rows plain.
        for (qsizetype r = 0; r < rows.size(); ++r)
            tableRow(rows[r], marked.value(r, false), groupStarts.value(r, false));
        endTable();
    }

    /// The same table a row at a time, for rows made as they are read: startTable(), then
    /// tableRow() for each row, then endTable().
    void startTable(const QStringList& headers, const QList<double>& widths,
                    const QList<int>& elide = {})
    {
        // One table at a time: this drops the previous table's columns and its `started` mark,
        // without which the new header would not be drawn before the first row.
        m_table = Table();
        m_table.headers = headers;
        m_table.elide = elide;
        double total = 0;
        for (double w : widths)
            total += w;
        // The widths are shares, not lengths, and need not add up to anything particular. In the
        // summary they add up to 8.7, so the first column's 1.5 takes about 17 % of the text
        // width.
        for (double w : widths)
            m_table.columns << w / total * width();
        // Measured once the columns are known, since the header's cells wrap in them. Nothing is
        // drawn yet: the header waits for the first row, or for endTable().
        m_table.headerHeight = rowHeight(headers, font(TABLE_SIZE, true));
    }
    void tableRow(const QStringList& givenCells, bool marked = false, bool groupStart = false)
    {
        const QFont body = font(TABLE_SIZE);
        QStringList cells = givenCells;
        const QFontMetricsF bodyMetrics(body, &m_writer);
        // Shortening comes before the height is measured, so that an elided name takes one line
        // and does not make its row higher. The width allowed is the cell's inner width, the same
        // one drawRow() writes into. Column numbers beyond the row or the table are ignored.
        for (int c : std::as_const(m_table.elide))
            if (c < cells.size() && c < m_table.columns.size())
                cells[c] = ComparisonChart::elided(cells[c], bodyMetrics,
                                                   m_table.columns[c] - 2 * padding());
        const double h = rowHeight(cells, body);
        if (!m_table.started) {
            // A header alone at the foot of a page helps no one: it goes with its first row.
            ensure(m_table.headerHeight + h);
            tableHeader();
        } else if (h > room()) {
            // Rows are not split: the whole row moves, and the header is drawn first so that the
            // columns can still be read on the new page.
            newPage();
            tableHeader();
        } else if (groupStart) {
            // The heavier line over a new group is drawn in this branch alone. A row directly
            // below a header, first or repeated, is already set apart by the header's fill and
            // rule.
            m_painter.setPen(QPen(Qt::black, 0.6 * m_pt));
            m_painter.drawLine(QPointF(left(), m_y), QPointF(left() + width(), m_y));
        }
        drawRow(cells, body, h, QColor(), marked ? DOUBTFUL_COLOUR : QColor(Qt::black));
    }
    void endTable()
    {
        // A table without rows still shows its header, so the reader sees that the table is empty
        // and not forgotten.
        if (!m_table.started) {
            ensure(m_table.headerHeight);
            tableHeader();
        }
    }

private:
    /// The table being drawn: its columns' widths and its header.
    struct Table
    {
        QStringList headers;
        // In device units; together they span the text width.
        QList<double> columns;
        // Indexes of the columns whose cells are shortened to one line instead of wrapped.
        QList<int> elide;
        double headerHeight = 0;
        bool started = false; ///< its header is drawn
    };

    // The free space on each side of a cell's text, 2 points. rowHeight() and drawRow() both take
    // it off twice, left and right as well as above and below.
    double padding() const { return 2 * m_pt; }
    // The height of the highest wrapped cell plus the padding, and at least one line, so a row of
    // blank cells keeps its height. It has to wrap at the same width and with the same font as
    // drawRow(), or the height would not match the text. Cells beyond the last column are not
    // measured, just as drawRow() does not draw them.
    double rowHeight(const QStringList& cells, const QFont& f) const
    {
        const QFontMetricsF fm(f, &m_writer);
        double h = fm.height();
        for (qsizetype c = 0; c < cells.size() && c < m_table.columns.size(); ++c)
            h = std::max(h, fm.boundingRect(QRectF(0, 0, m_table.columns[c] - 2 * padding(), 1e6),
                                            Qt::TextWordWrap, cells[c])
                                .height());
        return h + 2 * padding();
    }
    // Draws at the cursor without checking for room, then moves the cursor down by `h`. The
    // callers have made room beforehand, and `h` is the value rowHeight() gave for the same cells
    // and font.
    void drawRow(const QStringList& cells, const QFont& f, double h, const QColor& fill,
                 const QColor& colour)
    {
        const double pad = padding();
        // A default-constructed colour is invalid and stands for "no fill", which is what the body
        // rows pass.
        if (fill.isValid())
            m_painter.fillRect(QRectF(left(), m_y, width(), h), fill);
        m_painter.setFont(f);
        m_painter.setPen(colour);
        double x = left();
        for (qsizetype c = 0; c < cells.size() && c < m_table.columns.size(); ++c) {
            m_painter.drawText(
                QRectF(x + pad, m_y + pad, m_table.columns[c] - 2 * pad, h - 2 * pad),
                Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, cells[c]);
            x += m_table.columns[c];
        }
        m_painter.setPen(QPen(RULE_COLOUR, 0.4 * m_pt));
        m_painter.drawLine(QPointF(left(), m_y + h), QPointF(left() + width(), m_y + h));
        m_y += h;
    }
    void tableHeader()
    {
        // Set on every drawing of the header, the repeats included; tableRow() and endTable() read
        // it to tell whether the first header is still due.
        m_table.started = true;
        drawRow(m_table.headers, font(TABLE_SIZE, true), m_table.headerHeight, HEADER_FILL,
                Qt::black);
    }

    // Puts the cursor at the top and draws the footer before any content. It changes the painter's
    // font and pen, so code that draws after a possible page break has to set its own again.
    void startPage()
    {
        // Counting starts at 0, so the page begun by the constructor is page 1.
        ++m_page;
        m_y = m_area.top();
        const QFont f = font(BODY_SIZE - 1);
        m_painter.setFont(f);
        m_painter.setPen(Qt::darkGray);
        const double h = lineHeight(f);
        // The report's name and the page number share one line, one aligned left and the other
        // right in the same rectangle.
        m_painter.drawText(QRectF(left(), m_area.bottom() - h, width(), h),
                           Qt::AlignLeft | Qt::AlignBottom, m_footer);
        m_painter.drawText(QRectF(left(), m_area.bottom() - h, width(), h),
                           Qt::AlignRight | Qt::AlignBottom, QStringLiteral("page %1").arg(m_page));
    }

    QPdfWriter& m_writer;
    QPainter& m_painter;
    QString m_footer;
    QRectF m_area;
    double m_pt = 1;
    double m_y = 0;
    // The lowest position for content; the strip below it belongs to the footer.
    double m_bottom = 0;
    int m_page = 0;
    Table m_table;
};

/// The space between a report's blocks: 0.6 of a body line.
double gapOf(const Pages& pages)
{
    return pages.lineHeight(pages.font(BODY_SIZE)) * 0.6;
}

QStringList meansLines(const TreatmentResults& t)
{
    // In a running sentence a blank would read like a mistake, so a missing mean is spelled out
    // here, while the tables leave its cell empty.
    const auto value = [](const QVariant& v) {
        return v.isNull() ? QStringLiteral("none") : number(v);
    };
    QStringList lines;
    // The first arg() fills %1 with the count, and the second fills %2 and %3 together from its
    // two strings.
    lines << QStringLiteral("PHUM over all %1 fits: arithmetic mean %2, weighted mean (1/RMSE²) %3")
                 .arg(t.all.models)
                 .arg(value(t.all.arithmetic), value(t.all.weighted));
    lines << QStringLiteral("PHUM without the %1 flagged fits: arithmetic mean %2, weighted mean "
                            "(1/RMSE²) %3")
                 .arg(t.unflagged.leftOut)
                 .arg(value(t.unflagged.arithmetic), value(t.unflagged.weighted));
    // The line appears only when a spread is there. Its standard deviation can be missing on its
    // own and is then given as "none", next to a valid minimum and maximum.
    if (t.all.spread) {
        const PhumSpread& s = *t.all.spread;
        lines << QStringLiteral("spread of PHUM over the %1 fits better than the mean: min %2, "
                                "max %3, sd %4")
                     .arg(s.count)
                     .arg(readableNumber(s.min), readableNumber(s.max),
                          s.sd ? readableNumber(*s.sd) : QStringLiteral("none"));
    }
    if (!t.all.omitted.isEmpty())
        lines << QStringLiteral("left out of the means over all fits: ") + t.all.omittedText();
    if (!t.unflagged.omitted.isEmpty())
        lines << QStringLiteral("left out of the means without the flagged fits: ") +
                     t.unflagged.omittedText();
    // Both means are printed, so the line names the engines of each.
    for (const bool leaveOut : {false, true})
        if (const QString engines = ModelComparison::enginesLine(t, leaveOut); !engines.isEmpty())
            lines << (leaveOut ? QStringLiteral("without the flagged fits: ")
                               : QStringLiteral("over all fits: ")) +
                         engines;
    return lines;
}

/// A page of the treatment's posteriors, when any fit drew one: each model's PHUM histogram in
/// its style, and the pairs plot of the chosen model's parameters (the one with the lowest AIC
/// among those with draws).
void writePosteriorPage(Pages& pages, const TreatmentResults& t)
{
    // Pointers into t.fits, valid as long as `t` lives and its list is left unchanged. A fit whose
    // posterior holds no draws is passed over, as there is nothing to plot.
    QList<const ResultsFit*> drawn;
    for (const ResultsFit& fit : t.fits)
        if (fit.posterior && !fit.posterior->draws.isEmpty())
            drawn << &fit;
    if (drawn.isEmpty())
        return;
    pages.newPage();
    pages.text(QStringLiteral("Posteriors of treatment ") + PdfReport::treatmentText(t),
               pages.font(HEADING_SIZE, true));
    const QFont body = pages.font(BODY_SIZE);
    const double gap = pages.lineHeight(body) * 0.6;
    pages.skip(gap / 2);
    pages.text(QStringLiteral("PHUM's posterior per model (thinned draws; solid: median, dashed: "
                              "central 95 % interval); flagged fits in their lighter colour."),
               pages.font(BODY_SIZE - 1));
    pages.skip(gap);
    // The models of all fits go in, not just those with draws. A model outside the model list gets
    // its style by its place in this list, so leaving some out could change its colour.
    QStringList models;
    for (const ResultsFit& fit : t.fits)
        models << fit.model;
    const QList<ModelStyle> styles = modelStyles(models);
    const auto styleOf = [&](const ResultsFit& fit) {
        // Every fit's model was put into `models` above, so the index is found; a model that
        // occurs twice takes its first place.
        const ModelStyle s = styles[models.indexOf(fit.model)];
        return fit.flags.doubtful() ? flaggedStyle(s) : s;
    };
    constexpr int COLUMNS = 4;
    const double cellWidth = pages.width() / COLUMNS;
    const double cellHeight = cellWidth * 0.75;
    // Rounded up to whole rows: 4 histograms need (4 + 3) / 4 = 1 row, 5 need (5 + 3) / 4 = 2.
    const int rows = int((drawn.size() + COLUMNS - 1) / COLUMNS);
    // The grid stays together on one page. This has to come before the loop, which reads the
    // cursor for the position of each cell.
    pages.ensure(rows * cellHeight);
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        const ResultsFit& fit = *drawn[i];
        // The cells fill row by row: i = 5 is column 1 of row 1, counted from 0. Using 94 % of the
        // width and 92 % of the height leaves the gaps between neighbours.
        const QRectF cell(pages.left() + (i % COLUMNS) * cellWidth,
                          pages.y() + (i / COLUMNS) * cellHeight, cellWidth * 0.94,
                          cellHeight * 0.92);
        QString title = fit.model;
        if (fit.posterior->phum)
            title += QStringLiteral(": %1 (%2–%3)")
                         .arg(readableNumber(fit.posterior->phum->median),
                              readableNumber(fit.posterior->phum->interval.lower),
                              readableNumber(fit.posterior->phum->interval.upper));
        PosteriorChart(*fit.posterior)
            .paintHistogram(pages.painter(), cell, QStringLiteral("PHUM"), styleOf(fit).colour,
                            title);
    }
    // The loop places its cells relative to an unmoved cursor, so the whole grid is skipped once
    // here.
    pages.skip(rows * cellHeight + gap);
    // Starts from the first fit with draws and moves to a lower AIC. A fit without an AIC gives
    // way to one that has it, and equal values keep the earlier fit: with none, -12, -15, -15 the
    // third is chosen.
    const ResultsFit* chosen = drawn.first();
    for (const ResultsFit* fit : drawn)
        if (fit->aic && (!chosen->aic || *fit->aic < *chosen->aic))
            chosen = fit;
    // The pairs plot whole, at least half the text width, under its heading.
    pages.ensure(pages.width() * 0.5 + pages.lineHeight(body) * 3);
    pages.text(QStringLiteral("Pairs of the parameters of %1, the model with the lowest AIC")
                   .arg(chosen->model),
               pages.font(BODY_SIZE, true));
    pages.skip(gap / 2);
    // The square takes the full text width if the page has that much room, and otherwise shrinks
    // to what is left above the footer. The ensure() before the heading keeps it from becoming
    // tiny.
    const double side = std::min(pages.width(), pages.room());
    PosteriorChart(*chosen->posterior)
        .paintPairs(pages.painter(), QRectF(pages.left(), pages.y(), side, side),
                    styleOf(*chosen).colour);
    pages.skip(side);
}

} // namespace

PdfReport::PdfReport(TDataModule1& module) : m_module(module) {}

// Reads "all" or a list such as "3, 1-2,2", which gives 3, 1, 2: the order is kept and repeats are
// dropped. Blank text and "all" in any case give an empty list. Whether the ids exist is not
// checked here; write() passes them through ResultsReader::treatmentIds() for that.
QList<int> PdfReport::treatmentIds(const QString& text)
{
    // At most nine digits, so toInt() cannot overflow: 999999999 is below the largest 32-bit int.
    // Spaces are allowed around each number.
    static const QRegularExpression item(
        QStringLiteral("^\\s*(\\d{1,9})\\s*(?:-\\s*(\\d{1,9})\\s*)?$"));
    QList<int> ids;
    if (text.trimmed().isEmpty() ||
        text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return ids;
    // Empty parts are kept by split() and do not match, so "1,,2" and a trailing comma are errors.
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch m = item.match(part);
        const int first = m.captured(1).toInt();
        const int last = m.captured(2).isEmpty() ? first : m.captured(2).toInt();
        // A failed match has empty captures that read as 0, so the numbers above may be taken
        // before the match is tested. A reversed range such as 5-3 is refused, and the limit on
        // the span keeps a typing slip like 1-999999999 from filling a huge list.
        if (!m.hasMatch() || last < first || last - first > 100000)
            throw Error(QStringLiteral("\"%1\" is not \"all\" or a list of treatment ids such as "
                                       "1,3-5")
                            .arg(text));
        // Overlapping ranges merge: "1-3,2-4" gives 1, 2, 3, 4.
        for (int id = first; id <= last; ++id)
            if (!ids.contains(id))
                ids << id;
    }
    return ids;
}

// The name used for the title, the footer and the PDF's metadata. Several experiments in one
// database are joined by commas.
QString PdfReport::experimentName()
{
    QStringList names;
    for (QSqlQuery q = m_module.query(EXPERIMENTS_SQL); q.next();)
        names << q.value(0).toString();
    if (!names.isEmpty())
        return names.join(QStringLiteral(", "));
    // With no experiment named, the database's file name stands in, less its last suffix:
    // "trial.2.db" gives "trial.2".
    return QFileInfo(m_module.databaseFile()).completeBaseName();
}

QStringList PdfReport::engineLines()
{
    return ResultsReader(m_module).fitSettings();
}

QString PdfReport::treatmentText(const TreatmentResults& t)
{
    return QStringLiteral("%1 %2").arg(t.id).arg(t.column.trimmed());
}

// The seven headers, the cells of summaryRow() and the column widths in writeSummary() share one
// order, so a column is added or moved in all three.
QStringList PdfReport::summaryHeaders()
{
    return {QStringLiteral("treatment"), QStringLiteral("model"),
            QStringLiteral("RMSE"),      QStringLiteral("AIC weight"),
            QStringLiteral("PHUM"),      QStringLiteral("retained C at 365 d (%)"),
            QStringLiteral("flags")};
}

// The treatment's text is passed in because writeSummary() gives it for a treatment's first fit
// and an empty string for the others.
QStringList PdfReport::summaryRow(const QString& treatment, const ResultsFit& fit)
{
    return {treatment,
            fit.model,
            number(fit.rmse),
            number(fit.akaikeWeight),
            number(fit.phum),
            percent(fit.retained365),
            ModelComparison::flagsText(fit)};
}

// Six columns, in the order of meansRow() and of the widths in writeSummary().
QStringList PdfReport::meansHeaders()
{
    return {QStringLiteral("treatment"),
            QStringLiteral("PHUM mean, all fits"),
            QStringLiteral("weighted (1/RMSE²), all fits"),
            QStringLiteral("PHUM mean, flagged left out"),
            QStringLiteral("weighted (1/RMSE²), flagged left out"),
            QStringLiteral("flagged fits")};
}

QStringList PdfReport::meansRow(const TreatmentResults& t)
{
    return {treatmentText(t),
            number(t.all.arithmetic),
            number(t.all.weighted),
            number(t.unflagged.arithmetic),
            number(t.unflagged.weighted),
            QStringLiteral("%1 of %2").arg(t.unflagged.leftOut).arg(t.fits.size())};
}

// Ten columns, in the order of the list in treatmentRow() and of the widths in writeTreatment().
// The two "retained C" headers are worded differently from the names treatmentRow() looks up.
QStringList PdfReport::treatmentHeaders()
{
    return {QStringLiteral("model"),
            QStringLiteral("engine"),
            QStringLiteral("RMSE"),
            QStringLiteral("ΔAIC"),
            QStringLiteral("Akaike weight"),
            QStringLiteral("PHUM (95 % interval)"),
            QStringLiteral("retained C at last obs. (%)"),
            QStringLiteral("retained C at 365 d (%)"),
            QStringLiteral("flags"),
            QStringLiteral("jars' pure-error test")};
}

QStringList PdfReport::treatmentRow(const ResultsFit& fit)
{
    // The comparison tab's cells, less its RRMSE, AIC and parameter intervals: the page has no
    // room for them, and the two say the same thing in the same words.
    const QStringList cells = ModelComparison::tableRow(fit);
    // Cells are picked by the header's text and not by position, so columns may be added or moved
    // in ModelComparison. The names listed below must match its headers exactly: an unknown one
    // gives index -1, which at() does not accept.
    const QStringList headers = ModelComparison::tableHeaders();
    QStringList row;
    for (const QString& header :
         {QStringLiteral("model"), QStringLiteral("engine"), QStringLiteral("RMSE"),
          QStringLiteral("ΔAIC"), QStringLiteral("Akaike weight"),
          QStringLiteral("PHUM (95 % interval)"), QStringLiteral("retained at last obs. (%)"),
          QStringLiteral("retained after 365 d (%)"), QStringLiteral("flags"),
          QStringLiteral("jars' pure-error test")})
        row << cells.at(headers.indexOf(header));
    return row;
}

// The doubtful kinds are collected from fitFlagKinds(), so a kind added there as doubtful appears
// in the note without a change here.
QString PdfReport::flagsNote()
{
    QStringList doubtful;
    for (const FitFlagKind& kind : fitFlagKinds())
        if (kind.doubtful)
            doubtful << kind.words;
    return QStringLiteral("Fits in red are flagged as doubtful (%1); the means without flagged "
                          "fits leave them out, and the charts draw them lighter and dashed. "
                          "The weighted mean weighs each model by 1/RMSE². Retained C is the "
                          "share of the added carbon left in the soil. With replicate jars, the "
                          "pure-error test compares the curve's misfit with the jars' own "
                          "scatter (F and its p).")
        .arg(doubtful.join(QStringLiteral(", ")));
}

// Ten columns, in the order of groupRow() and of the widths in writeGroup().
QStringList PdfReport::groupHeaders()
{
    return {QStringLiteral("model"),
            QStringLiteral("temperature"),
            QStringLiteral("RSS"),
            QStringLiteral("n"),
            QStringLiteral("AIC"),
            QStringLiteral("separate fits' AIC"),
            QStringLiteral("ΔAIC"),
            QStringLiteral("ΔAICc"),
            QStringLiteral("Q10 (95 % interval)"),
            QStringLiteral("flags")};
}

QStringList PdfReport::groupRow(const GroupRecord::Fit& fit)
{
    QString q10;
    // A joint fit without a Q10 gives a null pointer and a blank cell. One with a value but no
    // interval shows the value alone, and with both the cell reads like "2.1 (1.8–2.5)".
    if (const GroupRecord::Parameter* p = fit.q10()) {
        q10 = number(p->value);
        if (p->interval)
            q10 +=
                QStringLiteral(" (%1–%2)")
                    .arg(readableNumber(p->interval->first), readableNumber(p->interval->second));
    }
    // A temperature entry other than "q10" is shown as the model's own function, the same split
    // writeGroup() makes in its chart titles.
    return {fit.model,
            fit.temperature == QStringLiteral("q10") ? QStringLiteral("Q10")
                                                     : QStringLiteral("model's"),
            number(fit.rss),
            fit.n.toString(),
            number(fit.aic),
            number(fit.separateAic),
            number(fit.deltaAic),
            number(fit.deltaAicc),
            q10,
            fit.flagWords()};
}

// Gives three lines whatever is known: soil, substrate and temperature. A missing soil or
// temperature is stated as "not given", while a substrate without figures is left as its bare
// name.
QStringList PdfReport::settingLines(const TreatmentResults& t)
{
    // A missing value takes its label and unit with it, so that no "silt  %" is left behind.
    const auto part = [](const QString& label, const QVariant& value, const QString& unit) {
        const QString v = number(value);
        return v.isEmpty() ? QString() : label + v + unit;
    };
    // Drops the empty parts before joining, which avoids stray commas: clay 20 and organic C 1.5
    // without silt give "clay 20 %, organic C 1.5 %".
    const auto joined = [](const QStringList& parts) {
        QStringList kept;
        for (const QString& p : parts)
            if (!p.isEmpty())
                kept << p;
        return kept.join(QStringLiteral(", "));
    };
    const QString soil = joined({part(QStringLiteral("clay "), t.clay, QStringLiteral(" %")),
                                 part(QStringLiteral("silt "), t.silt, QStringLiteral(" %")),
                                 part(QStringLiteral("organic C "), t.soc, QStringLiteral(" %"))});
    const QString substrate =
        joined({part(QStringLiteral("dry matter "), t.dryMatter, QStringLiteral(" %")),
                part(QStringLiteral("C "), t.carbon, QStringLiteral(" % of dry matter")),
                part(QStringLiteral("C/N "), t.cn, QString()),
                part(QStringLiteral("C/P "), t.cp, QString())});
    const QString temperature = number(t.temperature);
    return {QStringLiteral("soil: ") + (soil.isEmpty() ? QStringLiteral("not given") : soil),
            QStringLiteral("substrate: ") + t.substrate +
                (substrate.isEmpty() ? QString() : QStringLiteral(" (") + substrate + ')'),
            QStringLiteral("temperature: ") + (temperature.isEmpty()
                                                   ? QStringLiteral("not given")
                                                   : temperature + QStringLiteral(" °C"))};
}

namespace {

// Writes on the page the Pages constructor has already begun, so it starts none of its own; the
// summary follows on the same page.
void writeOpening(Pages& pages, const QString& database, const QString& experiment,
                  const QStringList& engines, int treatments, int groups)
{
    const QFont body = pages.font(BODY_SIZE);
    pages.text(QStringLiteral("Experiment report: ") + experiment, pages.font(TITLE_SIZE, true));
    pages.skip(gapOf(pages));
    pages.text(QStringLiteral("database: ") + database, body);
    pages.text(QStringLiteral("date: ") + QDate::currentDate().toString(Qt::ISODate), body);
    pages.text(QStringLiteral("engines and options: ") + (engines.isEmpty()
                                                              ? QStringLiteral("no fits")
                                                              : engines.join(QStringLiteral("; "))),
               body);
    pages.text(QStringLiteral("treatments in this report: %1").arg(treatments), body);
    if (groups > 0)
        pages.text(QStringLiteral("joint fits: %1 group(s) of treatments fitted jointly, a "
                                  "page each after the treatments' pages")
                       .arg(groups),
                   body);
}

void writeSummary(Pages& pages, ResultsReader& reader, const QList<int>& ids)
{
    const double gap = gapOf(pages);
    pages.skip(gap);
    pages.text(QStringLiteral("Summary"), pages.font(HEADING_SIZE, true));
    pages.skip(gap / 2);
    // The fits' rows are drawn as each treatment is read; only the means' short rows wait for
    // their table below.
    QList<QStringList> means;
    // The trailing {0} elides the treatment column, so a long column name does not wrap over
    // several lines beside short figures.
    pages.startTable(PdfReport::summaryHeaders(), {1.5, 1, 0.8, 0.9, 0.8, 1.1, 2.6}, {0});
    for (int id : ids) {
        const TreatmentResults t = reader.treatment(id);
        // The treatment's name and the heavier line above it go with its first fit only. A
        // treatment without fits has no row in this table but still gets one among the means.
        for (qsizetype i = 0; i < t.fits.size(); ++i)
            pages.tableRow(
                PdfReport::summaryRow(i == 0 ? PdfReport::treatmentText(t) : QString(), t.fits[i]),
                t.fits[i].flags.doubtful(), i == 0);
        means << PdfReport::meansRow(t);
    }
    pages.endTable();
    pages.skip(gap);
    pages.text(QStringLiteral("PHUM means, with and without the flagged fits"),
               pages.font(HEADING_SIZE, true));
    pages.skip(gap / 2);
    pages.table(PdfReport::meansHeaders(), means, {1.5, 1, 1.1, 1.1, 1.3, 0.8}, {}, {}, {0});
    pages.skip(gap);
    pages.text(PdfReport::flagsNote(), pages.font(BODY_SIZE - 1));
}

void writeTreatment(Pages& pages, TDataModule1& module, const TreatmentResults& t)
{
    const QFont body = pages.font(BODY_SIZE);
    const double gap = gapOf(pages);
    pages.newPage();
    QString heading = QStringLiteral("Treatment ") + PdfReport::treatmentText(t);
    if (!t.name.trimmed().isEmpty())
        heading += QStringLiteral(": ") + t.name.trimmed();
    pages.text(heading, pages.font(HEADING_SIZE, true));
    pages.skip(gap / 2);
    for (const QString& line : PdfReport::settingLines(t))
        pages.text(line, body);
    pages.skip(gap);
    if (t.fits.isEmpty()) {
        pages.text(QStringLiteral("no fitted models"), body);
    } else {
        // The chart takes half the page and is never split: it moves to the next page whole
        // when it does not fit.
        const double chartHeight = pages.textHeight() * 0.5;
        // The chart is placed at the cursor read after this call, which may have moved to a new
        // page.
        pages.ensure(chartHeight);
        ComparisonChart(FitCurve(module).comparison(t))
            .paint(pages.painter(), QRectF(pages.left(), pages.y(), pages.width(), chartHeight));
        pages.skip(chartHeight + gap);
        pages.startTable(PdfReport::treatmentHeaders(),
                         {0.9, 0.7, 0.7, 0.7, 0.8, 2.1, 0.9, 0.9, 1.8, 1.4});
        for (const ResultsFit& fit : t.fits)
            pages.tableRow(PdfReport::treatmentRow(fit), fit.flags.doubtful());
        pages.endTable();
        pages.skip(gap);
        for (const QString& line : meansLines(t))
            pages.text(line, body);
    }
    // Called for a treatment without fits too; it returns before starting a page when there are no
    // draws.
    writePosteriorPage(pages, t);
}

void writeGroup(Pages& pages, TDataModule1& module, const GroupRecord& g)
{
    const double gap = gapOf(pages);
    pages.newPage();
    pages.text(QStringLiteral("Joint fit of group %1").arg(g.id), pages.font(HEADING_SIZE, true));
    pages.skip(gap / 2);
    QList<QStringList> members;
    for (int id : g.treatments) {
        const TreatmentResults t = ResultsReader(module).treatment(id);
        members << QStringList{QString::number(id), t.name.trimmed(), number(t.temperature)};
    }
    // The {1} elides the name column, the one with free text.
    pages.table(
        {QStringLiteral("treatment"), QStringLiteral("name"), QStringLiteral("temperature (°C)")},
        members, {0.8, 3, 1.2}, {}, {}, {1});
    pages.skip(gap);
    QList<QStringList> fitRows;
    for (const GroupRecord::Fit& fit : g.fits)
        fitRows << PdfReport::groupRow(fit);
    pages.table(PdfReport::groupHeaders(), fitRows,
                {0.9, 0.9, 0.9, 0.5, 0.9, 1.1, 0.8, 0.8, 2.4, 1.6});
    pages.skip(gap);
    pages.text(QStringLiteral("ΔAIC is the joint fit's AIC minus the sum of the separate fits' "
                              "AICs: below 0, one parameter set with this temperature factor "
                              "explains every temperature."),
               pages.font(BODY_SIZE - 1));
    // A chart per joint fit with stored curves, each whole on a page: the joint curve of every
    // treatment beside its own fit and its observations.
    for (const GroupRecord::Fit& fit : g.fits) {
        // The series the temperature-series tab draws: one palette by temperature.
        const QList<GroupChart::Series> series = FitCurve(module).groupSeries(g, fit);
        if (series.isEmpty())
            continue;
        // Three tenths of the text height, so that several joint fits can share a page.
        const double chartHeight = pages.textHeight() * 0.3;
        const QFont title = pages.font(BODY_SIZE, true);
        pages.skip(gap);
        // Room for the chart and two title lines is asked for at once, so the title is not left at
        // the foot of a page with its chart on the next.
        pages.ensure(chartHeight + 2 * QFontMetricsF(title, pages.painter().device()).height());
        pages.text(fit.model + (fit.temperature == QStringLiteral("q10")
                                    ? QStringLiteral(", temperature by Q10")
                                    : QStringLiteral(", the model's temperature function")),
                   title);
        GroupChart(series).paint(pages.painter(),
                                 QRectF(pages.left(), pages.y(), pages.width(), chartHeight));
        pages.skip(chartHeight);
    }
}

} // namespace

// Reads what can fail early, then writes the opening, the summary, the treatments' pages and the
// joint fits' pages into a file that replaces the target at the very end. Errors are thrown, and
// until commit() an existing report of that name stays as it was.
void PdfReport::write(const QString& fileName, const QList<int>& ids, const Progress& progress)
{
    ResultsReader reader(m_module);
    // Every id is checked before the first page, so a wrong id writes no file; the treatments
    // themselves are read one at a time as their rows and pages are drawn.
    const QList<int> chosen = reader.treatmentIds(ids);
    const QString experiment = experimentName();
    // Read before the file is opened, since the opening page already states the number of groups.
    const QList<GroupRecord> groups = GroupReader(m_module).read();

    // Written in one piece, so a failed report leaves no half file behind.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
    {
        // Writer and painter live in this inner block so that both are gone before commit(): the
        // PDF's closing parts must have reached the file by then.
        QPdfWriter writer(&file);
        // Set before the painter begins and before Pages measures anything, as the size of the
        // text area in device units depends on it and on the margins.
        writer.setResolution(RESOLUTION);
        // Margins are left, top, right, bottom; they leave a text area of 178 by 271 mm.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(16, 14, 16, 12), QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("Experiment report: ") + experiment);
        writer.setCreator(QStringLiteral("TARNO"));
        // Declared after the writer and therefore destroyed before it, also when an exception
        // leaves the block while painting is still going on.
        QPainter painter;
        if (!painter.begin(&writer))
            throw Error(QStringLiteral("%1: the PDF could not be started").arg(fileName));
        Pages pages(writer, painter, QStringLiteral("TARNO experiment report: ") + experiment);
        writeOpening(pages, QFileInfo(m_module.databaseFile()).absoluteFilePath(), experiment,
                     engineLines(), int(chosen.size()), int(groups.size()));
        writeSummary(pages, reader, chosen);
        int done = 0;
        for (int id : chosen) {
            // Read a second time after the summary, which keeps one treatment in memory instead of
            // all of them.
            writeTreatment(pages, m_module, reader.treatment(id));
            // The callback may be empty. It counts treatments alone, so it reaches the total
            // before the joint fits' pages are drawn.
            if (progress)
                progress(++done, int(chosen.size()));
        }
        for (const GroupRecord& g : groups)
            writeGroup(pages, m_module, g);
        // Ended by hand, not left to the destructor, because only the return value tells whether
        // the PDF was finished. Throwing here skips commit() and leaves the target untouched.
        if (!painter.end())
            throw Error(QStringLiteral("%1: the PDF could not be finished").arg(fileName));
    }
    // The temporary file takes the target's name here. An earlier write error, such as a full
    // disk, also surfaces at this point, so the result has to be checked.
    if (!file.commit())
        throw Error(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
}

} // namespace tarno

// The output commands: the stored results as a table, CSV or JSON, and the experiment report.
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/console.h"
#include "core/errors.h"
#include "db/datamodule.h"
#include "results/grouprecord.h"
#include "results/pdfreport.h"
#include "results/resultsoutput.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tarno::cli {

int results(const QCommandLineParser& parser, const QStringList& args)
{
    const QString format = formatOf(parser);
    const std::optional<int> treatment =
        optionalWhole(parser, QStringLiteral("treatment"), 0, 999999999);
    auto module = openDatabase(args.at(0));
    // Written treatment by treatment as each is read.
    ResultsOutput report(*module);
    if (format == QLatin1String("json")) {
        // The joint fits the chosen treatment took part in, or all of them.
        QList<GroupRecord> groups = GroupReader(*module).read();
        if (treatment)
            groups.removeIf(
                [&](const GroupRecord& g) { return !g.treatments.contains(*treatment); });
        report.writeJson(treatment, groups, outRaw);
    } else if (format == QLatin1String("csv"))
        report.writeCsv(treatment, outRaw);
    else
        report.writeTable(treatment, outRaw);
    return Done;
}

int writeReport(const QCommandLineParser& parser, const QStringList& args)
{
    const QList<int> ids = treatmentIdList(parser.value(QStringLiteral("treatments")),
                                           QStringLiteral("treatments"), true);
    const QString target = parser.value(QStringLiteral("out"));
    const bool toOutput = target == STANDARD_STREAM;
    // The report is written whole or not at all, so standard output gets a finished file: it is
    // written in a scratch folder first, then passed on byte for byte.
    const QTemporaryDir scratch;
    if (toOutput && !scratch.isValid())
        throw Error(QStringLiteral("no temporary folder: %1").arg(scratch.errorString()));
    const QString file = toOutput ? scratch.filePath(QStringLiteral("report.pdf"))
                                  : QFileInfo(target).absoluteFilePath();
    auto module = openDatabase(args.at(0));
    PdfReport(*module).write(file, ids, [](int done, int total) {
        note(QStringLiteral("report: treatment %1 of %2").arg(done).arg(total));
    });
    if (!toOutput) {
        note(QStringLiteral("report saved: ") + shown(file));
        return Done;
    }
    QFile written(file);
    if (!written.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(written.fileName(), written.errorString()));
    outRaw(written.readAll());
    return Done;
}

} // namespace tarno::cli

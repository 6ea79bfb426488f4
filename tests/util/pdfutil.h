// Reading a PDF the way a person does, through poppler's command-line tools (Debian's
// poppler-utils): its text in reading order, and its pages rendered as pictures.
#pragma once

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace tarno::test {

/// The tool's path; empty when poppler-utils is not installed.
inline QString popplerTool(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

/// The text of every page, pages separated by a form feed; empty when the tool failed.
inline QString pdfText(const QString& pdf)
{
    QProcess process;
    process.start(popplerTool(QStringLiteral("pdftotext")),
                  {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf,
                   QStringLiteral("-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

/// The pages rendered at `dpi` as pictures; empty when the tool failed.
inline QList<QImage> pdfPages(const QString& pdf, int dpi = 40)
{
    QTemporaryDir dir;
    QProcess process;
    process.start(popplerTool(QStringLiteral("pdftoppm")),
                  {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), pdf,
                   dir.filePath(QStringLiteral("page"))});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    QList<QImage> pages;
    // pdftoppm numbers the pages with as many digits as the last one needs, so the names sort.
    const QStringList files =
        QDir(dir.path()).entryList({QStringLiteral("page*.png")}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        pages << QImage(dir.filePath(file));
    return pages;
}

} // namespace tarno::test

// Shared test fixtures.
#include "testutil.h"

#include <QFile>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace tarno::test {

QString ScriptedDialogs::openFile(QWidget*, const QString& filter)
{
    filters << filter;
    return fileAnswers.isEmpty() ? QString() : fileAnswers.dequeue();
}

std::optional<QString> ScriptedDialogs::input(QWidget*, const QString& caption,
                                              const QString& label, const QString& text)
{
    inputs << caption + QLatin1Char('|') + label + QLatin1Char('|') + text;
    return inputAnswers.isEmpty() ? std::nullopt : inputAnswers.dequeue();
}

bool ScriptedDialogs::confirm(QWidget*, const QString& question)
{
    questions << question;
    return confirmAnswers.isEmpty() ? false : confirmAnswers.dequeue();
}

void ScriptedDialogs::message(QWidget*, const QString& text)
{
    messages << text;
}

void ScriptedDialogs::error(QWidget*, const QString& text)
{
    errors << text;
}

QByteArray templateBytes()
{
    QFile f(QStringLiteral(":/Resource_1"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("template database resource missing");
    return f.readAll();
}

QString makeDatabase(const QString& path)
{
    writeFile(path, templateBytes());
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QString sourceDir()
{
    return QStringLiteral(TARNO_SOURCE_DIR);
}

bool fuzzyCompare(double a, double b, double tol)
{
    return std::fabs(a - b) <= tol * std::max({1.0, std::fabs(a), std::fabs(b)});
}

} // namespace tarno::test

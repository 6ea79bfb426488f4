// Shared test fixtures.
#include "testutil.h"

#include "db/datamodule.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace tarno::test {

ScratchDatabase::ScratchDatabase()
{
    // The helpers below reach the database through this global, so a fixture must be alive before
    // queryRows, exec, scalar or count is called. It is overwritten here and nulled in the
    // destructor, so two fixtures must not overlap.
    DataModule1 = new TDataModule1;
    DataModule1->setDatabaseFile(makeDatabase(m_dir.filePath(QStringLiteral("exp.sqlite"))));
}

ScratchDatabase::~ScratchDatabase()
{
    // The destructor body runs before m_dir is destroyed, so the data module is gone before its
    // folder is removed.
    delete DataModule1;
    DataModule1 = nullptr;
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
    // A short write counts as failure too; qFatal ends the test program, so callers have no error
    // to check.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QString makeFakeR(const QString& folder)
{
    // Shell builtins only: the tests hide R by emptying PATH, which hides every other program too.
    static const char* script =
        "#!/bin/sh\n"
        "case \"$1\" in\n"
        // Like R's own script, it knows its home wherever it is called from (a link in a prefix).
        "  RHOME) echo '@HOME@' ;;\n"
        "  CMD) [ -n \"$FAKE_R_SLEEP\" ] && sleep \"$FAKE_R_SLEEP\"\n"
        // Like R, the script is read from the path given, relative to the current folder.
        "       if [ ! -r \"$3\" ]; then\n"
        "         echo \"Fatal error: cannot open file '$3': No such file or directory\" >&2\n"
        "         exit 2\n"
        "       fi\n"
        "       checks=no\n"
        "       while IFS= read -r line; do\n"
        "         case \"$line\" in *installed.packages*) checks=yes ;; esac\n"
        "       done < \"$3\"\n"
        "       if [ \"$checks\" != yes ]; then\n"
        "         echo \"Error: $3 is not the package check\" >&2\n"
        "         exit 1\n"
        "       fi\n"
        // Every run is counted in FAKE_R_LOG when set, one line each.
        "       [ -n \"$FAKE_R_LOG\" ] && echo run >> \"$FAKE_R_LOG\"\n"
        "       shift 3\n"
        "       for p in \"$@\"; do\n"
        "         echo \"[1] \\\"$p\\\"\"\n"
        "         if [ \"$p\" = \"$FAKE_R_MISSING\" ]; then echo \"[1] FALSE\"; "
        "else echo \"[1] TRUE\"; fi\n"
        "       done ;;\n"
        "  *) exit 2 ;;\n"
        "esac\n";
    const QString home = folder + QStringLiteral("/R");
    // QFile creates no folders, so bin must exist before the script is written.
    QDir().mkpath(home + QStringLiteral("/bin"));
    const QString program = home + QStringLiteral("/bin/R");
    // The home lands between single quotes in the script, so each quote in it has to close the
    // string, add an escaped quote and reopen it: /tmp/it's becomes /tmp/it'\''s.
    QString quotedHome = home;
    quotedHome.replace(QLatin1String("'"), QLatin1String("'\\''"));
    writeFile(program, QByteArray(script).replace("@HOME@", quotedHome.toUtf8()));
    // A newly written file is not executable, and the script has to be started as a program.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return home;
}

QStringList queryRows(const QString& sql, const Params& params)
{
    QStringList result;
    for (QSqlQuery q = DataModule1->query(sql, params); q.next();) {
        QStringList values;
        // Null is spelled out to keep it apart from empty text: the row 1, NULL, '' gives
        // "1|null|".
        for (int i = 0; i < q.record().count(); ++i)
            values << (q.value(i).isNull() ? QStringLiteral("null") : q.value(i).toString());
        result << values.join(QLatin1Char('|'));
    }
    return result;
}

int exec(const QString& sql, const Params& params)
{
    return DataModule1->exec(sql, params);
}

QVariant scalar(const QString& sql, const Params& params)
{
    return DataModule1->scalar(sql, params);
}

int count(const QString& sql, const Params& params)
{
    return scalar(sql, params).toInt();
}

QString rHome()
{
    // A variable that is set but empty counts as unset.
    const QString home = qEnvironmentVariable("TARNO_R_HOME");
    return home.isEmpty() ? QStringLiteral("/usr/lib/R") : home;
}

QString standInScript()
{
    return sourceDir() + QStringLiteral("/tests/fitting/standin_opt.R");
}

QString sourceDir()
{
    return QStringLiteral(TARNO_SOURCE_DIR);
}

bool fuzzyCompare(double a, double b, double tol)
{
    // The floor of 1.0 makes the tolerance absolute for small values and relative for large ones:
    // with tol 1e-9, 0 and 5e-10 match, and near 1e6 a gap of up to about 1e-3 passes. NaN matches
    // nothing, and neither do two equal infinities, as their difference is NaN.
    return std::fabs(a - b) <= tol * std::max({1.0, std::fabs(a), std::fabs(b)});
}

} // namespace tarno::test

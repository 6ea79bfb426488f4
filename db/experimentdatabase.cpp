// Creating an experiment database from the template, and recognising one.
#include "db/experimentdatabase.h"

#include "core/errors.h"
#include "db/datamodule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace tarno {

namespace {

const QString TEMPLATE_RESOURCE = QStringLiteral(":/Resource_1");
/// The first 16 bytes of every SQLite 3 database file.
const QByteArray SQLITE_HEADER = QByteArrayLiteral("SQLite format 3\0");
const QStringList REQUIRED_TABLES = {QStringLiteral("master_treatments"),
                                     QStringLiteral("master_mod_list")};
const QString TABLE_EXISTS_SQL = QStringLiteral(
    "select count(*) from sqlite_master where type = 'table' and lower(name) = lower(:name)");

bool fail(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

/// Characters a file name may not hold on Windows. A path holding one is refused on every
/// platform, so that a database made on one system opens on the other and the unchanged
/// default "*.sqlite" never becomes a file.
bool hasForbiddenCharacter(const QString& path)
{
    static const QString forbidden = QStringLiteral("*?\"<>|:");
    QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    // A drive ("C:") is the one place where a colon belongs.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:$"));
    if (!parts.isEmpty() && drive.match(parts.first()).hasMatch())
        parts.removeFirst();
    return std::any_of(parts.cbegin(), parts.cend(), [](const QString& part) {
        return std::any_of(part.begin(), part.end(),
                           [](QChar c) { return forbidden.contains(c) || c.unicode() < 32; });
    });
}

} // namespace

bool createExperimentDatabase(const QString& path, QString* why)
{
    if (path.trimmed().isEmpty())
        return fail(why, QStringLiteral("no name given"));
    const QFileInfo target(path);
    if (target.isDir())
        return fail(why, QStringLiteral("%1 is a folder").arg(QDir::toNativeSeparators(path)));
    if (target.fileName().trimmed().isEmpty() || hasForbiddenCharacter(path))
        return fail(why, QStringLiteral("%1 is not a file name").arg(path));
    if (target.exists())
        return fail(why, QStringLiteral("%1 exists already").arg(QDir::toNativeSeparators(path)));

    QFile resource(TEMPLATE_RESOURCE);
    if (!resource.open(QIODevice::ReadOnly))
        return fail(why, resource.errorString());
    const QByteArray bytes = resource.readAll();
    QFile out(path);
    if (!out.open(QIODevice::NewOnly))
        return fail(why, out.errorString());
    const bool written = out.write(bytes) == bytes.size() && out.flush();
    const QString error = out.errorString();
    out.close();
    if (!written) {
        out.remove();
        return fail(why, error);
    }
    return true;
}

bool isExperimentDatabase(const QString& path, QString* why)
{
    const QFileInfo info(path);
    if (!info.exists())
        return fail(why, QStringLiteral("the file does not exist"));
    if (!info.isFile())
        return fail(why, QStringLiteral("it is not a file"));
    if (info.size() == 0)
        return fail(why, QStringLiteral("the file is empty"));
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(why, file.errorString());
        if (file.read(SQLITE_HEADER.size()) != SQLITE_HEADER)
            return fail(why, QStringLiteral("it is not an SQLite database"));
    }
    // A connection of its own, read-only: the connected database stays as it is, and the file
    // is not changed whatever it holds.
    TDataModule1 probe;
    probe.setDatabaseFile(path);
    {
        QSqlDatabase db = probe.fdc();
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    }
    QStringList missing;
    try {
        for (const QString& table : REQUIRED_TABLES)
            if (probe.scalar(TABLE_EXISTS_SQL, {{QStringLiteral("name"), table}}).toInt() == 0)
                missing << table;
    } catch (const Error& e) {
        return fail(why, e.message());
    }
    if (!missing.isEmpty())
        return fail(why,
                    QStringLiteral("it has no table %1").arg(missing.join(QStringLiteral(", "))));
    return true;
}

} // namespace tarno

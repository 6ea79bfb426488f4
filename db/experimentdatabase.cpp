// Creating an experiment database from the template, and recognising one.
#include "db/experimentdatabase.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace tarno {

namespace {

const QString TEMPLATE_RESOURCE = QStringLiteral(":/Resource_1");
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
    // A connection of its own: the connected database stays as it is. Connecting read-write
    // undoes a cut write, and changes nothing else.
    TDataModule1 probe;
    try {
        ExperimentSession::connect(probe, path);
    } catch (const NotAnExperimentDatabase& e) {
        return fail(why, e.reason());
    } catch (const Error& e) {
        return fail(why, e.message());
    }
    return true;
}

} // namespace tarno

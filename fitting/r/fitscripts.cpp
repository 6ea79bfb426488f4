// Copying the R programs from the program's resources into the working folder.
#include "fitting/r/fitscripts.h"

#include "core/errors.h"
#include "fitting/r/commandfile.h"

#include <QFile>

namespace tarno {
namespace {

const QString MODEL_LIBRARY_FILE = QStringLiteral("ensmodlib_4.r");

// The source is read whole before the target is opened, so a resource that cannot be opened leaves
// an earlier target file untouched.
void copyResource(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    const QByteArray bytes = in.readAll();
    QFile out(target);
    // QFile buffers writes, so a full byte count does not prove that the data went out; flush()
    // brings a late failure up while it can still be raised.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
        !out.flush())
        throw Error(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
}

} // namespace

void FitScripts::writeTo(const QString& folder) const
{
    // The names are appended directly, so `folder` must end with a separator.
    copyResource(fittingScript, folder + CommandFile::scriptName);
    copyResource(modelLibrary, folder + MODEL_LIBRARY_FILE);
}

} // namespace tarno

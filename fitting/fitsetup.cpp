// The checks of a fitting run's set-up and the engine it makes.
#include "fitting/fitsetup.h"

#include "core/errors.h"
#include "fitting/fitrequest.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/r/rfitengine.h"

#include <string>

namespace tarno {

QString FitSetup::problem() const
{
    if (!FitRequest::isTimeLimit(tMax))
        return FitRequest::timeLimitMessage();
    if (road == Road::R && rHome.trimmed().isEmpty())
        return QStringLiteral("R was not found: give its folder, or fit with the built-in engine");
    if (road == Road::Native) {
        std::string why;
        if (!options.isValid(&why))
            return QString::fromStdString(why);
        if (jobs < 0)
            return QStringLiteral("the number of threads must not be negative");
    }
    return {};
}

QString FitSetup::describe() const
{
    if (road == Road::R)
        return QStringLiteral("R in %1").arg(rHome);
    return QStringLiteral("native engine; starts %1, bootstrap refits %2, threads %3")
        .arg(options.starts)
        .arg(options.bootstrap)
        .arg(jobs);
}

std::unique_ptr<FitEngine> FitSetup::makeEngine(TDataModule1& module, ProcessRunner* runner,
                                                const FitScripts& scripts) const
{
    if (const QString why = problem(); !why.isEmpty())
        throw Error(why);
    if (road == Road::R)
        return std::make_unique<RFitEngine>(module, runner, rHome, scripts);
    return std::make_unique<NativeFitEngine>(module, options, jobs);
}

} // namespace tarno

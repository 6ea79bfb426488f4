// Which fits of a run keep their log file in the folder `out` beside the database, and the
// names the command line gives the choices.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarno {

/// Which fits keep a log. A run of 100,000 fits that keeps every log leaves 100,000 files; one
/// that keeps only the failed fits' logs leaves the ones somebody will read.
enum class LogPolicy {
    All,    ///< every fit (the fitting window's choice)
    Failed, ///< only fits that did not complete
    None,   ///< no fit
};

namespace logpolicy {

/// Whether a fit that ended so keeps its log under `policy`.
inline bool keeps(LogPolicy policy, bool completed)
{
    return policy == LogPolicy::All || (policy == LogPolicy::Failed && !completed);
}

/// "all", "failed" or "none".
inline QString name(LogPolicy policy)
{
    switch (policy) {
    case LogPolicy::All:
        return QStringLiteral("all");
    case LogPolicy::Failed:
        return QStringLiteral("failed");
    case LogPolicy::None:
        return QStringLiteral("none");
    }
    return {};
}

/// Every name, in the order of the choices.
inline QStringList names()
{
    return {name(LogPolicy::All), name(LogPolicy::Failed), name(LogPolicy::None)};
}

/// The policy of a name (case and surrounding blanks do not matter); nothing for another text.
inline std::optional<LogPolicy> parse(const QString& text)
{
    const QString wanted = text.trimmed().toLower();
    for (const LogPolicy policy : {LogPolicy::All, LogPolicy::Failed, LogPolicy::None})
        if (wanted == name(policy))
            return policy;
    return std::nullopt;
}

} // namespace logpolicy
} // namespace tarno

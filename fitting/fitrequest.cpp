// The checks and paths shared by every fit request.
#include "fitting/fitrequest.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace tarno {

bool FitRequest::isTimeLimit(const QString& text)
{
    // Digits must stand on at least one side of the point: 30, 30. and .5 pass; empty text, a lone
    // point, a sign or an exponent fails.
    static const QRegularExpression number(QStringLiteral("^([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    return number.match(text).hasMatch();
}

QString FitRequest::timeLimitMessage()
{
    return QStringLiteral("max. ink. time must be a number of days, digits with at most one "
                          "decimal point (for example 999 or 30.5)");
}

QString FitRequest::folderOf(const QString& databasePath)
{
    QString folder = QFileInfo(databasePath).absolutePath();
    // A root folder already ends in a slash, while /data becomes /data/. The test relies on Qt's
    // forward slashes, so native conversion comes last.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return QDir::toNativeSeparators(folder);
}

} // namespace tarno

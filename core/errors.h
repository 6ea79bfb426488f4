// Errors raised by TARNO's operations: a message meant for the user, and a failing statement.
// The windows' guard (gui/guard.h) shows them in the error box.
#pragma once

#include <QString>
#include <stdexcept>

namespace tarno {

/// An error whose message is meant for the user as it stands (the engine's text, a file error).
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

/// A failing SQL statement; carries the engine's message.
class DbError : public Error
{
public:
    using Error::Error;
};

} // namespace tarno

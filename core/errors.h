// Errors raised by TARNO's operations and the guard that shows them in the error box.
// Handlers run behind guarded(): an uncaught error is shown and the program goes on.
#pragma once

#include <QString>
#include <functional>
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

/// Shows an error in the application's error box (through the dialogs interface).
void showError(const QString& message);

/// Runs `handler` and shows any error it raises in the error box; returns false when one was
/// raised.
bool runGuarded(const std::function<void()>& handler);

/// Wraps a handler for connect(): the slot shows what it raises instead of letting it escape
/// through Qt's event dispatch, where exceptions are not supported.
template <class F> auto guarded(F handler)
{
    return [handler](auto&&...) { runGuarded(handler); };
}

} // namespace tarno

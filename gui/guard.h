// The error box and the guard around the windows' handlers: an error a handler raises is
// shown and the program goes on.
#pragma once

#include <QString>
#include <functional>

namespace tarno {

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

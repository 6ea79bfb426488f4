// The values the main window owns and every other window reads: working folder, R folder,
// number format, the database path shown in the main window, and whether the session has R.
#pragma once

#include <QLocale>
#include <QString>

namespace tarno {

/// Values owned by the main window (`Form2`) and read across the program. Lower layers read
/// them here, so that no layer needs the main window's header.
struct MainValues
{
    QString wpath;         ///< working folder, with trailing separator
    QString rpath;         ///< R folder (R's home), without trailing separator
    QLocale number_format; ///< the user's number format, captured at start
    QString databasePath;  ///< the text of the main window's database box `Edit1`
    double stbv = 1.0;     ///< the main window's zoom factor, copied by windows made later
    /// The user chose at start to go on without R: no package check runs, and fits use the
    /// built-in engine. Cleared when a folder holding R is entered later.
    bool withoutR = false;
};

MainValues& mainValues();

} // namespace tarno

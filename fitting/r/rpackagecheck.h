// Asks an R installation whether the packages the fitting script loads are installed, all in one
// R process started through the child-process runner.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace tarno {

class ProcessRunner;

/// Runs the package check for a list of packages in one R process and reads R's own answers.
/// Starting R costs about a third of a second, so one process for all packages instead of one
/// per package is what lets the check finish soon after the main window is up.
class RPackageCheck : public QObject
{
    Q_OBJECT
public:
    /// What R said about one package.
    enum class Status {
        Installed, ///< R printed TRUE
        Missing,   ///< R printed FALSE
        NoAnswer   ///< R could not be run, failed, or printed neither
    };
    struct Result
    {
        QString package;
        Status status = Status::NoAnswer;
        QString reason;    ///< why there is no answer: R's last error line, or how it ended
        QStringList lines; ///< what R printed about this package (its name, then the answer)
    };

    /// The R packages the fitting script loads, in the order they are checked.
    static const QStringList requiredPackages;

    /// A check with R's home `rHome` that starts R through `runner`.
    RPackageCheck(ProcessRunner& runner, QString rHome, QObject* parent = nullptr);
    ~RPackageCheck() override;
    RPackageCheck(const RPackageCheck&) = delete;
    RPackageCheck& operator=(const RPackageCheck&) = delete;

    /// Asks R about `packages` and waits for the answers (in the runner's event loop). The
    /// check script is written on first use into a private temporary folder, never into the
    /// program's folder, which an installed program cannot write to; throws Error when it
    /// cannot be written.
    QList<Result> checkAll(const QStringList& packages);
    /// As checkAll, but returns at once; finished() follows with one result per package, in
    /// the order given. Throws Error when the script cannot be written.
    void start(const QStringList& packages);
    /// Whether a started check still waits for R.
    bool isRunning() const { return m_running; }

    /// The script's full path once written (empty before the first check).
    QString scriptPath() const;

    /// One result per package from the lines R printed and how R ended: a package is
    /// answered by its name line ("[1] \"DBI\"") followed by a line ending in TRUE or FALSE.
    /// When R did not end well no answer counts, since the output may be cut.
    static QList<Result> answers(const QStringList& packages, const QStringList& lines, bool ok,
                                 const QString& failure);

signals:
    void finished(const QList<tarno::RPackageCheck::Result>& results);

private:
    void writeScript();
    void collect(const QString& line) { m_lines << line; }
    void end();
    ProcessRunner& m_runner;
    QString m_rHome;
    std::unique_ptr<QTemporaryDir> m_folder;
    QStringList m_packages;
    QStringList m_lines;
    QList<QMetaObject::Connection> m_connections;
    bool m_running = false;
};

} // namespace tarno

// Asks an R installation whether the packages the fitting script loads are installed, by
// running the package check script through the child-process runner.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace tarno {

class ProcessRunner;

/// Runs the package check for one package at a time and reads R's own answer.
class RPackageCheck
{
public:
    /// What R said about one package.
    enum class Status {
        Installed, ///< R printed TRUE
        Missing,   ///< R printed FALSE
        NoAnswer   ///< R could not be run, failed, or printed neither
    };
    struct Result
    {
        Status status = Status::NoAnswer;
        QString reason; ///< why there is no answer: R's last error line, or how it ended
    };

    /// The R packages the fitting script loads, in the order they are checked.
    static const QStringList requiredPackages;

    /// A check with R's home `rHome`; every line R prints reaches the caller through the
    /// runner's signals.
    RPackageCheck(ProcessRunner& runner, QString rHome);
    ~RPackageCheck();
    RPackageCheck(const RPackageCheck&) = delete;
    RPackageCheck& operator=(const RPackageCheck&) = delete;

    /// Asks R about `package`. The check script is written on first use into a private
    /// temporary folder, never into the program's folder, which an installed program cannot
    /// write to; throws Error when it cannot be written.
    Result check(const QString& package);

    /// The script's full path once written (empty before the first check).
    QString scriptPath() const;

private:
    void writeScript();
    ProcessRunner& m_runner;
    QString m_rHome;
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace tarno

#include "kestrune/preflight/command_runner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <string>
#include <utility>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace kestrune::preflight {

namespace {

// How often a waiting call looks at its thread's stop request.
constexpr int WAIT_SLICE_MS = 50;

bool has_directory_part(const QString &program)
{
#ifdef Q_OS_WIN
    return program.contains(u'/') || program.contains(u'\\') || program.contains(u':');
#else
    return program.contains(u'/');
#endif
}

// The command as a person would type it: the program's file name without a trailing ".exe"
// (any letter case, on every system), then the arguments.
QString describe(const QStringList &command)
{
    QStringList words = command;
    QString name = QFileInfo(words.first()).fileName();
    const QLatin1StringView exe(".exe");
    if (name.size() > exe.size() && name.endsWith(exe, Qt::CaseInsensitive))
        name.chop(exe.size());
    words.first() = name;
    return words.join(u' ');
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

void stop(QProcess &process)
{
    process.kill();
    process.waitForFinished(-1);
}

struct Observer {
    QMutex mutex;
    CommandObserver observe;
};

Observer &observer()
{
    static Observer value;
    return value;
}

// The folder every child starts in. A child may leave a process behind that keeps running in
// the folder it was started in: the first adb command on a machine starts adb's server, which
// outlives the command and this program. That folder must be one that nobody wants to delete
// or move, so neither this program's working directory (often its own folder: the temporary
// folder that the one-file launcher unpacks and removes afterwards, or a folder in Downloads)
// nor any other folder of the user's: the system directory on Windows, the root elsewhere.
QString child_working_directory()
{
#ifdef Q_OS_WIN
    std::wstring buffer(MAX_PATH, L'\0');
    UINT length = GetSystemDirectoryW(buffer.data(), UINT(buffer.size()));
    if (length >= buffer.size()) { // too small: length is the size needed, with the terminator
        buffer.resize(length);
        length = GetSystemDirectoryW(buffer.data(), UINT(buffer.size()));
    }
    if (length > 0 && length < buffer.size())
        return QString::fromWCharArray(buffer.data(), qsizetype(length));
    return QDir::rootPath(); // the system drive's root
#else
    return QStringLiteral("/");
#endif
}

void notify_observer(const QStringList &command, int timeout)
{
    CommandObserver observe;
    {
        const QMutexLocker lock(&observer().mutex);
        observe = observer().observe;
    }
    if (observe)
        observe(command, timeout);
}

} // namespace

CommandObserver set_command_observer(CommandObserver observe)
{
    const QMutexLocker lock(&observer().mutex);
    std::swap(observer().observe, observe);
    return observe;
}

QString start_error_reason(QString systemText, const QString &program)
{
    // Qt puts its own words and the failed call before the system's reason ("execvp: ";
    // "Child process set up failed: execve: " from Qt 6.5 on; "Process failed to start: " on
    // Windows); the reason is what a person can act on.
    static const QRegularExpression callPrefix(
        QStringLiteral("^(?:(?:exec\\w*|Child process set up failed|Process failed to start): )+"));
    systemText.remove(callPrefix);

    // Windows' texts leave the file they speak of as the insert "%1" (FormatMessage without its
    // arguments, as Qt calls it). The path goes in verbatim, in one pass: no back-references in
    // it, and a "%1" inside it is not filled again. "%10" and the like are other inserts.
    static const QRegularExpression fileInsert(QStringLiteral("%1(?![0-9])"));
    const QString path = QDir::toNativeSeparators(program);
    QString reason;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = fileInsert.globalMatch(systemText); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        reason += QStringView(systemText).sliced(from, match.capturedStart() - from);
        reason += path;
        from = match.capturedEnd();
    }
    reason += QStringView(systemText).sliced(from);
    return reason;
}

CommandResult _run(const QStringList &command, int timeout)
{
    notify_observer(command, timeout);
    if (command.isEmpty() || command.first().isEmpty())
        throw CommandStartError("Could not start the command: no program was named");

    const QString &program = command.first();
    QString executable = program;
    if (!has_directory_part(program)) {
        // Resolved here so that a bare name never runs a file from the working directory.
        executable = QStandardPaths::findExecutable(program);
        if (executable.isEmpty())
            throw CommandStartError(
                utf8(QStringLiteral("Could not start %1: the program was not found on the PATH").arg(program)));
    } else if (const QFileInfo file(program); !file.isAbsolute()) {
        // A relative path means a file below this program's working directory, not the child's.
        executable = file.absoluteFilePath();
    }

    QProcess process;
    process.setProgram(executable);
    process.setWorkingDirectory(child_working_directory());
    process.setArguments(command.mid(1));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_NO_WINDOW;
    });
#endif

    const QDeadlineTimer deadline(std::chrono::seconds(std::max(timeout, 0)));
    process.start();
    if (!process.waitForStarted(-1)) {
        throw CommandStartError(utf8(QStringLiteral("Could not start %1: %2")
                                         .arg(program, start_error_reason(process.errorString(), executable))));
    }

    // Wait in slices so that a stop request of the calling thread is noticed promptly. The
    // state decides, not error(): after one timed-out slice error() keeps saying Timedout.
    QThread *thread = QThread::currentThread();
    while (process.state() != QProcess::NotRunning) {
        if (thread && thread->isInterruptionRequested()) {
            stop(process);
            throw CommandCancelledError();
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0) {
            stop(process);
            // One arg() call fills all placeholders in one pass: a %N inside the command stays as it is.
            throw CommandTimeoutError(utf8(QStringLiteral("The command \"%1\" timed out after %2 %3")
                                               .arg(describe(command), QString::number(timeout),
                                                    timeout == 1 ? QStringLiteral("second") : QStringLiteral("seconds"))));
        }
        process.waitForFinished(int(std::min<qint64>(remaining, WAIT_SLICE_MS)));
    }

    CommandResult result;
    result.returncode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.stdout_data = process.readAllStandardOutput();
    result.stderr_data = process.readAllStandardError();
    return result;
}

} // namespace kestrune::preflight

// command_runner.h: run one external program and capture what it writes.
// Blocking; call it on a worker thread, never on the GUI thread. Failures to start and
// time-outs are thrown as the two CommandError types; every exit status is a result.
#pragma once
#include <QByteArray>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace kestrune::preflight {

// One finished child. (The byte fields are not called stdout/stderr: <cstdio> may define those.)
struct CommandResult {
    int returncode = 0;     // the exit status; -1 when the child was ended by a signal or crash
    QByteArray stdout_data; // everything written to standard output, raw
    QByteArray stderr_data; // everything written to standard error, raw
};

// Base of the two errors that callers catch around every call.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program could not be started; the message gives the operating system's reason.
class CommandStartError : public CommandError {
public:
    using CommandError::CommandError;
};

// The child outlived its time-out and was stopped; the message gives the command as a person
// would type it (the program's file name, without a trailing ".exe") and after how many seconds.
class CommandTimeoutError : public CommandError {
public:
    using CommandError::CommandError;
};

// The calling thread was asked to stop (QThread::requestInterruption) while a child ran: the
// child has been stopped. Deliberately not a CommandError, so no check swallows it and the
// whole scan ends.
class CommandCancelledError : public std::runtime_error {
public:
    CommandCancelledError() : std::runtime_error("The check was stopped") {}
};

inline constexpr int DEFAULT_TIMEOUT_SECONDS = 15;

// Sees every command that _run is asked to run, with its time-out in seconds; called on the
// calling thread before the child starts. For tests, which learn from it what a scan runs.
using CommandObserver = std::function<void(const QStringList &command, int timeout)>;

// Installs observer for every thread (an empty one removes it) and returns the one it replaces.
CommandObserver set_command_observer(CommandObserver observer);

// Runs command[0] with command[1..] as its arguments, each passed as exactly one argument and
// never through a shell. A bare program name is looked for along PATH only, never in the
// working directory; a relative path is taken from the caller's working directory. The child
// inherits the environment, starts in the system's own folder (the system directory on
// Windows, "/" elsewhere) rather than in the caller's, reads an input that is already at its
// end, and on Windows gets no console window. Both output streams are read while it runs.
// The call returns once the child itself has exited; bytes that a process it started writes
// afterwards into the inherited pipes are not its output and are dropped.
// Throws CommandStartError, CommandTimeoutError (the child is killed and reaped first) or
// CommandCancelledError.
CommandResult _run(const QStringList &command, int timeout = DEFAULT_TIMEOUT_SECONDS);

// The reason given after "Could not start PROGRAM: " when a child fails to start, made from the
// error text that Qt reports (systemText). Qt's own words and the failed call before the
// system's reason are dropped ("execvp: ", "Child process set up failed: execve: ", "Process
// failed to start: "). Windows' reasons may name the file as an unfilled "%1" ("%1 is not a
// valid Win32 application."): every "%1" is replaced by program, the file that was started, in
// the system's own notation. Any other %-text stays as it is.
QString start_error_reason(QString systemText, const QString &program);

} // namespace kestrune::preflight

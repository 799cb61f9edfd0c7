// The command runner against real child processes of the project's own (fake_child).
#include "kestrune/preflight/command_runner.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include "windows_api.h"

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#endif

using namespace kestrune::preflight;
using namespace Qt::StringLiterals;

namespace {

QStringList child(const QStringList &arguments)
{
    return QStringList{QStringLiteral(FAKE_CHILD)} + arguments;
}

bool process_alive(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return false;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return ::kill(pid_t(pid), 0) == 0;
#endif
}

// The file name under which a program is found by its bare name "adb".
QString adb_file_name()
{
#ifdef Q_OS_WIN
    return u"adb.exe"_s;
#else
    return u"adb"_s;
#endif
}

#ifdef Q_OS_WIN
// What Windows itself says when asked to start this path: the error of a plain CreateProcess
// given the quoted path as its command line, as Qt gives it.
QString system_reason_for(const QString &program)
{
    std::wstring path = program.toStdWString();
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &process)) {
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return u"(it started)"_s;
    }
    return qt_error_string(int(GetLastError()));
}
#endif

// The folder every child is to start in: the system directory on Windows, the root elsewhere.
QString system_folder()
{
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? QString::fromWCharArray(buffer, int(length)) : QString();
#else
    return u"/"_s;
#endif
}

// A folder's path in one spelling: links resolved and, on Windows, one letter case.
QString canonical_folder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
#ifdef Q_OS_WIN
    return canonical.toCaseFolded();
#else
    return canonical;
#endif
}

// Makes a folder this process's working directory while it lives (declare it after the
// QTemporaryDir it enters: Windows deletes no folder that is a working directory).
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString &path) : m_previous(QDir::currentPath()), m_entered(QDir::setCurrent(path)) {}
    ~WorkingDirectory() { QDir::setCurrent(m_previous); }
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;
    bool entered() const { return m_entered; }

private:
    QString m_previous;
    bool m_entered;
};

// Runs command; a CommandError ends up as its message in failure.
CommandResult run_noting_failure(const QStringList &command, QString &failure)
{
    try {
        return _run(command);
    } catch (const CommandError &error) {
        failure = QString::fromUtf8(error.what());
    }
    return {};
}

qint64 read_pid(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : -1;
}

} // namespace

class TestCommandRunner : public QObject {
    Q_OBJECT
private slots:
    void exit_status_and_streams_data();
    void exit_status_and_streams();
    void arguments_arrive_whole();
    void standard_input_is_at_its_end();
    void large_outputs_on_both_streams();
    void time_out_kills_the_child();
    void time_out_names_the_program_data();
    void time_out_names_the_program();
    void default_time_out();
    void grandchild_holding_pipes_does_not_hold_the_call();
    void start_errors_data();
    void start_errors();
    void start_error_reason_data();
    void start_error_reason();
    void child_starts_in_the_system_folder();
    void relative_path_is_taken_from_the_callers_directory();
    void bare_name_is_not_run_from_working_directory();
    void bare_name_is_found_on_path();
    void child_has_no_console_window();
    void stop_request_ends_the_call();
};

void TestCommandRunner::exit_status_and_streams_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("returncode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("silent success") << QStringList{} << 0 << QByteArray() << QByteArray();
    QTest::newRow("status 1 with stderr is a result")
        << QStringList{u"--stderr"_s, u"error: no devices"_s, u"--exit"_s, u"1"_s} << 1 << QByteArray()
        << QByteArray("error: no devices");
    QTest::newRow("streams held apart")
        << QStringList{u"--stdout"_s, u"to out"_s, u"--stderr"_s, u"to err"_s, u"--exit"_s, u"7"_s} << 7
        << QByteArray("to out") << QByteArray("to err");
    QTest::newRow("status 255") << QStringList{u"--exit"_s, u"255"_s} << 255 << QByteArray() << QByteArray();
}

void TestCommandRunner::exit_status_and_streams()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, returncode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const CommandResult result = _run(child(arguments));
    QCOMPARE(result.returncode, returncode);
    QCOMPARE(result.stdout_data, out);
    QCOMPARE(result.stderr_data, err);
}

void TestCommandRunner::arguments_arrive_whole()
{
    // Shell and Windows command-line hazards: the child's C run-time splits one command line
    // again on Windows, where backslashes before a quote and a trailing backslash need care.
    const QStringList tricky{u"with space"_s, u"\"quoted\""_s, u"a;b"_s, u"$(touch x)"_s, u"`id`"_s,
                             u"*"_s, QString(), u"emu\u00e9-\u4e2d-\U0001F642"_s, u"back\\slash"_s, u"'single'"_s,
                             u"back\\\"quote"_s, u"two\\\\\"quotes\""_s, u"trailing\\"_s, u"C:\\dir with space\\"_s,
                             u"%PATH%"_s, u"^"_s, u"a^b"_s, u"&"_s, u"a&b"_s, u"|"_s, u"<in>out"_s, u"\""_s, u"\t tab"_s};
    const CommandResult result = _run(child(QStringList{u"--print-args"_s} + tricky));
    QList<QByteArray> parts = result.stdout_data.split('\0');
    QCOMPARE(parts.takeLast(), QByteArray()); // after the last terminator
    QStringList received;
    for (const QByteArray &part : parts)
        received << QString::fromUtf8(part);
    QCOMPARE(received, tricky);
}

void TestCommandRunner::standard_input_is_at_its_end()
{
    // A child that reads its input must not wait for the time-out.
    const CommandResult result = _run(child({u"--read-stdin"_s}), 5);
    QCOMPARE(result.stdout_data, QByteArray("stdin:0\n"));
}

void TestCommandRunner::large_outputs_on_both_streams()
{
    // Interleaved writes: a runner that drained one stream at a time would stall the child.
    const qint64 size = 100LL * 1024 * 1024 + 3;
    const CommandResult result = _run(child({u"--out"_s, QString::number(size), u"--err"_s, QString::number(size)}), 60);
    QCOMPARE(result.returncode, 0);
    QCOMPARE(result.stdout_data.size(), size);
    QCOMPARE(result.stderr_data.size(), size);
    QVERIFY(!result.stdout_data.contains('e'));
    QVERIFY(!result.stderr_data.contains('o'));
}

void TestCommandRunner::time_out_kills_the_child()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(u"pid"_s);
    qint64 pid = -1;
    // On a loaded machine (or under Wine) the child may not have got as far as writing its pid
    // within a second; then the call is made again with a longer time-out.
    for (const int seconds : {1, 5, 30}) {
        QFile::remove(pidFile);
        try {
            _run(child({u"--ignore-term"_s, u"--write-pid"_s, pidFile, u"--stdout"_s, u"partial"_s, u"--sleep"_s,
                        u"120000"_s}),
                 seconds);
            QFAIL("no time-out error");
        } catch (const CommandTimeoutError &error) {
            const QString message = QString::fromUtf8(error.what());
            const QString expected = seconds == 1 ? u"timed out after 1 second"_s
                                                  : u"timed out after %1 seconds"_s.arg(seconds);
            QVERIFY2(message.contains(expected), qPrintable(message));
            QVERIFY2(message.contains(u"fake_child"_s), qPrintable(message));
        }
        if ((pid = read_pid(pidFile)) > 0)
            break;
    }
    QVERIFY2(pid > 0, "the child never wrote its pid");
    QVERIFY2(!process_alive(pid), "the timed-out child is still running");
}

void TestCommandRunner::time_out_names_the_program_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("adb.exe") << u"adb.exe"_s << u"adb"_s;
    QTest::newRow("ADB.EXE") << u"ADB.EXE"_s << u"ADB"_s;
    QTest::newRow("adb.Exe") << u"adb.Exe"_s << u"adb"_s;
    QTest::newRow("no suffix") << u"adb"_s << u"adb"_s;
    QTest::newRow("only the last .exe") << u"adb.exe.exe"_s << u"adb.exe"_s;
    QTest::newRow(".exe not at the end") << u"adb.exe.bak"_s << u"adb.exe.bak"_s;
    QTest::newRow("other suffix") << u"adb.com"_s << u"adb.com"_s;
}

void TestCommandRunner::time_out_names_the_program()
{
    // A time-out of 0 s ends the sleeping child at once.
    QFETCH(QString, fileName);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString program = QDir(dir.path()).filePath(fileName);
    QVERIFY(QFile::copy(QStringLiteral(FAKE_CHILD), program));
    try {
        _run({program, u"-s"_s, u"emu%1x"_s, u"--sleep"_s, u"30000"_s}, 0);
        QFAIL("no time-out error");
    } catch (const CommandTimeoutError &error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 u"The command \""_s + shown + u" -s emu%1x --sleep 30000\" timed out after 0 seconds"_s);
    }
}

void TestCommandRunner::default_time_out()
{
    // Read from the observer, not waited for.
    QList<int> seen;
    const CommandObserver previous = set_command_observer([&](const QStringList &, int timeout) { seen << timeout; });
    const CommandResult result = _run(child({}));
    set_command_observer(previous);
    QCOMPARE(result.returncode, 0);
    QCOMPARE(seen, QList<int>{15});
}

void TestCommandRunner::grandchild_holding_pipes_does_not_hold_the_call()
{
    // Like an adb client that starts its server: the sleeper keeps both pipes open for 20 s,
    // the child itself exits at once. Time-out 10 s: waiting for the pipes would time out.
    const CommandResult result = _run(
        child({u"--spawn-sleeper"_s, u"20000"_s, u"--stdout"_s, u"* daemon started\n"_s, u"--stderr"_s, u"warn"_s, u"--exit"_s, u"3"_s}), 10);
    QCOMPARE(result.returncode, 3);
    QCOMPARE(result.stdout_data, QByteArray("* daemon started\n"));
    QCOMPARE(result.stderr_data, QByteArray("warn"));
}

void TestCommandRunner::start_errors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // what follows "Could not start PROGRAM: "
#ifdef Q_OS_WIN
    // Each reason is what CreateProcess itself reports for the same path (see start_errors).
    QTest::newRow("missing path") << u"missing"_s << QString();
    QTest::newRow("directory") << u"directory"_s << QString();
    QTest::newRow("not executable") << u"plain file"_s << QString();
#else
    const auto system = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    QTest::newRow("missing path") << u"missing"_s << system(ENOENT);
    QTest::newRow("directory") << u"directory"_s << system(EACCES);
    QTest::newRow("not executable") << u"plain file"_s << system(EACCES);
#endif
    QTest::newRow("bare name not on PATH") << u"bare"_s << u"the program was not found on the PATH"_s;
    QTest::newRow("empty program") << u"empty"_s << QString();
}

void TestCommandRunner::start_errors()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString program;
    if (kind == u"missing") {
        program = QDir::toNativeSeparators(dir.filePath(u"no-such-adb"_s));
    } else if (kind == u"directory") {
        program = QDir::toNativeSeparators(dir.path());
    } else if (kind == u"plain file") {
        program = QDir::toNativeSeparators(dir.filePath(adb_file_name()));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a program\n");
    } else if (kind == u"bare") {
        program = u"kestrune-no-such-program-anywhere"_s;
    }
#ifdef Q_OS_WIN
    // Qt on Windows runs PROGRAM.exe for a path without a suffix (the directory here), and the
    // reason is the one for that file, with the path in the place of a "%1" ("%1 is not a valid
    // Win32 application." for the text file named adb.exe).
    if (reason.isEmpty() && !program.isEmpty())
        reason = system_reason_for(kind == u"directory" ? program + u".exe"_s : program).replace(u"%1"_s, program);
#endif
    try {
        _run({program, u"devices"_s});
        QFAIL("no start error");
    } catch (const CommandStartError &error) {
        // The system's reason as it is: none of Qt's words or the failed call ("execve: ",
        // "Child process set up failed: ", "Process failed to start: ") before it.
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(!message.contains(QRegularExpression(u"exec\\w*:|failed to start:|set up failed:"_s)), qPrintable(message));
        QVERIFY2(!message.contains(u"%1"_s), qPrintable(message));
        QCOMPARE(message, program.isEmpty() ? u"Could not start the command: no program was named"_s
                                            : u"Could not start "_s + program + u": "_s + reason);
    } catch (const CommandError &error) {
        QFAIL(qPrintable(u"not a start error: "_s + QString::fromUtf8(error.what())));
    }
}

void TestCommandRunner::start_error_reason_data()
{
    QTest::addColumn<QString>("systemText"); // as QProcess::errorString() gives it
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("reason");

    const QString exe = u"C:\\Tools\\adb.exe"_s;
    QTest::newRow("Windows names the file %1")
        << u"Process failed to start: %1 is not a valid Win32 application."_s << exe
        << u"C:\\Tools\\adb.exe is not a valid Win32 application."_s;
    QTest::newRow("Wine names it too") << u"Process failed to start: Bad EXE format for %1."_s << exe
                                       << u"Bad EXE format for C:\\Tools\\adb.exe."_s;
    QTest::newRow("every %1") << u"%1 or %1"_s << exe << u"C:\\Tools\\adb.exe or C:\\Tools\\adb.exe"_s;
    QTest::newRow("no %1") << u"Process failed to start: The system cannot find the file specified."_s << exe
                           << u"The system cannot find the file specified."_s;
    QTest::newRow("other %-text stays") << u"%2 of %10 at 100% (%%)"_s << exe << u"%2 of %10 at 100% (%%)"_s;
    QTest::newRow("%1 beside other %-text") << u"%2: %1 at 50%"_s << exe << u"%2: C:\\Tools\\adb.exe at 50%"_s;
    // Inserted as it is: a backslash before a digit is no back-reference, a %1 in the path is
    // not filled again.
    QTest::newRow("path with \\1 and %1 in it")
        << u"%1 is not a valid Win32 application."_s << u"C:\\1\\%1\\adb.exe"_s
        << u"C:\\1\\%1\\adb.exe is not a valid Win32 application."_s;
#ifdef Q_OS_WIN
    QTest::newRow("path in Windows' notation") << u"%1 is not a valid Win32 application."_s
                                               << u"C:/Tools/adb.exe"_s
                                               << u"C:\\Tools\\adb.exe is not a valid Win32 application."_s;
#endif
    QTest::newRow("execvp") << u"execvp: Permission denied"_s << u"/opt/sdk/adb"_s << u"Permission denied"_s;
    QTest::newRow("Qt 6.5 set-up words and execve")
        << u"Child process set up failed: execve: No such file or directory"_s << u"/opt/sdk/adb"_s
        << u"No such file or directory"_s;
    QTest::newRow("call words inside the reason stay")
        << u"Permission denied (execve: x)"_s << u"/opt/sdk/adb"_s << u"Permission denied (execve: x)"_s;
}

void TestCommandRunner::start_error_reason()
{
    QFETCH(QString, systemText);
    QFETCH(QString, program);
    QFETCH(QString, reason);
    QCOMPARE(kestrune::preflight::start_error_reason(systemText, program), reason);
}

void TestCommandRunner::child_starts_in_the_system_folder()
{
    // Not in the caller's working directory (a folder someone may want to delete, which a server
    // that the child leaves behind would hold), but in the system's own folder.
    const QString expected = canonical_folder(system_folder());
    QVERIFY(!expected.isEmpty());
    QTemporaryDir callers;
    QString failure;
    CommandResult result;
    {
        const WorkingDirectory inside(callers.path());
        QVERIFY(inside.entered());
        result = run_noting_failure(child({u"--print-cwd"_s}), failure);
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString seen = QString::fromUtf8(result.stdout_data);
    QVERIFY2(canonical_folder(seen) != canonical_folder(callers.path()), qPrintable(seen));
    QCOMPARE(canonical_folder(seen), expected);
}

void TestCommandRunner::relative_path_is_taken_from_the_callers_directory()
{
    // The child starts elsewhere, but a relative program path still means the file below the
    // caller's working directory. (Windows looks such a path up from the caller's directory by
    // itself; elsewhere it would be taken from the child's.)
    QTemporaryDir callers;
    QVERIFY(QDir(callers.path()).mkdir(u"tools"_s));
    const QString relative = QDir::toNativeSeparators(u"tools/"_s + adb_file_name());
    QVERIFY(QFile::copy(QStringLiteral(FAKE_CHILD), QDir(callers.path()).filePath(relative)));
    QString failure;
    CommandResult result;
    {
        const WorkingDirectory inside(callers.path());
        QVERIFY(inside.entered());
        result = run_noting_failure({relative, u"--stdout"_s, u"relative"_s}, failure);
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(result.stdout_data, QByteArray("relative"));
}

void TestCommandRunner::bare_name_is_not_run_from_working_directory()
{
    // An executable "adb" in the working directory but not on PATH (an empty folder) is not run.
    QTemporaryDir dir;
    QTemporaryDir emptyPath;
#ifdef Q_OS_WIN
    const QString fileName = u"adb.exe"_s;
#else
    const QString fileName = u"adb"_s;
#endif
    QVERIFY(QFile::copy(QStringLiteral(FAKE_CHILD), QDir(dir.path()).filePath(fileName)));
    const QString oldCwd = QDir::currentPath();
    const QByteArray oldPath = qgetenv("PATH");
    QDir::setCurrent(dir.path());
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(emptyPath.path())));
    bool started = true;
    try {
        _run({u"adb"_s, u"devices"_s});
    } catch (const CommandStartError &) {
        started = false;
    }
    QDir::setCurrent(oldCwd);
    qputenv("PATH", oldPath);
    QVERIFY(!started);
}

void TestCommandRunner::bare_name_is_found_on_path()
{
    // A bare "adb" runs the program of that name on PATH; on Windows the file is adb.exe, found
    // through PATHEXT.
    QTemporaryDir bin;
    QVERIFY(QFile::copy(QStringLiteral(FAKE_CHILD), QDir(bin.path()).filePath(adb_file_name())));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(bin.path())));
    CommandResult result;
    QString failure;
    try {
        result = _run({u"adb"_s, u"--stdout"_s, u"from PATH"_s});
    } catch (const CommandError &error) {
        failure = QString::fromUtf8(error.what());
    }
    qputenv("PATH", oldPath);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(result.stdout_data, QByteArray("from PATH"));
}

void TestCommandRunner::child_has_no_console_window()
{
#ifdef Q_OS_WIN
    // The same console program started plainly shares this process's console window; through
    // the runner it must get none. (Run from a pipe, this test has no console yet: make one.)
    if (!GetConsoleWindow())
        AllocConsole();
    QProcess plain;
    plain.start(QStringLiteral(FAKE_CHILD), {u"--console"_s});
    QVERIFY(plain.waitForFinished(30000));
    const QByteArray without = plain.readAllStandardOutput();
    const CommandResult result = _run(child({u"--console"_s}));
    QCOMPARE(result.stdout_data, QByteArray("console:no"));
    if (without != "console:yes")
        QSKIP("Wine: GetConsoleWindow() gives no window even to a child that shares this process's console "
              "(after AllocConsole, with or without an X display), so a child started without "
              "CREATE_NO_WINDOW cannot be told apart from one started with it");
#else
    QSKIP("Console windows exist on Windows only");
#endif
}

void TestCommandRunner::stop_request_ends_the_call()
{
    // The scan's thread is asked to stop while its child sleeps: the child is killed, the call ends.
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(u"pid"_s);
    bool cancelled = false;
    QThread *thread = QThread::create([&] {
        try {
            _run(child({u"--write-pid"_s, pidFile, u"--sleep"_s, u"30000"_s}), 60);
        } catch (const CommandCancelledError &) {
            cancelled = true;
        }
    });
    thread->start();
    QTRY_VERIFY(read_pid(pidFile) > 0);
    thread->requestInterruption();
    QVERIFY(thread->wait(10000));
    delete thread;
    QVERIFY(cancelled);
    QVERIFY(!process_alive(read_pid(pidFile)));
}

QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_command_runner.moc"

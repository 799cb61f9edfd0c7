// fake_adb_scenario.h: puts the project's fake `adb` on PATH and tells it what to answer.
// For tests only. Restores PATH, LOCALAPPDATA and FAKE_ADB_DIR when it goes away.
#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

class FakeAdbScenario {
public:
    FakeAdbScenario()
        : m_oldPath(qgetenv("PATH")), m_hadLocal(qEnvironmentVariableIsSet("LOCALAPPDATA")),
          m_oldLocal(qgetenv("LOCALAPPDATA")), m_oldDir(qgetenv("FAKE_ADB_DIR"))
    {
#ifdef Q_OS_WIN
        QFile::copy(QStringLiteral(FAKE_ADB), adbPath());
#else
        QFile::link(QStringLiteral(FAKE_ADB), adbPath());
#endif
        qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(m_bin.path())));
        qunsetenv("LOCALAPPDATA");
        qputenv("FAKE_ADB_DIR", QFile::encodeName(m_answers.path()));
    }
    ~FakeAdbScenario()
    {
        qputenv("PATH", m_oldPath);
        if (m_hadLocal)
            qputenv("LOCALAPPDATA", m_oldLocal);
        else
            qunsetenv("LOCALAPPDATA");
        if (m_oldDir.isNull())
            qunsetenv("FAKE_ADB_DIR");
        else
            qputenv("FAKE_ADB_DIR", m_oldDir);
    }

    // Absolute path of the `adb` that the scan will find on PATH.
    QString adbPath() const
    {
#ifdef Q_OS_WIN
        return QDir::toNativeSeparators(m_bin.filePath(QStringLiteral("adb.exe")));
#else
        return m_bin.filePath(QStringLiteral("adb"));
#endif
    }

    // The fake's answer to a call with exactly these arguments.
    void answer(const QStringList &arguments, const QByteArray &out, int exitCode = 0,
                const QByteArray &err = {}, int sleepMs = 0)
    {
        const QString base = m_answers.filePath(key(arguments));
        write(base + QStringLiteral(".stdout"), out);
        write(base + QStringLiteral(".stderr"), err);
        write(base + QStringLiteral(".exit"), QByteArray::number(exitCode));
        if (sleepMs > 0)
            write(base + QStringLiteral(".sleep"), QByteArray::number(sleepMs));
    }

    // After it has answered the call with exactly these arguments, the fake renames adbPath():
    // every later call of the scan cannot start.
    void retireAfter(const QStringList &arguments)
    {
        write(m_answers.filePath(key(arguments) + QStringLiteral(".retire")), adbPath().toUtf8());
    }

    // The arguments of every call so far, in order.
    QList<QStringList> calls() const
    {
        QFile log(m_answers.filePath(QStringLiteral("calls.log")));
        QList<QStringList> calls;
        if (!log.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList arguments;
            QList<QByteArray> parts = line.split('\x1f');
            parts.removeLast(); // after the last separator
            for (const QByteArray &part : parts)
                arguments << QString::fromUtf8(part);
            calls << arguments;
        }
        return calls;
    }

    // The fake's own run time of every answered call, in microseconds.
    QList<qint64> times() const
    {
        QFile log(m_answers.filePath(QStringLiteral("times.log")));
        QList<qint64> times;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    times << line.toLongLong();
        }
        return times;
    }

    static QString key(const QStringList &arguments)
    {
        const QByteArray joined = arguments.join(u' ').toUtf8();
        return QString::fromLatin1(joined.toPercentEncoding("", "~"));
    }

private:
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    QTemporaryDir m_bin;
    QTemporaryDir m_answers;
    QByteArray m_oldPath;
    bool m_hadLocal;
    QByteArray m_oldLocal;
    QByteArray m_oldDir;
};

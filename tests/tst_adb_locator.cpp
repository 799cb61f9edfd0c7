// Finding the adb client: every candidate in its order, the fallbacks, and no caching.
// Each case builds its own PATH, LOCALAPPDATA and working directory, and restores them.
#include "kestrune/adb_locator.h"

#include "kestrune/app_root.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "windows_api.h"

using namespace kestrune::adb_locator;
using namespace Qt::StringLiterals;

namespace {

const QString SDK = u"C:\\Program Files (x86)\\Android\\android-sdk\\platform-tools\\adb.exe"_s;
const QString LD_PROGRAM_FILES = u"C:\\Program Files\\LDPlayer\\LDPlayer9\\adb.exe"_s;
const QString LD_C = u"C:\\LDPlayer\\LDPlayer9\\adb.exe"_s;
const QString LOCAL_SUFFIX = u"\\Android\\Sdk\\platform-tools\\adb.exe"_s;

bool is_fixed_place(const QString &place)
{
    return place == u"sdk" || place.startsWith(u"ldplayer");
}

// On Windows the fixed places are real folders on drive C:. A test makes them only in a Wine
// prefix, which belongs to the test run; on a real PC they may hold a real client.
bool fixed_places_can_be_made()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return true; // there they are relative file names with backslashes, made in the working directory
#endif
}

// The places of one case: made in temporary folders that stand for the working directory, the
// PATH, LOCALAPPDATA and the application root; everything is put back when it goes away.
class Places {
public:
    Places()
        : m_rootOverride(m_root.path()), m_oldCwd(QDir::currentPath()), m_oldPath(qgetenv("PATH")),
          m_hadLocal(qEnvironmentVariableIsSet("LOCALAPPDATA")), m_oldLocal(qgetenv("LOCALAPPDATA"))
    {
        QDir::setCurrent(m_work.path());
        qputenv("PATH", QFile::encodeName(m_pathDir.path()));
        qputenv("LOCALAPPDATA", QFile::encodeName(m_local.path()));
    }
    ~Places()
    {
        for (const QString &made : std::as_const(m_madeOutside))
            QFileInfo(made).isDir() ? QDir(made).removeRecursively() : QFile::remove(made);
        QDir::setCurrent(m_oldCwd);
        qputenv("PATH", m_oldPath);
        if (m_hadLocal)
            qputenv("LOCALAPPDATA", m_oldLocal);
        else
            qunsetenv("LOCALAPPDATA");
    }

    QString root() const { return m_root.path(); }

    // The candidate text under which the place is found.
    QString path(const QString &place) const
    {
        if (place == u"configured")
            return u"configured-adb"_s;
        if (place == u"path") {
#ifdef Q_OS_WIN
            return QDir::toNativeSeparators(m_pathDir.filePath(u"adb.exe"_s));
#else
            return m_pathDir.filePath(u"adb"_s);
#endif
        }
        if (place == u"root platform-tools")
            return QDir::toNativeSeparators(QDir(root()).filePath(u"platform-tools/adb.exe"_s));
        if (place == u"root")
            return QDir::toNativeSeparators(QDir(root()).filePath(u"adb.exe"_s));
        if (place == u"local")
            return m_local.path() + LOCAL_SUFFIX;
        if (place == u"local unset")
            return u"%LOCALAPPDATA%"_s + LOCAL_SUFFIX;
        if (place == u"sdk")
            return SDK;
        if (place == u"ldplayer program files")
            return LD_PROGRAM_FILES;
        if (place == u"ldplayer c")
            return LD_C;
        return place;
    }

    // Makes the place hold a file (or a directory of that name).
    void make(const QString &place, bool asDirectory = false)
    {
        const QString target = path(place);
        if (place.startsWith(u"root"))
            QDir().mkpath(QFileInfo(target).path());
#ifdef Q_OS_WIN
        // There the backslashes of the LOCALAPPDATA places are folders, not part of a file name.
        if (place.startsWith(u"local"))
            QDir().mkpath(QFileInfo(target).path());
#endif
#ifdef Q_OS_WIN
        if (is_fixed_place(place)) {
            // Remember the outermost folder made here, so that it goes away with the case.
            QVERIFY2(!QFileInfo::exists(target), qPrintable(target + u" exists already"_s));
            QString outermost;
            for (QDir dir = QFileInfo(target).dir(); !dir.exists(); dir = QFileInfo(dir.path()).dir())
                outermost = dir.path();
            QVERIFY(QDir().mkpath(QFileInfo(target).path()));
            m_madeOutside << (outermost.isEmpty() ? target : outermost);
        }
#endif
        if (asDirectory) {
            QVERIFY(QDir().mkpath(target));
            return;
        }
        QFile file(target);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(target));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void unsetLocalAppData() { qunsetenv("LOCALAPPDATA"); }

private:
    QTemporaryDir m_root;
    kestrune::ApplicationRootOverride m_rootOverride;
    QTemporaryDir m_work;
    QTemporaryDir m_pathDir;
    QTemporaryDir m_local;
    QStringList m_madeOutside;
    QString m_oldCwd;
    QByteArray m_oldPath;
    bool m_hadLocal;
    QByteArray m_oldLocal;
};

} // namespace

class TestAdbLocator : public QObject {
    Q_OBJECT
private slots:
    void find_adb_data();
    void find_adb();
    void candidates_in_order();
    void application_root_at_a_file_system_root();
    void nothing_is_cached();
};

void TestAdbLocator::find_adb_data()
{
    QTest::addColumn<QString>("configured"); // "", "configured" (made when listed in files) or another text
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<bool>("localAppDataSet");
    QTest::addColumn<QString>("expected"); // a place name, or the literal result

    const QStringList all{u"path"_s, u"root platform-tools"_s, u"root"_s, u"local"_s, u"sdk"_s,
                          u"ldplayer program files"_s, u"ldplayer c"_s};
    QTest::newRow("nothing anywhere") << QString() << QStringList{} << QStringList{} << true << u"adb"_s;
    QTest::newRow("configured exists beats all")
        << u"configured"_s << QStringList{u"configured"_s} + all << QStringList{} << true << u"configured"_s;
    for (qsizetype i = 0; i < all.size(); ++i)
        QTest::newRow(qPrintable(all[i] + u" beats the later ones"_s))
            << QString() << all.mid(i) << QStringList{} << true << all[i];
    QTest::newRow("missing configured, nothing else") << u"configured"_s << QStringList{} << QStringList{} << true
                                                      << u"configured"_s;
    QTest::newRow("missing configured, adb on PATH")
        << u"configured"_s << QStringList{u"path"_s} << QStringList{} << true << u"path"_s;
    QTest::newRow("PATH beats the LDPlayer place in C:")
        << QString() << QStringList{u"path"_s, u"ldplayer c"_s} << QStringList{} << true << u"path"_s;
    QTest::newRow("directories named adb.exe passed over")
        << QString() << QStringList{u"ldplayer c"_s} << QStringList{u"root platform-tools"_s, u"root"_s, u"local"_s, u"sdk"_s}
        << true << u"ldplayer c"_s;
    QTest::newRow("LOCALAPPDATA unset keeps the reference")
        << QString() << QStringList{u"local unset"_s, u"ldplayer c"_s} << QStringList{} << false << u"local unset"_s;
    QTest::newRow("LOCALAPPDATA set: the literal place is not looked at")
        << QString() << QStringList{u"local unset"_s, u"ldplayer c"_s} << QStringList{} << true << u"ldplayer c"_s;
}

void TestAdbLocator::find_adb()
{
    QFETCH(QString, configured);
    QFETCH(QStringList, files);
    QFETCH(QStringList, directories);
    QFETCH(bool, localAppDataSet);
    QFETCH(QString, expected);

    const bool needsFixedPlaces = std::any_of(files.cbegin(), files.cend(), is_fixed_place)
        || std::any_of(directories.cbegin(), directories.cend(), is_fixed_place);
    if (needsFixedPlaces && !fixed_places_can_be_made())
        QSKIP("needs the fixed install places on drive C:, which a test makes only in a Wine prefix of its own");
#ifdef Q_OS_WIN
    // An answer that lies past the fixed places holds only where this machine has none of them.
    for (const QString &fixed : {SDK, LD_PROGRAM_FILES, LD_C})
        if (QFileInfo(fixed).exists() && !fixed_places_can_be_made())
            QSKIP(qPrintable(u"this machine has a client at "_s + fixed));
#endif
    Places places;
    if (!localAppDataSet)
        places.unsetLocalAppData();
    for (const QString &place : files)
        places.make(place);
    for (const QString &place : directories)
        places.make(place, true);
    const QString configuredPath = configured.isEmpty() ? QString() : places.path(configured);
    QCOMPARE(kestrune::adb_locator::find_adb(configuredPath), places.path(expected));
    if (configured.isEmpty()) // an empty configured path is no configured path
        QCOMPARE(kestrune::adb_locator::find_adb(QString()), kestrune::adb_locator::find_adb(u""_s));
}

void TestAdbLocator::candidates_in_order()
{
    Places places;
    places.make(u"path"_s);
    QCOMPARE(adb_candidates(u"mine"_s),
             (QStringList{u"mine"_s, places.path(u"path"_s), places.path(u"root platform-tools"_s), places.path(u"root"_s),
                          places.path(u"local"_s), SDK, LD_PROGRAM_FILES, LD_C}));
    QCOMPARE(adb_candidates().first(), places.path(u"path"_s));
}

void TestAdbLocator::application_root_at_a_file_system_root()
{
    // "/" or "C:/": one separator between the root and what follows it.
    Places places;
    const kestrune::ApplicationRootOverride root(QDir::rootPath());
    const QString native = QDir::toNativeSeparators(QDir::rootPath());
    QCOMPARE(adb_candidates().mid(0, 2),
             (QStringList{native + u"platform-tools"_s + QDir::separator() + u"adb.exe"_s, native + u"adb.exe"_s}));
}

void TestAdbLocator::nothing_is_cached()
{
    Places places;
    const QString before = kestrune::adb_locator::find_adb();
    places.make(u"root"_s);
    QCOMPARE(kestrune::adb_locator::find_adb(), places.path(u"root"_s));
    Q_UNUSED(before);
#ifndef Q_OS_WIN
    QCOMPARE(before, u"adb"_s);
#endif
}

QTEST_GUILESS_MAIN(TestAdbLocator)
#include "tst_adb_locator.moc"

// install_probe.cpp: a library that the install-layout test preloads (LD_PRELOAD) into the
// installed program, to look at the running program from inside without giving it options of
// its own. Once the event loop runs and the program's window is shown, it checks that the
// program took its icon and the style sheet's images from its own installed folder and that
// they load there (the SVG images through Qt's image plugin), prints what it found, and ends
// the event loop: exit status 0 when all is well, PROBE_FAILED otherwise.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int PROBE_FAILED = 3;
constexpr int WINDOW_POLLS = 200; // how often to look for the shown window before giving up
constexpr int WINDOW_POLL_MS = 50;

const QStringList STYLE_SHEET_IMAGES = {QStringLiteral("check.svg"), QStringLiteral("chev-up.svg"),
                                        QStringLiteral("chev-down.svg")};

QString installed_assets()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("kestrune/assets"));
}

// The icon, drawn at the picture's own size, must be that picture: same size, same pixels.
void check_icon(const QString &whose, const QIcon &icon, const QImage &mascot, QStringList &problems)
{
    if (icon.isNull()) {
        problems << whose + QStringLiteral(" icon is empty");
        return;
    }
    const QImage drawn = icon.pixmap(mascot.size()).toImage();
    if (drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        != mascot.convertToFormat(QImage::Format_ARGB32_Premultiplied))
        problems << whose + QStringLiteral(" icon is not the installed mascot");
}

QImage load(const QString &path, QStringList &problems)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        problems << QStringLiteral("%1 does not load: %2").arg(QDir::toNativeSeparators(path), reader.errorString());
    return image;
}

QWidget *shown_window()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->isVisible())
            return widget;
    }
    return nullptr;
}

void inspect(int pollsLeft)
{
    // Look once the event loop runs, so that ending it ends the program.
    QWidget *window = shown_window();
    if ((!window || QThread::currentThread()->loopLevel() == 0) && pollsLeft > 0) {
        QTimer::singleShot(WINDOW_POLL_MS, qApp, [pollsLeft] { inspect(pollsLeft - 1); });
        return;
    }

    QStringList problems;
    if (!window)
        problems << QStringLiteral("the program shows no window");

    const QString assets = installed_assets();
    const QImage mascot = load(assets + QStringLiteral("/vq-mascot-sm.png"), problems);
    if (!mascot.isNull()) {
        check_icon(QStringLiteral("the application"), QApplication::windowIcon(), mascot, problems);
        if (window)
            check_icon(QStringLiteral("the window"), window->windowIcon(), mascot, problems);
    }

    // Every image that the style sheet names must lie in the installed assets folder and load.
    static const QRegularExpression url(QStringLiteral(R"(url\(\s*['"]?([^'")]+?)['"]?\s*\))"));
    QSet<QString> named;
    for (const QRegularExpressionMatch &match : url.globalMatch(qApp->styleSheet())) {
        const QString path = QDir::cleanPath(match.captured(1));
        const QFileInfo file(path);
        if (file.absolutePath() != assets)
            problems << QStringLiteral("the style sheet names %1, outside %2").arg(path, assets);
        named.insert(file.fileName());
        load(path, problems);
    }
    // The theme's three images, also when the style sheet leaves one out.
    for (const QString &name : STYLE_SHEET_IMAGES) {
        if (named.contains(name))
            continue;
        problems << QStringLiteral("the style sheet does not name %1").arg(name);
        load(assets + u'/' + name, problems);
    }

    if (problems.isEmpty()) {
        std::printf("install probe: ok: icon %dx%d and %lld style-sheet images from %s\n", mascot.width(),
                    mascot.height(), static_cast<long long>(named.size()), qPrintable(assets));
    } else {
        for (const QString &problem : problems)
            std::printf("install probe: %s\n", qPrintable(problem));
    }
    std::fflush(stdout);
    QCoreApplication::exit(problems.isEmpty() ? 0 : PROBE_FAILED);
}

// Runs inside the application object's constructor: queue the inspection for the event loop.
void start_probe()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { inspect(WINDOW_POLLS); }, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start_probe)

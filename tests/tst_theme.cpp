// The style sheet as text: every character of it is part of the look, so it is compared with a
// reference written out in full. Also the image paths inside url(), that the applied sheet is
// built once per process, and apply_theme.
#include "kestrune/theme.h"

#include "kestrune/app_root.h"

#include <QApplication>
#include <QDir>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune::theme;

namespace {

// The whole sheet for an asset base of C:\App with backslash separators.
const char *const REFERENCE_SHEET = R"(
QMainWindow, QWidget {
    background-color: #080f24;
    color: #e8eefc;
    font-family: "Space Grotesk", "DM Sans", "Segoe UI", sans-serif;
}
QTableWidget {
    background-color: #0f1a38;
    gridline-color: #16234a;
    alternate-background-color: #080f24;
    border: 1px solid #16234a;
    border-radius: 6px;
}
QTableWidget::item:selected {
    background-color: rgba(62, 233, 238, 0.2);
    color: #e8eefc;
}
QHeaderView::section {
    background-color: #16234a;
    color: #8fa0c8;
    font-weight: bold;
    font-size: 11px;
    padding: 8px 6px;
    border: none;
}
QCheckBox::indicator {
    width: 16px;
    height: 16px;
    border-radius: 4px;
    border: 1px solid #16234a;
    background-color: #0f1a38;
}
QCheckBox::indicator:checked {
    background-color: #3ee9ee;
    border-color: #3ee9ee;
    image: url("C:/App/kestrune/assets/check.svg");
}
QSpinBox, QLineEdit {
    background-color: #0f1a38;
    border: 1px solid #16234a;
    border-radius: 6px;
    padding: 4px 8px;
    color: #e8eefc;
}
QSpinBox:focus, QLineEdit:focus {
    border-color: #3ee9ee;
}
QSpinBox::up-button, QSpinBox::down-button {
    subcontrol-origin: border;
    width: 14px;
    border: none;
    background: #16234a;
}
QSpinBox::up-button:hover, QSpinBox::down-button:hover {
    background: #1d2f5e;
}
QSpinBox::up-arrow {
    image: url("C:/App/kestrune/assets/chev-up.svg");
    width: 8px;
    height: 8px;
}
QSpinBox::down-arrow {
    image: url("C:/App/kestrune/assets/chev-down.svg");
    width: 8px;
    height: 8px;
}
QPushButton {
    background-color: #16234a;
    color: #e8eefc;
    border: none;
    border-radius: 8px;
    padding: 6px 14px;
}
QPushButton:hover {
    background-color: #1d2f5e;
}
QPushButton:disabled {
    color: #8fa0c8;
}
QPushButton[variant="primary"] {
    background-color: #3ee9ee;
    color: #080f24;
    font-weight: bold;
}
QPushButton[variant="primary"]:hover {
    background-color: #6ff2f5;
}
QPushButton[variant="primary"]:pressed {
    background-color: #2ec9ce;
}
QPushButton[variant="danger"] {
    background-color: #ff655e;
    color: #080f24;
    font-weight: bold;
}
QPushButton[variant="danger"]:hover {
    background-color: #ff8078;
}
QPushButton[variant="danger"]:pressed {
    background-color: #e14b45;
}
QPushButton[variant="primary"]:disabled,
QPushButton[variant="danger"]:disabled {
    background-color: #16234a;
    color: #8fa0c8;
}
QPlainTextEdit {
    background-color: #050a19;
    color: #8fa0c8;
    font-family: "Cascadia Mono", "Consolas", monospace;
    border: 1px solid #16234a;
    border-radius: 6px;
}
QStatusBar {
    background-color: #0f1a38;
    color: #8fa0c8;
}
QToolTip {
    background-color: #16234a;
    color: #e8eefc;
    border: 1px solid #16234a;
    padding: 4px;
}
QScrollBar:vertical, QScrollBar:horizontal {
    background-color: #080f24;
    border: none;
    width: 10px;
    height: 10px;
}
QScrollBar::handle:vertical, QScrollBar::handle:horizontal {
    background-color: #16234a;
    border-radius: 5px;
    min-height: 24px;
    min-width: 24px;
}
QScrollBar::add-line, QScrollBar::sub-line {
    height: 0;
    width: 0;
}
QMessageBox, QDialog {
    background-color: #080f24;
    color: #e8eefc;
}
QLabel#sectionLabel {
    color: #8fa0c8;
    font-size: 11px;
    font-weight: bold;
    letter-spacing: 1px;
}
QLabel#statusPill {
    background-color: #16234a;
    color: #8fa0c8;
    border-radius: 12px;
    padding: 2px 10px;
    min-height: 20px;
    font-weight: 600;
}
QLabel#statusPill[state="running"] {
    background-color: rgba(74, 222, 128, 0.15);
    color: #4ade80;
}
QLabel#statusPill[state="stopping"] {
    background-color: rgba(251, 191, 36, 0.15);
    color: #fbbf24;
}
)";

// Resolves an image name as if the program lay in C:\App, whatever system the test runs on. The
// fixed base and separator make the built sheet comparable with REFERENCE_SHEET: "check.svg"
// becomes C:\App\kestrune\assets\check.svg, which the sheet writes with forward slashes.
QString installed_on_windows(const QString &name)
{
    return asset_path_under(QStringLiteral("C:\\App"), QLatin1Char('\\'), name);
}

// The line of sheet that begins, after its indentation, with prefix; empty if none does.
QString line_starting(const QString &sheet, const QString &prefix)
{
    for (const QString &line : sheet.split(QLatin1Char('\n'))) {
        // Trimming serves the comparison alone. The line is returned with its indentation, so
        // callers must expect the four leading blanks.
        if (line.trimmed().startsWith(prefix))
            return line;
    }
    return {};
}

} // namespace

// Qt Test runs the slots in the order declared here. QSS() keeps its sheet for the whole process,
// so its first call has to come while no ApplicationRootOverride is alive; applied_sheet_shape
// makes it. Were it first called under a temporary root, later comparisons with this machine's
// paths would fail.
class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void sheet_matches_reference();
    void applied_sheet_shape();
    void image_urls_data();
    void image_urls();
    void asset_path_below_the_application_root();
    void sheet_built_once();
    void apply_theme_twice();
};

void TestTheme::sheet_matches_reference()
{
    const QString built = build_qss(&installed_on_windows);
    const QString reference = QString::fromUtf8(REFERENCE_SHEET);

    // Point at the first line that differs before comparing the whole text.
    const QStringList builtLines = built.split(QLatin1Char('\n'));
    const QStringList referenceLines = reference.split(QLatin1Char('\n'));
    // The shorter list sets the bound, so a missing or surplus tail is not reached here; the size
    // comparison after the loop catches it.
    for (qsizetype i = 0; i < qMin(builtLines.size(), referenceLines.size()); ++i) {
        if (builtLines[i] != referenceLines[i]) {
            qWarning("first difference at line %lld", static_cast<long long>(i + 1));
            // This comparison is bound to fail, and a failing QCOMPARE returns from the slot, so
            // just the first difference is reported, with both lines shown.
            QCOMPARE(builtLines[i], referenceLines[i]);
        }
    }
    QCOMPARE(builtLines.size(), referenceLines.size());
    QCOMPARE(built, reference);
}

// The sheet that is really applied, with this machine's asset paths.
void TestTheme::applied_sheet_shape()
{
    const QString &sheet = QSS();
    QVERIFY(sheet.startsWith(QStringLiteral("\nQMainWindow, QWidget {\n")));
    QVERIFY(sheet.endsWith(QStringLiteral("}\n")));
    QVERIFY(!sheet.contains(QLatin1Char('\r')));
    QVERIFY(!sheet.contains(QLatin1Char('\t')));
    // Inside a quoted url() a backslash begins an escape, so Windows separators must have become
    // slashes by now. The whole sheet is printed on failure.
    QVERIFY2(!sheet.contains(QLatin1Char('\\')), qPrintable(sheet));

    const QStringList lines = sheet.split(QLatin1Char('\n'));
    // One closing brace, alone on its line, for each of the 33 rules. A selector list spread over
    // two lines, as for the disabled primary and danger buttons, still counts once.
    QCOMPARE(lines.count(QStringLiteral("}")), 33);
    int declarations = 0;
    for (const QString &line : lines) {
        // Four blanks mark a declaration. A fifth would mean uneven indentation, and a missing
        // semicolon would make the parser run two declarations together.
        if (line.startsWith(QStringLiteral("    "))) {
            ++declarations;
            QVERIFY2(!line.startsWith(QStringLiteral("     ")), qPrintable(line));
            QVERIFY2(line.endsWith(QLatin1Char(';')), qPrintable(line));
        }
    }
    // Together with the 33 braces this notices a rule or declaration that was dropped or doubled.
    // Adding one to the sheet means changing these counts as well as REFERENCE_SHEET.
    QCOMPARE(declarations, 97);

    // Names of constants and image placeholders that building the sheet must have replaced by
    // their values. The search is case-sensitive.
    for (const char *leftover : {"NAVY", "INK", "MUTED", "CYAN", "CORAL", "OK", "WARN", "FONT_STACK", "{check}",
                                 "{chev_up}", "{chev_down}"})
        QVERIFY2(!sheet.contains(QLatin1String(leftover)), leftover);

    // Same rules as the reference; only the image paths may differ.
    const QString reference = QString::fromUtf8(REFERENCE_SHEET);
    // A copy, because replace() works in place and QSS() hands out the sheet that the whole
    // process shares.
    QString withReferencePaths = sheet;
    // Cuts the nine characters of "check.svg" off the full path, which leaves the folder with its
    // final slash. A file at D:\x\kestrune\assets\check.svg gives "D:/x/kestrune/assets/", the
    // very text that precedes each image name in the sheet.
    const QString localAssets = QString(asset_path(QStringLiteral("check.svg"))).replace(QLatin1Char('\\'), QLatin1Char('/'))
                                    .chopped(int(QStringLiteral("check.svg").size()));
    withReferencePaths.replace(localAssets, QStringLiteral("C:/App/kestrune/assets/"));
    QCOMPARE(withReferencePaths, reference);
}

void TestTheme::image_urls_data()
{
    // Each row gives an application folder and a separator, then the three complete declarations
    // expected, without their indentation.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("chevUp");
    QTest::addColumn<QString>("chevDown");

    QTest::newRow("drive letter, backslashes")
        << QStringLiteral("C:\\App") << QChar(u'\\') << QStringLiteral(R"(image: url("C:/App/kestrune/assets/check.svg");)")
        << QStringLiteral(R"(image: url("C:/App/kestrune/assets/chev-up.svg");)")
        << QStringLiteral(R"(image: url("C:/App/kestrune/assets/chev-down.svg");)");
    QTest::newRow("blanks and parentheses stay")
        << QStringLiteral("C:\\Program Files\\Velquist (x64)") << QChar(u'\\')
        << QStringLiteral(R"(image: url("C:/Program Files/Velquist (x64)/kestrune/assets/check.svg");)")
        << QStringLiteral(R"(image: url("C:/Program Files/Velquist (x64)/kestrune/assets/chev-up.svg");)")
        << QStringLiteral(R"(image: url("C:/Program Files/Velquist (x64)/kestrune/assets/chev-down.svg");)");
    QTest::newRow("letters and an apostrophe stay, under a profile's temp folder")
        << QStringLiteral("C:\\Users\\Zo\u00eb O'Neil\\AppData\\Local\\Temp\\Stra\u00dfe \u65e5\u672c") << QChar(u'\\')
        << QStringLiteral("image: url(\"C:/Users/Zo\u00eb O'Neil/AppData/Local/Temp/Stra\u00dfe \u65e5\u672c/kestrune/assets/check.svg\");")
        << QStringLiteral("image: url(\"C:/Users/Zo\u00eb O'Neil/AppData/Local/Temp/Stra\u00dfe \u65e5\u672c/kestrune/assets/chev-up.svg\");")
        << QStringLiteral("image: url(\"C:/Users/Zo\u00eb O'Neil/AppData/Local/Temp/Stra\u00dfe \u65e5\u672c/kestrune/assets/chev-down.svg\");");
    // An unescaped quote would end the url() string early. The expected text is a raw string, so
    // the backslash before the quote is really part of the sheet.
    QTest::newRow("double quote escaped")
        << QStringLiteral(R"(/home/12" mix)") << QChar(u'/')
        << QStringLiteral(R"(image: url("/home/12\" mix/kestrune/assets/check.svg");)")
        << QStringLiteral(R"(image: url("/home/12\" mix/kestrune/assets/chev-up.svg");)")
        << QStringLiteral(R"(image: url("/home/12\" mix/kestrune/assets/chev-down.svg");)");
    // The share begins with two backslashes, and both must survive as "//host"; folding them into
    // one would name a local folder.
    QTest::newRow("network share")
        << QStringLiteral("\\\\host\\share\\app") << QChar(u'\\')
        << QStringLiteral(R"(image: url("//host/share/app/kestrune/assets/check.svg");)")
        << QStringLiteral(R"(image: url("//host/share/app/kestrune/assets/chev-up.svg");)")
        << QStringLiteral(R"(image: url("//host/share/app/kestrune/assets/chev-down.svg");)");
    QTest::newRow("drive root, one separator after it")
        << QStringLiteral("C:\\") << QChar(u'\\') << QStringLiteral(R"(image: url("C:/kestrune/assets/check.svg");)")
        << QStringLiteral(R"(image: url("C:/kestrune/assets/chev-up.svg");)")
        << QStringLiteral(R"(image: url("C:/kestrune/assets/chev-down.svg");)");
    // The base ends in a slash while the separator is a backslash. The slash has to count as a
    // separator too, or a second one would follow it.
    QTest::newRow("drive root written with a slash")
        << QStringLiteral("C:/") << QChar(u'\\') << QStringLiteral(R"(image: url("C:/kestrune/assets/check.svg");)")
        << QStringLiteral(R"(image: url("C:/kestrune/assets/chev-up.svg");)")
        << QStringLiteral(R"(image: url("C:/kestrune/assets/chev-down.svg");)");
    // Adding a separator here would give "//kestrune", which reads like the start of a network
    // share.
    QTest::newRow("file-system root, one separator after it")
        << QStringLiteral("/") << QChar(u'/') << QStringLiteral(R"(image: url("/kestrune/assets/check.svg");)")
        << QStringLiteral(R"(image: url("/kestrune/assets/chev-up.svg");)")
        << QStringLiteral(R"(image: url("/kestrune/assets/chev-down.svg");)");
    QTest::newRow("forward slashes unchanged")
        << QStringLiteral("/opt/velquist") << QChar(u'/')
        << QStringLiteral(R"(image: url("/opt/velquist/kestrune/assets/check.svg");)")
        << QStringLiteral(R"(image: url("/opt/velquist/kestrune/assets/chev-up.svg");)")
        << QStringLiteral(R"(image: url("/opt/velquist/kestrune/assets/chev-down.svg");)");
}

void TestTheme::image_urls()
{
    QFETCH(QString, base);
    QFETCH(QChar, separator);
    QFETCH(QString, check);
    QFETCH(QString, chevUp);
    QFETCH(QString, chevDown);

    const QString sheet =
        build_qss([&](const QString &name) { return asset_path_under(base, separator, name); });
    // Picks out the lines that contain "image:". They come in sheet order: the check mark of the
    // check box, then the up and the down arrow of the spin box.
    const QStringList images = sheet.split(QLatin1Char('\n')).filter(QStringLiteral("image:"));
    QCOMPARE(images.size(), 3);
    // Whole lines are compared, so the indentation left out of the table is put back.
    QCOMPARE(images[0], QStringLiteral("    ") + check);
    QCOMPARE(images[1], QStringLiteral("    ") + chevUp);
    QCOMPARE(images[2], QStringLiteral("    ") + chevDown);
}

void TestTheme::asset_path_below_the_application_root()
{
    {
        // The root of this machine's file system or system drive: "/" or "C:/".
        const kestrune::ApplicationRootOverride root(QDir::rootPath());
        // rootPath() already ends in a slash, so the relative path is appended without another.
        // asset_path gives native separators, hence the conversion; the change to forward slashes
        // belongs to the sheet.
        QCOMPARE(asset_path(QStringLiteral("check.svg")),
                 QDir::toNativeSeparators(QDir::rootPath() + QStringLiteral("kestrune/assets/check.svg")));
    }
    QTemporaryDir folder;
    // The inner block above has ended the first override before this one begins. Declared after
    // the folder, this one is also destroyed before the folder is removed.
    const kestrune::ApplicationRootOverride root(folder.path());
    QCOMPARE(asset_path(QStringLiteral("check.svg")),
             QDir::toNativeSeparators(QDir(folder.path()).filePath(QStringLiteral("kestrune/assets/check.svg"))));
}

void TestTheme::sheet_built_once()
{
    // Built from this machine's asset paths at the first call (here or in an earlier case).
    const QString first = QSS();
    // Holds while the application root is the same as at the first QSS() call, so this has to come
    // before the override further down.
    QCOMPARE(first, build_qss());
    // The first image line in the sheet is the check mark's, since the check box rules precede the
    // spin box arrows.
    QCOMPARE(line_starting(first, QStringLiteral("image:")),
             QStringLiteral("    image: url(\"")
                 + QString(asset_path(QStringLiteral("check.svg"))).replace(QLatin1Char('\\'), QLatin1Char('/'))
                 + QStringLiteral("\");"));

    // Once the asset paths change, a sheet built now differs; the applied one stays as it was.
    QTemporaryDir elsewhere;
    const kestrune::ApplicationRootOverride root(elsewhere.path());
    // Shows that the new root really changes the output. Without this, the next comparison would
    // also pass for a QSS() that built its sheet afresh at each call.
    QVERIFY(build_qss() != first);
    QCOMPARE(QSS(), first);
    // Equal addresses mean that both calls return a reference to one and the same object, not to
    // equal copies.
    QCOMPARE(&QSS(), &QSS());
}

// Applying the theme a second time must leave the same result as once. Style and sheet belong to
// the whole application, and this slot changes both without restoring them, so a case added after
// it would start from what it leaves behind.
void TestTheme::apply_theme_twice()
{
    // The cast gives null if the running application object is not a QApplication, and the check
    // then stops the case before the pointer is used.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    QApplication::setStyle(QStringLiteral("Windows")); // some other style to start from

    apply_theme(*app);
    apply_theme(*app);
    QCOMPARE(app->styleSheet(), QSS());

    // The sheet wraps the style it was given; without the sheet that style shows through.
    app->setStyleSheet(QString());
    // Fusion can have come from apply_theme alone, as the case started from the Windows style.
    QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
}

// Creates the application object before the slots run; setStyle and apply_theme need it, so the
// variant without an application would not do here.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"

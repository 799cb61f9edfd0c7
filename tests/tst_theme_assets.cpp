// The theme's image files: each loads through Qt's image readers (the SVG ones need the SVG
// image plugin, as the style sheet does when it draws them), shows what its role needs, and the
// check box and spin box of the style sheet really draw them from their url() paths, whatever
// letters the folder's name holds. The Windows icon file holds the mascot's drawing at every size
// it lists.
#include "kestrune/theme.h"

#include "kestrune/app_root.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <utility>

using namespace kestrune::theme;

namespace {

const QString SOURCE_ROOT = QStringLiteral(KESTRUNE_SOURCE_ROOT);

QString asset_file(const QString &name)
{
    return SOURCE_ROOT + QStringLiteral("/kestrune/assets/") + name;
}

QImage render(const QString &name, int size)
{
    QImageReader reader(asset_file(name));
    reader.setScaledSize(QSize(size, size));
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    return la > lb ? la / lb : lb / la;
}

// Horizontal extent of the opaque pixels in row y, 0 when the row is empty.
int ink_span(const QImage &image, int y)
{
    int left = image.width();
    int right = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(image.pixel(x, y)) > 128) {
            left = qMin(left, x);
            right = qMax(right, x);
        }
    }
    return right < left ? 0 : right - left + 1;
}

// Counts the pixels of area that are close to colour.
int count_near(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green())
                    + std::abs(p.blue() - colour.blue())
                <= 30)
                ++count;
        }
    }
    return count;
}

QApplication *application()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance());
}

// The checked indicator of a grab of a check box: the cyan square, and the pixels of the dark
// mark that the sheet's image draws inside it.
struct CheckedIndicator {
    QRect square;
    int markPixels;
};

CheckedIndicator checked_indicator(const QImage &image)
{
    CheckedIndicator found{QRect(), 0};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == QColor(CYAN))
                found.square |= QRect(x, y, 1, 1);
        }
    }
    if (!found.square.isEmpty())
        found.markPixels = count_near(image, found.square.adjusted(2, 2, -2, -2), QColor(NAVY));
    return found;
}

// The light pixels of the chevrons on the upper and the lower step button in a grab of a spin
// box: its step buttons fill the right-hand 14 pixels.
std::pair<int, int> chevron_pixels(const QImage &image)
{
    const QRect buttons(image.width() - 15, 1, 14, image.height() - 2);
    const QRect upper(buttons.left(), buttons.top(), buttons.width(), buttons.height() / 2);
    const QRect lower(buttons.left(), upper.bottom() + 1, buttons.width(), buttons.bottom() - upper.bottom());
    return {count_near(image, upper, QColor(INK)), count_near(image, lower, QColor(INK))};
}

// Applies the theme's sheet with its images taken from below base.
void use_sheet_with_assets_under(const QString &base)
{
    application()->setStyleSheet(
        build_qss([&](const QString &name) { return asset_path_under(base, QDir::separator(), name); }));
}

} // namespace

class TestThemeAssets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void images_load_data();
    void images_load();
    void marks_stand_out_data();
    void marks_stand_out();
    void chevrons_point_their_way_data();
    void chevrons_point_their_way();
    void icon_is_cut_out();
    void windows_icon_is_the_drawing_data();
    void windows_icon_is_the_drawing();
    void checked_box_draws_the_mark_data();
    void checked_box_draws_the_mark();
    void spin_box_draws_the_chevrons();
    void images_load_from_any_folder_name_data();
    void images_load_from_any_folder_name();
};

void TestThemeAssets::initTestCase()
{
    QVERIFY(application());
    QVERIFY2(QImageReader::supportedImageFormats().contains("svg"),
             "Qt's SVG image plugin is missing: the style sheet's images would not be drawn");
}

void TestThemeAssets::cleanup()
{
    application()->setStyleSheet(QString());
}

void TestThemeAssets::images_load_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");

    QTest::newRow("check mark") << QStringLiteral("check.svg") << QByteArray("svg") << QSize(16, 16);
    QTest::newRow("up chevron") << QStringLiteral("chev-up.svg") << QByteArray("svg") << QSize(8, 8);
    QTest::newRow("down chevron") << QStringLiteral("chev-down.svg") << QByteArray("svg") << QSize(8, 8);
    QTest::newRow("icon") << QStringLiteral("vq-mascot-sm.png") << QByteArray("png") << QSize(128, 128);
}

void TestThemeAssets::images_load()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);

    QImageReader reader(asset_file(name));
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.size(), size);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

void TestThemeAssets::marks_stand_out_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("background"); // what the sheet puts behind the image

    QTest::newRow("check mark on the checked box") << QStringLiteral("check.svg") << QColor(CYAN);
    QTest::newRow("up chevron on its step button") << QStringLiteral("chev-up.svg") << QColor(NAVY_3);
    QTest::newRow("down chevron on its step button") << QStringLiteral("chev-down.svg") << QColor(NAVY_3);
}

void TestThemeAssets::marks_stand_out()
{
    QFETCH(QString, name);
    QFETCH(QColor, background);

    const QImage image = render(name, 64);
    QVERIFY(!image.isNull());
    int solid = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.alpha() < 255)
                continue;
            ++solid;
            QVERIFY2(contrast(p, background) >= 4.5,
                     qPrintable(QStringLiteral("%1 on %2").arg(p.name(), background.name())));
        }
    }
    // A visible stroke, not a filled box.
    QVERIFY2(solid > 64 * 64 / 20 && solid < 64 * 64 / 2, qPrintable(QString::number(solid)));
}

void TestThemeAssets::chevrons_point_their_way_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pointsUp");

    QTest::newRow("up") << QStringLiteral("chev-up.svg") << true;
    QTest::newRow("down") << QStringLiteral("chev-down.svg") << false;
}

void TestThemeAssets::chevrons_point_their_way()
{
    QFETCH(QString, name);
    QFETCH(bool, pointsUp);

    // The tip of the chevron is its narrowest row.
    const QImage image = render(name, 32);
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (ink_span(image, y) > 0) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    QVERIFY(top >= 0);
    QVERIFY(bottom - top >= 6);
    const int topSpan = ink_span(image, top);
    const int bottomSpan = ink_span(image, bottom);
    if (pointsUp)
        QVERIFY2(topSpan * 2 < bottomSpan, qPrintable(QStringLiteral("%1 vs %2").arg(topSpan).arg(bottomSpan)));
    else
        QVERIFY2(bottomSpan * 2 < topSpan, qPrintable(QStringLiteral("%1 vs %2").arg(topSpan).arg(bottomSpan)));
}

void TestThemeAssets::icon_is_cut_out()
{
    const QImage icon = render(QStringLiteral("vq-mascot-sm.png"), 128);
    for (const QPoint corner : {QPoint(0, 0), QPoint(127, 0), QPoint(0, 127), QPoint(127, 127)})
        QCOMPARE(qAlpha(icon.pixel(corner)), 0);

    // A solid figure that stands out from the theme's dark background.
    int solid = 0;
    int standingOut = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor p = icon.pixelColor(x, y);
            if (p.alpha() < 255)
                continue;
            ++solid;
            if (contrast(p, QColor(NAVY)) >= 3)
                ++standingOut;
        }
    }
    QVERIFY2(solid > icon.width() * icon.height() / 2, qPrintable(QString::number(solid)));
    QVERIFY2(standingOut > solid / 2, qPrintable(QStringLiteral("%1 of %2").arg(standingOut).arg(solid)));
}

void TestThemeAssets::windows_icon_is_the_drawing_data()
{
    QTest::addColumn<int>("size");

    // Small icons at 100 % to 200 % scaling, then the shell's larger views.
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 96, 128, 256})
        QTest::addRow("%d px", size) << size;
}

// Each image of packaging/vq-mascot.ico is the vector drawing rendered at that size: not an
// enlarged smaller picture, and not left behind when the drawing changes.
void TestThemeAssets::windows_icon_is_the_drawing()
{
    QFETCH(int, size);

    QImageReader icon(SOURCE_ROOT + QStringLiteral("/packaging/vq-mascot.ico"));
    QImage image;
    for (int i = 0; i < icon.imageCount() && image.size() != QSize(size, size); ++i) {
        QVERIFY(icon.jumpToImage(i));
        image = icon.read();
    }
    QVERIFY2(image.size() == QSize(size, size), qPrintable(QStringLiteral("no %1 px image: %2").arg(size).arg(icon.errorString())));

    QImageReader drawing(SOURCE_ROOT + QStringLiteral("/tools/assets/vq-mascot.svg"));
    drawing.setScaledSize(QSize(size, size));
    const QImage expected = drawing.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY2(!expected.isNull(), qPrintable(drawing.errorString()));
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // Another Qt version may smooth edges a little differently: count clearly different pixels.
    int different = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb a = image.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24
                || std::abs(qBlue(a) - qBlue(b)) > 24 || std::abs(qAlpha(a) - qAlpha(b)) > 24)
                ++different;
        }
    }
    QVERIFY2(different <= size * size / 200, qPrintable(QStringLiteral("%1 of %2 pixels differ").arg(different).arg(size * size)));
}

void TestThemeAssets::checked_box_draws_the_mark_data()
{
    QTest::addColumn<bool>("imagesPresent");

    QTest::newRow("images present") << true;
    QTest::newRow("images missing") << false;
}

void TestThemeAssets::checked_box_draws_the_mark()
{
    QFETCH(bool, imagesPresent);

    // The platform's own separators, as the program's asset_path gives them.
    const QString base = QDir::toNativeSeparators(imagesPresent ? SOURCE_ROOT : SOURCE_ROOT + QStringLiteral("/nowhere"));
    use_sheet_with_assets_under(base);

    QWidget holder;
    auto *layout = new QHBoxLayout(&holder);
    auto *box = new QCheckBox(&holder);
    box->setChecked(true);
    layout->addWidget(box);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));

    // The checked indicator is the cyan square; the mark is drawn inside it.
    const CheckedIndicator indicator = checked_indicator(box->grab().toImage());
    QCOMPARE(indicator.square.size(), QSize(18, 18)); // 16 by 16 inside a 1 pixel border
    const int mark = indicator.markPixels;
    if (imagesPresent)
        QVERIFY2(mark >= 10, qPrintable(QString::number(mark)));
    else
        QCOMPARE(mark, 0); // nothing breaks; the box is simply drawn without its mark
}

void TestThemeAssets::spin_box_draws_the_chevrons()
{
    use_sheet_with_assets_under(QDir::toNativeSeparators(SOURCE_ROOT));

    QWidget holder;
    auto *layout = new QHBoxLayout(&holder);
    auto *spin = new QSpinBox(&holder);
    spin->setMinimumHeight(40);
    layout->addWidget(spin);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));

    // Each step button shows its light chevron.
    const auto [up, down] = chevron_pixels(spin->grab().toImage());
    QVERIFY(up >= 3);
    QVERIFY(down >= 3);
}

void TestThemeAssets::images_load_from_any_folder_name_data()
{
    QTest::addColumn<QString>("folder"); // below a scratch folder; may name several levels
    QTest::addColumn<bool>("imagesFound");

    QTest::newRow("apostrophe") << QStringLiteral("O'Neil") << true;
    QTest::newRow("e acute") << QStringLiteral("Ren\u00e9") << true;
    QTest::newRow("o umlaut") << QStringLiteral("J\u00f6rg") << true;
    QTest::newRow("sharp s") << QStringLiteral("Stra\u00dfe") << true;
    QTest::newRow("CJK letters") << QStringLiteral("\u7528\u6237") << true;
    QTest::newRow("blank") << QStringLiteral("Velquist Check") << true;
    QTest::newRow("parentheses") << QStringLiteral("Velquist (2)") << true;
    QTest::newRow("ampersand") << QStringLiteral("R&D") << true;
    QTest::newRow("percent") << QStringLiteral("100%") << true;
    QTest::newRow("under a profile's temp folder")
        << QStringLiteral("Users/Zo\u00eb O'Neil/AppData/Local/Temp/Velquist (1)") << true;
#ifndef Q_OS_WIN
    // Names that Windows forbids.
    QTest::newRow("double quote") << QStringLiteral(R"(12" mix)") << true;
    // The sheet takes every backslash for a separator of a Windows path, so here it names a
    // folder that does not exist; the sheet must still be read.
    QTest::newRow("backslash") << QStringLiteral(R"(back\slash)") << false;
#endif
}

// The program's own way to its images: the application root gives asset_path, asset_path the
// sheet's url() paths. Qt must read the sheet whole (the primary button takes the accent) and
// find every image at the path that url() names.
void TestThemeAssets::images_load_from_any_folder_name()
{
    QFETCH(QString, folder);
    QFETCH(bool, imagesFound);

    QTemporaryDir scratch;
    QVERIFY2(scratch.isValid(), qPrintable(scratch.errorString()));
    const QString root = scratch.filePath(folder);
    const QString assets = root + QStringLiteral("/kestrune/assets");
    QVERIFY2(QDir().mkpath(assets), qPrintable(assets));
    for (const QString name : {QStringLiteral("check.svg"), QStringLiteral("chev-up.svg"), QStringLiteral("chev-down.svg")})
        QVERIFY2(QFile::copy(asset_file(name), assets + u'/' + name), qPrintable(name));

    const kestrune::ApplicationRootOverride applicationRoot(root);
    QTest::failOnWarning(QRegularExpression(QStringLiteral("parse.*style ?sheet"), QRegularExpression::CaseInsensitiveOption));
    application()->setStyleSheet(build_qss());

    QWidget holder;
    auto *layout = new QHBoxLayout(&holder);
    auto *run = new QPushButton(QStringLiteral("Run compatibility check"), &holder);
    run->setProperty("variant", QStringLiteral("primary"));
    run->setFocusPolicy(Qt::NoFocus); // no focus frame over the label
    auto *box = new QCheckBox(&holder);
    box->setChecked(true);
    auto *spin = new QSpinBox(&holder);
    spin->setMinimumHeight(40);
    layout->addWidget(run);
    layout->addWidget(box);
    layout->addWidget(spin);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));

    const QImage button = run->grab().toImage();
    QCOMPARE(button.pixelColor(2, button.height() / 2), QColor(CYAN));

    if (!imagesFound)
        return;
    const CheckedIndicator indicator = checked_indicator(box->grab().toImage());
    QCOMPARE(indicator.square.size(), QSize(18, 18));
    QVERIFY2(indicator.markPixels >= 10, qPrintable(QString::number(indicator.markPixels)));
    const auto [up, down] = chevron_pixels(spin->grab().toImage());
    QVERIFY2(up >= 3 && down >= 3, qPrintable(QStringLiteral("%1 and %2").arg(up).arg(down)));
}

QTEST_MAIN(TestThemeAssets)
#include "tst_theme_assets.moc"

// render_png: renders an SVG file to a square PNG with transparency.
// Usage: render_png <input.svg> <output.png> <size>
// Regenerates the application icon from its drawing:
//   render_png tools/assets/vq-mascot.svg kestrune/assets/vq-mascot-sm.png 128
// and, through packaging/make_icon.py, every image of the Windows icon packaging/vq-mascot.ico.
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    bool sizeOk = false;
    const int size = args.size() == 4 ? args[3].toInt(&sizeOk) : 0;
    if (!sizeOk || size <= 0) {
        err << "usage: render_png <input.svg> <output.png> <size>\n";
        return 2;
    }

    QImageReader reader(args[1]);
    reader.setScaledSize(QSize(size, size));
    QImage image = reader.read();
    if (image.isNull()) {
        err << "cannot read " << args[1] << ": " << reader.errorString() << '\n';
        return 1;
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (!image.save(args[2], "PNG")) {
        err << "cannot write " << args[2] << '\n';
        return 1;
    }
    return 0;
}

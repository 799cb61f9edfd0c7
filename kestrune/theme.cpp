#include "kestrune/theme.h"

#include "kestrune/app_root.h"

#include <QApplication>
#include <QDir>
#include <QList>

#include <utility>

namespace kestrune::theme {

namespace {

using Declaration = std::pair<QString, QString>; // property, value

struct Rule {
    QString selectors; // already joined; may span lines
    QList<Declaration> declarations;
};

// The style sheet's url(): forward slashes on every platform, inside double quotes. Qt reads an
// unquoted url() only while the path keeps to a few characters: an apostrophe, "&" or a letter
// such as "é" in a folder's name makes it reject the whole sheet. Quoted, the path reads back as
// written once a double quote in it is escaped. No backslash is left to escape: each one is taken
// as a separator of a Windows path and becomes a slash. (Escaping one as \\ would not do for Qt
// anyway: it decodes hex escapes before it reads the string, so a folder "a\b" written as "a\\b"
// would come back as "a" and the control character U+000B.)
QString sheet_url(const QString &path)
{
    QString quoted = QStringLiteral("url(\"");
    for (const QChar c : path) {
        if (c == u'\\')
            quoted += u'/';
        else if (c == u'"')
            quoted += QStringLiteral("\\\"");
        else
            quoted += c;
    }
    return quoted + QStringLiteral("\")");
}

// The rules in sheet order. Order matters: the sheet's later rules of equal specificity
// override earlier ones (rule 1 must stay first, the variant rules after the plain button ones).
QList<Rule> rules(const QString &check, const QString &chevUp, const QString &chevDown)
{
    const QString none = QStringLiteral("none");
    const QString bold = QStringLiteral("bold");
    const QString border3 = QStringLiteral("1px solid ") + NAVY_3;
    const QString mono = QStringLiteral(R"("Cascadia Mono", "Consolas", monospace)");

    return {
        {QStringLiteral("QMainWindow, QWidget"),
         {{QStringLiteral("background-color"), NAVY},
          {QStringLiteral("color"), INK},
          {QStringLiteral("font-family"), FONT_STACK}}},
        {QStringLiteral("QTableWidget"),
         {{QStringLiteral("background-color"), NAVY_2},
          {QStringLiteral("gridline-color"), NAVY_3},
          {QStringLiteral("alternate-background-color"), NAVY},
          {QStringLiteral("border"), border3},
          {QStringLiteral("border-radius"), QStringLiteral("6px")}}},
        {QStringLiteral("QTableWidget::item:selected"),
         {{QStringLiteral("background-color"), QStringLiteral("rgba(62, 233, 238, 0.2)")},
          {QStringLiteral("color"), INK}}},
        {QStringLiteral("QHeaderView::section"),
         {{QStringLiteral("background-color"), NAVY_3},
          {QStringLiteral("color"), MUTED},
          {QStringLiteral("font-weight"), bold},
          {QStringLiteral("font-size"), QStringLiteral("11px")},
          {QStringLiteral("padding"), QStringLiteral("8px 6px")},
          {QStringLiteral("border"), none}}},
        {QStringLiteral("QCheckBox::indicator"),
         {{QStringLiteral("width"), QStringLiteral("16px")},
          {QStringLiteral("height"), QStringLiteral("16px")},
          {QStringLiteral("border-radius"), QStringLiteral("4px")},
          {QStringLiteral("border"), border3},
          {QStringLiteral("background-color"), NAVY_2}}},
        {QStringLiteral("QCheckBox::indicator:checked"),
         {{QStringLiteral("background-color"), CYAN},
          {QStringLiteral("border-color"), CYAN},
          {QStringLiteral("image"), sheet_url(check)}}},
        {QStringLiteral("QSpinBox, QLineEdit"),
         {{QStringLiteral("background-color"), NAVY_2},
          {QStringLiteral("border"), border3},
          {QStringLiteral("border-radius"), QStringLiteral("6px")},
          {QStringLiteral("padding"), QStringLiteral("4px 8px")},
          {QStringLiteral("color"), INK}}},
        {QStringLiteral("QSpinBox:focus, QLineEdit:focus"),
         {{QStringLiteral("border-color"), CYAN}}},
        {QStringLiteral("QSpinBox::up-button, QSpinBox::down-button"),
         {{QStringLiteral("subcontrol-origin"), QStringLiteral("border")},
          {QStringLiteral("width"), QStringLiteral("14px")},
          {QStringLiteral("border"), none},
          {QStringLiteral("background"), NAVY_3}}},
        {QStringLiteral("QSpinBox::up-button:hover, QSpinBox::down-button:hover"),
         {{QStringLiteral("background"), QStringLiteral("#1d2f5e")}}},
        {QStringLiteral("QSpinBox::up-arrow"),
         {{QStringLiteral("image"), sheet_url(chevUp)},
          {QStringLiteral("width"), QStringLiteral("8px")},
          {QStringLiteral("height"), QStringLiteral("8px")}}},
        {QStringLiteral("QSpinBox::down-arrow"),
         {{QStringLiteral("image"), sheet_url(chevDown)},
          {QStringLiteral("width"), QStringLiteral("8px")},
          {QStringLiteral("height"), QStringLiteral("8px")}}},
        {QStringLiteral("QPushButton"),
         {{QStringLiteral("background-color"), NAVY_3},
          {QStringLiteral("color"), INK},
          {QStringLiteral("border"), none},
          {QStringLiteral("border-radius"), QStringLiteral("8px")},
          {QStringLiteral("padding"), QStringLiteral("6px 14px")}}},
        {QStringLiteral("QPushButton:hover"),
         {{QStringLiteral("background-color"), QStringLiteral("#1d2f5e")}}},
        {QStringLiteral("QPushButton:disabled"),
         {{QStringLiteral("color"), MUTED}}},
        {QStringLiteral(R"(QPushButton[variant="primary"])"),
         {{QStringLiteral("background-color"), CYAN},
          {QStringLiteral("color"), NAVY},
          {QStringLiteral("font-weight"), bold}}},
        {QStringLiteral(R"(QPushButton[variant="primary"]:hover)"),
         {{QStringLiteral("background-color"), QStringLiteral("#6ff2f5")}}},
        {QStringLiteral(R"(QPushButton[variant="primary"]:pressed)"),
         {{QStringLiteral("background-color"), QStringLiteral("#2ec9ce")}}},
        {QStringLiteral(R"(QPushButton[variant="danger"])"),
         {{QStringLiteral("background-color"), CORAL},
          {QStringLiteral("color"), NAVY},
          {QStringLiteral("font-weight"), bold}}},
        {QStringLiteral(R"(QPushButton[variant="danger"]:hover)"),
         {{QStringLiteral("background-color"), QStringLiteral("#ff8078")}}},
        {QStringLiteral(R"(QPushButton[variant="danger"]:pressed)"),
         {{QStringLiteral("background-color"), QStringLiteral("#e14b45")}}},
        // The one selector list written over two lines.
        {QStringLiteral("QPushButton[variant=\"primary\"]:disabled,\n"
                        "QPushButton[variant=\"danger\"]:disabled"),
         {{QStringLiteral("background-color"), NAVY_3},
          {QStringLiteral("color"), MUTED}}},
        {QStringLiteral("QPlainTextEdit"),
         {{QStringLiteral("background-color"), QStringLiteral("#050a19")},
          {QStringLiteral("color"), MUTED},
          {QStringLiteral("font-family"), mono},
          {QStringLiteral("border"), border3},
          {QStringLiteral("border-radius"), QStringLiteral("6px")}}},
        {QStringLiteral("QStatusBar"),
         {{QStringLiteral("background-color"), NAVY_2},
          {QStringLiteral("color"), MUTED}}},
        {QStringLiteral("QToolTip"),
         {{QStringLiteral("background-color"), NAVY_3},
          {QStringLiteral("color"), INK},
          {QStringLiteral("border"), border3},
          {QStringLiteral("padding"), QStringLiteral("4px")}}},
        {QStringLiteral("QScrollBar:vertical, QScrollBar:horizontal"),
         {{QStringLiteral("background-color"), NAVY},
          {QStringLiteral("border"), none},
          {QStringLiteral("width"), QStringLiteral("10px")},
          {QStringLiteral("height"), QStringLiteral("10px")}}},
        {QStringLiteral("QScrollBar::handle:vertical, QScrollBar::handle:horizontal"),
         {{QStringLiteral("background-color"), NAVY_3},
          {QStringLiteral("border-radius"), QStringLiteral("5px")},
          {QStringLiteral("min-height"), QStringLiteral("24px")},
          {QStringLiteral("min-width"), QStringLiteral("24px")}}},
        {QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
         {{QStringLiteral("height"), QStringLiteral("0")},
          {QStringLiteral("width"), QStringLiteral("0")}}},
        {QStringLiteral("QMessageBox, QDialog"),
         {{QStringLiteral("background-color"), NAVY},
          {QStringLiteral("color"), INK}}},
        {QStringLiteral("QLabel#sectionLabel"),
         {{QStringLiteral("color"), MUTED},
          {QStringLiteral("font-size"), QStringLiteral("11px")},
          {QStringLiteral("font-weight"), bold},
          {QStringLiteral("letter-spacing"), QStringLiteral("1px")}}},
        {QStringLiteral("QLabel#statusPill"),
         {{QStringLiteral("background-color"), NAVY_3},
          {QStringLiteral("color"), MUTED},
          {QStringLiteral("border-radius"), QStringLiteral("12px")},
          {QStringLiteral("padding"), QStringLiteral("2px 10px")},
          {QStringLiteral("min-height"), QStringLiteral("20px")},
          {QStringLiteral("font-weight"), QStringLiteral("600")}}},
        {QStringLiteral(R"(QLabel#statusPill[state="running"])"),
         {{QStringLiteral("background-color"), QStringLiteral("rgba(74, 222, 128, 0.15)")},
          {QStringLiteral("color"), OK}}},
        {QStringLiteral(R"(QLabel#statusPill[state="stopping"])"),
         {{QStringLiteral("background-color"), QStringLiteral("rgba(251, 191, 36, 0.15)")},
          {QStringLiteral("color"), WARN}}},
    };
}

} // namespace

QString asset_path_under(const QString &base, QChar separator, const QString &name)
{
    return join_path(base, separator, {QStringLiteral("kestrune"), QStringLiteral("assets"), name});
}

QString asset_path(const QString &name)
{
    return asset_path_under(application_root(), QDir::separator(), name);
}

QString build_qss()
{
    return build_qss(&asset_path);
}

QString build_qss(const AssetPathFunction &asset_path_of)
{
    const QString check = asset_path_of(QStringLiteral("check.svg"));
    const QString chevUp = asset_path_of(QStringLiteral("chev-up.svg"));
    const QString chevDown = asset_path_of(QStringLiteral("chev-down.svg"));

    // A line feed first, then each rule as its selector line, one indented line per
    // declaration and a closing brace line; every line ends with a single line feed.
    QString sheet = QStringLiteral("\n");
    for (const Rule &rule : rules(check, chevUp, chevDown)) {
        sheet += rule.selectors + QStringLiteral(" {\n");
        for (const auto &[property, value] : rule.declarations)
            sheet += QStringLiteral("    ") + property + QStringLiteral(": ") + value + QStringLiteral(";\n");
        sheet += QStringLiteral("}\n");
    }
    return sheet;
}

const QString &QSS()
{
    // Built on the first call (start-up, on the GUI thread) and never changed afterwards.
    static const QString sheet = build_qss();
    return sheet;
}

void apply_theme(QApplication &app)
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    app.setStyleSheet(QSS());
}

} // namespace kestrune::theme

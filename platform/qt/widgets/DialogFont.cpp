#include "platform/qt/widgets/DialogFont.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

#include "platform/win/DialogUnits.h"

namespace qtplat {

QString StandInFamily(const std::string& fontName) {
    const QString name = QString::fromStdString(fontName);
    if (name.isEmpty() || name == QStringLiteral("ＭＳ Ｐゴシック") ||
        name.compare(QStringLiteral("MS PGothic"), Qt::CaseInsensitive) == 0 ||
        name.compare(QStringLiteral("MS Shell Dlg"), Qt::CaseInsensitive) == 0 ||
        name.compare(QStringLiteral("MS Shell Dlg 2"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("IPAPGothic");
    }
    if (name == QStringLiteral("ＭＳ ゴシック") ||
        name.compare(QStringLiteral("MS Gothic"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("IPAGothic");
    }
    return name;
}

QFont DialogFont(const std::string& fontName, int pointSize, bool* found) {
    const QString family = StandInFamily(fontName);
    QFont font(family);
    // Points become pixels at a fixed 96 DPI: 9 points give 9 * 96 / 72 = 12 pixels. Zero and
    // negative sizes count as 9.
    font.setPixelSize(win::MulDiv(pointSize > 0 ? pointSize : 9, 96, 72));
    font.setStyleStrategy(QFont::PreferDefault);
    if (found != nullptr) {
        *found = QFontDatabase::families().contains(family, Qt::CaseInsensitive);
    }
    return font;
}

win::DialogBaseUnits MeasureBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int total = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing the width of 52 letters by 26 gives twice the average, so adding 1 and halving
    // rounds: 338 gives 13, then 7.
    return win::DialogBaseUnits{(total / 26 + 1) / 2, metrics.height()};
}

}  // namespace qtplat

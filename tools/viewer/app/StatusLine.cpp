/*
 * Draws one line of text cut to the widget's current width. The size hints depend on the font and
 * not on the text, so SetText() needs only a repaint, and the cut is worked out afresh at each
 * paint.
 */
#include "tools/viewer/app/StatusLine.h"

#include <QPainter>

namespace viewer {

namespace {
constexpr int kPadding = 2;  // left and right of the text
}

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
    // Any width the layout gives; the height of one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void StatusLine::SetText(const QString& text) {
    // The window sets its text at every refresh; an unchanged one costs no repaint.
    if (text == m_text) {
        return;
    }
    m_text = text;
    setToolTip(text);
    update();
}

QString StatusLine::ShownText() const {
    // A widget narrower than the two paddings would give a negative width, hence the floor of 0.
    return fontMetrics().elidedText(m_text, Qt::ElideRight, std::max(0, width() - 2 * kPadding));
}

QSize StatusLine::sizeHint() const {
    return {fontMetrics().averageCharWidth() * 40, fontMetrics().height() + 2};
}

QSize StatusLine::minimumSizeHint() const {
    return {0, fontMetrics().height() + 2};
}

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect().adjusted(kPadding, 0, -kPadding, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     ShownText());
}

}  // namespace viewer

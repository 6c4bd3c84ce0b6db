#pragma once
// The viewer's status line: one line of text that never asks for more width
// than the window has. Text that does not fit is cut at the right with an
// ellipsis (the whole text is the tool tip), so a long message leaves the
// window's size alone.

#include <QString>
#include <QWidget>

namespace viewer {

class StatusLine : public QWidget {
public:
    explicit StatusLine(QWidget* parent = nullptr);

    void SetText(const QString& text);
    const QString& text() const { return m_text; }
    // What is drawn at the current width: the text, or its elided form.
    QString ShownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

}  // namespace viewer

/*
 * Connects window objects to Qt widgets and answers the window layer's questions about fonts and
 * text. Attach has MakeWidgets build the widget tree of a top-level window and remembers its top;
 * the menu and move calls later find that widget through the window's backend pointer. Measuring
 * and rendering need no window and go through DialogFont, so both use the same font for the same
 * name and size. What the user picks in the system menu goes back as a posted message.
 */
#include "platform/qt/widgets/QtWindowManager.h"

#include <QAction>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QWindow>

#include "platform/qt/widgets/DialogFont.h"
#include "platform/qt/widgets/WindowWidgets.h"
#include "platform/win/DrawText.h"
#include "platform/win/Menu.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/internal/WindowObject.h"

namespace qtplat {

QtWindowManager::~QtWindowManager() {
    for (const QPointer<QWidget>& top : tops_) {
        // The guarded pointer turns null when the widget was deleted elsewhere, for instance after
        // its window was destroyed.
        if (top.isNull()) {
            continue;
        }
        if (auto* link = dynamic_cast<WindowLink*>(top.data())) {
            if (win::WindowObject* window = link->Window()) {
                // Deleting the top widget also deletes its child widgets, so the controls' backend
                // pointers must be cleared first as well as the window's own.
                window->backend = nullptr;
                for (win::HWND child : window->children) {
                    if (win::WindowObject* control = win::FindWindowObject(child)) {
                        control->backend = nullptr;
                    }
                }
            }
        }
        delete top.data();
    }
}

void QtWindowManager::Attach(win::HWND hwnd) {
    const win::WindowObject* window = win::FindWindowObject(hwnd);
    // Only a top-level window without a backend gets widgets, so a second call for the same window
    // does nothing. Controls are left out because MakeWidgets builds them together with their
    // parent.
    if (window == nullptr || window->backend != nullptr || window->messageOnly ||
        (window->style & win::WS_CHILD) != 0) {
        return;
    }
    // Entries of widgets deleted since the last call are dropped here, which keeps the list from
    // growing with each window opened and closed.
    std::erase_if(tops_, [](const QPointer<QWidget>& top) { return top.isNull(); });
    if (DialogWidget* top = MakeWidgets(hwnd)) {
        tops_.emplace_back(top);
    }
}

win::DialogBaseUnits QtWindowManager::MeasureDialogFont(const std::string& fontName, int pointSize,
                                                        bool* found) {
    const QFont font = DialogFont(fontName, pointSize, found);
    return MeasureBaseUnits(font);
}

win::SIZE QtWindowManager::MeasureText(const std::string& text, const std::string& fontName,
                                       int pointSize) {
    const QFontMetrics metrics(DialogFont(fontName, pointSize, nullptr));
    return win::SIZE{metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

// Draws the text into a scratch image and hands back one coverage byte per pixel, row by row
// without padding: pixel (x, y) is at y * width + x. An empty area returns false and leaves both
// outputs untouched.
bool QtWindowManager::RenderText(const std::string& text, const std::string& fontName,
                                 int pointSize, int width, int height, win::UINT format,
                                 std::vector<std::uint8_t>& coverage, win::RECT& bounds) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    int flags = (format & win::DT_CENTER) != 0  ? Qt::AlignHCenter
                : (format & win::DT_RIGHT) != 0 ? Qt::AlignRight
                                                : Qt::AlignLeft;
    flags |= (format & win::DT_VCENTER) != 0  ? Qt::AlignVCenter
             : (format & win::DT_BOTTOM) != 0 ? Qt::AlignBottom
                                              : Qt::AlignTop;
    if ((format & win::DT_SINGLELINE) != 0) {
        flags |= Qt::TextSingleLine;
    } else if ((format & win::DT_WORDBREAK) != 0) {
        flags |= Qt::TextWordWrap;
    }
    // White on nothing: the alpha of each pixel is how much the text covers it.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QRect used;
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(DialogFont(fontName, pointSize, nullptr));
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, width, height), flags, QString::fromStdString(text), &used);
    }
    used = used.intersected(QRect(0, 0, width, height));
    // The right and bottom edges lie one past the last pixel, while QRect::right() names the last
    // pixel itself. Left 10 and width 30 give right 40, so the edges are computed from the width
    // and height.
    bounds =
        win::RECT{used.left(), used.top(), used.left() + used.width(), used.top() + used.height()};
    coverage.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(qAlpha(row[x]));
        }
    }
    return true;
}

void QtWindowManager::PopupSystemMenu(win::HWND hwnd, win::HMENU menu, win::POINT where) {
    std::vector<win::MenuEntry> entries;
    const win::WindowObject* window = win::FindWindowObject(hwnd);
    // A cross-cast from the backend interface to the widget that implements it; a window without a
    // backend gives null and no menu.
    auto* top = window == nullptr ? nullptr : dynamic_cast<QWidget*>(window->backend);
    if (top == nullptr || !win::GetMenuEntries(menu, &entries)) {
        return;
    }
    auto* popup = new QMenu(top);
    // The menu outlives this call, so it deletes itself when closed; as a child of the window's
    // widget it also goes when that widget does.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    QPoint at(where.x, where.y);
    if (where.x == -1 && where.y == -1) {
        at = top->mapToGlobal(QPoint(0, 0));  // from the keyboard: at the window
    }
    // Packed after the keyboard case is resolved, so the message carries the real position. Each
    // coordinate keeps its low 16 bits.
    const auto position = static_cast<win::LPARAM>(
        win::MAKELONG(static_cast<win::WORD>(at.x()), static_cast<win::WORD>(at.y())));
    for (const win::MenuEntry& entry : entries) {
        if ((entry.flags & win::MF_SEPARATOR) != 0) {
            popup->addSeparator();
            continue;
        }
        QAction* action = popup->addAction(QString::fromStdString(entry.text));
        action->setEnabled((entry.flags & (win::MF_GRAYED | win::MF_DISABLED)) == 0);
        const win::UINT_PTR id = entry.id;
        // The handle, id and position are captured by value because the entries and the window
        // pointer are local to this call, which has returned by the time the user picks an item.
        QObject::connect(action, &QAction::triggered, popup, [hwnd, id, position] {
            win::PostMessage(hwnd, win::WM_SYSCOMMAND, id, position);
        });
    }
    popup->popup(at);  // returns at once; the loop goes on
}

void QtWindowManager::BeginMove(win::HWND hwnd) {
    const win::WindowObject* window = win::FindWindowObject(hwnd);
    auto* top = window == nullptr ? nullptr : dynamic_cast<QWidget*>(window->backend);
    // The native window handle stays null until Qt has made the native window, and there is
    // nothing to move before that.
    if (top != nullptr && top->windowHandle() != nullptr) {
        top->windowHandle()->startSystemMove();  // where the desktop offers it
    }
}

}  // namespace qtplat

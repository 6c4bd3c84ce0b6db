/*
 * Builds the Qt widgets for one window of the window layer and its controls, and keeps both sides
 * in step. Changes come down through StateChanged, where a widget rereads its window object
 * instead of being handed the new value. User actions go up as posted messages, except that an
 * edit field writes its text and selection straight into the window object. One key filter per
 * top-level widget turns dialog keys into posted messages and holds typed keys back until those
 * have been handled. The link to the window can be cut while a widget still lives, so event
 * handlers check for it first.
 */
#include "platform/qt/widgets/WindowWidgets.h"

#include <algorithm>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include "platform/qt/widgets/DialogFont.h"
#include "platform/win/Controls.h"
#include "platform/win/Dialog.h"
#include "platform/win/DialogTemplate.h"
#include "platform/win/Focus.h"
#include "platform/win/Icon.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Paint.h"
#include "platform/win/WindowState.h"
#include "platform/win/internal/LayerCalls.h"

namespace qtplat {

namespace {

QString Text(const win::WindowObject* window) {
    return window == nullptr ? QString() : QString::fromStdString(window->text);
}

// Right and bottom lie just outside the rectangle, so left 10 and right 60 give width 50, and
// pixel 59 is the last column. setGeometry takes the result relative to the parent widget.
QRect Geometry(const win::WindowObject* window) {
    return QRect(window->rect.left, window->rect.top, window->rect.right - window->rect.left,
                 window->rect.bottom - window->rect.top);
}

// Gives a null pixmap when the icon has no image, which the Icon case in
// DialogWidget::StateChanged tests for. The pixels are copied, so the result does not depend on
// the icon's memory afterwards.
QPixmap PixmapOf(win::HICON icon) {
    const win::IconImage* image = win::GetIconImage(icon);
    if (image == nullptr) {
        return {};
    }
    QImage picture(image->width, image->height, QImage::Format_ARGB32);
    for (int y = 0; y < image->height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < image->width; ++x) {
            // The source rows are packed without padding: in an image 16 wide, x 3 of row 2 is
            // pixel 35. The target goes through scanLine because QImage sets its own row length.
            row[x] = image->pixels[static_cast<std::size_t>(y * image->width + x)];
        }
    }
    return QPixmap::fromImage(picture);
}

// Climbs until GetParent gives null; a window without a parent is its own answer.
win::HWND TopLevel(win::HWND hwnd) {
    while (win::GetParent(hwnd) != nullptr) {
        hwnd = win::GetParent(hwnd);
    }
    return hwnd;
}

// What every control widget follows alike: enabled, visible, focus. True
// when `change` was one of those.
bool FollowControlState(QWidget* widget, const win::WindowObject* window,
                        win::WindowChange change) {
    // The new state is read from the window's style, so the style must already be updated when
    // this is called.
    switch (change) {
        case win::WindowChange::Enabled:
            widget->setEnabled((window->style & win::WS_DISABLED) == 0);
            return true;
        case win::WindowChange::Visible:
            widget->setVisible((window->style & win::WS_VISIBLE) != 0);
            return true;
        case win::WindowChange::Focus:
            widget->setFocus(Qt::OtherFocusReason);
            return true;
        default:
            return false;
    }
}

// Each coordinate is packed into 16 bits by way of short, so a negative one, as on a monitor left
// of the main one, keeps its sign: -5 travels as 0xFFFB, and the receiver has to sign-extend it.
void PostContextMenu(win::HWND hwnd, QPoint global) {
    const auto x = static_cast<win::WORD>(static_cast<short>(global.x()));
    const auto y = static_cast<win::WORD>(static_cast<short>(global.y()));
    win::PostMessage(hwnd, win::WM_CONTEXTMENU, reinterpret_cast<win::WPARAM>(hwnd),
                     win::MAKELONG(x, y));
}

}  // namespace

// The handle is cleared first, so events that Qt delivers during hide() or before the deletion
// find no window. The deletion is deferred because this can run from inside one of the widget's
// own event handlers.
void WindowLink::WindowDestroyed() {
    hwnd_ = nullptr;
    QWidget* widget = Widget();
    widget->hide();
    widget->deleteLater();
}

void PaintSurface(QWidget* widget, const win::Surface& surface, const QRegion& region) {
    QPainter painter(widget);
    if (surface.Width() <= 0 || surface.Height() <= 0) {
        return;
    }
    // Wraps the surface's memory without a copy, so the surface must outlive this call. Rows are
    // taken as lying one after another, four bytes per pixel, and the format ignores the top byte.
    const QImage image(reinterpret_cast<const uchar*>(surface.Row(0)), surface.Width(),
                       surface.Height(), surface.Width() * 4, QImage::Format_RGB32);
    // One rectangle of the region at a time, in bands of a few rows: with a
    // rectangular clip the raster engine copies the pixels on this thread,
    // and a band is too small for the span blending it would otherwise hand
    // to a pool of worker threads. A paint must never wait for another
    // thread: where none can be started (a tight address-space limit) the
    // wait would last for ever.
    constexpr int kBandRows = 32;
    const QRect whole = image.rect();
    for (const QRect& area : region) {
        // Keeps the bands inside the image. Parts of the region beyond the surface are not
        // painted, and an area wholly outside gives an empty rectangle, for which the loop below
        // does not run.
        const QRect part = area & whole;
        // bottom() is the last row itself, hence the + 1 in the height: rows 0 to 69 go out as
        // bands at 0 and 32 of 32 rows each, and one at 64 of 6 rows.
        for (int top = part.top(); top <= part.bottom(); top += kBandRows) {
            const QRect band(part.left(), top, part.width(),
                             std::min(kBandRows, part.bottom() + 1 - top));
            // Clip, target and source are the same rectangle, so surface pixels land unscaled at
            // their own coordinates in the widget.
            painter.setClipRect(band);
            painter.drawImage(band.topLeft(), image, band);
        }
    }
}

namespace {

// The messages of a key filter's own window: a posted key is handled; a
// key that waited is to be typed now.
constexpr win::UINT kKeyHandled = win::WM_APP + 1;
constexpr win::UINT kTypeWaitingKey = win::WM_APP + 2;

}  // namespace

// The message window delivers to this object's WindowProc, which is how the filter learns that the
// messages posted before its own have been handled.
KeyFilter::KeyFilter(QObject* parent) : QObject(parent), queue_(win::CreateMessageWindow(this)) {}

KeyFilter::~KeyFilter() {
    win::DestroyWindow(queue_);
}

// The marker goes in behind the message, so by the time it arrives the key has been dealt with.
// Posted the other way round, the count would drop too early and a typed key could overtake this
// one.
void KeyFilter::Post(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    win::PostMessage(hwnd, message, wParam, lParam);
    ++queued_;
    win::PostMessage(queue_, kKeyHandled, 0, 0);
}

// Tab followed quickly by "a" shows the count at work: Tab makes it 1, "a" sees that, waits and
// makes it 2. The marker brings it back to 1, then the waiting key's message to 0 and sends "a" to
// the control Tab moved to.
win::LRESULT KeyFilter::WindowProc(win::HWND, win::UINT message, win::WPARAM, win::LPARAM) {
    if (message == kKeyHandled) {
        --queued_;
    } else if (message == kTypeWaitingKey && !waiting_.empty()) {
        --queued_;
        // Taken off the list before it is delivered, so if handling it runs messages again, the
        // next one finds the next key at the front.
        const std::unique_ptr<QKeyEvent> key = std::move(waiting_.front());
        waiting_.pop_front();
        // The control with the focus now, which the posted keys before it chose.
        const win::WindowObject* focus = win::FindWindowObject(win::GetFocus());
        // A cross-cast from the backend interface to the widget that implements it. Without a
        // focused window, or with a backend that is no widget, the key is dropped.
        auto* target = focus != nullptr ? dynamic_cast<QWidget*>(focus->backend) : nullptr;
        if (target != nullptr) {
            // sendEvent passes through eventFilter again. The flag lets the key through there even
            // though later keys may still be counted; otherwise it would go back to the end of the
            // line.
            typing_ = true;
            QCoreApplication::sendEvent(target, key.get());
            typing_ = false;
        }
    }
    return 0;
}

// Returning true swallows the key, false leaves it to Qt. Only presses on widgets still linked to
// a window are considered; releases pass untouched.
bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* link = dynamic_cast<WindowLink*>(watched);
    if (link == nullptr || link->Hwnd() == nullptr) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const win::HWND hwnd = link->Hwnd();
    const bool alt = (key->modifiers() & Qt::AltModifier) != 0;
    win::WPARAM vk = 0;
    win::LPARAM flags = 0;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            vk = win::VK_RETURN;
            break;
        case Qt::Key_Escape:
            vk = win::VK_ESCAPE;
            break;
        case Qt::Key_Tab:
            vk = win::VK_TAB;
            break;
        case Qt::Key_Backtab:
            // Qt reports Shift+Tab as a key of its own; here it becomes Tab with the shift state
            // carried in lParam.
            vk = win::VK_TAB;
            flags = win::KF_LAYER_SHIFT;
            break;
        case Qt::Key_F1:
            vk = win::VK_F1;
            break;
        case Qt::Key_F4:
            if (!alt) {
                // Leaves vk at 0, so a plain F4 is treated like typing below.
                break;
            }
            // Goes to the top-level window, as the key may have been pressed in one of its
            // controls.
            Post(TopLevel(hwnd), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
            return true;
        case Qt::Key_Space:
            if (!alt) {
                break;
            }
            // An lParam of -1 is the Win32 convention for a context menu asked for by keyboard,
            // with no mouse position.
            Post(TopLevel(hwnd), win::WM_CONTEXTMENU, reinterpret_cast<win::WPARAM>(TopLevel(hwnd)),
                 -1);
            return true;
        default:
            break;
    }
    if (vk != 0) {
        // The low bits of WM_KEYDOWN's lParam are the repeat count, here one press.
        Post(hwnd, win::WM_KEYDOWN, vk, flags | 1);
        return true;
    }
    // Typing: at once, unless keys typed before it are still in the queue.
    if (typing_ || queued_ == 0) {
        return false;
    }
    // Qt owns the event and it ends after this call, so a copy has to wait in its place.
    waiting_.push_back(std::make_unique<QKeyEvent>(
        key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
        key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count()));
    // A waiting key counts too, so keys typed after it line up behind it and the order of typing
    // is kept.
    ++queued_;
    win::PostMessage(queue_, kTypeWaitingKey, 0, 0);
    return true;
}

// The window object must exist: it is used without a check, and MakeWidgets looks it up
// beforehand.
DialogWidget::DialogWidget(win::HWND hwnd, const QFont& font) : WindowLink(hwnd) {
    const win::WindowObject* window = Window();
    Qt::WindowFlags flags =
        (window->exStyle & win::WS_EX_APPWINDOW) != 0 || window->wm.owner == nullptr ? Qt::Window
                                                                                     : Qt::Dialog;
    // CustomizeWindowHint turns off Qt's default decorations, so only the buttons added from the
    // window's style are asked for.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if ((window->style & win::WS_SYSMENU) != 0) {
        flags |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    }
    if ((window->style & win::WS_MINIMIZEBOX) != 0 && (window->style & win::WS_CAPTION) != 0 &&
        !window->wm.isDialog) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    setWindowFlags(flags);
    setFont(font);
    setWindowTitle(Text(window));
    // The widget is as large as the surface and cannot be resized by the user, which keeps the
    // painting one to one.
    setFixedSize(window->surface.Width(), window->surface.Height());
    // Qt no longer clears the background, so paintEvent has to cover the exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void DialogWidget::StateChanged(win::WindowChange change) {
    const win::WindowObject* window = Window();
    if (window == nullptr) {
        return;
    }
    switch (change) {
        case win::WindowChange::Text:
            setWindowTitle(Text(window));
            break;
        case win::WindowChange::Enabled: {
            const bool enabled = (window->style & win::WS_DISABLED) == 0;
            setEnabled(enabled);
            // Enabled again when the modal dialog or message box over it
            // ended: the window takes the keyboard back. A window manager
            // may do so by itself; without one nobody else would.
            const win::HWND modal = win::GetActiveModalDialog();
            // With another modal dialog still active, the window does not take the keyboard from
            // it.
            if (enabled && isVisible() && (modal == nullptr || modal == hwnd_)) {
                activateWindow();
            }
            break;
        }
        case win::WindowChange::Visible:
        case win::WindowChange::Minimized:
            // Hidden wins over minimized: a window without WS_VISIBLE is hidden whatever its other
            // bits say.
            if ((window->style & win::WS_VISIBLE) == 0) {
                hide();
            } else if ((window->style & win::WS_MINIMIZE) != 0) {
                if (!isMinimized()) {
                    showMinimized();
                }
            } else {
                if (window->wm.owner != nullptr && windowHandle() == nullptr) {
                    winId();  // makes the native window, for the transient parent
                }
                if (const win::WindowObject* owner = win::FindWindowObject(window->wm.owner)) {
                    if (auto* ownerWidget = dynamic_cast<QWidget*>(owner->backend)) {
                        // Qt can link only native windows, so an owner that has none yet is passed
                        // over. The link is made before show(), so the window manager knows of it
                        // when the window appears.
                        if (windowHandle() != nullptr && ownerWidget->windowHandle() != nullptr) {
                            windowHandle()->setTransientParent(ownerWidget->windowHandle());
                        }
                    }
                }
                if (isMinimized()) {
                    showNormal();
                } else {
                    show();
                }
                activateWindow();
                raise();
            }
            break;
        case win::WindowChange::Icon: {
            QIcon icon;
            const QPixmap big = PixmapOf(window->wm.bigIcon);
            const QPixmap small = PixmapOf(window->wm.smallIcon);
            if (!big.isNull()) {
                icon.addPixmap(big);
            }
            if (!small.isNull()) {
                // Both sizes come from the one image.
                icon.addPixmap(
                    small.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                // With no big icon, the small one is also added at its full size, so larger uses
                // need not enlarge the 16 by 16 copy.
                if (big.isNull()) {
                    icon.addPixmap(small);
                }
            }
            // With neither image the icon is empty, which takes away the one set before.
            setWindowIcon(icon);
            break;
        }
        default:
            break;
    }
}

void DialogWidget::paintEvent(QPaintEvent* event) {
    if (const win::WindowObject* window = Window()) {
        PaintSurface(this, window->surface, event->region());
    }
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The window layer decides: the close box is the system close command.
    event->ignore();
    // A window disabled by a modal dialog over it does not react to its close box. The command is
    // posted, so a window that ends itself does so outside this handler.
    if (hwnd_ != nullptr && win::IsWindowEnabled(hwnd_)) {
        win::PostMessage(hwnd_, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
    }
}

// QWidget ignores this event by default, so one from a label or button travels up to here.
// Accepting it ends the journey.
void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (hwnd_ != nullptr) {
        PostContextMenu(hwnd_, event->globalPos());
    }
}

void DialogWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && hwnd_ != nullptr &&
        !win::IsWindowEnabled(hwnd_)) {
        // Made active (a click, the window manager) while a modal dialog
        // disables it: the dialog comes forward and keeps the keyboard.
        const win::WindowObject* modal = win::FindWindowObject(win::GetActiveModalDialog());
        if (auto* front = modal == nullptr ? nullptr : dynamic_cast<QWidget*>(modal->backend);
            front != nullptr && front != this) {
            // Waits for the event loop, so the activation under way finishes first. With front as
            // the context object, Qt drops the call if that widget is deleted before then.
            QTimer::singleShot(0, front, [front] {
                front->raise();
                front->activateWindow();
            });
        }
    }
    // Minimizing and restoring from the display are written back into the style: the second
    // argument holds the bits to set, the third those to clear.
    if (event->type() == QEvent::WindowStateChange && hwnd_ != nullptr) {
        if (isMinimized()) {
            win::ChangeWindowStyle(hwnd_, win::WS_MINIMIZE, 0);
        } else {
            win::ChangeWindowStyle(hwnd_, 0, win::WS_MINIMIZE);
        }
        win::InvalidateRect(hwnd_, nullptr, win::TRUE);
    }
}

EditWidget::EditWidget(win::HWND hwnd, QWidget* parent) : QLineEdit(parent), WindowLink(hwnd) {
    const win::WindowObject* window = Window();
    setGeometry(Geometry(window));
    setFrame((window->style & win::WS_BORDER) != 0);
    const bool right =
        (window->exStyle & win::WS_EX_RIGHT) != 0 || (window->style & win::ES_RIGHT) != 0;
    setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    setText(Text(window));
    // Qt gives focus on clicks only. Tab is taken by KeyFilter and posted, so the window layer
    // decides where the focus goes.
    setFocusPolicy(Qt::ClickFocus);
    // textEdited comes only from the user's editing, not from setText, so text set by StateChanged
    // is not written back.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (win::WindowObject* w = Window()) {
            w->text = text.toStdString();
        }
    });
    connect(this, &QLineEdit::selectionChanged, this, [this] { CopySelectionBack(); });
    // Moving the caret with nothing selected does not change the selection, so this second signal
    // is needed as well.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { CopySelectionBack(); });
}

void EditWidget::CopySelectionBack() {
    // Only the user's own selecting counts, and the user selects only in a
    // field that has the focus; everything else came from the window
    // layer, which knows it already.
    win::WindowObject* window = Window();
    // Without the syncing_ test, the caret jump that setText makes in StateChanged would overwrite
    // the stored selection before it is applied.
    if (syncing_ || window == nullptr || !hasFocus()) {
        return;
    }
    // The end is the position after the last selected character: the third to fifth characters
    // give 2 and 5. Equal values mean a bare caret.
    if (hasSelectedText()) {
        window->wm.selStart = selectionStart();
        window->wm.selEnd = selectionEnd();
    } else {
        window->wm.selStart = window->wm.selEnd = cursorPosition();
    }
}

void EditWidget::StateChanged(win::WindowChange change) {
    const win::WindowObject* window = Window();
    if (window == nullptr) {
        return;
    }
    syncing_ = true;
    switch (change) {
        case win::WindowChange::Text:
            // Setting the same text again would needlessly move the caret and clear the undo
            // history.
            if (text() != Text(window)) {
                setText(Text(window));
            }
            setSelection(window->wm.selStart, window->wm.selEnd - window->wm.selStart);
            break;
        case win::WindowChange::Selection:
            // setSelection takes a length, so 2 to 5 becomes start 2, length 3. An empty or
            // reversed range only places the caret at its start.
            if (window->wm.selEnd > window->wm.selStart) {
                setSelection(window->wm.selStart, window->wm.selEnd - window->wm.selStart);
            } else {
                setCursorPosition(window->wm.selStart);
            }
            break;
        default:
            FollowControlState(this, window, change);
            break;
    }
    syncing_ = false;
}

void EditWidget::focusInEvent(QFocusEvent* event) {
    // Keep the selection the window layer holds (Qt would select all on a
    // tab focus and move the caret on others).
    syncing_ = true;
    QLineEdit::focusInEvent(event);
    if (const win::WindowObject* window = Window()) {
        setSelection(window->wm.selStart, window->wm.selEnd - window->wm.selStart);
    }
    syncing_ = false;
    // Reported after the selection is back in place, so the window layer hears of a focus the user
    // set by clicking.
    win::NoteFocusFromDisplay(hwnd_);
}

void EditWidget::focusOutEvent(QFocusEvent* event) {
    // A field keeps its selection when it loses the focus (Qt deselects).
    syncing_ = true;
    QLineEdit::focusOutEvent(event);
    syncing_ = false;
}

ButtonWidget::ButtonWidget(win::HWND hwnd, QWidget* parent)
    : QPushButton(parent), WindowLink(hwnd) {
    const win::WindowObject* window = Window();
    setGeometry(Geometry(window));
    setText(Text(window));
    setDefault(win::IsDefPushButton(hwnd));
    // The window layer says which button is the default; Qt must not pass that mark to whichever
    // button has the focus.
    setAutoDefault(false);
    setFocusPolicy(Qt::ClickFocus);
    connect(this, &QPushButton::clicked, this, [this] {
        const win::WindowObject* w = Window();
        if (w != nullptr && w->parent != nullptr) {
            // As in Win32, the low word is the control's id, cut to 16 bits, the high word the
            // notification, and lParam the control's handle. Posting lets the click finish before
            // the parent acts, perhaps by closing the dialog.
            win::PostMessage(w->parent, win::WM_COMMAND,
                             static_cast<win::WPARAM>(
                                 win::MAKELONG(static_cast<win::WORD>(w->id), win::BN_CLICKED)),
                             reinterpret_cast<win::LPARAM>(hwnd_));
        }
    });
}

void ButtonWidget::StateChanged(win::WindowChange change) {
    const win::WindowObject* window = Window();
    if (window == nullptr) {
        return;
    }
    if (change == win::WindowChange::Text) {
        setText(Text(window));
    } else {
        FollowControlState(this, window, change);
    }
}

void ButtonWidget::focusInEvent(QFocusEvent* event) {
    QPushButton::focusInEvent(event);
    win::NoteFocusFromDisplay(hwnd_);
}

StaticWidget::StaticWidget(win::HWND hwnd, QWidget* parent) : QWidget(parent), WindowLink(hwnd) {
    setGeometry(Geometry(Window()));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StaticWidget::StateChanged(win::WindowChange change) {
    const win::WindowObject* window = Window();
    if (window == nullptr) {
        return;
    }
    // Any other change, such as new text, needs only a repaint, since paintEvent reads the window
    // object afresh.
    if (!FollowControlState(this, window, change)) {
        update();
    }
}

void StaticWidget::paintEvent(QPaintEvent* event) {
    const win::WindowObject* window = Window();
    if (window == nullptr) {
        return;
    }
    PaintSurface(this, window->surface, event->region());
    const win::DWORD type = window->style & win::SS_TYPEMASK;
    if (type == win::SS_ICON || window->text.empty()) {
        return;
    }
    // PaintSurface has ended its own painter by now; Qt allows one active painter per widget at a
    // time.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    int align = Qt::AlignTop | Qt::TextWordWrap;
    // The extended right style wins over a centred type.
    if ((window->exStyle & win::WS_EX_RIGHT) != 0 || type == win::SS_RIGHT) {
        align |= Qt::AlignRight;
    } else if (type == win::SS_CENTER) {
        align |= Qt::AlignHCenter;
    } else {
        align |= Qt::AlignLeft;
    }
    if (type == win::SS_SIMPLE) {
        align &= ~Qt::TextWordWrap;
    }
    // Unless the style forbids it, "&Name" is drawn as "Name" with the N underlined; with
    // SS_NOPREFIX the ampersand is shown as it is.
    if ((window->style & win::SS_NOPREFIX) == 0) {
        align |= Qt::TextShowMnemonic;
    }
    painter.drawText(rect(), align, Text(window));
}

// Gives null for an unknown window. The top widget has no Qt parent and is returned unshown, so
// the caller has to look after it; the controls and the filter belong to it and are deleted with
// it.
DialogWidget* MakeWidgets(win::HWND hwnd) {
    win::WindowObject* window = win::FindWindowObject(hwnd);
    if (window == nullptr) {
        return nullptr;
    }
    const QFont font = DialogFont(window->wm.fontName, window->wm.pointSize, nullptr);
    auto* top = new DialogWidget(hwnd, font);
    window->backend = top;
    // One filter serves the window and its controls, so a key posted from one control also holds
    // back typing in the next.
    auto* filter = new KeyFilter(top);
    top->installEventFilter(filter);
    // Only direct children get widgets; their own children are not visited.
    for (win::HWND child : window->children) {
        win::WindowObject* control = win::FindWindowObject(child);
        if (control == nullptr) {
            continue;
        }
        // The widget and backend parts of one object lie at different addresses, so both pointers
        // are taken while the concrete type is known.
        QWidget* widget = nullptr;
        win::WindowBackend* backend = nullptr;
        if (win::SameClass(control->className, win::WC_EDIT)) {
            auto* edit = new EditWidget(child, top);
            widget = edit;
            backend = edit;
        } else if (win::SameClass(control->className, win::WC_BUTTON)) {
            auto* button = new ButtonWidget(child, top);
            widget = button;
            backend = button;
        } else {
            // Any class other than edit and button ends up here and shows what its surface holds,
            // plus its text.
            auto* label = new StaticWidget(child, top);
            widget = label;
            backend = label;
        }
        widget->installEventFilter(filter);
        // A control without WS_VISIBLE must be hidden explicitly, or Qt would show it along with
        // the top widget.
        widget->setVisible((control->style & win::WS_VISIBLE) != 0);
        widget->setEnabled((control->style & win::WS_DISABLED) == 0);
        control->backend = backend;
    }
    top->setEnabled((window->style & win::WS_DISABLED) == 0);
    return top;
}

}  // namespace qtplat

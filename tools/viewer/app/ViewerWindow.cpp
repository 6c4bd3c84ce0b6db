/*
 * Shows the client thread's newest picture above a status line. A timer drives everything: each
 * tick polls the client, passes a new picture to the view and rebuilds the status text, so widgets
 * are touched only from the window's own event loop. The view keeps its own image and scales it at
 * each paint, which lets it redraw after a resize without a new picture.
 */
#include "tools/viewer/app/ViewerWindow.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace viewer {

namespace {
constexpr int kRefreshMs = 15;  // the picture is redrawn at most this often
}

// Places the picture centred, at the largest whole factor that fits. For a 128 x 120 picture, a
// view of 800 x 600 gives min(6, 5) = 5, so 640 x 600 at (80, 0).
QRect PictureRect(QSize size) {
    const int whole = std::min(size.width() / kPictureWidth, size.height() / kPictureHeight);
    int width = kPictureWidth * whole;
    int height = kPictureHeight * whole;
    if (whole < 1) {
        // Smaller than the picture: keep its shape, as large as fits.
        width = std::min(size.width(), size.height() * kPictureWidth / kPictureHeight);
        // Derived from the width just limited, which keeps the shape: 100 x 100 gives a width of
        // min(100, 106) = 100, then a height of min(100, 93) = 93.
        height = std::min(size.height(), width * kPictureHeight / kPictureWidth);
    }
    return {(size.width() - width) / 2, (size.height() - height) / 2, width, height};
}

PictureView::PictureView(int scale, QWidget* parent)
    : QWidget(parent), m_startSize(kPictureWidth * scale, kPictureHeight * scale) {
    setMinimumSize(kMinimumViewWidth, kMinimumViewHeight);
    resize(m_startSize);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QImage black(kPictureWidth, kPictureHeight, QImage::Format_RGB888);
    black.fill(Qt::black);
    // Black until the first picture, so that paintEvent() always has an image to scale.
    m_picture = black;
}

void PictureView::SetPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

QSize PictureView::sizeHint() const {
    return m_startSize;
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRect place = PictureRect(size());
    // A view without width or height leaves nothing to scale to.
    if (place.isEmpty()) {
        return;
    }
    // Scaled up, pixels stay square and sharp (no smoothing); scaled down,
    // neighbouring pixels are averaged so that thin lines do not vanish.
    const bool up = place.width() >= kPictureWidth;
    // The aspect ratio can be ignored here because PictureRect() has already kept it, up to
    // rounding.
    const QImage scaled = m_picture.scaled(place.size(), Qt::IgnoreAspectRatio,
                                           up ? Qt::FastTransformation : Qt::SmoothTransformation);
    painter.drawImage(place.topLeft(), scaled);
}

ViewerWindow::ViewerWindow(ClientThread& client, QString server, int scale)
    : m_client(client), m_server(std::move(server)) {
    setWindowTitle(QStringLiteral("velunor-view %1").arg(m_server));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Both widgets are children of the window, which deletes them.
    m_view = new PictureView(scale, this);
    m_status = new StatusLine(this);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_status, 0);
    // The window's size is the user's: the status line asks for none of its
    // text's width, and the picture may shrink to half its size.
    setMinimumSize(layout->minimumSize());
    // The last 2 is the layout's spacing, so the view starts at exactly the scale asked for.
    resize(kPictureWidth * scale, kPictureHeight * scale + m_status->sizeHint().height() + 2);

    // Starts the first measuring interval; without it the first rates would be averaged over a
    // meaningless time.
    m_lastStatus = std::chrono::steady_clock::now();
    QObject::connect(&m_refresh, &QTimer::timeout, this, [this] { Refresh(); });
    m_refresh.start(kRefreshMs);
    UpdateStatus();
}

void ViewerWindow::Refresh() {
    if (m_client.CopyPicture(m_picture, m_pictureSerial)) {
        // This image only wraps m_picture's bytes, which a later CopyPicture() overwrites; the
        // view therefore gets a deep copy. The row length is given because QImage otherwise
        // expects rows padded to 4 bytes.
        const QImage image(m_picture.data(), kPictureWidth, kPictureHeight, kPictureWidth * 3,
                           QImage::Format_RGB888);
        m_view->SetPicture(image.copy());
    }
    UpdateStatus();
}

void ViewerWindow::UpdateStatus() {
    const ClientSnapshot snap = m_client.Snapshot();
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - m_lastStatus).count();
    // The text is rebuilt at every tick but the rates only once a second has passed, and they are
    // divided by the time really elapsed: 30 frames in 1.005 s show as 29.9. Between updates
    // m_rates keeps its last value.
    if (seconds >= 1.0) {
        // Rates over the last second or so.
        const double frames = static_cast<double>(snap.stats.frames - m_lastStats.frames);
        const double pictures = static_cast<double>(snap.stats.pictures - m_lastStats.pictures);
        const double bits = 8.0 * static_cast<double>(snap.stats.bytes - m_lastStats.bytes);
        m_rates = QStringLiteral("%1 frames/s · %2 pictures/s · %3 Mbit/s")
                      .arg(frames / seconds, 0, 'f', 1)
                      .arg(pictures / seconds, 0, 'f', 1)
                      .arg(bits / seconds / 1e6, 0, 'f', 1);
        m_lastStats = snap.stats;
        m_lastStatus = now;
    }
    QString text = QStringLiteral("server %1").arg(m_server);
    // A negative slot means that none is held.
    text +=
        snap.slot >= 0 ? QStringLiteral(" · slot %1").arg(snap.slot) : QStringLiteral(" · no slot");
    if (snap.phase == Phase::Receiving) {
        text += QStringLiteral(" · ") + m_rates;
    } else if (snap.phase == Phase::Retrying) {
        text +=
            QStringLiteral(" · %1; trying again every 2 s").arg(QString::fromStdString(snap.error));
    } else {
        text += QStringLiteral(" · ") + QString::fromUtf8(PhaseText(snap.phase));
    }
    // Added in whatever phase the client is, and last, so a narrow window cuts it off first; the
    // tool tip still has it.
    if (snap.receiveBufferTooSmall) {
        text += QStringLiteral(" · receive buffer only %1 bytes, less than one frame")
                    .arg(snap.receiveBufferBytes);
    }
    m_status->SetText(text);
}

}  // namespace viewer

#include "tools/viewer/app/ViewerWindow.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace viewer {

namespace {
constexpr int kRefreshMs = 15;  // the picture is redrawn at most this often
}

PictureView::PictureView(int scale, QWidget* parent) : QWidget(parent) {
    setMinimumSize(kPictureWidth, kPictureHeight);
    resize(kPictureWidth * scale, kPictureHeight * scale);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QImage black(kPictureWidth, kPictureHeight, QImage::Format_RGB888);
    black.fill(Qt::black);
    m_picture = black;
}

void PictureView::SetPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // The largest whole factor that fits, at least 1; pixels stay square
    // and sharp (no smoothing).
    const int factor = std::max(1, std::min(width() / kPictureWidth, height() / kPictureHeight));
    const QImage scaled = m_picture.scaled(kPictureWidth * factor, kPictureHeight * factor,
                                           Qt::IgnoreAspectRatio, Qt::FastTransformation);
    painter.drawImage((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
}

ViewerWindow::ViewerWindow(ClientThread& client, QString server, int scale)
    : m_client(client), m_server(std::move(server)) {
    setWindowTitle(QStringLiteral("velunor-view %1").arg(m_server));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_view = new PictureView(scale, this);
    m_status = new QLabel(this);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_status, 0);
    resize(kPictureWidth * scale, kPictureHeight * scale + m_status->sizeHint().height() + 2);

    m_lastStatus = std::chrono::steady_clock::now();
    QObject::connect(&m_refresh, &QTimer::timeout, this, [this] { Refresh(); });
    m_refresh.start(kRefreshMs);
    UpdateStatus();
}

void ViewerWindow::Refresh() {
    if (m_client.CopyPicture(m_picture, m_pictureSerial)) {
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
    if (snap.receiveBufferTooSmall) {
        text += QStringLiteral(" · receive buffer only %1 bytes, less than one frame")
                    .arg(snap.receiveBufferBytes);
    }
    if (m_status->text() != text) {
        m_status->setText(text);
    }
}

}  // namespace viewer

#pragma once
// The viewer's window: the newest picture, scaled up by a whole factor with
// nearest-neighbour sampling (the largest that fits the window), or scaled
// down smoothly to fit a window smaller than the picture, and a status line
// under it that is elided rather than widening the window.
//
// Threads: the window lives on the GUI thread; the client runs on its
// ClientThread, and a GUI timer copies the newest picture and the counters
// from it.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <memory>

#include "tools/viewer/app/StatusLine.h"
#include "tools/viewer/lib/ClientThread.h"

namespace viewer {

// The smallest area the picture is given: half its size.
inline constexpr int kMinimumViewWidth = kPictureWidth / 2;
inline constexpr int kMinimumViewHeight = kPictureHeight / 2;

// Where the picture goes in an area of `size`, centred: the largest whole
// factor that fits, or, in an area smaller than the picture, the largest
// size of the picture's shape that fits.
QRect PictureRect(QSize size);

class PictureView : public QWidget {
public:
    explicit PictureView(int scale, QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    QSize m_startSize;
};

class ViewerWindow : public QWidget {
public:
    ViewerWindow(ClientThread& client, QString server, int scale);

    const PictureView& view() const { return *m_view; }
    const StatusLine& status() const { return *m_status; }

private:
    void Refresh();
    void UpdateStatus();

    ClientThread& m_client;
    QString m_server;
    PictureView* m_view;
    StatusLine* m_status;
    QTimer m_refresh;
    std::array<std::uint8_t, kPictureBytes> m_picture{};
    std::uint64_t m_pictureSerial = 0;
    ClientStats m_lastStats;
    std::chrono::steady_clock::time_point m_lastStatus;
    QString m_rates;
};

}  // namespace viewer

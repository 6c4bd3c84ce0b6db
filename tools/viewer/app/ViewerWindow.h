#pragma once
// The viewer's window: the newest picture, scaled up by a whole factor with
// nearest-neighbour sampling (the largest that fits the window), and a
// status line under it.
//
// Threads: the window lives on the GUI thread; the client runs on its
// ClientThread, and a GUI timer copies the newest picture and the counters
// from it.

#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <memory>

#include "tools/viewer/lib/ClientThread.h"

namespace viewer {

class PictureView : public QWidget {
public:
    explicit PictureView(int scale, QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

class ViewerWindow : public QWidget {
public:
    ViewerWindow(ClientThread& client, QString server, int scale);

private:
    void Refresh();
    void UpdateStatus();

    ClientThread& m_client;
    QString m_server;
    PictureView* m_view;
    QLabel* m_status;
    QTimer m_refresh;
    std::array<std::uint8_t, kPictureBytes> m_picture{};
    std::uint64_t m_pictureSerial = 0;
    ClientStats m_lastStats;
    std::chrono::steady_clock::time_point m_lastStatus;
    QString m_rates;
};

}  // namespace viewer

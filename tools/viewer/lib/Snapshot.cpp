/*
 * Wraps the picture's bytes in a QImage without copying them and has Qt write the PNG.
 */
#include "tools/viewer/lib/Snapshot.h"

#include <QImage>

namespace viewer {

bool SavePicturePng(const std::string& path, std::span<const std::uint8_t, kPictureBytes> picture) {
    // Rows are packed at 384 bytes each.
    const QImage image(picture.data(), kPictureWidth, kPictureHeight, kPictureWidth * 3,
                       QImage::Format_RGB888);
    return image.save(QString::fromStdString(path), "PNG");
}

}  // namespace viewer

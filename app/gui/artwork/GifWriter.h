#pragma once
// A minimal GIF89a writer for looping animations of indexed frames (the wait indicator). Qt reads GIF
// but cannot write it.
#include <QImage>
#include <QString>
#include <QVector>

namespace zentrak::artwork {

// Frames of one size in QImage::Format_Indexed8 sharing one colour table of at most 256 entries;
// colour index 0 is transparent. delayCentiseconds is the time each frame shows.
bool writeAnimatedGif(const QString& path, const QVector<QImage>& frames, int delayCentiseconds);

}  // namespace zentrak::artwork

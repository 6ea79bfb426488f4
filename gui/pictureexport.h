// Saving what a tab draws: as PNG or SVG, and any exported file in one piece, for the results
// window's tabs that share the same exports.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <functional>

class QPainter;

namespace tarno {

/// Draws a picture onto a painter that covers (0, 0)–size.
using PictureCallback = std::function<void(QPainter&)>;

/// Writes `bytes` to `fileName` in one piece, so a failed export leaves no half file behind.
/// Throws tarno::Error naming the file.
void writeAtomically(const QString& fileName, const QByteArray& bytes);

/// `paint` drawn on white at `size` and `dpi` dots per inch (the screen's logical resolution, so
/// that the chart's sizes in points come out as on the screen) and saved as a PNG file.
void savePng(const QString& fileName, QSize size, const PictureCallback& paint, int dpi = 96);

/// `paint` drawn at `size` and `dpi` and saved as an SVG file titled `title`.
void saveSvg(const QString& fileName, QSize size, const QString& title,
             const PictureCallback& paint, int dpi = 96);

} // namespace tarno

// The exports' file writing: pictures encoded in memory, then written whole through QSaveFile.
#include "gui/pictureexport.h"

#include "core/errors.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cmath>

namespace tarno {

// savePng and saveSvg each run the caller's paint callback once on a device whose output ends in a
// byte array, and pass that array to writeAtomically. Nothing touches the target file before the
// picture is complete. A failure to encode or write is thrown as an Error whose text starts with
// the file name.
void writeAtomically(const QString& fileName, const QByteArray& bytes)
{
    QSaveFile file(fileName);
    // The chain stops at the first failure. Without a commit() QSaveFile drops its temporary file,
    // and a file already there keeps its content.
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
        !file.commit())
        throw Error(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
}

void savePng(const QString& fileName, QSize size, const PictureCallback& paint, int dpi)
{
    QImage image(size, QImage::Format_ARGB32);
    // Inches to metres: 96 dpi gives 96 / 0.0254 = 3779.5, rounded to 3780. It is set before the
    // painter exists, because font sizes in points follow the image's resolution.
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Error(QStringLiteral("%1: the chart could not be encoded as PNG").arg(fileName));
    writeAtomically(fileName, bytes);
}

void saveSvg(const QString& fileName, QSize size, const QString& title,
             const PictureCallback& paint, int dpi)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(title);
    // SVG's default of 72 would draw the chart's points smaller than the screen and the PNG do.
    generator.setResolution(dpi);
    {
        // The generator writes the document out when its painter ends, so this block must close
        // before `bytes` is used.
        QPainter painter(&generator);
        paint(painter);
    }
    writeAtomically(fileName, bytes);
}

} // namespace tarno

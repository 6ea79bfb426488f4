// The chart widget: the drawer paints straight onto the widget, as it paints onto a PNG, an SVG
// or a PDF page.
#include "gui/chartwidget.h"

#include <QPaintEvent>
#include <QPainter>

namespace tarno {

ChartWidget::ChartWidget(QWidget* parent) : QWidget(parent)
{
    // The picture covers every pixel: nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartWidget::setDrawer(Drawer drawer)
{
    m_drawer = std::move(drawer);
    update();
}

void ChartWidget::paintPicture(QPainter& painter, const QSizeF& size) const
{
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    if (m_drawer)
        m_drawer(painter, QRectF(QPointF(0, 0), size));
}

QImage ChartWidget::picture(const QSize& size) const
{
    QImage image(size, QImage::Format_ARGB32);
    // The widget's resolution, so that the drawer's points come out the same size.
    image.setDotsPerMeterX(int(std::lround(logicalDpiX() / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(logicalDpiY() / 0.0254)));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintPicture(painter, size);
    return image;
}

void ChartWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintPicture(painter, size());
}

} // namespace tarno

// A widget that shows a picture of the results layer's drawers (ComparisonChart, GroupChart) at
// its own size, so that the window and the exported file are one drawing.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <functional>

class QPainter;

namespace tarno {

/// Paints whatever its drawer paints into the widget's rectangle, on white.
class ChartWidget : public QWidget
{
    Q_OBJECT
public:
    /// Paints the picture into `area` of the painter's device.
    using Drawer = std::function<void(QPainter&, const QRectF&)>;

    explicit ChartWidget(QWidget* parent = nullptr);

    /// Shows `drawer`'s picture from now on; an empty drawer shows white.
    void setDrawer(Drawer drawer);
    bool hasDrawer() const { return bool(m_drawer); }

    /// The picture on white into (0, 0)–`size`: what paintEvent shows at the widget's size and
    /// what the exports write.
    void paintPicture(QPainter& painter, const QSizeF& size) const;
    /// The picture at `size` as an image of the screen's resolution.
    QImage picture(const QSize& size) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Drawer m_drawer;
};

} // namespace tarno

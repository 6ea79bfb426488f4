// Zoom steps and the size computation of every window.
#include "gui/zoomablewindow.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHash>
#include <QHeaderView>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

int scaledPixels(int pixels, double factor)
{
    return pixels < 0 ? pixels : std::max(pixels > 0 ? 1 : 0, int(std::lround(pixels * factor)));
}

/// Keeps one grid header's section sizes in step with its window's zoom factor.
///
/// Sizes a window sets on a grid (setColumnWidth after a load) are design sizes at factor 1,
/// like every other size of the window, and the header shows them times the factor. Sizes the
/// user drags are screen sizes; a later zoom step scales them from there. Sections the header
/// sizes itself (to contents, stretched) are left to the header, which follows the font.
class HeaderZoom : public QObject
{
public:
    explicit HeaderZoom(QHeaderView* header)
        : QObject(header), m_header(header), m_baseDefault(header->defaultSectionSize())
    {
        connect(header, &QHeaderView::sectionResized, this, &HeaderZoom::sectionResized);
        header->viewport()->installEventFilter(this);
    }

    static HeaderZoom* of(QHeaderView* header)
    {
        for (QObject* child : header->children())
            if (auto* zoom = dynamic_cast<HeaderZoom*>(child))
                return zoom;
        return new HeaderZoom(header);
    }

    void setFactor(double factor)
    {
        // Sections whose size changed since the last step (the user dragged them, or the model
        // was reset to default sizes) start from what is shown now.
        for (auto it = m_sections.begin(); it != m_sections.end();) {
            if (it.key() >= m_header->count() || m_header->sectionSize(it.key()) != it->shown)
                it = m_sections.erase(it);
            else
                ++it;
        }
        const int defaultShown = m_header->defaultSectionSize();
        for (int i = 0; i < m_header->count(); ++i) {
            const int shown = m_header->sectionSize(i);
            if (!m_sections.contains(i) && sizedByWindow(i) && shown != defaultShown && shown > 0)
                m_sections.insert(i, {shown / m_factor, shown});
        }
        m_factor = factor;
        m_applying = true;
        m_header->setDefaultSectionSize(scaledPixels(m_baseDefault, factor));
        for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
            it->shown = std::max(1, int(std::lround(it->design * factor)));
            m_header->resizeSection(it.key(), it->shown);
        }
        m_applying = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_userResizing = true;
            break;
        case QEvent::MouseButtonRelease:
            m_userResizing = false;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Section
    {
        double design; ///< size at factor 1
        int shown;     ///< size last set for the current factor
    };

    bool sizedByWindow(int logical) const
    {
        const QHeaderView::ResizeMode mode = m_header->sectionResizeMode(logical);
        if (mode != QHeaderView::Interactive && mode != QHeaderView::Fixed)
            return false;
        // The stretched last section is the header's to size.
        if (m_header->stretchLastSection()) {
            for (int v = m_header->count() - 1; v >= 0; --v) {
                const int last = m_header->logicalIndex(v);
                if (!m_header->isSectionHidden(last))
                    return last != logical;
            }
        }
        return true;
    }

    void sectionResized(int logical, int oldSize, int newSize)
    {
        // Hiding and showing a section moves it to and from 0; neither is a new size.
        if (m_applying || oldSize == 0 || newSize == 0 || !sizedByWindow(logical))
            return;
        if (m_userResizing) {
            m_sections.insert(logical, {newSize / m_factor, newSize});
            return;
        }
        const int shown = scaledPixels(newSize, m_factor);
        m_sections.insert(logical, {double(newSize), shown});
        if (shown != newSize) {
            m_applying = true;
            m_header->resizeSection(logical, shown);
            m_applying = false;
        }
    }

    QHeaderView* m_header;
    int m_baseDefault;
    double m_factor = 1.0;
    bool m_applying = false;
    bool m_userResizing = false;
    QHash<int, Section> m_sections;
};

} // namespace

std::function<QRect(const QWidget*)> ZoomableWindow::screenArea = [](const QWidget* w) {
    const QScreen* s = w->screen();
    return s ? s->availableGeometry() : QRect();
};

ZoomableWindow::ZoomableWindow(double referenceWidth, double referenceHeight, double initialFactor,
                               QWidget* parent)
    : QWidget(parent), awd(referenceWidth), aht(referenceHeight), stbv(initialFactor)
{
    m_frameLayout = new QVBoxLayout(this);
    m_frameLayout->setContentsMargins(0, 0, 0, 0);
    // The window size is set by change_scale, not by the content's minimum size.
    m_frameLayout->setSizeConstraint(QLayout::SetNoConstraint);
    L1 = new QWidget(this);
    L1->setObjectName(QStringLiteral("L1"));
    m_frameLayout->addWidget(L1);
    m_baseFont = font();
    resize(roundHalfEven(awd), roundHalfEven(aht));
}

void ZoomableWindow::zoomin()
{
    stbv = std::min(3.0, stbv / 0.9);
    change_scale();
}

void ZoomableWindow::zoomout()
{
    stbv = std::max(0.5, stbv * 0.9);
    change_scale();
}

int ZoomableWindow::roundHalfEven(double value)
{
    const double floorValue = std::floor(value);
    const double diff = value - floorValue;
    if (diff > 0.5)
        return int(floorValue) + 1;
    if (diff < 0.5)
        return int(floorValue);
    return std::fmod(floorValue, 2.0) == 0.0 ? int(floorValue) : int(floorValue) + 1;
}

void ZoomableWindow::change_scale()
{
    // Frame sizes: outer window minus client area, held in single precision. Chrome inside
    // the widget (the main window's menu bar) belongs to the frame, not to the client area.
    const int decorationWidth = frameGeometry().width() - width();
    const int decorationHeight = frameGeometry().height() - height();
    const float frameWidth = float(decorationWidth);
    float frameHeight = float(decorationHeight + chromeHeight());
    // The main and results windows take their bottom button's height off the frame. That is the
    // button's height in the root widget's own units, which the zoom does not change.
    if (frameReductionControl())
        frameHeight -= float(designButtonHeight);
    const QRect area = screenArea(this);
    if (limitedToScreen() && area.isValid()) {
        const double limit = (area.height() * 0.95 - frameHeight) / aht;
        stbv = std::min(stbv, limit);
    }
    applyScale();
    int outerWidth = roundHalfEven(awd * stbv + frameWidth);
    int outerHeight = roundHalfEven(aht * stbv + frameHeight);
    if (area.isValid()) {
        // A window larger than the screen has its title bar or its buttons out of reach: past
        // the screen's size the content keeps its zoom and the window scrolls its grids and
        // lists instead of growing. A window that would stick out is moved back onto it.
        outerWidth = std::min(outerWidth, area.width());
        outerHeight = std::min(outerHeight, area.height());
        const QRect frame = frameGeometry();
        const int left = std::clamp(frame.left(), area.left(), area.right() + 1 - outerWidth);
        const int top = std::clamp(frame.top(), area.top(), area.bottom() + 1 - outerHeight);
        if (isVisible() && (left != frame.left() || top != frame.top()))
            move(left, top);
    }
    resize(outerWidth - decorationWidth, outerHeight - decorationHeight);
}

void ZoomableWindow::recordLayoutMetrics()
{
    // The style's own margins and spacing at factor 1. Panels (group boxes) carry layouts of
    // their own; left at the style's pixel values they would not shrink with the content, and
    // at 0.5 they crowd the edits out of a window that has only half its width.
    // findChildren is recursive: it also finds the layouts of the panels and nested layouts.
    const QList<QLayout*> layouts = L1->findChildren<QLayout*>();
    for (QLayout* layout : layouts) {
        LayoutMetrics metrics{layout, layout->contentsMargins(), layout->spacing(),
                              layout->spacing()};
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            metrics.horizontalSpacing = grid->horizontalSpacing();
            metrics.verticalSpacing = grid->verticalSpacing();
        }
        m_baseLayouts << metrics;
    }
}

void ZoomableWindow::applyScale()
{
    QFont scaled = m_baseFont;
    const double base = m_baseFont.pointSizeF() > 0 ? m_baseFont.pointSizeF() : 9.0;
    scaled.setPointSizeF(std::max(1.0, base * stbv));
    L1->setFont(scaled);
    // A combo box keeps the minimum size it computed for its first font (Qt drops that cache
    // on a style change only), and at a smaller factor it would keep its full width and
    // squeeze every other control of its row. The style-change event makes it measure again.
    for (QComboBox* box : L1->findChildren<QComboBox*>()) {
        QEvent styleChange(QEvent::StyleChange);
        QCoreApplication::sendEvent(box, &styleChange);
        box->updateGeometry();
    }
    if (m_baseLayouts.isEmpty())
        recordLayoutMetrics();
    for (const LayoutMetrics& metrics : std::as_const(m_baseLayouts)) {
        if (!metrics.layout)
            continue;
        const QMargins& m = metrics.margins;
        metrics.layout->setContentsMargins(
            scaledPixels(m.left(), stbv), scaledPixels(m.top(), stbv),
            scaledPixels(m.right(), stbv), scaledPixels(m.bottom(), stbv));
        if (auto* grid = qobject_cast<QGridLayout*>(metrics.layout.data())) {
            grid->setHorizontalSpacing(scaledPixels(metrics.horizontalSpacing, stbv));
            grid->setVerticalSpacing(scaledPixels(metrics.verticalSpacing, stbv));
        } else {
            metrics.layout->setSpacing(scaledPixels(metrics.horizontalSpacing, stbv));
        }
    }
    // Grid columns and rows are pixel sizes too: left alone, a 75-pixel column cuts the
    // values and headers of a grid at 3.0.
    for (QTableView* grid : L1->findChildren<QTableView*>()) {
        HeaderZoom::of(grid->horizontalHeader())->setFactor(stbv);
        HeaderZoom::of(grid->verticalHeader())->setFactor(stbv);
    }
}

} // namespace tarno

// Zoom steps and the size computation of every window.
#include "core/scaledform.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tarno {

std::function<int(const QWidget*)> TScaledForm::screenHeight = [](const QWidget* w) {
    const QScreen* s = w->screen();
    return s ? s->geometry().height() : 0;
};

TScaledForm::TScaledForm(double referenceWidth, double referenceHeight, double initialFactor,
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

void TScaledForm::zoomin()
{
    stbv = std::min(3.0, stbv / 0.9);
    change_scale();
}

void TScaledForm::zoomout()
{
    stbv = std::max(0.5, stbv * 0.9);
    change_scale();
}

int TScaledForm::roundHalfEven(double value)
{
    const double floorValue = std::floor(value);
    const double diff = value - floorValue;
    if (diff > 0.5)
        return int(floorValue) + 1;
    if (diff < 0.5)
        return int(floorValue);
    return std::fmod(floorValue, 2.0) == 0.0 ? int(floorValue) : int(floorValue) + 1;
}

void TScaledForm::change_scale()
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
    if (limitedToScreen()) {
        const double limit = (screenHeight(this) * 0.95 - frameHeight) / aht;
        stbv = std::min(stbv, limit);
    }
    applyScale();
    const int outerWidth = roundHalfEven(awd * stbv + frameWidth);
    const int outerHeight = roundHalfEven(aht * stbv + frameHeight);
    resize(outerWidth - decorationWidth, outerHeight - decorationHeight);
}

void TScaledForm::recordLayoutMetrics()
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

void TScaledForm::applyScale()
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
    auto scaledPixels = [this](int pixels) {
        return pixels < 0 ? pixels : std::max(pixels > 0 ? 1 : 0, int(std::lround(pixels * stbv)));
    };
    for (const LayoutMetrics& metrics : std::as_const(m_baseLayouts)) {
        if (!metrics.layout)
            continue;
        const QMargins& m = metrics.margins;
        metrics.layout->setContentsMargins(scaledPixels(m.left()), scaledPixels(m.top()),
                                           scaledPixels(m.right()), scaledPixels(m.bottom()));
        if (auto* grid = qobject_cast<QGridLayout*>(metrics.layout.data())) {
            grid->setHorizontalSpacing(scaledPixels(metrics.horizontalSpacing));
            grid->setVerticalSpacing(scaledPixels(metrics.verticalSpacing));
        } else {
            metrics.layout->setSpacing(scaledPixels(metrics.horizontalSpacing));
        }
    }
}

} // namespace tarno

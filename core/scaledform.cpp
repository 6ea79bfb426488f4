// Zoom steps and the size computation of every window.
#include "core/scaledform.h"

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
    m_baseMargin = 8;
    m_baseSpacing = 6;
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

void TScaledForm::applyScale()
{
    QFont scaled = m_baseFont;
    const double base = m_baseFont.pointSizeF() > 0 ? m_baseFont.pointSizeF() : 9.0;
    scaled.setPointSizeF(std::max(1.0, base * stbv));
    L1->setFont(scaled);
    if (QLayout* layout = L1->layout()) {
        const int margin = std::max(1, int(std::lround(m_baseMargin * stbv)));
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->setSpacing(std::max(1, int(std::lround(m_baseSpacing * stbv))));
    }
}

} // namespace tarno

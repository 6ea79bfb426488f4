// The base of every TARNO window: a root widget `L1` that holds all controls, and the zoom
// operations that scale content and frame together in fixed steps.
#pragma once

#include <QFont>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class QLayout;
class QVBoxLayout;

namespace tarno {

/// A window whose content can be zoomed as a whole.
///
/// Qt Widgets has no layout scale, so the factor is applied as a font-and-metrics scale on the
/// root widget: its font size and the margins and spacing of every layout below it (panels
/// included) are multiplied by `stbv`, and the window is resized to the reference size times
/// `stbv`. Layouts then place every control at the new size, text stays crisp and every
/// control stays a real, interactive widget (a scaled graphics view would blur text and break
/// popups and keyboard focus).
class ZoomableWindow : public QWidget
{
    Q_OBJECT
public:
    ZoomableWindow(double referenceWidth, double referenceHeight, double initialFactor,
                   QWidget* parent = nullptr);

    double awd;  ///< reference width of the client area at factor 1
    double aht;  ///< reference height of the client area at factor 1
    double stbv; ///< current zoom factor

    /// One step larger, at most 3.0.
    void zoomin();
    /// One step smaller, at least 0.5.
    void zoomout();
    /// Applies `stbv` to the content and resizes the window to fit it.
    void change_scale();

    /// The root widget that holds every control of the window.
    QWidget* rootWidget() const { return L1; }

    /// Rounds to the nearest whole number, an exact half to the even neighbour.
    static int roundHalfEven(double value);
    /// The part of the window's screen that windows may take (the screen less its panels and
    /// docks); every window keeps within it, the main window's zoom factor as well. Tests may
    /// replace it.
    static std::function<QRect(const QWidget*)> screenArea;

    /// Height of a window's `Button1` at factor 1.
    static constexpr int designButtonHeight = 22;

protected:
    QWidget* L1;
    QVBoxLayout* m_frameLayout;

    /// A control whose design height is taken off the frame height (`Button1`), or none.
    virtual QWidget* frameReductionControl() const { return nullptr; }
    /// Whether the zoom factor itself keeps the window within 95 % of the screen height (the
    /// main window only). Every other window keeps its factor and is cut to the screen's area.
    virtual bool limitedToScreen() const { return false; }
    /// Height of chrome that lies inside the widget but outside the client area (a menu bar).
    virtual int chromeHeight() const { return 0; }

private:
    /// A layout's margins and spacing at factor 1, recorded the first time a scale is applied.
    struct LayoutMetrics
    {
        QPointer<QLayout> layout;
        QMargins margins;
        int horizontalSpacing;
        int verticalSpacing;
    };
    void applyScale();
    void recordLayoutMetrics();
    QFont m_baseFont;
    QList<LayoutMetrics> m_baseLayouts;
};

} // namespace tarno

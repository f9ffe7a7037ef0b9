/*
 * Paints the slider's groove as a colour gradient and fills the handle with the colour found at
 * the current value. The three setters store the gradient's ends, its colour model and the
 * component that varies, and each schedules a repaint. paintEvent samples gradientColorAt once per
 * device-pixel column of the groove and once more at the handle's fraction of the range. Colours
 * are mixed only in HSV or HSL. Any other model yields invalid colours.
 */
#include "editing/widgets/color_slider.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace {

struct ModelComponents {
    double hue;        // fraction of the circle; 0 for achromatic colours
    double saturation; // 0..1 in the gradient's model
    double level;      // HSV value or HSL lightness, 0..1
};

ModelComponents componentsOf(const QColor& colour, bool hsl)
{
    // Qt reports a hue of -1 for achromatic colours. Taking the max with 0 turns that into 0, so
    // interpolation never starts below the circle.
    const double hue = hsl ? colour.hslHueF() : colour.hsvHueF();
    return {std::max(0.0, hue), hsl ? colour.hslSaturationF() : colour.hsvSaturationF(),
            hsl ? colour.lightnessF() : colour.valueF()};
}

double lerp(double from, double to, double t)
{
    return from + (to - from) * t;
}

} // namespace

ColorSlider::ColorSlider(QWidget* parent) : SliderWrapper(parent) {}

ColorSlider::~ColorSlider() = default;

void ColorSlider::setGradientColors(const QColor& start, const QColor& end)
{
    m_startColor = start;
    m_endColor = end;
    // update() only schedules a repaint, so calling several setters in a row paints once.
    update();
}

void ColorSlider::setGradientSpec(int spec)
{
    gradientSpec = spec;
    update();
}

void ColorSlider::setGradientComponent(int component)
{
    m_gradientComponent = component;
    update();
}

QColor ColorSlider::gradientColorAt(double position) const
{
    const double p = std::clamp(position, 0.0, 1.0);
    if (gradientSpec != QColor::Hsv && gradientSpec != QColor::Hsl)
        return QColor();
    const bool hsl = gradientSpec == QColor::Hsl;
    const ModelComponents start = componentsOf(m_startColor, hsl);
    const ModelComponents end = componentsOf(m_endColor, hsl);
    // Only the chosen component varies. The other two come from the start colour, so the end
    // colour matters for that component alone.
    ModelComponents out = start;
    switch (m_gradientComponent) {
    case Hue: {
        // Always upwards round the circle; equal ends make one full turn.
        const double endHue = start.hue >= end.hue ? end.hue + 1.0 : end.hue;
        // Example: start 0.9 and end 0.1 give endHue 1.1. At p = 0.75 the hue is 1.05, which is
        // wrapped back to 0.05.
        out.hue = lerp(start.hue, endHue, p);
        if (out.hue > 1.0)
            out.hue -= 1.0;
        break;
    }
    case Saturation:
        out.saturation = lerp(start.saturation, end.saturation, p);
        break;
    case ValueOrLightness:
        out.level = lerp(start.level, end.level, p);
        break;
    default:
        // An unknown component paints black, because a level of 0 is black in both HSV and HSL.
        out = {0.0, 0.0, 0.0};
        break;
    }
    out.hue = std::clamp(out.hue, 0.0, 1.0);
    return hsl ? QColor::fromHslF(out.hue, out.saturation, out.level, 1.0)
               : QColor::fromHsvF(out.hue, out.saturation, out.level, 1.0);
}

void ColorSlider::paintEvent(QPaintEvent*)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    // Narrowing the groove by half a handle on each side makes the gradient span the travel of the
    // handle's centre rather than the whole groove.
    groove.adjust(handle.width() / 2, 0, -(handle.width() / 2), 0);

    QPainter painter(this);
    if (groove.width() > 0 && groove.height() > 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // The ratio is rounded to a whole number, at least 1. For example, 1.5 becomes 2, so a
        // 100×6 groove gets a 200×12 pixmap.
        const qreal ratio = std::max<qreal>(1, std::round(screen ? screen->devicePixelRatio() : 1.0));
        const QSize size = groove.size() * ratio;

        QPixmap gradient(size);
        gradient.fill(Qt::transparent);
        {
            QPainter columns(&gradient);
            const int w = size.width();
            for (int i = 0; i < w; ++i) {
                // Dividing by w - 1 makes the first column exactly the start colour and the last
                // column exactly the end colour. A one-column pixmap takes the start colour.
                columns.setPen(gradientColorAt(w > 1 ? double(i) / double(w - 1) : 0.0));
                columns.drawLine(i, 0, i, size.height() - 1);
            }
        }

        QPixmap rounded(size);
        rounded.fill(Qt::transparent);
        {
            QPainter clip(&rounded);
            clip.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            const qreal radius = size.height() / 2.0;
            path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
            clip.setClipPath(path);
            clip.drawPixmap(0, 0, gradient);
        }
        // Setting the ratio makes the pixmap draw at the groove's logical size instead of ratio
        // times larger.
        rounded.setDevicePixelRatio(ratio);

        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawPixmap(groove.topLeft(), rounded);
    }

    if (!isEnabled())
        return;
    const int span = maximum() - minimum();
    // Example: value 30 in a range of 0..120 gives 0.25. An empty range gives the start colour.
    const double position = span != 0 ? double(value() - minimum()) / double(span) : 0.0;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradientColorAt(position));
    const qreal radius = handle.width() / 2.0 - 1.0;
    painter.drawEllipse(QRectF(handle).center(), radius, radius);

    // The style draws only the handle, after the colour circle, so the style's own groove never
    // covers the gradient.
    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

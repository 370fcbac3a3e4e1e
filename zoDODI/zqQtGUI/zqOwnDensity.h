#pragma once
// The kit's texts come out at the editor's own density, whatever application object the
// widgets live in. Our own application runs at 96 dots per inch (zqApplication::create);
// a Qt host's application runs at its screen's density (a virtual X server reports 100, a
// desktop may set anything), which would grow or shrink every text out of the editor's
// pixel layout. A widget made from zqOwnDensity<Base> reports the editor's density as its
// logical density there, so that fonts in points are laid out and drawn for it.
#include <QPaintDevice>
#include <QWidget>

// The logical density the editor's widgets report: the screen's in our own application
// (or wherever QT_FONT_DPI sets the density for every application), else 96.
int zqEditorDensity(int screenDensity);

template <typename Base>
class zqOwnDensity : public Base {
public:
    using Base::Base;

protected:
    int metric(QPaintDevice::PaintDeviceMetric m) const override
    {
        const int value = Base::metric(m);
        if (m == QPaintDevice::PdmDpiX || m == QPaintDevice::PdmDpiY)
            return zqEditorDensity(value);
        return value;
    }
};

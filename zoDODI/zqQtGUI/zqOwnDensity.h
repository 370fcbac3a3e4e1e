#pragma once
// The kit's texts come out at the editor's own density, whatever application object the
// widgets live in. An application runs at its screen's density (a virtual X server reports
// 100, a desktop may set anything), which would grow or shrink every text out of the
// editor's pixel layout. A widget made from zqOwnDensity<Base> reports the editor's density
// as its logical density, so that fonts in points are laid out and drawn for it; the
// process's own density setting (QT_FONT_DPI) is the host's and its children's, and is
// never written.
#include <QPaintDevice>
#include <QWidget>

// The logical density the editor's widgets report: 96, or the screen's where the user set
// a density for every application (QT_FONT_DPI).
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

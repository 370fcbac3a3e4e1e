// torvix-default-preset <file.qmx>: builds the product's plug-in object without a host,
// and writes its sound as it stands after construction (every parameter at its default,
// the plug-in's own state block) as a settings file. Exit status 0 when written.
#include <QApplication>

#include <cstdio>

#include "Libs/zelPresetBrowser/src/PresetBrowserController.h"
#include "framework/CPlugin.h"
#include "framework/InterfaceIds.h"
#include "framework/zqDSP.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixPlugin.h"
#include "tools/n4render/N4Render.h"

namespace {

// The host side: parameter reports go nowhere.
class SilentHost : public zelPlugin::CExternalInterfaceAdapter, public zqDSP_Parent {
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: torvix-default-preset <file.qmx>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    n4render::registerModules();
    installTorvixDSPFactory();
    installTorvixPresetControllerFactory(true);

    SilentHost host;
    auto* plugin = new TorvixPlugin(&host);
    plugin->addInterface(&host, zel::InterfaceId::DSPParent);
    plugin->getInterface(zel::InterfaceId::Router);
    auto* controller = qobject_cast<PresetBrowserController*>(plugin->getController());
    const QString target = QString::fromLocal8Bit(argv[1]);
    const bool written = controller && controller->writeCurrentSound(target);
    plugin->release();
    if (!written) {
        std::fprintf(stderr, "torvix-default-preset: could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("Wrote %s\n", argv[1]);
    return 0;
}

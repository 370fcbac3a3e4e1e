// torvix-default-preset <file.qmx>: builds the product's plug-in object without a host,
// and writes its sound as it stands after construction (every parameter at its default,
// the plug-in's own state block) as a settings file. Exit status 0 when written.
// --help (or -h) prints the usage and writes nothing; any other word that begins with "-"
// is an unknown option (status 2, nothing written; a file of such a name follows "--").
#include <QApplication>

#include <cstdio>
#include <vector>

#include "Libs/zelPresetBrowser/src/PresetBrowserController.h"
#include "framework/CPlugin.h"
#include "framework/InterfaceIds.h"
#include "framework/zqDSP.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixPlugin.h"
#include "tools/cli/ToolArguments.h"
#include "tools/n4render/N4Render.h"

namespace {

// The host side: parameter reports go nowhere.
class SilentHost : public zelPlugin::CExternalInterfaceAdapter, public zqDSP_Parent {
};

const char* const kUsage =
    "usage: torvix-default-preset [--] <file.qmx>\n"
    "  writes the instrument's default sound as a settings file\n"
    "  --help, -h   this text\n";

} // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> files;
    if (const int status = toolcli::readArguments(argc, argv, "torvix-default-preset", kUsage, files); status >= 0)
        return status;
    if (files.size() != 1 || !*files[0]) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* const file = files[0];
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
    const QString target = QString::fromLocal8Bit(file);
    const bool written = controller && controller->writeCurrentSound(target);
    plugin->release();
    if (!written) {
        std::fprintf(stderr, "torvix-default-preset: could not write %s\n", file);
        return 1;
    }
    std::printf("Wrote %s\n", file);
    return 0;
}

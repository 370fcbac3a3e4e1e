// Installs the product DSP's factory in the product plug-in object, so that the first
// request for the DSP side builds a TorvixDSP.
#include "family/plugin/InstanceAssignments.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixPlugin.h"

namespace {

TorvixDSPParts makeTorvixDSP(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
{
    TorvixDSP* dsp = new TorvixDSP(parent, streamInfo);
    TorvixDSPParts parts;
    parts.dsp = dsp;
    parts.asyncMidi = dsp;
    parts.addDefaultAssignments = [](zqDSP* d, InstanceAssignments* assignments) {
        static_cast<TorvixDSP*>(d)->addDefaultAssignments(assignments);
    };
    parts.setAutomation = [](zqDSP* d, zelPlugin::IAutomationInterface* automation) {
        static_cast<TorvixDSP*>(d)->setAutomation(automation);
    };
    return parts;
}

struct Installer {
    Installer() { installTorvixDSPFactory(); }
};
const Installer s_installer;

} // namespace

void installTorvixDSPFactory()
{
    TorvixPlugin::setDSPFactory(&makeTorvixDSP);
}

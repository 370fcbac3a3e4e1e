/*
 * Reads and checks the file before the first setter runs, so a refused file leaves plug-in, Router
 * and DSP untouched. An accepted one goes out in the order state, values, name, notice.
 */
#include "Libs/zelPresetBrowser/src/SettingsFileApplier.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Libs/zelPresetBrowser/src/PresetBrowserController.h"
#include "Libs/zelPresetBrowser/src/zelQmx.h"
#include "family/plugin/CKestrinePlugin.h"

bool applySettingsFile(CKestrinePlugin* plugin, zelPlugin::IDSPInterface* router, const QString& name,
                       const QString& settingsFolder)
{
    zelQmxReader reader(PresetBrowserController::kProductCode);
    std::unique_ptr<zelQmxData> data(reader.read((settingsFolder + name).toUtf8().constData()));
    if (!data || !PresetBrowserController::readsWhole(*data, plugin))
        return false;
    if (plugin) {
        for (const auto& chunk : data->chunks) {
            if (!PresetBrowserController::isPluginChunkId(chunk.first))
                continue;
            plugin->setChunk(PresetBrowserController::kPluginChunk, chunk.second.data(),
                             static_cast<std::int32_t>(chunk.second.size()));
        }
    }
    if (router) {
        // A negative count from the Router is raised to 0, as the cast would otherwise make it a
        // huge size. With 10 values and 8 parameters, indices 0 to 7 are set and the last two
        // values are dropped.
        const std::size_t count =
            std::min(data->values.size(), static_cast<std::size_t>(std::max(0, router->getParameterCount(false))));
        for (std::size_t i = 0; i < count; ++i)
            router->setParameter(static_cast<std::int32_t>(i), data->values[i]);
    }
    if (auto* target = dynamic_cast<zelPlugin::IDSPParentInterface*>(router)) {
        const QByteArray utf8 = PresetBrowserController::withoutExtension(name, Qt::CaseInsensitive).toUtf8();
        // The size counts the closing zero: "Lead.QMX" is sent as "Lead" with 5 bytes.
        target->setData(3188, utf8.constData(), utf8.size() + 1);
        target->setData(PresetBrowserController::kPresetNoticeCode, nullptr, 0);
    }
    return true;
}

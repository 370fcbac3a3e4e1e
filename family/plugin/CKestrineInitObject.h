#pragma once
// The product family's process-wide init object (created by class name "ZELInitObject"
// through the product's init object). It reads the information part of the embedded
// configuration ":/PluginConfig.xml" into the plug-in information record, answers the
// plug-in information interface (its own id, 1004), and installs the family's logger
// registry, which gives a logging stream only to keys enabled in the user settings.
#include <QString>

#include <cstdint>
#include <string>

#include "framework/CPlugin.h"
#include "framework/IRTASPluginInfoInterface.h"
#include "framework/LoggerRegistry.h"

// The plug-in information record, with the defaults that stand until the document is read.
struct KestrinePluginInfo {
    std::int32_t productID = 'KEpl';
    std::int32_t vendorID = 'Qhem';
    std::int32_t productVersion = 1;
    std::int32_t productCategory = 2048;
    std::int32_t inputStemFormat = 1;
    std::int32_t outputStemFormat = 1;
    std::int32_t sidechainStemFormat = -100;
    std::int32_t numMidiChannels = 0;
    char reservedText[128] = {};
    char productNames[64] = "KE unknown\nUnkn";
    char vendorNames[64] = "ZEL Zodov Technology\nZEL";
    char auxOutputNames[1024] = {};
    std::int32_t features = 0;
};

// Logger registry that hands out a stream only for keys with a non-empty user setting
// "log/<key text>"; the setting's value becomes the stream's prefix.
class CKestrineLoggerRegistry : public zel::LoggerRegistry {
public:
    CKestrineLoggerRegistry();
    ~CKestrineLoggerRegistry() override;

    zel::IDebugStream* createStream(std::int64_t key) override;
    // A logger key as text: its eight bytes in memory order, cut at the first zero byte,
    // reversed (the characters in the order they were written).
    static std::string loggerKeyToText(std::int64_t key);
};

class CKestrineInitObject : public zelPlugin::CInitObject, public zelPlugin::IRTASPluginInfoInterface {
public:
    static constexpr std::int32_t kOwnId = 1004;
    static constexpr const char* kConfigPath = ":/PluginConfig.xml";
    static constexpr const char* kOrganizationName = "ZelZodovTech";

    // Reads the configuration document at configPath.
    explicit CKestrineInitObject(const QString& configPath = QString::fromLatin1(kConfigPath));
    // Deletes the process-wide logger registry and empties the interface map.
    ~CKestrineInitObject() override;

    // Reads the information part of a configuration document into info and the settings
    // product name into settingsName. False (info untouched past the point reached) when
    // the document does not open or parse, or has no Info or no RTAS element.
    static bool readPluginInfo(const QString& path, KestrinePluginInfo& info, QString& settingsName);

    // The names under which the user settings live: "ZelZodovTech" and the settings product
    // name once a configuration was read (before that, the application object's names).
    // They name the plug-in's settings only: Qt's process-wide application names are the
    // host's, whether or not it made its application yet.
    static QString settingsOrganization();
    static QString settingsApplication();

    const KestrinePluginInfo& pluginInfo() const { return info_; }
    const QString& settingsProductName() const { return settingsName_; }
    bool configurationRead() const { return configRead_; }

    // --- zelPlugin::IRTASPluginInfoInterface ---
    const char* getVendorNames() override { return info_.vendorNames; }
    std::int32_t getVendorID() override { return info_.vendorID; }
    const char* getProductNames() override { return info_.productNames; }
    std::int32_t getProductID() override { return info_.productID; }
    std::int32_t getProductVersion() override { return info_.productVersion; }
    std::int32_t getProductCategory() override { return info_.productCategory; }
    std::int32_t getInputStemFormat() override { return info_.inputStemFormat; }
    std::int32_t getOutputStemFormat() override { return info_.outputStemFormat; }
    std::int32_t getSidechainStemFormat() override { return info_.sidechainStemFormat; }
    const char* getAuxOutputNames() override { return info_.auxOutputNames; }
    std::int32_t getNumMidiChannels() override { return info_.numMidiChannels; }
    const char* getReservedText() override { return info_.reservedText; }
    std::int32_t getReservedValue() override { return 0; }
    std::int32_t getFeatures() override { return info_.features; }

private:
    KestrinePluginInfo info_;
    QString settingsName_;
    bool configRead_ = false;
};

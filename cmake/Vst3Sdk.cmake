# The VST 3 SDK sources come from Debian's juce-modules-source package.
set(TORVIX_VST3_SDK_HINTS
  /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK)
find_path(VST3_SDK_DIR pluginterfaces/base/funknown.h HINTS ${TORVIX_VST3_SDK_HINTS} NO_DEFAULT_PATH)
if(NOT VST3_SDK_DIR)
  message(FATAL_ERROR
    "VST 3 SDK not found. Install Debian's juce-modules-source package "
    "(scripts/install-deps.sh does this); it provides "
    "juce_audio_processors/format_types/VST3_SDK.")
endif()

set(_sdk ${VST3_SDK_DIR})
add_library(vst3sdk STATIC
  ${_sdk}/pluginterfaces/base/conststringtable.cpp
  ${_sdk}/pluginterfaces/base/coreiids.cpp
  ${_sdk}/pluginterfaces/base/funknown.cpp
  ${_sdk}/pluginterfaces/base/ustring.cpp
  ${_sdk}/base/source/baseiids.cpp
  ${_sdk}/base/source/fbuffer.cpp
  ${_sdk}/base/source/fdebug.cpp
  ${_sdk}/base/source/fobject.cpp
  ${_sdk}/base/source/fstreamer.cpp
  ${_sdk}/base/source/fstring.cpp
  ${_sdk}/base/source/updatehandler.cpp
  ${_sdk}/base/thread/source/flock.cpp
  ${_sdk}/public.sdk/source/common/memorystream.cpp
  ${_sdk}/public.sdk/source/common/pluginview.cpp
  ${_sdk}/public.sdk/source/vst/vstbus.cpp
  ${_sdk}/public.sdk/source/vst/vstcomponent.cpp
  ${_sdk}/public.sdk/source/vst/vstcomponentbase.cpp
  ${_sdk}/public.sdk/source/vst/vsteditcontroller.cpp
  ${_sdk}/public.sdk/source/vst/vstinitiids.cpp
  ${_sdk}/public.sdk/source/vst/vstparameters.cpp
  ${_sdk}/public.sdk/source/vst/hosting/hostclasses.cpp
  ${_sdk}/public.sdk/source/vst/hosting/pluginterfacesupport.cpp
  # The view interfaces' ids, which the set declares but defines nowhere.
  ${PROJECT_SOURCE_DIR}/platform/vst3sdk/sdk_view_iids.cpp
)
target_include_directories(vst3sdk SYSTEM PUBLIC ${_sdk})
target_compile_definitions(vst3sdk PUBLIC RELEASE=1)
target_compile_options(vst3sdk PRIVATE -w)
target_link_libraries(vst3sdk PUBLIC Threads::Threads)

// The Standalone only: "Save current state" proposes a file name of ours. The framework's
// window proposes the last state file, and before there is one the Documents folder itself, so
// the name field read "Documents". The first time, the proposal is Documents/Quillmor.state.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

extern "C" void quillmorStandaloneEditorOpened()
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    auto* settings = holder != nullptr ? holder->settings.get() : nullptr;
    if (settings != nullptr && settings->getValue ("lastStateFile").isEmpty())
        settings->setValue ("lastStateFile",
                            juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillmor.state").getFullPathName());
}

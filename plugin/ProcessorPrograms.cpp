// The host's program list: the factory programs, each setting the sound, the wave and a new riff.
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryPresets.h"

int QuillmorProcessor::getNumPrograms() { return (int) qm::presets().size(); }

const juce::String QuillmorProcessor::getProgramName (int index)
{
    if ((unsigned) index >= (unsigned) getNumPrograms())
        return {};
    return qm::presets()[(size_t) index].name;
}

void QuillmorProcessor::setCurrentProgram (int index) { loadProgram (index, false); }

void QuillmorProcessor::loadProgram (int index, bool keepRiff)
{
    if ((unsigned) index >= (unsigned) getNumPrograms())
        return;
    applyProgram (index, keepRiff);
    setUserPreset ({}, {});
    presetEdited.store (false);
    waitingSoundEdited = true;
    if (keepRiff)
        riffSession.commit();
    else
        riffSession.dice(); // a new riff in the program's style, one step of history
}

void QuillmorProcessor::applyProgram (int index, bool soundOnly)
{
    currentProgram = index;
    const auto& preset = qm::presets()[(size_t) index];
    // How the riff plays and on which key is the player's, never the program's to reset.
    auto resets = [soundOnly] (const juce::String& id) {
        if (soundOnly)
            return SoundCompare::isSoundParam (id.toRawUTF8());
        return id != qm::ID::playMode && id != qm::ID::key && id != qm::ID::rootOct;
    };
    auto applies = [soundOnly] (const char* id) { return ! soundOnly || SoundCompare::isSoundParam (id); };

    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || ! resets (ranged->getParameterID()))
            continue;
        // A parameter already at its default is left alone, so an unchanged riff setting
        // does not ask for a regeneration.
        if (ranged->getValue() != ranged->getDefaultValue())
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }
    for (const auto& [id, value] : preset.values)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id)); ranged != nullptr && applies (id))
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));

    qm::WaveData w = waveSession.data();
    w.barsMode = preset.barsMode;
    qm::fillShapePreset (w.shape, preset.wave);
    qm::fillBarsPreset (w.barsData, preset.wave);
    waveSession.replace (w);
}

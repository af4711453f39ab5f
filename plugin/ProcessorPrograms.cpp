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

void QuillmorProcessor::setCurrentProgram (int index)
{
    if ((unsigned) index >= (unsigned) getNumPrograms())
        return;
    currentProgram = index;
    const auto& preset = qm::presets()[(size_t) index];

    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if (id == qm::ID::playMode || id == qm::ID::key || id == qm::ID::rootOct)
            continue;
        // A parameter already at its default is left alone, so an unchanged riff setting
        // does not ask for a regeneration.
        if (ranged->getValue() != ranged->getDefaultValue())
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }
    for (const auto& [id, value] : preset.values)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id)))
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));

    qm::WaveData w = waveSession.data();
    w.barsMode = preset.barsMode;
    qm::fillShapePreset (w.shape, preset.wave);
    qm::fillBarsPreset (w.barsData, preset.wave);
    waveSession.replace (w);
    riffSession.dice(); // a new riff in the program's style, one step of history
}

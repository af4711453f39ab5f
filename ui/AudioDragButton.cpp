/*
 * Renders the current riff to a WAV file on a worker thread and hands that file to the desktop as
 * a drag. A press takes the processor's state and the options, turns both into a key, and either
 * reuses a file made for that key or starts the worker. The worker leaves its outcome in ready,
 * readyKey and error under the lock; a timer sees running go false and announces it. The rendered
 * map, loops and folder are used without the lock, so the worker must not touch them.
 */
#include "ui/AudioDragButton.h"
#include "ui/MidiDragButton.h"
#include "ui/Palette.h"
#include "plugin/ExportNames.h"

namespace qmui
{
AudioDragButton::AudioDragButton (QuillmorProcessor& p) : processor (p)
{
    folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Quillmor");
    startExternalDrag = [] (const juce::StringArray& files, juce::Component* source) {
        juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, source);
    };
    reveal = [] (const juce::File& f) {
#if JUCE_LINUX || JUCE_BSD
        MidiDragButton::launchDetached ({ "xdg-open", f.getParentDirectory().getFullPathName() });
#else
        f.revealToUser();
#endif
    };
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setTooltip ("Press to render the riff as audio, then drag it into your DAW (right-click: loops)");
}

AudioDragButton::~AudioDragButton()
{
    stopTimer();
    // Set before the join: the worker's progress callback returns false once it sees this, so the
    // wait need not last a whole render. The join itself can't be left out, as the worker writes
    // to members of this object.
    cancel = true;
    waitForRender();
}

OfflineRenderSpec AudioDragButton::currentSpec() const
{
    OfflineRenderSpec spec;
    const double rate = processor.shown().sampleRate.load(); // the rate the host prepared the processor at
    // A rate outside 8000 to 384000 falls back to 48000, so the 0 of an unprepared processor never
    // reaches the renderer. NaN fails both comparisons and falls back too. The tempo below works
    // the same way, with 120 as its fallback.
    spec.rate = rate >= 8000.0 && rate <= 384000.0 ? rate : 48000.0;
    const double tempo = processor.shown().tempo.load();
    spec.tempo = tempo >= 20.0 && tempo <= 999.0 ? tempo : 120.0;
    spec.loops = loops;
    return spec;
}

juce::String AudioDragButton::keyFor (const juce::MemoryBlock& state, const OfflineRenderSpec& spec)
{
    juce::MemoryBlock key (state);
    // The options go in as raw bytes, so the smallest difference makes another key: 120.0 and
    // 120.01 are rendered separately.
    key.append (&spec.tempo, sizeof spec.tempo);
    key.append (&spec.rate, sizeof spec.rate);
    key.append (&spec.loops, sizeof spec.loops);
    // The hash as hex digits is short and fits in a file name, which the worker's scratch file
    // relies on.
    return juce::String::toHexString (key.toBase64Encoding().hashCode64());
}

juce::String AudioDragButton::nameFor (const OfflineRenderSpec& spec) const
{
    return qm::exportName ((int) processor.param (qm::ID::style), (int) processor.param (qm::ID::key), processor.riff().seed(), spec.tempo,
                           spec.loops);
}

bool AudioDragButton::startRender()
{
    if (running.load())
        return false;
    // Clearing running is the worker's last step, so this join hardly waits. It is needed because
    // assigning to a std::thread that is still joinable ends the program.
    waitForRender(); // the last worker has finished: join it
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto spec = currentSpec();
    const auto key = keyFor (state, spec);
    // What this button rendered before, still there: ready at once.
    juce::File known;
    {
        std::lock_guard<std::mutex> g (lock);
        if (readyKey == key)
            known = ready;
    }
    // The map reaches back past the last render: go from 2 loops to 4 and back to 2 with the riff
    // unchanged, and the first file is found here.
    if (auto it = rendered.find (key); known == juce::File() && it != rendered.end())
        known = it->second;
    // A missing file has size 0, so no match, a file deleted since and an empty file all lead to a
    // new render.
    if (known.getSize() > 0)
    {
        {
            std::lock_guard<std::mutex> g (lock);
            ready = known;
            readyKey = key;
            error.clear();
            announced = false;
        }
        announceResult();
        repaint();
        return true;
    }
    folder.createDirectory();
    {
        std::lock_guard<std::mutex> g (lock);
        // With ready empty, the former file can't be dragged as if it were the new one. readyKey
        // keeps its old value until a render succeeds; a match on it then gives an empty file and
        // the map is asked instead.
        ready = juce::File();
        error.clear();
    }
    cancel = false;
    progress = 0.0f;
    // Set before the thread starts. Set after, it could overwrite the worker's own false, and the
    // button would show a render that never ends.
    running = true;
    // All inputs are captured by value, and nameFor runs here on the calling thread, so later
    // changes to the riff, loops or folder don't reach a render under way.
    worker = std::thread ([this, state, spec, key, base = nameFor (spec), into = folder] {
        // Rendered beside its place first: its name is chosen once its bytes are known, so a
        // file of that name that holds the same render is reused and another gets a counter.
        const auto scratch = into.getChildFile (".render-" + key + ".wav");
        auto why = renderStateToWavFile (state, spec, scratch, [this] (double done) {
            progress = (float) done;
            return ! cancel.load();
        });
        juce::File target;
        if (why.empty())
        {
            target = qm::exportTarget (into, base, ".wav", [&scratch] (const juce::File& f) { return qm::sameBytes (f, scratch); });
            if (target == juce::File())
                why = "no free file name for " + base.toStdString() + " in " + into.getFullPathName().toStdString();
            else if (target.existsAsFile())
                scratch.deleteFile();
            else if (! scratch.moveFileTo (target))
                why = "could not write " + target.getFullPathName().toStdString();
        }
        // Reached on failure and cancel as well, to clear away a partial render. After a
        // successful move nothing is left at this path.
        scratch.deleteFile();
        {
            std::lock_guard<std::mutex> g (lock);
            if (why.empty())
            {
                ready = target;
                readyKey = key;
            }
            else
                error = why;
            announced = false;
        }
        // Comes after the locked block, so whoever sees false finds the outcome complete.
        running = false;
    });
    startTimerHz (15);
    repaint();
    return true;
}

juce::File AudioDragButton::readyFile() const
{
    std::lock_guard<std::mutex> g (lock);
    return ready;
}

juce::String AudioDragButton::lastError() const
{
    std::lock_guard<std::mutex> g (lock);
    return error;
}

void AudioDragButton::waitForRender()
{
    if (worker.joinable())
        worker.join();
}

void AudioDragButton::timerCallback()
{
    repaint();
    if (running.load())
        return;
    // The finished worker is not joined here; the next startRender or the destructor does that.
    stopTimer();
    announceResult();
}

void AudioDragButton::announceResult()
{
    juce::File file;
    juce::String why, key;
    {
        // The outcome is copied out and the lock released before onNotice is called, since a
        // handler that calls readyFile or lastError would lock the same mutex again. The announced
        // flag lets each outcome through once, whoever calls first.
        std::lock_guard<std::mutex> g (lock);
        if (announced)
            return;
        announced = true;
        file = ready;
        why = error;
        key = readyKey;
    }
    if (file != juce::File())
        rendered[key] = file;
    if (onNotice)
        onNotice (why.isNotEmpty() ? "DRAG AUDIO failed: " + why
                                   : "Audio ready to drag: \"" + file.getFileName() + "\" in " + file.getParentDirectory().getFullPathName());
}

void AudioDragButton::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.5f);
    const float radius = std::max (r.getHeight(), 0.0f) / 2.0f;
    g.setColour (hover ? kPink : kPanel2);
    g.fillRoundedRectangle (r, radius);
    if (running.load())
    {
        g.setColour (kPink.withAlpha (0.35f));
        g.fillRoundedRectangle (r.withWidth (r.getWidth() * juce::jlimit (0.0f, 1.0f, progress.load())), radius);
    }
    g.setColour (kPink);
    g.drawRoundedRectangle (r, radius, 1.4f);
    g.setColour (hover ? kBg : kPink);
    g.setFont (font (13.0f, true));
    // Once a render is there, the button says it can be dragged.
    const juce::String text = running.load()                   ? "RENDERING " + juce::String (juce::roundToInt (progress.load() * 100.0f)) + "%"
                              : readyFile().existsAsFile() ? juce::String (juce::CharPointer_UTF8 ("\xe2\x87\xa3 AUDIO READY"))
                                                           : juce::String (juce::CharPointer_UTF8 ("\xe2\x87\xa3 DRAG AUDIO"));
    g.drawText (text, r, juce::Justification::centred, true);
}

void AudioDragButton::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void AudioDragButton::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void AudioDragButton::mouseDown (const juce::MouseEvent& e)
{
    dragStarted = false;
    if (e.mods.isPopupMenu())
    {
        juce::PopupMenu m;
        for (int n : kLoopChoices)
            m.addItem (n, juce::String (n) + (n == 1 ? " loop" : " loops") + " and the tail", true, n == loops);
        // The menu returns at once and its choice comes later, when the button may be gone. Item
        // IDs are the loop counts themselves, so 4 sets 4 loops, and 0 means the menu was
        // dismissed.
        juce::Component::SafePointer<AudioDragButton> safe (this);
        m.setLookAndFeel (&getLookAndFeel()); // our menus look like the combo boxes
        m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [safe] (int result) {
            if (safe != nullptr && result > 0)
                safe->loops = result;
        });
        return;
    }
    // A press renders what is there now, unless that file exists: then it can be dragged at once.
    startRender();
}

void AudioDragButton::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() || dragStarted || running.load() || juce::roundToInt (e.getDistanceFromDragStart()) < MidiDragButton::kDragThreshold)
        return;
    const auto f = readyFile();
    if (f.existsAsFile() && startExternalDrag)
    {
        // Set before the hand-over, so that further drag events start no second drag and the
        // release doesn't reveal the file.
        dragStarted = true;
        startExternalDrag (juce::StringArray (f.getFullPathName()), this);
    }
}

void AudioDragButton::mouseUp (const juce::MouseEvent& e)
{
    // The release of a press that started a render does nothing while it runs. If the render is
    // already done by then, the release counts as a click and shows the file.
    if (e.mods.isPopupMenu() || dragStarted || running.load())
        return;
    const auto f = readyFile();
    if (f.existsAsFile() && reveal)
        reveal (f);
}
} // namespace qmui

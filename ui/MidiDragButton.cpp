/*
 * Makes one button serve three gestures: a drag exports the riff and hands the file to the system,
 * a click exports it and shows the file, and a right-click opens a menu. The dragStarted flag ties
 * the mouse methods together: mouseDown() clears it, mouseDrag() sets it, and mouseUp() reads it
 * to tell a click from a drag. Exporting, dragging and revealing go through std::function members
 * that the constructor fills, and an empty one is skipped. Each export is reported through
 * announce(), whether it worked or not.
 */
#include "ui/MidiDragButton.h"
#include "ui/Palette.h"
#if JUCE_LINUX || JUCE_BSD
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qmui
{
MidiDragButton::MidiDragButton (QuillmorProcessor& p) : processor (p)
{
    exportFile = [this] { return processor.exportMidi(); };
    startExternalDrag = [] (const juce::StringArray& files, juce::Component* source) {
        // The false means that the drop target may copy the file but not move it away.
        juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, source);
    };
    reveal = [] (const juce::File& f) {
#if JUCE_LINUX || JUCE_BSD
        // The framework's reveal forks a file manager and never waits for it.
        launchDetached ({ "xdg-open", f.getParentDirectory().getFullPathName() });
#else
        f.revealToUser();
#endif
    };
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setTooltip ("Drag the riff into your DAW as a MIDI file, or click to show the file; right-click: MIDI out only");
}

// On Linux and BSD, true means that the second fork worked, not that the program was found: a
// failed exec ends in the grandchild, whose exit code is not read here.
bool MidiDragButton::launchDetached (const juce::StringArray& command)
{
    if (command.isEmpty())
        return false;
#if JUCE_LINUX || JUCE_BSD
    // Everything the child needs is made before the fork: after it, only exec and _exit.
    std::vector<std::string> args;
    for (const auto& a : command)
        args.push_back (a.toStdString());
    // These pointers lead into the strings of args, so args must be complete first and stay
    // unchanged until the exec.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // The go-between: start the program in its own session and leave at once, so that the
        // program is handed to init and this process has no child left to reap later.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0)
        {
            // Returns only on failure. _exit then skips the exit handlers and stream buffers
            // copied from the parent, which must not run twice.
            execvp (argv[0], argv.data());
            _exit (127);
        }
        _exit (grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    // A signal can interrupt the wait, so it is tried again. The child exits right after its fork,
    // which keeps the wait short.
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
#else
    return juce::ChildProcess().start (command);
#endif
}

void MidiDragButton::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.5f);
    const float radius = std::max (r.getHeight(), 0.0f) / 2.0f;
    g.setColour (hover ? kCyan : kPanel2);
    g.fillRoundedRectangle (r, radius);
    g.setColour (kCyan);
    g.drawRoundedRectangle (r, radius, 1.4f);
    g.setColour (hover ? kBg : kCyan);
    g.setFont (font (13.0f, true));
    g.drawText (juce::CharPointer_UTF8 ("\xe2\x87\xa3 DRAG MIDI"), r, juce::Justification::centred, true);
}

void MidiDragButton::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void MidiDragButton::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void MidiDragButton::mouseDown (const juce::MouseEvent& e)
{
    // Cleared before the menu check, so that every press starts afresh.
    dragStarted = false;
    if (! e.mods.isPopupMenu())
        return;
    // The live MIDI's one setting: whether the synth sounds too.
    juce::PopupMenu m;
    m.addItem (1, "MIDI out only (mute the synth)", true, processor.midiOutOnly());
    juce::Component::SafePointer<MidiDragButton> safe (this);
    m.setLookAndFeel (&getLookAndFeel()); // our menus look like the combo boxes
    m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [safe] (int result) {
        // A dismissed menu gives 0 and changes nothing. The setting is read again here, so the
        // toggle starts from its value at the time of the choice.
        if (safe != nullptr && result == 1)
        {
            safe->processor.setMidiOutOnly (! safe->processor.midiOutOnly());
        }
    });
}

void MidiDragButton::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() || dragStarted || juce::roundToInt (e.getDistanceFromDragStart()) < kDragThreshold)
        return;
    // Set before the export: further movement in this drag does not export again, and after a
    // failed export the release does not count as a click.
    dragStarted = true;
    // Without an export function this is an empty File, which does not exist, so the failure is
    // announced and no drag starts.
    const auto f = exportFile ? exportFile() : juce::File();
    announce (f);
    if (f.existsAsFile() && startExternalDrag)
        startExternalDrag (juce::StringArray (f.getFullPathName()), this);
}

void MidiDragButton::mouseUp (const juce::MouseEvent& e)
{
    if (dragStarted || e.mods.isPopupMenu())
        return;
    const auto f = exportFile ? exportFile() : juce::File();
    announce (f);
    if (f.existsAsFile() && reveal)
        reveal (f);
}

void MidiDragButton::announce (const juce::File& f)
{
    // Success is judged by the file being on disk, the same test the callers use before they drag
    // or reveal it.
    if (onNotice)
        onNotice (f.existsAsFile() ? "MIDI: \"" + f.getFileName() + "\" in " + f.getParentDirectory().getFullPathName()
                                   : juce::String ("DRAG MIDI failed: the file could not be written to ~/Music/Quillmor"));
}
} // namespace qmui

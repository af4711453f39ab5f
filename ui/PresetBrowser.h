#pragma once
#include "plugin/PluginProcessor.h"
#include "plugin/PresetCatalogue.h"
#include "plugin/PresetLibrary.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace qmui
{
// The presets, opened from the header's name: the factory programs and the user's own in one
// list (Factory, then User), narrowed by a text and a style; a click loads one. Below the list:
// "keep riff" (load only the sound), and Save, Save as…, Rename, Delete and Show folder. Names
// are typed, and deletes confirmed, in a row of the panel itself, never in a window of its own
// (hosts place those badly). Message thread only.
class PresetBrowser : public juce::Component, private juce::ListBoxModel
{
public:
    PresetBrowser (QuillmorProcessor&, juce::PropertiesFile& settings, std::string folder = qm::PresetLibrary::defaultFolder());

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    bool keyPressed (const juce::KeyPress&) override;

    // Reads the folder again and shows the preset in use.
    void reload();
    // The editor's tick: follows a preset the host or undo loaded.
    void refresh();
    // The header's "<" and ">": the next preset the filter shows.
    void stepBy (int by);
    // Loads a catalogue item; the status line says why not.
    void loadItem (int item);
    // Save: the user preset in use, in place; anything else asks for a name.
    void save();
    // What the name row and the confirmation do when done (tests call them directly).
    // A name one of the user's presets already has is asked about first (false: asked, not saved);
    // `confirmed` saves another preset of that name.
    bool saveAs (const juce::String& name, bool confirmed = false);
    // The question Save as is waiting on, if any (tests).
    bool askingToSaveAgain() const { return asking == Asking::saveAgain; }
    bool renameSelected (const juce::String& name);
    bool deleteSelected();

    bool keepRiff() const { return keepRiffToggle.getToggleState(); }
    int numRows() const { return (int) rows.size(); }
    // A row as it reads: a group's title, or a preset's name with its style or why it is unreadable.
    juce::String rowText (int row) const;
    int selectedItem() const;
    juce::String status() const { return statusLabel.getText(); }
    const qm::PresetCatalogue& catalogue() const { return entries; }

    std::function<void()> onClose, onLoaded;

    juce::TextEditor searchBox;
    juce::ComboBox styleBox;
    juce::ListBox list;
    juce::ToggleButton keepRiffToggle { "Keep riff" };
    juce::TextButton saveButton { "Save" }, saveAsButton { juce::CharPointer_UTF8 ("Save as\xe2\x80\xa6") }, renameButton { "Rename" },
        deleteButton { "Delete" }, folderButton { "Show folder" }, closeButton { juce::CharPointer_UTF8 ("\xc3\x97") };
    // The row that asks: a name (Save as, Rename) or a confirmation (Delete).
    juce::Label askLabel;
    juce::TextEditor nameBox;
    juce::TextButton askOk { "OK" }, askCancel { "Cancel" };
    juce::Label statusLabel;

private:
    enum class Asking { nothing, saveAs, saveAgain, rename, remove };
    juce::String nameToSaveAgain; // the name asked about
    struct Row
    {
        int item = -1; // -1: a group's title
        juce::String title;
    };

    int getNumRows() override { return (int) rows.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;
    void chooseRow (int row);
public:
    // A right-click on a row: chooses it without loading it, and offers Load, Rename and Delete.
    void showRowMenu (int row);
    bool chooseWithoutLoading (int row); // the choosing part; false on a title or past the end
private:

    void buildFilters();
    void buildActions();
    void buildAskRow();
    void rebuildRows();
    void selectInUse();
    void ask (Asking what, const juce::String& prompt, const juce::String& initial);
    void finishAsking (bool ok);
    void updateButtons();
    void say (const juce::String& text, bool problem = false);

    QuillmorProcessor& processor;
    juce::PropertiesFile& settings;
    qm::PresetLibrary library;
    qm::PresetCatalogue entries;
    std::vector<Row> rows;
    bool listed = false; // the folder was read since the browser was made
    Asking asking = Asking::nothing;
    int lastInUse = -2;
    // Where the preset in use stood before it was deleted: its neighbours, by file or program.
    struct DeletedInUse
    {
        bool open = false;
        std::string beforeFile;
        int beforeProgram = -1;
        std::string afterFile;
        int afterProgram = -1;
    } deletedInUse;
};
} // namespace qmui

/*
 * Lists the factory programs and the user's presets in one filtered list, and loads, saves,
 * renames and deletes them. entries holds the items and the filter; rows maps each line of the
 * list to an item index, or to -1 for a group heading, and is rebuilt whenever the items or the
 * filter change. The processor is the authority on which preset is in use, so the browser looks
 * that preset up in entries each time it needs it. Actions that need a name or a confirmation go
 * through ask, which opens a question row, and finishAsking, which closes it and runs the action.
 * Outcomes are reported in the status line through say.
 */
#include "ui/PresetBrowser.h"
#include "generator/Pattern.h"
#include "plugin/OpenFolder.h"
#include "ui/Palette.h"

namespace qmui
{
namespace
{
    constexpr int kRowHeight = 22;
    const char* const kKeepRiffSetting = "presetKeepRiff";
} // namespace

PresetBrowser::PresetBrowser (QuillmorProcessor& p, juce::PropertiesFile& s, std::string folder)
    : processor (p), settings (s), library (std::move (folder))
{
    entries.setItems ({}); // the factory programs at once; the folder when first needed
    buildFilters();
    buildActions();
    buildAskRow();
    list.setModel (this);
    list.setRowHeight (kRowHeight);
    list.setColour (juce::ListBox::backgroundColourId, kPanel);
    list.setColour (juce::ListBox::outlineColourId, kDim);
    list.setOutlineThickness (1);
    statusLabel.setFont (font (11.0f, false));
    statusLabel.setColour (juce::Label::textColourId, kText);
    for (auto* c : std::initializer_list<juce::Component*> { &searchBox, &styleBox, &closeButton, &list, &keepRiffToggle, &saveButton,
                                                              &saveAsButton, &renameButton, &deleteButton, &folderButton, &statusLabel })
        addAndMakeVisible (c);
    // Needs the list's model set and the style box already on "All styles", since it reads the
    // filters and then has the list ask for its rows.
    rebuildRows();
    setWantsKeyboardFocus (true);
}

void PresetBrowser::buildFilters()
{
    searchBox.setTextToShowWhenEmpty ("Search", kText);
    searchBox.setFont (font (13.0f, false));
    searchBox.setColour (juce::TextEditor::backgroundColourId, kPanel2);
    searchBox.setColour (juce::TextEditor::outlineColourId, kDim);
    searchBox.setColour (juce::TextEditor::textColourId, kInk);
    searchBox.onTextChange = [this] { rebuildRows(); };
    // The text editor handles Escape itself while it has the focus, so closing is wired here as
    // well as in keyPressed.
    searchBox.onEscapeKey = [this] {
        if (onClose)
            onClose();
    };
    searchBox.setTooltip ("Shows the presets whose name holds this text");

    styleBox.addItem ("All styles", 1);
    // IDs are the style plus 2, as 0 means no selection and 1 is "All styles". rebuildRows
    // subtracts 2 again: style 3 has ID 5 and comes back as 3, while "All styles" comes back as
    // -1.
    for (int i = 0; i < qm::kNumStyles; ++i)
        styleBox.addItem (qm::styleNames()[i], i + 2);
    styleBox.setSelectedId (1, juce::dontSendNotification);
    styleBox.onChange = [this] { rebuildRows(); };
    styleBox.setTooltip ("Shows the presets of one style");

    closeButton.setTooltip ("Close the presets");
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
}

void PresetBrowser::buildActions()
{
    keepRiffToggle.setToggleState (settings.getBoolValue (kKeepRiffSetting, false), juce::dontSendNotification);
    keepRiffToggle.setColour (juce::ToggleButton::tickColourId, kLime);
    keepRiffToggle.setColour (juce::ToggleButton::textColourId, kInk);
    keepRiffToggle.setTooltip ("On: a preset sets only the sound; the riff, its seed, slots and locks stay");
    keepRiffToggle.onClick = [this] { settings.setValue (kKeepRiffSetting, keepRiffToggle.getToggleState()); };

    saveButton.setTooltip ("Keep the sound in the preset in use (a factory program asks for a new name)");
    saveButton.onClick = [this] { save(); };
    saveAsButton.setTooltip ("Keep the sound as a new preset of your own");
    saveAsButton.onClick = [this] { ask (Asking::saveAs, "Name:", juce::String (processor.presetInUse().name)); };
    renameButton.setTooltip ("Give the chosen preset of your own a new name");
    // A heading or an empty selection gives -1 and opens no question. showRowMenu calls this
    // handler and the delete one directly, so both must stay assigned.
    renameButton.onClick = [this] {
        if (const int item = selectedItem(); item >= 0)
            ask (Asking::rename, "New name:", juce::String (entries.items()[(size_t) item].name));
    };
    deleteButton.setTooltip ("Delete the chosen preset of your own");
    deleteButton.onClick = [this] {
        if (const int item = selectedItem(); item >= 0)
            ask (Asking::remove, "Delete \"" + juce::String (entries.items()[(size_t) item].name) + "\"?", {});
    };
    folderButton.setTooltip (juce::String ("Open the folder of your presets: ") + library.folder());
    folderButton.onClick = [this] {
        if (library.folder().empty())
            say (qm::PresetLibrary::kNoFolder, true);
        else if (! juce::File (library.folder()).createDirectory() || ! qm::openFolder (library.folder()))
            say ("Could not open " + juce::String (library.folder()), true);
    };
}

void PresetBrowser::buildAskRow()
{
    askLabel.setFont (font (12.0f, true));
    askLabel.setColour (juce::Label::textColourId, kInk);
    nameBox.setFont (font (13.0f, false));
    nameBox.setColour (juce::TextEditor::backgroundColourId, kPanel2);
    nameBox.setColour (juce::TextEditor::outlineColourId, kLime);
    nameBox.setColour (juce::TextEditor::textColourId, kInk);
    nameBox.onReturnKey = [this] { finishAsking (true); };
    nameBox.onEscapeKey = [this] { finishAsking (false); };
    askOk.onClick = [this] { finishAsking (true); };
    askCancel.onClick = [this] { finishAsking (false); };
    askCancel.setTooltip ("Leave it as it is");
    askOk.setTooltip ("Save the sound under this name");
    askOk.setColour (juce::TextButton::buttonColourId, kDim);
    // Added without being shown: ask makes them visible and finishAsking hides them again.
    for (auto* c : std::initializer_list<juce::Component*> { &askLabel, &nameBox, &askOk, &askCancel })
        addChildComponent (c);
}

void PresetBrowser::resized()
{
    auto r = getLocalBounds().reduced (10);
    auto top = r.removeFromTop (28);
    top.removeFromLeft (80); // the title, painted
    closeButton.setBounds (top.removeFromRight (28));
    top.removeFromRight (8);
    styleBox.setBounds (top.removeFromRight (150));
    top.removeFromRight (8);
    searchBox.setBounds (top);
    r.removeFromTop (8);

    statusLabel.setBounds (r.removeFromBottom (18));
    r.removeFromBottom (4);
    auto buttons = r.removeFromBottom (28);
    // Five buttons with four gaps between them: 524 pixels give (524 - 24) / 5 = 100 each.
    const int gap = 6, w = (buttons.getWidth() - 4 * gap) / 5;
    for (auto* b : { &saveButton, &saveAsButton, &renameButton, &deleteButton, &folderButton })
    {
        b->setBounds (buttons.removeFromLeft (w));
        buttons.removeFromLeft (gap);
    }
    r.removeFromBottom (6);
    auto ask = r.removeFromBottom (28);
    keepRiffToggle.setBounds (ask); // the name row takes its place while it asks
    // The split of this row depends on asking, so ask and finishAsking call resized after changing
    // it.
    askLabel.setBounds (ask.removeFromLeft (asking == Asking::remove ? 300 : 80));
    askCancel.setBounds (ask.removeFromRight (70));
    ask.removeFromRight (6);
    askOk.setBounds (ask.removeFromRight (asking == Asking::remove ? 70 : 50));
    ask.removeFromRight (6);
    nameBox.setBounds (ask);
    r.removeFromBottom (6);
    list.setBounds (r);
}

void PresetBrowser::paint (juce::Graphics& g)
{
    g.setColour (kBg.withAlpha (0.97f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    g.setColour (kLime);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 8.0f, 1.0f);
    g.setFont (font (14.0f, true));
    g.drawText ("PRESETS", juce::Rectangle<int> (12, 10, 80, 28), juce::Justification::centredLeft);
}

// The folder is read again each time the browser is shown, which picks up files changed meanwhile.
// Hiding it cancels an open question, so none is waiting when it comes back.
void PresetBrowser::visibilityChanged()
{
    if (isVisible())
    {
        reload();
        searchBox.grabKeyboardFocus();
    }
    else
        finishAsking (false);
}

bool PresetBrowser::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        // The first Escape only cancels an open question; the next one closes the browser.
        if (asking != Asking::nothing)
            finishAsking (false);
        else if (onClose)
            onClose();
        return true;
    }
    return false;
}

// Replaces the items, so an item index taken before this call may mean another preset after it.
// Code that needs a preset across a reload keeps its file or a copy of its entry.
void PresetBrowser::reload()
{
    entries.setItems (library.list());
    listed = true;
    rebuildRows();
}

// Turns the filtered items into rows with headings; it relies on factory items coming before user
// ones. With items 0 and 1 from the factory, no user presets and no filter, the rows are FACTORY,
// 0, 1, USER. With a search that only user item 7 matches, they are USER, 7.
void PresetBrowser::rebuildRows()
{
    entries.setFilter (styleBox.getSelectedId() - 2, searchBox.getText().toStdString());
    rows.clear();
    // Unfiltered, both groups show where presets go; narrowed, a group shows only with a match.
    const bool narrowed = styleBox.getSelectedId() != 1 || searchBox.getText().isNotEmpty();
    bool factoryTitle = false, userTitle = false;
    for (const int item : entries.shown())
    {
        const bool user = entries.items()[(size_t) item].user;
        if (! user && ! factoryTitle)
            rows.push_back ({ -1, "FACTORY" });
        factoryTitle = factoryTitle || ! user;
        if (user && ! userTitle)
        {
            if (! factoryTitle && ! narrowed)
                rows.push_back ({ -1, "FACTORY" });
            // Marks the factory heading as dealt with; otherwise an unfiltered list holding only
            // user presets would get a second one after them.
            factoryTitle = true;
            rows.push_back ({ -1, "USER" });
            userTitle = true;
        }
        rows.push_back ({ item, {} });
    }
    if (! factoryTitle && ! narrowed)
        rows.push_back ({ -1, "FACTORY" });
    if (! userTitle && ! narrowed)
        rows.push_back ({ -1, "USER" });
    list.updateContent();
    // The same item may now sit on another row, so the remembered one is dropped. -2 is neither an
    // item index nor the -1 used for no item, which keeps selectInUse from returning early.
    lastInUse = -2;
    selectInUse();
    list.repaint();
}

// Moves the selection to the preset in use, but only when that preset has changed since the last
// call. This lets refresh run repeatedly without undoing a row chosen by right-click. If the
// filter hides the preset in use, nothing is selected.
void PresetBrowser::selectInUse()
{
    const auto inUse = processor.presetInUse();
    const int item = entries.find (inUse.user, inUse.program, inUse.name, inUse.file);
    if (item == lastInUse)
        return;
    lastInUse = item;
    for (int row = 0; row < (int) rows.size(); ++row)
        if (rows[(size_t) row].item == item && item >= 0)
        {
            // The first true keeps the list from scrolling to the row; the second clears the other
            // selections.
            list.selectRow (row, true, true);
            updateButtons();
            return;
        }
    list.deselectAllRows();
    updateButtons();
}

void PresetBrowser::refresh()
{
    if (isVisible())
        selectInUse();
}

int PresetBrowser::selectedItem() const
{
    const int row = list.getSelectedRow();
    // A heading carries item -1, so it reads the same as no selection.
    return row >= 0 && row < (int) rows.size() ? rows[(size_t) row].item : -1;
}

void PresetBrowser::updateButtons()
{
    const int item = selectedItem();
    const bool own = item >= 0 && entries.items()[(size_t) item].user;
    // Renaming rewrites the name inside the preset's state, so it needs a file that can be read;
    // deleting does not.
    renameButton.setEnabled (own && entries.items()[(size_t) item].loadable());
    deleteButton.setEnabled (own);
}

// Gives a row as one line of text: the title for a heading, the reason for an unreadable preset,
// otherwise the name with its style in brackets when the style is known.
juce::String PresetBrowser::rowText (int row) const
{
    if (row < 0 || row >= (int) rows.size())
        return {};
    const auto& r = rows[(size_t) row];
    if (r.item < 0)
        return r.title;
    const auto& item = entries.items()[(size_t) r.item];
    juce::String text (item.name);
    if (! item.loadable())
        return text + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 unreadable: ")) + juce::String (item.problem);
    if (item.style >= 0 && item.style < qm::kNumStyles)
        text << "  (" << qm::styleNames()[item.style] << ")";
    return text;
}

void PresetBrowser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) rows.size())
        return;
    const auto& r = rows[(size_t) row];
    if (r.item < 0)
    {
        g.setColour (kText);
        g.setFont (font (11.0f, true));
        g.drawText (r.title, 8, 0, width - 16, height, juce::Justification::bottomLeft);
        return;
    }
    const auto& item = entries.items()[(size_t) r.item];
    // Selected and in use are shown separately: the bar marks the selected row, and bold lime text
    // marks the preset in use. They differ after a right-click on another row.
    if (selected)
    {
        g.setColour (kPanel2);
        g.fillRect (0, 0, width, height);
        g.setColour (kLime);
        g.fillRect (0, 2, 3, height - 4);
    }
    const auto inUse = processor.presetInUse();
    const bool current = r.item == entries.find (inUse.user, inUse.program, inUse.name, inUse.file);
    g.setFont (font (13.0f, current));
    g.setColour (! item.loadable() ? kText.withAlpha (0.6f) : (current ? kLime : kInk));
    juce::String name (item.name);
    if (current && inUse.edited)
        name << " *";
    const int styleW = 120;
    // The name ends where the style column begins: at a width of 400 it runs from 16 to 272 and
    // the style from 272 to 392.
    g.drawText (name, 16, 0, width - styleW - 24, height, juce::Justification::centredLeft, true);
    g.setFont (font (11.0f, false));
    if (! item.loadable())
    {
        g.setColour (kPink);
        g.drawText ("unreadable: " + juce::String (item.problem), width - 260, 0, 252, height, juce::Justification::centredRight, true);
    }
    else if (item.style >= 0 && item.style < qm::kNumStyles)
    {
        g.setColour (styleColour (item.style));
        g.drawText (qm::styleNames()[item.style], width - styleW - 8, 0, styleW, height, juce::Justification::centredRight, true);
    }
}

void PresetBrowser::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        showRowMenu (row);
    else
        chooseRow (row);
}

// Returns false for a heading or a row out of range and leaves the selection as it was.
bool PresetBrowser::chooseWithoutLoading (int row)
{
    if (row < 0 || row >= (int) rows.size() || rows[(size_t) row].item < 0)
        return false;
    list.selectRow (row, true, true);
    updateButtons();
    return true;
}

void PresetBrowser::showRowMenu (int row)
{
    // A right-click chooses a preset without loading it, so that one can be renamed or deleted
    // while another sound plays on.
    if (! chooseWithoutLoading (row))
        return;
    const auto& entry = entries.items()[(size_t) rows[(size_t) row].item];
    juce::PopupMenu m;
    m.setLookAndFeel (&getLookAndFeel());
    m.addItem (1, "Load", entry.loadable());
    m.addItem (2, juce::CharPointer_UTF8 ("Rename\xe2\x80\xa6"), entry.user && entry.loadable());
    m.addItem (3, juce::CharPointer_UTF8 ("Delete\xe2\x80\xa6"), entry.user);
    // The menu answers later, when the browser may already be gone; the SafePointer is then null.
    // A dismissed menu answers 0, which matches none of the choices.
    juce::Component::SafePointer<PresetBrowser> safe (this);
    m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&list), [safe, row] (int chosen) {
        if (safe == nullptr)
            return;
        if (chosen == 1)
            safe->chooseRow (row);
        else if (chosen == 2)
            safe->renameButton.onClick();
        else if (chosen == 3)
            safe->deleteButton.onClick();
    });
}

void PresetBrowser::returnKeyPressed (int row) { chooseRow (row); }

// Shared by a click, the Return key and the menu's "Load". Headings and rows out of range load
// nothing.
void PresetBrowser::chooseRow (int row)
{
    updateButtons();
    if (row >= 0 && row < (int) rows.size() && rows[(size_t) row].item >= 0)
        loadItem (rows[(size_t) row].item);
}

// Loads a factory program by its number, or a user preset by reading its file and handing the
// state to the processor. An empty why means success so far, so the processor is reached only
// after a good read. On failure the method returns before the selection, the remembered deletion
// or onLoaded is touched.
void PresetBrowser::loadItem (int item)
{
    if (item < 0 || item >= (int) entries.items().size())
        return;
    const auto& entry = entries.items()[(size_t) item];
    if (! entry.user)
        processor.loadProgram (entry.program, keepRiff());
    else
    {
        juce::MemoryBlock state;
        auto why = entry.loadable() ? library.read (entry.file, state) : entry.problem;
        if (why.empty())
            why = processor.loadPreset (state, keepRiff(), entry.file);
        if (! why.empty())
        {
            say ("\"" + juce::String (entry.name) + "\" cannot be loaded: " + juce::String (why), true);
            return;
        }
    }
    say ("Loaded \"" + juce::String (entry.name) + "\"" + (keepRiff() ? " (the riff kept)" : ""));
    // Another preset is in use now, so the place of a deleted one no longer matters to stepBy.
    deletedInUse = {};
    // Forces the selection back even when the same preset is loaded again, as a right-click may
    // have moved it elsewhere.
    lastInUse = -2;
    selectInUse();
    list.repaint();
    if (onLoaded)
        onLoaded();
}

void PresetBrowser::stepBy (int by)
{
    // Until the first reload, entries holds only the factory programs.
    if (! listed)
        reload();
    const auto inUse = processor.presetInUse();
    const int from = entries.find (inUse.user, inUse.program, inUse.name, inUse.file);
    int next = -1;
    if (from < 0 && deletedInUse.open && inUse.user && inUse.file.empty())
    {
        // The preset in use was deleted: on from where it stood.
        const auto& file = by > 0 ? deletedInUse.afterFile : deletedInUse.beforeFile;
        const int program = by > 0 ? deletedInUse.afterProgram : deletedInUse.beforeProgram;
        // A neighbour was remembered by file if it is a user preset and by program number if it is
        // a factory one, because the reload after a deletion renumbers the items. With A, B and C
        // in the list and B deleted, ">" loads C and "<" loads A.
        next = file.empty() ? entries.find (false, program, {}, {}) : entries.find (true, 0, {}, file);
    }
    // Covers the ordinary step, and also a remembered neighbour that is not found.
    if (next < 0)
        next = entries.step (from, by);
    if (next >= 0)
        loadItem (next);
}

void PresetBrowser::save()
{
    if (! listed)
        reload();
    const auto inUse = processor.presetInUse();
    // A factory program, or a user preset that is not in the list, has nothing to overwrite and
    // goes on to ask for a name.
    const int item = inUse.user ? entries.find (true, 0, inUse.name, inUse.file) : -1;
    if (item < 0)
    {
        ask (Asking::saveAs, "Name:", juce::String (inUse.name));
        return;
    }
    const auto file = entries.items()[(size_t) item].file;
    if (const auto why = library.overwrite (file, processor.presetState (inUse.name)); ! why.empty())
    {
        say ("Not saved: " + juce::String (why), true);
        return;
    }
    // The processor is told only once the file is written, so a failed save leaves its record of
    // the preset in use alone.
    processor.presetSaved (inUse.name, file);
    say ("Saved \"" + juce::String (inUse.name) + "\"");
    reload();
}

// Saves under a new name and returns whether a file was written. False can also mean that a
// question was opened: if the name exists, the name is kept in nameToSaveAgain, and finishAsking
// calls here again with confirmed set, which skips the check.
bool PresetBrowser::saveAs (const juce::String& typed, bool confirmed)
{
    // Only what a state can hold: a pasted control character is dropped, not saved and lost.
    const auto name = qm::PresetLibrary::cleanName (typed.toStdString());
    if (name.empty())
    {
        say ("A preset needs a name", true);
        return false;
    }
    // Compares with the folder as it is now, not with entries, which may be older. Unreadable
    // files do not count as holding the name.
    if (! confirmed)
        for (const auto& e : library.list())
            if (e.loadable() && e.name == name)
            {
                // Two presets of one name can only be told apart by their files: asked first.
                nameToSaveAgain = juce::String::fromUTF8 (name.c_str());
                ask (Asking::saveAgain, "\"" + nameToSaveAgain + "\" exists. Save another?", {});
                return false;
            }
    std::string file;
    if (const auto why = library.saveNew (name, processor.presetState (name), file); ! why.empty())
    {
        say ("Not saved: " + juce::String (why), true);
        return false;
    }
    processor.presetSaved (name, file);
    say ("Saved \"" + juce::String (name) + "\" in " + juce::String (library.folder()));
    reload();
    return true;
}

bool PresetBrowser::renameSelected (const juce::String& typed)
{
    const int item = selectedItem();
    const auto name = qm::PresetLibrary::cleanName (typed.toStdString());
    if (item < 0 || ! entries.items()[(size_t) item].user || name.empty())
        return false;
    // A copy, so the old file name stays at hand whatever happens to the list.
    const auto entry = entries.items()[(size_t) item];
    juce::MemoryBlock state, renamed;
    // Three steps in a chain: read the state, put the new name into it, then rename the file with
    // that state. Each runs only if why is still empty, so the file is not renamed unless its new
    // contents are ready.
    auto why = library.read (entry.file, state);
    if (why.empty() && ! qm::PresetLibrary::withName (state, name, renamed))
        why = "the file is not a preset";
    std::string newFile;
    if (why.empty())
        why = library.rename (entry.file, name, renamed, newFile);
    if (! why.empty())
    {
        say ("Not renamed: " + juce::String (why), true);
        return false;
    }
    const auto inUse = processor.presetInUse();
    // entries still holds the old name and file here, as the processor does, so the two can be
    // matched. This has to come before reload.
    if (inUse.user && entries.find (true, 0, inUse.name, inUse.file) == item)
        processor.presetRenamed (name, newFile);
    say ("Renamed to \"" + juce::String (name) + "\"");
    reload();
    return true;
}

bool PresetBrowser::deleteSelected()
{
    const int item = selectedItem();
    if (item < 0 || ! entries.items()[(size_t) item].user)
        return false;
    const auto entry = entries.items()[(size_t) item];
    const auto inUse = processor.presetInUse();
    // Worked out before the file is removed and the processor told, while both still know the
    // preset.
    const bool wasInUse = inUse.user && entries.find (true, 0, inUse.name, inUse.file) == item;
    // Where "<" and ">" go from once it is gone: the presets shown before and after it.
    const int before = entries.step (item, -1), after = entries.step (item, 1);
    // Together these two describe a neighbour: a user preset gives its file and -1, factory
    // program 4 gives an empty file and 4, and no neighbour gives an empty file and -1.
    const auto fileOf = [this] (int i) { return i >= 0 && entries.items()[(size_t) i].user ? entries.items()[(size_t) i].file : std::string(); };
    const auto programOf = [this] (int i) { return i >= 0 && ! entries.items()[(size_t) i].user ? entries.items()[(size_t) i].program : -1; };
    if (const auto why = library.remove (entry.file); ! why.empty())
    {
        say ("Not deleted: " + juce::String (why), true);
        return false;
    }
    if (wasInUse)
    {
        processor.presetDeleted(); // the sound stays, no longer saved
        // Kept only when the deleted preset was in use. Deleting another one leaves the preset in
        // use in the list, and stepBy can start from it.
        deletedInUse = { true, fileOf (before), programOf (before), fileOf (after), programOf (after) };
    }
    say ("Deleted \"" + juce::String (entry.name) + "\"" + (wasInUse ? ": the sound stays, not saved" : ""));
    reload();
    return true;
}

// Opens the question row in place of the toggle. asking must be set before resized, which reads
// it. The answer comes later through finishAsking, so callers return straight after this.
void PresetBrowser::ask (Asking what, const juce::String& prompt, const juce::String& initial)
{
    asking = what;
    askLabel.setText (prompt, juce::dontSendNotification);
    askOk.setButtonText (what == Asking::remove ? "Delete" : (what == Asking::saveAgain ? "Save another" : "OK"));
    askOk.setTooltip (what == Asking::remove ? "Delete the preset's file" : "Save the sound under this name");
    keepRiffToggle.setVisible (false);
    for (auto* c : std::initializer_list<juce::Component*> { &askLabel, &askOk, &askCancel })
        c->setVisible (true);
    const bool confirming = what == Asking::remove || what == Asking::saveAgain;
    nameBox.setVisible (! confirming);
    resized();
    // With the focus on Cancel, pressing Return leaves things as they are instead of confirming.
    if (confirming)
        askCancel.grabKeyboardFocus();
    else
    {
        nameBox.setText (initial, false);
        nameBox.selectAll();
        nameBox.grabKeyboardFocus();
    }
}

void PresetBrowser::finishAsking (bool ok)
{
    // Cleared before the action runs, because saveAs may call ask again for a name that exists.
    // Clearing it afterwards would wipe out that new question; for the same reason the row is
    // hidden first.
    const auto what = std::exchange (asking, Asking::nothing);
    for (auto* c : std::initializer_list<juce::Component*> { &askLabel, &nameBox, &askOk, &askCancel })
        c->setVisible (false);
    keepRiffToggle.setVisible (true);
    resized();
    if (! ok || what == Asking::nothing)
        return;
    // The name box is hidden by now but still holds what was typed.
    if (what == Asking::saveAs)
        saveAs (nameBox.getText());
    else if (what == Asking::saveAgain)
        saveAs (nameToSaveAgain, true);
    else if (what == Asking::rename)
        renameSelected (nameBox.getText());
    else
        deleteSelected();
}

// Replaces the previous message. reload does not touch the status line, so a message given just
// before it stays readable.
void PresetBrowser::say (const juce::String& text, bool problem)
{
    statusLabel.setColour (juce::Label::textColourId, problem ? kPink : kText);
    statusLabel.setText (text, juce::dontSendNotification);
}
} // namespace qmui

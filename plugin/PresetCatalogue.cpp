/*
 * Keeps one list holding the factory programs followed by the user presets, and a second list of
 * indices into it for what passes the filter. New items and a new filter both rebuild the index
 * list, so an index holds until the next setItems(). find() searches the whole list, while step()
 * moves through the filtered one.
 */
#include "plugin/PresetCatalogue.h"
#include "plugin/FactoryPresets.h"
#include "plugin/Parameters.h"
#include <algorithm>
#include <cstring>

namespace qm
{
void PresetCatalogue::setItems (const std::vector<PresetEntry>& user)
{
    all.clear();
    const auto& factory = presets();
    for (size_t i = 0; i < factory.size(); ++i)
    {
        CatalogueItem item;
        item.program = (int) i;
        item.name = factory[i].name;
        item.style = 0; // the style's default
        for (const auto& [id, value] : factory[i].values)
            if (std::strcmp (id, ID::style) == 0)
                item.style = (int) value;
        all.push_back (std::move (item));
    }
    factoryCount = (int) all.size();
    for (const auto& e : user)
    {
        CatalogueItem item;
        item.user = true;
        item.name = e.name;
        item.file = e.file;
        item.style = e.style;
        item.problem = e.problem;
        all.push_back (std::move (item));
    }
    // The old indices refer to the list just replaced, so the stored filter has to run again here.
    applyFilter();
}

void PresetCatalogue::setFilter (int style, const std::string& text)
{
    styleFilter = style;
    textFilter = text;
    applyFilter();
}

void PresetCatalogue::applyFilter()
{
    visible.clear();
    const juce::String text = juce::String (textFilter).trim();
    for (int i = 0; i < (int) all.size(); ++i)
    {
        const auto& item = all[(size_t) i];
        if (styleFilter >= 0 && item.style != styleFilter)
            continue;
        if (text.isNotEmpty() && ! juce::String (item.name).containsIgnoreCase (text))
            continue;
        visible.push_back (i);
    }
}

int PresetCatalogue::find (bool user, int program, const std::string& name, const std::string& file) const
{
    if (! user)
        return program >= 0 && program < factoryCount ? program : -1;
    int byName = -1;
    for (int i = factoryCount; i < (int) all.size(); ++i)
    {
        const auto& item = all[(size_t) i];
        // A file match wins at once, loadable or not; the first loadable name match waits in case
        // a later item has the file.
        if (! file.empty() && item.file == file)
            return i;
        if (byName < 0 && item.loadable() && item.name == name)
            byName = i;
    }
    return byName;
}

int PresetCatalogue::step (int from, int by) const
{
    const int n = (int) visible.size();
    if (n == 0)
        return -1;
    const auto at = std::find (visible.begin(), visible.end(), from);
    int pos = at == visible.end() ? (by > 0 ? -1 : n) : (int) (at - visible.begin());
    for (int tries = 0; tries < n; ++tries)
    {
        // Adding n keeps a step back from 0 in range: with three items, -1 becomes 2. The n-th try
        // lands on the start again, so a lone loadable item returns itself.
        pos = ((pos + (by > 0 ? 1 : -1)) % n + n) % n;
        if (all[(size_t) visible[(size_t) pos]].loadable())
            return visible[(size_t) pos];
    }
    return -1;
}
} // namespace qm

#pragma once
// What the preset browser lists: the factory programs, then the user's own presets, narrowed by
// the style they use and by a text in their name. `<` and `>` step through what is shown.
#include "plugin/PresetLibrary.h"
#include <string>
#include <vector>

namespace qm
{
struct CatalogueItem
{
    bool user = false;
    int program = -1; // a factory program's index
    std::string name;
    std::string file;    // a user preset's file
    int style = -1;      // -1 unknown
    std::string problem; // why a user preset cannot be loaded; empty when it can
    bool loadable() const { return problem.empty(); }
};

class PresetCatalogue
{
public:
    // The factory programs (in the host's order, each with its style) and the user's presets.
    void setItems (const std::vector<PresetEntry>& user);
    // A style (-1: any) and a text to find in the name, ignoring case (empty: any).
    void setFilter (int style, const std::string& text);

    const std::vector<CatalogueItem>& items() const { return all; }
    // The items the filter lets through, as indices into items(): factory first, then user.
    const std::vector<int>& shown() const { return visible; }
    int numFactory() const { return factoryCount; }

    // The item of a factory program or of a user preset (by its file, else by its name); -1 when
    // there is none.
    int find (bool user, int program, const std::string& name, const std::string& file) const;
    // The next loadable item shown after `from` (by 1) or before it (by -1), wrapping round;
    // from a hidden item or none (-1), the first or last one shown. -1 when none can be loaded.
    int step (int from, int by) const;

private:
    std::vector<CatalogueItem> all;
    std::vector<int> visible;
    int factoryCount = 0;
    int styleFilter = -1;
    std::string textFilter;
    void applyFilter();
};
} // namespace qm

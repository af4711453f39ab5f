#pragma once
// What the LV2 benchmarks hosted on lilv share: a host's URID map, and a console reporter that
// keeps each benchmark's rounds ("NAME/roundN") of one counter, for the median of them.
#include <benchmark/benchmark.h>
#include <lv2/urid/urid.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace lv2bench
{
// Every URI the plug-in or the benchmark maps, by number; mapped outside the timed part.
inline std::vector<std::string>& mappedUris()
{
    static std::vector<std::string> uris;
    return uris;
}

inline LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    auto& uris = mappedUris();
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return (LV2_URID) (i + 1);
    uris.emplace_back (uri);
    return (LV2_URID) uris.size();
}

class RoundsReporter : public benchmark::ConsoleReporter
{
public:
    explicit RoundsReporter (std::string counterName) : counter (std::move (counterName)) {}

    // The counter's value in each round, by the benchmark's name without "/roundN".
    std::map<std::string, std::vector<double>> rounds;

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& r : runs)
            if (auto c = r.counters.find (counter); c != r.counters.end() && ! r.error_occurred)
                rounds[r.run_name.function_name.substr (0, r.run_name.function_name.find ("/round"))].push_back (c->second.value);
    }

    static double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : (v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]));
    }

private:
    std::string counter;
};
} // namespace lv2bench

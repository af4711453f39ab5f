#pragma once
#include "cli/CliOptions.h"
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli
{
// What `quillmor render` was asked for.
struct RenderArgs
{
    RiffOptions riff;
    std::optional<int> program;
    std::vector<std::pair<std::string, double>> sets;
    double tempo = 120.0;
    int loops = 2;
    double rate = 48000.0;
    int block = 512;
    bool hold = false;
    std::optional<int> root;
    std::string out, mid, statePath, saveState;
    std::string preset; // a factory program's or a user preset's name
    bool floatWav = false;
    std::optional<double> tail; // seconds after the riff; unset: until the output is silent
    std::optional<int> quality; // 0 Standard, 1 HQ, 2 Ultra; unset: the state's (Standard without one)
};

int parseProgram (const std::string& s); // a factory program's name or index
// The render command's options; a usage error names what is wrong.
RenderArgs parseRenderArgs (const std::vector<std::string>& args);

// `quillmor render`: renders riffs through the real processor with a simulated play head.
int runRender (const std::vector<std::string>& args);

// One render, with the framework already initialised (any thread; each call has a processor of
// its own). Returns 0, or 1 with the reason in `error`. The summary line goes to `summary`
// (nothing when null).
int renderWith (const RenderArgs& args, std::FILE* summary, std::string& error);
} // namespace cli

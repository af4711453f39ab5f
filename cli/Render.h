#pragma once
#include "cli/CliOptions.h"
#include <string>
#include <vector>

namespace cli
{
// `quillmor render`: renders riffs through the real processor with a simulated play head.
int runRender (const std::vector<std::string>& args);
} // namespace cli

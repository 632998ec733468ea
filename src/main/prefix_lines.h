// The lines the window adds after its designed start-up lines where the game
// runs under Wine: which prefix was taken, or where the search looked and
// how a player chooses one. All their wording is here.
#pragma once

#include <string>
#include <vector>

#include "platform/services.h"

// No lines where there are no prefixes.
std::vector<std::string> PrefixLines(const platform::PrefixReport& report);

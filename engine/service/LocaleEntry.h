#pragma once

#include <string>

// One server country the service offers: its locale code (e.g. "de_DE") and the label shown.
struct LocaleEntry
{
    std::string locale;
    std::string label;
};

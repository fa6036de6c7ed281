// Small helpers shared by the records and the text formats.
#pragma once

#include <string>

namespace Util {

// Parses text as strtoul does with base 0 (0x hexadecimal, 0 octal, else decimal; leading white
// space and one sign accepted). Returns false, leaving *value untouched, for a null text or
// when anything is left over. Values above the 32-bit range saturate; "-1" gives 4294967295.
bool stringToUINT(const char *text, unsigned int *value);

// The key of a component in the registries: project, name and type concatenated as they are.
std::string generateComponentID(const std::string &project, const std::string &name,
                                const std::string &type);

} // namespace Util

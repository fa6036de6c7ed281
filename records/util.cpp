// Small helpers shared by the records and the text formats.
#include "util.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Util {

namespace {

bool startsWithMinus(const char *text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return *text == '-';
}

// strtoul on a 64-bit unsigned long, narrowed to what a 32-bit strtoul returns: a magnitude
// beyond 32 bits saturates, and a negative number wraps modulo 2^32.
unsigned int narrowAs32Bit(unsigned long parsed, bool negative, bool outOfRange)
{
    if (outOfRange)
        return UINT_MAX;
    const unsigned long magnitude = negative ? 0UL - parsed : parsed;
    if (magnitude > UINT_MAX)
        return UINT_MAX;
    const auto narrowed = static_cast<unsigned int>(magnitude);
    return negative ? 0U - narrowed : narrowed;
}

} // namespace

bool stringToUINT(const char *text, unsigned int *value)
{
    if (!text)
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, 0);
    const bool outOfRange = errno == ERANGE;
    if (*end != '\0')
        return false;
    *value = narrowAs32Bit(parsed, startsWithMinus(text), outOfRange);
    return true;
}

std::string generateComponentID(const std::string &project, const std::string &name,
                                const std::string &type)
{
    return project + name + type;
}

} // namespace Util

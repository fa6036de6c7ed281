// A file paired with the directory it belongs in.
#include "pathinstruction.h"

PathInstruction::PathInstruction(const std::string &file, const std::string &path)
    : file(file)
    , path(path)
{
}

// A file name paired with a directory and what to do with the file.
#pragma once

#include <string>

class FileInstruction
{
public:
    enum type_e { Add, Remove };

    FileInstruction(type_e type, const std::string &filename, const std::string &path);

    type_e getType() { return type; }
    std::string &getFilename() { return filename; }
    std::string &getPath() { return path; }

private:
    type_e type;
    std::string filename;
    std::string path;
};

// The one rule by which the records' 8-bit texts become Qt text: they hold UTF-8, as the update
// check stores every text of the server's reply, so every reader decodes UTF-8. The records
// themselves, and the components file and update query written from them, keep their bytes.
#pragma once

#include <QString>

#include <string>

class RecordText
{
public:
    // The text of a record field; embedded NUL bytes are kept.
    [[nodiscard]] static QString of(const std::string &bytes);
};

// The records' texts as Qt text.
#include "recordtext.h"

QString RecordText::of(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

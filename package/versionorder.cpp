// Dotted version order with numeric parts and pre-release suffixes.
#include "versionorder.h"

#include <QStringList>

namespace {

struct Part
{
    bool hasNumber = false;
    QString digits; // without leading zeros
    QString suffix;
};

Part splitPart(const QString &text)
{
    int digitCount = 0;
    while (digitCount < text.size() && text.at(digitCount) >= '0' && text.at(digitCount) <= '9')
        ++digitCount;
    Part part;
    part.hasNumber = digitCount > 0;
    int firstSignificant = 0;
    while (firstSignificant < digitCount - 1 && text.at(firstSignificant) == '0')
        ++firstSignificant;
    part.digits = text.mid(firstSignificant, digitCount - firstSignificant);
    part.suffix = text.mid(digitCount);
    return part;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

int compareParts(const Part &a, const Part &b)
{
    if (a.hasNumber != b.hasNumber)
        return a.hasNumber ? 1 : -1;
    if (a.digits.size() != b.digits.size())
        return a.digits.size() < b.digits.size() ? -1 : 1;
    if (const int byValue = a.digits.compare(b.digits))
        return sign(byValue);
    if (a.suffix.isEmpty() != b.suffix.isEmpty())
        return a.suffix.isEmpty() ? 1 : -1;
    return sign(a.suffix.compare(b.suffix));
}

} // namespace

namespace VersionOrder {

int compare(const QString &a, const QString &b)
{
    const QStringList partsA = a.trimmed().split('.');
    const QStringList partsB = b.trimmed().split('.');
    const qsizetype count = std::max(partsA.size(), partsB.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString textA = i < partsA.size() ? partsA.at(i) : QStringLiteral("0");
        const QString textB = i < partsB.size() ? partsB.at(i) : QStringLiteral("0");
        if (const int order = compareParts(splitPart(textA), splitPart(textB)))
            return order;
    }
    return 0;
}

} // namespace VersionOrder

// Name rules of update packages.
#include "packagenames.h"

#include "packagefilenames.h"

#include <QList>
#include <QStringDecoder>

namespace {

bool isPrintableAscii(char c)
{
    // The range is 0x20 to 0x7e, so the blank counts as printable. This is why identityProblem
    // tests for blanks at the ends separately.
    return c >= 0x20 && c < 0x7f;
}

bool isControl(char c)
{
    // The uchar cast keeps bytes of 0x80 and above from counting as controls; as a signed char
    // they would be negative. DEL (0x7f) is added explicitly.
    return uchar(c) < 0x20 || c == 0x7f;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // The decoded text is discarded and only hasError matters. With Stateless, a sequence cut off
    // at the end also counts as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QString componentProblem(const QByteArray &component)
{
    if (component.isEmpty())
        return QStringLiteral("an empty path component");
    // Splitting "a//b" or "a/" on "/" yields an empty component, so doubled and trailing slashes
    // are refused here.
    if (component == "." || component == "..")
        return QStringLiteral("a path component \"%1\"").arg(QString::fromLatin1(component));
    return {};
}

} // namespace

namespace PackageNames {

QString identityProblem(const QString &what, const QString &value)
{
    if (value.isEmpty())
        return QStringLiteral("the %1 must not be empty").arg(what);
    if (value == "." || value == ".." || value.contains('/'))
        return QStringLiteral("the %1 must not be \".\" or \"..\" nor hold \"/\"").arg(what);
    const QByteArray bytes = value.toUtf8();
    // Tests the UTF-8 bytes, so any non-ASCII character gives a byte of 0x80 or more and is
    // refused.
    for (const char c : bytes) {
        if (!isPrintableAscii(c))
            return QStringLiteral("the %1 \"%2\" holds a character other than printable ASCII")
                .arg(what, value);
    }
    if (value.front() == ' ' || value.back() == ' ')
        return QStringLiteral("the %1 \"%2\" must not begin or end with a blank: the update "
                              "server drops such blanks, and the package would then not match "
                              "its update")
            .arg(what, value);
    return {};
}

QString pathProblem(const QByteArray &path, bool inArchive)
{
    if (path.startsWith('/'))
        return QStringLiteral("absolute path");
    // The absolute-path test must come first. "/a" splits into an empty first component, which
    // would otherwise be reported as an empty component.
    for (const QByteArray &component : path.split('/')) {
        const QString problem = componentProblem(component);
        if (!problem.isEmpty())
            return problem;
    }
    // NUL is below 0x20 and so is also a control character; testing it first gives it its own
    // message.
    for (const char c : path) {
        if (c == '\0')
            return QStringLiteral("a NUL byte in the name");
        if (isControl(c))
            return QStringLiteral("a control character (such as a line feed) in the name");
    }
    if (!isValidUtf8(path))
        return QStringLiteral("a name that is not valid UTF-8");
    // A path that only the manifest names, such as a deleted file, may be any valid UTF-8. Archive
    // entries must also be printable ASCII and fit the length limit.
    if (!inArchive)
        return {};
    for (const char c : path) {
        if (!isPrintableAscii(c))
            return QStringLiteral("a non-ASCII name: the updater reads archive entry names "
                                  "byte by byte as Latin-1 and would not find the file");
    }
    if (path.size() > PackageFileNames::MaxEntryNameBytes)
        return QStringLiteral("an archive entry name of %1 bytes (the updater reads at most %2)")
            .arg(path.size())
            .arg(PackageFileNames::MaxEntryNameBytes);
    return {};
}

QString display(const QByteArray &bytes)
{
    QString shown;
    for (const char c : bytes) {
        // The backslash is escaped as well, so a name holding the text "\x41" shows as "\x5cx41"
        // and cannot be mistaken for an escaped byte. A line feed shows as "\x0a".
        if (isPrintableAscii(c) && c != '\\')
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return shown;
}

} // namespace PackageNames

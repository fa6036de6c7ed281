// The registry of installed components and its file format.
#include "componentsfile.h"

#include "util.h"

#include <fstream>

void ComponentsFile::addComponent(const Component &component)
{
    components.emplace(
        Util::generateComponentID(component.getProject(), component.getName(), component.getType()),
        component);
}

void ComponentsFile::removeComponent(const std::string &project, const std::string &name,
                                     const std::string &type)
{
    components.erase(Util::generateComponentID(project, name, type));
}

// Values go out as raw bytes, unescaped: the messenger reads the file back the same way.
std::string ComponentsFile::compose() const
{
    std::string text = "<components>\n";
    for (const auto &entry : components) {
        const Component &c = entry.second;
        text += "<component project='" + c.getProject() + "' " + "name='" + c.getName() + "' " +
                "type='" + c.getType() + "' " + "version='" + c.getVersion() + "'" + ">\n";
        text += "<description>" + c.getDescription() + "</description>\n";
        text += "<copyrights>" + c.getCopyrights() + "</copyrights>\n";
        text += "<author>" + c.getAuthor() + "</author>\n";
        text += "<webpage>" + c.getWebpage() + "</webpage>\n";
        text += "<email>" + c.getEmail() + "</email>\n";
        text += "</component>";
    }
    text += "</components>";
    return text;
}

bool ComponentsFile::save(const std::string &path) const
{
    const std::string text = compose();
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open())
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return !out.bad();
}

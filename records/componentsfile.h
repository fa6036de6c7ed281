// The registry of installed components, written to disk as the components file that the
// messenger and the updater share.
#pragma once

#include "component.h"

#include <map>
#include <string>

class ComponentsFile
{
public:
    ComponentsFile() = default;

    // Inserts a copy under the component's id; an id already present keeps its component.
    void addComponent(const Component &component);
    void removeComponent(const std::string &project, const std::string &name,
                         const std::string &type);
    const std::map<std::string, Component> &getComponents() const { return components; }

    // Writes the components file in one write. False when the file cannot be opened or the
    // write fails; a file in a missing directory is not created.
    [[nodiscard]] bool save(const std::string &path) const;

private:
    std::string compose() const;

    std::map<std::string, Component> components;
};

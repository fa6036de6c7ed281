// An update of a component offered by the update server.
#include "update.h"

Update::Update(const std::string &project, const std::string &name, const std::string &type,
               const std::string &version, const std::string &description,
               const std::string &copyrights, const std::string &author, const std::string &webpage,
               const std::string &email, const std::string &changelog, const std::string &link,
               bool critical, unsigned int timestamp)
    : Update(project, name, type, version, description, copyrights, author, webpage, email,
             changelog, link, critical, timestamp, Integrity())
{
}

Update::Update(const std::string &project, const std::string &name, const std::string &type,
               const std::string &version, const std::string &description,
               const std::string &copyrights, const std::string &author, const std::string &webpage,
               const std::string &email, const std::string &changelog, const std::string &link,
               bool critical, unsigned int timestamp, const Integrity &integrity)
    : Component(project, name, type, version, description, copyrights, author, webpage, email)
    , changelog(changelog)
    , link(link)
    , critical(critical)
    , timestamp(timestamp)
    , integrity(integrity)
{
}

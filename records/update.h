// An update of a component offered by the update server: the component's new identity plus
// what the user is shown, where the package lies and what the publisher states about it.
#pragma once

#include "component.h"

#include <cstdint>
#include <string>
#include <vector>

class Update : public Component
{
public:
    // What the publisher states about the package, so that the download can check what it
    // receives. Empty texts and hasSize false mean "not published".
    struct Integrity
    {
        bool hasSize = false;
        std::uint64_t size = 0;
        // The SHA-256 digest of the package as hexadecimal text.
        std::string sha256;
        // A base64 Ed25519 signature over the package's identity, size and digest.
        std::string signature;
    };

    // A package that turns one earlier version of the component into this one: per-file patches
    // against the installed files, added files whole, removals. It is worth fetching only by an
    // updater whose installed version is fromVersion; any other takes the full package.
    struct Delta
    {
        std::string fromVersion;
        std::string link;
        // Its signature covers the from-version as well (SignedText::ofDelta).
        Integrity integrity;
    };

    // An update for which nothing about the package is published.
    Update(const std::string &project, const std::string &name, const std::string &type,
           const std::string &version, const std::string &description,
           const std::string &copyrights, const std::string &author, const std::string &webpage,
           const std::string &email, const std::string &changelog, const std::string &link,
           bool critical, unsigned int timestamp);
    Update(const std::string &project, const std::string &name, const std::string &type,
           const std::string &version, const std::string &description,
           const std::string &copyrights, const std::string &author, const std::string &webpage,
           const std::string &email, const std::string &changelog, const std::string &link,
           bool critical, unsigned int timestamp, const Integrity &integrity);

    const std::string &getChangelog() const { return changelog; }
    const std::string &getLink() const { return link; }
    bool isCritical() const { return critical; }
    unsigned int getTimestamp() const { return timestamp; }
    bool hasSize() const { return integrity.hasSize; }
    // The published size in bytes; 0 when none is published.
    std::uint64_t getSize() const { return integrity.size; }
    const std::string &getSha256() const { return integrity.sha256; }
    const std::string &getSignature() const { return integrity.signature; }
    // The published deltas, in the order the publisher lists them; none by default.
    const std::vector<Delta> &getDeltas() const { return deltas; }
    void setDeltas(const std::vector<Delta> &published) { deltas = published; }

private:
    std::string changelog;
    std::string link;
    bool critical;
    unsigned int timestamp;
    Integrity integrity;
    std::vector<Delta> deltas;
};

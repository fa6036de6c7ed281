// The catalogue in service, shared read-only by every worker thread. A reload replaces it whole;
// a reply under way keeps the catalogue it started with until it is sent.
#pragma once

#include "catalogue.h"

#include <memory>
#include <mutex>

class SharedCatalogue
{
public:
    explicit SharedCatalogue(std::shared_ptr<const Catalogue> catalogue);

    std::shared_ptr<const Catalogue> current() const;
    void replace(std::shared_ptr<const Catalogue> catalogue);

private:
    mutable std::mutex mutex;
    std::shared_ptr<const Catalogue> catalogue;
};

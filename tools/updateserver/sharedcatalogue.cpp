// Swapping the catalogue for all workers at once.
#include "sharedcatalogue.h"

SharedCatalogue::SharedCatalogue(std::shared_ptr<const Catalogue> catalogue)
    : catalogue(std::move(catalogue))
{
}

std::shared_ptr<const Catalogue> SharedCatalogue::current() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return catalogue;
}

void SharedCatalogue::replace(std::shared_ptr<const Catalogue> replacement)
{
    // The old catalogue is released outside the lock: freeing it may take a while.
    const std::lock_guard<std::mutex> lock(mutex);
    catalogue.swap(replacement);
}

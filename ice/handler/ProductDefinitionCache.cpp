/*
 * Decides once, in the cache's constructor, whether a subscription's file is replayed or recorded,
 * and holds to that choice. A file under the final name is opened for readN(); otherwise bytes
 * passed to writeN() collect in a temporary file until commit() closes and renames it. The
 * destructor drops what was not committed. The manager builds the names from a date fixed at its
 * construction and hands out one cache object per subscription.
 */
#include "ice/handler/ProductDefinitionCache.h"

#include "foundation/Exception.h"
#include "foundation/TextBuilder.h"
#include "system/Directory.h"
#include "system/SystemException.h"
#include "time/Clocks.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

// A new empty file "<path>.part-XXXXXX" beside `path`; its name.
std::string createTemporaryFile(const std::string& path)
{
    // mkstemp writes the chosen characters over the X's in place, so it needs this writable
    // string. It also creates the file, which keeps the name taken after the descriptor is closed.
    std::string name = path + ".part-XXXXXX";
    const int descriptor = ::mkstemp(&name[0]);
    if (descriptor == -1)
        throw System::SystemException("Cannot create a temporary file for '" + path + "'", errno);
    ::close(descriptor);
    return name;
}

}

ProductDefinitionCache::ProductDefinitionCache(const std::string& path)
    : path_(path)
    , expired_(!System::File::exist(path))
    , committed_(false)
{
    if (!expired_)
    {
        file_.open(path_, "rb", true);
        return;
    }
    temporaryPath_ = createTemporaryFile(path_);
    try
    {
        file_.open(temporaryPath_, "wb", true);
    }
    catch (...)
    {
        ::unlink(temporaryPath_.c_str());
        // The destructor does not run for a constructor that throws, so the temporary file has to
        // be gone before this point.
        throw;
    }
}

ProductDefinitionCache::~ProductDefinitionCache()
{
    try
    {
        // An exception must not leave the destructor, and a failed close must not stop the removal
        // below.
        file_.close();
    }
    catch (...)
    {
    }
    if (expired_ && !committed_)
        ::unlink(temporaryPath_.c_str());
}

void ProductDefinitionCache::writeN(const void* bytes, std::size_t n)
{
    if (!expired_ || committed_)
        throw DomainException("Product definition cache file '" + path_ + "' is not being recorded.");
    file_.write(bytes, n);
}

void ProductDefinitionCache::readN(void* bytes, std::size_t n)
{
    if (expired_)
        throw DomainException("Product definition cache file '" + path_ + "' is being recorded.");
    // A failed read closes the file, so a further call ends here as well.
    if (file_.isClosed() || file_.read(bytes, n) != n)
    {
        // A failure to close is swallowed so that the truncation is what the caller hears of.
        try
        {
            file_.close();
        }
        catch (...)
        {
        }
        ::unlink(path_.c_str());
        throw DomainException("Product definition cache file '" + path_ + "' is truncated.");
    }
}

void ProductDefinitionCache::commit()
{
    if (!expired_ || committed_)
        return;
    // Closing comes before the rename, so a close that fails leaves the final name unused;
    // committed_ is still false then, and the destructor removes the temporary file.
    file_.close();
    System::File::rename(temporaryPath_, path_);
    committed_ = true;
}

ProductDefinitionCacheManager::ProductDefinitionCacheManager(const std::string& directory, const Clock& clock)
    : directory_(directory)
    , year_(0)
    , month_(0)
    , day_(0)
{
    // With the cache off the clock is not asked and the date stays 0.
    if (directory_.empty())
        return;
    if (!System::Directory::exists(directory_))
        System::Directory::create(directory_);
    const Time::DateTime today = clock ? clock() : Time::Rough::utcNow();
    year_ = today.year();
    month_ = static_cast<unsigned>(today.month());
    day_ = today.day();
}

std::string ProductDefinitionCacheManager::fileName(const MarketSubscription& subscription) const
{
    Util::TextBuilder name;
    // The cast to char prints the security type as its letter; the numbers are not padded, so
    // March gives 3, not 03.
    name << directory_ << '/' << subscription.marketType << '-' << static_cast<char>(subscription.securityType) << '-'
         << year_ << '-' << month_ << '-' << day_ << ".bin";
    return name.text();
}

bool ProductDefinitionCacheManager::isCacheAvailableForAll(const std::vector<MarketSubscription>& subscriptions) const
{
    if (!enabled())
        return false;
    for (const MarketSubscription& subscription : subscriptions)
    {
        if (!System::File::exist(fileName(subscription)))
            return false;
    }
    return true;
}

std::unique_ptr<ProductDefinitionCache> ProductDefinitionCacheManager::create(
    const MarketSubscription& subscription) const
{
    if (!enabled())
        return nullptr;
    return std::unique_ptr<ProductDefinitionCache>(new ProductDefinitionCache(fileName(subscription)));
}

}
}
}
}

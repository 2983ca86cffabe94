// The product-definition cache: the replies of the TCP session's definition
// requests, kept in files so that a handler started several times on one UTC
// day downloads each market type's definitions once (internal).
//
// One file per (market type, security type, UTC date):
//   <directory>/<marketType>-<securityType>-<year>-<month>-<day>.bin
// for example cache/4-F-2026-3-5.bin. It holds exactly the bytes the session
// read for one subscription after its request: every message of the reply
// in arrival order (3-byte header and body), heartbeats and system texts
// included, up to the message that completed the download. No header, no
// separator, no checksum.
//
// A reply is recorded into a temporary file in the same directory and gets
// its name only when the download has completed (commit()); a download that
// fails leaves no file. A file that ends before the session has read what it
// needs counts as damaged: the read fails and the file is removed, so the
// next pass downloads again.
//
// The manager takes the date once, when it is made (one per pass), so a pass
// that runs across midnight uses one set of names.
//
// Thread safety: a cache object belongs to the session thread that made it.
// Files are not locked; handlers sharing a directory share the names, and
// each recording goes to a temporary file of its own.
#pragma once

#include "ice/protocol/MarketSubscription.h"

#include "system/File.h"
#include "time/DateTime.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class ProductDefinitionCache
{
public:
    // Opens `path` for reading when it exists (not expired); otherwise
    // creates a temporary file beside it for recording (expired). Throws
    // Quarn::System::SystemException when a file cannot be opened or
    // created.
    explicit ProductDefinitionCache(const std::string& path);
    // Closes the file; a recording that was not committed is removed.
    ~ProductDefinitionCache();

    ProductDefinitionCache(const ProductDefinitionCache&) = delete;
    ProductDefinitionCache& operator=(const ProductDefinitionCache&) = delete;

    // True when the file did not exist: the reply is being recorded.
    bool expired() const noexcept { return expired_; }
    // The file's name (the final one, also while recording).
    const std::string& path() const noexcept { return path_; }

    // Appends n bytes to the recording. Throws SystemException "Cannot write
    // to a file. ..." when the write fails, Quarn::DomainException when the
    // cache is not recording.
    void writeN(const void* bytes, std::size_t n);
    // Reads the next n bytes of the file. When fewer are left, closes and
    // removes the file and throws Quarn::DomainException "Product definition
    // cache file '<path>' is truncated.".
    void readN(void* bytes, std::size_t n);
    // Ends a recording: closes the temporary file and gives it its name.
    // Throws SystemException when the close or the rename fails. Nothing for
    // a cache that was read.
    void commit();

private:
    std::string path_;
    std::string temporaryPath_;
    bool expired_;
    bool committed_;
    System::File file_;
};

class ProductDefinitionCacheManager
{
public:
    // The calendar clock whose date names the files; UTC.
    using Clock = std::function<Time::DateTime()>;

    // An empty directory switches the cache off. Otherwise creates the
    // directory with its missing parents (Quarn::System::Directory::create,
    // whose exception leaves the constructor) and takes today's date from
    // `clock` (Quarn::Time::Rough::utcNow when empty).
    explicit ProductDefinitionCacheManager(const std::string& directory, const Clock& clock = Clock());

    bool enabled() const noexcept { return !directory_.empty(); }
    const std::string& directory() const noexcept { return directory_; }

    // The file name of a subscription for the manager's date.
    std::string fileName(const MarketSubscription& subscription) const;

    // False when not enabled; else whether the file of every subscription
    // exists (true for none). Creates nothing.
    bool isCacheAvailableForAll(const std::vector<MarketSubscription>& subscriptions) const;

    // Null when not enabled; else the cache of the subscription's file
    // (throws as ProductDefinitionCache's constructor).
    std::unique_ptr<ProductDefinitionCache> create(const MarketSubscription& subscription) const;

private:
    std::string directory_;
    unsigned year_;
    unsigned month_;
    unsigned day_;
};

}
}
}
}

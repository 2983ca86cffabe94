/*
 * Creates one pool per element size on first request, then shares it.
 */
#include "ice/feeds/PoolManager.h"

namespace Quarn
{

PoolManager::PoolManager() = default;

PoolManager::~PoolManager() = default;

std::shared_ptr<PoolManager::Pool> PoolManager::getPool(std::uint64_t size)
{
    std::shared_ptr<Pool>& pool = pools_[size];
    // Null when operator[] just inserted it, or when an earlier make_shared threw.
    if (!pool)
        pool = std::make_shared<Pool>(static_cast<Pool::size_type>(size), FIRST_GROWTH, 0);
    return pool;
}

}

#include "cme/books/SecurityController.h"

#include "cme/protocol/IntegerText.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace Quarn::CME::Telq
{

namespace
{

constexpr std::size_t s_alignment = 16;

constexpr std::size_t aligned(std::size_t size) noexcept
{
    return (size + s_alignment - 1) / s_alignment * s_alignment;
}

// Bytes of a market-by-price book header followed by 2 × depth levels.
template <typename Book>
constexpr std::size_t mbpFootprint(std::size_t depth) noexcept
{
    return aligned(sizeof(Book)) + aligned(2 * depth * sizeof(typename Book::LevelType));
}

// Constructs a book of `depth` at `at` with its levels right behind it, and
// moves `at` past both.
template <typename Book>
Book* carveMbpBook(char*& at, unsigned char depth)
{
    using Level = typename Book::LevelType;
    Level* levels = reinterpret_cast<Level*>(at + aligned(sizeof(Book)));
    for (std::size_t i = 0; i < 2u * depth; ++i)
        new (levels + i) Level();
    Book* book = new (at) Book(levels, depth);
    book->redepth(depth);
    at += mbpFootprint<Book>(depth);
    return book;
}

template <typename T, typename... Args>
T* carve(char*& at, Args&... args)
{
    T* object = new (at) T(args...);
    at += aligned(sizeof(T));
    return object;
}

template <typename Book>
void emptyBook(Book* book, BookState::Enum state) noexcept
{
    if (book == nullptr)
        return;
    book->clear();
    book->state = state;
}

template <typename Record>
void clearRecord(Record* record) noexcept
{
    if (record != nullptr)
        record->clear();
}

bool enabled(const ImpliedBboTracking& tracking) noexcept
{
    return tracking.price.enabled || tracking.quantity.enabled;
}

}

void logId(std::string& out, const Security& security)
{
    out += '$';
    toStr(out, security.id);
}

SecurityController::SecurityController(std::int32_t securityId, MemoryPool& pool) noexcept
    : memoryPool(pool)
{
    id = securityId;
}

SecurityController::~SecurityController()
{
    destructBooks();
}

SecurityController* SecurityController::construct(std::int32_t id, MemoryPool& pool)
{
    return new SecurityController(id, pool);
}

void SecurityController::release() noexcept
{
    if (--refCount == 0)
        delete this;
}

void SecurityController::constructBooks(const SecurityBookDepths& depths, const BookManagement& management)
{
    if (bookBlock != nullptr)
        return;

    const bool consolidated = management.consolidatedBooks.maintain;
    const bool needMbo = management.mboBooks.maintain;
    const bool needDirect = depths.directDepth > 0 && (management.directBooks.maintain || consolidated);
    const bool needImplied = depths.impliedDepth > 0 && (management.impliedBooks.maintain || consolidated);
    const bool needMboBbo = management.mboBooks.bboTracking.price.enabled;
    const DirectBboTracking& direct = management.directBooks.bboTracking;
    const bool needDirectBbo = direct.price.enabled || direct.quantity.enabled || direct.numberOfOrders.enabled;
    const bool needImpliedBbo = enabled(management.impliedBooks.bboTracking);
    const bool needConsolidatedBbo = enabled(management.consolidatedBooks.bboTracking);
    const unsigned char consolidatedDepth = std::max(depths.directDepth, depths.impliedDepth);

    std::size_t size = 0;
    size += needMbo ? aligned(sizeof(MboBook)) : 0;
    size += needDirect ? mbpFootprint<DirectBook>(depths.directDepth) : 0;
    size += needImplied ? mbpFootprint<ImpliedBook>(depths.impliedDepth) : 0;
    size += consolidated ? mbpFootprint<ConsolidatedBook>(consolidatedDepth) : 0;
    size += needMboBbo ? aligned(sizeof(MboBboRecord)) : 0;
    size += needDirectBbo ? aligned(sizeof(DirectBboRecord)) : 0;
    size += needImpliedBbo ? aligned(sizeof(ImpliedBboRecord)) : 0;
    size += needConsolidatedBbo ? aligned(sizeof(ConsolidatedBboRecord)) : 0;
    if (size == 0)
        return;

    bookBlock = memoryPool.allocate(size);
    try
    {
        char* at = static_cast<char*>(bookBlock);
        if (needMbo)
            mboBook = carve<MboBook>(at, memoryPool);
        if (needDirect)
            directBook = carveMbpBook<DirectBook>(at, depths.directDepth);
        if (needImplied)
            impliedBook = carveMbpBook<ImpliedBook>(at, depths.impliedDepth);
        if (consolidated)
            consolidatedBook = carveMbpBook<ConsolidatedBook>(at, consolidatedDepth);
        if (needMboBbo)
            mboBbo = carve<MboBboRecord>(at);
        if (needDirectBbo)
            directBbo = carve<DirectBboRecord>(at);
        if (needImpliedBbo)
            impliedBbo = carve<ImpliedBboRecord>(at);
        if (needConsolidatedBbo)
            consolidatedBbo = carve<ConsolidatedBboRecord>(at);
    }
    catch (...)
    {
        destructBooks();
        throw;
    }
}

void SecurityController::destructBooks() noexcept
{
    // The market-by-price books, their levels and the records are trivially
    // destructible; only the order lists hold nodes of their own.
    if (mboBook != nullptr)
        mboBook->~MboBook();
    mboBook = nullptr;
    directBook = nullptr;
    impliedBook = nullptr;
    consolidatedBook = nullptr;
    mboBbo = nullptr;
    directBbo = nullptr;
    impliedBbo = nullptr;
    consolidatedBbo = nullptr;
    if (bookBlock != nullptr)
        memoryPool.deallocate(bookBlock);
    bookBlock = nullptr;
}

void SecurityController::reset(BookState::Enum state, std::uint32_t newRptSeq, std::uint32_t newLastSeqNumber,
                               const Timestamp& newLastTransactTime) noexcept
{
    emptyBook(mboBook, state);
    emptyBook(directBook, state);
    emptyBook(impliedBook, state);
    emptyBook(consolidatedBook, state);
    clearRecord(mboBbo);
    clearRecord(directBbo);
    clearRecord(impliedBbo);
    clearRecord(consolidatedBbo);
    rptSeq = newRptSeq;
    lastSeqNumber = newLastSeqNumber;
    lastTransactTime = newLastTransactTime;
}

void SecurityController::flagAllBooks() noexcept
{
    mboChanged = mboBook != nullptr;
    directChanged = directBook != nullptr;
    impliedChanged = impliedBook != nullptr;
    consolidatedChanged = consolidatedBook != nullptr;
}

ConsolidatedBook& consolidateBooks(SecurityController& security) noexcept
{
    consolidate(*security.consolidatedBook, security.directBook != nullptr ? *security.directBook : nullDirectBook(),
                security.impliedBook != nullptr ? *security.impliedBook : nullImpliedBook());
    return *security.consolidatedBook;
}

}

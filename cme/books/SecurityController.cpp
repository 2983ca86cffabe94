/*
 * Places a security, its books and its best-price records in a single pool block, and later tears
 * them down. Parts works out from depths and settings which parts exist and how many bytes they
 * take. footprint sizes the block by it and constructBooks lays the block out by it, so a part
 * added to one must be added to the other. construct runs both; release undoes them when the last
 * reference goes. A null book or record pointer means that the security keeps no such part, and
 * the operations here rely on that.
 */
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

// Rounds a size up to a multiple of 16 so that whatever follows starts aligned: 20 gives 35 / 16 =
// 2, so 32, while 32 stays 32 and 0 stays 0.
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
    // Both sides lie in one array, so a depth of 10 constructs 20 levels. They are constructed
    // before the book that is given their address.
    for (std::size_t i = 0; i < 2u * depth; ++i)
        new (levels + i) Level();
    Book* book = new (at) Book(levels, depth);
    book->redepth(depth);
    // The step has to equal what Parts added for this book, or the parts behind it would overlap
    // it or run past the block.
    at += mbpFootprint<Book>(depth);
    return book;
}

// Constructs a part without levels at the cursor and steps over its rounded size. The arguments
// are taken as lvalue references, so the constructor is handed the caller's pool itself.
template <typename T, typename... Args>
T* carve(char*& at, Args&... args)
{
    T* object = new (at) T(args...);
    at += aligned(sizeof(T));
    return object;
}

// Does nothing for a book the security does not keep. The state is written after clear(), so the
// given value is the one that stands.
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

namespace
{

constexpr std::size_t s_lineSize = 64;

// The parts a security needs and the bytes of each.
struct Parts
{
    // The size member is already 0 when the body runs, through its default initialiser, so the
    // sums below can add to it.
    Parts(const SecurityBookDepths& depths, const BookManagement& management) noexcept
    {
        const bool consolidated = management.consolidatedBooks.maintain;
        mbo = management.mboBooks.maintain;
        // A consolidated book is built from the direct and implied ones, so maintaining it brings
        // those in even when their own settings are off. A depth of 0 still leaves them out.
        direct = depths.directDepth > 0 && (management.directBooks.maintain || consolidated);
        implied = depths.impliedDepth > 0 && (management.impliedBooks.maintain || consolidated);
        consolidatedBook = consolidated;
        // The condition differs by record: price alone here, any of three fields for the direct
        // record, price or quantity for the other two.
        mboBbo = management.mboBooks.bboTracking.price.enabled;
        const DirectBboTracking& directTracking = management.directBooks.bboTracking;
        directBbo = directTracking.price.enabled || directTracking.quantity.enabled
            || directTracking.numberOfOrders.enabled;
        impliedBbo = enabled(management.impliedBooks.bboTracking);
        consolidatedBbo = enabled(management.consolidatedBooks.bboTracking);
        directDepth = depths.directDepth;
        impliedDepth = depths.impliedDepth;
        // The deeper source decides: direct depth 10 and implied depth 2 give 10.
        consolidatedDepth = std::max(depths.directDepth, depths.impliedDepth);

        // The direct book's header lives in the controller; only its levels
        // are a part.
        size += direct ? aligned(2 * std::size_t(directDepth) * sizeof(DirectPriceLevel)) : 0;
        size += implied ? mbpFootprint<ImpliedBook>(impliedDepth) : 0;
        size += consolidatedBook ? mbpFootprint<ConsolidatedBook>(consolidatedDepth) : 0;
        size += mbo ? aligned(sizeof(MboBook)) : 0;
        size += mboBbo ? aligned(sizeof(MboBboRecord)) : 0;
        size += directBbo ? aligned(sizeof(DirectBboRecord)) : 0;
        size += impliedBbo ? aligned(sizeof(ImpliedBboRecord)) : 0;
        size += consolidatedBbo ? aligned(sizeof(ConsolidatedBboRecord)) : 0;
    }

    bool mbo, direct, implied, consolidatedBook, mboBbo, directBbo, impliedBbo, consolidatedBbo;
    unsigned char directDepth, impliedDepth, consolidatedDepth;
    std::size_t size = 0;
};

// The controller's offset in a block the pool aligned to s_alignment is at
// most this; the block is taken that much larger.
constexpr std::size_t s_alignmentSlack = s_lineSize - s_alignment;

constexpr std::size_t s_controllerSize = aligned(sizeof(SecurityController));

}

// The parts start on a line of their own, so that level pairs of the
// direct book share lines.
static_assert(s_controllerSize % s_lineSize == 0, "the controller fills whole cache lines");
// Security is the base right behind the hot fields, so their size plus the offset and width of
// rptSeq is where rptSeq ends. A field added before it can break this.
static_assert(sizeof(SecurityControllerHotFields) + offsetof(Security, rptSeq) + sizeof(std::uint32_t) <= s_lineSize,
              "the id and RptSeq share the first cache line with the hot fields");

// Leaves the book and record pointers null, so the destructor can run even if constructBooks never
// completes.
SecurityController::SecurityController(std::int32_t securityId, MemoryPool& pool, std::uint8_t offset) noexcept
    : memoryPool(pool)
{
    id = securityId;
    blockOffset = offset;
}

SecurityController::~SecurityController()
{
    destructBooks();
}

std::size_t SecurityController::footprint(const SecurityBookDepths& depths, const BookManagement& management) noexcept
{
    return s_alignmentSlack + s_controllerSize + Parts(depths, management).size;
}

// An exception from allocate leaves nothing to undo. After that the controller sits in raw pool
// memory, so a failure while building the books has to be unwound by hand.
SecurityController* SecurityController::construct(std::int32_t id, MemoryPool& pool, const SecurityBookDepths& depths,
                                                  const BookManagement& management)
{
    void* block = pool.allocate(footprint(depths, management));
    // Distance to the next cache line. A block 16 bytes past a line gives 64 - 16 = 48; one
    // already on a line gives 64 % 64 = 0. With blocks aligned to 16 the result is at most 48,
    // which fits blockOffset.
    const std::size_t offset = (s_lineSize - reinterpret_cast<std::uintptr_t>(block) % s_lineSize) % s_lineSize;
    SecurityController* controller =
        new (static_cast<char*>(block) + offset) SecurityController(id, pool, static_cast<std::uint8_t>(offset));
    try
    {
        controller->constructBooks(depths, management);
    }
    catch (...)
    {
        // Runs destructBooks a second time after constructBooks has already cleaned up; the
        // pointers are null by then, so nothing is destroyed twice.
        controller->~SecurityController();
        pool.deallocate(block);
        throw;
    }
    return controller;
}

void SecurityController::release() noexcept
{
    if (--refCount != 0)
        return;
    // The pool and the block's start are read before the destructor runs, because the members that
    // hold them end with the controller. The pool must get back the address it handed out, not the
    // aligned one.
    MemoryPool& pool = memoryPool;
    void* block = reinterpret_cast<char*>(this) - blockOffset;
    this->~SecurityController();
    pool.deallocate(block);
}

void SecurityController::constructBooks(const SecurityBookDepths& depths, const BookManagement& management)
{
    // Has to be given the same depths and settings as footprint was, since the block holds just
    // the bytes computed from those.
    const Parts parts(depths, management);
    if (parts.size == 0)
        return;
    char* at = reinterpret_cast<char*>(this) + s_controllerSize;
    bookBlock = at;
    try
    {
        if (parts.direct)
        {
            auto* levels = reinterpret_cast<DirectPriceLevel*>(at);
            for (std::size_t i = 0; i < 2u * parts.directDepth; ++i)
                new (levels + i) DirectPriceLevel();
            // Only the levels go behind the controller; the header is constructed in the
            // controller's own storage, next to the change flags.
            directBook = new (directBookStorage) DirectBook(levels, parts.directDepth);
            directBook->redepth(parts.directDepth);
            at += aligned(2 * std::size_t(parts.directDepth) * sizeof(DirectPriceLevel));
        }
        if (parts.implied)
            impliedBook = carveMbpBook<ImpliedBook>(at, parts.impliedDepth);
        if (parts.consolidatedBook)
            consolidatedBook = carveMbpBook<ConsolidatedBook>(at, parts.consolidatedDepth);
        if (parts.mbo)
            mboBook = carve<MboBook>(at, memoryPool);
        if (parts.mboBbo)
            mboBbo = carve<MboBboRecord>(at);
        if (parts.directBbo)
            directBbo = carve<DirectBboRecord>(at);
        if (parts.impliedBbo)
            impliedBbo = carve<ImpliedBboRecord>(at);
        if (parts.consolidatedBbo)
            consolidatedBbo = carve<ConsolidatedBboRecord>(at);
    }
    catch (...)
    {
        // Pointers are set one by one as parts are completed, so this destroys the order book only
        // if it was constructed.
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
    // Nulling the pointers makes a repeated call harmless.
    mboBook = nullptr;
    directBook = nullptr;
    impliedBook = nullptr;
    consolidatedBook = nullptr;
    mboBbo = nullptr;
    directBbo = nullptr;
    impliedBbo = nullptr;
    consolidatedBbo = nullptr;
    bookBlock = nullptr;
}

// Leaves the change flags and the reference count alone, so a caller that wants the emptied books
// reported has to flag them itself.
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

// Assigns each flag instead of only raising it, so the flag of a book that is not kept becomes
// false. It does not enter the security in the changed list.
void SecurityController::flagAllBooks() noexcept
{
    mboChanged = mboBook != nullptr;
    directChanged = directBook != nullptr;
    impliedChanged = impliedBook != nullptr;
    consolidatedChanged = consolidatedBook != nullptr;
}

// Dereferences consolidatedBook without a test, which is why the caller must know that it exists.
// The null books stand in for a missing side, so consolidate takes two books in every case.
ConsolidatedBook& consolidateBooks(SecurityController& security) noexcept
{
    consolidate(*security.consolidatedBook, security.directBook != nullptr ? *security.directBook : nullDirectBook(),
                security.impliedBook != nullptr ? *security.impliedBook : nullImpliedBook());
    return *security.consolidatedBook;
}

}

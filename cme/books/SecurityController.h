// SecurityController: a security of the channel's database together with its
// books, best-bid-and-offer records and change flags.
//
// Design: a controller and every book and record its security needs live in
// one block taken from the channel's memory pool when the security is
// created, the controller first, aligned to a cache line, then the parts
// (direct levels, implied book and its levels, consolidated book and its
// level references, market-by-order book header, then the four BBO records),
// each part present only when the book management settings need it. The
// block is sized exactly for those parts (plus up to 48 bytes to reach the
// alignment); the depths fixed then stay for the security's lifetime.
// Market-by-order order nodes are separate pool nodes owned through the book.
//
// What a book message touches sits in the controller's first cache line:
// the change flags, the direct book's header (depth, state, both sides'
// sizes) and pointer, then the security's id and RptSeq. The direct book's
// best bid is the first level after the controller. So a change of the best
// level of a security reads and writes two lines of it.
//
// A controller is reference counted without synchronisation (RefPtr): the
// map entry holds one reference, processing that works on a security holds
// another, so removing a security from the database never destroys it under
// the code that uses it.
//
// Thread safety: none; controllers never leave their channel's thread.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/MemoryPool.h"
#include "cme/books/BboRecords.h"
#include "cme/books/ConsolidatedBook.h"
#include "cme/books/MboBook.h"
#include "cme/books/MbpBook.h"
#include "cme/books/Security.h"
#include "cme/protocol/Timestamp.h"

#include <cstddef>
#include <cstdint>

namespace Quarn::CME::Telq
{

// The fields of a controller that every book message touches; the first
// base of SecurityController, so that they share a cache line with the id
// and RptSeq of the Security base that follows them.
struct SecurityControllerHotFields
{
    // Changed since the book's last notification.
    bool mboChanged = false;
    bool directChanged = false;
    bool impliedChanged = false;
    bool consolidatedChanged = false;
    // In the manager's list of securities changed in the current event.
    bool listedAsChanged = false;
    // Bytes from the start of the pool block to the controller.
    std::uint8_t blockOffset = 0;

    // The direct book, in directBookStorage; null when the security keeps
    // none.
    DirectBook* directBook = nullptr;

protected:
    alignas(DirectBook) unsigned char directBookStorage[sizeof(DirectBook)];
};

class SecurityController : public SecurityControllerHotFields, public Security
{
public:
    // A new controller with its books in one block of `pool`: `id`, RptSeq
    // 0, empty texts, one reference, both marks 0, flags clear, and the
    // books and records that `management` needs at these depths, empty
    // (levels undefined, consolidated references at the null level, records
    // empty, zero levels, depth set). Throws what the pool throws; nothing
    // is then taken from it.
    static SecurityController* construct(std::int32_t id, MemoryPool& pool, const SecurityBookDepths& depths,
                                         const BookManagement& management);

    // Bytes of the block construct() takes for these depths and settings.
    static std::size_t footprint(const SecurityBookDepths& depths, const BookManagement& management) noexcept;

    SecurityController(const SecurityController&) = delete;
    SecurityController& operator=(const SecurityController&) = delete;

    void addReference() noexcept { ++refCount; }
    // Drops one reference; the last one destroys the books and the
    // controller and gives the block back to the pool.
    void release() noexcept;

    // Empties every book and sets its state, empties every BBO record and
    // stores the RptSeq and the two marks. Never fails.
    void reset(BookState::Enum state, std::uint32_t rptSeq, std::uint32_t lastSeqNumber,
               const Timestamp& lastTransactTime) noexcept;

    // Sets the change flag of every book present (the consolidated one too).
    void flagAllBooks() noexcept;

    // References held; 1 at construction.
    std::int64_t refCount = 1;
    // Packet sequence number and TransactTime of the last market data applied
    // to the books by snapshots and market-by-order refreshes.
    std::uint32_t lastSeqNumber = 0;
    Timestamp lastTransactTime;

    MboBook* mboBook = nullptr;
    ImpliedBook* impliedBook = nullptr;
    ConsolidatedBook* consolidatedBook = nullptr;

    MboBboRecord* mboBbo = nullptr;
    DirectBboRecord* directBbo = nullptr;
    ImpliedBboRecord* impliedBbo = nullptr;
    ConsolidatedBboRecord* consolidatedBbo = nullptr;

    // The parts of the block behind the controller that hold books and
    // records; null when the security keeps none.
    void* bookBlock = nullptr;
    MemoryPool& memoryPool;

private:
    SecurityController(std::int32_t id, MemoryPool& pool, std::uint8_t blockOffset) noexcept;
    ~SecurityController();

    // Constructs the parts in the block behind the controller.
    void constructBooks(const SecurityBookDepths& depths, const BookManagement& management);
    // Destroys the parts; every book and record reference becomes null.
    void destructBooks() noexcept;
};

// Rebuilds the security's consolidated book from its direct and implied books
// (or the null books where it keeps none) and returns it. The security must
// keep a consolidated book.
ConsolidatedBook& consolidateBooks(SecurityController& security) noexcept;

}

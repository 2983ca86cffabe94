// SecurityController: a security of the channel's database together with its
// books, best-bid-and-offer records and change flags.
//
// Design: every book and record a security needs lives in one block taken
// from the channel's memory pool when the security is created, laid out part
// after part (market-by-order book header, direct book and its levels,
// implied book and its levels, consolidated book and its level references,
// then the four BBO records), each part present only when the book
// management settings need it. The block is sized exactly for those parts;
// a security that needs none gets no block. The depths fixed then stay for
// the security's lifetime. Market-by-order order nodes are separate pool
// nodes owned through the book.
//
// A controller is reference counted without synchronisation (RefPtr): the
// map node holds one reference, processing that works on a security holds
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

#include <cstdint>

namespace Quarn::CME::Telq
{

class SecurityController : public Security
{
public:
    // A new controller on the heap: `id`, RptSeq 0, empty texts, one
    // reference, both marks 0, no block, no books, flags clear.
    static SecurityController* construct(std::int32_t id, MemoryPool& pool);

    SecurityController(const SecurityController&) = delete;
    SecurityController& operator=(const SecurityController&) = delete;

    void addReference() noexcept { ++refCount; }
    // Drops one reference; the last one destroys the books and the controller.
    void release() noexcept;

    // Carves the block for the books and records that `management` needs at
    // these depths and constructs them empty (levels undefined, consolidated
    // references at the null level, records empty, zero levels, depth set).
    // Does nothing when the controller has a block already. Throws what the
    // pool throws; the controller then has no books.
    void constructBooks(const SecurityBookDepths& depths, const BookManagement& management);

    // Returns the order nodes and the block to the pool; every book and
    // record reference becomes null.
    void destructBooks() noexcept;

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
    DirectBook* directBook = nullptr;
    ImpliedBook* impliedBook = nullptr;
    ConsolidatedBook* consolidatedBook = nullptr;

    MboBboRecord* mboBbo = nullptr;
    DirectBboRecord* directBbo = nullptr;
    ImpliedBboRecord* impliedBbo = nullptr;
    ConsolidatedBboRecord* consolidatedBbo = nullptr;

    // Changed since the book's last notification.
    bool mboChanged = false;
    bool directChanged = false;
    bool impliedChanged = false;
    bool consolidatedChanged = false;

    // The pool block holding every book and record above; null when none.
    void* bookBlock = nullptr;
    MemoryPool& memoryPool;

private:
    SecurityController(std::int32_t id, MemoryPool& pool) noexcept;
    ~SecurityController();
};

// Rebuilds the security's consolidated book from its direct and implied books
// (or the null books where it keeps none) and returns it. The security must
// keep a consolidated book.
ConsolidatedBook& consolidateBooks(SecurityController& security) noexcept;

}

// Books over storage of their own, for tests and benchmarks of builders,
// consolidation and texts, and a compact text of a side:
//
//   "9/10/1 _ 2/20/2"   levels price mantissa/quantity/orders, "_" a hole
#pragma once

#include "cme/books/ConsolidatedBook.h"
#include "cme/books/MbpBook.h"

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

template <typename Book>
class TestBook
{
public:
    using Level = typename Book::LevelType;

    explicit TestBook(unsigned char depth, BookState::Enum state = BookState::Latest)
        : storage_(2u * depth)
        , book_(storage_.data(), depth)
    {
        book_.redepth(depth);
        book_.state = state;
    }

    Book& book() noexcept { return book_; }

private:
    std::vector<Level> storage_;
    Book book_;
};

// A side from "p p _ p": level p has price p (exponent -9), quantity 10 × p
// and p orders; "p:q" gives quantity q and 1 order, "p:q:o" o orders; "_" is
// a hole.
template <typename Side>
void fillSide(Side& side, const std::string& text)
{
    using Level = typename Side::value_type;
    std::istringstream in(text);
    std::string token;
    side.clear();
    while (in >> token)
    {
        Level level;
        if (token != "_")
        {
            // "p", or "p:q" or "p:q:o" with the quantity and orders given.
            const long p = std::stol(token);
            long values[3] = {p, 10 * p, p};
            std::istringstream parts(token);
            std::string part;
            for (int i = 0; i < 3 && std::getline(parts, part, ':'); ++i)
                values[i] = std::stol(part);
            if (token.find(':') != std::string::npos && token.find(':') == token.rfind(':'))
                values[2] = 1;
            level.defined = true;
            level.price = Decimal(values[0], -9);
            level.quantity = std::int32_t(values[1]);
            if constexpr (std::is_same_v<Level, DirectPriceLevel>)
                level.numberOfOrders = std::int32_t(values[2]);
        }
        side.resize(static_cast<unsigned char>(side.size() + 1), level);
    }
}

template <typename Side>
std::string sideText(const Side& side)
{
    using Level = typename Side::value_type;
    std::string text;
    for (const Level& level : side)
    {
        if (!text.empty())
            text += ' ';
        if (!level.defined)
        {
            text += '_';
            continue;
        }
        text += std::to_string(level.price.mantissa) + "/" + std::to_string(level.quantity);
        if constexpr (std::is_same_v<Level, DirectPriceLevel>)
            text += "/" + std::to_string(level.numberOfOrders);
    }
    return text;
}

}

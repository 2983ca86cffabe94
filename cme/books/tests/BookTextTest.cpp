/*
 * Pins the exact text of books, price levels, orders and integers, down to each blank. Small
 * builders make defined levels and append them to the sides of a test book, and thin wrappers run
 * one formatter each and return its string for comparison. Books have three forms: a short header,
 * a single line with all levels, and a table with bids on the left and offers mirrored on the
 * right. The tables depend on all rows of a book, since the widest value sets the width of a
 * column and the longest fraction its precision.
 */
#include "cme/books/BookText.h"
#include "cme/books/tests/support/TestBooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq::Testing
{
namespace
{

// The output starts with a character of its own, so a formatter that overwrote the string instead
// of appending to it would fail the comparison.
template <typename Book>
std::string briefOf(const Book& book)
{
    std::string out = "<";
    brief(out, book);
    return out;
}

template <typename Value>
std::string textOf(const Value& value)
{
    std::string out = "<";
    toStr(out, value);
    return out;
}

// Starts from an empty string, so the expected texts below are the bare table. Each row begins
// with a line break, and the table does not end with one.
template <typename Book>
std::string tableOf(const Book& book)
{
    std::string out;
    toFormattedStr(out, book);
    return out;
}

// The defined flag must be set explicitly: a default level is undefined and prints N/A for all its
// values.
DirectPriceLevel direct(long mantissa, int exponent, std::int32_t quantity, std::int32_t orders)
{
    DirectPriceLevel level;
    level.defined = true;
    level.price = Decimal(mantissa, exponent);
    level.quantity = quantity;
    level.numberOfOrders = orders;
    return level;
}

ImpliedPriceLevel implied(long mantissa, int exponent, std::int32_t quantity)
{
    ImpliedPriceLevel level;
    level.defined = true;
    level.price = Decimal(mantissa, exponent);
    level.quantity = quantity;
    return level;
}

// Grows the side by one and uses the level as the fill value, so the levels already there stay as
// they are. The new size is narrowed to unsigned char, which limits a side to 255 levels.
template <typename Side, typename Level>
void push(Side& side, const Level& level)
{
    side.resize(static_cast<unsigned char>(side.size() + 1), level);
}

// Stands for a side that has no level in a row. The count is the width of that side's columns with
// the single blanks between them, such as 5 + 1 + 3 + 1 + 6 = 16 for Price, Qty and Orders.
std::string blanks(std::size_t count)
{
    return std::string(count, ' ');
}

// An empty side reads <Empty> in the line form, while the table shrinks to its heading. The
// heading differs by type: only direct books have order counts, and order books show id and
// priority.
TEST(BookTextTest, emptyBooks)
{
    TestBook<DirectBook> book(10);
    EXPECT_EQ(briefOf(book.book()), "<[type=Direct,depth=10,state=Latest]");
    EXPECT_EQ(textOf(book.book()), "<[type=Direct,depth=10,state=Latest] Bids [<Empty>] Offers [<Empty>]");
    EXPECT_EQ(tableOf(book.book()), " Depth | Orders Qty Price | Price Qty Orders ");

    TestBook<ImpliedBook> impliedBook(2, BookState::Constructed);
    EXPECT_EQ(briefOf(impliedBook.book()), "<[type=Implied,depth=2,state=Constructed]");
    EXPECT_EQ(textOf(impliedBook.book()), "<[type=Implied,depth=2,state=Constructed] Bids [<Empty>] Offers [<Empty>]");
    EXPECT_EQ(tableOf(impliedBook.book()), " Depth | Qty Price | Price Qty ");

    TestBook<ConsolidatedBook> consolidated(3, BookState::NaturallyRefreshed);
    EXPECT_EQ(textOf(consolidated.book()),
              "<[type=Consolidated,depth=3,state=NaturallyRefreshed] Bids [<Empty>] Offers [<Empty>]");
    EXPECT_EQ(tableOf(consolidated.book()), " Depth | Qty Price | Price Qty ");

    MemoryPool* pool = makeMemoryPool(16, 16, 256, 2);
    {
        MboBook orders(*pool);
        orders.state = BookState::Latest;
        EXPECT_EQ(briefOf(orders), "<[type=MBO,state=Latest]");
        EXPECT_EQ(tableOf(orders), " Depth | Priority OrderId Qty Price | Price Qty OrderId Priority ");
    }
    pool->release();
}

TEST(BookTextTest, orderBook)
{
    MemoryPool* pool = makeMemoryPool(16, 16, 256, 2);
    {
        MboBook book(*pool);
        book.state = BookState::Latest;
        Order order;
        order.orderId = 7;
        order.orderPriority = 3;
        order.price = Decimal(10125, -2);
        order.quantity = 5;
        book.bids.push_back(order);
        EXPECT_EQ(textOf(book), "<[type=MBO,state=Latest] Bids [[id=7,priority=3,price=101.25,qty=5]] Offers [<Empty>]");
        // The price 101.25 has six characters and widens the bid price column by one, heading
        // included. The offer columns keep their heading width of 26.
        EXPECT_EQ(tableOf(book), " Depth | Priority OrderId Qty  Price | Price Qty OrderId Priority "
                                 "\n     1 |        3       7   5 101.25 | "
                                     + blanks(26) + " ");
        std::string details;
        orderDetails(details, order);
        EXPECT_EQ(details, ",orderId=7,orderPriority=3,orderPrice=101.25");
    }
    pool->release();

    // A default order has no values. Its line form shows <null> for them, while orderDetails shows
    // N/A.
    EXPECT_EQ(textOf(Order()), "<[id=<null>,priority=<null>,price=<null>,qty=<null>]");
    std::string details;
    orderDetails(details, Order());
    EXPECT_EQ(details, ",orderId=N/A,orderPriority=N/A,orderPrice=N/A");
}

TEST(BookTextTest, levelTexts)
{
    EXPECT_EQ(textOf(DirectPriceLevel()), "<[price=N/A,qty=N/A,ordersQty=N/A]");
    EXPECT_EQ(textOf(ImpliedPriceLevel()), "<[price=N/A,qty=N/A]");
    // A positive exponent is written out: -1005 times 10 gives -10050. In the next line the
    // trailing zeros of 1250000000 at -9 are dropped, giving 1.25.
    EXPECT_EQ(textOf(direct(-1005, 1, 3, 2)), "<[price=-10050,qty=3,ordersQty=2]");
    EXPECT_EQ(textOf(implied(1250000000, -9, 4)), "<[price=1.25,qty=4]");
    const ImpliedPriceLevel impliedPart = implied(99, 0, 4);
    // A consolidated level points to its parts, so these must outlive it. With only the implied
    // part it shows that price and quantity; with both, the direct price wins, 98 over 99, and the
    // quantities add up to 4 + 6 = 10.
    ConsolidatedPriceLevel level;
    level.implied = &impliedPart;
    EXPECT_EQ(textOf(level), "<[price=99,qty=4]");
    const DirectPriceLevel directPart = direct(98, 0, 6, 1);
    level.direct = &directPart;
    EXPECT_EQ(textOf(level), "<[price=98,qty=10]");
    EXPECT_EQ(textOf(ConsolidatedPriceLevel::null()), "<[price=N/A,qty=N/A]");
    EXPECT_EQ(textOf(BookState::Latest), "<Latest");
    std::string out;
    // A value outside the enumeration throws instead of printing some default text.
    EXPECT_THROW(toStr(out, static_cast<BookState::Enum>(7)), std::out_of_range);
}

TEST(BookTextTest, directBookTables)
{
    {
        // The longest fraction in the column sets the precision for all its rows, so 101.5 becomes
        // 101.50 next to 101.25.
        SCOPED_TRACE("two bid levels at precision 2");
        TestBook<DirectBook> book(10);
        push(book.book().bids, direct(1015, -1, 5, 2));
        push(book.book().bids, direct(10125, -2, 12, 3));
        EXPECT_EQ(tableOf(book.book()), " Depth | Orders Qty  Price | Price Qty Orders "
                                        "\n     1 |      2   5 101.50 | "
                                            + blanks(16) + " " + "\n     2 |      3  12 101.25 | " + blanks(16) + " ");
    }
    {
        // An undefined level keeps its row, so the defined bid below it stays at depth 2 and the
        // offer still appears at depth 1.
        SCOPED_TRACE("undefined levels show N/A");
        TestBook<DirectBook> book(10, BookState::NaturallyRefreshed);
        push(book.book().bids, DirectPriceLevel());
        push(book.book().bids, direct(100, 0, 5, 1));
        push(book.book().offers, direct(101, 0, 8, 2));
        EXPECT_EQ(textOf(book.book()), "<[type=Direct,depth=10,state=NaturallyRefreshed] Bids "
                                       "[[price=N/A,qty=N/A,ordersQty=N/A][price=100,qty=5,ordersQty=1]] Offers "
                                       "[[price=101,qty=8,ordersQty=2]]");
        EXPECT_EQ(tableOf(book.book()), " Depth | Orders Qty Price | Price Qty Orders "
                                        "\n     1 |    N/A N/A   N/A |   101   8      2 "
                                        "\n     2 |      1   5   100 | "
                                            + blanks(16) + " ");
    }
    {
        // Each column grows to its longest value, with the minus sign counted, and the heading is
        // aligned to the right with it. The bid columns are not affected and keep their 16 blanks.
        SCOPED_TRACE("wide values widen their columns");
        TestBook<DirectBook> book(10);
        push(book.book().offers, direct(-123456, 0, -1234567, 12345678));
        EXPECT_EQ(tableOf(book.book()), " Depth | Orders Qty Price |   Price      Qty   Orders "
                                        "\n     1 | "
                                            + blanks(16) + " | -123456 -1234567 12345678 ");
    }
}

TEST(BookTextTest, priceColumnsLineUp)
{
    TestBook<ImpliedBook> book(2);
    push(book.book().bids, implied(1015, -1, 5));
    push(book.book().bids, implied(125, -2, 7));
    EXPECT_EQ(textOf(book.book()),
              "<[type=Implied,depth=2,state=Latest] Bids [[price=101.5,qty=5][price=1.25,qty=7]] Offers [<Empty>]");
    EXPECT_EQ(tableOf(book.book()), " Depth | Qty  Price | Price Qty "
                                    "\n     1 |   5 101.50 | "
                                        + blanks(9) + " " + "\n     2 |   7   1.25 | " + blanks(9) + " ");

    TestBook<ConsolidatedBook> consolidated(2);
    const DirectPriceLevel directPart = direct(1015, -1, 5, 1);
    const ImpliedPriceLevel impliedPart = implied(1015, -1, 2);
    ConsolidatedPriceLevel level;
    level.direct = &directPart;
    level.implied = &impliedPart;
    push(consolidated.book().offers, level);
    push(consolidated.book().offers, ConsolidatedPriceLevel::null());
    EXPECT_EQ(textOf(consolidated.book()), "<[type=Consolidated,depth=2,state=Latest] Bids [<Empty>] Offers "
                                           "[[price=101.5,qty=7][price=N/A,qty=N/A]]");
    EXPECT_EQ(tableOf(consolidated.book()), " Depth | Qty Price | Price Qty "
                                            "\n     1 | "
                                                + blanks(9) + " | 101.5   7 " + "\n     2 | " + blanks(9)
                                                + " |   N/A N/A ");
}

TEST(BookTextTest, integersInColumns)
{
    struct Case
    {
        unsigned long width;
        unsigned long precision;
        std::int32_t value;
        const char* text;
    };
    // Width is the least number of characters and precision the least number of digits. A number
    // that is too long is not cut, as -42 in width 2 shows. The sign does not count as a digit: -7
    // with precision 4 gives -0007, five characters, and width 6 adds one blank. INT32_MIN is
    // included because its magnitude does not fit a signed 32-bit integer.
    const Case cases[] = {
        {0, 0, 42, "42"},   {5, 0, 42, "   42"},  {5, 0, -42, "  -42"},
        {2, 0, -42, "-42"}, {5, 3, 7, "  007"},   {6, 4, -7, "  -0007"},
        {0, 0, 0, "0"},     {12, 0, INT32_MIN, " -2147483648"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::string out = "<";
        integerToStr(out, FormatSpec {c.width, c.precision, ' '}, c.value);
        EXPECT_EQ(out, std::string("<") + c.text);
    }
    std::string out;
    // The largest unsigned 64-bit value has 20 digits, so width 22 leaves room for two fill
    // characters, here dots instead of blanks.
    integerToStr(out, FormatSpec {22, 0, '.'}, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, "..18446744073709551615");
}

}
}

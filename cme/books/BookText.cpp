/*
 * Renders books, orders and price levels as text appended to the caller's string. The one-line
 * form is a bracketed summary followed by the elements of both sides; the table form puts bids and
 * offers next to each other, one depth per row. A table takes two passes: TableSide first measures
 * each cell of its side to fix the column widths, then the header and rows are written with those
 * widths. The column structs say which values an element shows, so one table routine serves the
 * four kinds of book.
 */
#include "cme/books/BookText.h"

#include "cme/protocol/IntegerText.h"
#include "cme/protocol/OutOfEnumRange.h"

#include <cstddef>
#include <cstring>
#include <iterator>

namespace Quarn::CME::Telq
{

namespace
{

constexpr char s_depthHeader[] = "Depth";
constexpr char s_delimiter[] = " | ";
constexpr char s_endOfRow[] = " ";
constexpr char s_notAvailable[] = "N/A";

// Books.

void appendState(std::string& out, BookState::Enum state)
{
    // Closes the bracket that the caller opened, so the state has to come last:
    // [type=Direct,depth=10,state=Latest].
    out += ",state=";
    toStr(out, state);
    out += ']';
}

template <typename Book>
void briefMbp(std::string& out, const Book& book, const char* kind)
{
    out += "[type=";
    out += kind;
    out += ",depth=";
    toStr(out, static_cast<unsigned int>(book.depth));
    appendState(out, book.state);
}

template <typename Side>
void appendElements(std::string& out, const Side& side)
{
    // Compares iterators because a side is only required to offer begin() and end() here, the same
    // as in the loop below.
    if (side.begin() == side.end())
    {
        out += "<Empty>";
        return;
    }
    // No separator is written between elements, since each one brings its own brackets.
    for (const auto& element : side)
        toStr(out, element);
}

template <typename Book>
void fullText(std::string& out, const Book& book)
{
    brief(out, book);
    out += " Bids [";
    appendElements(out, book.bids);
    out += "] Offers [";
    appendElements(out, book.offers);
    out += ']';
}

void appendPrice(std::string& out, const Decimal& price)
{
    decimalToStr(out, price.mantissa, price.exponent);
}

// Value and sentinel share one type T, so a call that mixes types fails to compile instead of
// comparing after a conversion.
template <typename T>
void appendOrNone(std::string& out, T value, T none, const char* noneText)
{
    if (value == none)
        out += noneText;
    else
        toStr(out, value);
}

void appendOrderPrice(std::string& out, const Decimal& price, const char* noneText)
{
    // The mantissa alone marks a missing price; the exponent is not looked at.
    if (price.mantissa == Order::noPriceMantissa_)
        out += noneText;
    else
        appendPrice(out, price);
}

// Leaves the bracket open in both branches, so that a caller can add fields of its own kind of
// level before closing it.
void appendLevel(std::string& out, bool defined, const Decimal& price, std::int32_t quantity)
{
    if (!defined)
    {
        out += "[price=N/A,qty=N/A";
        return;
    }
    out += "[price=";
    appendPrice(out, price);
    out += ",qty=";
    toStr(out, quantity);
}

// Tables. A cell is one value of an element in one column.

struct Cell
{
    enum Kind
    {
        Signed,
        Unsigned,
        Price
    };

    // Tells which one of the value fields below is meaningful; the others keep their defaults.
    Kind kind = Signed;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    Decimal price;
};

Cell signedCell(std::int64_t value)
{
    Cell cell;
    cell.signedValue = value;
    return cell;
}

Cell unsignedCell(std::uint64_t value)
{
    Cell cell;
    cell.kind = Cell::Unsigned;
    cell.unsignedValue = value;
    return cell;
}

Cell priceCell(const Decimal& price)
{
    Cell cell;
    cell.kind = Cell::Price;
    cell.price = price;
    return cell;
}

// Columns of each element kind, in bid-side order (the offer side mirrors
// them). cells() fills one cell per column and returns false for an
// undefined level, which shows N/A in every column.
struct OrderColumns
{
    static constexpr std::size_t count_ = 4;
    static constexpr const char* headers_[count_] = {"Priority", "OrderId", "Qty", "Price"};

    static bool cells(const Order& order, Cell (&out)[count_])
    {
        out[0] = unsignedCell(order.orderPriority);
        out[1] = unsignedCell(order.orderId);
        out[2] = signedCell(order.quantity);
        out[3] = priceCell(order.price);
        // An order has no undefined state in a table, unlike a price level, so its row shows
        // values and not N/A.
        return true;
    }
};

struct DirectColumns
{
    static constexpr std::size_t count_ = 3;
    static constexpr const char* headers_[count_] = {"Orders", "Qty", "Price"};

    static bool cells(const DirectPriceLevel& level, Cell (&out)[count_])
    {
        out[0] = signedCell(level.numberOfOrders);
        out[1] = signedCell(level.quantity);
        out[2] = priceCell(level.price);
        return level.defined;
    }
};

struct ImpliedColumns
{
    static constexpr std::size_t count_ = 2;
    static constexpr const char* headers_[count_] = {"Qty", "Price"};

    static bool cells(const ImpliedPriceLevel& level, Cell (&out)[count_])
    {
        out[0] = signedCell(level.quantity);
        out[1] = priceCell(level.price);
        return level.defined;
    }

    // This overload lets the same two columns serve the consolidated book, whose levels give their
    // values through accessors instead of fields.
    static bool cells(const ConsolidatedPriceLevel& level, Cell (&out)[count_])
    {
        out[0] = signedCell(level.quantity());
        out[1] = priceCell(level.price());
        return level.defined();
    }
};

// Counting starts at 1 so that 0 takes one digit; 1234 is divided three times and gives 4.
unsigned long digitsOf(std::uint64_t value)
{
    unsigned long digits = 1;
    while (value >= 10)
    {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Negates in unsigned arithmetic, which wraps by definition. Negating the smallest 64-bit value as
// signed would overflow; here it gives 2 to the power 63.
std::uint64_t magnitude(std::int64_t value)
{
    return value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
}

void appendAligned(std::string& out, const char* text, unsigned long width)
{
    // Right-aligns the text. The test also keeps the unsigned subtraction from wrapping when the
    // text is wider than the column; such text is written whole, not cut.
    const unsigned long length = std::strlen(text);
    if (width > length)
        out.append(width - length, ' ');
    out += text;
}

// One column of one side: its format, and for prices the widest
// sign-and-integer part seen.
struct Column
{
    FormatSpec spec;
    unsigned long integerWidth = 0;
    bool price = false;

    // Takes one cell into account. For prices the integer part and the fraction are tracked
    // separately, because the widest of each may come from different cells: 100.5 and 7.125 leave
    // integerWidth 3 and precision 3.
    void measure(const Cell& cell)
    {
        unsigned long width = 0;
        if (cell.kind == Cell::Price)
        {
            unsigned long negative = 0, integerDigits = 0, fractionDigits = 0;
            measureDecimal(cell.price.mantissa, cell.price.exponent, negative, integerDigits, fractionDigits);
            price = true;
            if (negative + integerDigits > integerWidth)
                integerWidth = negative + integerDigits;
            if (fractionDigits > spec.precision)
                spec.precision = fractionDigits;
            // The width of a price column cannot be settled yet, as a later cell may still raise
            // either part; finish() does it.
            return;
        }
        if (cell.kind == Cell::Unsigned)
            width = digitsOf(cell.unsignedValue);
        else
            width = digitsOf(magnitude(cell.signedValue)) + (cell.signedValue < 0 ? 1 : 0);
        grow(width);
    }

    // Only ever widens, so the header length set at construction remains the minimum.
    void grow(unsigned long width)
    {
        if (width > spec.width)
            spec.width = width;
    }

    // Turns the two price maxima into a column width, so it must run after the last cell is
    // measured. Integer width 3 and precision 3 give 3 + 3 + 1 = 7, the extra one for the decimal
    // point; with precision 0 there is no point to make room for.
    void finish()
    {
        if (price)
            grow(integerWidth + (spec.precision > 0 ? spec.precision + 1 : 0));
    }

    void write(std::string& out, const Cell& cell) const
    {
        if (cell.kind == Cell::Price)
            decimalToStr(out, spec, cell.price.mantissa, cell.price.exponent);
        else if (cell.kind == Cell::Unsigned)
            integerToStr(out, spec, cell.unsignedValue);
        else
            integerToStr(out, spec, static_cast<std::int32_t>(cell.signedValue));
    }
};

// The columns of one side of a table, in the side's own left-to-right order.
template <typename Columns>
class TableSide
{
public:
    static constexpr std::size_t count_ = Columns::count_;

    TableSide(bool offerSide)
        : offerSide_(offerSide)
    {
        // Starting from the header lengths keeps the headers aligned even when the side is empty
        // and no cell is measured.
        for (std::size_t i = 0; i < count_; ++i)
            columns_[i].spec.width = std::strlen(Columns::headers_[i]);
    }

    // Sizes the columns to the side's contents and returns its number of elements. Must run before
    // writeHeaders and writeCell, which pad to the widths found here.
    template <typename Side>
    std::size_t measure(const Side& side)
    {
        std::size_t elements = 0;
        for (const auto& element : side)
        {
            // Undefined levels count as well, since each still takes up a row.
            ++elements;
            Cell cells[count_];
            const bool defined = Columns::cells(element, cells);
            for (std::size_t i = 0; i < count_; ++i)
            {
                if (defined)
                    columns_[i].measure(cells[i]);
                else
                    columns_[i].grow(3);
            }
        }
        for (Column& column : columns_)
            column.finish();
        return elements;
    }

    void writeHeaders(std::string& out) const
    {
        for (std::size_t j = 0; j < count_; ++j)
        {
            if (j > 0)
                out += ' ';
            // Headers and widths are stored in bid order, so both are looked up through at(). For
            // direct levels the bids read Orders, Qty, Price and the offers Price, Qty, Orders,
            // which brings the two price columns together in the middle.
            appendAligned(out, Columns::headers_[at(j)], columns_[at(j)].spec.width);
        }
    }

    // Writes one side of a row. A null element means that the side has run out of levels and gives
    // blanks, while an undefined level inside the side gives N/A.
    template <typename Element>
    void writeCell(std::string& out, const Element* element) const
    {
        Cell cells[count_];
        // The null test comes first, so cells() is not called without an element; the cells then
        // keep their defaults and are not printed.
        const bool defined = element != nullptr && Columns::cells(*element, cells);
        for (std::size_t j = 0; j < count_; ++j)
        {
            if (j > 0)
                out += ' ';
            const Column& column = columns_[at(j)];
            // Blanks of the full column width keep whatever follows on the row in line.
            if (element == nullptr)
                out.append(column.spec.width, ' ');
            else if (!defined)
                appendAligned(out, s_notAvailable, column.spec.width);
            else
                column.write(out, cells[at(j)]);
        }
    }

private:
    // The column shown j-th from the left.
    std::size_t at(std::size_t j) const noexcept { return offerSide_ ? count_ - 1 - j : j; }

    Column columns_[count_];
    bool offerSide_;
};

// Both sides are measured before anything is written, because the header row already needs the
// final widths. The deeper side sets the number of rows.
template <typename Columns, typename Book>
void table(std::string& out, const Book& book)
{
    TableSide<Columns> bids(false);
    TableSide<Columns> offers(true);
    const std::size_t bidCount = bids.measure(book.bids);
    const std::size_t offerCount = offers.measure(book.offers);
    const std::size_t rows = bidCount > offerCount ? bidCount : offerCount;
    unsigned long depthWidth = digitsOf(rows);
    // The length of the "Depth" header, so the column only grows beyond it from 100000 rows on.
    if (depthWidth < 5)
        depthWidth = 5;

    out += ' ';
    appendAligned(out, s_depthHeader, depthWidth);
    out += s_delimiter;
    bids.writeHeaders(out);
    out += s_delimiter;
    offers.writeHeaders(out);
    out += s_endOfRow;

    auto bid = book.bids.begin();
    auto offer = book.offers.begin();
    const FormatSpec depthSpec {depthWidth, 0, ' '};
    for (std::size_t row = 1; row <= rows; ++row)
    {
        // The line break goes before each row and not after it, so the table ends without one.
        out += "\n ";
        integerToStr(out, depthSpec, std::uint64_t(row));
        out += s_delimiter;
        // The iterator is dereferenced only while the row lies within the side, which also covers
        // an empty side, whose begin() is its end.
        bids.writeCell(out, row <= bidCount ? &*bid : nullptr);
        out += s_delimiter;
        offers.writeCell(out, row <= offerCount ? &*offer : nullptr);
        out += s_endOfRow;
        // Steps only while another element follows. With two bids, row 1 advances to the second,
        // row 2 prints it and stays there, and later rows pass null.
        if (row < bidCount)
            ++bid;
        if (row < offerCount)
            ++offer;
    }
}

// Writes filler, sign, leading zeros and digits in that order. The width is a minimum, so a longer
// number is written in full. For example 45 with width 6 and precision 4 becomes two fillers and
// 0045.
void integerInColumn(std::string& out, const FormatSpec& spec, bool negative, std::uint64_t digitsValue)
{
    const unsigned long digits = digitsOf(digitsValue);
    unsigned long shown = digits + (negative ? 1 : 0);
    if (spec.precision > shown)
        shown = spec.precision;
    if (spec.width > shown)
        out.append(spec.width - shown, spec.filler);
    if (negative)
        out += '-';
    if (spec.precision > digits)
        out.append(spec.precision - digits, '0');
    toStr(out, static_cast<unsigned long>(digitsValue));
}

}

void toStr(std::string& out, BookState::Enum state)
{
    // Each known state returns from its case, so only a value outside the enumeration reaches the
    // call after the switch, with no state name appended.
    switch (state)
    {
    case BookState::Constructed: out += "Constructed"; return;
    case BookState::NaturallyRefreshed: out += "NaturallyRefreshed"; return;
    case BookState::Latest: out += "Latest"; return;
    }
    throwOutOfEnumRange("BookState", static_cast<unsigned int>(state));
}

void brief(std::string& out, const MboBook& book)
{
    // Unlike the price-level books, this summary has no depth field, so it does not go through
    // briefMbp.
    out += "[type=MBO";
    appendState(out, book.state);
}

void brief(std::string& out, const DirectBook& book)
{
    briefMbp(out, book, "Direct");
}

void brief(std::string& out, const ImpliedBook& book)
{
    briefMbp(out, book, "Implied");
}

void brief(std::string& out, const ConsolidatedBook& book)
{
    briefMbp(out, book, "Consolidated");
}

void toStr(std::string& out, const MboBook& book)
{
    fullText(out, book);
}

void toStr(std::string& out, const DirectBook& book)
{
    fullText(out, book);
}

void toStr(std::string& out, const ImpliedBook& book)
{
    fullText(out, book);
}

void toStr(std::string& out, const ConsolidatedBook& book)
{
    fullText(out, book);
}

void toStr(std::string& out, const Order& order)
{
    // Each field is checked against its own sentinel, so an order that is only partly filled shows
    // its known values next to <null>.
    out += "[id=";
    appendOrNone(out, order.orderId, Order::noOrderId_, "<null>");
    out += ",priority=";
    appendOrNone(out, order.orderPriority, Order::noPriority_, "<null>");
    out += ",price=";
    appendOrderPrice(out, order.price, "<null>");
    out += ",qty=";
    appendOrNone(out, order.quantity, Order::noQuantity_, "<null>");
    out += ']';
}

void toStr(std::string& out, const DirectPriceLevel& level)
{
    // The shared part leaves the bracket open for the order count, which only direct levels have.
    appendLevel(out, level.defined, level.price, level.quantity);
    out += ",ordersQty=";
    if (level.defined)
        toStr(out, level.numberOfOrders);
    else
        out += s_notAvailable;
    out += ']';
}

void toStr(std::string& out, const ImpliedPriceLevel& level)
{
    appendLevel(out, level.defined, level.price, level.quantity);
    out += ']';
}

void toStr(std::string& out, const ConsolidatedPriceLevel& level)
{
    appendLevel(out, level.defined(), level.price(), level.quantity());
    out += ']';
}

void orderDetails(std::string& out, const Order& order)
{
    // A fragment to append to a list of fields already begun: it starts with a comma, has no
    // brackets, leaves out the quantity and shows N/A for missing values.
    out += ",orderId=";
    appendOrNone(out, order.orderId, Order::noOrderId_, s_notAvailable);
    out += ",orderPriority=";
    appendOrNone(out, order.orderPriority, Order::noPriority_, s_notAvailable);
    out += ",orderPrice=";
    appendOrderPrice(out, order.price, s_notAvailable);
}

void toFormattedStr(std::string& out, const MboBook& book)
{
    table<OrderColumns>(out, book);
}

void toFormattedStr(std::string& out, const DirectBook& book)
{
    table<DirectColumns>(out, book);
}

void toFormattedStr(std::string& out, const ImpliedBook& book)
{
    table<ImpliedColumns>(out, book);
}

void toFormattedStr(std::string& out, const ConsolidatedBook& book)
{
    table<ImpliedColumns>(out, book);
}

void integerToStr(std::string& out, const FormatSpec& spec, std::uint64_t value)
{
    integerInColumn(out, spec, false, value);
}

void integerToStr(std::string& out, const FormatSpec& spec, std::int32_t value)
{
    // The sign is passed separately from the digits. The value widens to 64 bits on the way into
    // magnitude(), so the smallest 32-bit value correctly yields 2147483648.
    integerInColumn(out, spec, value < 0, magnitude(value));
}

}

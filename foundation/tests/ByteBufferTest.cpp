/*
 * Pins the byte buffer's growth arithmetic, its refusals and its editing operations by comparing
 * content, capacity and message text. Growing sets the capacity to the needed length times the
 * growth factor, and most capacity figures below follow from that product. Table cases run an edit
 * on a buffer holding "abcd" and compare the whole content, so bytes that should have stayed put
 * are checked too. Refusals share one buffer across cases, while the edits get a new one each
 * time.
 */
#include "foundation/ByteBuffer.h"

#include "foundation/tests/support/UtilExceptionText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace
{

using Quarn::Testing::noException_;
using Quarn::Testing::utilExceptionText;
using Quarn::Util::ByteBuffer;

// Largest size, used to make additions and products wrap around. The messages expected below spell
// it as 18446744073709551615, so they hold where std::size_t has 64 bits.
constexpr std::size_t s_max = std::numeric_limits<std::size_t>::max();

// Goes through toString, which keeps zero bytes, so contents with embedded zeros compare in full.
std::string bytesOf(const ByteBuffer& b)
{
    return b.toString();
}

// Capacity is the requested length times the factor, worked out only when the present room is too
// small. A request that fits changes neither the capacity nor the block.
TEST(ByteBuffer, GrowthByTheFactor)
{
    ByteBuffer one(1);
    EXPECT_EQ(one.capacity(), 0u);
    EXPECT_EQ(one.data(), nullptr);
    one.reserve(10);
    EXPECT_EQ(one.capacity(), 10u);

    ByteBuffer two(2);
    two.reserve(10);
    EXPECT_EQ(two.capacity(), 20u);
    // 5 fits in 20, so nothing happens: reserve never shrinks here, nor does it change the length.
    two.reserve(5);
    EXPECT_EQ(two.capacity(), 20u);
    EXPECT_EQ(two.length(), 0u);

    ByteBuffer three("abc", 3);
    EXPECT_EQ(three.growthFactor(), 2);
    EXPECT_EQ(three.capacity(), 6u);
    // The address is kept to show that an append within the capacity leaves the data where it was,
    // so pointers into it remain usable until the next growth.
    const unsigned char* block = three.data();
    three.append("de", 2);
    EXPECT_EQ(three.data(), block) << "room for 5 in 6: no growth";
    EXPECT_EQ(three.capacity(), 6u);
    // 5 + 2 = 7 no longer fits in 6, so the capacity becomes 7 * 2 = 14.
    three.append("fg", 2);
    EXPECT_EQ(three.capacity(), 14u);
    EXPECT_EQ(bytesOf(three), "abcdefg");

    EXPECT_EQ(ByteBuffer(std::string("xyz")).capacity(), 6u);
    const unsigned char raw[] = {1, 2};
    EXPECT_EQ(ByteBuffer(raw, 2).capacity(), 4u);
    // No bytes means no block: the data pointer is null, just as in a buffer built from a growth
    // factor alone.
    EXPECT_EQ(ByteBuffer("", 0).capacity(), 0u);
    EXPECT_EQ(ByteBuffer("", 0).data(), nullptr);
}

TEST(ByteBuffer, Refusals)
{
    // The cases capture this buffer by reference and run one after another on it. A case that
    // changed it would upset those that follow, which is why content and capacity are checked
    // after each.
    ByteBuffer filled("abcd", 4);
    struct Case
    {
        const char* name;
        std::function<void()> call;
        std::string expected;
    };
    // The overflow cases pick numbers whose wrapped result looks harmless. (s_max / 2 + 1) * 2
    // wraps to 0, 4 + s_max wraps to 3, and the replace end s_max + 2 wraps to 1, which is within
    // the length 4. A plain comparison after the arithmetic would let them through. The appendSz
    // case is refused although its source has one character, because room for the maximum count is
    // asked for first.
    const Case cases[] = {
        {"growth factor 0", [] { ByteBuffer b(0); }, "ByteBuffer::ByteBuffer(0) failed - growth factor must be 1 or more"},
        {"growth factor negative", [] { ByteBuffer b(-3); },
         "ByteBuffer::ByteBuffer(-3) failed - growth factor must be 1 or more"},
        {"reserve times factor overflows", [] { ByteBuffer(2).reserve(s_max / 2 + 1); },
         "ByteBuffer::reserve(9223372036854775808) failed: cannot allocate memory"},
        {"length plus count overflows", [&] { filled.append("x", s_max); },
         "ByteBuffer::reserve(4 + 18446744073709551615) failed: cannot allocate memory"},
        {"appendSz room overflows", [&] { filled.appendSz("x", s_max - 1); },
         "ByteBuffer::reserve(4 + 18446744073709551614) failed: cannot allocate memory"},
        {"insert count overflows", [&] { filled.insert('x', s_max, 0); },
         "ByteBuffer::reserve(4 + 18446744073709551615) failed: cannot allocate memory"},
        {"insert beyond length", [&] { filled.insert('x', 1, 5); },
         "ByteBuffer::insert(1, 5) failed - position is beyond the length 4"},
        {"insert bytes beyond length", [&] { filled.insert("yz", 2, 9); },
         "ByteBuffer::insert(2, 9) failed - position is beyond the length 4"},
        {"replace beyond length", [&] { filled.replace("xy", 2, 3); },
         "ByteBuffer::replace(xy, 2, 3) failed - not enough space"},
        {"replace end overflows", [&] { filled.replace("xy", s_max, 2); },
         "ByteBuffer::replace(, 18446744073709551615, 2) failed - not enough space"},
        {"erase beyond length", [&] { filled.erase(3, 2); }, "ByteBuffer::erase(3, 2) failed"},
        {"erase end overflows", [&] { filled.erase(s_max, 1); }, "ByteBuffer::erase(18446744073709551615, 1) failed"},
        {"index at length", [&] { (void)filled[4]; }, "ByteBuffer[4] failed, index is out of range"},
        {"index far out", [&] { (void)ByteBuffer(1)[0]; }, "ByteBuffer[0] failed, index is out of range"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utilExceptionText(c.call), c.expected);
        EXPECT_EQ(bytesOf(filled), "abcd") << "a refused operation changes nothing";
        EXPECT_EQ(filled.capacity(), 8u);
    }
}

TEST(ByteBuffer, EditingOperations)
{
    struct Case
    {
        const char* name;
        std::function<void(ByteBuffer&)> edit;
        std::string expected;
    };
    // For erase, insert and replace the count comes before the position: erase(2, 1) removes two
    // bytes from index 1 and leaves "ad". A position equal to the length is accepted by insert,
    // and by erase and replace when the count is 0. Null sources for append and appendSz add
    // nothing.
    const Case cases[] = {
        {"erase middle", [](ByteBuffer& b) { b.erase(2, 1); }, "ad"},
        {"erase all", [](ByteBuffer& b) { b.erase(4, 0); }, ""},
        {"erase nothing at end", [](ByteBuffer& b) { b.erase(0, 4); }, "abcd"},
        {"insert chars at start", [](ByteBuffer& b) { b.insert('-', 2, 0); }, "--abcd"},
        {"insert chars at end", [](ByteBuffer& b) { b.insert('-', 1, 4); }, "abcd-"},
        {"insert bytes middle", [](ByteBuffer& b) { b.insert("XY", 2, 2); }, "abXYcd"},
        {"insert nothing", [](ByteBuffer& b) { b.insert("XY", 0, 4); }, "abcd"},
        {"replace", [](ByteBuffer& b) { b.replace("XY", 2, 2); }, "abXY"},
        {"replace nothing at end", [](ByteBuffer& b) { b.replace("XY", 0, 4); }, "abcd"},
        {"append text", [](ByteBuffer& b) { b.append("ef"); }, "abcdef"},
        {"append null text", [](ByteBuffer& b) { b.append(static_cast<const char*>(nullptr)); }, "abcd"},
        {"append string", [](ByteBuffer& b) { b.append(std::string("e\0f", 3)); }, std::string("abcde\0f", 7)},
        {"append buffer", [](ByteBuffer& b) { b.append(ByteBuffer("ef", 2)); }, "abcdef"},
        {"append null buffer", [](ByteBuffer& b) { b.append(static_cast<const ByteBuffer*>(nullptr)); }, "abcd"},
        {"appendSz stops at zero", [](ByteBuffer& b) { b.appendSz("xyz", 10); }, "abcdxyz"},
        {"appendSz stops at max", [](ByteBuffer& b) { b.appendSz("xyz", 2); }, "abcdxy"},
        {"appendSz null", [](ByteBuffer& b) { b.appendSz(nullptr, 2); }, "abcd"},
        {"resize shorter", [](ByteBuffer& b) { b.resize(2); }, "ab"},
        {"resize with fill", [](ByteBuffer& b) { b.resize(6, '.'); }, "abcd.."},
        {"resize fill shorter", [](ByteBuffer& b) { b.resize(1, '.'); }, "a"},
        {"assign bytes", [](ByteBuffer& b) { b.assign("zz", 2); }, "zz"},
        {"assign nothing", [](ByteBuffer& b) { b.assign("zz", 0); }, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new buffer for each case, with capacity 8, so edits up to eight bytes need no growth.
        ByteBuffer b("abcd", 4);
        c.edit(b);
        EXPECT_EQ(bytesOf(b), c.expected);
        EXPECT_LE(b.length(), b.capacity());
    }

    // Room for 10 at factor 2 gives 20, although only three characters arrive before the
    // terminator; the length counts what was copied, not what was reserved.
    ByteBuffer sz(2);
    sz.appendSz("abc", 10);
    EXPECT_EQ(sz.capacity(), 20u) << "room for maxCount is reserved first";
    EXPECT_EQ(sz.length(), 3u);

    ByteBuffer b("abcd", 4);
    EXPECT_EQ(b[0], 'a');
    EXPECT_EQ(b[3], 'd');
}

// Sources inside the buffer's own block: the block may move while it grows,
// and source and destination may overlap.
TEST(ByteBuffer, SourcesInsideTheOwnBlock)
{
    struct Case
    {
        const char* name;
        std::function<void(ByteBuffer&)> edit;
        std::string expected;
    };
    // With "bc" inserted at 2, the source straddles the gap: 'b' stays at index 1 while 'c' moves
    // with the tail, and the result must still be "ab" + "bc" + "cd". The forward replace copies
    // "abc" one place up; copying byte by byte from the front would smear the first byte into
    // "aaaa" instead of "aabc".
    const Case cases[] = {
        {"append itself", [](ByteBuffer& b) { b.append(b); }, "abcdabcd"},
        {"append itself by pointer", [](ByteBuffer& b) { b.append(&b); }, "abcdabcd"},
        {"append own tail", [](ByteBuffer& b) { b.append(reinterpret_cast<const char*>(b.data()) + 2, 2); }, "abcdcd"},
        {"append itself twice", [](ByteBuffer& b) { b.append(b); b.append(b); }, "abcdabcdabcdabcd"},
        {"assign itself", [](ByteBuffer& b) { b.assign(b); }, "abcd"},
        {"operator= itself", [](ByteBuffer& b) { const ByteBuffer& self = b; b = self; }, "abcd"},
        {"assign own tail", [](ByteBuffer& b) { b.assign(reinterpret_cast<const char*>(b.data()) + 1, 3); }, "bcd"},
        {"insert own bytes before position", [](ByteBuffer& b) { b.insert(reinterpret_cast<const char*>(b.data()), 2, 3); },
         "abcabd"},
        {"insert own bytes after position", [](ByteBuffer& b) { b.insert(reinterpret_cast<const char*>(b.data()) + 2, 2, 0); },
         "cdabcd"},
        {"insert own bytes straddling position",
         [](ByteBuffer& b) { b.insert(reinterpret_cast<const char*>(b.data()) + 1, 2, 2); }, "abbccd"},
        {"insert all of itself", [](ByteBuffer& b) { b.insert(reinterpret_cast<const char*>(b.data()), 4, 2); },
         "ababcdcd"},
        {"replace overlapping forward", [](ByteBuffer& b) { b.replace(reinterpret_cast<const char*>(b.data()), 3, 1); },
         "aabc"},
        {"replace overlapping backward", [](ByteBuffer& b) { b.replace(reinterpret_cast<const char*>(b.data()) + 1, 3, 0); },
         "bcdd"},
        {"appendSz own bytes", [](ByteBuffer& b) { b.appendSz(reinterpret_cast<const char*>(b.data()), 3); }, "abcdabc"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Factor 1 and an exact fit make every growth move the block.
        ByteBuffer b(1);
        b.append("abcd", 4);
        // Asserted because the cases depend on a full buffer: with spare room an append would not
        // move the block, and a source pointer left pointing at the old block would go unnoticed.
        ASSERT_EQ(b.capacity(), 4u);
        c.edit(b);
        EXPECT_EQ(bytesOf(b), c.expected);
    }
}

// The growth factor belongs to the object: copying takes it from the source, whereas assignment
// and swap leave each buffer its own. Capacity travels with the block.
TEST(ByteBuffer, CopyAssignSwapAndSubstr)
{
    ByteBuffer source(3);
    source.append("hello", 5);
    ASSERT_EQ(source.capacity(), 15u);

    // The copy has a block of its own with capacity 5 * 3 = 15, so changing one buffer cannot
    // reach the other.
    const ByteBuffer copy(source);
    EXPECT_EQ(copy.growthFactor(), 3);
    EXPECT_EQ(copy.capacity(), 15u);
    EXPECT_EQ(bytesOf(copy), "hello");
    EXPECT_NE(copy.data(), source.data());

    const ByteBuffer emptyCopy {ByteBuffer(4)};
    EXPECT_EQ(emptyCopy.capacity(), 0u);
    EXPECT_EQ(emptyCopy.data(), nullptr);
    EXPECT_EQ(emptyCopy.growthFactor(), 4);

    ByteBuffer target(1);
    target.append("xyz123", 6);
    target = source;
    EXPECT_EQ(target.growthFactor(), 1) << "assignment keeps the target's growth factor";
    EXPECT_EQ(bytesOf(target), "hello");
    EXPECT_EQ(target.capacity(), 6u) << "room for 5 was there: no growth";

    ByteBuffer a(1);
    a.append("aa", 2);
    ByteBuffer b(5);
    b.append("bbb", 3);
    // The blocks change owners together with their capacities: 3 * 5 = 15 goes to a and 2 * 1 = 2
    // to b. The factors 1 and 5 stay, so the next growth of a uses 1. A null argument leaves the
    // buffer unchanged.
    a.swap(&b);
    EXPECT_EQ(bytesOf(a), "bbb");
    EXPECT_EQ(bytesOf(b), "aa");
    EXPECT_EQ(a.capacity(), 15u);
    EXPECT_EQ(b.capacity(), 2u);
    EXPECT_EQ(a.growthFactor(), 1);
    EXPECT_EQ(b.growthFactor(), 5);
    a.swap(nullptr);
    EXPECT_EQ(bytesOf(a), "bbb");

    // The result is a new buffer with the default factor 2, not the source's 3, hence 4 * 2 = 8. A
    // start at or beyond the length gives an empty buffer rather than the exception that insert
    // throws for such a position.
    const ByteBuffer tail = source.substr(1);
    EXPECT_EQ(bytesOf(tail), "ello");
    EXPECT_EQ(tail.growthFactor(), 2);
    EXPECT_EQ(tail.capacity(), 8u);
    const ByteBuffer none = source.substr(5);
    EXPECT_EQ(none.length(), 0u);
    EXPECT_EQ(none.growthFactor(), 2);
    EXPECT_EQ(source.substr(99).length(), 0u);
}

// Equality looks at length and bytes, not at growth factor or capacity, so two empty buffers with
// different factors are equal. Against a C string the whole text counts: neither a longer text
// with the same beginning nor a shorter one matches.
TEST(ByteBuffer, ComparisonsAndOutput)
{
    const ByteBuffer abc("abc", 3);
    EXPECT_TRUE(abc == ByteBuffer("abc", 3));
    EXPECT_FALSE(abc == ByteBuffer("abd", 3));
    EXPECT_FALSE(abc == ByteBuffer("ab", 2));
    EXPECT_TRUE(ByteBuffer(1) == ByteBuffer(2));
    EXPECT_TRUE(abc == "abc");
    EXPECT_FALSE(abc == "abcd");
    EXPECT_FALSE(abc == "ab");
    // A null text does not equal a buffer that holds bytes, and comparing with it does not throw.
    EXPECT_FALSE(abc == static_cast<const char*>(nullptr));
    EXPECT_TRUE(ByteBuffer(1) == "");
    EXPECT_TRUE(abc.equal("abc", 3));
    EXPECT_FALSE(abc.equal("abc", 2));
    EXPECT_TRUE(ByteBuffer(1).equal(nullptr, 0));

    std::ostringstream out;
    // Output goes by length, so the zero byte in the middle is written and the 'b' after it is not
    // lost; an empty buffer, which has no block, writes nothing.
    out << ByteBuffer(std::string("a\0b", 3)) << ByteBuffer(1);
    EXPECT_EQ(out.str(), std::string("a\0b", 3));
    EXPECT_EQ(ByteBuffer(1).toString(), "");
    // A null pointer with count 0 is a valid empty append, even on a buffer that has no block yet.
    EXPECT_EQ(noException_, utilExceptionText([] { ByteBuffer(1).append(static_cast<const char*>(nullptr), 0); }));
}

}

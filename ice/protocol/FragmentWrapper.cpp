/*
 * Decodes one piece of a split message and renders it as text: the field table yields the three
 * lengths, and the bytes after them are copied whole, with no reassembly done here.
 */
#include "ice/protocol/FragmentWrapper.h"

#include "ice/protocol/FieldCodec.h"
#include "ice/protocol/ValueText.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

static_assert(layoutIsOrdered(FragmentWrapper::layout_, 3), "FragmentWrapper: fields overlap");
static_assert(FragmentWrapper::minimumSize_ == 9, "the fragment's bytes follow the head");

void FragmentWrapper::deserialize(const char* data, std::size_t size)
{
    reset();
    if (size < minimumSize_)
        throwInvalidSize(messageName_, size, minimumSize_, false);
    // The length is checked before anything is stored, and the vector is
    // never sized from a length that did not pass.
    const std::int16_t length = Wire::load<std::int16_t>(data + 7);
    // The unsigned cast keeps a negative length from pulling the end below the head: 5 gives 14,
    // while -1 gives 65544. The sign test is still needed, as a buffer of 65544 bytes or more
    // would pass the size test.
    const std::size_t pieceEnd = minimumSize_ + static_cast<std::uint16_t>(length);
    if (length < 0 || size < pieceEnd)
        throwInvalidSize(messageName_, size, pieceEnd, true);
    QUARN_ICE_DECODE_FIELDS(QUARN_ICE_FRAGMENT_WRAPPER_FIELDS, *this, data);
    fragmentBytes.assign(data + minimumSize_, data + pieceEnd);
}

std::string FragmentWrapper::toString() const
{
    return textOf(*this);
}

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::FragmentWrapper& message)
{
    using namespace ICE::iMpact::MarketData;
    MessageText text(builder, FragmentWrapper::messageName_);
    QUARN_ICE_APPEND_FIELDS(QUARN_ICE_FRAGMENT_WRAPPER_FIELDS, text, message);
    text.label("; fragmentBytes=") << message.fragmentBytes;
    return text.close();
}

}
}

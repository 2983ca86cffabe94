// Every multicast message class with a fixed layout, and the two with
// variable ones (SpecialField, FragmentWrapper), for code that walks them all:
// the dispatcher that picks a class by the type character, tests, fuzzing.
//
// QUARN_ICE_FIXED_MULTICAST_MESSAGES(X) expands X(Class, type character,
// layout table) once per fixed-layout class. Type characters that name none
// of these classes are ignored by the feed.
#pragma once

#include "ice/protocol/FragmentWrapper.h"
#include "ice/protocol/OrderBookMessages.h"
#include "ice/protocol/SpecialField.h"
#include "ice/protocol/StatisticsMessages.h"
#include "ice/protocol/StatusMessages.h"
#include "ice/protocol/TradeMessages.h"

#define QUARN_ICE_FIXED_MULTICAST_MESSAGES(X)                                                                          \
    QUARN_ICE_ORDER_BOOK_MESSAGES(X)                                                                                   \
    QUARN_ICE_TRADE_MESSAGES(X)                                                                                        \
    QUARN_ICE_STATISTICS_MESSAGES(X)                                                                                   \
    QUARN_ICE_STATUS_MESSAGES(X)

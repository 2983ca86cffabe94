// The table of ExchangeListener's callbacks (internal), from which the
// listener's default bodies, the listener holder's invoke operations and their
// tests are generated.
//
// QUARN_ICE_EXCHANGE_CALLBACKS(X) expands X(Class, Form) once per callback
// on<Class>, in the listener's declaration order. Form is one of
//   M  (message, info)
//   D  (message, accept flag, info)   multicast market definitions
//   T  (message, accept flag)         TCP product and strategy definitions
//   S  (message)                      StripInfo
// and QUARN_ICE_CALLBACK_PARAMETERS_<Form>(Class),
// QUARN_ICE_CALLBACK_ARGUMENTS_<Form> and QUARN_ICE_CALLBACK_SIGNATURE_<Form>
// (the parameter list after the message, as the log shows it) spell them out.
// The table names no type itself: it is expanded where the messages and
// MessageInfo are declared (ExchangeListener.h), so it includes nothing.
#pragma once

// clang-format off
#define QUARN_ICE_EXCHANGE_CALLBACKS(X)                                                                                \
    X(AddModifyOrder, M)                                                                                               \
    X(AddPriceLevel, M)                                                                                                \
    X(BundleMarker, M)                                                                                                 \
    X(CancelledTrade, M)                                                                                               \
    X(ChangePriceLevel, M)                                                                                             \
    X(ClosePrice, M)                                                                                                   \
    X(DeleteOrder, M)                                                                                                  \
    X(DeletePriceLevel, M)                                                                                             \
    X(EndOfDayMarketSummary, M)                                                                                        \
    X(FixingIndicativePrice, M)                                                                                        \
    X(FixingLockdown, M)                                                                                               \
    X(FixingTransition, M)                                                                                             \
    X(FuturesProductDefinition, T)                                                                                     \
    X(FuturesStrategyDefinition, T)                                                                                    \
    X(IntervalPriceLimitNotification, M)                                                                               \
    X(InvestigatedTrade, M)                                                                                            \
    X(MarkerIndexPrices, M)                                                                                            \
    X(MarketEvent, M)                                                                                                  \
    X(MarketSnapshot, M)                                                                                               \
    X(MarketSnapshotOrder, M)                                                                                          \
    X(MarketSnapshotPriceLevel, M)                                                                                     \
    X(MarketStateChange, M)                                                                                            \
    X(MarketStatistics, M)                                                                                             \
    X(NewExpiry, D)                                                                                                    \
    X(NewFuturesStrategyDefinition, D)                                                                                 \
    X(NewOptionsMarketDefinition, D)                                                                                   \
    X(NewOptionsStrategyDefinition, D)                                                                                 \
    X(OldStyleOptionsTradeAndMarketStats, M)                                                                           \
    X(OpenInterest, M)                                                                                                 \
    X(OpenPrice, M)                                                                                                    \
    X(OptionOpenInterest, M)                                                                                           \
    X(OptionSettlementPrice, M)                                                                                        \
    X(OptionsProductDefinition, T)                                                                                     \
    X(OptionsStrategyDefinition, T)                                                                                    \
    X(PreOpenPriceIndicator, M)                                                                                        \
    X(Rfq, M)                                                                                                          \
    X(SettlementPrice, M)                                                                                              \
    X(SpecialField, M)                                                                                                 \
    X(SpotMarketTrade, M)                                                                                              \
    X(StripInfo, S)                                                                                                    \
    X(SystemText, M)                                                                                                   \
    X(Trade, M)

// The form letter from the table is pasted onto the end of this name, so the entry (Trade, M)
// yields "const Trade& message, const MessageInfo& info". That text has to agree with the
// declaration of onTrade in the listener class, because an out-of-class definition with a
// different parameter list does not compile. The types are unqualified, so the expansion must
// stand in a scope where both names are visible. The parameter names are fixed as well: the
// argument macros below repeat them.
#define QUARN_ICE_CALLBACK_PARAMETERS_M(Class) const Class& message, const MessageInfo& info
// The flag is a non-const reference, so what a callback writes reaches the caller's variable. It
// stands between the message and the info: NewExpiry expands to "const NewExpiry& message, bool&
// accept, const MessageInfo& info".
#define QUARN_ICE_CALLBACK_PARAMETERS_D(Class) const Class& message, bool& accept, const MessageInfo& info
// Differs from form D only by the missing info. Moving a table entry between D and T therefore
// changes the callback's signature, and the class declaration and the client overrides have to
// change with it.
#define QUARN_ICE_CALLBACK_PARAMETERS_T(Class) const Class& message, bool& accept
// StripInfo is the one entry of this form. The macro still takes the class, so that a generator
// can call whichever form it pastes in the same way.
#define QUARN_ICE_CALLBACK_PARAMETERS_S(Class) const Class& message

// These take no class, since the arguments are the same for every message of a form. They must
// name the parameters of the same form's list above, in the same order, so that a generated body
// can pass them on to a function of that signature. For Trade the default body becomes
// "ignore(message, info);".
#define QUARN_ICE_CALLBACK_ARGUMENTS_M message, info
// The flag is passed by its name, so a callee that takes it as bool& changes the caller's flag and
// not a copy.
#define QUARN_ICE_CALLBACK_ARGUMENTS_D message, accept, info
#define QUARN_ICE_CALLBACK_ARGUMENTS_T message, accept
#define QUARN_ICE_CALLBACK_ARGUMENTS_S message

// The text continues directly after the message's type: it starts with the comma and ends with the
// closing parenthesis. Being a string literal, it joins a literal placed before it, so
// "onTrade(const Trade&" followed by this one reads as a whole signature. The compiler does not
// compare the text with the parameter list of the same form, so a change to one has to be made in
// the other by hand.
#define QUARN_ICE_CALLBACK_SIGNATURE_M ", const Quarn::ICE::iMpact::MarketData::MessageInfo&)"
#define QUARN_ICE_CALLBACK_SIGNATURE_D ", bool&, const Quarn::ICE::iMpact::MarketData::MessageInfo&)"
#define QUARN_ICE_CALLBACK_SIGNATURE_T ", bool&)"
// Nothing follows the message in this form, so only the parenthesis is left to close.
#define QUARN_ICE_CALLBACK_SIGNATURE_S ")"
// clang-format on

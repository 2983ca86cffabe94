// cme-replay: replays log files of CME channel 310 through a Handler and
// prints the recoveries, every instrument definition, every trade and every
// book update (its brief text and its table), then how many of each it saw.
//
//   cme-replay [log file...]
//
// Without arguments it replays the log bundled with the sample. The exit
// status is non-zero when the replay fails, an error is reported, or
// nothing was printed.
#include "cme/books/BookText.h"
#include "cme/channel/Handler.h"

#include <cstdio>
#include <string>

namespace
{

using namespace Quarn::CME::Telq;

// One object serves as both listeners: the handler's callbacks print a line and some of them raise
// a counter. The callbacks funnel into ended(), definition() and update(), so the output format
// lives in one place for each kind. main reads the counters after the replay returns, to print the
// totals and to choose the exit status.
class Printer : public HandlerListener, public SecurityListener
{
public:
    void onWarning(Handler&, const IssueArgs& args) override
    {
        std::fprintf(stderr, "warning: %s\n", args.text().c_str());
    }
    void onError(Handler&, const IssueArgs& args) override
    {
        std::fprintf(stderr, "error: %s\n", args.text().c_str());
        // A single reported error makes main return 1, even when replay() returned true. Warnings
        // are printed but not counted.
        ++errors;
    }

    void onInstrumentRecovery(Handler&) override { std::printf("Instrument recovery\n"); }
    void onEndOfInstrumentRecovery(Handler&, const RecoveryCompletionArgs& args) override
    {
        ended("Instrument", args);
    }
    void onMarketRecovery(Handler&) override { std::printf("Market recovery\n"); }
    void onEndOfMarketRecovery(Handler&, const RecoveryCompletionArgs& args) override { ended("Market", args); }
    void onTcpRecovery(Handler&) override { std::printf("TCP recovery\n"); }
    void onEndOfTcpRecovery(Handler&, const RecoveryCompletionArgs& args) override { ended("TCP", args); }

    // Futures, spreads and options each arrive in two message layouts, and each layout needs its
    // own overload. The text comes from the Security, not from the message, so both layouts print
    // alike.
    void onDefinition(Handler&, const Security& s, const MessageArgs<InstrumentDefinitionFuture54>&) override
    {
        definition("future", s);
    }
    void onDefinition(Handler&, const Security& s, const MessageArgs<InstrumentDefinitionFuture27>&) override
    {
        definition("future", s);
    }
    void onDefinition(Handler&, const Security& s, const MessageArgs<InstrumentDefinitionSpread56>&) override
    {
        definition("spread", s);
    }
    void onDefinition(Handler&, const Security& s, const MessageArgs<InstrumentDefinitionSpread29>&) override
    {
        definition("spread", s);
    }
    void onDefinition(Handler&, const Security& s, const MessageArgs<InstrumentDefinitionOption55>&) override
    {
        definition("option", s);
    }
    void onDefinition(Handler&, const Security& s, const MessageArgs<InstrumentDefinitionOption41>&) override
    {
        definition("option", s);
    }

    void onTrade(Handler&, const Security& s,
                 const TradeSummaryArgs<IncrementalRefreshTradeSummary48, IncrementalRefreshTradeSummary48::Entry>&
                     trade) override
    {
        // The price stays a mantissa and an exponent until it becomes text, so this code never
        // passes it through floating point.
        const Decimal price = trade.entry.entryPx();
        std::string text;
        decimalToStr(text, price.mantissa, price.exponent);
        std::printf("Trade of %d: %d at %s\n", s.id, trade.entry.entrySize(), text.c_str());
        ++trades;
    }

    // The book's type selects the overload, and the overload adds only the word that tells the
    // books apart in the output.
    void onBookUpdate(Handler&, const Security& s, const MboBook& book) override { update("order", s, book); }
    void onBookUpdate(Handler&, const Security& s, const MbpBook<DirectPriceLevel, unsigned char>& book) override
    {
        update("direct", s, book);
    }
    void onBookUpdate(Handler&, const Security& s, const MbpBook<ImpliedPriceLevel, unsigned char>& book) override
    {
        update("implied", s, book);
    }
    void onBookUpdate(Handler&, const Security& s,
                      const MbpBook<ConsolidatedPriceLevel, unsigned char>& book) override
    {
        update("consolidated", s, book);
    }

    unsigned long definitions = 0;
    unsigned long updates = 0;
    unsigned long trades = 0;
    unsigned long errors = 0;

private:
    // Status 0 prints "succeeded", 1 "failed" and 2 "restarted", so the array must keep the order
    // of the status values. With status 1 and details "timeout", the line reads "Market recovery
    // failed: timeout"; with empty details the colon is left out too.
    static void ended(const char* kind, const RecoveryCompletionArgs& args)
    {
        static const char* const statuses[] = {"succeeded", "failed", "restarted"};
        std::printf("%s recovery %s%s%s\n", kind, statuses[args.status() % 3], args.details().empty() ? "" : ": ",
                    args.details().c_str());
    }

    void definition(const char* kind, const Security& security)
    {
        std::printf("Definition of %s %d [symbol=%s,group=%s,asset=%s]\n", kind, security.id,
                    security.symbol.c_str(), security.securityGroup.c_str(), security.asset.c_str());
        ++definitions;
    }

    // A template, because the order book and the three price level books are separate types;
    // brief() and toStr() are resolved for each of them. The brief text ends the heading line and
    // the table starts on the next one.
    template <typename Book>
    void update(const char* kind, const Security& security, const Book& book)
    {
        std::string text;
        brief(text, book);
        text += "\n";
        toStr(text, book);
        std::printf("Update of %s book of %d %s\n", kind, security.id, text.c_str());
        ++updates;
    }
};

}

int main(int argc, char** argv)
{
    ReplaySettings replay;
    // Starts at 1 to skip the program's name and keeps the files in the order given.
    for (int i = 1; i < argc; ++i)
        replay.logFiles.push_back(argv[i]);
    if (replay.logFiles.empty())
        replay.logFiles.push_back(QUARN_SAMPLE_LOG);

    try
    {
        HandlerSettings settings;
        settings.channel = 310;
        Handler handler(settings);
        Printer printer;
        // The printer is registered once for each interface, and before replay(), so that it is in
        // place when the first record is handled.
        handler.registerListener(printer);
        handler.registerSecurityListener(printer);
        const bool replayed = handler.replay(replay);
        // Printed before the result is checked, so a failed replay still shows how far it got.
        std::printf("%lu definitions, %lu trades, %lu book updates\n", printer.definitions, printer.trades,
                    printer.updates);
        // Trades and recoveries don't count as output here: 0 definitions, 0 updates and 5 trades
        // still give exit status 1.
        if (!replayed || printer.errors != 0 || printer.definitions + printer.updates == 0)
        {
            std::fprintf(stderr, "cme-replay: the replay failed or printed nothing\n");
            return 1;
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "cme-replay: %s\n", e.what());
        return 1;
    }
    return 0;
}

/*
 * Recovers from the beginning of a channel's log what a replay starts from: the session settings,
 * the use of TCP recovery and the feeds. fromFile drives the work: it reads line by line, lets
 * HeadParser discard lines cheaply and hands it the others until it wants no more. The first line
 * with a recognised source fixes the format, which selects how that line and the later ones are
 * parsed. Bracketed lists are cut out of the line and walked pair by pair by SettingCarriage,
 * whose expect() insists on a fixed key order. Results go straight into the caller's variables, so
 * those found before a failure stay written.
 */
#include "cme/channel/ReplayLogHead.h"

#include "cme/base/LineReader.h"
#include "cme/base/LogReader.h"
#include "cme/network/NetFeed.h"
#include "cme/protocol/OutOfEnumRange.h"
#include "system/File.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

// Ends with a blank because fromFile appends the file and line position directly to it.
constexpr char s_deserializationFailure[] =
    "Cannot extract market data processing settings used by the Handler when log files were produced. Either log "
    "file is corrupted or doesn't start from the beginning of processing session. ";

// Sources of the older format, with the feed each stands for (none for the
// handler's own lines).
struct LegacySource
{
    const char* name;
    bool isFeed;
    // Read only where isFeed is set; the value in the Handler entry has no effect.
    NetFeedType::Enum type;
};

constexpr LegacySource s_legacySources[] = {
    {"Handler", false, NetFeedType::Incremental},
    {"IncrementalFeedGroup", true, NetFeedType::Incremental},
    {"InstrumentFeedGroup", true, NetFeedType::Instrument},
    {"SnapshotFeedGroup", true, NetFeedType::Snapshot},
    {"SnapshotMboFeedGroup", true, NetFeedType::MboSnapshot},
    {"TcpReplayFeedGroup", true, NetFeedType::Historical},
};

bool isLegacySource(const std::string& source)
{
    for (const LegacySource& legacy : s_legacySources)
    {
        if (source == legacy.name)
            return true;
    }
    return false;
}

// The text between the first blank and the next ':' after it; empty when
// there are none.
std::string sourceOf(const std::string& line)
{
    // Colons inside the time do not matter, since the search for one starts after the blank. In
    // "12:00:00 310: x" the blank is at 8 and the colon at 12, so the source is the 3 characters
    // from 9, "310".
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return {};
    const std::size_t colon = line.find(':', blank + 1);
    if (colon == std::string::npos)
        return {};
    return line.substr(blank + 1, colon - blank - 1);
}

bool contains(const std::string& line, const char* text)
{
    return line.find(text) != std::string::npos;
}

// The text of the bracketed list that starts after `opening` (which ends
// with '['); false when the line has no opening. No ']' after it is a
// deserialization failure.
bool bracketedAfter(const std::string& line, const char* opening, std::string& text)
{
    const std::size_t at = line.find(opening);
    if (at == std::string::npos)
        return false;
    // " Session settings [" has 19 characters: found at 8, it puts begin at 27, just behind its
    // own bracket.
    const std::size_t begin = at + std::strlen(opening);
    const std::size_t end = line.find(']', begin);
    if (end == std::string::npos)
        throwDeserializationFailure();
    text.assign(line, begin, end - begin);
    return true;
}

void readSessionSettings(const std::string& text, SessionSettings& settings)
{
    SettingCarriage carriage(text);
    // All three values are converted before any is stored, so a bad one leaves the settings as
    // they were. The calls follow the order of the keys in the log; pairs after the third are not
    // looked at.
    const JoinRecoveryOptions::Enum join = strToJoinRecoveryOptions(carriage.expect("joinRecovery"));
    const GapAndErrorHandlingOptions::Enum gap =
        strToGapAndErrorHandlingOptions(carriage.expect("gapAndErrorHandling"));
    const MarketRecoveryOptions::Enum market = strToMarketRecoveryOptions(carriage.expect("marketRecovery"));
    settings.joinRecovery = join;
    settings.gapAndErrorHandling = gap;
    settings.marketRecovery = market;
}

// Every "[id=..,type=..,role=..]" group after " Used feeds ".
void readUsedFeeds(const std::string& line, std::size_t from, LogFeeds& feeds)
{
    for (std::size_t open = line.find('[', from); open != std::string::npos; open = line.find('[', open))
    {
        const std::size_t close = line.find(']', open + 1);
        if (close == std::string::npos)
            throwDeserializationFailure();
        SettingCarriage carriage(line.substr(open + 1, close - open - 1));
        LogFeed feed;
        feed.id = carriage.expect("id");
        feed.type = strToNetFeedType(carriage.expect("type"));
        feed.role = strToNetFeedRole(carriage.expect("role"));
        // An id listed twice counts as a malformed list. The feeds of earlier groups are already
        // in the map when this throws.
        if (!feeds.insert(feed.id, feed))
            throwDeserializationFailure();
        // Resumes behind the bracket. When that ']' ends the line, open equals the line's length
        // and the next find returns npos, which ends the loop.
        open = close + 1;
    }
}

// What is still to be found, and the rules of the format met.
class HeadParser
{
public:
    // Keeps references to the caller's variables, which must outlive the parser. Settings given by
    // the client count as found from the start, so the log's own are not even parsed.
    HeadParser(unsigned channel, LoggedSessionSettings& settings, bool& tcpRecoveryUsed, LogFeeds& feeds)
        : channel_(channel),
          channelSource_(std::to_string(channel)),
          settings_(settings),
          tcpRecoveryUsed_(tcpRecoveryUsed),
          feeds_(feeds),
          settingsFound_(settings.given)
    {
    }

    // Whether take() would pass over the line without counting it, told
    // without copying it: in the current format, a line whose source is not
    // the channel.
    bool passesOver(const char* line, std::size_t size) const noexcept
    {
        // While the format is unknown a line may be the one that decides it, and in the older
        // format lines of every source are counted, so neither kind may be skipped here.
        if (format_ != Format::Current)
            return false;
        const auto* blank = static_cast<const char*>(std::memchr(line, ' ', size));
        if (blank == nullptr)
            return true;
        // The bytes behind the blank. For channel 310, "T 310: x" leaves 6, more than the 3
        // digits, so the colon can be looked up at blank[4]. "T 310" leaves 3: there is no room
        // for a colon, and testing that first keeps the lookup inside the line.
        const std::size_t after = size - static_cast<std::size_t>(blank + 1 - line);
        const std::size_t length = channelSource_.size();
        // The source ends at the first ':' after the blank; the channel's
        // digits hold none.
        return after <= length || blank[1 + length] != ':' ||
               std::memcmp(blank + 1, channelSource_.data(), length) != 0;
    }

    // Reads one line; false once everything is settled or enough lines were
    // read.
    bool take(const std::string& line)
    {
        const std::string source = sourceOf(line);
        if (format_ == Format::Unknown)
        {
            // The line that decides the format goes on to be parsed and counted below. Lines
            // before it are not counted, so any number of them may precede it.
            if (source == channelSource_)
                format_ = Format::Current;
            else if (isLegacySource(source))
                format_ = Format::Older;
            else
                return true;
        }
        if (format_ == Format::Current)
        {
            if (source != channelSource_)
                return true;
            takeCurrent(line);
        }
        else
        {
            takeOlder(line);
        }
        ++counted_;
        // The tenth counted line is still parsed, then ends the reading. Items not found by then
        // keep the values the caller passed in.
        return counted_ < s_maxCountedLines && !(settingsFound_ && feedsFound_ && usageFound_);
    }

private:
    enum class Format
    {
        Unknown,
        Current,
        Older
    };

    static constexpr int s_maxCountedLines = 10;

    void takeCurrent(const std::string& line)
    {
        std::string text;
        // Once an item is found its flag stops further parsing of it, so the first match wins.
        if (!settingsFound_ && bracketedAfter(line, " Session settings [", text))
        {
            readSessionSettings(text, settings_.settings);
            settingsFound_ = true;
        }
        if (!usageFound_ && contains(line, "TCP recovery settings"))
        {
            // The presence of the line is the evidence; its contents are not read. Without such a
            // line nothing is written here.
            tcpRecoveryUsed_ = true;
            usageFound_ = true;
        }
        if (!feedsFound_)
        {
            const std::size_t at = line.find(" Used feeds ");
            if (at != std::string::npos)
            {
                readUsedFeeds(line, at, feeds_);
                feedsFound_ = true;
            }
        }
    }

    void takeOlder(const std::string& line)
    {
        if (!settingsFound_ && contains(line, " Handler: Starting market data processing"))
        {
            // This format yields only two of the options; marketRecovery keeps the value it came
            // with.
            SessionSettings& settings = settings_.settings;
            if (contains(line, "mode=NaturalRefresh"))
            {
                settings.joinRecovery = JoinRecoveryOptions::Disabled;
                settings.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
            }
            else
            {
                settings.gapAndErrorHandling = GapAndErrorHandlingOptions::RecoverMarketState;
                settings.joinRecovery = contains(line, "startupStrategy=PreOpening")
                    ? JoinRecoveryOptions::Disabled
                    : JoinRecoveryOptions::InstrumentsAndMarketState;
            }
            settingsFound_ = true;
        }
        if (!usageFound_ && contains(line, " Settings ["))
        {
            static const char s_username[] = "TcpRecoverySettings [tcpRecoveryUsername=";
            const std::size_t at = line.find(s_username);
            if (at != std::string::npos)
            {
                // sizeof counts the terminating null, hence the -1. A user name shows that TCP
                // recovery was used: in "tcpRecoveryUsername=abc," the comma lies 3 past begin,
                // while in "tcpRecoveryUsername=," it is at begin and the answer is false. No
                // comma gives false too.
                const std::size_t begin = at + sizeof(s_username) - 1;
                const std::size_t comma = line.find(',', begin);
                tcpRecoveryUsed_ = comma != std::string::npos && comma > begin;
            }
            else
            {
                tcpRecoveryUsed_ = contains(line, "useTcpReplay=true");
            }
            usageFound_ = true;
        }
        if (!feedsFound_)
        {
            for (const LegacySource& legacy : s_legacySources)
            {
                // The map key is the group name, as that is what older lines carry, while the
                // feed's own id is built from the channel. Nothing is read from the line, so the
                // first counted line settles the feeds.
                if (legacy.isFeed)
                    feeds_.insert(legacy.name, makeLogFeed(channel_, legacy.type));
            }
            feedsFound_ = true;
        }
    }

    unsigned channel_;
    std::string channelSource_;
    LoggedSessionSettings& settings_;
    bool& tcpRecoveryUsed_;
    LogFeeds& feeds_;
    // Set once, by the first recognised line, and not changed afterwards.
    Format format_ = Format::Unknown;
    int counted_ = 0;
    bool settingsFound_;
    bool feedsFound_ = false;
    bool usageFound_ = false;
};

}

void throwDeserializationFailure()
{
    throw std::runtime_error(s_deserializationFailure);
}

SettingCarriage::SettingCarriage(std::string text)
    : text_(std::move(text))
{
}

// In "id=310IA,type=Incremental" the first call finds '=' at 2 and the comma at 8, giving key
// "id", value "310IA" and position 9; the second value runs to the end of the text. A value may be
// empty, and a comma at the very end reads as the end.
void SettingCarriage::advance()
{
    if (position_ >= text_.size())
        throwDeserializationFailure();
    const std::size_t equals = text_.find('=', position_);
    if (equals == std::string::npos)
        throwDeserializationFailure();
    key_.assign(text_, position_, equals - position_);
    const std::size_t comma = text_.find(',', equals + 1);
    const std::size_t valueEnd = comma == std::string::npos ? text_.size() : comma;
    value_.assign(text_, equals + 1, valueEnd - equals - 1);
    position_ = comma == std::string::npos ? text_.size() : comma + 1;
}

// The result refers to value_, which the next advance() overwrites: use or copy it before the next
// call.
const std::string& SettingCarriage::expect(const char* key)
{
    advance();
    if (key_ != key)
        throwDeserializationFailure();
    return value_;
}

LogFeed makeLogFeed(unsigned channel, NetFeedType::Enum type)
{
    const char* letter = nullptr;
    switch (type)
    {
    case NetFeedType::Historical:
        letter = "H";
        break;
    case NetFeedType::Incremental:
        letter = "I";
        break;
    case NetFeedType::Instrument:
        letter = "N";
        break;
    case NetFeedType::Snapshot:
    case NetFeedType::MboSnapshot:
        letter = "S";
        break;
    default:
        throwOutOfEnumRange("NetFeedType", static_cast<unsigned int>(type));
    }
    LogFeed feed;
    feed.id = std::to_string(channel) + letter + "A";
    // Both snapshot types share the letter S, so the suffix keeps their ids apart: for channel
    // 310, "310SA" and "310SAMBO".
    if (type == NetFeedType::MboSnapshot)
        feed.id += "MBO";
    feed.type = type;
    feed.role = NetFeedRole::A;
    return feed;
}

void fromFile(unsigned channel, const std::string& path, LoggedSessionSettings& settings, bool& tcpRecoveryUsed,
              LogFeeds& feeds)
{
    System::File file;
    if (!file.open(path, "rb"))
        return;
    LineReader reader(LogReader::maxLineLength_);
    HeadParser parser(channel, settings, tcpRecoveryUsed, feeds);
    std::string line;
    // Where a failure is: the file and the line, counted from 1.
    std::uint64_t number = 0;
    const auto where = [&] { return "Log file [" + path + "], line " + std::to_string(number) + ". "; };
    for (;;)
    {
        const LineReader::Status::Enum status = reader.read(file);
        if (status == LineReader::Status::End)
            return;
        if (status == LineReader::Status::Failed)
        {
            const std::string details = getPlatformErrorDetails();
            throw std::runtime_error("Cannot read log file [" + path + "] for replay. " + details);
        }
        // Counted before any check or skip, so that a reported number matches the line's place in
        // the file.
        ++number;
        // The line may be the one that holds the settings or the feeds:
        // passing over it would let the defaults stand unnoticed.
        if (status == LineReader::Status::TooLong)
            throw std::runtime_error(s_deserializationFailure + where() + "The line is longer than " +
                                     std::to_string(LogReader::maxLineLength_) + " bytes. ");
        if (parser.passesOver(reader.data(), reader.size()))
            continue;
        line.assign(reader.data(), reader.size());
        try
        {
            if (!parser.take(line))
                return;
        }
        catch (const std::exception& e)
        {
            // Adds the position to whatever the parsing threw; the type becomes
            // std::runtime_error. The error for a long line is thrown outside this try and so does
            // not get the position twice.
            throw std::runtime_error(e.what() + where());
        }
    }
}

}

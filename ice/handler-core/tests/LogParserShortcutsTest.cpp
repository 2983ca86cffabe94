// The parser's shortcuts (the pre-test of the text every match must contain,
// the hand reading of the packet rule) against the expressions alone: the
// same lines, the same outcome, entry and error for each. The lines are
// those of every fuzz corpus and bundled log of the tree, lines of the
// records the replays take, every prefix and suffix of them, and random
// mutations of them.
#include "ice/handler-core/LogParser.h"

#include "foundation/Base64Encoding.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::LogDataType;
using Quarn::HandlerCore::Common::LogEntry;
using Quarn::HandlerCore::Common::LogParser;

const char* const s_packetRule = "(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.";
const char* const s_tcpRule = "(\\S+)\\s+\\[(.*)\\]\\s+TCP message (header|body) received \\((.*)\\)\\.";

const char s_zeroInLine[] = "20261214-09:37:02.123 <DEBUG> [Feed 'x\0y'] Received AQID.";

struct Rule
{
    std::string pattern;
    int tag;
    std::uint64_t timeIndex;
    std::uint64_t sourceIndex;
    std::uint64_t dataIndex;
    LogDataType::Enum type;
};

// The rules of the handlers, and rules whose patterns take every turn of
// the reading of literal text: optional and repeated characters, groups,
// classes, escapes, anchors, and what it leaves alone (alternation, counted
// repeats, options, quoting, verbs).
const std::vector<Rule>& rules()
{
    static const std::vector<Rule> s_rules = {
        {s_tcpRule, 100, 0, 1, 3, LogDataType::Base64},
        {s_packetRule, 101, 0, 1, 2, LogDataType::Base64},
        {"(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)", 102, 0, 1, 2, LogDataType::Text},
        {"(\\S+) \\[(\\w+)\\] x?y*z+ (\\d+) ab?c", 103, 0, 1, 2, LogDataType::Text},
        {"(\\S+) [^]x]+\\] \\[Feed '([^']*)'\\] Received ([A-Za-z0-9+/=]*)\\.", 104, 0, 1, 2, LogDataType::Base64},
        {"(\\S+) (?:<DEBUG>|<TRACE>) \\[([^\\]]+)\\] (.*)", 105, 0, 1, 2, LogDataType::Hex},
        {"(\\S+)\\s+\\[(Handler)\\]\\s+(.*)\\.$", 106, 0, 1, 2, LogDataType::Text},
        {"(\\d{8}-\\S+) (\\S+) (.*)", 107, 0, 1, 2, LogDataType::Text},
        {"(?i)(\\S+) <debug> \\[feed '(\\S+)'\\] received (.*)\\.", 108, 0, 1, 2, LogDataType::Text},
        {"(\\S+) \\Q[Feed '\\E(\\S+)' (.*)", 109, 0, 1, 2, LogDataType::Text},
        {"(\\S+) a|(\\S+) \\[(.*)", 110, 0, 1, 2, LogDataType::Text},
        {"(\\S+) \\.\\*\\+\\?\\(\\) (\\S+)\\] \\x41 (.*)", 112, 0, 1, 2, LogDataType::Text},
        {"(\\S+)\\s+\\[(.*)\\]\\s+Feed '(.*)' is ready\\.", 113, 0, 1, 2, LogDataType::Text},
        {"(.*)\\t(.*)\\r(.*)", 114, 0, 1, 2, LogDataType::Text},
    };
    return s_rules;
}

// What parsing one line gave: the outcome and the entry, or the error text.
std::string outcome(const LogParser& parser, const std::string& line)
{
    LogEntry entry;
    entry.source = "before";
    entry.data = "before";
    entry.tag = -7;
    std::ostringstream text;
    try
    {
        const bool parsed = parser.parse(line, entry);
        text << parsed << '|' << entry.tag << '|' << entry.source << '|' << entry.data << '|' << entry.time.tv_sec
             << '.' << entry.time.tv_usec;
    }
    catch (const std::exception& e)
    {
        text << "error " << e.what();
    }
    return text.str();
}

// Each rule alone (so that later rules see the lines earlier ones take), and
// all of them in order, with and without the shortcuts.
class Parsers
{
public:
    Parsers()
    {
        for (const Rule& rule : rules())
            add({rule});
        add(rules());
    }

    // The number of lines a shortcut parser disagrees on; the first few are
    // reported.
    void check(const std::string& line)
    {
        for (std::size_t i = 0; i < shortcuts_.size(); ++i)
        {
            const std::string expected = outcome(*reference_[i], line);
            const std::string actual = outcome(*shortcuts_[i], line);
            parsedLines_ += expected[0] == '1' ? 1 : 0;
            ++lines_;
            if (expected != actual && ++failures_ <= 20)
                ADD_FAILURE() << "parser " << i << ", line [" << line << "]\n  expressions: " << expected
                              << "\n  shortcuts:   " << actual;
        }
    }

    std::size_t lines() const noexcept { return lines_; }
    std::size_t parsedLines() const noexcept { return parsedLines_; }

private:
    void add(const std::vector<Rule>& set)
    {
        for (bool shortcuts : {false, true})
        {
            std::unique_ptr<LogParser> parser(new LogParser);
            parser->setShortcuts(shortcuts);
            for (const Rule& rule : set)
                parser->addParser(rule.pattern, rule.tag, rule.timeIndex, rule.sourceIndex, rule.dataIndex, rule.type);
            (shortcuts ? shortcuts_ : reference_).push_back(std::move(parser));
        }
    }

    std::vector<std::unique_ptr<LogParser>> reference_;
    std::vector<std::unique_ptr<LogParser>> shortcuts_;
    std::size_t lines_ = 0;
    std::size_t parsedLines_ = 0;
    std::size_t failures_ = 0;
};

std::string sourceRoot()
{
    std::string data = QUARN_TEST_DATA_DIR;
    return data.substr(0, data.rfind("/ice/handler-core/"));
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The lines of a text (split at line feeds, which the reader never hands on).
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin <= text.size())
    {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// Every fuzz corpus file and bundled log of the tree.
std::vector<std::filesystem::path> inputFiles()
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    const fs::path root = sourceRoot();
    for (const fs::directory_entry& top : fs::directory_iterator(root))
    {
        const std::string name = top.path().filename().string();
        if (!top.is_directory() || name == "build" || name[0] == '.')
            continue;
        for (auto it = fs::recursive_directory_iterator(top.path()); it != fs::recursive_directory_iterator(); ++it)
        {
            const std::string path = it->path().string();
            if (it->is_regular_file() &&
                (path.find("/fuzz/corpus/") != std::string::npos ||
                    (path.find("/samples/data/") != std::string::npos && it->path().extension() == ".log")))
                files.push_back(it->path());
        }
    }
    return files;
}

// Lines in the shape of the records, well formed and nearly so.
std::vector<std::string> recordLines()
{
    const std::string packet = Quarn::Util::Base64Encoding::encode("\x01\x02\x03\x04\x05", 5);
    return {
        "20261214-09:37:02.123 <DEBUG> [Feed '239.0.0.1:5000'] Received " + packet + ".",
        "20261214-09:37:02.123 <DEBUG> [Feed '239.0.0.1:5000'] Received .",
        "20261214-09:37:02.123 <DEBUG> [Feed ''] Received AQID.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'a'] Received AQID.",
        "20261214-09:37:02.123 <DEBUG> [Feed ''a'] Received AQID.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x'] y'] Received AQID.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x']'] Received AQID.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x'] Received AQ ID.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x'] Received AQID..",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x'] Received AQID.\r",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x'] Received AQ\nID.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x'] Received  Received AQID.",
        "20261214-09:37:02.123\t<DEBUG> [Feed 'x'] Received AQID.",
        "20261214-09:37:02.123  <DEBUG> [Feed 'x'] Received AQID.",
        " <DEBUG> [Feed 'x'] Received AQID.",
        "x <DEBUG> [Feed 'x'] Received AQID.",
        "20261314-09:37:02.123 <DEBUG> [Feed 'x'] Received AQID.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x'] Received AQI$.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x'] Received AQI.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x\xff\x80'] Received AQID.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x\v'] Received AQID.",
        "20261214-09:37:02.123 <DEBUG> [Feed 'x\f'] Received AQID.",
        std::string(s_zeroInLine, sizeof s_zeroInLine - 1),
        "20261214-09:37:02.123 <DEBUG> [Feed 'x'] Received " + std::string(300000, 'A') + ".",
        "20261214-09:37:02.123 [Handler] TCP message body received (AQID).",
        "20261214-09:37:02.123   [Handler]  TCP message header received (AQID).",
        "20261214-09:37:02.123 [Handler] TCP message body received (AQID)).",
        "20261214-09:37:02.123 [Handler] TCP message footer received (AQID).",
        "20261214-09:37:02.123 [a] [b] TCP message body received (AQ==).",
        "20261214-09:37:02.123 [Handler] Feed '239.0.0.1:5000' is ready.",
        "20261214-09:37:02.123 [word] xyz 12 abc",
        "20261214-09:37:02.123 [word] yyz 12 ac",
        "20261214-09:37:02.123 [word] xz 12 abbc",
        "20261214-09:37:02.123 .*+?() src] A data",
        "20261214-09:37:02.123 <TRACE> [a] 01-02",
        "a\tb\rc",
    };
}

TEST(LogParserShortcutsTest, GiveWhatTheExpressionsGiveOnEveryLine)
{
    Parsers parsers;
    std::vector<std::string> lines = recordLines();
    const std::vector<std::filesystem::path> files = inputFiles();
    ASSERT_LT(100u, files.size()) << "the fuzz corpora are not where the test looks: " << sourceRoot();
    for (const std::filesystem::path& file : files)
    {
        const std::string content = readFile(file);
        lines.push_back(content);
        for (std::string& line : linesOf(content))
            lines.push_back(std::move(line));
    }
    // Every prefix and suffix of the record lines, and random mutations of
    // every line that looks like a record.
    std::vector<std::string> derived;
    for (const std::string& line : recordLines())
    {
        if (line.size() > 1000)
            continue;
        for (std::size_t n = 0; n <= line.size(); ++n)
        {
            derived.push_back(line.substr(0, n));
            derived.push_back(line.substr(n));
        }
    }
    std::mt19937 random(59);
    const char s_inserted[] = " \t\n\r\v'[]()<>.:=$\\Received";
    for (const std::string& line : lines)
    {
        if (line.size() > 2000 || (line.find("Received") == std::string::npos && line.find("TCP") == std::string::npos))
            continue;
        for (int m = 0; m < 20; ++m)
        {
            std::string mutated = line;
            const int edits = 1 + static_cast<int>(random() % 3);
            for (int e = 0; e < edits && !mutated.empty(); ++e)
            {
                const std::size_t at = random() % mutated.size();
                switch (random() % 4)
                {
                case 0:
                    mutated[at] = static_cast<char>(random() % 256);
                    break;
                case 1:
                    mutated[at] = s_inserted[random() % (sizeof s_inserted - 1)];
                    break;
                case 2:
                    mutated.insert(at, 1, s_inserted[random() % (sizeof s_inserted - 1)]);
                    break;
                default:
                    mutated.erase(at, 1 + random() % 8);
                    break;
                }
            }
            derived.push_back(std::move(mutated));
        }
    }
    for (const std::string& line : lines)
        parsers.check(line);
    for (const std::string& line : derived)
        parsers.check(line);
    // The lines reach every rule's matches, not only its refusals.
    EXPECT_LT(1000u, parsers.parsedLines());
    EXPECT_LT(100000u, parsers.lines());
}

}

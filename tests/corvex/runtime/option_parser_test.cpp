/*
 * Tests a command-line parser whose options start with a slash, and the getopt-like scanner
 * GetOptLong. Options are registered first, as a letter, a long name or both, and each parse then
 * records which were set and with what argument. A parse forgets the options set by the one before
 * it but keeps the registrations and the collected operands, so the order of parses within a test
 * matters. Most tests are tables of argument lists with the expected argument or the exact failure
 * text. The last tests cover registration errors, generated ids and the help layout.
 */
#include "corvex/runtime/option_parser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include <string>
#include <vector>

namespace {

using Corvex::OptionParser;

// Parses "prog" followed by args.
void parse(OptionParser& parser, std::vector<const char*> args) {
    // Scanning starts after the first element, so a program name has to stand there or the first
    // real argument would be skipped.
    args.insert(args.begin(), "prog");
    parser.parse(static_cast<std::int32_t>(args.size()), args.data());
}

// Returns the exception's detail text, or a fixed marker when the parse succeeds, so one table can
// hold both refused and accepted argument lists. The parser is taken by reference, which lets a
// test look at what was recorded before the failure.
std::string parseFailure(OptionParser& parser, std::vector<const char*> args) {
    try {
        parse(parser, std::move(args));
    } catch (const OptionParser::FailedParseException& e) {
        return e.detail();
    }
    return "<no failure>";
}

class OptionParserTest : public testing::Test {
protected:
    // The set covers the three argument kinds and the three ways to register: letter with long
    // name, letter alone (o) and long name alone (log-dir, level, quiet). The tables below depend
    // on f, u, e and o being the only letters; adding z or x here would change their results.
    void SetUp() override {
        parser.addOption('f', "force", OptionParser::NO_ARGUMENT, "Force the update");
        parser.addOption('u', "usexml", OptionParser::REQUIRED_ARGUMENT, "Use the selection file");
        parser.addOption('e', "rewrite", OptionParser::NO_ARGUMENT, "Rewrite the same version");
        parser.addOption('o', "", OptionParser::OPTIONAL_ARGUMENT, "Optional value");
        parser.addOption("log-dir", OptionParser::REQUIRED_ARGUMENT, "Folder of the logs");
        parser.addOption("level", OptionParser::OPTIONAL_ARGUMENT, "Level");
        parser.addOption("quiet", OptionParser::NO_ARGUMENT, "");
    }
    OptionParser parser;
};

TEST_F(OptionParserTest, CombinedLettersAndAttachedArguments) {
    // The f takes no argument, so scanning goes on to u, which ends the word and therefore takes
    // the next one, "x". In "/ux" below, the rest of the same word is the argument instead.
    parse(parser, {"/fu", "x"});
    EXPECT_TRUE(parser.isSet('f'));
    EXPECT_TRUE(parser.isSet("force"));
    EXPECT_TRUE(parser.isSet('u'));
    EXPECT_EQ(parser.getArgument("usexml"), "x");
    EXPECT_FALSE(parser.isSet('e'));
    EXPECT_TRUE(parser.getOperands().empty());

    parse(parser, {"/ux"});
    EXPECT_FALSE(parser.isSet('f'));  // every parse starts afresh
    EXPECT_EQ(parser.getArgument('u'), "x");
}

TEST_F(OptionParserTest, MissingRequiredArgument) {
    // The u is marked as set before its argument is looked for, so it counts as set although the
    // parse fails on it.
    EXPECT_EQ(parseFailure(parser, {"/f", "/u"}), "Missing option argument at: /u");
    EXPECT_TRUE(parser.isSet('f'));  // what was found before the failure stays
    EXPECT_TRUE(parser.isSet('u'));
    EXPECT_EQ(parseFailure(parser, {"/log-dir"}), "Missing option argument at: /log-dir");
}

TEST_F(OptionParserTest, RequiredArgumentsTakeTheNextArgumentWhateverItIs) {
    // A required argument is taken without checking whether it looks like an option, so "/f"
    // becomes the folder and force stays unset.
    parse(parser, {"/log-dir", "/f"});
    EXPECT_EQ(parser.getArgument("log-dir"), "/f");
    EXPECT_FALSE(parser.isSet('f'));
    parse(parser, {"/u", "/force"});
    EXPECT_EQ(parser.getArgument('u'), "/force");
}

TEST_F(OptionParserTest, OptionalArgumentsSkipWhatLooksLikeAnOption) {
    struct Case {
        std::vector<const char*> args;
        std::string level;
        bool forceSet;
    };
    const Case cases[] = {
        {{"/level", "3"}, "3", false},
        {{"/level", "/f"}, "", true},
        {{"/level", "/force"}, "", true},
        {{"/level", "/zz"}, "/zz", false},  // z is no option letter
        {{"/level"}, "", false},
    };
    for (const Case& c : cases) {
        parse(parser, c.args);
        EXPECT_TRUE(parser.isSet("level"));
        EXPECT_EQ(parser.getArgument("level"), c.level) << c.args[1];
        EXPECT_EQ(parser.isSet('f'), c.forceSet);
    }
    // The three forms of a letter with an optional argument: the rest of the word, a following
    // word that is no option, and a following option, which is left to be parsed by itself.
    parse(parser, {"/oabc"});
    EXPECT_EQ(parser.getArgument('o'), "abc");
    parse(parser, {"/o", "val"});
    EXPECT_EQ(parser.getArgument('o'), "val");
    parse(parser, {"/o", "/e"});
    EXPECT_EQ(parser.getArgument('o'), "");
    EXPECT_TRUE(parser.isSet('e'));
}

// The next word is an optional argument unless it is an option, whole: a
// long option, or option letters alone (only the last of them may take an
// argument). An absolute path that starts with an option's letter or long
// name is a path, for a long option and for a letter alike.
TEST_F(OptionParserTest, AnOptionalArgumentIsTheNextWordUnlessThatIsAnOptionWhole) {
    struct Case {
        const char* word;
        bool option;  // else the argument
        bool needsArgument = false;  // an option that takes the word after it
    };
    // "/fu" is an option because both letters are known and only the last takes an argument. "/ux"
    // and "/oabc" would be valid words on their own, with an attached argument, but they are not
    // option letters alone, so here they become the argument. "/o" after "/o" is a harmless
    // repeat, since neither brings an argument.
    const Case cases[] = {
        {"/f", true},
        {"/fe", true},
        {"/ef", true},
        {"/u", true, true},
        {"/fu", true, true},
        {"/o", true},
        {"/force", true},
        {"/quiet", true},
        {"/log-dir", true, true},
        {"/dev/null", false},
        {"/usr/share/x.xml", false},
        {"/ux", false},
        {"/fux", false},
        {"/oabc", false},
        {"/force.xml", false},
        {"/quiet/x.xml", false},
        {"/f/x", false},
        {"/fz", false},
        {"/:", false},
        {"/", false},
        {"x.xml", false},
        {"//f", false},
    };
    for (const Case& c : cases) {
        for (const bool longOption : {false, true}) {
            SCOPED_TRACE(std::string(longOption ? "/level " : "/o ") + c.word);
            std::vector<const char*> args = {longOption ? "/level" : "/o", c.word};
            // Without this extra word, "/u", "/fu" or "/log-dir" would fail for lack of its own
            // argument, and the row would not show how the first option treated it.
            if (c.needsArgument) args.push_back("x");
            try {
                parse(parser, args);
            } catch (const OptionParser::FailedParseException& e) {
                // The failure is recorded and the loop goes on, so one refused word does not hide
                // the results of the remaining rows.
                ADD_FAILURE() << e.detail();
                continue;
            }
            const std::string given = longOption ? parser.getArgument("level") : parser.getArgument('o');
            EXPECT_EQ(given, c.option ? "" : c.word);
        }
    }
}

TEST_F(OptionParserTest, HelpRequestNeedsAQuestionMarkOption) {
    // The question mark has no built-in meaning: until it is registered as an option, it is
    // refused like any unknown letter.
    EXPECT_EQ(parseFailure(parser, {"/?"}), "Unknown/Unexpected Option(s) at: /?");
    parser.addOption('?', "help", OptionParser::NO_ARGUMENT, "Show this help");
    parse(parser, {"/?"});
    EXPECT_TRUE(parser.isSet('?'));
    EXPECT_TRUE(parser.isSet("help"));
    parse(parser, {"/x?"});  // any unknown option ending in "?" asks for help
    EXPECT_TRUE(parser.isSet('?'));
}

TEST_F(OptionParserTest, TwoDashesEndTheOptions) {
    parse(parser, {"/f", "--", "a", "b"});
    EXPECT_TRUE(parser.isSet('f'));
    EXPECT_EQ(parser.getOperands(), (std::vector<std::string>{"a", "b"}));
    // Unlike the options, which are reset, operands add up: "c" joins the "a" and "b" of the parse
    // above.
    parse(parser, {"--", "c"});  // operands of an earlier parse remain
    EXPECT_EQ(parser.getOperands(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(OptionParserTest, UnknownOptions) {
    struct Case {
        std::vector<const char*> args;
        const char* detail;
    };
    // A plain word before "--" is refused, not collected as an operand, even when "--" follows it.
    // The message shows the whole word, so "/fz" is reported in full although f is valid and only
    // z is unknown.
    const Case cases[] = {
        {{"a", "--", "b"}, "Unknown/Unexpected Option(s) at: a"},
        {{""}, "Unknown/Unexpected Option(s) at: "},
        {{"/z"}, "Unknown/Unexpected Option(s) at: /z"},
        {{"/fz"}, "Unknown/Unexpected Option(s) at: /fz"},
        {{"/"}, "Unknown/Unexpected Option(s) at: /"},
        {{"/log-dir=x"}, "Unknown/Unexpected Option(s) at: /log-dir=x"},
        {{"/f", "/:"}, "Unknown/Unexpected Option(s) at: /:"},
        // The word is shown escaped: what follows a control character in it
        // cannot stand as a line of its own.
        {{"/zz\nReboot needed to activate 9 new FW images"},
         "Unknown/Unexpected Option(s) at: /zz\\x0aReboot needed to activate 9 new FW images"},
        {{"/f", "--zz\r\x1b[2J"}, "Unknown/Unexpected Option(s) at: --zz\\x0d\\x1b[2J"},
        {{"/z\xE2\x80\xAEgol"}, "Unknown/Unexpected Option(s) at: /z\\u202egol"},
        {{"/\xEF\xBB\xBF" "force"}, "Unknown/Unexpected Option(s) at: /\\ufeffforce"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseFailure(parser, c.args), c.detail) << c.args[0];
}

// An option that takes an argument counts once: given again, in either of
// its forms, where either time brought an argument, it is refused rather
// than one of them dropped without a word. A flag given again, or an option
// given twice without an argument, says the same thing twice.
TEST_F(OptionParserTest, AnOptionThatTakesAnArgumentGivenTwiceIsRefused) {
    const std::string twice = " given twice: it takes one argument, and which one is meant is not clear";
    struct Case {
        std::vector<const char*> args;
        std::string detail;
    };
    // The message names the letter when the option has one, even if the repeat used the long name:
    // "/ua" then "/usexml b" reports /u. Giving the same value twice is refused too. In the last
    // row each "/level" and "/o" is followed by an option or by nothing, so none brings an
    // argument and the repeats are accepted.
    const Case cases[] = {
        {{"/u", "a", "/u", "b"}, "Option /u" + twice},
        {{"/u", "a", "/u", "a"}, "Option /u" + twice},
        {{"/ua", "/usexml", "b"}, "Option /u" + twice},
        {{"/log-dir", "a", "/f", "/log-dir", "b"}, "Option /log-dir" + twice},
        {{"/o", "/o", "x"}, "Option /o" + twice},
        {{"/o", "x", "/fo"}, "Option /o" + twice},
        {{"/level", "x", "/level"}, "Option /level" + twice},
        {{"/level", "/level", "x"}, "Option /level" + twice},
        {{"/f", "/f", "/fe", "/quiet", "/quiet", "/level", "/level", "/o", "/o"}, "<no failure>"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseFailure(parser, c.args), c.detail) << c.args.size();
}

// Whether an argument came with the option, an empty one included, which
// getArgument alone does not tell from none.
TEST_F(OptionParserTest, AnEmptyArgumentIsToldFromNone) {
    struct Case {
        std::vector<const char*> args;
        std::int32_t id;
        bool given;
    };
    // An empty word counts as an argument given. After "/o", the word "--" is taken as the
    // argument and does not end the options, while "/f" is left for the parser as an option.
    const Case cases[] = {
        {{"/o"}, 'o', false},        {{"/o", ""}, 'o', true},  {{"/o", "/f"}, 'o', false},
        {{"/ox"}, 'o', true},        {{"/u", ""}, 'u', true},  {{"/f"}, 'f', false},
        {{"/o", "--"}, 'o', true},
    };
    for (const Case& c : cases) {
        parse(parser, c.args);
        EXPECT_EQ(parser.hasArgument(c.id), c.given) << c.args.size() << " " << c.args[0];
    }
    parse(parser, {"/o", "x"});
    parse(parser, {"/f"});
    EXPECT_FALSE(parser.hasArgument('o'));  // every parse starts afresh
}

// Registering a one-character long name succeeds, but a slash with a single character is looked up
// as an option letter, so "/x" finds nothing.
TEST(OptionParser, TwoCharacterArgumentIsNeverALongOption) {
    OptionParser parser;
    parser.addOption("x", OptionParser::NO_ARGUMENT, "long x");
    EXPECT_EQ(parseFailure(parser, {"/x"}), "Unknown/Unexpected Option(s) at: /x");
}

TEST(GetOptLong, OffendingCharacterOfUnknownOptions) {
    // The entry with a null name ends the table, so this one holds no long options.
    const Corvex::GetOptLong::LongOption none[] = {{nullptr, 0, nullptr, 0}};
    struct Case {
        const char* arg;
        std::int32_t offending;
    };
    // The reported character is the first one after the leading slashes: 'q' for "//q". A lone
    // slash reports itself, and a word without a slash reports its first character. In each case
    // the index moves past the word, to 2.
    const Case cases[] = {{"/z", 'z'}, {"//q", 'q'}, {"/", '/'}, {"abc", 'a'}};
    for (const Case& c : cases) {
        const char* argv[] = {"prog", c.arg};
        Corvex::GetOptLong scanner;
        EXPECT_EQ(scanner.getopt(2, argv, "f", none), '?');
        EXPECT_EQ(scanner.offendingCharacter(), c.offending) << c.arg;
        EXPECT_EQ(scanner.nextIndex(), 2);
    }
    // Two letters in one word need two calls: the first returns f and keeps the index at 1, the
    // second reports z, and the third finds the arguments used up and returns -1.
    const char* argv[] = {"prog", "/fz"};
    Corvex::GetOptLong scanner;
    EXPECT_EQ(scanner.getopt(2, argv, "f", none), 'f');
    EXPECT_EQ(scanner.nextIndex(), 1);  // stays on the combined argument
    EXPECT_EQ(scanner.getopt(2, argv, "f", none), '?');
    EXPECT_EQ(scanner.offendingCharacter(), 'z');
    EXPECT_EQ(scanner.getopt(2, argv, "f", none), -1);
}

TEST(OptionParser, RegistrationErrors) {
    OptionParser parser;
    parser.addOption("force", OptionParser::NO_ARGUMENT, "");
    struct Case {
        std::function<void()> add;
        bool duplicate;
        const char* detail;
    };
    // The rows share one parser that already holds "force", and each must throw. Digits are
    // refused at any position, as in "1st" and "a1", and also as an option letter.
    const Case cases[] = {
        {[&] { parser.addOption("force", 0, ""); }, true, "Option: force\n"},
        {[&] { parser.addOption('g', "force", 0, ""); }, true, "Option: force\n"},
        {[&] { parser.addOption("1st", 0, ""); }, false, "Option: 1st\n"},
        {[&] { parser.addOption("a1", 0, ""); }, false, "Option: a1\n"},
        {[&] { parser.addOption("", 0, ""); }, false, "Empty Option: \n"},
        {[&] { parser.addOption('1', "", 0, ""); }, false, "Option: 1\n"},
    };
    for (const Case& c : cases) {
        try {
            c.add();
            ADD_FAILURE() << c.detail;
        } catch (const OptionParser::DuplicateOptionException& e) {
            EXPECT_TRUE(c.duplicate);
            EXPECT_EQ(e.detail(), c.detail);
            EXPECT_EQ(e.message(), "Option specified twice");
        } catch (const OptionParser::InvalidOptionException& e) {
            EXPECT_FALSE(c.duplicate);
            EXPECT_EQ(e.detail(), c.detail);
            EXPECT_EQ(e.message(), "Error while parsing an option/argument");
        }
    }
    // This first registration of g must succeed, which shows that the refused g with the long name
    // "force" above left no trace. Only the second one is a duplicate.
    parser.addOption('g', "", 0, "");
    EXPECT_THROW(parser.addOption('g', "", 0, ""), OptionParser::DuplicateOptionException);
    parser.addOption("with_under-score", 0, "");
}

TEST(OptionParser, QueriesOfUnregisteredOptions) {
    OptionParser parser;
    // Asking whether an unregistered option is set simply gives false, while asking for its
    // argument throws, so callers must register an option before reading its argument.
    EXPECT_FALSE(parser.isSet("nothing"));
    EXPECT_FALSE(parser.isSet(""));
    EXPECT_FALSE(parser.isSet('n'));
    try {
        parser.getArgument("nothing");
        FAIL();
    } catch (const OptionParser::InvalidOptionException& e) {
        EXPECT_EQ(e.detail(), "Unknown/unregistered option <nothing>");
    }
    try {
        parser.getArgument('n');
        FAIL();
    } catch (const OptionParser::InvalidOptionException& e) {
        EXPECT_EQ(e.detail(), "Unknown/unregistered short option n>");
    }
}

// Options without a letter get a number as id, and letters serve as ids themselves, so a generated
// id equal to a letter would mix up two options. The question mark is also what the scanner
// returns for an unknown option.
TEST(OptionParser, GeneratedIdsSkipLettersAndReservedCharacters) {
    OptionParser parser;
    // Seventy ids counted from 1 must pass 45, 58, 63 and 65, the codes of '-', ':', '?' and 'A',
    // so the skipping is really exercised. The names vary by letter and by the number of x's, from
    // "optax" to "optaxx" and on, because digits are not allowed in names.
    for (int i = 0; i < 70; ++i) parser.addOption("opt" + std::string(1, static_cast<char>('a' + i % 26)) +
                                                      std::string(static_cast<std::size_t>(i / 26 + 1), 'x'),
                                                  0, "");
    std::vector<std::int32_t> ids;
    for (const auto& option : parser.getOptions()) ids.push_back(option.id);
    EXPECT_EQ(ids.front(), 1);
    for (std::int32_t id : ids) {
        EXPECT_FALSE(std::isalpha(id)) << id;
        EXPECT_EQ(std::string(":?W_-").find(static_cast<char>(id)), std::string::npos) << id;
    }
    // Ids 1 to 44 fill indexes 0 to 43; index 44 would get 45, but that is skipped.
    EXPECT_EQ(ids[44], 46);  // 45 is "-"
    // Clearing also restarts the id count, so the next option gets 1 again.
    parser.clear();
    parser.addOption("again", 0, "");
    EXPECT_EQ(parser.getOptions().front().id, 1);
}

// When the letter begins the long name, the two are merged, as in "/f[orce]"; otherwise both are
// listed, as in "/e, /rewrite". An option without a letter is indented so that its slash lines up
// with the long names. Angle brackets mark a required argument, square ones an optional one. An
// option with an empty description gets no line but still counts for the column width.
TEST(OptionParser, HelpTextLayout) {
    OptionParser parser;
    parser.setProgramName("corvex");
    parser.addOption('?', "help", OptionParser::NO_ARGUMENT, "Show help");
    parser.addOption('f', "force", OptionParser::NO_ARGUMENT, "Force");
    parser.addOption('e', "rewrite", OptionParser::NO_ARGUMENT, "Rewrite");
    parser.addOption('u', "usexml", OptionParser::REQUIRED_ARGUMENT, "Selection file");
    parser.addOption('s', "", OptionParser::NO_ARGUMENT, "Silent");
    parser.addOption("api-verbose-log", OptionParser::OPTIONAL_ARGUMENT, "");  // longest, not listed
    parser.addOption("log-dir", OptionParser::REQUIRED_ARGUMENT, "Log folder");
    // Longest usage: "      /api-verbose-log [ARG]" (28), so the field is 30 wide.
    const std::string expected =
        "corvex\n"
        "  /?, /help                   Show help\n"
        "  /f[orce]                    Force\n"
        "  /e, /rewrite                Rewrite\n"
        "  /u[sexml] <ARG>             Selection file\n"
        "  /s                          Silent\n"
        "      /log-dir <ARG>          Log folder\n";
    EXPECT_EQ(parser.toString(), expected);
    // Widening character by character gives the right expectation only because the text is plain
    // ASCII.
    EXPECT_EQ(parser.toWString(), std::u16string(expected.begin(), expected.end()));
}

}  // namespace
